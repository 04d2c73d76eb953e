#pragma once
// Result lists printed as aligned text columns ("table") or as an indented JSON array ("json").

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/models.hpp"
#include "common/error.hpp"

namespace vantle::displayers {

// One cell of a row: an integer, a text, a flag or a real number.
using Cell = std::variant<std::int64_t, std::string, bool, double>;
// One row: column name to cell.
using Row = std::map<std::string, Cell>;

// A result list that can print itself as columns or JSON.
class Displayable {
 public:
  virtual ~Displayable() = default;
  // Column name to header text.
  virtual std::map<std::string, std::string> ColMap() const = 0;
  // Column names in display order.
  virtual std::vector<std::string> Cols() const = 0;
  // Writes the list as indented JSON; returns the write error.
  virtual Status JSON(std::ostream& out) const = 0;
  // One row per list element.
  virtual std::vector<Row> KV() const = 0;
};

// Jobs: ID, Name, URL, ExternalID, Type.
struct VantleJob : Displayable {
  api::List<api::Job> Jobs;
  std::map<std::string, std::string> ColMap() const override;
  std::vector<std::string> Cols() const override;
  Status JSON(std::ostream& out) const override;
  std::vector<Row> KV() const override;
};

// Launches: ID, Name, Tags, Passed, Failed, Broken, Skipped, Ready.
struct VantleLaunch : Displayable {
  api::List<api::Launch> Launches;
  std::map<std::string, std::string> ColMap() const override;
  std::vector<std::string> Cols() const override;
  Status JSON(std::ostream& out) const override;
  std::vector<Row> KV() const override;
};

// Projects: ID, Name, Public.
struct VantleProject : Displayable {
  api::List<api::Project> Projects;
  std::map<std::string, std::string> ColMap() const override;
  std::vector<std::string> Cols() const override;
  Status JSON(std::ostream& out) const override;
  std::vector<Row> KV() const override;
};

// Test cases: ID, Name.
struct VantleTestCase : Displayable {
  api::List<api::TestCase> TestCases;
  std::map<std::string, std::string> ColMap() const override;
  std::vector<std::string> Cols() const override;
  Status JSON(std::ostream& out) const override;
  std::vector<Row> KV() const override;
};

// Test plan entries: ID, Selector.
struct VantleTestCaseInfo : Displayable {
  api::List<api::TestCaseInfo> TestCases;
  std::map<std::string, std::string> ColMap() const override;
  std::vector<std::string> Cols() const override;
  Status JSON(std::ostream& out) const override;
  std::vector<Row> KV() const override;
};

// Whether the output form is one Display knows: exactly "table" or "json".
bool KnownOutputType(std::string_view output);

// One print of a result list.
struct Displayer {
  std::string OutputType;  // "table" or "json", letter case counting
  std::string ColumnList;  // the `format` option: comma-separated column names, blanks ignored
  bool Header = true;      // print the header line
  const Displayable& Item;
  std::ostream& Out;

  // Prints Item in the form of OutputType; fails with "unknown output type" for any other form.
  Status Display() const;
};

// The table form: the given columns (all of the item's when the list is empty or starts with an
// empty name), header first when asked. An unknown column fails with "unknown column \"<name>\""
// before anything is written.
Status DisplayText(const Displayable& item, std::ostream& out, bool header,
                   const std::vector<std::string>& columns);

// The JSON form: 2-space indent, "<", ">" and "&" escaped, no trailing newline, "[]" for a list
// that is empty or was never filled.
Status WriteJSON(const nlohmann::ordered_json& value, std::ostream& out);

// Aligned columns: cells end at tab characters; in each block of consecutive lines that have a
// given column, that column is as wide as its widest cell plus `padding` blanks. The last cell of a
// line is not padded. Widths count characters, not bytes. Nothing reaches the output before Flush.
class TabWriter {
 public:
  explicit TabWriter(std::ostream& out, std::size_t padding = 4) : out_(out), padding_(padding) {}
  void Write(std::string_view text) { buffer_.append(text); }
  // Writes the aligned text; returns the write error.
  Status Flush();

 private:
  using Line = std::vector<std::string>;
  void Format(std::string& out, const std::vector<Line>& lines, std::size_t begin, std::size_t end,
              std::size_t column, std::vector<std::size_t>& widths) const;
  void WriteLines(std::string& out, const std::vector<Line>& lines, std::size_t begin,
                  std::size_t end, const std::vector<std::size_t>& widths) const;

  std::ostream& out_;
  std::size_t padding_;
  std::string buffer_;
};

}  // namespace vantle::displayers
