#pragma once
// JUnit reports converted while the tests run. One task scans the patterns once a period; a
// report whose size and modification time held over two scans, and that parses as a whole, is
// converted into a private folder that the watcher uploads like any results folder. Its records
// keep their names over rewrites of the report, so a rewrite replaces files instead of adding
// tests.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/duration.hpp"
#include "common/error.hpp"
#include "common/scratch.hpp"
#include "concurrency/context.hpp"
#include "concurrency/task_pool.hpp"
#include "concurrency/wait_group.hpp"

namespace vantle::commands::watch {

// What a file looked like at one scan.
struct FileLook {
  std::uintmax_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileLook&) const = default;
};

// Tells when a file has stopped changing: the same look at two scans in a row.
class SettleTracker {
 public:
  // Records this scan's look of `path`; true when the last scan saw the same.
  bool Settled(const std::string& path, const FileLook& look);

 private:
  std::map<std::string, FileLook> last_;
};

class LiveJunit {
 public:
  // Makes the private folder and starts the scans. Fails when the folder cannot be made.
  static Result<std::unique_ptr<LiveJunit>> Start(std::vector<std::string> patterns,
                                                  Duration period);
  ~LiveJunit();

  const std::filesystem::path& Folder() const { return folder_.Path(); }

  // Stops the scans, converts every report one last time, and names the tests that rewritten
  // reports dropped. Call once the tests have ended.
  void Finish();

  // One pass over the patterns. At the last one, a report converts whatever its look and a
  // report that does not parse is an error.
  void Scan(bool last);

 private:
  LiveJunit(std::vector<std::string> patterns, ScratchFolder folder);
  void Convert(const std::filesystem::path& path, const FileLook& look, bool last);
  void StopScans();

  struct Converted {
    FileLook look;
    std::map<std::string, std::string> results;  // record UUID → the test's full name
  };

  std::vector<std::string> patterns_;
  ScratchFolder folder_;
  std::string seed_;  // this run's: the same report in another run gets other names
  std::string host_;
  SettleTracker settle_;
  std::map<std::string, Converted> converted_;
  std::set<std::string> failed_;  // reports already named as not parsing, by path
  // Records a rewrite dropped: report path and the test's full name.
  std::set<std::pair<std::string, std::string>> dropped_;
  concurrency::TaskPool writers_;
  concurrency::TaskPool scanner_{1};
  concurrency::Context stop_ = concurrency::Context::Background().WithCancel();
  concurrency::WaitGroup scanning_;
  bool finished_ = false;
};

}  // namespace vantle::commands::watch
