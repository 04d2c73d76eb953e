#pragma once
// Discovery: each results path made absolute, expanded as a glob pattern and its links resolved
// into the folders the observer walks; and the check of a link met by the walk.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "concurrency/channel.hpp"
#include "concurrency/context.hpp"
#include "watcher/files.hpp"

namespace vantle::watcher {

// Queue of discovered folders (discoverer -> observer).
using FolderQueue = concurrency::Channel<FolderErr>;
// Resolves results paths into folders for the observer.
class Discoverer {
 public:
  explicit Discoverer(std::shared_ptr<FolderQueue> queue) : discover_chan_(std::move(queue)) {}
  // Makes the path absolute, expands it as a glob pattern (lexical order), resolves symbolic links
  // and sends every directory (and every error met) to the observer, waiting for it to take each.
  // Gives up when `ctx` is cancelled. Returns how many folders the observer took.
  std::uint64_t Update(const concurrency::Context& ctx, const std::string& path) const;

 private:
  std::shared_ptr<FolderQueue> discover_chan_;
};

// The glob expansion of `pattern` in lexical order; fails on a malformed pattern.
vantle::Result<std::vector<std::string>> ExpandGlob(const std::string& pattern);

// The folders an absolute results path names now, as discovery finds them: the pattern expanded,
// links resolved, only directories kept. Empty when nothing matches or the pattern is malformed.
std::vector<std::string> MatchedFolders(const std::string& absolute);

// Why the link at `path` must not be sent: its target lies outside the results folder `root` it
// was found in (a link planted to a file the tests never wrote, such as a token file). Nothing
// for a link that stays inside, or one that cannot be resolved (it fails when read, as before).
std::optional<vantle::Error> LinkOutside(const std::string& root, const std::string& path);

}  // namespace vantle::watcher
