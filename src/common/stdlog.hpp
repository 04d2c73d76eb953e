#pragma once
// The standard log: plain lines on standard error, each prefixed with "YYYY/MM/DD HH:MM:SS ".

#include <string>
#include <string_view>

namespace vantle {

// Local date and time as "2006/01/02 15:04:05 " (with the trailing blank).
std::string DateTimePrefix();

// Writes one line to standard error with the date-and-time prefix.
void StdLog(std::string_view message);

// Says once, on standard error, that standard output cannot be written (`err`: the errno value,
// 0 when not known) and that nothing more is printed there; later calls say nothing.
void NoteStandardOutputLost(int err);
// True once NoteStandardOutputLost was called.
bool StandardOutputLost();

// The running command goes on when standard output is closed (an upload): its output is not its
// product, so the program does not fail for output it could not write.
void MarkStandardOutputOptional();
bool StandardOutputOptional();

// Writes one line like StdLog, then ends the process with status 1. Never returns.
[[noreturn]] void StdFatal(std::string_view message);

}  // namespace vantle
