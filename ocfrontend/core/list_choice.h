// The value chooser's logic: which of its two skins a list takes, where
// its controls lie in each, and what its Apply does with the chosen row (a
// tuning value, whose row 0 is "AUTO", or a preset row).
#pragma once

#include <cstddef>

#include "ocfrontend/core/program_state.h"

namespace ferrox {

inline constexpr int kListLarge = 1;
inline constexpr int kListSmall = 2;
inline constexpr int kListKindCpu = 0;
inline constexpr int kListKindVoltage = 1;
inline constexpr int kListKindPreset = 2;

struct ListSkinLayout {
  const char* background;          // the picture source of the skin
  int listLeft, listTop, listWidth, listHeight;
  int closeLeft;
  int applyLeft, applyTop, applyWidth;
  const char* applySet;  // "_L" or "_S"
};
const ListSkinLayout& ListSkin(int skin);
// Large only for the main window's performance list (tag 2) of 8 rows or more.
int ListSkinFor(int tag, std::size_t rows);

// What the tuning panel redraws after an Apply.
enum class ListRedraw { None, CpuValue, VoltValue };

// ApplyClick with the list box's row (-1: none chosen): the value and its
// AUTO flag for a tuning list, the row for a preset list; ListResult takes
// the row. A row past the value's real table changes nothing.
ListRedraw ApplyListChoice(ProgramState& state, int row);

}  // namespace ferrox
