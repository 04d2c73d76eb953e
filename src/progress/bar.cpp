/*
 * Draws the live progress line from a background thread that outlives no bar. The constructor
 * begins the status line, installs the signal cleanup and starts the thread; the thread then
 * samples the counts, formats them and shows the text until its context is cancelled. Sampling and
 * drawing run at separate paces, so a costly sample is taken less often while the clock keeps
 * moving. Stop undoes the setup once the thread has ended.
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

// The signal cleanup's state: a plain value, set before the cleanup is added.
volatile sig_atomic_t signal_fd = -1;

// Erases the line when a signal is about to end the process. Async-signal-safe calls only.
void EraseLine(int) {
  if (signal_fd >= 0) {
    (void)!::write(signal_fd, logger::kEraseLine.data(), logger::kEraseLine.size());
  }
}

}  // namespace

Counts CountEntries(const watcher::IndexedFiles& files) {
  Counts counts;
  files.Range([&](const std::string&, const watcher::FileEntryPtr& entry) {
    // Read once into a local, so an entry whose status changes during the walk still falls under a
    // single count.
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

// A 2 ms sample gives 40 ms, raised to 100 ms; 250 ms gives 5 s; 1 s gives 20 s, cut to 10 s.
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
  // Set before the hook exists, so the handler finds the descriptor from its first call.
  signal_fd = fd;
  erase_on_signal_.emplace(std::initializer_list<int>{SIGINT, SIGTERM, SIGHUP, SIGQUIT}, EraseLine);
  task_ = std::thread([this, ctx = ctx_] { Run(ctx); });
}

Bar::~Bar() {
  Stop();
}

void Bar::Stop() {
  // After the first stop the thread is no longer joinable, which makes the destructor's call
  // harmless.
  if (!task_.joinable()) return;
  ctx_.Cancel();
  // Joined before the line is ended, so no late redraw can follow the erase.
  task_.join();
  logger::EndStatusLine();
  erase_on_signal_.reset();
  signal_fd = -1;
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
      // Counted from the end of the sample, so its own cost never eats into the pause.
      next_sample = sampled + NextPollPeriod(sampled - now);
    }
    Draw(counts, Clock::now() - started);
  } while (redraw.Wait(ctx));
}

void Bar::Draw(Counts counts, Duration elapsed) {
  counts.Elapsed = elapsed;
  // The width is asked for on every draw, so a resized terminal is respected from the next redraw.
  logger::ShowStatusLine(FormatLine(counts, TerminalWidth(fd_)));
}

std::unique_ptr<Bar> StartIfTerminal(bool wanted, Sampler sample) {
  constexpr int kStandardError = 2;
  if (!wanted || !IsTerminal(kStandardError)) return nullptr;
  return std::make_unique<Bar>(std::move(sample), kStandardError);
}

}  // namespace vantle::progress
