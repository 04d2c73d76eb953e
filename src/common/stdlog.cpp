#include "common/stdlog.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "common/process.hpp"

namespace vantle {

std::string DateTimePrefix() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y/%m/%d %H:%M:%S ", &local);
  return buf;
}

void StdLog(std::string_view message) {
  static std::mutex mu;
  std::string line = DateTimePrefix();
  line.append(message);
  // A message that already ends in a newline gets no second one.
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::lock_guard lock(mu);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

namespace {
std::atomic<bool> output_lost{false};
std::atomic<bool> output_optional{false};
}  // namespace

void NoteStandardOutputLost(int err) {
  if (output_lost.exchange(true)) return;
  const std::string reason = err != 0 ? std::strerror(err) : "write failed";
  StdLog(
      fmt::format("cannot write to standard output ({}): nothing more is printed there", reason));
}

bool StandardOutputLost() {
  return output_lost.load();
}

void MarkStandardOutputOptional() {
  output_optional.store(true);
}

bool StandardOutputOptional() {
  return output_optional.load();
}

void StdFatal(std::string_view message) {
  StdLog(message);
  WithCode(1);
}

}  // namespace vantle
