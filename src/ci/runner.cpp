#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ci/ci.hpp"

extern char** environ;

namespace vantle::ci {
namespace {

// Why a child ended unsuccessfully, in the words users know from shells.
std::string ExitText(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal: {}", strsignal(WTERMSIG(status)));
  return fmt::format("wait status {}", status);
}

std::string SpawnErrorText(const std::string& program, int err) {
  if (err == ENOENT)
    return fmt::format("exec: \"{}\": executable file not found in $PATH", program);
  return fmt::format("exec: \"{}\": {}", program, std::strerror(err));
}

class SystemRunner final : public ProcessRunner {
 public:
  // No shell is involved: each argument reaches the program exactly as given.
  Result<std::string> Output(const std::string& program,
                             const std::vector<std::string>& args) const override {
    int fds[2];
    // Close-on-exec, so no other child started meanwhile inherits the pipe.
    if (pipe2(fds, O_CLOEXEC) != 0) return Fail(fmt::format("pipe: {}", std::strerror(errno)));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    int err = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (err != 0) {
      close(fds[0]);
      return Fail(SpawnErrorText(program, err));
    }

    std::string output;
    char buf[8192];
    for (;;) {
      ssize_t n = read(fds[0], buf, sizeof(buf));
      if (n > 0) {
        output.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    close(fds[0]);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return Fail(fmt::format("wait: {}", std::strerror(errno)));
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
