/*
 * Declares the `job` group and runs its two read-only queries. Both bodies fill their options
 * record, ask the jobs service and pass what they get to ShowJobs, so a list and a single job are
 * displayed the same way.
 */
#include "commands/jobs/jobs.hpp"

#include <utility>

#include "api/models.hpp"
#include "api/service.hpp"
#include "commands/jobs/options.hpp"
#include "displayers/displayers.hpp"

namespace vantle::commands::jobs {
namespace {

using command::AliasOpt;
using command::CmdConfig;
using command::DisplayerType;
using command::NamedArgs;
using command::NewCommand;

// Takes the list by value so that callers can move their jobs in and the view takes them over
// without a copy.
Status ShowJobs(const CmdConfig& cfg, api::List<api::Job> jobs) {
  displayers::VantleJob view;
  view.Jobs = std::move(jobs);
  return cfg.Display(view);
}

}  // namespace

cli::CommandPtr Init() {
  auto group = std::make_unique<cli::Command>(
      "job", "Display commands to manage jobs",
      "The subcommands of `vantlectl job` allow you to create, manage, and delete launches.");
  const displayers::VantleJob kind;
  cli::Command& list = NewCommand(*group, RunJobList, "list", "Display jobs list",
                                  "List information about jobs in project.",
                                  {AliasOpt({"ls"}), DisplayerType(kind)});
  command::AddInt(list, "project-id", "p", 0, "Project ID", {command::Required});
  // The name in NamedArgs must stay equal to the key that JobGetOptions visits, since that key is
  // how RunJobGet receives the id.
  NewCommand(*group, RunJobGet, "get <job-id>", "Retrieve a Job",
             "Retrieve information about a Job by id.",
             {AliasOpt({"g"}), NamedArgs({"job-id"}), DisplayerType(kind)});
  return group;
}

Status RunJobList(CmdConfig& cfg) {
  JobListOptions opts;
  VANTLE_TRY(cfg.PopulateOpts(opts));
  VANTLE_TRY_ASSIGN(auto jobs, cfg.Vantle()->Jobs()->List(opts.ProjectID));
  return ShowJobs(cfg, std::move(jobs.Content));
}

Status RunJobGet(CmdConfig& cfg) {
  JobGetOptions opts;
  VANTLE_TRY(cfg.PopulateOpts(opts));
  VANTLE_TRY_ASSIGN(auto job, cfg.Vantle()->Jobs()->Get(opts.JobID));
  // The single job is wrapped as a list of one element, the form ShowJobs needs.
  return ShowJobs(cfg, api::List<api::Job>{std::move(job)});
}

}  // namespace vantle::commands::jobs
