// Writing a parsed report as result and container records: one result per test case, one
// container per suite, case output as text attachments. Attachments are written before the record
// that lists them and a suite's container after its results and nested containers, so a `watch`
// running over the same folder never meets a record whose files are not there yet. Each file is
// new and written with one open, write and close, without a temporary name or a sync: `upload
// --junit` reads its private folder only once the conversion has ended.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/md5.hpp"
#include "common/write_all.hpp"
#include "concurrency/channel.hpp"
#include "concurrency/task_pool.hpp"
#include "concurrency/wait_group.hpp"
#include "junit/junit.hpp"
#include "junit/mapping.hpp"
#include "junit/output.hpp"
#include "junit/timestamp.hpp"

namespace vantle::junit {
namespace {

using Json = nlohmann::ordered_json;

// MD5 of the text as lowercase hex: the same test gets the same history id in every run.
std::string HistoryId(std::string_view full_name) {
  return Md5Hex(full_name);
}

// Invalid UTF-8 in a report (which XML parsers pass through) becomes U+FFFD instead of failing.
std::string Dump(const Json& record) {
  return record.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool Blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Writes the text as an attachment file and returns the object that lists it, or nothing for
// blank output.
Result<std::optional<Json>> WriteOutput(const std::filesystem::path& dir, std::string_view name,
                                        std::string_view text) {
  if (Blank(text)) return std::optional<Json>();
  const std::string source = NewUuid() + "-attachment.txt";
  VANTLE_TRY(WriteFile(dir / source, text));
  return std::optional<Json>(Json{{"name", name}, {"source", source}, {"type", "text/plain"}});
}

// The attachments listing the element's standard output and standard error: the text read into
// memory, written now, or the files it was written to as it was read.
Result<Json> WriteOutputs(const std::filesystem::path& dir, std::string_view out,
                          std::string_view err, const std::vector<OutputFile>& written) {
  Json attachments = Json::array();
  for (const auto& [name, text] : {std::pair{"system-out", out}, std::pair{"system-err", err}}) {
    VANTLE_TRY_ASSIGN(std::optional<Json> attachment, WriteOutput(dir, name, text));
    if (attachment) attachments.push_back(std::move(*attachment));
  }
  for (const OutputFile& file : written) {
    attachments.push_back(
        Json{{"name", file.name}, {"source", file.source}, {"type", "text/plain"}});
  }
  return attachments;
}

// The case's parameters: its own properties (but "attachment", which names a file) and those of
// "[[PROPERTY|name=value]]" lines, secret values masked.
Json Parameters(const Properties& own, const Properties& from_output) {
  Json parameters = Json::array();
  for (const Properties* list : {&own, &from_output}) {
    for (const auto& [name, value] : Masked(*list)) {
      if (list == &own && name == "attachment") continue;
      parameters.push_back(Json{{"name", name}, {"value", value}});
    }
  }
  return parameters;
}

Json Labels(const TestSuite& suite, const TestCase& test, const std::string& host) {
  Json labels = Json::array();
  auto add = [&labels](std::string_view name, const std::string& value) {
    if (!value.empty()) labels.push_back(Json{{"name", name}, {"value", value}});
  };
  add("suite", suite.name);
  add("package", PackageOf(test.classname));
  add("host", host);
  add("framework", "junit");
  add("file", test.file);
  add("line", test.line);
  return labels;
}

// The media type of an attached file, from its name.
std::string_view MediaType(const std::filesystem::path& path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".png", "image/png"},       {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},       {".svg", "image/svg+xml"},   {".webp", "image/webp"},
      {".txt", "text/plain"},      {".log", "text/plain"},      {".html", "text/html"},
      {".htm", "text/html"},       {".csv", "text/csv"},        {".json", "application/json"},
      {".xml", "application/xml"}, {".pdf", "application/pdf"}, {".zip", "application/zip"},
      {".mp4", "video/mp4"},       {".webm", "video/webm"},     {".har", "application/json"}};
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [known, type] : kTypes) {
    if (extension == known) return type;
  }
  return "application/octet-stream";
}

// The extension the copy keeps: the file's own when it is plain letters and digits, else ".bin"
// (an attachment's name must go on with a word character after "-attachment.").
std::string CopyExtension(const std::filesystem::path& path) {
  const std::string extension = path.extension().string();
  const bool plain = extension.size() > 1 && extension.size() <= 16 &&
                     std::all_of(extension.begin() + 1, extension.end(),
                                 [](unsigned char c) { return std::isalnum(c) != 0; });
  return plain ? extension : ".bin";
}

bool IsUnder(const std::filesystem::path& path, const std::filesystem::path& root) {
  if (root.empty()) return false;
  return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

// The file a report names as an attachment, read when it lies under the report's folder or the
// working folder once every link on its way is resolved: a test must not be able to send the
// files of whoever uploads. The reason in words otherwise.
Result<std::string> ReadAttachedFile(const std::filesystem::path& path,
                                     const WriteContext& context) {
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(path, error);
  if (error) return Fail(error.message());
  bool allowed = false;
  for (const std::filesystem::path* root : {&context.report_dir, &context.work_dir}) {
    if (root->empty()) continue;
    const std::filesystem::path real_root = std::filesystem::canonical(*root, error);
    if (!error && IsUnder(real, real_root)) allowed = true;
  }
  if (!allowed) return Fail("outside the report's folder and the working folder");
  const int fd = ::open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Fail(std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return Fail("not a regular file");
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int read_error = errno;
      ::close(fd);
      return Fail(std::strerror(read_error));
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

// The suite's properties, once for all its tests: the parameters of a "before" step of the
// container, secret values masked.
Json Befores(const Properties& properties, std::int64_t start) {
  Json befores = Json::array();
  if (properties.empty()) return befores;
  Json parameters = Json::array();
  for (const auto& [name, value] : Masked(properties)) {
    parameters.push_back(Json{{"name", name}, {"value", value}});
  }
  befores.push_back(Json{{"name", "suite properties"},
                         {"status", "passed"},
                         {"parameters", std::move(parameters)},
                         {"start", start},
                         {"stop", start}});
  return befores;
}

// Suite output has no test to belong to: it is listed by an "after" step of the container, with
// the status of the suite's own failure or error (a suite that died is not shown as passed).
Json Afters(Json attachments, Outcome suite_outcome) {
  Json afters = Json::array();
  if (!attachments.empty()) {
    afters.push_back(Json{{"name", "suite output"},
                          {"status", OutcomeText(suite_outcome)},
                          {"attachments", attachments}});
  }
  return afters;
}

}  // namespace

Counts& Counts::operator+=(const Counts& other) {
  passed += other.passed;
  failed += other.failed;
  broken += other.broken;
  skipped += other.skipped;
  flaky += other.flaky;
  return *this;
}

namespace {

// Cases one task writes in a row: enough to outweigh the hand-over, few enough that a suite of a
// thousand cases spreads over every worker.
constexpr std::size_t kCasesPerChunk = 64;

// A run of consecutive cases of one suite: the unit of work a writer task takes.
struct Chunk {
  std::size_t suite = 0;
  std::size_t first = 0;  // index of the first case
  std::size_t end = 0;    // index past the last case
};

// Counts a test once, by its last attempt.
void Count(Outcome outcome, const Placement& placement, Counts& counts) {
  if (!placement.last) return;
  if (placement.flaky) {
    ++counts.flaky;
    return;
  }
  switch (outcome) {
    case Outcome::Passed:
      ++counts.passed;
      break;
    case Outcome::Failed:
      ++counts.failed;
      break;
    case Outcome::Broken:
      ++counts.broken;
      break;
    case Outcome::Skipped:
      ++counts.skipped;
      break;
  }
}

// Writes a report's records on the pool's workers. The cases go out in chunks through a bounded
// channel, so only a few chunks wait at any time whatever the size of the report. A suite's
// container waits for its results and for its nested suites' containers: each suite counts the
// work still open on it (its chunks, its nested suites, and the hand-out itself), and whoever
// closes the last of it writes the container and then releases the enclosing suite.
class ParallelWriter {
 public:
  ParallelWriter(const Report& report, const std::filesystem::path& dir,
                 const WriteContext& context)
      : report_(report),
        dir_(dir),
        context_(context),
        container_ids_(report.suites.size()),
        parents_(report.suites.size()),
        stops_(report.suites.size()),
        placements_(report.suites.size()),
        attempts_(report.suites.size()),
        case_ids_(report.suites.size()),
        open_work_(new std::atomic<std::size_t>[report.suites.size()]) {
    // Drawn up front: a parent's container names its nested containers.
    for (std::size_t i = 0; i < report.suites.size(); ++i) {
      const std::string& given = report.suites[i].container_id;
      container_ids_[i] = !given.empty() ? given : ContainerUuid(i);
    }
    for (std::size_t i = 0; i < report.suites.size(); ++i) {
      for (const std::size_t nested : report.suites[i].nested) parents_[nested] = i;
    }
    // Every suite's count is set before any chunk goes: a nested suite handed out before its
    // parent may finish, and release the parent, before the hand-out reaches the parent.
    for (std::size_t i = 0; i < report.suites.size(); ++i) {
      const TestSuite& suite = report.suites[i];
      const std::size_t chunk_count = (suite.cases.size() + kCasesPerChunk - 1) / kCasesPerChunk;
      open_work_[i].store(chunk_count + suite.nested.size() + 1, std::memory_order_relaxed);
    }
  }

  Result<Written> Run(concurrency::TaskPool& pool, std::size_t workers) {
    // Shared with the tasks: a task still inside Done() must not outlive the wait group.
    struct Queue {
      explicit Queue(std::size_t capacity) : chunks(capacity) {}
      concurrency::Channel<Chunk> chunks;
      concurrency::WaitGroup drained;
    };
    const auto queue = std::make_shared<Queue>(2 * workers);
    std::size_t started = 0;
    for (std::size_t i = 0; i < workers; ++i) {
      queue->drained.Add();
      const bool submitted = pool.Submit([this, queue] {
        while (auto chunk = queue->chunks.Receive()) WriteChunk(*chunk);
        queue->drained.Done();
      });
      if (submitted) {
        ++started;
      } else {
        queue->drained.Done();
      }
    }
    if (started == 0) return Fail("cannot write the records: the writer pool is shut down");
    HandOut(queue->chunks);
    queue->chunks.Close();
    queue->drained.Wait();
    std::lock_guard lock(mu_);
    if (error_) return Fail(*error_);
    return Written{counts_, std::move(notes_), container_ids_, std::move(results_)};
  }

 private:
  // Sends every suite's cases in chunks, last suite first so nested suites (which follow their
  // parent) are under way before the parent's container is due.
  void HandOut(concurrency::Channel<Chunk>& chunks) {
    for (std::size_t i = report_.suites.size(); i-- > 0;) {
      const TestSuite& suite = report_.suites[i];
      case_ids_[i].resize(suite.cases.size());
      const std::int64_t start = SuiteStart(suite);
      placements_[i] = PlaceCases(suite.cases, start);
      attempts_[i] = Attempts(placements_[i]);
      stops_[i] = placements_[i].empty() ? start : placements_[i].back().stop;
      for (std::size_t first = 0; first < suite.cases.size(); first += kCasesPerChunk) {
        const std::size_t end = std::min(first + kCasesPerChunk, suite.cases.size());
        if (Failed() || !chunks.Send(Chunk{i, first, end})) return;
      }
      Release(i);
    }
  }

  void WriteChunk(const Chunk& chunk) {
    const TestSuite& suite = report_.suites[chunk.suite];
    Counts counts;
    std::vector<std::pair<std::string, std::string>> written;
    for (std::size_t k = chunk.first; k < chunk.end && !Failed(); ++k) {
      const TestCase& test = suite.cases[k];
      const Placement& placement = placements_[chunk.suite][k];
      auto uuid = WriteCase(suite, test, placement, CaseUuid(chunk.suite, k));
      if (!uuid) {
        Fault(std::move(uuid.error()));
        break;
      }
      // Kept for live conversions only: they tell which tests a rewrite dropped.
      if (!context_.stable_names.empty()) written.emplace_back(*uuid, FullName(test));
      case_ids_[chunk.suite][k] = std::move(*uuid);
      Count(test.outcome, placement, counts);
    }
    {
      std::lock_guard lock(mu_);
      counts_ += counts;
      results_.insert(results_.end(), std::make_move_iterator(written.begin()),
                      std::make_move_iterator(written.end()));
    }
    Release(chunk.suite);
  }

  // Where the suite's first case starts: its timestamp (a zone-less one read as the report file's
  // time says), else the file's modification time.
  std::int64_t SuiteStart(const TestSuite& suite) const {
    if (!suite.timestamp_ms) return context_.fallback_start_ms;
    if (suite.timestamp_zoned) return *suite.timestamp_ms;
    std::int64_t duration = 0;
    for (const TestCase& test : suite.cases) duration += Millis(test.seconds);
    return ZonelessStart(*suite.timestamp_ms, duration, context_.fallback_start_ms);
  }

  // Copies the files the case names by "[[ATTACHMENT|path]]" lines or "attachment" properties
  // beside the records; a file that is not taken is noted for the end of the run.
  Status AttachFiles(const TestCase& test, const std::vector<std::string>& paths,
                     Json& attachments) {
    for (const std::string& named : paths) {
      const std::filesystem::path path = std::filesystem::path(named).is_absolute()
                                             ? std::filesystem::path(named)
                                             : context_.report_dir / named;
      auto content = ReadAttachedFile(path, context_);
      if (!content) {
        Note(fmt::format("attachment {} of {} not taken: {}", named, FullName(test),
                         content.error().message));
        continue;
      }
      const std::string source = NewUuid() + "-attachment" + CopyExtension(path);
      VANTLE_TRY(WriteFile(dir_ / source, *content));
      attachments.push_back(
          Json{{"name", path.filename().string()}, {"source", source}, {"type", MediaType(path)}});
    }
    return Ok();
  }

  // Writes the case's output and attached files, then its result record; returns the record's
  // UUID.
  Result<std::string> WriteCase(const TestSuite& suite, const TestCase& test,
                                const Placement& placement, std::string uuid) {
    VANTLE_TRY_ASSIGN(Json attachments,
                      WriteOutputs(dir_, test.system_out, test.system_err, test.output_files));
    OutputMarkers markers = test.output_markers;
    ReadMarkers(test.system_out, markers);
    ReadMarkers(test.system_err, markers);
    for (const auto& [name, value] : test.properties) {
      if (name == "attachment" && !value.empty()) markers.attachments.push_back(value);
    }
    VANTLE_TRY(AttachFiles(test, markers.attachments, attachments));
    const std::string& host = suite.hostname.empty() ? context_.host : suite.hostname;
    const std::string full_name = FullName(test);
    Json record = {
        {"uuid", uuid},          {"historyId", HistoryId(full_name)},   {"name", test.name},
        {"fullName", full_name}, {"status", OutcomeText(test.outcome)}, {"stage", "finished"}};
    if (!test.message.empty() || !test.trace.empty() || placement.flaky) {
      record["statusDetails"] = Json{{"message", test.message}, {"trace", test.trace}};
      if (placement.flaky) record["statusDetails"]["flaky"] = true;
    }
    record["start"] = placement.start;
    record["stop"] = placement.stop;
    record["labels"] = Labels(suite, test, host);
    record["parameters"] = Parameters(test.properties, markers.properties);
    record["attachments"] = std::move(attachments);
    VANTLE_TRY(WriteFile(dir_ / (uuid + "-result.json"), Dump(record)));
    return uuid;
  }

  // Each case's attempt: how many cases of the same test come before it in the suite.
  static std::vector<std::size_t> Attempts(const std::vector<Placement>& placements) {
    std::vector<std::size_t> seen;
    std::vector<std::size_t> attempts;
    attempts.reserve(placements.size());
    for (const Placement& placement : placements) {
      if (placement.test >= seen.size()) seen.resize(placement.test + 1, 0);
      attempts.push_back(seen[placement.test]++);
    }
    return attempts;
  }

  std::string ContainerUuid(std::size_t suite) const {
    if (context_.stable_names.empty()) return NewUuid();
    return StableUuid(
        {context_.stable_names, "container", report_.suites[suite].name, std::to_string(suite)});
  }

  std::string CaseUuid(std::size_t suite, std::size_t index) const {
    if (context_.stable_names.empty()) return NewUuid();
    const TestCase& test = report_.suites[suite].cases[index];
    return StableUuid({context_.stable_names, "result", report_.suites[suite].name, test.classname,
                       test.name, std::to_string(attempts_[suite][index])});
  }

  // Closes one piece of the suite's open work. Closing the last writes its container, which in
  // turn closes a piece of the enclosing suite's work (a loop, not recursion: suites nest deep).
  void Release(std::size_t suite) {
    for (std::optional<std::size_t> at = suite; at; at = parents_[*at]) {
      if (open_work_[*at].fetch_sub(1, std::memory_order_acq_rel) != 1) return;
      if (Failed()) return;
      if (auto written = WriteContainer(*at); !written) {
        Fault(std::move(written.error()));
        return;
      }
    }
  }

  Status WriteContainer(std::size_t index) {
    const TestSuite& suite = report_.suites[index];
    Json children = Json::array();
    for (std::string& id : case_ids_[index]) children.push_back(std::move(id));
    case_ids_[index] = {};
    for (const std::size_t nested : suite.nested) children.push_back(container_ids_[nested]);
    for (const std::string& nested : suite.nested_containers) children.push_back(nested);
    VANTLE_TRY_ASSIGN(Json outputs,
                      WriteOutputs(dir_, suite.system_out, suite.system_err, suite.output_files));
    const std::int64_t start = SuiteStart(suite);
    Json container = {{"uuid", container_ids_[index]},
                      {"name", suite.name},
                      {"children", std::move(children)},
                      {"befores", Befores(suite.properties, start)},
                      {"afters", Afters(std::move(outputs), suite.outcome)},
                      {"start", start},
                      {"stop", stops_[index]}};
    return WriteFile(dir_ / (container_ids_[index] + "-container.json"), Dump(container));
  }

  // Keeps the first failure; the workers then stop writing.
  void Fault(Error error) {
    std::lock_guard lock(mu_);
    if (!error_) error_ = std::move(error);
    failed_.store(true, std::memory_order_release);
  }

  bool Failed() const { return failed_.load(std::memory_order_acquire); }

  void Note(std::string note) {
    std::lock_guard lock(mu_);
    notes_.push_back(std::move(note));
  }

  const Report& report_;
  const std::filesystem::path& dir_;
  const WriteContext& context_;
  std::vector<std::string> container_ids_;
  std::vector<std::optional<std::size_t>> parents_;
  std::vector<std::int64_t> stops_;  // each suite's end, set by the hand-out
  // Each suite's cases placed in time and as attempts, set by the hand-out before its chunks go.
  std::vector<std::vector<Placement>> placements_;
  std::vector<std::vector<std::size_t>> attempts_;  // each case's attempt, set with placements_
  // Each suite's result UUIDs in case order, filled by the workers, freed once its container is
  // out.
  std::vector<std::vector<std::string>> case_ids_;
  std::unique_ptr<std::atomic<std::size_t>[]> open_work_;
  std::atomic<bool> failed_{false};
  std::mutex mu_;
  std::optional<Error> error_;
  Counts counts_;
  std::vector<std::string> notes_;
  std::vector<std::pair<std::string, std::string>> results_;
};

}  // namespace

std::size_t WriterThreads() {
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

Result<Written> WriteRecords(const Report& report, const std::filesystem::path& out_dir,
                             const WriteContext& context, concurrency::TaskPool& pool) {
  return ParallelWriter(report, out_dir, context).Run(pool, WriterThreads());
}

Result<Written> WriteRecords(const Report& report, const std::filesystem::path& out_dir,
                             const WriteContext& context) {
  concurrency::TaskPool pool(WriterThreads());
  return WriteRecords(report, out_dir, context, pool);
}

}  // namespace vantle::junit
