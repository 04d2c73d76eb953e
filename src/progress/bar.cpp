/*
 * Draws the upload's progress line from a thread of its own, every 100 ms, while reading the
 * counts less often when reading them is slow. The constructor begins the status line, installs
 * the signal handlers and only then starts the thread; Stop cancels and joins the thread before
 * undoing the other two. The handlers' descriptor and the saved dispositions are globals of the
 * process, so they serve one bar at a time.
 */
#include "progress/bar.hpp"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string_view>

#include "common/write_all.hpp"
#include "concurrency/timer.hpp"
#include "logger/status_line.hpp"

namespace vantle::progress {
namespace {

using namespace std::chrono_literals;

constexpr Duration kRedrawPeriod = 100ms;  // at most ten redraws a second
constexpr Duration kFastestPoll = kRedrawPeriod;
constexpr Duration kSlowestPoll = 10s;
constexpr int kCostFactor = 20;
constexpr int kErasedSignals[] = {SIGINT, SIGTERM};

// The signal handler's state: only plain values, set before the handler is installed.
volatile sig_atomic_t signal_fd = -1;
// Slot i holds what was installed for kErasedSignals[i] before the bar.
struct sigaction previous_actions[std::size(kErasedSignals)];

// The fallback 0 is not reached from EraseAndRaise, which is installed for the listed signals
// only.
std::size_t SignalIndex(int sig) {
  for (std::size_t i = 0; i < std::size(kErasedSignals); ++i) {
    if (kErasedSignals[i] == sig) return i;
  }
  return 0;
}

// Erases the line, puts the previous disposition back and delivers the signal again, so the
// process ends (or not) exactly as it would have without the bar. Async-signal-safe calls only.
void EraseAndRaise(int sig) {
  const int saved_errno = errno;
  if (signal_fd >= 0) {
    (void)!::write(signal_fd, logger::kEraseLine.data(), logger::kEraseLine.size());
  }
  ::sigaction(sig, &previous_actions[SignalIndex(sig)], nullptr);
  ::raise(sig);
  // The signal stays blocked while its handler runs, so the raised one arrives after the return,
  // under the restored disposition. The interrupted code may still be about to read errno.
  errno = saved_errno;
}

void InstallSignalHandlers(int fd) {
  signal_fd = fd;
  struct sigaction action {};
  action.sa_handler = EraseAndRaise;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kErasedSignals); ++i) {
    ::sigaction(kErasedSignals[i], &action, &previous_actions[i]);
  }
}

void RestoreSignalHandlers() {
  for (std::size_t i = 0; i < std::size(kErasedSignals); ++i) {
    ::sigaction(kErasedSignals[i], &previous_actions[i], nullptr);
  }
  // Cleared last, so a signal that comes before its handler is replaced still has a descriptor to
  // write to.
  signal_fd = -1;
}

}  // namespace

Counts CountEntries(const watcher::IndexedFiles& files) {
  Counts counts;
  files.Range([&](const std::string&, const watcher::FileEntryPtr& entry) {
    // Read once, so a status that changes meanwhile cannot count the entry twice.
    const watcher::FileStatus status = entry->Status();
    const std::int64_t size = entry->Size();
    ++counts.Found;
    counts.BytesKnown += size;
    if (status == watcher::FileStatus::Complete) {
      ++counts.Uploaded;
      counts.BytesSent += size;
    } else if (status == watcher::FileStatus::Failed) {
      ++counts.Failed;
    } else if (status == watcher::FileStatus::Skipped) {
      ++counts.Skipped;
    }
    return true;
  });
  return counts;
}

// A sample of 2 ms gives 40 ms, raised to 100 ms; 250 ms gives 5 s; from 500 ms on the 10 s cap
// holds.
Duration NextPollPeriod(Duration sample_cost) {
  return std::clamp(sample_cost * kCostFactor, kFastestPoll, kSlowestPoll);
}

bool IsTerminal(int fd) {
  return ::isatty(fd) == 1;
}

std::size_t TerminalWidth(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

Bar::Bar(Sampler sample, int fd)
    : sample_(std::move(sample)), fd_(fd), ctx_(concurrency::Context::Background().WithCancel()) {
  logger::BeginStatusLine([fd](std::string_view bytes) { WriteAll(fd, bytes); });
  InstallSignalHandlers(fd);
  task_ = std::thread([this, ctx = ctx_] { Run(ctx); });
}

Bar::~Bar() {
  Stop();
}

void Bar::Stop() {
  // No longer joinable after the first Stop, which makes the destructor's call harmless after an
  // explicit one.
  if (!task_.joinable()) return;
  ctx_.Cancel();
  // The thread uses sample_ and fd_ through `this`, so it must have ended before the members are
  // destroyed.
  task_.join();
  logger::EndStatusLine();
  RestoreSignalHandlers();
}

void Bar::Run(concurrency::Context ctx) {
  const auto started = Clock::now();
  concurrency::Ticker redraw(kRedrawPeriod, started);
  Counts counts;
  auto next_sample = started;
  do {
    // The time moves on every redraw; the counts only when the table is due to be read again.
    const auto now = Clock::now();
    if (now >= next_sample) {
      counts = sample_();
      const auto sampled = Clock::now();
      // Counted from the end of the sample, so the period is a pause between samples, not from
      // start to start.
      next_sample = sampled + NextPollPeriod(sampled - now);
    }
    Draw(counts, Clock::now() - started);
  } while (redraw.Wait(ctx));
}

// Takes the counts by value, so Elapsed is set on a copy. The width is asked for on each draw, so
// a resized terminal is followed at the next one.
void Bar::Draw(Counts counts, Duration elapsed) {
  counts.Elapsed = elapsed;
  logger::ShowStatusLine(FormatLine(counts, TerminalWidth(fd_)));
}

std::unique_ptr<Bar> StartIfTerminal(bool wanted, Sampler sample) {
  constexpr int kStandardError = 2;
  if (!wanted || !IsTerminal(kStandardError)) return nullptr;
  return std::make_unique<Bar>(std::move(sample), kStandardError);
}

}  // namespace vantle::progress
