#pragma once
// The `test-case` command group: list the test cases of a project that match a query, and turn
// that selection into a test plan.

#include "cli/command.hpp"
#include "command/command.hpp"
#include "common/error.hpp"

namespace vantle::commands::test_cases {

// Builds the `test-case` group with `list` and `plan`.
cli::CommandPtr Init();

// Body of `test-case list`: every matching test case, fetched page by page.
Status RunTestCaseList(command::CmdConfig& cfg);
// Body of `test-case plan`: the matching test cases as plan entries (ID and full name as the
// selector), shown, or written as a test plan file when `output-file` is given.
Status RunTestCasePlan(command::CmdConfig& cfg);

}  // namespace vantle::commands::test_cases
