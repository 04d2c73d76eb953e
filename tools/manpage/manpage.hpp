#pragma once
// Renders the manual page of a command tree as roff (man macros), so the page is built from the
// same commands, help texts and options that the program answers with and never goes stale.

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"

namespace vantle::manpage {

// One item of a tagged list: a term in bold and the text that explains it.
struct Entry {
  std::string term;
  std::string text;
};

// What the page says beyond the command tree itself.
struct Page {
  std::string version;                   // shown in the footer, e.g. "2.16.0"
  std::string date;                      // shown in the footer, e.g. "2024-05-01"; may be empty
  std::string summary;                   // the NAME line after the program's name
  std::vector<std::string> description;  // paragraphs after the root's own help text
  std::vector<Entry> environment;        // variables besides the one each option has
  std::vector<Entry> files;
  std::vector<Entry> exit_status;
};

// The whole page for the tree below `root`: NAME, SYNOPSIS, DESCRIPTION, COMMANDS (every visible
// command depth-first, sorted by name as help lists them, with its use line, help and options),
// GLOBAL OPTIONS (the root's), ENVIRONMENT (one variable per option key, then the page's own),
// FILES and EXIT STATUS. Hidden commands and their subtrees are left out.
std::string Render(const cli::Command& root, const Page& page);

// Text made safe for a roff text line: backslashes and hyphens escaped, and a leading "." or "'"
// kept from being read as a request. Newlines are kept as they are.
std::string Escape(std::string_view text);

}  // namespace vantle::manpage
