/*
 * Turns a snapshot of the counts into the text of the progress line. FormatLine formats each part
 * once, then joins ever shorter selections of them and returns the first that fits the width.
 * Sizes and rates share FormatBytes, so both use the same units and rounding.
 */
#include "progress/line.hpp"

#include <array>
#include <chrono>
#include <vector>

#include <fmt/format.h>

namespace vantle::progress {
namespace {

constexpr std::array<const char*, 5> kUnits = {"KiB", "MiB", "GiB", "TiB", "PiB"};

std::string CountsPart(const Counts& c) {
  return fmt::format("Files: {} found, {} uploaded, {} failed, {} skipped", c.Found, c.Uploaded,
                     c.Failed, c.Skipped);
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string line;
  for (const auto& part : parts) {
    if (!line.empty()) line += " | ";
    line += part;
  }
  return line;
}

}  // namespace

std::string FormatBytes(std::int64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  value /= 1024;
  // Move up while the rounded figure would read 1024.0 or more, so 1048575 bytes is "1.0 MiB".
  while (unit + 1 < kUnits.size() && value >= 1023.95) {
    // The bound on `unit` keeps the index inside kUnits: beyond PiB the figure just grows.
    value /= 1024;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

std::string FormatElapsed(Duration elapsed) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  // Negative times show as 0:00. For 3725 s, hours is 1, 3725 / 60 % 60 is 2 and 3725 % 60 is 5:
  // "1:02:05".
  const auto total = seconds < 0 ? 0 : seconds;
  const auto hours = total / 3600;
  if (hours > 0) return fmt::format("{}:{:02}:{:02}", hours, total / 60 % 60, total % 60);
  return fmt::format("{}:{:02}", total / 60, total % 60);
}

std::string FormatRate(std::int64_t bytes, Duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  // Avoids dividing by zero on the first draw. 1572864 bytes in 3 s are 524288 a second, "512.0
  // KiB/s".
  if (seconds <= 0) return "0 B/s";
  return FormatBytes(static_cast<std::int64_t>(static_cast<double>(bytes) / seconds)) + "/s";
}

std::string FormatLine(const Counts& counts, std::size_t width) {
  // A width of 0 is replaced before the subtraction, which would otherwise wrap around to a huge
  // unsigned value.
  const std::size_t room = (width == 0 ? kDefaultWidth : width) - 1;
  const std::string files = CountsPart(counts);
  const std::string bytes =
      fmt::format("{} of {}", FormatBytes(counts.BytesSent), FormatBytes(counts.BytesKnown));
  const std::string rate = FormatRate(counts.BytesSent, counts.Elapsed);
  const std::string time = FormatElapsed(counts.Elapsed);
  // Ordered from fullest to shortest, since the loop takes the first that fits.
  const std::vector<std::vector<std::string>> fits = {
      {files, bytes, rate, time}, {files, bytes, time}, {files, time}, {files}};
  for (const auto& parts : fits) {
    std::string line = Joined(parts);
    if (line.size() <= room) return line;
  }
  // Even the counts alone are too long, so they are cut: a width of 20 leaves 19 characters, such
  // as "Files: 120 found, 8".
  return files.substr(0, room);
}

}  // namespace vantle::progress
