/*
 * Keeps the process's status line and redraws it in place through a caller's sink. Text, sink and
 * flags live in the one State(), guarded by a recursive mutex; `active` is atomic so that callers
 * can return without locking while no line is begun. A pause keeps the mutex from its erase to its
 * redraw, so ShowStatusLine on another thread waits until the guarded writes are done.
 */
#include "logger/status_line.hpp"

#include <atomic>
#include <mutex>

namespace vantle::logger {
namespace {

struct StatusLineState {
  // Recursive: a sink that logs, or a pause taken inside another, must not deadlock.
  std::recursive_mutex mu;
  std::atomic<bool> active{false};
  StatusSink sink;
  std::string text;
  bool drawn = false;
};

StatusLineState& State() {
  static StatusLineState state;
  return state;
}

void EraseLocked(StatusLineState& state) {
  if (state.drawn && state.sink) state.sink(kEraseLine);
  // Cleared so that a second erase before the next draw sends nothing.
  state.drawn = false;
}

void DrawLocked(StatusLineState& state) {
  if (!state.active.load() || !state.sink) return;
  std::string frame(kEraseLine.substr(0, 1));  // back to the start of the row
  frame += state.text;
  frame += kEraseLine.substr(1);  // erase whatever a longer previous text left
  state.sink(frame);
  state.drawn = true;
}

}  // namespace

void BeginStatusLine(StatusSink sink) {
  EndStatusLine();
  auto& state = State();
  std::lock_guard lock(state.mu);
  state.sink = std::move(sink);
  state.text.clear();
  state.drawn = false;
  state.active.store(true);
}

void ShowStatusLine(std::string text) {
  auto& state = State();
  if (!state.active.load()) return;
  std::lock_guard lock(state.mu);
  state.text = std::move(text);
  DrawLocked(state);
}

void EndStatusLine() {
  auto& state = State();
  if (!state.active.load()) return;
  std::lock_guard lock(state.mu);
  // Goes first: erasing needs the sink, which is dropped below.
  EraseLocked(state);
  state.active.store(false);
  state.sink = nullptr;
  state.text.clear();
}

bool StatusLineActive() {
  return State().active.load();
}

StatusLinePause::StatusLinePause() {
  auto& state = State();
  if (!state.active.load()) return;
  state.mu.lock();
  held_ = true;
  EraseLocked(state);
}

StatusLinePause::~StatusLinePause() {
  // Follows what the constructor did, not `active`: a line begun during the pause finds held_
  // false, and the mutex was never locked here.
  if (!held_) return;
  auto& state = State();
  if (state.active.load() && !state.text.empty()) DrawLocked(state);
  state.mu.unlock();
}

}  // namespace vantle::logger
