/*
 * Turns one set of readings into the whole content of the display, without keeping any state. One
 * chain of conditions sets the priority: error flag, running, done, DSP data, link up, and ready
 * for what is left. With several status bits set the earlier test wins, so 0x12 shows as running
 * although the done bit is set too. Run is enabled in the done and ready branches alone.
 */
#include "cabletester/display_table.h"

#include <QtGlobal>

namespace lpx {

namespace {

// The page's texts, marked for the translation tools in the page's context.
const char* const kNoInfo = QT_TRANSLATE_NOOP("LPXPage", "no info");
const char* const kNoLink = QT_TRANSLATE_NOOP("LPXPage", "no link");
const char* const kError = QT_TRANSLATE_NOOP("LPXPage", "Error");
const char* const kRunning = QT_TRANSLATE_NOOP("LPXPage", "LPX: Running");
const char* const kTestRunning = QT_TRANSLATE_NOOP("LPXPage", "Test running");
const char* const kDone = QT_TRANSLATE_NOOP("LPXPage", "LPX: Done");
const char* const kDspActive = QT_TRANSLATE_NOOP("LPXPage", "DSP active");
const char* const kDspData = QT_TRANSLATE_NOOP("LPXPage", "DSP data");
const char* const kReady = QT_TRANSLATE_NOOP("LPXPage", "LPX: Ready");

Cell own(const char* text) { return {text, true}; }
Cell adapters(const std::string& text) { return {text, false}; }

void fill(std::array<Cell, 4>& cells, const Cell& c) { cells.fill(c); }

// The pair states whose distance to the fault means something.
bool showsDistance(const std::string& state) {
  // The states are matched by their exact text, so one spelled differently shows no distance.
  return state == "Open cable" || state == "Short cable" || state == "Impedance mismatch";
}

}  // namespace

DisplayRow displayRow(const PageReadings& r) {
  DisplayRow row;
  if (r.errorFlag) {
    row.kind = DisplayRow::Kind::Error;
    row.link = own(kNoInfo);
    row.testStatus = own(kError);
    fill(row.distance, own(kNoInfo));
    fill(row.status, own(kNoInfo));
  } else if (r.testStatus & SLPX_STATUS_RUNNING) {
    row.kind = DisplayRow::Kind::Running;
    row.link = own(kNoLink);
    row.testStatus = own(kRunning);
    fill(row.distance, own(kTestRunning));
    fill(row.status, own(kTestRunning));
  } else if (r.testStatus & SLPX_STATUS_DONE) {
    row.kind = DisplayRow::Kind::Done;
    row.link = own(kNoLink);
    row.runEnabled = true;
    row.testStatus = own(kDone);
    for (std::size_t k = 0; k < 4; ++k) {
      // Decided pair by pair: "Open cable" with the distance "12" shows 12, while a pair in a
      // state outside the three shows "no info" whatever its distance says.
      row.distance[k] = showsDistance(r.pairState[k]) ? adapters(r.distance[k]) : own(kNoInfo);
      // The state comes from the readings, yet it goes through the translation lookup, unlike the
      // distance.
      row.status[k] = Cell{r.pairState[k], true};
    }
  } else if (r.testStatus & SLPX_STATUS_DSP_DATA) {
    row.kind = DisplayRow::Kind::DspData;
    row.link = adapters(r.linkSpeed);
    row.testStatus = own(kDspActive);
    // Compared as text. At "1000" the one cable length fills all four distance cells; at "100"
    // they show "no info".
    bool gigabit = r.linkSpeed == "1000";
    fill(row.distance, gigabit ? adapters(r.cableLength) : own(kNoInfo));
    fill(row.status, gigabit ? own(kDspData) : own(kNoInfo));
  } else if (r.linkUp) {
    row.kind = DisplayRow::Kind::LinkUp;
    row.link = adapters(r.linkSpeed);
    row.testStatus = own(kDspActive);
    fill(row.distance, own(kNoInfo));
    fill(row.status, own(kNoInfo));
  } else {
    row.kind = DisplayRow::Kind::Ready;
    row.link = own(kNoLink);
    row.runEnabled = true;
    row.testStatus = own(kReady);
    fill(row.distance, own(kNoInfo));
    fill(row.status, own(kNoInfo));
  }
  return row;
}

}  // namespace lpx
