/*
 * Sends each log line through its level's writer to one shared destination. Write holds the status
 * line back while the writer builds the text, then writes and flushes it under a lock. It does not
 * check the level: the header's inline functions do that before they call it.
 */
#include "logger/logger.hpp"

#include <atomic>
#include <iostream>
#include <map>
#include <mutex>

#include "common/process.hpp"
#include "common/stdlog.hpp"
#include "common/text.hpp"
#include "logger/status_line.hpp"

namespace vantle::logger {
namespace {

// One line writer: its own lock, so every line reaches the destination whole.
struct LineWriter {
  std::string_view prefix;
  bool date_time_header;

  void Write(std::ostream& out, std::string_view message) {
    std::string line;
    line.reserve(message.size() + 32);
    if (date_time_header) line += DateTimePrefix();
    line.append(prefix);
    line.append(message);
    // The empty test comes first because back() on an empty string is undefined; an empty message
    // still gives a line end.
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    // Taken only once the line is built, so formatting never holds up other threads.
    std::lock_guard lock(mu);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.flush();
  }
  std::mutex mu;
};

LineWriter& WriterFor(LogLevel level) {
  static LineWriter fatal{"[FATAL] ", true};
  static LineWriter error{"[ERROR] ", false};
  static LineWriter warn{"", false};
  static LineWriter info{"", false};
  static LineWriter debug{"[DEBUG] ", true};
  static LineWriter trace{"[TRACE] ", true};
  switch (level) {
    case FatalLevel:
      return fatal;
    case ErrorLevel:
      return error;
    case WarnLevel:
      return warn;
    case InfoLevel:
      return info;
    case DebugLevel:
      return debug;
    // LogLevel is a plain integer, so this takes TraceLevel and any value outside the named
    // levels.
    default:
      return trace;
  }
}

std::atomic<LogLevel> global_level{InfoLevel};
// Null stands for std::cout. The stream is not owned, so it must outlive its use here.
std::atomic<std::ostream*> output{nullptr};

std::ostream& Destination() {
  std::ostream* out = output.load();
  return out != nullptr ? *out : std::cout;
}

}  // namespace

LogLevel GlobalLogLevel() {
  return global_level.load(std::memory_order_relaxed);
}
void SetGlobalLogLevel(LogLevel level) {
  global_level.store(level);
}

void InitLogger(std::string_view level_name) {
  static const std::map<std::string, LogLevel> kLevels = {
      {"FATAL", FatalLevel}, {"ERROR", ErrorLevel}, {"WARN", WarnLevel},
      {"INFO", InfoLevel},   {"DEBUG", DebugLevel}, {"TRACE", TraceLevel},
  };
  auto it = kLevels.find(ToUpper(level_name));
  if (it != kLevels.end()) SetGlobalLogLevel(it->second);
}

void SetOutput(std::ostream* out) {
  output.store(out);
}

void Write(LogLevel level, std::string_view message) {
  // A progress line on the same terminal is erased first and redrawn below the log line.
  StatusLinePause pause;
  WriterFor(level).Write(Destination(), message);
}

void Fatal(std::string_view m) {
  // The process ends: nothing would redraw or erase the status line after this line.
  EndStatusLine();
  // Calls Write directly, so a fatal message appears whatever the level is.
  Write(FatalLevel, m);
  // Must not return, since Fatal is declared [[noreturn]].
  WithCode(1);
}

}  // namespace vantle::logger
