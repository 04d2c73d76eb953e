#pragma once
// Running the test command of `watch`: the program is started without a shell (found on PATH,
// arguments passed one by one), its standard output and standard error go through pipes to two
// relays that hand on one line at a time, SIGINT, SIGTERM, SIGHUP and SIGQUIT received meanwhile
// are passed on to it, and SIGHUP and SIGQUIT too (a repeated one, a second later, kills it), and
// its exit status is returned.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace vantle::commands::watch {

// Longest output line accepted when no size is configured.
inline constexpr std::size_t kDefaultMaxLineSize = 1048576;
// The relay's read buffer starts at most this big and grows up to the longest line.
inline constexpr std::size_t kInitialReadBuffer = 65536;
// Why a relay stopped at a line longer than the longest accepted one.
inline constexpr std::string_view kTokenTooLong = "token too long";

// A child ready to start.
struct ChildCommand {
  std::string Program;            // looked up through PATH when it has no "/"
  std::vector<std::string> Args;  // each reaches the program exactly as given
  std::vector<std::string> Env;   // the child's whole environment, NAME=value entries
};

// Where the lines of one output stream go.
struct LineRelay {
  // One line, without its line feed and a carriage return before it. Called from the relay's task.
  std::function<void(std::string_view line)> Line;
  // Reading stopped before the end of the stream (a line too long, a read error); the rest of the
  // stream is then read and dropped, so the child never blocks on a full pipe.
  std::function<void(const Error& err)> Failed;
};

// Reads `fd` until the end of the stream and passes each line to `line`: a line ends at a line
// feed, a carriage return right before it is dropped, and a last line without a line feed counts
// too. Fails with "token too long" at a line longer than `max_line` bytes (lines before it are
// delivered), or with the read error. When `stop_fd` is not -1, a byte written to it ends the
// scan at once (successfully; a last line without a line feed is dropped then).
Status ScanLines(int fd, std::size_t max_line, const std::function<void(std::string_view)>& line,
                 int stop_fd = -1);

// Starts the child with its standard output and standard error relayed through `out` and `err`,
// passes SIGINT, SIGTERM, SIGHUP and SIGQUIT on to it while it runs, and waits for it. A second
// such signal at least a second after the first kills the child (SIGKILL) instead, so a child that
// ignores them cannot hold the run. Returns its exit status, 128 plus the signal number when a
// signal ended it, and 1 when it could not be started (after logging at error level why: "cannot
// start the test command "<program>": <reason>", or "failed to read stdout: <reason>" / "failed to
// read stderr: <reason>" when a pipe could not be made). Returns once both relays have seen the end
// of their streams, or after a short grace period when something else still holds them open (a
// background process of the child).
// `exited` runs once the child has exited, before the forwarding of signals ends (the caller
// takes over the signals from there). When it could not be started and `start_error` is given,
// that receives "cannot run <program>: <system reason>" for the run report.
int RunChild(const ChildCommand& cmd, std::size_t max_line, LineRelay out, LineRelay err,
             const std::function<void()>& exited = {}, std::string* start_error = nullptr);

// The longest line for a configured size: the size itself, or kDefaultMaxLineSize for 0.
std::size_t MaxLineSize(std::int64_t configured);

}  // namespace vantle::commands::watch
