// Upload throughput and footprint of the API client against the stand-in server on loopback:
//   - 100 batches of 100 files of 1 KiB, 4 threads: how many connections the server saw, against
//     the pool size;
//   - one 1 GiB file: the peak resident memory of a process that does nothing but that upload.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "api/service.hpp"
#include "concurrency/context.hpp"
#include "support/standin.hpp"

namespace {

namespace fs = std::filesystem;
using vantle::testing::StandinServer;

constexpr int kBatches = 100;
constexpr int kFilesPerBatch = 100;
constexpr int kThreads = 4;
// This value is both the client's HTTPLimit and the bound the observed connection count is checked
// against, so changing it moves both together.
constexpr std::int64_t kPoolSize = 100;
constexpr std::int64_t kHugeFileBytes = std::int64_t{1} << 30;

// The server's own URL and token go into the client. A client that could not be made comes back as
// a null pointer, which UploadInChild turns into an error.
std::shared_ptr<vantle::api::ServiceV1> Facade(const StandinServer& server) {
  auto client = vantle::http::NewClientFromToken(
      vantle::concurrency::Context::Background(),
      {.Endpoint = server.BaseURL(), .Token = StandinServer::kApiToken, .HTTPLimit = kPoolSize});
  return client ? vantle::api::NewServiceV1(*client) : nullptr;
}

// An upload needs a session ID first. Project 1 and launch 11 are fixed, and an error from the
// server is passed on unchanged.
vantle::Result<std::int64_t> OpenSession(vantle::api::ServiceV1& vantle) {
  auto session = vantle.Upload()->CreateManualSession({.ProjectID = 1, .LaunchID = 11});
  if (!session) return vantle::Fail(session.error());
  return session->ID;
}

// The 100 * 100 = 10,000 files are written once, before the measured loop, so creating them is not
// timed.
void BM_UploadManyBatches(benchmark::State& state) {
  auto server = StandinServer::Start();
  if (!server) return state.SkipWithError(server.error().message.c_str());
  fs::path dir = (*server)->Dir() / "bench-files";
  fs::create_directories(dir);
  std::vector<std::vector<std::string>> batches(kBatches);
  const std::string kib(1024, 'x');
  for (int b = 0; b < kBatches; ++b) {
    for (int f = 0; f < kFilesPerBatch; ++f) {
      fs::path path = dir / ("b" + std::to_string(b) + "-f" + std::to_string(f) + "-result.json");
      std::ofstream(path) << kib;
      batches[b].push_back(path.string());
    }
  }

  for (auto _ : state) {
    // Clearing the log, building the client and opening the session stay off the clock; timing
    // resumes just before the threads are created.
    state.PauseTiming();
    (void)(*server)->ClearLog();
    auto vantle = Facade(**server);
    auto session = OpenSession(*vantle);
    if (!session) return state.SkipWithError(session.error().message.c_str());
    state.ResumeTiming();

    std::atomic<int> next{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        // The atomic increment gives each batch to exactly one thread. After batch 99 the four
        // threads draw 100 to 103, one each, and stop.
        for (int b = next++; b < kBatches; b = next++) {
          if (!vantle->Upload()->Upload(*session, batches[b])) ++failures;
        }
      });
    }
    // Joining comes before the pause so that the measured time covers the last upload, and before
    // the failure count is read.
    for (auto& t : threads) t.join();

    state.PauseTiming();
    if (failures > 0) return state.SkipWithError("some batches failed");
    auto connections = (*server)->ConnectionCount();
    state.counters["connections"] = static_cast<double>(connections);
    state.counters["pool_size"] = static_cast<double>(kPoolSize);
    if (connections > static_cast<std::size_t>(kPoolSize)) {
      return state.SkipWithError("more connections than the pool holds");
    }
    state.ResumeTiming();
  }
  // The rate is 10,000 files per iteration over the measured time: 2 seconds for one iteration
  // would show as 5,000 files/s.
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(kBatches * kFilesPerBatch),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}
// Real time is needed because the worker threads do the uploads, and the benchmark thread's CPU
// time would miss them.
BENCHMARK(BM_UploadManyBatches)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Uploads the file in a child process, so its peak resident size is the upload's alone; returns
// that peak in KiB, or -1 when the upload failed.
long UploadInChild(const StandinServer& server, const std::string& file) {
  pid_t pid = fork();
  if (pid == 0) {
    auto vantle = Facade(server);
    auto session =
        vantle ? OpenSession(*vantle) : vantle::Result<std::int64_t>(vantle::Fail("no client"));
    // The order matters: a session exists only if the client does, so the check guards the
    // dereference of vantle.
    bool ok = session && vantle->Upload()->Upload(*session, {file});
    // _exit skips destructors and exit handlers, so the child does not tear down its copy of the
    // parent's server object.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  struct rusage usage {};
  // wait4 reports the usage of this one child, whereas the parent's own figures would include the
  // benchmark and the server object.
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

void BM_UploadOneGiBFile(benchmark::State& state) {
  auto server = StandinServer::Start();
  if (!server) return state.SkipWithError(server.error().message.c_str());
  // A sparse file: reading it costs no disk, and the client cannot tell the difference.
  fs::path file = (*server)->Dir() / "huge-attachment.bin";
  // resize_file works on an existing file, so an empty one is created first.
  std::ofstream(file).close();
  fs::resize_file(file, kHugeFileBytes);

  long peak_kib = 0;
  for (auto _ : state) {
    peak_kib = UploadInChild(**server, file.string());
    if (peak_kib < 0) return state.SkipWithError("the upload failed");
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib) / 1024.0;
  state.SetBytesProcessed(state.iterations() * kHugeFileBytes);
  fs::remove(file);
}
BENCHMARK(BM_UploadOneGiBFile)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
