/*
 * Writes timestamped lines to standard error, holding a lock during the write so that lines from
 * several threads do not mix; the fatal variant then leaves through WithCode.
 */
#include "common/stdlog.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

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

void StdFatal(std::string_view message) {
  StdLog(message);
  WithCode(1);
}

}  // namespace vantle
