/*
 * Renders a manual page from a small command tree and checks the roff text that comes back. Tree
 * supplies the commands and options, SamplePage the version, the date and the extra sections, and
 * Render joins the two. Lines and Section then cut the page up, so that a check can be tied to
 * whole lines or to one heading. The rendering tests each build their own tree, so commands that
 * the parser attaches when it runs do not leak from one test into another. Expected strings are
 * C++ literals: "\\-" stands for the two characters backslash and minus in the page.
 */
#include "manpage/manpage.hpp"

#include <set>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/text.hpp"

namespace vantle::manpage {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using cli::Command;
using cli::Option;

// Gives the leaf commands a body. The one Execute call in these tests asks for help, so this
// result is not what they check.
Status NoOp(Command&, const cli::Args&) {
  return Ok();
}

// A small tree: root "tool" (persistent --endpoint/-e, --timeout), group "launch" (alias "l") with
// "list" (local --project-id/-p, --tag) and "close <id>" (long help with a paragraph break, an
// indented example, a line that starts with a dot and a backslash), a hidden "secret" group with a
// visible child, and a leaf "upload <dir>" that also has --project-id.
struct Tree {
  cli::CommandPtr root = std::make_unique<Command>("tool", "tool talks to the server");

  // The checks here are EXPECT_TRUE because a fatal ASSERT_* returns from its function and cannot
  // be used in a constructor.
  Tree() {
    root->SetVersion("9.8.7");
    EXPECT_TRUE(root->AddPersistentOption(Option::Text("endpoint", "e", "", "Server address")));
    EXPECT_TRUE(root->AddPersistentOption(
        Option::Dur("timeout", "", std::chrono::seconds(600), "Request timeout")));

    // The tree takes ownership of the command, and the returned reference is how the following
    // lines go on configuring it.
    Command& launch = root->AddCommand(std::make_unique<Command>("launch", "Manage launches"));
    launch.AddAlias("l");
    // "list" is added before "close", yet the page is expected to show "close" first. That is what
    // tells name order from insertion order.
    Command& list = launch.AddCommand(std::make_unique<Command>("list", "List launches"));
    EXPECT_TRUE(list.AddOption(Option::Int("project-id", "p", 7, "Project of the launches")));
    // An empty list is no default worth showing: the expected entry ends after "Tags to match",
    // whereas project-id above gets "(default 7)".
    EXPECT_TRUE(list.AddOption(Option::TextList("tag", "", {}, "Tags to match")));
    list.SetBody(NoOp);
    Command& close = launch.AddCommand(std::make_unique<Command>(
        "close <id>", "Close a launch",
        "Close a launch and wait.\n\nExample:\n\ttool launch close 12\n.so /etc/passwd\nPath "
        "C:\\temp is kept."));
    close.SetBody(NoOp);

    Command& secret = root->AddCommand(std::make_unique<Command>("secret", "Hidden things"));
    secret.SetHidden(true);
    // "inner" is not hidden itself, so its absence from the page shows that a hidden group takes
    // its whole subtree with it.
    secret.AddCommand(std::make_unique<Command>("inner", "Inside the hidden group")).SetBody(NoOp);

    Command& upload = root->AddCommand(std::make_unique<Command>("upload <dir>", "Upload files"));
    // The same key as on "launch list", so that a single environment entry has to name both
    // commands.
    EXPECT_TRUE(upload.AddOption(Option::Int("project-id", "", 0, "Project to upload to")));
    upload.SetBody(NoOp);
  }
};

Page SamplePage() {
  Page page;
  page.version = "9.8.7";
  page.date = "2024-01-02";
  page.summary = "client for the server";
  page.description = {"More about the tool."};
  // The first name sorts last, and the second is also derived from --project-id. The pair thus
  // exercises both the sorting and the merging of the environment section.
  page.environment = {{"VANTLE_ZZZ_EXTRA", "An extra variable."},
                      {"VANTLE_PROJECT_ID", "Also exported for child processes."}};
  page.files = {{"~/.tool/config.yaml", "The configuration file."}};
  page.exit_status = {{"0", "Success."}, {"1", "Failure."}};
  return page;
}

// getline drops the newlines, and a newline at the very end of the text adds no empty last line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The text of the section that starts with `heading` up to the next ".SH".
std::string Section(const std::string& page, const std::string& heading) {
  const auto start = page.find(heading + "\n");
  // A missing heading gives an empty string, on which the HasSubstr checks fail.
  if (start == std::string::npos) return "";
  const auto end = page.find("\n.SH ", start + 1);
  // `end` is the newline before the next ".SH"; adding one keeps it, so an expected string ending
  // in "\n" also matches the last line of a section. The last section runs to the end of the page.
  return page.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

TEST(ManPageEscape, MakesTextSafeForRoff) {
  struct Case {
    std::string input;
    std::string want;
  };
  // Roff reads a line that starts with a dot or an apostrophe as a request, so such a line gets
  // the zero-width "\&" in front, also after a line break within the text. The same characters in
  // mid-line stay as they are. A backslash becomes "\e", and a hyphen "\-".
  const Case cases[] = {
      {"plain text", "plain text"},
      {"--project-id", "\\-\\-project\\-id"},
      {"C:\\temp", "C:\\etemp"},
      {".so /etc/passwd", "\\&.so /etc/passwd"},
      {"'br", "\\&'br"},
      {"first\n.second", "first\n\\&.second"},
      {"a.b and it's", "a.b and it's"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Escape(c.input), c.want) << c.input;
}

TEST(ManPage, HasEverySectionInOrder) {
  Tree tree;
  const std::string page = Render(*tree.root, SamplePage());
  const std::vector<std::string> headings = {
      ".TH \"TOOL\" 1 \"2024\\-01\\-02\" \"tool 9.8.7\"",
      ".SH NAME\ntool \\- client for the server",
      ".SH SYNOPSIS",
      ".SH DESCRIPTION\ntool talks to the server",
      ".SH COMMANDS",
      ".SH \"GLOBAL OPTIONS\"",
      ".SH ENVIRONMENT",
      ".SH FILES",
      ".SH \"EXIT STATUS\"",
  };
  std::size_t previous = 0;
  for (const std::string& heading : headings) {
    const std::size_t at = page.find(heading);
    // Fatal, because npos is the largest size_t: it would pass the order check below and then make
    // the next heading look misplaced.
    ASSERT_NE(at, std::string::npos) << heading << "\n" << page;
    EXPECT_GE(at, previous) << heading << " is out of order";
    previous = at;
  }
  // The page's own description follows the root command's help as a further paragraph.
  EXPECT_THAT(Section(page, ".SH DESCRIPTION"), HasSubstr(".PP\nMore about the tool.\n"));
  EXPECT_THAT(Section(page, ".SH FILES"),
              HasSubstr(".TP\n\\fB~/.tool/config.yaml\\fR\nThe configuration file.\n"));
  EXPECT_THAT(Section(page, ".SH \"EXIT STATUS\""),
              HasSubstr(".TP\n\\fB0\\fR\nSuccess.\n.TP\n\\fB1\\fR\nFailure.\n"));
}

TEST(ManPage, ListsVisibleCommandsDepthFirstInNameOrder) {
  Tree tree;
  const std::string page = Render(*tree.root, SamplePage());
  std::vector<std::string> headings;
  for (const std::string& line : Lines(page)) {
    if (HasPrefix(line, ".SS ")) headings.push_back(line);
  }
  // The parser's own help and completion commands are part of the tree once it has run.
  const std::vector<std::string> want = {
      ".SS \"tool launch command [flags]\"",
      ".SS \"tool launch close <id> [flags]\"",
      ".SS \"tool launch list [flags]\"",
      ".SS \"tool upload <dir> [flags]\"",
  };
  EXPECT_EQ(headings, want);
  EXPECT_THAT(page, Not(HasSubstr("secret")));
  EXPECT_THAT(page, Not(HasSubstr("inner")));
  EXPECT_THAT(page, Not(HasSubstr("Inside the hidden group")));
}

TEST(ManPage, IncludesTheParsersOwnCommandsButNotTheHiddenCompleter) {
  Tree tree;
  std::ostringstream discard;
  tree.root->SetOutput(&discard, &discard);
  // Rendering before this call would not show these commands, since running the parser is what
  // adds them to the tree.
  ASSERT_TRUE(tree.root->Execute({"help"}));  // attaches help, completion and the hidden completer
  const std::string page = Render(*tree.root, SamplePage());
  EXPECT_THAT(page, HasSubstr(".SS \"tool help [command] [flags]\"\n"));
  EXPECT_THAT(page, HasSubstr(".SS \"tool completion bash [flags]\"\n"));
  EXPECT_THAT(page, HasSubstr(".SS \"tool completion zsh [flags]\"\n"));
  EXPECT_THAT(page, Not(HasSubstr("__complete")));
}

TEST(ManPage, DescribesEachCommandWithItsHelpAliasesSubcommandsAndOptions) {
  Tree tree;
  const std::string page = Render(*tree.root, SamplePage());
  // A group is shown with the word "command" in its usage line, followed by its aliases and the
  // names of its direct subcommands.
  EXPECT_THAT(page, HasSubstr(".SS \"tool launch command [flags]\"\nManage launches\n"
                              ".sp\nAliases: l.\n"
                              ".sp\nCommands: \\fBclose\\fR, \\fBlist\\fR.\n"));
  EXPECT_THAT(page, HasSubstr(".SS \"tool launch list [flags]\"\nList launches\n.sp\nOptions:\n"
                              ".TP\n\\fB\\-p\\fR, \\fB\\-\\-project\\-id\\fR \\fIint\\fR\n"
                              "Project of the launches (default 7)\n"
                              ".TP\n\\fB\\-\\-tag\\fR \\fIstrings\\fR\nTags to match\n"));
  // Inherited options are described once, under GLOBAL OPTIONS, and --help not per command.
  const std::string commands = Section(page, ".SH COMMANDS");
  EXPECT_THAT(commands, Not(HasSubstr("endpoint")));
  EXPECT_THAT(commands, Not(HasSubstr("\\-\\-help")));
  const std::string globals = Section(page, ".SH \"GLOBAL OPTIONS\"");
  EXPECT_THAT(globals, HasSubstr(".TP\n\\fB\\-e\\fR, \\fB\\-\\-endpoint\\fR \\fIstring\\fR\n"
                                 "Server address\n"));
  // The 600 seconds set in Tree are printed in minutes and seconds, as 10m0s.
  EXPECT_THAT(globals, HasSubstr("\\fB\\-\\-timeout\\fR \\fIduration\\fR\nRequest timeout "
                                 "(default 10m0s)\n"));
  // Tree never adds this option itself; it just sets a version on the root.
  EXPECT_THAT(globals, HasSubstr("\\fB\\-v\\fR, \\fB\\-\\-version\\fR\n"));
}

TEST(ManPage, ShowsTheRuleOfADefaultDrawnInEveryProcess) {
  Command root("tool", "tool talks to the server");
  Command& upload = root.AddCommand(std::make_unique<Command>("upload", "Upload files"));
  auto name = Option::Text("name", "", "Run-qZx", "Name of the run");
  // The rule brings its own quotes, so the page prints it as written apart from escaping the
  // hyphen. The drawn value "Run-qZx" must not appear, or the page would differ from one process
  // to the next.
  name->SetDefaultRule(R"("Run-" and 3 random letters)");
  ASSERT_TRUE(upload.AddOption(std::move(name)));
  upload.SetBody(NoOp);
  const std::string page = Render(root, SamplePage());
  EXPECT_THAT(page, HasSubstr("Name of the run (default \"Run\\-\" and 3 random letters)\n"));
  EXPECT_THAT(page, Not(HasSubstr("qZx")));
}

TEST(ManPage, KeepsHelpTextFromBecomingRequests) {
  Tree tree;
  const std::string page = Render(*tree.root, SamplePage());
  // The long help of close: paragraphs, an example kept as typed, the dot line made harmless.
  EXPECT_THAT(page, HasSubstr(".SS \"tool launch close <id> [flags]\"\nClose a launch and wait.\n"
                              ".sp\nExample:\n.RS 4\n.nf\ntool launch close 12\n.fi\n.RE\n"
                              "\\&.so /etc/passwd\nPath C:\\etemp is kept.\n"));
  // Every line that the formatter reads as a request is one the renderer wrote on purpose.
  const std::set<std::string> requests = {".TH", ".SH", ".SS", ".TP", ".PP", ".sp",
                                          ".RS", ".RE", ".nf", ".fi", ".br"};
  for (const std::string& line : Lines(page)) {
    // A line protected by "\&" starts with a backslash and is therefore passed over here.
    if (line.empty() || (line[0] != '.' && line[0] != '\'')) continue;
    // For a request without arguments, such as ".TP", find returns npos and substr keeps the whole
    // line.
    const std::string request = line.substr(0, line.find(' '));
    EXPECT_TRUE(requests.count(request) > 0) << "unexpected request line: " << line;
  }
}

TEST(ManPage, NamesAVariableForEveryOptionKeyMergedWithThePagesOwn) {
  Tree tree;
  const std::string env = Section(Render(*tree.root, SamplePage()), ".SH ENVIRONMENT");
  EXPECT_THAT(env, HasSubstr(".TP\n\\fBVANTLE_ENDPOINT\\fR\nValue of the global option "
                             "\\fB\\-\\-endpoint\\fR when it is not given on the command line.\n"));
  // The key project-id turns into upper case with an underscore. The entry lists the commands that
  // have the option, and the page's own text follows as a second paragraph instead of a second
  // entry.
  EXPECT_THAT(env, HasSubstr(".TP\n\\fBVANTLE_PROJECT_ID\\fR\nValue of the option "
                             "\\fB\\-\\-project\\-id\\fR when it is not given on the command line "
                             "(launch list, upload).\n.sp\nAlso exported for child processes.\n"));
  EXPECT_THAT(env, HasSubstr(".TP\n\\fBVANTLE_ZZZ_EXTRA\\fR\nAn extra variable.\n"));
  // The parser's own options are no configuration keys.
  EXPECT_THAT(env, Not(HasSubstr("VANTLE_HELP")));
  EXPECT_THAT(env, Not(HasSubstr("VANTLE_VERSION")));
  // One entry per variable, in name order.
  std::vector<std::string> names;
  const auto lines = Lines(env);
  // The name stands on the line after ".TP". Testing i + 1 keeps that read in range and does not
  // wrap around when there are no lines.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] == ".TP") names.push_back(lines[i + 1]);
  }
  const std::vector<std::string> want = {"\\fBVANTLE_ENDPOINT\\fR", "\\fBVANTLE_PROJECT_ID\\fR",
                                         "\\fBVANTLE_TAG\\fR", "\\fBVANTLE_TIMEOUT\\fR",
                                         "\\fBVANTLE_ZZZ_EXTRA\\fR"};
  EXPECT_EQ(names, want);
}

}  // namespace
}  // namespace vantle::manpage
