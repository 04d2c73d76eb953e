#pragma once
// The process's one live status line (the upload progress bar): a line on a terminal that is
// redrawn in place. Whatever else writes to the terminal meanwhile erases it first and has it
// redrawn afterwards, so log lines and the status line never share a row.
//
//   logger::BeginStatusLine(sink);      // nothing is drawn yet
//   logger::ShowStatusLine("3 found");  // "\r<text>\x1b[K"
//   { logger::StatusLinePause pause; std::cout << "a log line\n"; }  // erased, then redrawn
//   logger::EndStatusLine();            // erased for good; later Show calls draw nothing

#include <functional>
#include <string>
#include <string_view>

namespace vantle::logger {

// Receives the bytes that draw and erase the status line.
using StatusSink = std::function<void(std::string_view)>;

// The sequence that erases the current row and returns the cursor to its start.
inline constexpr std::string_view kEraseLine = "\r\x1b[K";

// Starts a status line drawn through `sink` (a previous one is ended first). Draws nothing.
void BeginStatusLine(StatusSink sink);
// Replaces the text and draws it over the current row; does nothing when no line is begun.
void ShowStatusLine(std::string text);
// Erases the drawn line and ends it; does nothing when none is begun. Safe to call twice.
void EndStatusLine();
// True between BeginStatusLine and EndStatusLine.
bool StatusLineActive();

// Erases the status line while it lives and draws it again when it ends (unless it was ended
// meanwhile). Holds the status line's lock throughout, so the writes it guards never interleave
// with a redraw. Costs one atomic load when no status line is shown.
class StatusLinePause {
 public:
  StatusLinePause();
  ~StatusLinePause();
  StatusLinePause(const StatusLinePause&) = delete;
  StatusLinePause& operator=(const StatusLinePause&) = delete;

 private:
  bool held_ = false;
};

}  // namespace vantle::logger
