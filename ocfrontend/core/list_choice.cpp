/*
 * Turns the row taken in the value chooser into a table index and an AUTO flag, and picks the skin
 * table for a list. ApplyListChoice finds the working index, its default and its flag by ListKind
 * and the record's select fields, and choose updates them in place. Only the program state changes
 * here; the caller redraws what the result names.
 */
#include "ocfrontend/core/list_choice.h"

#include "oclib/ocapi.h"

namespace ferrox {

namespace {

constexpr ListSkinLayout kLarge{"imgBackground_L", 16, 24, 95, 117, 118, 46, 151, 47, "_L"};
constexpr ListSkinLayout kSmall{"imgBackground_S", 14, 25, 58, 120, 72, 24, 153, 46, "_S"};

// Row 0 is AUTO (the Default index, the flag set); row r is index r - 1.
void choose(int row, std::int64_t size, std::int32_t& index, std::int32_t defaultIndex, bool& flag) {
  // With 5 entries, row 3 gives index 2. Row 6 gives index 5, fails the size test and leaves index
  // and flag as they were, as does -1.
  if (row == 0) {
    index = defaultIndex;
    flag = true;
  } else if (row > 0 && row - 1 < size) {
    index = row - 1;
    flag = false;
  }
}

}  // namespace

const ListSkinLayout& ListSkin(int skin) { return skin == kListLarge ? kLarge : kSmall; }

int ListSkinFor(int tag, std::size_t rows) { return tag == 2 && rows >= 8 ? kListLarge : kListSmall; }

ListRedraw ApplyListChoice(ProgramState& s, int row) {
  tagTuneConfig& w = s.WorkingConfig;
  const tagTuneConfig& d = s.DefaultConfig;
  ListRedraw redraw = ListRedraw::None;
  if (s.ListKind == kListKindCpu) {
    if (w.uiCpuSelect == 1) {
      choose(row, s.Data.RatioCount, w.uiMultipilerIdx, d.uiMultipilerIdx, s.AutoFlags[1]);
    } else {
      // Without a VCO table the count is 0, so only AUTO can be taken.
      const std::int64_t rows = s.Data.VcoTable ? s.Data.VcoRowCount : 0;
      choose(row, rows, w.uiCpuExtFreqIdx, d.uiCpuExtFreqIdx, s.AutoFlags[0]);
    }
    redraw = ListRedraw::CpuValue;
  } else if (s.ListKind == kListKindVoltage) {
    if (w.uiVoltSelect == kVoltAgp) {
      choose(row, kOcapiAgpVoltageCount, w.uiAgpVoltIdx, d.uiAgpVoltIdx, s.AutoFlags[3]);
    } else if (w.uiVoltSelect == kVoltMemory) {
      choose(row, kOcapiMemoryVoltageCount, w.uiMemVoltIdx, d.uiMemVoltIdx, s.AutoFlags[4]);
    } else {
      choose(row, kOcapiCpuVoltageCount, w.uiCpuVoltIdx, d.uiCpuVoltIdx, s.AutoFlags[2]);
    }
    redraw = ListRedraw::VoltValue;
  }
  // Recorded even when choose refused the row, so a reader has to check its range.
  s.ListResult = row;
  return redraw;
}

}  // namespace ferrox
