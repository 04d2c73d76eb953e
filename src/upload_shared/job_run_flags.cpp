/*
 * Registers options on a command through the command::Add helpers; no value is read or checked
 * here. The two functions share no state and do not call each other, so a command can declare
 * either set alone or both, in either order.
 */
#include "upload_shared/job_run_flags.hpp"

#include "command/command.hpp"
#include "common/process.hpp"

namespace vantle::upload_shared {

// An id left at 0 or a text left empty cannot be told by its value from an option that was not
// given.
void AddJobRunFullFlags(cli::Command& cmd) {
  command::AddInt(cmd, "project-id", "", 0, "Project to upload for");
  command::AddInt(cmd, "launch-id", "", 0, "Launch to upload for");
  // The letters are drawn while the option is declared, not when it is read, so the default stays
  // the same for that declaration.
  command::AddString(cmd, "launch-name", "", "Launch-" + RandString(8), "Launch name for create")
      .SetDefaultRule(R"("Launch-" and 8 random letters)");
  command::AddStringSlice(cmd, "launch-tags", "", {}, "Launch tag for create");
  command::AddString(cmd, "ci-type", "", "", "CI type (jenkins, github, gitlab, etc...)");
  command::AddInt(cmd, "job-id", "", 0, "Job ID");
  command::AddString(cmd, "job-url", "", "", "Job url");
  command::AddString(cmd, "job-uid", "", "", "Job UID (should be unique for CI)");
  command::AddString(cmd, "job-name", "", "", "Job name");
  command::AddStringSlice(cmd, "job-parameters", "", {}, "Job parameters");
  command::AddInt(cmd, "job-run-id", "", 0, "Job Run ID");
  command::AddString(cmd, "job-run-uid", "", "", "Job Run UID");
  command::AddString(cmd, "job-run-name", "", "", "Job Run name (build number or commit)");
  command::AddString(cmd, "job-run-url", "", "", "Job Run url");
  command::AddString(cmd, "job-run-branch", "", "", "Job Run branch");
  command::AddBool(cmd, "job-run-child", "", false, "Job Run child");
}

void AddSessionVarsFlags(cli::Command& cmd) {
  // The default is an empty list, so no name is left out unless an expression is given.
  command::AddStringSlice(cmd, "session-vars-exclude", "", {},
                          "Leave environment variables whose names match these regular "
                          "expressions out of the session variables (secret-named ones are "
                          "always sent as ***)");
}

}  // namespace vantle::upload_shared
