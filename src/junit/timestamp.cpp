/*
 * Turns the text of durations and timestamps into numbers without throwing on bad input: a
 * duration falls back to 0, a timestamp to nullopt. The timestamp parser walks the text left to
 * right with one shared cursor, which the small helpers advance only past what they accept, so the
 * order of the calls is the grammar. A result without a zone is a wall-clock reading, which
 * LocalWallToUtc can then reinterpret through the machine's zone rules.
 */
#include "junit/timestamp.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <string>

namespace vantle::junit {
namespace {

// Reads exactly `width` digits at `pos`, advancing it.
std::optional<int> Digits(std::string_view text, std::size_t& pos, std::size_t width) {
  if (pos + width > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += width;
  return value;
}

bool Expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// The zone suffix in minutes east of UTC: "Z", "+02:00", "+0200", "-05"; none is 0 (the caller
// tells the two apart).
std::optional<int> ZoneOffset(std::string_view text, std::size_t& pos) {
  if (pos == text.size()) return 0;
  if (text[pos] == 'Z' || text[pos] == 'z')
    return ++pos == text.size() ? std::optional(0) : std::nullopt;
  if (text[pos] != '+' && text[pos] != '-') return std::nullopt;
  const int sign = text[pos++] == '-' ? -1 : 1;
  const auto hours = Digits(text, pos, 2);
  if (!hours) return std::nullopt;
  int minutes = 0;
  if (pos < text.size()) {
    // The result is ignored on purpose: a mismatch leaves `pos` in place, so "+0200" and "+02:00"
    // both reach the minute digits.
    Expect(text, pos, ':');
    const auto mins = Digits(text, pos, 2);
    if (!mins) return std::nullopt;
    minutes = *mins;
  }
  if (pos != text.size()) return std::nullopt;
  // The sign covers the minutes too: "-05:30" gives -(5 * 60 + 30) = -330.
  return sign * (*hours * 60 + minutes);
}

}  // namespace

double ParseSeconds(std::string_view text) {
  std::string plain;
  // Decided before the loop because it gives every comma its meaning: "1,234.5" becomes "1234.5",
  // while "0,25" becomes "0.25".
  const bool has_point = text.find('.') != std::string_view::npos;
  for (const char c : text) {
    if (c == ' ') continue;
    if (c == ',') {
      // With a point present the comma separates thousands, else it is the decimal mark.
      if (!has_point) plain += '.';
      continue;
    }
    plain += c;
  }
  if (!plain.empty() && plain.back() == 's') plain.pop_back();
  double seconds = 0;
  const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), seconds);
  // Leftover characters void the whole value, so "1.5ms" gives 0 rather than 1.5.
  if (error != std::errc() || end != plain.data() + plain.size()) return 0;
  // from_chars also accepts "inf" and "nan", hence the finite check.
  if (!std::isfinite(seconds) || seconds < 0) return 0;
  return seconds;
}

std::optional<Timestamp> ParseTimestamp(std::string_view text) {
  std::size_t pos = 0;
  const auto year = Digits(text, pos, 4);
  if (!year || !Expect(text, pos, '-')) return std::nullopt;
  const auto month = Digits(text, pos, 2);
  if (!month || !Expect(text, pos, '-')) return std::nullopt;
  const auto day = Digits(text, pos, 2);
  if (!day || pos >= text.size() || (text[pos] != 'T' && text[pos] != ' ')) return std::nullopt;
  ++pos;
  const auto hour = Digits(text, pos, 2);
  if (!hour || !Expect(text, pos, ':')) return std::nullopt;
  const auto minute = Digits(text, pos, 2);
  if (!minute || !Expect(text, pos, ':')) return std::nullopt;
  const auto second = Digits(text, pos, 2);
  if (!second) return std::nullopt;
  int millis = 0;
  if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
    ++pos;
    int scale = 100;
    const std::size_t first = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      millis += (text[pos] - '0') * scale;
      // After three digits the scale is 0, so further digits are consumed but truncated: ".1239"
      // gives 123.
      scale /= 10;
      ++pos;
    }
    if (pos == first) return std::nullopt;
  }
  // Must be taken before ZoneOffset, which moves `pos` to the end.
  const bool zoned = pos < text.size();
  const auto zone = ZoneOffset(text, pos);
  if (!zone) return std::nullopt;

  using namespace std::chrono;
  const year_month_day date{std::chrono::year(*year), std::chrono::month(*month),
                            std::chrono::day(*day)};
  // Second 60 admits a leap second; the sum below carries it into the next minute.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  // An offset east of UTC is subtracted: 10:00 at +02:00 is 08:00 UTC.
  const auto moment = sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second) +
                      milliseconds(millis) - minutes(*zone);
  return Timestamp{duration_cast<milliseconds>(moment.time_since_epoch()).count(), zoned};
}

std::int64_t LocalWallToUtc(std::int64_t wall_ms) {
  // Keeps the remainder in 0..999 before the epoch as well: -1 gives 999, and the seconds become
  // (-1 - 999) / 1000 = -1.
  const std::int64_t millis = ((wall_ms % 1000) + 1000) % 1000;
  const std::time_t wall_seconds = static_cast<std::time_t>((wall_ms - millis) / 1000);
  std::tm fields{};
  // gmtime_r only splits the reading into calendar fields; mktime then reads those same fields as
  // local time.
  if (::gmtime_r(&wall_seconds, &fields) == nullptr) return wall_ms;
  fields.tm_isdst = -1;  // let the zone rules say whether summer time applied
  const std::time_t local = std::mktime(&fields);
  if (local == static_cast<std::time_t>(-1)) return wall_ms;
  return static_cast<std::int64_t>(local) * 1000 + millis;
}

}  // namespace vantle::junit
