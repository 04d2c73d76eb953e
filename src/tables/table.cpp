/*
 * Collects rows as plain cells and lays them out as an ASCII box. Drawing takes two passes: the
 * first finds the number of columns and the width of each, the second pads every line to those
 * widths. Rows come out as header, body, footer, whatever order they were appended in. Rendering
 * adds the output side: it draws first, then ends the status line and writes under a lock shared
 * with the redirection of the output.
 */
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
  // Rows of every section with the header in capitals; widths follow the widest line of each
  // column.
  std::vector<std::pair<Section, Cells>> rows;
  if (header_) {
    Cells upper;
    for (const auto& name : *header_) upper.push_back(ToUpper(name));
    rows.emplace_back(Section::Header, std::move(upper));
  }
  for (const auto& r : body_) rows.emplace_back(Section::Body, r);
  for (const auto& r : footer_) rows.emplace_back(Section::Footer, r);

  // A row may have more cells than there are configured columns; the table grows to the longest
  // row, and the extra columns are left-aligned.
  std::size_t columns = columns_.size();
  for (const auto& [section, cells] : rows) columns = std::max(columns, cells.size());
  std::vector<std::size_t> widths(columns, 0);
  for (const auto& [section, cells] : rows) {
    for (std::size_t i = 0; i < cells.size(); i++) {
      for (const auto& line : CellLines(cells[i])) widths[i] = std::max(widths[i], CharCount(line));
    }
  }
  // Inner width of the box: every column with its two blanks plus the separators between columns.
  std::size_t inner = columns == 0 ? 0 : columns - 1;
  for (auto w : widths) inner += w + 2;
  const std::size_t title_width = CharCount(title_) + 2;
  // A title wider than the columns stretches the last one. Two columns of width 1 make an inner
  // width of 7; a 10-character title needs 12, so the last column grows by 5 to width 6.
  if (title_width > inner) {
    // With neither columns nor cells there is no last width to grow, so an empty column is made
    // first; its two blanks are the inner width of 2.
    if (columns == 0) {
      widths.push_back(0);
      columns = 1;
      inner = 2;
    }
    widths.back() += title_width - inner;
    inner = title_width;
  }

  auto align_of = [&](std::size_t column, Section section) {
    if (column >= columns_.size()) return Align::Left;
    const auto& c = columns_[column];
    return section == Section::Header ? c.AlignHeader
           : section == Section::Body ? c.AlignBody
                                      : c.AlignFooter;
  };
  std::string rule = "+";
  for (auto w : widths) rule += std::string(w + 2, '-') + "+";

  std::string out;
  out += "+" + std::string(inner, '-') + "+\n";
  out += "| " + Pad(title_, inner - 2, Align::Left) + " |\n";
  out += rule + "\n";
  for (const auto& [section, cells] : rows) {
    std::vector<std::vector<std::string>> lines(columns);
    // Starting at 1 gives a row without cells a blank line of its own.
    std::size_t height = 1;
    for (std::size_t i = 0; i < cells.size(); i++) {
      lines[i] = CellLines(cells[i]);
      height = std::max(height, lines[i].size());
    }
    for (std::size_t l = 0; l < height; l++) {
      out += "|";
      for (std::size_t i = 0; i < columns; i++) {
        // Cells that are missing or have fewer lines than the tallest one are filled with blanks,
        // which keeps the separators aligned.
        const std::string text = l < lines[i].size() ? lines[i][l] : std::string();
        out += " " + Pad(text, widths[i], align_of(i, section)) + " |";
      }
      out += "\n";
    }
    // The rule after the last row also closes the box; without rows, the one under the title does.
    out += rule + "\n";
  }
  out.pop_back();  // the final line feed is the caller's
  return out;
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
