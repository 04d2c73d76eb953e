/*
 * Converts between duration text and a signed 64-bit count of nanoseconds. Parsing walks the text
 * left to right, turning each number and unit pair into nanoseconds and adding it to a running
 * total, with range checks before the sign is applied. Formatting works the other way round: it
 * fills a fixed buffer from its last byte backwards, so the unit goes in first and the sign last.
 * Its helpers take the current write position and return the new one. No state outlives a call.
 */
#include "common/duration.hpp"

#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "common/text.hpp"

namespace vantle {
namespace {

constexpr std::uint64_t kNanosecond = 1;
constexpr std::uint64_t kMicrosecond = 1000 * kNanosecond;
constexpr std::uint64_t kMillisecond = 1000 * kMicrosecond;
constexpr std::uint64_t kSecond = 1000 * kMillisecond;
constexpr std::uint64_t kMinute = 60 * kSecond;
constexpr std::uint64_t kHour = 60 * kMinute;

std::uint64_t UnitScale(std::string_view unit) {
  if (unit == "ns") return kNanosecond;
  // The micro prefix has two Unicode code points that look alike, U+00B5 and U+03BC; both are
  // accepted.
  if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return kMicrosecond;
  if (unit == "ms") return kMillisecond;
  if (unit == "s") return kSecond;
  if (unit == "m") return kMinute;
  if (unit == "h") return kHour;
  // Zero marks an unknown unit; the parser must test for it before dividing by the scale.
  return 0;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Writes the fraction v/10^prec into buf ending at w, dropping trailing zeros; returns new w and v.
std::pair<int, std::uint64_t> FormatFraction(char* buf, int w, std::uint64_t v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; i++) {
    int digit = static_cast<int>(v % 10);
    // Stays false through the trailing zeros, so a fraction of all zeros writes no digits and no
    // point. For 2500000000 with prec 9, eight zeros are dropped, ".5" is written and 2 is
    // returned as the whole part.
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return {w, v};
}

int FormatInt(char* buf, int w, std::uint64_t v) {
  // The loop below would write nothing for zero, yet "1h0m0s" needs its zeros.
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

Result<Duration> ParseDuration(std::string_view text) {
  const std::string original(text);
  auto invalid = [&] { return Fail(fmt::format("time: invalid duration {}", Quote(original))); };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration(0);
  if (s.empty()) return invalid();

  constexpr std::uint64_t kMax =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Pairs may come in any order and may repeat: "30m1h" is 90 minutes.
  std::uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return invalid();
    // Integer part.
    std::uint64_t whole = 0;
    std::size_t i = 0;
    bool overflow = false;
    while (i < s.size() && IsDigit(s[i])) {
      // Tested before the multiplication; once set, the wrapped value no longer matters because
      // the text is rejected.
      if (whole > (kMax - (s[i] - '0')) / 10) overflow = true;
      whole = whole * 10 + static_cast<std::uint64_t>(s[i] - '0');
      i++;
    }
    if (overflow) return invalid();
    bool had_whole = i > 0;
    s.remove_prefix(i);
    // Fraction part.
    std::uint64_t frac = 0;
    double frac_scale = 1;
    bool had_frac = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      std::size_t j = 0;
      while (j < s.size() && IsDigit(s[j])) {
        if (frac < (kMax - 9) / 10) {  // ignore digits beyond what fits
          frac = frac * 10 + static_cast<std::uint64_t>(s[j] - '0');
          frac_scale *= 10;
        }
        j++;
      }
      had_frac = j > 0;
      s.remove_prefix(j);
    }
    // ".5s" and "1.s" pass; a point with no digit on either side does not.
    if (!had_whole && !had_frac) return invalid();
    // Unit.
    std::size_t u = 0;
    while (u < s.size() && s[u] != '.' && !IsDigit(s[u])) u++;
    if (u == 0) return Fail(fmt::format("time: missing unit in duration {}", Quote(original)));
    std::string_view unit = s.substr(0, u);
    s.remove_prefix(u);
    std::uint64_t scale = UnitScale(unit);
    if (scale == 0) {
      return Fail(
          fmt::format("time: unknown unit {} in duration {}", Quote(unit), Quote(original)));
    }
    if (whole > kMax / scale) return invalid();
    std::uint64_t value = whole * scale;
    if (frac > 0) {
      // For "1.5h", frac is 5 and frac_scale 10, so half of kHour is added to one whole hour. The
      // cast cuts off anything below a nanosecond.
      value += static_cast<std::uint64_t>(static_cast<double>(frac) *
                                          (static_cast<double>(scale) / frac_scale));
      if (value > kMax) return invalid();
    }
    total += value;
    // Both operands are at most kMax, so the unsigned sum cannot wrap before this test.
    if (total > kMax) return invalid();
  }
  auto signed_total = static_cast<std::int64_t>(total);
  return Duration(negative ? -signed_total : signed_total);
}

std::string FormatDuration(Duration d) {
  char buf[32];
  int w = sizeof(buf);
  const std::int64_t count = d.count();
  // Adding 1 before negating keeps the lowest int64 value from overflowing.
  std::uint64_t u =
      count < 0 ? static_cast<std::uint64_t>(-(count + 1)) + 1 : static_cast<std::uint64_t>(count);
  const bool negative = count < 0;
  if (u < kSecond) {
    // Below one second use one smaller unit: ns, µs or ms.
    int prec = 0;
    if (u == 0) return "0s";
    if (u < kMicrosecond) {
      buf[--w] = 's';
      buf[--w] = 'n';
    } else if (u < kMillisecond) {
      prec = 3;
      const char micro[] = "\u00b5s";  // two bytes for µ, then s
      w -= 3;
      buf[w] = micro[0];
      buf[w + 1] = micro[1];
      buf[w + 2] = 's';
    } else {
      prec = 6;
      buf[--w] = 's';
      buf[--w] = 'm';
    }
    auto [nw, rest] = FormatFraction(buf, w, u, prec);
    w = FormatInt(buf, nw, rest);
  } else {
    buf[--w] = 's';
    auto [nw, rest] = FormatFraction(buf, w, u, 9);
    // For 3723.5 seconds, rest is 3723: 3 seconds are written, then 62 minutes give 2 and 1 hour,
    // making "1h2m3.5s".
    w = FormatInt(buf, nw, rest % 60);
    rest /= 60;
    if (rest > 0) {
      buf[--w] = 'm';
      w = FormatInt(buf, w, rest % 60);
      rest /= 60;
      if (rest > 0) {
        buf[--w] = 'h';
        w = FormatInt(buf, w, rest);
      }
    }
  }
  if (negative) buf[--w] = '-';
  return std::string(buf + w, sizeof(buf) - w);
}

}  // namespace vantle
