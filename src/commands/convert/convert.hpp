#pragma once
// The `convert` command group: `convert junit` turns JUnit XML reports into result records.

#include "cli/command.hpp"
#include "command/command.hpp"
#include "common/error.hpp"

namespace vantle::commands::convert {

// Options of `convert junit`.
struct JunitOptions {
  std::string Out;      // out: the folder the records are written to
  bool Append = false;  // append: add to a folder that already holds files

  template <class V>
  void Visit(V& v) {
    v("out", Out);
    v("append", Append);
  }
};

// Builds the `convert` group with its subcommand `junit`.
cli::CommandPtr Init();

// Body of `convert junit <report|folder|pattern>...`: converts every report into the `out`
// folder and prints the summary line. Reports that fail are named at error level; the body then
// fails once all others are converted.
Status RunJunit(command::CmdConfig& cfg);

}  // namespace vantle::commands::convert
