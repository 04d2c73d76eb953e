#include "faults.hpp"

#include <algorithm>

#include "path_pattern.hpp"

namespace vantle::standin {
namespace {

using Json = nlohmann::ordered_json;

// Only tests and changes nothing; the count goes down in Consume. A fault with a deadline also has
// `forever` set, so time alone ends it.
bool Applies(const FaultTarget& target, const std::string& method, const std::string& path) {
  if (!target.forever && target.remaining <= 0) return false;
  // The steady clock keeps the deadline independent of changes to the system time. The end is
  // exclusive: at the deadline itself the fault no longer applies.
  if (target.until && std::chrono::steady_clock::now() >= *target.until) return false;
  if (!target.method.empty() && target.method != method) return false;
  return PathMatches(target.path, path);
}

// Call it only after Applies returned true; `remaining` is then at least 1 for a counted fault and
// cannot fall below zero.
void Consume(FaultTarget& target) {
  if (!target.forever) --target.remaining;
}

// Works for any type with a `target`. The remaining faults keep their order, which matters because
// the first match wins.
template <class Fault>
void DropSpent(std::vector<Fault>& faults) {
  faults.erase(
      std::remove_if(faults.begin(), faults.end(),
                     [](const Fault& f) { return !f.target.forever && f.target.remaining <= 0; }),
      faults.end());
}

tl::expected<FaultTarget, std::string> ParseTarget(const Json& body) {
  if (!body.is_object()) return tl::unexpected<std::string>("expected a JSON object");
  FaultTarget target;
  target.path = body.value("path", "");
  if (target.path.empty()) return tl::unexpected<std::string>("\"path\" is required");
  target.method = body.value("method", "");
  std::int64_t count = body.value("count", 1);
  if (count < 0) return tl::unexpected<std::string>("\"count\" must not be negative");
  // Zero means no limit, so `remaining` is not looked at in that case; a count of 3 covers three
  // requests.
  target.forever = count == 0;
  target.remaining = count;
  std::int64_t for_ms = body.value("forMs", 0);
  if (for_ms < 0) return tl::unexpected<std::string>("\"forMs\" must not be negative");
  // A time span overrides the count: "count" 2 with "forMs" 500 affects every match for 500 ms.
  // The span starts now, at parsing, not at the first matching request.
  if (for_ms > 0) {
    target.forever = true;
    target.until = std::chrono::steady_clock::now() + std::chrono::milliseconds(for_ms);
  }
  return target;
}

// Uses the convention ParseTarget reads, where 0 stands for no limit. A fault armed with count 3
// shows 2 after one use.
Json DescribeTarget(const FaultTarget& target) {
  return Json{{"method", target.method},
              {"path", target.path},
              {"count", target.forever ? 0 : target.remaining}};
}

// Splits "[METHOD ]PATH[=VALUE][xCOUNT]" into target and value text.
tl::expected<std::pair<FaultTarget, std::string>, std::string> SplitFlag(const std::string& text) {
  // For "POST /a=503x2" the result is method "POST", path "/a", `remaining` 2 and value "503".
  // Without a method the field stays empty and matches any.
  FaultTarget target;
  std::string rest = text;
  if (auto blank = rest.find(' '); blank != std::string::npos) {
    target.method = rest.substr(0, blank);
    rest = rest.substr(blank + 1);
  }
  std::string value;
  // Splits at the last "=", so the path may contain one itself: "/a=b=503" gives path "/a=b" and
  // value "503".
  if (auto eq = rest.rfind('='); eq != std::string::npos) {
    value = rest.substr(eq + 1);
    rest = rest.substr(0, eq);
  }
  target.path = rest;
  if (target.path.empty() || target.path[0] != '/') {
    return tl::unexpected<std::string>("fault path must start with '/': " + text);
  }
  // The count is looked for in the value only, so the "x" in "/export=503" stays part of the path.
  if (auto x = value.find('x'); x != std::string::npos) {
    try {
      // stoll throws both when there are no digits and when the number is too large; the handler
      // reports the two alike.
      target.remaining = std::stoll(value.substr(x + 1));
    } catch (const std::exception&) {
      return tl::unexpected<std::string>("bad count in " + text);
    }
    value = value.substr(0, x);
  }
  // Without a count the default of 1 stays; "x0" arms the fault without a limit.
  target.forever = target.remaining == 0;
  return std::make_pair(target, value);
}

// `flag` only serves the error text. `used` shows how far stoll read, so "12ab" is refused; an
// empty value makes stoll throw, and the throw below sends the other cases to the same handler.
tl::expected<std::int64_t, std::string> NumberOf(const std::string& value,
                                                 const std::string& flag) {
  try {
    std::size_t used = 0;
    std::int64_t n = std::stoll(value, &used);
    if (used != value.size() || n < 0) throw std::invalid_argument(value);
    return n;
  } catch (const std::exception&) {
    return tl::unexpected<std::string>("bad number in " + flag);
  }
}

}  // namespace

// New faults go to the end, so for the same request an older one is used up first.
void Faults::AddReply(ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  replies_.push_back(std::move(reply));
}

void Faults::AddDelay(Delay delay) {
  std::lock_guard lock(mutex_);
  delays_.push_back(std::move(delay));
}

void Faults::AddDrop(Drop drop) {
  std::lock_guard lock(mutex_);
  drops_.push_back(std::move(drop));
}

void Faults::SetToken(TokenSettings settings) {
  std::lock_guard lock(mutex_);
  token_ = std::move(settings);
}

// Returns a copy, which the caller can read after the lock is released.
TokenSettings Faults::Token() const {
  std::lock_guard lock(mutex_);
  return token_;
}

// Takes effect at once as well as setting what Reset restores. The copy has to come before the
// move, which empties the parameter.
void Faults::SetTokenDefaults(TokenSettings settings) {
  std::lock_guard lock(mutex_);
  token_defaults_ = settings;
  token_ = std::move(settings);
}

void Faults::Reset() {
  std::lock_guard lock(mutex_);
  replies_.clear();
  delays_.clear();
  drops_.clear();
  token_ = token_defaults_;
}

// Two replies for one path, 503 and then 500 with count 1 each, answer the first request with 503
// and the second with 500.
std::optional<ScriptedReply> Faults::TakeReply(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  for (auto& reply : replies_) {
    if (Applies(reply.target, method, path)) {
      Consume(reply.target);
      // Copied before DropSpent, because erasing invalidates `reply` and the loop's iterators; for
      // the same reason the loop must end here.
      ScriptedReply taken = reply;
      DropSpent(replies_);
      return taken;
    }
  }
  return std::nullopt;
}

// Zero means that nothing matched. Delays, drops and replies are counted separately, so taking one
// leaves the other lists alone.
std::chrono::milliseconds Faults::TakeDelay(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  for (auto& delay : delays_) {
    if (Applies(delay.target, method, path)) {
      Consume(delay.target);
      auto duration = delay.duration;
      DropSpent(delays_);
      return duration;
    }
  }
  return std::chrono::milliseconds(0);
}

// No value means no drop, which differs from 0: that is a drop before any of the body.
std::optional<std::uint64_t> Faults::TakeDrop(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  for (auto& drop : drops_) {
    if (Applies(drop.target, method, path)) {
      Consume(drop.target);
      auto after = drop.after_bytes;
      DropSpent(drops_);
      return after;
    }
  }
  return std::nullopt;
}

Json Faults::Describe() const {
  std::lock_guard lock(mutex_);
  Json out{{"replies", Json::array()}, {"delays", Json::array()}, {"drops", Json::array()}};
  for (const auto& r : replies_) {
    Json entry = DescribeTarget(r.target);
    entry["status"] = r.status;
    if (!r.location.empty()) entry["location"] = r.location;
    if (!r.body_file.empty()) entry["bodyFile"] = r.body_file;
    if (r.endless) entry["endless"] = true;
    if (r.pager) entry["pager"] = true;
    out["replies"].push_back(entry);
  }
  for (const auto& d : delays_) {
    Json entry = DescribeTarget(d.target);
    entry["ms"] = d.duration.count();
    out["delays"].push_back(entry);
  }
  for (const auto& d : drops_) {
    Json entry = DescribeTarget(d.target);
    entry["afterBytes"] = d.after_bytes;
    out["drops"].push_back(entry);
  }
  Json token{{"refuseBasic", token_.refuse_basic},
             {"format", token_.format},
             {"expiresAsText", token_.expires_as_text},
             {"tokenType", token_.token_type}};
  token["lifetime"] = token_.lifetime_seconds ? Json(*token_.lifetime_seconds) : Json(nullptr);
  out["token"] = token;
  return out;
}

tl::expected<ScriptedReply, std::string> ParseReplyFault(const Json& body) {
  auto target = ParseTarget(body);
  if (!target) return tl::unexpected<std::string>(target.error());
  ScriptedReply reply;
  reply.target = *target;
  reply.status = body.value("status", 0);
  if (reply.status < 100 || reply.status > 599) {
    return tl::unexpected<std::string>("\"status\" must be an HTTP status");
  }
  if (auto it = body.find("body"); it != body.end() && !it->is_null()) {
    reply.body = it->is_string() ? it->get<std::string>() : it->dump();
    reply.content_type = it->is_string() ? "text/plain" : "application/json";
  }
  reply.content_type = body.value("contentType", reply.content_type);
  reply.retry_after = body.value("retryAfter", "");
  reply.location = body.value("location", "");
  reply.body_file = body.value("bodyFile", "");
  reply.endless = body.value("endless", false);
  reply.pager = body.value("pager", false);
  if (!reply.body_file.empty() && !body.contains("contentType")) {
    reply.content_type = "application/json";
  }
  return reply;
}

tl::expected<Delay, std::string> ParseDelayFault(const Json& body) {
  auto target = ParseTarget(body);
  if (!target) return tl::unexpected<std::string>(target.error());
  // The default -1 makes a missing "ms" fail the check below, while an explicit 0 is accepted.
  std::int64_t ms = body.value("ms", -1);
  if (ms < 0) return tl::unexpected<std::string>("\"ms\" is required");
  return Delay{*target, std::chrono::milliseconds(ms)};
}

tl::expected<Drop, std::string> ParseDropFault(const Json& body) {
  auto target = ParseTarget(body);
  if (!target) return tl::unexpected<std::string>(target.error());
  std::int64_t after = body.value("afterBytes", 0);
  if (after < 0) return tl::unexpected<std::string>("\"afterBytes\" must not be negative");
  return Drop{*target, static_cast<std::uint64_t>(after)};
}

// Works on its own copy of the settings, so an error after some keys were applied returns no
// half-changed result.
tl::expected<TokenSettings, std::string> ParseTokenSettings(const Json& body,
                                                            TokenSettings current) {
  if (!body.is_object()) return tl::unexpected<std::string>("expected a JSON object");
  try {
    // Needs find() because there are three cases: an absent key keeps the lifetime, null removes
    // it and a number sets it.
    if (auto it = body.find("lifetime"); it != body.end()) {
      if (it->is_null()) {
        current.lifetime_seconds.reset();
      } else {
        current.lifetime_seconds = it->get<std::int64_t>();
      }
    }
    current.refuse_basic = body.value("refuseBasic", current.refuse_basic);
    current.format = body.value("format", current.format);
    current.expires_as_text = body.value("expiresAsText", current.expires_as_text);
    current.token_type = body.value("tokenType", current.token_type);
  } catch (const Json::exception& e) {
    return tl::unexpected<std::string>(e.what());
  }
  if (current.format != "json" && current.format != "form") {
    return tl::unexpected<std::string>("\"format\" must be json or form");
  }
  return current;
}

tl::expected<ScriptedReply, std::string> ParseReplyFlag(const std::string& text) {
  auto split = SplitFlag(text);
  if (!split) return tl::unexpected<std::string>(split.error());
  // The status is required: "/a" leaves the value empty, and NumberOf refuses that.
  auto status = NumberOf(split->second, text);
  if (!status) return tl::unexpected<std::string>(status.error());
  if (*status < 100 || *status > 599) return tl::unexpected<std::string>("bad status in " + text);
  ScriptedReply reply;
  reply.target = split->first;
  reply.status = static_cast<int>(*status);
  return reply;
}

tl::expected<Delay, std::string> ParseDelayFlag(const std::string& text) {
  auto split = SplitFlag(text);
  if (!split) return tl::unexpected<std::string>(split.error());
  auto ms = NumberOf(split->second, text);
  if (!ms) return tl::unexpected<std::string>(ms.error());
  return Delay{split->first, std::chrono::milliseconds(*ms)};
}

tl::expected<Drop, std::string> ParseDropFlag(const std::string& text) {
  auto split = SplitFlag(text);
  if (!split) return tl::unexpected<std::string>(split.error());
  std::uint64_t after = 0;
  // The byte count may be left out, but NumberOf refuses empty text, so "/a" skips it and drops
  // after 0 bytes.
  if (!split->second.empty()) {
    auto n = NumberOf(split->second, text);
    if (!n) return tl::unexpected<std::string>(n.error());
    after = static_cast<std::uint64_t>(*n);
  }
  return Drop{split->first, after};
}

}  // namespace vantle::standin
