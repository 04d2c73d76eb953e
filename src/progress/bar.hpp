#pragma once
// The live progress line of `upload --pb`: one periodic task samples the counts and redraws the
// line on a terminal through the logger's status line, so log lines never cut it.

#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "common/duration.hpp"
#include "common/signals.hpp"
#include "concurrency/context.hpp"
#include "concurrency/notifier.hpp"
#include "progress/line.hpp"
#include "watcher/indexed_files.hpp"

namespace vantle::progress {

using concurrency::Clock;

// Takes one snapshot of the counts; Elapsed is filled in by the bar.
using Sampler = std::function<Counts()>;

// Counts the entries of the table: every entry is found; Complete, Failed and Skipped are counted
// with their statuses; bytes known sum every entry's cached size, bytes sent those of Complete.
Counts CountEntries(const watcher::IndexedFiles& files);

// How long to wait before the next sample: a tenth of a second, or twenty times what the last
// sample cost (at most ten seconds), so reading a huge table takes at most a twentieth of a core
// (100,000 entries cost about a quarter of a second in a Debug build). The line is still redrawn
// ten times a second, with the time moving on between samples.
Duration NextPollPeriod(Duration sample_cost);

// True when `fd` is a terminal.
bool IsTerminal(int fd);
// The terminal's width in columns, 0 when `fd` is no terminal or does not say.
std::size_t TerminalWidth(int fd);

class Bar {
 public:
  // Starts drawing on the terminal `fd`: a first line at once, then one every tenth of a second.
  // While the bar lives, a termination signal that ends the process erases the line first.
  Bar(Sampler sample, int fd);
  // Same as Stop.
  ~Bar();
  Bar(const Bar&) = delete;
  Bar& operator=(const Bar&) = delete;

  // Ends the task, erases the line and removes its signal cleanup; later calls do nothing.
  void Stop();

 private:
  void Run(concurrency::Context ctx);
  void Draw(Counts counts, Duration elapsed);

  Sampler sample_;
  int fd_;
  concurrency::Context ctx_;
  std::thread task_;
  std::optional<SignalHookGuard> erase_on_signal_;
};

// A bar on standard error when `wanted` and standard error is a terminal; else null, and nothing
// is drawn.
std::unique_ptr<Bar> StartIfTerminal(bool wanted, Sampler sample);

}  // namespace vantle::progress
