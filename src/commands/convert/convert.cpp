/*
 * Declares the `convert` group and runs its one subcommand, `junit`. The options declared in
 * `Init` reach `RunJunit` through the configuration store, where `PopulateOpts` copies them into
 * `JunitOptions` by key, while the report paths arrive as plain arguments. `junit::ConvertAll`
 * does the conversion and hands back counts, from which the body prints its summary and chooses
 * the exit status.
 */
#include "commands/convert/convert.hpp"

#include <fmt/format.h>

#include "junit/junit.hpp"
#include "logger/logger.hpp"

namespace vantle::commands::convert {

cli::CommandPtr Init() {
  auto group = std::make_unique<cli::Command>(
      "convert", "Convert test reports into result files.",
      "Convert test reports of other formats into result, container and attachment files that "
      "upload and watch send to the server.");
  cli::Command& junit = command::NewCommand(
      *group, RunJunit, "junit <report.xml|folder|pattern>...",
      "Convert JUnit XML reports into result files.",
      "Convert JUnit XML reports into result files: one result per test case, one container per "
      "test suite, the output of each test as text attachments. A folder stands for every .xml "
      "file below it; a pattern (quoted, e.g. 'build/test-results/**/*.xml') for what it "
      "matches. Each file converts once, and a test case that another report of the run already "
      "had is left out. A report that cannot be converted is named with the reason, the others "
      "are still converted, and the command then ends with status 1. A folder that already "
      "holds files is refused unless --append is given.",
      {command::LocalCommand});
  // The names "out" and "append" must stay equal to the keys in `JunitOptions::Visit`, which is
  // how their values are found.
  command::AddString(junit, "out", "", "", "Folder to write the result files to",
                     {command::Required});
  command::AddBool(junit, "append", "", false,
                   "Add to the files already in the --out folder instead of refusing it");
  return group;
}

Status RunJunit(command::CmdConfig& cfg) {
  JunitOptions opts;
  VANTLE_TRY(cfg.PopulateOpts(opts));
  if (cfg.Args.empty()) return Fail("convert junit needs at least one report, folder or pattern");

  VANTLE_TRY_ASSIGN(auto summary, junit::ConvertAll(cfg.Args, opts.Out, opts.Append));
  cfg.Out << junit::SummaryLine(summary) << '\n';
  cfg.Out.flush();
  // Failures are counted apart from conversions, so the total is their sum: 2 failed and 3
  // converted read "2 of 5". The summary above is printed in either case.
  if (summary.failed_reports > 0) {
    // Said as the reports' own error lines are, then the status alone.
    logger::Errorf("{} of {} reports could not be converted", summary.failed_reports,
                   summary.failed_reports + summary.reports);
    return ExitWith(1);
  }
  return Ok();
}

}  // namespace vantle::commands::convert
