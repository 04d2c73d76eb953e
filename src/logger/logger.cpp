#include "logger/logger.hpp"

#include <atomic>
#include <cerrno>
#include <iostream>
#include <map>
#include <mutex>

#include "common/process.hpp"
#include "common/stdlog.hpp"
#include "common/text.hpp"
#include "logger/status_line.hpp"

namespace vantle::logger {
namespace {

// One line writer: how its lines look. Every writer writes through the one destination lock.
struct LineWriter {
  std::string_view prefix;
  bool date_time_header;

  std::string Line(std::string_view message) const {
    std::string line;
    line.reserve(message.size() + 32);
    if (date_time_header) line += DateTimePrefix();
    line.append(prefix);
    line.append(message);
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    return line;
  }
};

const LineWriter& WriterFor(LogLevel level) {
  static const LineWriter fatal{"[FATAL] ", true};
  static const LineWriter error{"[ERROR] ", false};
  static const LineWriter warn{"", false};
  static const LineWriter info{"", false};
  static const LineWriter debug{"[DEBUG] ", true};
  static const LineWriter trace{"[TRACE] ", true};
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
    default:
      return trace;
  }
}

std::atomic<LogLevel> global_level{InfoLevel};

// The one destination of all six writers and its lock: lines of two threads never interleave,
// whatever their levels.
std::mutex destination_mu;
std::ostream* output = nullptr;  // guarded by destination_mu; null: standard output

// Writes the line whole. A destination that fails (a closed pipe, a full disk) is said once on
// standard error; the program goes on, and the stream, once failed, takes no more output.
void WriteLine(const std::string& line) {
  std::lock_guard lock(destination_mu);
  std::ostream& out = output != nullptr ? *output : std::cout;
  if (out.fail()) {
    NoteStandardOutputLost(0);
    return;
  }
  errno = 0;
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  out.flush();
  if (out.fail()) NoteStandardOutputLost(errno);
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
  std::lock_guard lock(destination_mu);
  output = out;
}

void Write(LogLevel level, std::string_view message) {
  // A progress line on the same terminal is erased first and redrawn below the log line.
  StatusLinePause pause;
  WriteLine(WriterFor(level).Line(message));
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
