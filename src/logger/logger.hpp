#pragma once
// The process-wide levelled logger. Every level writes to standard output (replaceable for tests):
//   FATAL  "YYYY/MM/DD HH:MM:SS [FATAL] msg"  (then the process exits with status 1)
//   ERROR  "[ERROR] msg"
//   WARN   "msg"
//   INFO   "msg"
//   DEBUG  "YYYY/MM/DD HH:MM:SS [DEBUG] msg"
//   TRACE  "YYYY/MM/DD HH:MM:SS [TRACE] msg"
// Each line is written whole even when many threads log at once: one lock for the destination.
// A destination that cannot be written (a closed pipe) is said once on standard error and the
// program goes on without it. A suppressed call formats nothing.
// A live status line (status_line.hpp) is erased before each line and redrawn after it.
// Formats use fmt syntax: logger::Infof("Session [{}] started", id).

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace vantle::logger {

using LogLevel = std::int8_t;
inline constexpr LogLevel FatalLevel = 0;
inline constexpr LogLevel ErrorLevel = 1;
inline constexpr LogLevel WarnLevel = 2;
inline constexpr LogLevel InfoLevel = 3;
inline constexpr LogLevel DebugLevel = 4;
inline constexpr LogLevel TraceLevel = 5;

// The current level; INFO until InitLogger changes it. Written before command bodies start.
LogLevel GlobalLogLevel();
void SetGlobalLogLevel(LogLevel level);

// Looks the name up (case-insensitive) in FATAL, ERROR, WARN, INFO, DEBUG, TRACE and sets the
// level; an unknown name leaves the level unchanged without a message.
void InitLogger(std::string_view level_name);

// Redirects all six writers (nullptr restores standard output). Used by tests.
void SetOutput(std::ostream* out);

// Writes one finished line through the writer of `level` (header and prefix added, a newline added
// unless the message ends with one). Fatal exits the process with status 1.
void Write(LogLevel level, std::string_view message);

inline bool Enabled(LogLevel level) {
  return level <= GlobalLogLevel();
}

// Plain forms take one message text.
inline void Error(std::string_view m) {
  if (Enabled(ErrorLevel)) Write(ErrorLevel, m);
}
inline void Warn(std::string_view m) {
  if (Enabled(WarnLevel)) Write(WarnLevel, m);
}
inline void Info(std::string_view m) {
  if (Enabled(InfoLevel)) Write(InfoLevel, m);
}
inline void Debug(std::string_view m) {
  if (Enabled(DebugLevel)) Write(DebugLevel, m);
}
inline void Trace(std::string_view m) {
  if (Enabled(TraceLevel)) Write(TraceLevel, m);
}
[[noreturn]] void Fatal(std::string_view m);

template <class... Args>
void Errorf(fmt::format_string<Args...> f, Args&&... args) {
  if (Enabled(ErrorLevel)) Write(ErrorLevel, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void Warnf(fmt::format_string<Args...> f, Args&&... args) {
  if (Enabled(WarnLevel)) Write(WarnLevel, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void Infof(fmt::format_string<Args...> f, Args&&... args) {
  if (Enabled(InfoLevel)) Write(InfoLevel, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void Debugf(fmt::format_string<Args...> f, Args&&... args) {
  if (Enabled(DebugLevel)) Write(DebugLevel, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void Tracef(fmt::format_string<Args...> f, Args&&... args) {
  if (Enabled(TraceLevel)) Write(TraceLevel, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
[[noreturn]] void Fatalf(fmt::format_string<Args...> f, Args&&... args) {
  Fatal(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace vantle::logger
