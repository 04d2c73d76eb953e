#pragma once
// The dry run of `upload`: the pipeline runs as for a real upload, with an upload function that
// only records the batches it is given; at the end the plan is printed.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "run_outcome/outcome.hpp"
#include "watcher/callbacks.hpp"

namespace vantle::run_outcome {

// Stands in for the upload: records each batch it is handed, in the order handed, sends nothing
// and reports success. Copies share the record.
class BatchRecorder {
 public:
  BatchRecorder();
  // The upload function; safe to call from several upload tasks at once.
  watcher::Upload Upload() const;
  // The batches recorded so far, each as the list of paths it carried.
  std::vector<std::vector<std::string>> Batches() const;

 private:
  struct Record;
  std::shared_ptr<Record> record_;
};

// Prints the plan to `out`: "Batch <n>: <count> files, <bytes> bytes" for each batch, numbered
// from 1, followed by its files in order ("  <kind> <size> bytes <path>"); then the files that
// would not be sent, grouped as "Failed", "Skipped" and "Orphan" with the reason of each; then
// one summary line. Kind and size come from `files` (the outcome of the run).
void PrintPlan(std::ostream& out, const std::vector<std::vector<std::string>>& batches,
               const std::vector<FileOutcome>& files);

}  // namespace vantle::run_outcome
