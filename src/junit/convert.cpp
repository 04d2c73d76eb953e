// From command-line inputs to records on disk: finding the report files, converting each on its
// own so one bad report never stops the others, and counting. A report is read twice: once to
// check it whole (a report that fails, or holds no test case, writes nothing), then to write each
// suite as it closes, its output already in its attachment files.

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <set>
#include <system_error>

#include <fmt/format.h>

// The plain MD5 function, as for history ids: a digest of each case's duplicate key is what the
// run keeps of it.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include "concurrency/channel.hpp"
#include "concurrency/wait_group.hpp"
#include "junit/junit.hpp"
#include "junit/mapping.hpp"
#include "junit/output.hpp"
#include "junit/reader.hpp"
#include "logger/logger.hpp"

namespace vantle::junit {
namespace {

namespace fs = std::filesystem;

// Only the last extension counts, in either case: "a.XML" passes, "a.xml.gz" does not. Folder
// walks use this test; a file named directly or matched by a pattern is taken whatever its
// extension.
bool IsXml(const fs::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".xml";
}

// The *.xml files at any depth below the folder, in path order. Links to folders are not
// followed, so a loop of links cannot make the walk endless.
std::vector<Input> ReportsIn(const fs::path& dir, const std::string& origin) {
  std::vector<Input> found;
  std::error_code error;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, error);
  // A folder that can't be opened gives one entry with an empty path and the reason, so the caller
  // can count it as a failure and go on.
  if (error) return {{{}, origin, Error(fmt::format("{}: {}", dir.string(), error.message()))}};
  for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    // An entry whose type can't be read counts as not regular and is skipped.
    if (it->is_regular_file(error) && IsXml(it->path())) found.push_back({it->path(), origin, {}});
  }
  if (error)
    found.push_back({{}, origin, Error(fmt::format("{}: {}", dir.string(), error.message()))});
  // The walk has no defined order, so sorting makes runs repeatable. An error entry has an empty
  // path and therefore comes before the reports found until the walk failed.
  std::sort(found.begin(), found.end(),
            [](const Input& a, const Input& b) { return a.path < b.path; });
  return found;
}

// A file as it is, a folder's reports, or nothing (with the reason) for anything else.
std::vector<Input> FromPath(const fs::path& path, const std::string& origin) {
  std::error_code error;
  // `status` follows links, so a link to a folder given as an input is walked, unlike the links
  // met inside a folder.
  const fs::file_status status = fs::status(path, error);
  if (error) return {{{}, origin, Error(fmt::format("{}: {}", path.string(), error.message()))}};
  if (fs::is_directory(status)) return ReportsIn(path, origin);
  if (fs::is_regular_file(status)) return {{path, origin, {}}};
  return {{{}, origin, Error(fmt::format("{}: not a regular file or folder", path.string()))}};
}

// No match and a failed `glob` call both give an empty list. The matches are copied into strings
// because `globfree` releases the originals.
std::vector<std::string> Glob(const std::string& pattern) {
  glob_t found{};
  std::vector<std::string> paths;
  if (::glob(pattern.c_str(), 0, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc; ++i) paths.emplace_back(found.gl_pathv[i]);
  }
  ::globfree(&found);
  return paths;
}

bool HasGlobMagic(std::string_view text) {
  return text.find_first_of("*?[") != std::string_view::npos;
}

std::string HostName() {
  // The buffer is zeroed and its last byte is held back from the call, so the name stays
  // terminated even if `gethostname` cuts it short.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// The file's modification time in milliseconds: the start of suites that carry no timestamp.
std::int64_t ModifiedMillis(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
  // Whole milliseconds: 1700000000 s and 123456789 ns give 1700000000000 + 123.
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

// The folder's real path (links resolved), or the path as given when it cannot be had.
fs::path RealPath(const fs::path& path) {
  std::error_code error;
  fs::path real = fs::canonical(path, error);
  return error ? path : real;
}

bool HoldsFiles(const fs::path& dir) {
  std::error_code error;
  const fs::directory_iterator it(dir, error);
  return !error && it != fs::directory_iterator();
}

// The digest of a case's duplicate key: 16 bytes a case, whatever its names.
struct CaseDigest {
  std::array<unsigned char, MD5_DIGEST_LENGTH> bytes{};
  auto operator<=>(const CaseDigest&) const = default;
};

// The cases of the reports converted so far, sorted; the reports after them are checked against
// them. The last report's cases are not kept: no report comes after it.
using SeenCases = std::vector<CaseDigest>;

CaseDigest DigestOf(const TestSuite& suite, const TestCase& test) {
  const std::string key = DuplicateKey(suite, test);
  CaseDigest digest;
  MD5(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest.bytes.data());
  return digest;
}

// What the run keeps across reports: the files already converted and the cases seen.
struct RunState {
  std::set<fs::path> converted_files;
  SeenCases seen_cases;
  std::vector<std::string> notes;
};

// The first reading: whether the report reads to its end, and how many cases it holds.
class CaseCounter : public SuiteSink {
 public:
  void Opened() override {}
  Status Closed(TestSuite suite) override {
    cases += suite.cases.size();
    return Ok();
  }
  std::size_t cases = 0;
};

void RemoveFiles(const fs::path& dir, const std::vector<OutputFile>& files) {
  std::error_code error;
  for (const OutputFile& file : files) fs::remove(dir / file.source, error);
}

// The second reading: hands each suite, as it closes, to `write`, leaving out the cases another
// report of the run had (and suites that are left with nothing); names the suite's container to
// the suite around it.
class SuiteSender : public SuiteSink {
 public:
  using Write = std::function<Status(TestSuite)>;
  SuiteSender(const fs::path& out_dir, const SeenCases& seen, bool remember, Write write)
      : out_dir_(out_dir), seen_(seen), remember_(remember), write_(std::move(write)) {}

  void Opened() override { open_.emplace_back(); }

  Status Closed(TestSuite suite) override {
    OpenSuite open = std::move(open_.back());
    open_.pop_back();
    suite.nested_containers = std::move(open.nested_containers);
    const bool had_cases = !suite.cases.empty();
    DropSeen(suite);
    const bool emptied = had_cases && suite.cases.empty();
    if (suite.cases.empty() && suite.nested_containers.empty() && (emptied || open.lost_nested)) {
      RemoveFiles(out_dir_, suite.output_files);
      if (!open_.empty()) open_.back().lost_nested = true;
      return Ok();
    }
    suite.container_id = NewUuid();
    if (!open_.empty()) open_.back().nested_containers.push_back(suite.container_id);
    return write_(std::move(suite));
  }

  std::size_t dropped() const { return dropped_; }
  std::vector<CaseDigest>& cases() { return cases_; }

 private:
  struct OpenSuite {
    std::vector<std::string> nested_containers;
    bool lost_nested = false;
  };

  void DropSeen(TestSuite& suite) {
    std::erase_if(suite.cases, [&](const TestCase& test) {
      const CaseDigest digest = DigestOf(suite, test);
      if (std::binary_search(seen_.begin(), seen_.end(), digest)) {
        RemoveFiles(out_dir_, test.output_files);
        ++dropped_;
        return true;
      }
      if (remember_) cases_.push_back(digest);
      return false;
    });
  }

  const fs::path& out_dir_;
  const SeenCases& seen_;  // cases of the reports before this one
  bool remember_;          // whether reports come after this one
  Write write_;
  std::vector<OpenSuite> open_;
  std::vector<CaseDigest> cases_;  // this report's, seen by the reports after it
  std::size_t dropped_ = 0;
};

// Suites wait between the reader and the task that writes them in a short queue: the next suite
// is read while the last one is written, and only a few are held at any time. The suites are
// written one after the other, in the order they closed, so a container follows those nested in
// it.
struct SuiteQueue {
  concurrency::Channel<TestSuite> suites{2};
  concurrency::WaitGroup drained;
  std::optional<Error> error;  // the first write that failed; the queue is closed then
  Written written;
};

void WriteQueuedSuites(SuiteQueue& queue, const fs::path& out_dir, const WriteContext& context,
                       concurrency::TaskPool& writers) {
  while (auto suite = queue.suites.Receive()) {
    Report one;
    one.suites.push_back(std::move(*suite));
    auto written = WriteRecords(one, out_dir, context, writers);
    if (!written) {
      queue.error = std::move(written.error());
      queue.suites.Close();
      break;
    }
    queue.written.tests += written->tests;
    for (std::string& note : written->notes) queue.written.notes.push_back(std::move(note));
  }
  queue.drained.Done();
}

// Adds this report's cases to those seen, keeping them sorted.
void Remember(std::vector<CaseDigest>& cases, SeenCases& seen) {
  std::sort(cases.begin(), cases.end());
  const auto middle = static_cast<std::ptrdiff_t>(seen.size());
  seen.insert(seen.end(), cases.begin(), cases.end());
  std::inplace_merge(seen.begin(), seen.begin() + middle, seen.end());
  cases = {};
}

// Converts one report; `last` when no report comes after it in the run.
Status ConvertOne(const fs::path& report_path, const fs::path& out_dir, const std::string& host,
                  concurrency::TaskPool& writers, bool last, RunState& run, Summary& summary) {
  CaseCounter counter;
  VANTLE_TRY(ReadReportFile(report_path, ReadOptions{KeepOutput::Nothing, {}}, counter));
  if (counter.cases == 0) {
    logger::Warnf("{}: the report holds no test case", report_path.string());
    ++summary.reports;
    return Ok();
  }
  std::error_code error;
  const WriteContext context{ModifiedMillis(report_path), host, report_path.parent_path(),
                             fs::current_path(error)};
  // Shared with the writing task, which must not outlive it.
  const auto queue = std::make_shared<SuiteQueue>();
  queue->drained.Add();
  if (!writers.Submit([queue, &out_dir, &context, &writers] {
        WriteQueuedSuites(*queue, out_dir, context, writers);
      })) {
    return Fail("cannot write the records: the writer pool is shut down");
  }
  SuiteSender sender(out_dir, run.seen_cases, !last, [&queue](TestSuite suite) -> Status {
    if (!queue->suites.Send(std::move(suite))) return Fail("the writing stopped");
    return Ok();
  });
  const Status read =
      ReadReportFile(report_path, ReadOptions{KeepOutput::InFiles, out_dir}, sender);
  queue->suites.Close();
  queue->drained.Wait();
  Remember(sender.cases(), run.seen_cases);
  if (queue->error) return Fail(*queue->error);
  VANTLE_TRY(read);
  summary.duplicates += static_cast<std::int64_t>(sender.dropped());
  summary.tests += queue->written.tests;
  ++summary.reports;
  for (std::string& note : queue->written.notes) {
    run.notes.push_back(fmt::format("{}: {}", report_path.string(), std::move(note)));
  }
  return Ok();
}

}  // namespace

// Entries keep the order of the inputs, and a file reached through two inputs appears twice.
std::vector<Input> ExpandInputs(const std::vector<std::string>& inputs) {
  std::vector<Input> expanded;
  for (const std::string& input : inputs) {
    std::error_code error;
    // Existence is tested before the pattern, so a file really called "report[1].xml" is taken as
    // itself. `symlink_status` also accepts a dangling link, which then gets its actual error from
    // FromPath, as does a missing name without pattern characters.
    if (fs::exists(fs::symlink_status(input, error)) || !HasGlobMagic(input)) {
      auto found = FromPath(input, input);
      expanded.insert(expanded.end(), found.begin(), found.end());
      continue;
    }
    const std::vector<std::string> matches = Glob(input);
    if (matches.empty()) {
      expanded.push_back({{}, input, Error(fmt::format("{}: the pattern matches nothing", input))});
    }
    for (const std::string& match : matches) {
      // The origin stays the pattern the user typed, not the match. A matched folder is expanded
      // like one named directly.
      auto found = FromPath(match, input);
      expanded.insert(expanded.end(), found.begin(), found.end());
    }
  }
  return expanded;
}

Result<Summary> ConvertAll(const std::vector<std::string>& inputs, const fs::path& out_dir,
                           bool append) {
  if (!append && HoldsFiles(out_dir)) {
    return Fail(fmt::format(
        "the folder {} already holds files: converting into it would mix two runs' results "
        "(use --append to add to them)",
        out_dir.string()));
  }
  std::error_code error;
  fs::create_directories(out_dir, error);
  if (error) {
    return Fail(fmt::format("cannot create the folder {}: {}", out_dir.string(), error.message()));
  }
  const std::string host = HostName();
  concurrency::TaskPool writers(WriterThreads());
  Summary summary;
  RunState run;
  const std::vector<Input> expanded = ExpandInputs(inputs);
  for (std::size_t i = 0; i < expanded.size(); ++i) {
    const Input& input = expanded[i];
    if (input.error) {
      logger::Errorf("{}", input.error->message);
      ++summary.failed_reports;
      continue;
    }
    // A file named twice (itself and its folder, or through a link) converts once.
    if (!run.converted_files.insert(RealPath(input.path)).second) continue;
    const bool last = i + 1 == expanded.size();
    if (auto converted = ConvertOne(input.path, out_dir, host, writers, last, run, summary);
        !converted) {
      logger::Errorf("{}: {}", input.path.string(), converted.error().message);
      ++summary.failed_reports;
    }
  }
  for (const std::string& note : run.notes) logger::Warnf("{}", note);
  return summary;
}

std::string SummaryLine(const Summary& summary) {
  const Counts& t = summary.tests;
  std::string line = fmt::format("Converted {} tests ({} passed, {} failed, {} broken, {} skipped",
                                 t.Total(), t.passed, t.failed, t.broken, t.skipped);
  if (t.flaky > 0) line += fmt::format(", {} flaky", t.flaky);
  line += fmt::format(") from {} {}", summary.reports, summary.reports == 1 ? "report" : "reports");
  if (summary.duplicates > 0) {
    line += fmt::format("; {} {} left out", summary.duplicates,
                        summary.duplicates == 1 ? "duplicate" : "duplicates");
  }
  return line;
}

}  // namespace vantle::junit
