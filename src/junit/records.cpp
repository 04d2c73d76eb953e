// Writing a parsed report as result and container records: one result per test case, one
// container per suite, case output as text attachments. Attachments are written before the record
// that lists them and a suite's container after its results, so a `watch` running over the same
// folder never meets a record whose files are not there yet.

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "junit/junit.hpp"

namespace vantle::junit {
namespace {

using Json = nlohmann::ordered_json;

// A random (version 4) UUID in its text form.
std::string NewUuid() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  const std::uint64_t high = (random() & ~0xF000ULL) | 0x4000ULL;       // version 4
  const std::uint64_t low = (random() & ~(3ULL << 62)) | (2ULL << 62);  // variant 10
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", high >> 32, (high >> 16) & 0xFFFF,
                     high & 0xFFFF, low >> 48, low & 0xFFFFFFFFFFFFULL);
}

// MD5 of the text as lowercase hex: the same test gets the same history id in every run.
std::string HistoryId(std::string_view full_name) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(full_name.data(), full_name.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

Status WriteFile(const std::filesystem::path& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(fmt::format("cannot write {}: {}", path.string(), std::strerror(errno)));
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      const int error = errno;
      ::close(fd);
      return Fail(fmt::format("cannot write {}: {}", path.string(), std::strerror(error)));
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(fd) != 0) {
    return Fail(fmt::format("cannot write {}: {}", path.string(), std::strerror(errno)));
  }
  return Ok();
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

// The attachments listing the element's standard output and standard error.
Result<Json> WriteOutputs(const std::filesystem::path& dir, std::string_view out,
                          std::string_view err) {
  Json attachments = Json::array();
  for (const auto& [name, text] : {std::pair{"system-out", out}, std::pair{"system-err", err}}) {
    auto attachment = WriteOutput(dir, name, text);
    if (!attachment) return Fail(std::move(attachment.error()));
    if (*attachment) attachments.push_back(std::move(**attachment));
  }
  return attachments;
}

std::string FullName(const TestCase& test) {
  return test.classname.empty() ? test.name : test.classname + "." + test.name;
}

// The class name without its last part: "com.acme.CartTest" gives "com.acme".
std::string PackageOf(std::string_view classname) {
  const auto dot = classname.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(classname.substr(0, dot));
}

Json Parameters(const Properties& suite, const Properties& own) {
  Json parameters = Json::array();
  for (const Properties* list : {&suite, &own}) {
    for (const auto& [name, value] : *list) {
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
  return labels;
}

std::int64_t Millis(double seconds) {
  return static_cast<std::int64_t>(seconds * 1000.0 + 0.5);
}

struct SuiteWriter {
  const std::filesystem::path& dir;
  const WriteContext& context;
  Counts counts;

  // Writes the suite's results and returns their UUIDs and the suite's end.
  Result<std::vector<std::string>> WriteCases(const TestSuite& suite, std::int64_t start,
                                              std::int64_t& stop) {
    const std::string& host = suite.hostname.empty() ? context.host : suite.hostname;
    std::vector<std::string> uuids;
    std::int64_t clock = start;
    for (const TestCase& test : suite.cases) {
      auto attachments = WriteOutputs(dir, test.system_out, test.system_err);
      if (!attachments) return Fail(std::move(attachments.error()));
      const std::string full_name = FullName(test);
      const std::int64_t ends = clock + Millis(test.seconds);
      Json record = {
          {"uuid", NewUuid()},     {"historyId", HistoryId(full_name)},   {"name", test.name},
          {"fullName", full_name}, {"status", OutcomeText(test.outcome)}, {"stage", "finished"}};
      if (!test.message.empty() || !test.trace.empty()) {
        record["statusDetails"] = Json{{"message", test.message}, {"trace", test.trace}};
      }
      record["start"] = clock;
      record["stop"] = ends;
      record["labels"] = Labels(suite, test, host);
      record["parameters"] = Parameters(suite.properties, test.properties);
      record["attachments"] = std::move(*attachments);
      const std::string uuid = record["uuid"].get<std::string>();
      VANTLE_TRY(WriteFile(dir / (uuid + "-result.json"), Dump(record)));
      uuids.push_back(uuid);
      Count(test.outcome);
      clock = ends;
    }
    stop = clock;
    return uuids;
  }

  void Count(Outcome outcome) {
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
};

// Suite output has no test to belong to: it is listed by an "after" step of the container.
Json Afters(Json attachments) {
  Json afters = Json::array();
  if (!attachments.empty()) {
    afters.push_back(
        Json{{"name", "suite output"}, {"status", "passed"}, {"attachments", attachments}});
  }
  return afters;
}

}  // namespace

Counts& Counts::operator+=(const Counts& other) {
  passed += other.passed;
  failed += other.failed;
  broken += other.broken;
  skipped += other.skipped;
  return *this;
}

Result<Counts> WriteRecords(const Report& report, const std::filesystem::path& out_dir,
                            const WriteContext& context) {
  SuiteWriter writer{out_dir, context, {}};
  // Nested suites are written after their parent, so a parent's container can name its nested
  // containers only once those exist: the UUIDs are drawn first.
  std::vector<std::string> container_ids(report.suites.size());
  for (std::string& id : container_ids) id = NewUuid();
  // Suites are written last to first so that every nested container is on disk before the
  // container that lists it.
  for (std::size_t i = report.suites.size(); i-- > 0;) {
    const TestSuite& suite = report.suites[i];
    const std::int64_t start = suite.timestamp_ms.value_or(context.fallback_start_ms);
    std::int64_t stop = start;
    auto children = writer.WriteCases(suite, start, stop);
    if (!children) return Fail(std::move(children.error()));
    for (const std::size_t nested : suite.nested) children->push_back(container_ids[nested]);
    auto outputs = WriteOutputs(out_dir, suite.system_out, suite.system_err);
    if (!outputs) return Fail(std::move(outputs.error()));
    Json container = {{"uuid", container_ids[i]},
                      {"name", suite.name},
                      {"children", std::move(*children)},
                      {"befores", Json::array()},
                      {"afters", Afters(std::move(*outputs))},
                      {"start", start},
                      {"stop", stop}};
    VANTLE_TRY(WriteFile(out_dir / (container_ids[i] + "-container.json"), Dump(container)));
  }
  return writer.counts;
}

}  // namespace vantle::junit
