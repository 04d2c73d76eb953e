/*
 * Lets a CI script create, look up and stop a job run, and list or save its test plan. `start`,
 * `env` and `stop` fill a session context from the configuration store and work through the CI
 * uploader built from it, whereas `plan` asks the job run service directly by ID. Saving a plan
 * also publishes its path in this process's environment, once the file is written.
 */
#include "commands/job_runs/job_runs.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "api/service.hpp"
#include "common/paths.hpp"
#include "displayers/displayers.hpp"
#include "sessions/sessions.hpp"
#include "testplan/fetch.hpp"
#include "testplan/testplan.hpp"
#include "upload_shared/job_run_flags.hpp"

namespace vantle::commands::job_runs {
namespace {

constexpr int kNotFound = 404;
constexpr mode_t kPlanFileMode = 0644;

// These commands print no listing; the job kind only gives them `format` and `no-header`, whose
// help names its columns.
const displayers::VantleJob& JobColumns() {
  // Built on the first call and kept until the process exits, so the reference given to the three
  // commands stays valid after `Init` returns.
  static const displayers::VantleJob kind;
  return kind;
}

// Shared first step of `start`, `env` and `stop`. The context is moved into the uploader, so each
// call builds a new one from the current store values.
Result<std::shared_ptr<sessions::CIUploader>> CIUploaderFromStore(command::CmdConfig& cfg) {
  sessions::Context ctx;
  VANTLE_TRY(cfg.PopulateOpts(ctx));
  return sessions::NewCIUploader(std::move(ctx), cfg.Vantle());
}

// Both parts are needed: a status of 404 counts only on an error of the HTTP kind.
bool IsNotFound(const Error& err) {
  return err.kind == ErrorKind::Http && err.status == kNotFound;
}

}  // namespace

void AddJobRunIDsFlags(cli::Command& cmd) {
  command::AddInt(cmd, "project-id", "", 0, "Project to upload for");
  command::AddInt(cmd, "job-run-id", "", 0, "Job Run ID");
  command::AddString(cmd, "job-uid", "", "", "Job UID");
  command::AddString(cmd, "job-run-uid", "", "", "Job Run UID");
}

cli::CommandPtr Init() {
  auto group = std::make_unique<cli::Command>(
      "job-run", "Display commands to manage job runs",
      "The subcommands of `vantlectl job run` allow you to manage job runs.");

  cli::Command& start = command::NewCommand(
      *group, RunJobRunStart, "start", "Start job run", "Start job run for current CI.",
      {command::DisplayerType(JobColumns(), command::Listing::Never)});
  upload_shared::AddJobRunFullFlags(start);

  cli::Command& env = command::NewCommand(
      *group, RunJobRunEnv, "env", "Show job run env", "List of env variables for current job run",
      {command::DisplayerType(JobColumns(), command::Listing::Never)});
  AddJobRunIDsFlags(env);

  cli::Command& stop = command::NewCommand(
      *group, RunJobRunStop, "stop", "Stop job run", "Stop job run for current CI.",
      {command::DisplayerType(JobColumns(), command::Listing::Never)});
  AddJobRunIDsFlags(stop);

  // Static for the same reason as in `JobColumns`: it has to outlive `Init`.
  static const displayers::VantleTestCaseInfo kPlanKind;
  cli::Command& plan =
      command::NewCommand(*group, RunJobRunPlan, "plan", "Show job run plan",
                          "List information about selected test cases in job run.",
                          {command::AliasOpt({"ls"}),
                           command::DisplayerType(kPlanKind, command::Listing::UnlessOutputFile)});
  command::AddInt(plan, "job-run-id", "", 0, "Job run ID for plan");
  command::AddString(plan, "output-file", "", "", "Output file path");
  return group;
}

// Creates a job run without first looking for a current one, unlike `env`.
Status RunJobRunStart(command::CmdConfig& cfg) {
  VANTLE_TRY_ASSIGN(auto ci, CIUploaderFromStore(cfg));
  VANTLE_TRY_ASSIGN(auto run, ci->CreateJobRun());
  cfg.Out << fmt::format("Job run [{}] started successfully\n", run->JobRunID);
  cfg.Out.flush();
  return Ok();
}

Status RunJobRunEnv(command::CmdConfig& cfg) {
  VANTLE_TRY_ASSIGN(auto ci, CIUploaderFromStore(cfg));
  Result<std::shared_ptr<sessions::CIJobRun>> run;
  {
    // Only the assignments may reach standard output: the caller evaluates it in a shell.
    sessions::SilencedOutput silenced;
    run = ci->CurrentJobRun();
    // Only a 404 leads to creation; another failure, such as a 500, stays in `run` and is returned
    // below. If creation fails too, its error replaces the 404.
    if (!run && IsNotFound(run.error())) run = ci->CreateJobRun();
  }
  if (!run) return Fail(run.error());
  cfg.Out << (*run)->GetEnvString() << "\n";
  cfg.Out.flush();
  return Ok();
}

// A job run that is not found is an error here, never a reason to create one.
Status RunJobRunStop(command::CmdConfig& cfg) {
  VANTLE_TRY_ASSIGN(auto ci, CIUploaderFromStore(cfg));
  VANTLE_TRY_ASSIGN(auto run, ci->CurrentJobRun());
  return run->Close();
}

Status RunJobRunPlan(command::CmdConfig& cfg) {
  testplan::JobRunPlanOptions opts;
  VANTLE_TRY(cfg.PopulateOpts(opts));
  VANTLE_TRY_ASSIGN(auto tests,
                    testplan::FetchJobRunPlan(*cfg.Vantle()->JobRuns(), opts.JobRunID, cfg.Out));
  // No plan at all ends the command successfully, leaving an existing output file as it was. A
  // plan that is present but holds zero tests goes on and is saved or displayed.
  if (!tests) return Ok();
  if (!opts.OutputFile.empty()) return SaveTestPlan(cfg.Out, opts.OutputFile, *tests);
  displayers::VantleTestCaseInfo list;
  list.TestCases = std::move(*tests);
  return cfg.Display(list);
}

Status SaveTestPlan(std::ostream& out, std::string_view output_path,
                    const api::List<api::TestCaseInfo>& tests) {
  // Made absolute so that the exported path still names the file when it is read from another
  // working directory.
  VANTLE_TRY_ASSIGN(auto abs, ToAbsPaths(output_path));
  out << fmt::format("Save test plan for [{}] to file [{}]\n", tests.size(), abs);
  out.flush();
  auto written =
      testplan::WritePlanFile(abs, testplan::Encode(testplan::MakePlan(tests)), kPlanFileMode);
  if (!written) {
    const Error& cause = written.error().Cause;
    // A failure to open is returned as it came; failures of later steps get the prefix and keep
    // the cause wrapped.
    if (written.error().Step == testplan::WriteStep::Open) return Fail(cause);
    return Fail(Error::Wrap("unable to write job run plan: " + cause.message, cause));
  }
  // Reached only after a complete write, so a failed save leaves the variable unchanged. The final
  // 1 overwrites an earlier value, and only this process and children it starts afterwards see the
  // new one.
  if (::setenv(std::string(testplan::kPathVariable).c_str(), abs.c_str(), 1) != 0) {
    return Fail(fmt::format("setenv {}: {}", testplan::kPathVariable, std::strerror(errno)));
  }
  return Ok();
}

}  // namespace vantle::commands::job_runs
