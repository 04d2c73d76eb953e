#pragma once
// Duration text both ways: "1h2m3.5s", "350ms", "0s"; parsing accepts "600s", "10m", "1h30m",
// "1.5h", "2us".

#include <chrono>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace vantle {

using Duration = std::chrono::nanoseconds;

// Parses duration text made of decimal numbers with units ns, us (µs), ms, s, m, h, optionally
// signed. A bare number other than "0" is malformed: `time: missing unit in duration "30"`.
Result<Duration> ParseDuration(std::string_view text);

// Formats largest unit first with a decimal fraction of seconds (1h2m3.5s, 1m30.5s, 2.5s), a single
// smaller unit below one second (350ms, 12µs, 80ns), and "0s" for zero.
std::string FormatDuration(Duration d);

}  // namespace vantle
