#pragma once
// The two numbers JUnit writers disagree on most: test durations and suite timestamps.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantle::junit {

// Seconds from a `time` attribute: "1.5", "0,25" (decimal comma), "1,234.5" (thousands
// separator), "2s". Empty, negative or unreadable text counts as 0.
double ParseSeconds(std::string_view text);

// Milliseconds since the epoch from an ISO 8601 `timestamp` ("2024-05-01T10:00:00",
// "2024-05-01 10:00:00.123", "2024-05-01T10:00:00+02:00", "...Z"). A timestamp without a zone
// is taken as UTC. Nothing when the text is not such a timestamp.
std::optional<std::int64_t> ParseTimestamp(std::string_view text);

}  // namespace vantle::junit
