#include "formats/FormLayout.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace velko::formats {

std::vector<FormSlot> LayOutFormRows(const std::vector<size_t>& valueLengths, int firstRowY,
                                     int lastRow) {
  std::vector<FormSlot> slots;
  slots.reserve(valueLengths.size());
  // How far the text of each row reaches, in cells of 16 per column.
  std::array<uint8_t, 256> reach{};
  int column = 1;
  int row = 0;
  int x = kFormFirstColumnX;
  int y = firstRowY;
  for (const size_t length : valueLengths) {
    if (column >= 2) {
      // Rows still covered by a long value of an earlier column.
      while (row < static_cast<int>(reach.size()) &&
             reach[static_cast<size_t>(row)] > (column - 1) * kFormCellsPerColumn) {
        uint8_t& entry = reach[static_cast<size_t>(row)];
        if (entry < column * kFormCellsPerColumn) {
          entry = static_cast<uint8_t>(column * kFormCellsPerColumn);
        }
        ++row;
        y -= kFormRowPitch;
      }
    }
    if (row < static_cast<int>(reach.size())) {
      reach[static_cast<size_t>(row)] = static_cast<uint8_t>(
          (column - 1) * kFormCellsPerColumn +
          static_cast<int>(std::max<size_t>(length, kFormCellsPerColumn)));
    }
    slots.push_back(FormSlot{column, row, x, y});
    ++row;
    y -= kFormRowPitch;
    if (row > lastRow) {
      ++column;
      x += kFormColumnPitch;
      row = 0;
      y = firstRowY;
    }
  }
  return slots;
}

}  // namespace velko::formats
