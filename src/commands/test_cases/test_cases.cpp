/*
 * Builds the `test-case` command group, whose two subcommands start from the same selection: the
 * test cases of a project that match a query, gathered over all pages. Listing shows them in full,
 * while plan reduces each one to an id and a selector, then shows the entries or hands them to the
 * test plan writer.
 */
#include "commands/test_cases/test_cases.hpp"

#include <ostream>
#include <utility>

#include "api/models.hpp"
#include "api/paging.hpp"
#include "api/service.hpp"
#include "commands/test_cases/options.hpp"
#include "displayers/displayers.hpp"
#include "testplan/testplan.hpp"

namespace vantle::commands::test_cases {
namespace {

using command::AddInt;
using command::AddString;
using command::AliasOpt;
using command::CmdConfig;
using command::DisplayerType;
using command::NewCommand;

constexpr const char* kQueryHelp = "Vantle Query Language (VQL) expression for the search";

// Every test case of the project that matches the query.
Result<api::List<api::TestCase>> FetchTestCases(const CmdConfig& cfg, std::int64_t project_id,
                                                const std::string& query) {
  auto service = cfg.Vantle()->TestCases();
  // The lambda borrows service, project_id and query by reference, which holds because
  // CollectPages returns the finished list before this function ends.
  return api::CollectPages<api::TestCase>([&](std::int64_t page, std::int64_t size) {
    return service->List(project_id, query, page, size);
  });
}

}  // namespace

cli::CommandPtr Init() {
  auto group = std::make_unique<cli::Command>(
      "test-case", "Display commands to manage test cases",
      "The subcommands of `vantlectl test-case` allow you to create, manage, and delete test "
      "cases.");
  cli::Command& list = NewCommand(*group, RunTestCaseList, "list", "Display test cases list",
                                  "List information about Test Cases in project.",
                                  {AliasOpt({"ls"}), DisplayerType(displayers::VantleTestCase{})});
  AddInt(list, "project-id", "p", 0, "Project to search for", {command::Required});
  AddString(list, "query", "q", "true", kQueryHelp);

  // Listing::UnlessOutputFile mirrors the handler, which displays the entries only when
  // `output-file` is empty.
  cli::Command& plan = NewCommand(
      *group, RunTestCasePlan, "plan", "Show test cases plan",
      "List information about selected test cases in filter.",
      {DisplayerType(displayers::VantleTestCaseInfo{}, command::Listing::UnlessOutputFile)});
  AddInt(plan, "project-id", "", 0, "Project to search for");
  AddString(plan, "output-file", "", "", "Output file path");
  AddString(plan, "query", "q", "true", kQueryHelp);
  return group;
}

Status RunTestCaseList(CmdConfig& cfg) {
  TestCaseListOptions opts;
  VANTLE_TRY(cfg.PopulateOpts(opts));
  VANTLE_TRY_ASSIGN(auto cases, FetchTestCases(cfg, opts.ProjectID, opts.Query));
  displayers::VantleTestCase view;
  view.TestCases = std::move(cases);
  return cfg.Display(view);
}

Status RunTestCasePlan(CmdConfig& cfg) {
  TestCasePlanOptions opts;
  VANTLE_TRY(cfg.PopulateOpts(opts));
  VANTLE_TRY_ASSIGN(auto cases, FetchTestCases(cfg, opts.ProjectID, opts.Query));
  // An empty selection counts as success and returns before `output-file` is looked at, so no plan
  // file is written for it.
  if (cases.empty()) {
    cfg.Out << "There is not test cases in plan...\n" << std::flush;
    return Ok();
  }

  api::List<api::TestCaseInfo> entries = api::List<api::TestCaseInfo>::Empty();
  entries.reserve(cases.size());
  for (const api::TestCase& test_case : cases) {
    // Entries keep the order in which the test cases were fetched; a case with ID 7 and full name
    // "a.b" becomes the entry {7, "a.b"}.
    entries.push_back(api::TestCaseInfo{test_case.ID, test_case.FullName});
  }
  // The writer gets cfg.Out as well as the path, and its status becomes the command's; the view
  // below is then skipped.
  if (!opts.OutputFile.empty()) {
    return testplan::WriteTestCasePlan(cfg.Out, opts.OutputFile, entries);
  }
  displayers::VantleTestCaseInfo view;
  view.TestCases = std::move(entries);
  return cfg.Display(view);
}

}  // namespace vantle::commands::test_cases
