#include "tables/table.hpp"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <utility>

#include "common/text.hpp"
#include "logger/status_line.hpp"

namespace vantle::tables {
namespace {

// Guards the pointer below and the write through it, so two tables rendered at once do not mix.
// The stream is not owned and must outlive its use here.
std::mutex output_mu;
std::ostream* output = nullptr;

// The lines of a cell (a cell with line feeds spans several lines of its row).
std::vector<std::string> CellLines(const std::string& cell) {
  return Split(cell, "\n");
}

// Text longer than the width is returned whole, never cut. When centring leaves an odd blank it
// goes to the right: "abc" in width 6 gets one blank before and two after.
std::string Pad(const std::string& text, std::size_t width, Align align) {
  const std::size_t length = CharCount(text);
  const std::size_t space = width > length ? width - length : 0;
  std::size_t left = 0;
  if (align == Align::Center) left = space / 2;
  if (align == Align::Right) left = space;
  return std::string(left, ' ') + text + std::string(space - left, ' ');
}

enum class Section { Header, Body, Footer };
using SectionRow = std::pair<Section, Cells>;

// Where every row goes and how wide each column is.
struct Layout {
  std::vector<SectionRow> rows;     // header, body and footer rows, in that order
  std::vector<std::size_t> widths;  // per column, the width of its widest line
  std::size_t inner = 0;            // the width inside the box
};

// The rows of every section in order, the header's names in capitals.
std::vector<SectionRow> SectionRows(const std::optional<Cells>& header,
                                    const std::vector<Cells>& body,
                                    const std::vector<Cells>& footer) {
  std::vector<SectionRow> rows;
  if (header) {
    Cells upper;
    for (const auto& name : *header) upper.push_back(ToUpper(name));
    rows.emplace_back(Section::Header, std::move(upper));
  }
  for (const auto& r : body) rows.emplace_back(Section::Body, r);
  for (const auto& r : footer) rows.emplace_back(Section::Footer, r);
  return rows;
}

// Widths follow the widest line of each column (at least `configured` columns); a title wider than
// the columns widens the last one.
Layout LayOut(const std::string& title, std::size_t configured, std::vector<SectionRow> rows) {
  Layout layout;
  std::size_t columns = configured;
  for (const auto& [section, cells] : rows) columns = std::max(columns, cells.size());
  layout.widths.assign(columns, 0);
  for (const auto& [section, cells] : rows) {
    for (std::size_t i = 0; i < cells.size(); i++) {
      for (const auto& line : CellLines(cells[i])) {
        layout.widths[i] = std::max(layout.widths[i], CharCount(line));
      }
    }
  }
  // Inner width of the box: every column with its two blanks plus the separators between columns.
  layout.inner = columns == 0 ? 0 : columns - 1;
  for (auto w : layout.widths) layout.inner += w + 2;
  const std::size_t title_width = CharCount(title) + 2;
  if (title_width > layout.inner) {
    if (layout.widths.empty()) {
      layout.widths.push_back(0);
      layout.inner = 2;
    }
    layout.widths.back() += title_width - layout.inner;
    layout.inner = title_width;
  }
  layout.rows = std::move(rows);
  return layout;
}

Align AlignOf(const std::vector<ColumnConfig>& columns, std::size_t column, Section section) {
  if (column >= columns.size()) return Align::Left;
  const ColumnConfig& c = columns[column];
  return section == Section::Header ? c.AlignHeader
         : section == Section::Body ? c.AlignBody
                                    : c.AlignFooter;
}

// The lines of one row: a cell's lines stacked, every line padded to its column's width.
std::string DrawRow(const Layout& layout, const std::vector<ColumnConfig>& config,
                    const SectionRow& row) {
  const auto& [section, cells] = row;
  const std::size_t columns = layout.widths.size();
  std::vector<std::vector<std::string>> lines(columns);
  std::size_t height = 1;
  for (std::size_t i = 0; i < cells.size(); i++) {
    lines[i] = CellLines(cells[i]);
    height = std::max(height, lines[i].size());
  }
  std::string out;
  for (std::size_t l = 0; l < height; l++) {
    out += "|";
    for (std::size_t i = 0; i < columns; i++) {
      const std::string text = l < lines[i].size() ? lines[i][l] : std::string();
      out += " " + Pad(text, layout.widths[i], AlignOf(config, i, section)) + " |";
    }
    out += "\n";
  }
  return out;
}

// The box: the title, then each row followed by a rule; without the final line feed.
std::string DrawLayout(const std::string& title, const std::vector<ColumnConfig>& config,
                       const Layout& layout) {
  std::string rule = "+";
  for (auto w : layout.widths) rule += std::string(w + 2, '-') + "+";
  std::string out;
  out += "+" + std::string(layout.inner, '-') + "+\n";
  out += "| " + Pad(title, layout.inner - 2, Align::Left) + " |\n";
  out += rule + "\n";
  for (const SectionRow& row : layout.rows) out += DrawRow(layout, config, row) + rule + "\n";
  out.pop_back();  // the final line feed is the caller's
  return out;
}

}  // namespace

GenericRow NewGenericRow(Cells texts) {
  GenericRow row;
  row.Texts = std::move(texts);
  return row;
}

void SetOutput(std::ostream* out) {
  std::lock_guard lock(output_mu);
  output = out;
}

Table::Table(std::string title, bool show_header, std::vector<ColumnConfig> columns)
    : title_(std::move(title)), columns_(std::move(columns)) {
  // Sorting comes first because the header names and the alignments are both taken by position
  // afterwards. The numbers give only the order; a gap between them makes no empty column.
  std::sort(columns_.begin(), columns_.end(),
            [](const ColumnConfig& a, const ColumnConfig& b) { return a.Number < b.Number; });
  if (show_header) {
    Cells names;
    for (const auto& c : columns_) names.push_back(c.Name);
    header_ = std::move(names);
  }
}

void Table::AppendFooter(const Row& row) {
  // The cells are taken now, so later changes to the row do not reach the table.
  footer_.push_back(row.GetRow());
}

void Table::AppendRow(const Row& row) {
  body_.push_back(row.GetRow());
}

void Table::AppendRows(const Rows& rows) {
  for (const auto& cells : rows.GetRows()) body_.push_back(cells);
}

std::string Table::Draw() const {
  return DrawLayout(title_, columns_,
                    LayOut(title_, columns_.size(), SectionRows(header_, body_, footer_)));
}

std::string Table::Render() const {
  std::string text = Draw();
  // The statistics close a run: a progress line still on the terminal goes away for good.
  logger::EndStatusLine();
  std::lock_guard lock(output_mu);
  std::ostream& out = output ? *output : std::cout;
  // Text and line feed go out as one string while the lock is held.
  out << text + "\n";
  out.flush();
  return text;
}

}  // namespace vantle::tables
