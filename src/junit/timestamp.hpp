#pragma once
// The two numbers JUnit writers disagree on most: test durations and suite timestamps.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantle::junit {

// Seconds from a `time` attribute: "1.5", "0,25" (decimal comma), "1,234.5" (thousands
// separator), "2s". Empty, negative or unreadable text counts as 0.
double ParseSeconds(std::string_view text);

// A `timestamp` attribute: milliseconds since the epoch, and whether the text named its zone.
// Without a zone `ms` is the wall-clock time read as UTC (see ZonelessStart).
struct Timestamp {
  std::int64_t ms = 0;
  bool zoned = false;
  bool operator==(const Timestamp&) const = default;
};

// Reads an ISO 8601 `timestamp` ("2024-05-01T10:00:00", "2024-05-01 10:00:00.123",
// "2024-05-01T10:00:00+02:00", "...Z"). Nothing when the text is not such a timestamp.
std::optional<Timestamp> ParseTimestamp(std::string_view text);

// The wall-clock time (milliseconds, read as if UTC) read as this machine's local time instead.
std::int64_t LocalWallToUtc(std::int64_t wall_ms);

}  // namespace vantle::junit
