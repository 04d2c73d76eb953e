#pragma once
// The text of the upload progress line, from a snapshot of the counts and the terminal width:
//   "Files: 120 found, 80 uploaded, 2 failed, 1 skipped | 1.5 MiB of 3.0 MiB | 512.0 KiB/s | 0:12"
// Parts are left out from the least useful (rate, then bytes, then time) until the line fits.

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/duration.hpp"

namespace vantle::progress {

// What the progress line shows: one instant of the upload.
struct Counts {
  std::int64_t Found = 0;       // files indexed so far
  std::int64_t Uploaded = 0;    // files complete
  std::int64_t Failed = 0;      // files failed
  std::int64_t Skipped = 0;     // files skipped
  std::int64_t BytesSent = 0;   // sizes of the complete files
  std::int64_t BytesKnown = 0;  // sizes of every file found
  Duration Elapsed{0};          // time since the display started

  bool operator==(const Counts&) const = default;
};

// Width assumed when the terminal does not tell its own.
inline constexpr std::size_t kDefaultWidth = 80;

// Bytes in binary units with one decimal: "512 B", "1.0 KiB", "1.5 MiB", "2.0 GiB", up to PiB.
std::string FormatBytes(std::int64_t bytes);
// Elapsed time as "M:SS", or "H:MM:SS" from one hour on.
std::string FormatElapsed(Duration elapsed);
// Bytes sent per second of elapsed time ("0 B/s" before any time has passed).
std::string FormatRate(std::int64_t bytes, Duration elapsed);
// The progress line for a terminal `width` columns wide (0: unknown, 80 assumed). The line keeps
// the last column free, so it never wraps: at most width - 1 characters.
std::string FormatLine(const Counts& counts, std::size_t width);

}  // namespace vantle::progress
