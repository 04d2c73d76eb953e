#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ci/ci.hpp"
#include "common/process.hpp"
#include "common/system_error.hpp"

namespace vantle::ci {
namespace {

// Why a child ended unsuccessfully, in the words users know from shells.
std::string ExitText(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal: {}", strsignal(WTERMSIG(status)));
  return fmt::format("wait status {}", status);
}

// Why the program could not be started, in the words users know from shells.
std::string StartFailureText(const std::string& program, const SpawnFailure& failure) {
  if (failure.Step != SpawnStep::Start) {
    return fmt::format("pipe: {}", SystemReason(failure.Errno, ReasonCase::AsSystem));
  }
  if (failure.Errno == ENOENT) {
    return fmt::format("exec: \"{}\": executable file not found in $PATH", program);
  }
  return fmt::format("exec: \"{}\": {}", program,
                     SystemReason(failure.Errno, ReasonCase::AsSystem));
}

// Reads a pipe to its end.
std::string ReadAll(int fd) {
  std::string output;
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n > 0) {
      output.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return output;
}

class SystemRunner final : public ProcessRunner {
 public:
  // No shell is involved: each argument reaches the program exactly as given. Its standard error
  // stays ours.
  Result<std::string> Output(const std::string& program,
                             const std::vector<std::string>& args) const override {
    auto child = StartPiped(program, args, nullptr, false);
    if (!child) return Fail(StartFailureText(program, child.error()));
    std::string output = ReadAll(child->Out);
    close(child->Out);

    int status = 0;
    while (waitpid(child->Pid, &status, 0) < 0) {
      if (errno != EINTR) {
        return Fail(fmt::format("wait: {}", SystemReason(errno, ReasonCase::AsSystem)));
      }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Fail(ExitText(status));
    return output;
  }
};

}  // namespace

std::shared_ptr<ProcessRunner> NewSystemRunner() {
  return std::make_shared<SystemRunner>();
}

}  // namespace vantle::ci
