#pragma once
// Small process helpers: ending the process, starting a child on pipes, paths, random letters,
// closing.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace vantle {

// Ends the process at once with the given status; pending clean-ups of the caller do not run.
// Standard output and standard error are flushed first so no printed line is lost.
[[noreturn]] void WithCode(int code);

// Which step of starting a child failed, and the errno value it failed with.
enum class SpawnStep { OutputPipe, ErrorPipe, Start };
struct SpawnFailure {
  SpawnStep Step = SpawnStep::Start;
  int Errno = 0;
};

// A started child: its process id and the read ends of the pipes on its standard output and, when
// asked for, its standard error (else -1: it shares ours). The caller reads and closes them and
// waits for the child.
struct PipedChild {
  pid_t Pid = 0;
  int Out = -1;
  int Err = -1;
};

// Starts `program` (looked up on PATH when it has no "/") without a shell, each of `args` reaching
// it exactly as given, with `env` as its whole environment (nullptr: ours). The child starts like
// one started from a shell: no signal blocked, SIGINT, SIGTERM and SIGPIPE at their default
// actions. Only the child holds the pipes' write ends, so each read ends with the child's stream.
// On failure nothing is left open.
tl::expected<PipedChild, SpawnFailure> StartPiped(const std::string& program,
                                                  const std::vector<std::string>& args,
                                                  const std::vector<std::string>* env,
                                                  bool pipe_stderr);

// n letters drawn uniformly from a-z and A-Z, from a process-wide generator seeded differently on
// every run. Thread-safe.
std::string RandString(int n);

// Closes a closable thing and discards the error (deferred closing of files and bodies).
template <class Closable>
void Close(Closable& c) {
  (void)c.Close();
}

}  // namespace vantle
