// `launch add-issue`: attaching issue keys to a launch, found directly or through the current job
// run.

#include <utility>

#include "api/models.hpp"
#include "commands/launches/internal.hpp"
#include "commands/launches/launches.hpp"
#include "commands/launches/options.hpp"
#include "sessions/sessions.hpp"
#include "upload_shared/job_run_flags.hpp"

namespace vantle::commands::launches {
namespace {

// The launch the issues go to: that of the current job run when `current-launch` is set (it wins
// over a launch id), else the one of `launch-id`.
Result<api::Launch> FindLaunch(command::CmdConfig& cfg, const LaunchAddIssueOptions& opts) {
  auto launches = cfg.Vantle()->Launches();
  if (opts.CurrentLaunch) {
    sessions::Context ctx;
    VANTLE_TRY(cfg.PopulateOpts(ctx));
    VANTLE_TRY_ASSIGN(auto job_run,
                      sessions::NewCIUploader(std::move(ctx), cfg.Vantle())->CurrentJobRun());
    return launches->Get(job_run->LaunchID);
  }
  if (opts.LaunchID != 0) return launches->Get(opts.LaunchID);
  return Fail("`launch-id` is required");
}

}  // namespace

void DeclareAddIssue(cli::Command& group, const displayers::VantleLaunch& kind) {
  cli::Command& add_issue =
      command::NewCommand(group, RunLaunchAddIssue, "add-issue", "Add issue to Launch",
                          "Use this command to add issue to launch.",
                          {command::DisplayerType(kind, command::Listing::Never)});
  command::AddBool(add_issue, "current-launch", "", false, "Current launch");
  command::AddInt(add_issue, "integration-id", "", 0, "Integration ID", {command::Required});
  command::AddStringSlice(add_issue, "issue-keys", "", {}, "Issue keys applied to the Launch",
                          {command::Required});
  upload_shared::AddJobRunFullFlags(add_issue);
}

Status RunLaunchAddIssue(command::CmdConfig& cfg) {
  LaunchAddIssueOptions opts;
  VANTLE_TRY(cfg.PopulateOpts(opts));
  VANTLE_TRY_ASSIGN(auto launch, FindLaunch(cfg, opts));

  std::vector<api::Issue> issues;
  issues.reserve(opts.IssueKeys.size());
  for (const std::string& key : opts.IssueKeys) {
    api::Issue issue;
    issue.Name = key;
    issue.IntegrationID = opts.IntegrationID;
    issues.push_back(std::move(issue));
  }
  return cfg.Vantle()->Launches()->AddIssue(launch.ID, issues);
}

}  // namespace vantle::commands::launches
