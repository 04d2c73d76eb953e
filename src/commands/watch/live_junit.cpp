/*
 * Converts the JUnit reports matched by a set of patterns into result records in a private folder
 * while the tests still run. A background task scans at each tick, and a report is parsed and
 * written once two scans in a row see the same size and modification time. Finish ends that task
 * before it makes the last scan itself, so the maps are used by one thread at a time without a
 * lock.
 */
#include "commands/watch/live_junit.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <utility>

#include <fmt/format.h>

#include "concurrency/timer.hpp"
#include "junit/junit.hpp"
#include "logger/logger.hpp"

namespace vantle::commands::watch {
namespace {

namespace fs = std::filesystem;

std::optional<FileLook> LookAt(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileLook{
      static_cast<std::uintmax_t>(info.st_size),
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

std::string RandomSeed() {
  std::random_device random;
  return fmt::format("{:08x}{:08x}{:08x}{:08x}", random(), random(), random(), random());
}

std::string HostName() {
  char name[256] = {};
  // The zeroed last byte is never written, so even a truncated name stays terminated.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace

// Compares with the previous scan's look only: sizes 100, 400, 400 at an unchanged time give
// false, false, true.
bool SettleTracker::Settled(const std::string& path, const FileLook& look) {
  auto [at, added] = last_.try_emplace(path, look);
  if (added) return false;
  const bool same = at->second == look;
  at->second = look;
  return same;
}

LiveJunit::LiveJunit(std::vector<std::string> patterns, ScratchFolder folder)
    : patterns_(std::move(patterns)),
      folder_(std::move(folder)),
      seed_(RandomSeed()),
      host_(HostName()),
      writers_(junit::WriterThreads()) {}

Result<std::unique_ptr<LiveJunit>> LiveJunit::Start(std::vector<std::string> patterns,
                                                    Duration period) {
  VANTLE_TRY_ASSIGN(auto folder, ScratchFolder::Create("vantlectl-junit-"));
  folder.RemoveOnSignal();
  std::unique_ptr<LiveJunit> live(new LiveJunit(std::move(patterns), std::move(folder)));
  LiveJunit* self = live.get();
  // Counted before the task is submitted, so StopScans cannot miss a task that has not begun yet.
  self->scanning_.Add();
  const bool started = self->scanner_.Submit([self, period] {
    concurrency::Ticker ticker(period);
    while (ticker.Wait(self->stop_)) self->Scan(/*last=*/false);
    self->scanning_.Done();
  });
  // A refused task never reaches its own Done; without this one StopScans would wait forever.
  if (!started) self->scanning_.Done();
  return live;
}

LiveJunit::~LiveJunit() {
  StopScans();
}

void LiveJunit::StopScans() {
  stop_.Cancel();
  scanning_.Wait();
}

void LiveJunit::Finish() {
  if (finished_) return;
  finished_ = true;
  StopScans();
  Scan(/*last=*/true);
  for (const auto& [report, test] : dropped_) {
    logger::Warnf("{}: {} is no longer in the report; its earlier result stays in the run", report,
                  test);
  }
  std::size_t tests = 0;
  for (const auto& [report, converted] : converted_) tests += converted.results.size();
  logger::Infof("Converted {} test results from {} JUnit reports while the tests ran", tests,
                converted_.size());
}

void LiveJunit::Scan(bool last) {
  bool wrote = false;
  for (const junit::Input& input : junit::ExpandInputs(patterns_)) {
    if (input.error) {
      if (last) logger::Warnf("{}: {}", input.origin, input.error->message);
      continue;
    }
    // Taken before parsing: a report written to during its conversion differs from the stored look
    // at the next scan and is converted again.
    const auto look = LookAt(input.path);
    if (!look) continue;
    const std::string key = input.path.string();
    const bool settled = settle_.Settled(key, *look);
    if (const auto done = converted_.find(key);
        done != converted_.end() && done->second.look == *look) {
      continue;
    }
    // The last scan takes unsettled reports too, as no later scan would pick them up.
    if (!settled && !last) continue;
    Convert(input.path, *look, last);
    wrote = true;
  }
  // New records are removed too if a signal ends the run.
  if (wrote) folder_.RemoveOnSignal();
}

void LiveJunit::Convert(const fs::path& path, const FileLook& look, bool last) {
  const std::string key = path.string();
  auto report = junit::ParseReportFile(path);
  if (!report) {
    // Still being written, most likely: the next scan tries again. At the end it is an error.
    if (last && failed_.insert(key).second) {
      logger::Errorf("{}: {}", key, report.error().message);
    }
    return;
  }
  std::error_code ignored;
  junit::WriteContext context{look.modified_ns / 1000000, host_, path.parent_path(),
                              fs::current_path(ignored)};
  // The seed is fixed per object and the path tells reports apart, so a report converted again
  // passes the same value; the comparison of uuids below relies on that.
  context.stable_names = seed_ + '\n' + key;
  auto written = junit::WriteRecords(*report, folder_.Path(), context, writers_);
  if (!written) {
    logger::Errorf("{}: {}", key, written.error().message);
    return;
  }
  for (const std::string& note : written->notes) logger::Warnf("{}: {}", key, note);
  Converted now{look, {}};
  for (auto& [uuid, name] : written->results) now.results.emplace(std::move(uuid), std::move(name));
  // A first conversion creates an empty entry here, so nothing counts as dropped.
  Converted& before = converted_[key];
  for (const auto& [uuid, name] : before.results) {
    if (!now.results.contains(uuid)) dropped_.emplace(key, name);
  }
  // A test whose name is back, even under another uuid, is not warned about in Finish.
  for (const auto& [uuid, name] : now.results) dropped_.erase({key, name});
  before = std::move(now);
}

}  // namespace vantle::commands::watch
