#include "command/job_run_flags.hpp"

#include "command/command.hpp"
#include "common/process.hpp"

namespace vantle::command {

void AddJobRunFullFlags(cli::Command& cmd) {
  AddInt(cmd, "project-id", "", 0, "Project to upload for");
  AddInt(cmd, "launch-id", "", 0, "Launch to upload for");
  AddString(cmd, "launch-name", "", "Launch-" + RandString(8), "Launch name for create")
      .SetDefaultRule(R"("Launch-" and 8 random letters)");
  AddStringSlice(cmd, "launch-tags", "", {}, "Launch tag for create");
  AddString(cmd, "ci-type", "", "", "CI type (jenkins, github, gitlab, etc...)");
  AddInt(cmd, "job-id", "", 0, "Job ID");
  AddString(cmd, "job-url", "", "", "Job url");
  AddString(cmd, "job-uid", "", "", "Job UID (should be unique for CI)");
  AddString(cmd, "job-name", "", "", "Job name");
  AddStringSlice(cmd, "job-parameters", "", {}, "Job parameters");
  AddInt(cmd, "job-run-id", "", 0, "Job Run ID");
  AddString(cmd, "job-run-uid", "", "", "Job Run UID");
  AddString(cmd, "job-run-name", "", "", "Job Run name (build number or commit)");
  AddString(cmd, "job-run-url", "", "", "Job Run url");
  AddString(cmd, "job-run-branch", "", "", "Job Run branch");
  AddBool(cmd, "job-run-child", "", false, "Job Run child");
}

void AddSessionVarsFlags(cli::Command& cmd) {
  // A comma separates patterns, so "^CI_,^TMP" gives two of them.
  AddStringSlice(cmd, "session-vars-exclude", "", {},
                 "Leave environment variables whose names match these regular "
                 "expressions out of the session variables (secret-named ones are "
                 "always sent as ***)");
}

}  // namespace vantle::command
