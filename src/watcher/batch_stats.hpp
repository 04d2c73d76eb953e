#pragma once
// The batches as the upload statistics count them. A record that changed after its upload is sent
// again in a later batch; the file then counts once, with that later batch (its last status), not
// once per batch that sent it.

#include <vector>

#include "watcher/batch.hpp"
#include "watcher/run_report.hpp"

namespace vantle::watcher {

// One report per batch, in the same order: a batch leaves out of its file counts and size the
// files it sent that a later batch sent again; every other figure is the batch's own. A file that
// a batch failed to send and a later batch sent still counts with both, as before.
std::vector<BatchReport> CountEachSentFileOnce(const std::vector<BatchPtr>& batches);

}  // namespace vantle::watcher
