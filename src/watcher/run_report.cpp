#include "watcher/run_report.hpp"

#include <fmt/format.h>

namespace vantle::watcher {

// Why an entry ended Failed: its hashing and index errors, the hashing error first (a failed
// validation's ". After max retries [3]" reads on from it), else what its uploads say.
std::string FailureReason(const EntrySnapshot& snap) {
  std::string reason;
  for (const auto* err : {&snap.HashError, &snap.IndexError}) {
    if (!*err) continue;
    const std::string& text = (*err)->what();
    if (!reason.empty() && text.rfind(". ", 0) != 0) reason += "; ";
    reason += text;
  }
  if (!reason.empty()) return reason;
  if (snap.UploadingAttempts > 0) {
    return fmt::format("its upload failed {} times", snap.UploadingAttempts);
  }
  return "no reason recorded";
}

}  // namespace vantle::watcher
