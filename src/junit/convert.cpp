// From command-line inputs to records on disk: finding the report files, converting each on its
// own so one bad report never stops the others, and counting.

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "junit/junit.hpp"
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

// The report is parsed completely before the first record is written, so a malformed one leaves
// nothing in `out_dir`.
Result<Counts> ConvertOne(const fs::path& report_path, const fs::path& out_dir,
                          const std::string& host, concurrency::TaskPool& writers) {
  VANTLE_TRY_ASSIGN(const Report report, ParseReportFile(report_path));
  return WriteRecords(report, out_dir, {ModifiedMillis(report_path), host}, writers);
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

Result<Summary> ConvertAll(const std::vector<std::string>& inputs, const fs::path& out_dir) {
  std::error_code error;
  // A folder that already exists is no error. This runs before any report is read, because
  // WriteRecords needs the folder in place.
  fs::create_directories(out_dir, error);
  if (error) {
    return Fail(fmt::format("cannot create the folder {}: {}", out_dir.string(), error.message()));
  }
  const std::string host = HostName();
  // One pool serves all the reports in turn, so its threads are not started again for each file.
  concurrency::TaskPool writers(WriterThreads());
  Summary summary;
  for (const Input& input : ExpandInputs(inputs)) {
    // Must come before the conversion, since an error entry has no path to parse.
    if (input.error) {
      logger::Errorf("{}", input.error->message);
      ++summary.failed_reports;
      continue;
    }
    auto counts = ConvertOne(input.path, out_dir, host, writers);
    if (!counts) {
      logger::Errorf("{}: {}", input.path.string(), counts.error().message);
      ++summary.failed_reports;
      continue;
    }
    // Counts are added only after a report was written in full, so `tests` covers exactly the
    // reports in `reports`. Three files with one malformed give `reports` 2 and `failed_reports`
    // 1.
    summary.tests += *counts;
    ++summary.reports;
  }
  // Success is returned even if every report failed; callers learn of that from `failed_reports`.
  return summary;
}

// Failed reports are not mentioned in the line. Only a count of exactly 1 takes the singular, so
// none reads "0 reports".
std::string SummaryLine(const Summary& summary) {
  const Counts& t = summary.tests;
  return fmt::format("Converted {} tests ({} passed, {} failed, {} broken, {} skipped) from {} {}",
                     t.Total(), t.passed, t.failed, t.broken, t.skipped, summary.reports,
                     summary.reports == 1 ? "report" : "reports");
}

}  // namespace vantle::junit
