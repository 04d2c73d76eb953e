// vantlectl-manpage: writes the manual page vantlectl.1 to standard output. It builds the same
// command tree as the program, so every command, help text and option on the page is the one the
// program answers with.

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <sstream>

#include "app/app.hpp"
#include "manpage/manpage.hpp"
#include "version/version.hpp"

namespace {

// The build date, or the one SOURCE_DATE_EPOCH names so that a rebuild gives the same page.
std::string PageDate() {
  std::time_t now = std::time(nullptr);
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != '\0') {
    now = static_cast<std::time_t>(std::strtoll(epoch, nullptr, 10));
  }
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
  return text;
}

vantle::manpage::Page ProgramPage() {
  vantle::manpage::Page page;
  page.version = std::string(vantle::version::Text());
  page.date = PageDate();
  page.summary = "command-line client for the Quarnel test-management server";
  page.description = {
      "vantlectl moves automated-test results (JSON result and container files and their "
      "attachments) from the machine that runs the tests to a Quarnel server, batched and in "
      "parallel: after the fact with upload, or live with watch, which runs the test command as a "
      "child process and uploads new files while the tests run. On a CI machine it recognises the "
      "CI system from its environment and registers the job run with the server. It also manages "
      "launches, projects, jobs, job runs and test cases, and stores the server's address and the "
      "API token with auth login.",
      "Every option is read, highest precedence first, from: the command line, the environment "
      "variable named after it (see ENVIRONMENT), the configuration file (see FILES), the defaults "
      "taken from a recognised CI system, and the option's own default.",
  };
  page.environment = {
      {"VANTLE_CI_ENV",
       "A packed CI environment, as printed by ci env: Base64 of a JSON object of VANTLE_ "
       "variables. Its variables are set at start and win over those the CI system reports."},
      {"VANTLE_TESTPLAN_PATH",
       "Path of the test plan file. watch writes the plan of the job run there and passes the "
       "variable to the test command it starts."},
      {"VANTLE_CI_TYPE", "Exported for the test command when a CI system is recognised."},
      {"VANTLE_JOB_UID", "Exported for the test command when a CI system is recognised."},
      {"VANTLE_JOB_URL", "Exported for the test command when a CI system is recognised."},
      {"VANTLE_JOB_NAME", "Exported for the test command when a CI system is recognised."},
      {"VANTLE_JOB_RUN_UID", "Exported for the test command when a CI system is recognised."},
      {"VANTLE_JOB_RUN_URL", "Exported for the test command when a CI system is recognised."},
      {"VANTLE_JOB_RUN_NAME", "Exported for the test command when a CI system is recognised."},
      {"VANTLE_JOB_RUN_BRANCH", "Exported for the test command when a CI system is recognised."},
  };
  page.files = {
      {"~/.vantle/config.yaml",
       "The configuration file, unless --config names another: a YAML mapping of option names to "
       "values, such as endpoint, token or project-id. auth login writes endpoint and token to it, "
       "readable by its owner only."},
      {".vantle/testplan.json",
       "The test plan that watch writes in the working directory when a job run is known."},
  };
  page.exit_status = {
      {"0", "Success, and also after help or the version was printed."},
      {"1", "Any error: a wrong option or argument, a failed request, a failed upload."},
      {"other", "watch exits with the exit status of the test command it ran."},
  };
  return page;
}

}  // namespace

int main() {
  // The configuration file's default is shown as the reader's own, not the build machine's home.
  vantle::cli::CommandPtr root = vantle::app::NewRootCommand("~/.vantle");
  root->SetVersion(std::string(vantle::version::Text()));
  // The parser attaches its own commands (help, completion) when the tree first runs; run its
  // help once, into nothing, so the page describes them too.
  std::ostringstream discard;
  root->SetOutput(&discard, &discard);
  if (auto status = root->Execute({"help"}); !status) {
    std::cerr << "vantlectl-manpage: " << status.error().message << "\n";
    return 1;
  }
  std::cout << vantle::manpage::Render(*root, ProgramPage());
  return std::cout.good() ? 0 : 1;
}
