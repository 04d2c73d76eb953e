#pragma once
// A small terminal table renderer: a title line on top of an ASCII box ("+", "-", "|"), an optional
// header row in capitals, body rows with a separator line between them, an optional footer section,
// one blank on each side of every cell and a per-column alignment for body, header and footer.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vantle::tables {

// The cells of one row, in column order.
using Cells = std::vector<std::string>;

// Anything that can be shown as one table row.
class Row {
 public:
  virtual ~Row() = default;
  // The row's cells, in column order; fewer cells than columns leave the rest empty.
  virtual Cells GetRow() const = 0;
};

// A row made directly of texts.
struct GenericRow : Row {
  Cells Texts;
  Cells GetRow() const override { return Texts; }
};
GenericRow NewGenericRow(Cells texts);

// A list of rows appended together.
struct Rows {
  std::vector<Cells> Items;
  // Each row's cells, in order.
  const std::vector<Cells>& GetRows() const { return Items; }
  void Append(const Row& row) { Items.push_back(row.GetRow()); }
};

enum class Align { Left, Center, Right };

// Settings of one column; columns are numbered from 1.
struct ColumnConfig {
  std::string Name;
  int Number = 0;
  Align AlignBody = Align::Center;
  Align AlignHeader = Align::Center;
  Align AlignFooter = Align::Center;
};

// One statistics table.
class Table {
 public:
  // A table with the given title; the header row (column names) is shown only when `show_header`.
  Table(std::string title, bool show_header, std::vector<ColumnConfig> columns);

  // Appends a row to the footer section.
  void AppendFooter(const Row& row);
  // Appends one body row.
  void AppendRow(const Row& row);
  // Appends each row as a body row, in order.
  void AppendRows(const Rows& rows);
  // Draws the table, writes it followed by a line feed to the output (standard output unless
  // redirected with SetOutput) and returns the drawn text (without the final line feed).
  std::string Render() const;
  // Draws the table without writing it anywhere.
  std::string Draw() const;

 private:
  std::string title_;
  std::optional<Cells> header_;
  std::vector<ColumnConfig> columns_;
  std::vector<Cells> body_;
  std::vector<Cells> footer_;
};

// Redirects where Render writes (nullptr restores standard output). Used by tests.
void SetOutput(std::ostream* out);

}  // namespace vantle::tables
