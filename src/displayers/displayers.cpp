#include "displayers/displayers.hpp"

#include <algorithm>
#include <cctype>
#include <ostream>

#include <fmt/format.h>

#include "common/secrets.hpp"
#include "common/text.hpp"

namespace vantle::displayers {
namespace {

using Json = nlohmann::ordered_json;

// Every kind's header text is the column name itself.
std::map<std::string, std::string> SelfNamed(const std::vector<std::string>& cols) {
  std::map<std::string, std::string> out;
  for (const auto& col : cols) out[col] = col;
  return out;
}

// A list as a JSON array; an empty list prints [] whether or not it was ever filled.
template <class T>
Status ListJSON(const api::List<T>& list, std::ostream& out) {
  return WriteJSON(list.empty() ? Json::array() : Json(list), out);
}

std::string CellText(const Cell& cell) {
  struct Visitor {
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    // The server's texts: no control character reaches the terminal or a CI log.
    std::string operator()(const std::string& s) const { return ReplaceControlChars(s); }
    std::string operator()(bool b) const { return FormatBool(b); }
    std::string operator()(double d) const { return fmt::format("{:f}", d); }
  };
  return std::visit(Visitor{}, cell);
}

// The count of the first statistic entry whose status equals `status` ignoring letter case.
std::int64_t CountOf(const api::Launch& launch, std::string_view status) {
  const std::string wanted = ToLower(status);
  for (const auto& entry : launch.Statistic) {
    if (ToLower(entry.Status) == wanted) return entry.Count;
  }
  // A launch without an entry for the status shows 0, not an empty cell.
  return 0;
}

// Removes every whitespace character, splits at commas and drops empty pieces.
std::vector<std::string> ColumnNames(std::string_view list) {
  std::string compact;
  for (char c : list) {
    // The cast is needed because std::isspace is undefined for negative values, which bytes of
    // non-ASCII text can be where char is signed.
    if (!std::isspace(static_cast<unsigned char>(c))) compact.push_back(c);
  }
  std::vector<std::string> out;
  // "ID, Name,," gives ID and Name. Commas alone give an empty list, which DisplayText treats as
  // no choice of columns.
  for (auto& piece : Split(compact, ",")) {
    if (!piece.empty()) out.push_back(std::move(piece));
  }
  return out;
}

// Escapes the two line separators that JavaScript does not accept inside strings, as the usual
// JSON encoders for the web do.
std::string EscapeLineSeparators(std::string text) {
  static const std::pair<std::string_view, std::string_view> kSeparators[] = {
      {"\xE2\x80\xA8", "\\u2028"}, {"\xE2\x80\xA9", "\\u2029"}};
  for (const auto& [raw, escaped] : kSeparators) {
    for (auto pos = text.find(raw); pos != std::string::npos; pos = text.find(raw, pos)) {
      text.replace(pos, raw.size(), escaped);
      // The three raw bytes have become six characters, so the search resumes behind them.
      pos += escaped.size();
    }
  }
  return text;
}

}  // namespace

// ---- kinds -----------------------------------------------------------------------------------

std::vector<std::string> VantleJob::Cols() const {
  // This order is the print order when the user names no columns; ColMap cannot supply it, since a
  // std::map sorts by name.
  return {"ID", "Name", "URL", "ExternalID", "Type"};
}
std::map<std::string, std::string> VantleJob::ColMap() const {
  return SelfNamed(Cols());
}
// Serializes the list itself and not the rows of KV, so neither the column choice nor the header
// setting affects JSON output.
Status VantleJob::JSON(std::ostream& out) const {
  return ListJSON(Jobs, out);
}
std::vector<Row> VantleJob::KV() const {
  std::vector<Row> rows;
  for (const auto& job : Jobs) {
    // A row carries every column of the kind, whatever the user chose; DisplayText makes the
    // selection.
    rows.push_back({{"ID", job.ID},
                    {"Name", job.Name},
                    {"URL", job.URL},
                    {"ExternalID", job.ExternalID},
                    {"Type", job.Type}});
  }
  return rows;
}

std::vector<std::string> VantleLaunch::Cols() const {
  return {"ID", "Name", "Tags", "Passed", "Failed", "Broken", "Skipped", "Ready"};
}
std::map<std::string, std::string> VantleLaunch::ColMap() const {
  return SelfNamed(Cols());
}
Status VantleLaunch::JSON(std::ostream& out) const {
  return ListJSON(Launches, out);
}
std::vector<Row> VantleLaunch::KV() const {
  std::vector<Row> rows;
  for (const auto& launch : Launches) {
    // A cell holds a single value, so the tag names are joined into one text such as "smoke,api".
    std::vector<std::string> tags;
    for (const auto& tag : launch.Tags) tags.push_back(tag.Name);
    rows.push_back({{"ID", launch.ID},
                    {"Name", launch.Name},
                    {"Tags", Join(tags, ",")},
                    {"Passed", CountOf(launch, "Passed")},
                    {"Failed", CountOf(launch, "Failed")},
                    {"Broken", CountOf(launch, "Broken")},
                    {"Skipped", CountOf(launch, "Skipped")},
                    {"Ready", launch.Ready}});
  }
  return rows;
}

std::vector<std::string> VantleProject::Cols() const {
  return {"ID", "Name", "Public"};
}
std::map<std::string, std::string> VantleProject::ColMap() const {
  return SelfNamed(Cols());
}
Status VantleProject::JSON(std::ostream& out) const {
  return ListJSON(Projects, out);
}
std::vector<Row> VantleProject::KV() const {
  std::vector<Row> rows;
  for (const auto& project : Projects) {
    // Public stays a bool in the row and becomes text only in CellText.
    rows.push_back({{"ID", project.ID}, {"Name", project.Name}, {"Public", project.Public}});
  }
  return rows;
}

std::vector<std::string> VantleTestCase::Cols() const {
  return {"ID", "Name"};
}
std::map<std::string, std::string> VantleTestCase::ColMap() const {
  return SelfNamed(Cols());
}
Status VantleTestCase::JSON(std::ostream& out) const {
  return ListJSON(TestCases, out);
}
std::vector<Row> VantleTestCase::KV() const {
  std::vector<Row> rows;
  for (const auto& test_case : TestCases) {
    rows.push_back({{"ID", test_case.ID}, {"Name", test_case.Name}});
  }
  return rows;
}

std::vector<std::string> VantleTestCaseInfo::Cols() const {
  return {"ID", "Selector"};
}
std::map<std::string, std::string> VantleTestCaseInfo::ColMap() const {
  return SelfNamed(Cols());
}
Status VantleTestCaseInfo::JSON(std::ostream& out) const {
  return ListJSON(TestCases, out);
}
std::vector<Row> VantleTestCaseInfo::KV() const {
  std::vector<Row> rows;
  for (const auto& info : TestCases) {
    rows.push_back({{"ID", info.ID}, {"Selector", info.Selector}});
  }
  return rows;
}

// ---- forms -----------------------------------------------------------------------------------

bool KnownOutputType(std::string_view output) {
  // Keep these names in step with the branches in Display. Both compare exactly, so "JSON" is
  // unknown.
  return output == "table" || output == "json";
}

Status Displayer::Display() const {
  if (OutputType == "json") return Item.JSON(Out);
  if (OutputType == "table") return DisplayText(Item, Out, Header, ColumnNames(ColumnList));
  return Fail("unknown output type");
}

Status DisplayText(const Displayable& item, std::ostream& out, bool header,
                   const std::vector<std::string>& columns) {
  // An empty first name counts as no list at all. A name given twice prints its column twice.
  const std::vector<std::string> cols =
      (!columns.empty() && !columns.front().empty()) ? columns : item.Cols();
  const auto col_map = item.ColMap();
  // Unknown names fail before anything is written, with or without the header line: a row cell of
  // a column the kind lacks has no value to show.
  std::vector<std::string> headers;
  for (const auto& col : cols) {
    // Names match by exact case: "id" is refused where the kind has "ID".
    auto found = col_map.find(col);
    if (found == col_map.end()) return Fail(fmt::format("unknown column {}", Quote(col)));
    headers.push_back(found->second);
  }
  TabWriter writer(out, 4);
  if (header) writer.Write(Join(headers, "\t") + "\n");
  for (const Row& row : item.KV()) {
    std::vector<std::string> cells;
    // Each name has passed the ColMap check and the rows use the same names, so at finds a cell.
    for (const auto& col : cols) cells.push_back(CellText(row.at(col)));
    writer.Write(Join(cells, "\t") + "\n");
  }
  return writer.Flush();
}

Status WriteJSON(const nlohmann::ordered_json& value, std::ostream& out) {
  std::string text;
  try {
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
    // throw and nothing would be printed.
    text = value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return Fail(PlainLibraryMessage(e.what()));
  }
  // Escaping works on the finished text, because dump would escape the backslashes again if they
  // were put into the values.
  out << EscapeLineSeparators(EscapeHTMLInJSON(text));
  // Flushing first makes a failed write show in the stream state tested next.
  out.flush();
  if (!out) return Fail("write error: the output stream failed");
  return Ok();
}

// ---- aligned columns -------------------------------------------------------------------------

Status TabWriter::Flush() {
  std::vector<Line> lines;
  const bool ends_with_newline = !buffer_.empty() && buffer_.back() == '\n';
  for (auto& text : Split(buffer_, "\n")) lines.push_back(Split(text, "\t"));
  // The piece after the final newline is not a line of its own.
  if (ends_with_newline || buffer_.empty()) lines.pop_back();
  // Clearing before the write means that a second Flush does not print the same text again, even
  // after a failure.
  buffer_.clear();

  std::string result;
  std::vector<std::size_t> widths;
  Format(result, lines, 0, lines.size(), 0, widths);
  // WriteLines ends every line with a newline, so the one added to an unterminated last line is
  // taken back.
  if (!ends_with_newline && !result.empty() && result.back() == '\n') result.pop_back();
  out_ << result;
  out_.flush();
  if (!out_) return Fail("write error: the output stream failed");
  return Ok();
}

// Lays out lines [begin, end) from `column` on. A column block is a run of consecutive lines that
// all have a tab-terminated cell in that column; it gets one width, and the columns to its right
// are laid out inside the block the same way.
void TabWriter::Format(std::string& out, const std::vector<Line>& lines, std::size_t begin,
                       std::size_t end, std::size_t column,
                       std::vector<std::size_t>& widths) const {
  // The last cell of a line has no tab behind it and does not count: "a\tb" has column 0 but not
  // column 1.
  auto has_column = [&](std::size_t i) { return column + 1 < lines[i].size(); };
  std::size_t line0 = begin;
  for (std::size_t i = begin; i < end; ++i) {
    if (!has_column(i)) continue;
    // The lines from line0 up to i lack this column, so the widths known so far are enough to
    // write them, and they must come out before the block.
    WriteLines(out, lines, line0, i, widths);
    line0 = i;
    std::size_t width = 0;
    for (; i < end && has_column(i); ++i) {
      // With a padding of 4, the cells "ID" and "1234" give a width of 8, so WriteLines adds six
      // spaces to the first and four to the second.
      width = std::max(width, CharCount(lines[i][column]) + padding_);
    }
    // On entry widths holds one width for each column to the left, so its size equals column. The
    // pop after the recursion restores that for the next block, which gets a width of its own.
    widths.push_back(width);
    Format(out, lines, line0, i, column + 1, widths);
    widths.pop_back();
    // Line i is known to lack this column, so the outer increment may step past it; line0 still
    // marks it for a later WriteLines.
    line0 = i;
    if (i == end) break;
  }
  WriteLines(out, lines, line0, end, widths);
}

void TabWriter::WriteLines(std::string& out, const std::vector<Line>& lines, std::size_t begin,
                           std::size_t end, const std::vector<std::size_t>& widths) const {
  for (std::size_t i = begin; i < end; ++i) {
    const Line& line = lines[i];
    for (std::size_t j = 0; j < line.size(); ++j) {
      out += line[j];
      if (j < widths.size() && j + 1 < line.size()) {
        // This must be the same count that Format used, or the padding would miss the measured
        // width.
        const std::size_t count = CharCount(line[j]);
        if (widths[j] > count) out.append(widths[j] - count, ' ');
      }
    }
    out += '\n';
  }
}

}  // namespace vantle::displayers
