// Where the printed registration forms put their rows: the one home of the
// layout that the print view draws and the paper reader reads back.
//
// In the low-English mapping (0.01 inch, y upward from the top-left corner
// of the printable area): rows 18 apart, columns 250 apart from x = 50; the
// fax-back form's rows from y = -100, 53 a column, the mail-back form's
// from y = -370, 38 a column. A later column skips the rows that a long
// value of an earlier column still covers: each row of a column has 16
// cells, and a value covers max(its length in bytes, 16) of them from its
// column's first cell (a table of 8-bit entries, one per row index). The
// test for a full column is made only after a row is written, so a column
// whose skipped rows push it past its last row goes on below it.
//
// Plain C++.
#pragma once

#include <cstddef>
#include <vector>

namespace velko::formats {

inline constexpr int kFormRowPitch = 18;
inline constexpr int kFormColumnPitch = 250;
inline constexpr int kFormFirstColumnX = 50;
inline constexpr int kFormCellsPerColumn = 16;
inline constexpr int kFaxBackFirstRowY = -100;
inline constexpr int kFaxBackLastRow = 52;
inline constexpr int kMailBackFirstRowY = -370;
inline constexpr int kMailBackLastRow = 37;

struct FormSlot {
  int column = 1;  // from 1
  int row = 0;     // from 0
  int x = 0, y = 0;  // the row's top-left corner, low-English units
};

// The places of rows whose values are `valueLengths` bytes long, in print
// order, on a form whose first row is at `firstRowY` and whose columns end
// after row `lastRow`.
std::vector<FormSlot> LayOutFormRows(const std::vector<size_t>& valueLengths, int firstRowY,
                                     int lastRow);

}  // namespace velko::formats
