/*
 * Compares complete drawings of small tables, so a change to padding, separators or alignment
 * shows up as a text difference. Each test configures columns, appends rows and calls Draw, which
 * returns the text. The last test also covers Render, which sends that text to the stream set with
 * SetOutput.
 */
#include "tables/table.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace vantle::tables {
namespace {

TEST(Table, DrawsTitleHeaderSeparatedBodyAndFooter) {
  std::vector<ColumnConfig> columns = {{"#", 1}, {"Name", 2}, {"Size", 3}};
  // Column numbers start at 1 but the vector index starts at 0, so this is "Name". The setting
  // affects body rows only: the heading and the footer's "x" stay centred.
  columns[1].AlignBody = Align::Left;
  columns[2].AlignBody = Align::Right;
  Table table("Demo", true, columns);
  table.AppendRow(NewGenericRow({"1", "alpha", "10 B"}));
  table.AppendRow(NewGenericRow({"22", "b", "1.500 KB"}));
  // The third footer cell is missing and is drawn empty.
  table.AppendFooter(NewGenericRow({"sum", "x"}));

  EXPECT_EQ(table.Draw(),
            "+------------------------+\n"
            "| Demo                   |\n"
            "+-----+-------+----------+\n"
            "|  #  | NAME  |   SIZE   |\n"
            "+-----+-------+----------+\n"
            "|  1  | alpha |     10 B |\n"
            "+-----+-------+----------+\n"
            "| 22  | b     | 1.500 KB |\n"
            "+-----+-------+----------+\n"
            "| sum |   x   |          |\n"
            "+-----+-------+----------+");
}

TEST(Table, ShortRowsFillTheFirstColumnsAndWideTitlesWidenTheLast) {
  // The title needs 24 characters but the columns only 8, counting padding and separator. The last
  // column takes all the slack and grows from 1 to 19, which centres "z" between 9 spaces on each
  // side.
  Table table("A rather long title line", false, {{"a", 1}, {"b", 2}});
  Rows rows;
  rows.Append(NewGenericRow({"x"}));
  rows.Append(NewGenericRow({"yy", "z"}));
  table.AppendRows(rows);

  EXPECT_EQ(table.Draw(),
            "+--------------------------+\n"
            "| A rather long title line |\n"
            "+----+---------------------+\n"
            "| x  |                     |\n"
            "+----+---------------------+\n"
            "| yy |          z          |\n"
            "+----+---------------------+");
}

TEST(Table, MultiLineAndWideCharacterCells) {
  Table table("T", false, {{"c", 1}, {"d", 2}});
  // The tallest cell sets the row height, so the second cell gets an empty line. "one" is centred
  // on the longest line, 9 characters wide.
  table.AppendRow(NewGenericRow({"one\ntwo lines", "12\u00b5s"}));
  // "12µs" is four characters wide although it takes five bytes.
  EXPECT_EQ(table.Draw(),
            "+------------------+\n"
            "| T                |\n"
            "+-----------+------+\n"
            "|    one    | 12\u00b5s |\n"
            "| two lines |      |\n"
            "+-----------+------+");
}

TEST(Table, RenderWritesTheTextAndALineFeed) {
  std::ostringstream out;
  SetOutput(&out);
  Table table("Out", false, {{"a", 1}});
  table.AppendRow(NewGenericRow({"v"}));
  const std::string text = table.Render();
  // The local stream must be detached before it goes out of scope, or the output pointer would
  // dangle.
  SetOutput(nullptr);
  EXPECT_EQ(out.str(), text + "\n");
  EXPECT_EQ(text, table.Draw());
}

}  // namespace
}  // namespace vantle::tables
