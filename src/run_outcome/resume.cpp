/*
 * Turns the JSON report of an earlier run into a plan for a resumed one. Text is parsed into an
 * EarlierRun, whose files PlanResume sorts by status and by a fresh stat into those to send, those
 * already sent and those left out. The filter and the upload wrapper each keep their own copy of
 * what they need from the plan. They belong together: the filter lets sent records through to be
 * read again, and the wrapper then keeps them out of the requests.
 */
#include "run_outcome/resume.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/read_file.hpp"

namespace vantle::run_outcome {
namespace {

using Json = nlohmann::json;

// A report lists every file of a run: large runs give reports of many megabytes.
constexpr std::size_t kLargestReport = std::size_t{1} << 30;

// The prefix of the processor's refusal of a second file of a name already sent in a session.
constexpr std::string_view kNameTakenPrefix = "another file named ";
constexpr std::string_view kNameTakenSuffix = " was sent in this session";

// Inverts StatusName by trying each listed status, so a status missing from this list makes FileOf
// refuse the entry.
std::optional<FinalStatus> StatusFromName(std::string_view name) {
  for (FinalStatus status : {FinalStatus::Complete, FinalStatus::Failed, FinalStatus::Skipped,
                             FinalStatus::Orphan, FinalStatus::Unfinished, FinalStatus::NotSent}) {
    if (StatusName(status) == name) return status;
  }
  return std::nullopt;
}

// Path, status and size are required, and a bad one fails the entry. A kind or reason that is
// absent or not a string is just left empty, but a modification time that is present, not null and
// unreadable is an error, so it cannot silently weaken the comparison in ChangeOf.
Result<ReportedFile> FileOf(const Json& entry, std::size_t index) {
  const auto field_error = [index](std::string_view field) {
    return Error(fmt::format("files[{}] has no valid \"{}\"", index, field));
  };
  if (!entry.is_object()) return Fail(fmt::format("files[{}] is not an object", index));
  ReportedFile file;
  const auto path = entry.find("path");
  if (path == entry.end() || !path->is_string()) return Fail(field_error("path"));
  file.Path = path->get<std::string>();
  const auto status = entry.find("status");
  if (status == entry.end() || !status->is_string()) return Fail(field_error("status"));
  const auto final_status = StatusFromName(status->get<std::string>());
  if (!final_status) return Fail(field_error("status"));
  file.Status = *final_status;
  const auto size = entry.find("size");
  if (size == entry.end() || !size->is_number_integer()) return Fail(field_error("size"));
  file.Size = size->get<std::int64_t>();
  // Reports of earlier versions have no modification time: the size alone is then compared.
  const auto modified = entry.find("modifiedAt");
  if (modified != entry.end() && !modified->is_null()) {
    if (!modified->is_string()) return Fail(field_error("modifiedAt"));
    file.ModifiedNs = ParseNanosText(modified->get<std::string>());
    if (!file.ModifiedNs) return Fail(field_error("modifiedAt"));
  }
  const auto kind = entry.find("kind");
  if (kind != entry.end() && kind->is_string()) file.Kind = kind->get<std::string>();
  const auto reason = entry.find("reason");
  if (reason != entry.end() && reason->is_string()) file.Reason = reason->get<std::string>();
  return file;
}

bool IsRecord(const ReportedFile& file) {
  return file.Kind == KindName(watcher::ResultType) ||
         file.Kind == KindName(watcher::ContainerType);
}

// Why a file to send again is left out, or nothing when it is still the file the report saw.
std::optional<std::string_view> ChangeOf(const ReportedFile& file, const StatFile& stat) {
  const auto now = stat(file.Path);
  if (!now) return kGoneSinceReport;
  // The size is compared first; the time counts only when the report gave one, and then it must
  // match to the nanosecond.
  if (now->Size != file.Size) return kChangedSinceReport;
  if (file.ModifiedNs && *file.ModifiedNs != now->ModifiedNs) return kChangedSinceReport;
  return std::nullopt;
}

// The kind names are the report's own: KindName's text for the kind read back.
std::string_view KnownKind(std::string_view kind) {
  for (const auto& type : {watcher::ResultType, watcher::ContainerType, watcher::AttachType}) {
    if (KindName(type) == kind) return KindName(type);
  }
  // A kind that is none of the three, or empty, takes the name of a default FileType.
  return KindName(watcher::FileType{});
}

FileOutcome GoneOutcome(const ReportedFile& file) {
  FileOutcome gone;
  gone.Path = file.Path;
  gone.Kind = KnownKind(file.Kind);
  gone.Size = file.Size;
  gone.Status = FinalStatus::Skipped;
  gone.Reason = fmt::format("skipped: {}", kGoneSinceReport);
  gone.ModifiedNs = file.ModifiedNs;
  return gone;
}

// The parent folders of the files, leaving out any that lies inside another of them.
std::vector<std::string> OutermostFolders(const std::vector<ReportedFile>& files) {
  std::set<std::string> folders;
  for (const auto& file : files) {
    // Normalising makes spellings such as a/./b and a/b one entry, and the set drops repeats.
    folders.insert(std::filesystem::path(file.Path).parent_path().lexically_normal().string());
  }
  std::vector<std::string> outermost;
  for (const auto& folder : folders) {
    // The set is sorted, so a folder's ancestors in it come before it.
    const bool inside =
        !outermost.empty() && folder.starts_with(outermost.back()) &&
        (outermost.back().ends_with('/') || folder.size() == outermost.back().size() ||
         folder[outermost.back().size()] == '/');
    if (!inside) outermost.push_back(folder);
  }
  return outermost;
}

}  // namespace

Result<EarlierRun> ParseRunReport(std::string_view text, const std::string& source) {
  // With exceptions turned off, bad JSON comes back as a discarded value, which the first check
  // below catches.
  const Json report = Json::parse(text, nullptr, false);
  const auto not_a_report = [&source](std::string_view why) {
    return Fail(fmt::format("{} is not a run report: {}", source, why));
  };
  if (report.is_discarded()) return not_a_report("it is not JSON");
  if (!report.is_object()) return not_a_report("it is not a JSON object");
  const auto version = report.find("formatVersion");
  if (version == report.end() || !version->is_number_integer()) {
    return not_a_report("it has no \"formatVersion\"");
  }
  // The version must match exactly, and it is checked before any entry is read under this format's
  // rules.
  if (version->get<std::int64_t>() != kReportFormatVersion) {
    return not_a_report(fmt::format("its format version {} is not {}", version->get<std::int64_t>(),
                                    kReportFormatVersion));
  }
  const auto files = report.find("files");
  if (files == report.end() || !files->is_array()) return not_a_report("it has no \"files\" list");
  EarlierRun run;
  for (std::size_t i = 0; i < files->size(); ++i) {
    auto file = FileOf((*files)[i], i);
    // One bad entry refuses the whole report. The index counts from 0, so a fourth entry without a
    // size gives: files[3] has no valid "size".
    if (!file) return not_a_report(file.error().message);
    run.Files.push_back(std::move(*file));
  }
  const auto launch = report.find("launchId");
  // Checked last, so a malformed file list is reported before a missing launch. An id of 0 or
  // below counts as no launch.
  if (launch == report.end() || !launch->is_number_integer() || launch->get<std::int64_t>() <= 0) {
    return Fail(
        fmt::format("{} names no launch: the earlier run sent nothing to resume into", source));
  }
  run.LaunchID = launch->get<std::int64_t>();
  return run;
}

Result<EarlierRun> ReadRunReport(const std::string& path) {
  auto text = ReadSmallRegularFile(path, kLargestReport);
  if (!text) {
    return Fail(fmt::format("cannot read the report {}: {}", path, text.error().message));
  }
  // The path serves as the source name, so parse errors name the file too.
  return ParseRunReport(*text, path);
}

bool ToSendAgain(const ReportedFile& file) {
  switch (file.Status) {
    case FinalStatus::Unfinished:
    case FinalStatus::NotSent:
      return true;
    case FinalStatus::Failed:
      // Both ends of the reason must match: "another file named a.json was sent in this session"
      // is not sent again, while a failure with any other reason is. The two constants must
      // therefore follow the wording of the refusal.
      return !(file.Reason.starts_with(kNameTakenPrefix) &&
               file.Reason.ends_with(kNameTakenSuffix));
    case FinalStatus::Complete:
    case FinalStatus::Skipped:
    case FinalStatus::Orphan:
      break;
  }
  return false;
}

std::optional<FileState> StatNow(const std::string& path) {
  struct stat info {};
  // A failed stat, whatever its cause, and a path that is now a folder or a pipe both give
  // nothing, which ChangeOf reports as gone.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // The seconds are widened before the multiplication, so it is done in 64 bits: 2 s and 5 ns give
  // 2000000005.
  return FileState{
      static_cast<std::int64_t>(info.st_size),
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

ResumePlan PlanResume(const EarlierRun& run, const StatFile& stat) {
  ResumePlan plan;
  for (const auto& file : run.Files) {
    // This must come before the ToSendAgain test, which would drop a complete file. Sent records
    // are not compared with the disk; complete files of other kinds enter none of the plan's file
    // lists.
    if (file.Status == FinalStatus::Complete && IsRecord(file)) {
      plan.SentRecords.insert(file.Path);
      continue;
    }
    if (!ToSendAgain(file)) continue;
    if (auto change = ChangeOf(file, stat)) {
      plan.LeftOut.emplace_back(file.Path, std::string(*change));
      // A gone file is listed twice, in LeftOut and in Gone; a changed one only in LeftOut, since
      // it is still there for the pipeline to find and skip.
      if (*change == kGoneSinceReport) plan.Gone.push_back(GoneOutcome(file));
      continue;
    }
    plan.Resend.insert(file.Path);
  }
  // Built from all the files of the report, not just those to send again, so the folders of sent
  // records are walked as well.
  plan.Folders = OutermostFolders(run.Files);
  return plan;
}

watcher::Filter ResumeFilter(const ResumePlan& plan) {
  // The returned function shares ownership of these copies, so the caller's plan may go away
  // before it does.
  auto kept = std::make_shared<const ResumePlan>(plan);
  auto left_out = std::make_shared<std::map<std::string, std::string>>(plan.LeftOut.begin(),
                                                                       plan.LeftOut.end());
  // The pipeline's filters see a path relative to the folder it was found in.
  return [kept, left_out](const std::string& relative) -> std::optional<watcher::SkipError> {
    std::optional<std::string> why;
    // The relative path does not tell its folder, so each folder is tried. A match to send or
    // already sent wins at once, while a left-out match is only remembered: with folders /a and
    // /b, if /a/x.json is left out and /b/x.json is to be sent, x.json passes.
    for (const auto& folder : kept->Folders) {
      const std::string path = (std::filesystem::path(folder) / relative).string();
      if (kept->Resend.contains(path) || kept->SentRecords.contains(path)) return std::nullopt;
      const auto found = left_out->find(path);
      if (found != left_out->end()) why = found->second;
    }
    return watcher::SkipError{why.value_or(std::string(kNotToSendAgain))};
  };
}

// Chosen paths keep the order of their batch, and the wrapped function's status is returned
// unchanged. The set is shared, so copying the wrapper does not copy the paths.
watcher::Upload OnlyFilesToResend(const ResumePlan& plan, watcher::Upload upload) {
  auto resend = std::make_shared<const std::set<std::string>>(plan.Resend);
  return [resend, upload = std::move(upload)](const std::vector<std::string>& paths,
                                              const concurrency::Context& cancel) -> Status {
    std::vector<std::string> chosen;
    for (const auto& path : paths) {
      if (resend->contains(path)) chosen.push_back(path);
    }
    if (chosen.empty()) return Ok();
    return upload(chosen, cancel);
  };
}

}  // namespace vantle::run_outcome
