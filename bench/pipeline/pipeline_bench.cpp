// Runs the watcher pipeline end to end over a generated results folder with an instant upload
// function, the way the upload command drives it (stop requested right after the start), and
// reports wall time, CPU time per file, peak memory and the floor set by the pipeline's own timers.
//
//   bench_pipeline [--results N] [--limit L] [--dir PATH] [--timeout SECONDS]
//
// N results are written, each listing one attachment (2N files). Exits with status 1 when a file
// does not end Complete.

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "logger/logger.hpp"
#include "tables/table.hpp"
#include "watcher/filters.hpp"
#include "watcher/rules.hpp"
#include "watcher/watcher.hpp"
#include "watcher/watcher_config.hpp"
#include "watcher_tables/stats.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace w = vantle::watcher;

struct Options {
  int results = 10'000;
  int limit = 2;
  std::string dir;
  int timeout_s = 600;
};

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--results") o.results = std::atoi(argv[i + 1]);
    if (flag == "--limit") o.limit = std::atoi(argv[i + 1]);
    if (flag == "--dir") o.dir = argv[i + 1];
    if (flag == "--timeout") o.timeout_s = std::atoi(argv[i + 1]);
  }
  return o;
}

void WriteResults(const fs::path& dir, int results) {
  fs::create_directories(dir);
  for (int i = 0; i < results; ++i) {
    const std::string id = std::to_string(i);
    std::ofstream(dir / (id + "-attachment.txt")) << "log line of test " << id << "\n";
    std::ofstream(dir / (id + "-result.json"))
        << R"({"uuid":"3f1b8a7e-1c2d-4e5f-8a9b-0c1d2e3f4a5b","name":"test )" << id
        << R"(","status":"failed","attachments":[{"name":"log","source":")" << id
        << R"(-attachment.txt","type":"text/plain"}]})";
  }
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto tv = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return tv(usage.ru_utime) + tv(usage.ru_stime);
}

long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The earliest end the timers allow: the first scan one UpdateInterval in; the indexing wait sees
// the finished scan at its second one-second check; batches leave at `limit` per ProcessInterval
// (results first, then their attachments); the drain checks every PostWaitingInterval from the end
// of the indexing wait, and a successful check takes the 200 ms second look.
double FloorSeconds(const w::WatcherConfig& c, const w::Timings& t, int files) {
  const double batches = std::ceil(files / 100.0);
  const double last_batch =
      Seconds(c.UpdateInterval) + std::ceil(batches / c.ThreadsCount) * Seconds(c.ProcessInterval);
  const double drain_start = 2 * Seconds(t.IndexCheckInterval);
  const double period = Seconds(c.PostWaitingInterval);
  const double checks = std::max(1.0, std::ceil((last_batch - drain_start) / period));
  return drain_start + checks * period + Seconds(t.DoneRecheckDelay);
}

}  // namespace

int main(int argc, char** argv) {
  Options opts = Parse(argc, argv);
  const fs::path root =
      opts.dir.empty() ? fs::temp_directory_path() / ("vantle-bench-" + std::to_string(::getpid()))
                       : fs::path(opts.dir);
  const fs::path results = root / "results";
  if (!fs::exists(results)) WriteResults(results, opts.results);
  const int files = 2 * opts.results;

  std::atomic<long> uploaded{0};
  w::WatcherConfig config;
  config.Uploader = [&](const std::vector<std::string>& paths) -> vantle::Status {
    uploaded += static_cast<long>(paths.size());
    return vantle::Ok();
  };
  config.ProcessInterval = 100ms;  // the upload command's default interval
  config.TimeOut = std::chrono::seconds(opts.timeout_s);
  config.ThreadsCount = static_cast<std::int8_t>(opts.limit);
  config.Filters.push_back(*w::RegexpFilter({}));
  config.Rules.push_back(w::ParentsFirstRule());
  config.Reports = vantle::watcher_tables::PrintAsTables();  // the statistics a real run draws
  const w::Timings timings;

  // Keep the run's own output (log lines, tables) out of the figures.
  std::ostringstream sink;
  vantle::logger::SetOutput(&sink);
  vantle::tables::SetOutput(&sink);

  const double cpu_before = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  w::Watcher watcher(config, timings);
  auto stop = watcher.Watch(vantle::concurrency::Context::Background(), {results.string()});
  auto stopped = stop();
  const double wall = Seconds(std::chrono::steady_clock::now() - start);
  const double cpu = CpuSeconds() - cpu_before;

  long complete = 0;
  watcher.GetIndexedFiles()->Range([&](const std::string&, const w::FileEntryPtr& e) {
    if (e->Status() == w::FileStatus::Complete) ++complete;
    return true;
  });
  const double floor = FloorSeconds(config, timings, files);
  std::printf(
      "limit=%d files=%d complete=%ld uploaded=%ld batches=%zu wall=%.2fs floor=%.2fs "
      "over_floor=%.1f%% cpu=%.2fs cpu_per_file=%.1fus peak_rss=%.1fMiB%s\n",
      opts.limit, files, complete, uploaded.load(), watcher.GetAsyncUploader().Batches().size(),
      wall, floor, 100.0 * (wall - floor) / floor, cpu, 1e6 * cpu / files, PeakRssKiB() / 1024.0,
      stopped ? "" : " (timed out)");
  if (complete != files) {
    for (const auto& [status, count] : watcher.GetIndexer().GetStatusMap()) {
      std::printf("  status %d (%s): %ld\n", status.Value(), status.String().c_str(), long(count));
    }
  }
  if (opts.dir.empty()) fs::remove_all(root);
  return complete == files && stopped ? 0 : 1;
}
