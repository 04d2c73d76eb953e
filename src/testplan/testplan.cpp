#include "testplan/testplan.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/file_kind.hpp"
#include "common/paths.hpp"
#include "common/system_error.hpp"
#include "common/write_all.hpp"
#include "http/json_body.hpp"

namespace vantle::testplan {
namespace {

// Modes apply only when something is created, and the umask reduces them: with umask 022, 0777
// becomes 0755. An existing file keeps its permissions.
constexpr mode_t kSavedFileMode = 0777;
constexpr mode_t kDirMode = 0777;
constexpr mode_t kWrittenFileMode = 0644;

// Links are followed, so a link to a directory counts as one; a path that cannot be examined does
// not.
bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The failure of a plan write in the words of the plan writers: the system's error of the step
// that failed, or why the path was refused.
tl::expected<void, WriteFailure> ExplainFailure(const std::string& path,
                                                tl::expected<void, ReplaceFailure> result) {
  if (result) return {};
  const ReplaceFailure& failure = result.error();
  switch (failure.Step) {
    case ReplaceStep::Refuse:
      return tl::unexpected(WriteFailure{
          WriteStep::Open,
          Error(fmt::format("cannot write the test plan {}: {}", path, failure.Reason))});
    case ReplaceStep::Create:
      return tl::unexpected(
          WriteFailure{WriteStep::Open, SystemError("open", path, failure.Errno)});
    case ReplaceStep::Chmod:
      return tl::unexpected(
          WriteFailure{WriteStep::Open, SystemError("chmod", path, failure.Errno)});
    case ReplaceStep::Rename:
      return tl::unexpected(
          WriteFailure{WriteStep::Open, SystemError("rename", path, failure.Errno)});
    case ReplaceStep::Write:
      break;
    case ReplaceStep::Close:
      // Some file systems report a failed write only when the file is closed.
      return tl::unexpected(
          WriteFailure{WriteStep::Write, SystemError("close", path, failure.Errno)});
  }
  return tl::unexpected(WriteFailure{WriteStep::Write, SystemError("write", path, failure.Errno)});
}

// The folder may come with the working tree, so what stands at the plan's name is never followed or
// opened: an earlier plan or a link (committed or planted) is replaced by a new file renamed into
// place; anything else (a FIFO, a device, a folder) is refused, as renaming over it could remove
// something that is not ours.
tl::expected<void, ReplaceFailure> ReplacePlan(const std::string& path, std::string_view content) {
  struct stat own {};
  if (::lstat(path.c_str(), &own) == 0 && !S_ISREG(own.st_mode) && !S_ISLNK(own.st_mode)) {
    return tl::unexpected(
        ReplaceFailure{ReplaceStep::Refuse, 0,
                       fmt::format("it is {}; only a regular file or a link is replaced",
                                   FileKindName(own.st_mode))});
  }
  return ReplaceFileAtomically(path, content, CreationMode(kSavedFileMode));
}

}  // namespace

api::TestPlan MakePlan(api::List<api::TestCaseInfo> tests) {
  api::TestPlan plan;
  plan.Version = std::string(kVersion);
  plan.Tests = std::move(tests);
  // Frameworks read "tests" as an array: an empty plan is [] rather than null.
  plan.Tests.MarkFilled();
  return plan;
}

std::string Encode(const api::TestPlan& plan) {
  std::string text = http::EncodeJSONBody(api::Json(plan));
  // Drops a single closing line feed; those inside texts are escaped in JSON and unaffected.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string TestPlanFile::GetFilePath() const {
  // An empty directory means the working directory, so no slash is added, which would point at the
  // root. A path already ending in a slash does not get a second one.
  if (path_.empty()) return file_name_;
  if (path_.back() == '/') return path_ + file_name_;
  return path_ + "/" + file_name_;
}

Result<std::string> TestPlanFile::AbsPath() const {
  return ToAbsPaths(GetFilePath());
}

Status TestPlanFile::Save(std::ostream& out) const {
  VANTLE_TRY(MakeTestPlanDir(path_));
  VANTLE_TRY_ASSIGN(auto abs, AbsPath());
  out << fmt::format("Save test plan for [{}] to file [{}]\n", content_.Tests.size(), abs);
  out.flush();
  auto written = ExplainFailure(abs, ReplacePlan(abs, Encode(content_)));
  if (!written) {
    if (written.error().Step == WriteStep::Open) return Fail(written.error().Cause);
    return Fail(Error::Wrap("unable to write job run plan: " + written.error().Cause.message,
                            written.error().Cause));
  }
  return Ok();
}

TestPlanFile NewTestPlan(std::string path, std::string file_name,
                         api::List<api::TestCaseInfo> tests) {
  return TestPlanFile(std::move(path), std::move(file_name), MakePlan(std::move(tests)));
}

Result<std::string> GetDefaultAbsFilePath() {
  return ToAbsPaths(fmt::format("{}/{}", kDefaultDir, kDefaultFileName));
}

Status MakeTestPlanDir(std::string_view path) {
  VANTLE_TRY_ASSIGN(auto abs, ToAbsPaths(path.empty() ? std::string_view(".") : path));
  // Create each missing element from the root down, so the error names the one that failed.
  for (std::size_t end = abs.find('/', 1);; end = abs.find('/', end + 1)) {
    std::string prefix = abs.substr(0, end);
    if (::mkdir(prefix.c_str(), kDirMode) != 0) {
      int err = errno;
      // Trying mkdir first and accepting an existing directory also covers one that another
      // process has just made. Any other kind of file in the way is reported as "not a directory"
      // rather than "exists". The error number is saved beforehand because the check may change
      // it.
      if (err != EEXIST || !IsDirectory(prefix)) {
        return Fail(SystemError("mkdir", prefix, err == EEXIST ? ENOTDIR : err));
      }
    }
    if (end == std::string::npos) break;
  }
  return Ok();
}

tl::expected<void, WriteFailure> WritePlanFile(const std::string& path, std::string_view content,
                                               mode_t mode) {
  return ExplainFailure(path, WriteOutputFile(path, content, CreationMode(mode)));
}

Status WriteTestCasePlan(std::ostream& out, std::string_view output_path,
                         const api::List<api::TestCaseInfo>& entries) {
  VANTLE_TRY_ASSIGN(auto abs, ToAbsPaths(output_path));
  out << fmt::format("Save test plan for [{}] to file [{}]", entries.size(), abs);
  out.flush();
  // MakePlan takes its list by value, so the caller's entries are copied and stay intact.
  auto written = WritePlanFile(abs, Encode(MakePlan(entries)), kWrittenFileMode);
  if (!written) {
    if (written.error().Step == WriteStep::Open) return Fail(written.error().Cause);
    // Unlike Save, this leaves the cause out of the message; only a failed open reports its
    // reason.
    return Fail("unable to write job run plan");
  }
  return Ok();
}

}  // namespace vantle::testplan
