/*
 * Starts children on pipes, ends the process and draws random letters. StartPiped makes the pipes,
 * hands their write ends to Spawn, then closes its own copies and returns the read ends. Failures
 * travel back as errno values tagged with the step that failed. A descriptor of -1 means "no pipe"
 * throughout, which lets one path serve both with and without a piped standard error.
 */
#include "common/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <random>
#include <system_error>
#include <vector>

extern char** environ;

namespace vantle {
namespace {

struct Pipe {
  int Read = -1;
  int Write = -1;
};

// Close-on-exec, so only the child's standard streams (set up by dup2) survive into it and no
// other child started meanwhile inherits an end.
tl::expected<Pipe, int> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return tl::unexpected(errno);
  return Pipe{fds[0], fds[1]};
}

// Resets the descriptor to -1, so a second call does nothing and cannot close an unrelated file
// that has since been given the same number.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The pointers borrow from `texts`, which must outlive the result and stay unchanged. The closing
// null marks the end of the list for the spawn call.
std::vector<char*> CStrings(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

// Spawns the program with its standard output and standard error on the given write ends (-1:
// left as ours); returns the process id or the errno value.
tl::expected<pid_t, int> Spawn(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<std::string>* env, int out_fd, int err_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A child inherits the blocked signals of the calling thread, and ignored signals stay ignored
  // across exec. The empty mask and the default actions undo both, but only because the two flags
  // below switch them on.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGPIPE}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_texts;
  argv_texts.reserve(args.size() + 1);
  argv_texts.push_back(program);
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  // Taken only once argv_texts is complete, since growing it later could move the strings and
  // leave these pointers dangling.
  std::vector<char*> argv = CStrings(argv_texts);
  std::vector<char*> envp = env ? CStrings(*env) : std::vector<char*>();

  pid_t pid = 0;
  // The error is the return value, not errno, so the clean-up calls below cannot overwrite it.
  int err = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(),
                           env ? envp.data() : environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return tl::unexpected(err);
  return pid;
}

}  // namespace

tl::expected<PipedChild, SpawnFailure> StartPiped(const std::string& program,
                                                  const std::vector<std::string>& args,
                                                  const std::vector<std::string>* env,
                                                  bool pipe_stderr) {
  auto out = MakePipe();
  if (!out) return tl::unexpected(SpawnFailure{SpawnStep::OutputPipe, out.error()});
  Pipe err;
  if (pipe_stderr) {
    auto made = MakePipe();
    if (!made) {
      CloseFd(out->Read);
      CloseFd(out->Write);
      return tl::unexpected(SpawnFailure{SpawnStep::ErrorPipe, made.error()});
    }
    err = *made;
  }
  auto pid = Spawn(program, args, env, out->Write, err.Write);
  // Closed whether or not the spawn worked, before the result is checked. A write end left open
  // here would keep the reader from ever seeing end of file.
  CloseFd(out->Write);
  CloseFd(err.Write);
  if (!pid) {
    CloseFd(out->Read);
    CloseFd(err.Read);
    return tl::unexpected(SpawnFailure{SpawnStep::Start, pid.error()});
  }
  return PipedChild{*pid, out->Read, err.Read};
}

void WithCode(int code) {
  std::cout.flush();
  std::cerr.flush();
  // _Exit flushes no streams and runs no atexit handlers or static destructors, so C output
  // buffers are written out here as well.
  std::fflush(nullptr);
  std::_Exit(code);
}

std::string RandString(int n) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static std::mutex mu;
  static std::mt19937_64 generator = [] {
    std::random_device device;
    std::seed_seq seed{
        device(), device(), static_cast<unsigned>(getpid()),
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
    return std::mt19937_64(seed);
  }();
  // Both bounds are inclusive: 0 to 51 covers the 52 letters and leaves out the terminating null.
  std::uniform_int_distribution<int> pick(0, 51);
  std::string out;
  // A negative n would turn into a huge size here; with the guard, zero or less gives an empty
  // string.
  out.reserve(n > 0 ? n : 0);
  // The generator's one-time set-up is already thread-safe, but each draw changes its state, so
  // the draws need the lock.
  std::lock_guard lock(mu);
  for (int i = 0; i < n; i++) out.push_back(kLetters[pick(generator)]);
  return out;
}

}  // namespace vantle
