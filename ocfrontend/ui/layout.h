// Where the controls of the forms lie. The artwork (art/make_art.py) draws
// the frames and wells of the backgrounds around these places.
#pragma once

namespace ferrox::layout {

struct Place {
  const char* name;
  int left, top, width, height;
};

// A readout: the digit group prefix + 1 ... prefix + width, one glyph each.
struct Readout {
  const char* prefix;
  int left, top, width;
  char size;  // 'S', 'M' or 'L'
};

inline constexpr int kGlyphWidthS = 6, kGlyphHeightS = 9;
inline constexpr int kGlyphWidthM = 9, kGlyphHeightM = 12;
inline constexpr int kGlyphWidthL = 22, kGlyphHeightL = 27;

// The main window: client area 684 x 441, skin 504 x 313: a top band 156
// high and a left block 237 wide, so that the tuning panel, docked at
// (237, 156), lies in the corner beside them and covers nothing of them.
inline constexpr int kMainClientWidth = 684, kMainClientHeight = 441;
inline constexpr Readout kMainReadouts[] = {
    {"imgCPU", 290, 26, 7, 'L'},        {"imgCPUExt", 290, 62, 7, 'M'},  {"imgFSB", 362, 62, 7, 'M'},
    {"imgCPURatio", 434, 62, 4, 'M'},   {"imgCPUTemp", 110, 95, 3, 'M'}, {"imgMBTemp", 452, 87, 3, 'M'},
    {"imgCPUFan", 20, 182, 5, 'M'},     {"imgPowerFan", 434, 100, 5, 'M'},
    {"imgChassisFan", 434, 113, 5, 'M'}, {"imgCPUVolt", 208, 70, 5, 'M'},
    {"imgMemoryVolt", 434, 126, 5, 'M'}, {"imgAGPVolt", 434, 139, 5, 'M'},
    {"imgCPU1Perf", 176, 199, 3, 'M'},  {"imgCPU2Perf", 176, 215, 3, 'M'},
};

// Picture buttons and their picture sets (name + "Up", "Ov", "Dn", ...).
struct Button {
  const char* name;
  int left, top, width, height;
  int tag;
  const char* states;  // the picture suffixes, blank-separated
};
inline constexpr Button kMainButtons[] = {
    {"imgDef", 10, 236, 68, 22, 1, "Up Ov Dn Se"},      {"imgGame", 84, 236, 68, 22, 2, "Up Ov Dn Se"},
    {"imgQuiet", 158, 236, 68, 22, 3, "Up Ov Dn Se"},   {"img1", 10, 264, 44, 20, 4, "Up Ov Dn Se Dis"},
    {"img2", 58, 264, 44, 20, 5, "Up Ov Dn Se Dis"},    {"img3", 106, 264, 44, 20, 6, "Up Ov Dn Se Dis"},
    {"imgSave", 158, 264, 64, 20, 7, "Up Ov Dn Se Dis"}, {"imgClose", 476, 5, 20, 14, 8, "Up Ov Dn"},
    {"imgMin", 452, 5, 20, 14, 9, "Up Ov Dn"},          {"imgHelp", 10, 290, 44, 18, 10, "Up Ov Dn"},
    {"imgWeb", 58, 290, 44, 18, 11, "Up Ov Dn"},        {"imgPrefer", 106, 290, 44, 18, 12, "Up Ov Dn"},
    {"imgT", 158, 290, 64, 18, 13, "Up Ov Dn"},
};
inline constexpr Place kMainExpand{"imgExpand", 484, 136, 16, 16};
inline constexpr Place kMainUsageBars[] = {{"imgCPU1Perf", 90, 200, 79, 10}, {"imgCPU2Perf", 90, 216, 79, 10}};
inline constexpr Place kMainHT{"imgHT", 208, 200, 26, 26};
inline constexpr Place kMainHTBarMask{"imgHTBarMask", 88, 214, 116, 14};
inline constexpr Place kMainCpuBar{"imgCPUBar", 140, 121, 220, 14};
inline constexpr Place kMainLabels[] = {
    {"lblSystem", 372, 87, 60, 12},  {"lblPower", 372, 100, 60, 12}, {"lblChassis", 372, 113, 60, 12},
    {"lblMemory", 372, 126, 60, 12}, {"lblAGP", 372, 139, 60, 12},   {"lblCPUUsage", 90, 184, 110, 14},
};

// The countdown window.
inline constexpr int kGetUserKeyClientWidth = 354, kGetUserKeyClientHeight = 90;
inline constexpr Place kTip{"Tip", 20, 18, 310, 20};
inline constexpr Place kCountDownStatus{"CountDownStatus", 20, 46, 310, 20};

// The dialogs' client areas.
inline constexpr int kConfirmClientWidth = 353, kConfirmClientHeight = 205;
inline constexpr int kTuneClientWidth = 588, kTuneClientHeight = 351;
inline constexpr int kListClientWidth = 625, kListClientHeight = 190;
inline constexpr int kSaveClientWidth = 276, kSaveClientHeight = 141;
inline constexpr int kPreferClientWidth = 364, kPreferClientHeight = 178;

// The confirmation dialog: the two text lines, the buttons' size (they lie
// at y = 63, placed by mode). The lines reach to the text well's right end,
// room for the longest question on one line.
inline constexpr Place kConfirmTexts[] = {{"txtMode", 40, 18, 296, 16}, {"txtMode2", 40, 39, 296, 16}};
inline constexpr int kConfirmButtonWidth = 42, kConfirmButtonHeight = 16;

// The tuning panel (skin 320 x 190): the buttons by Tag, the value groups,
// the labels, the unit mask and the test program's box.
struct TagPlace {
  const char* name;
  int tag;
  int left, top, width, height;
  const char* pictures;  // the source set: name + "Up", "Ov", "Dn"
};
inline constexpr TagPlace kTuneButtons[] = {
    {"imgMinCPU", 5, 18, 42, 16, 16, "imgMin"},    {"imgAddCPU", 0, 124, 42, 16, 16, "imgAdd"},
    {"imgShoCPU", 10, 142, 42, 16, 16, "imgSho"},  {"imgMinVolt", 6, 18, 82, 16, 16, "imgMin"},
    {"imgAddVolt", 1, 124, 82, 16, 16, "imgAdd"},  {"imgShoVolt", 11, 142, 82, 16, 16, "imgSho"},
    {"imgMinTemp", 9, 18, 122, 16, 16, "imgMin"},  {"imgAddTemp", 4, 84, 122, 16, 16, "imgAdd"},
    {"imgMinFan", 8, 118, 122, 16, 16, "imgMin"},  {"imgAddFan", 3, 170, 122, 16, 16, "imgAdd"},
    {"imgBwe", 14, 206, 156, 40, 16, "imgBwe"},    {"imgRun", 13, 250, 156, 40, 16, "imgRun"},
    {"imgApy", 15, 250, 128, 60, 20, "imgApy"},    {"imgOpt0", 16, 170, 38, 12, 12, "imgOpt"},
    {"imgOpt1", 17, 170, 54, 12, 12, "imgOpt"},    {"imgOpt2", 18, 170, 84, 12, 12, "imgOpt"},
    {"imgOpt3", 19, 216, 84, 12, 12, "imgOpt"},    {"imgOpt4", 20, 262, 84, 12, 12, "imgOpt"},
    {"imgOpt5", 21, 40, 108, 12, 12, "imgOpt"},    {"imgOpt6", 22, 140, 108, 12, 12, "imgOpt"},
};
inline constexpr Readout kTuneReadouts[] = {
    {"imgCPUFreq", 40, 44, 6, 'M'}, {"imgVolt", 40, 84, 6, 'M'}, {"imgAuto", 40, 124, 3, 'M'},
    {"imgManual", 140, 124, 3, 'M'},
};
inline constexpr Place kTuneLabels[] = {
    {"lblExtFreq", 186, 36, 120, 14},  {"lblMultiplier", 186, 52, 120, 14}, {"lblVoltage", 170, 68, 120, 14},
    {"lblVoltCPU", 184, 83, 30, 14},   {"lblVoltAGP", 230, 83, 30, 14},     {"lblVoltMem", 276, 83, 42, 14},
    {"lblAuto", 54, 106, 60, 14},      {"lblManual", 154, 106, 60, 14},     {"Label1", 18, 139, 90, 12},
    {"Label2", 118, 139, 90, 12},
};
inline constexpr Place kTuneMHz{"imgMHz", 98, 45, 22, 10};
inline constexpr Place kTuneRunFile{"edtRunFile", 14, 157, 184, 14};

// The value chooser (its places by skin are the core's ListSkin).
inline constexpr int kListCloseTop = 6, kListCloseSize = 12, kListApplyHeight = 18;

// The preset-save dialog (skin 147 x 118).
inline constexpr Place kSaveTitle{"lblSave", 12, 5, 120, 18};
inline constexpr Place kSaveSlots[] = {{"txt1", 16, 32, 20, 16}, {"txt2", 16, 50, 20, 16}, {"txt3", 16, 68, 20, 16}};
inline constexpr Place kSaveEdits[] = {
    {"edtSave1", 42, 32, 88, 16}, {"edtSave2", 42, 50, 88, 16}, {"edtSave3", 42, 68, 88, 16}};
inline constexpr Place kSaveButtons[] = {{"imgOK", 18, 94, 44, 18}, {"imgCancel", 84, 94, 44, 18}};

// The preferences dialog (skin 350 x 89).
inline constexpr Place kPreferInterval{"lblInterval", 24, 19, 120, 14};
inline constexpr Place kPreferSpin{"UDInterval", 146, 16, 54, 20};
inline constexpr Place kPreferSeconds{"lblSec", 208, 19, 110, 14};
inline constexpr Place kPreferSound{"chkSound", 24, 38, 200, 16};
inline constexpr Place kPreferButtons[] = {{"imgOK", 222, 61, 49, 23}, {"imgCancel", 280, 61, 49, 23}};

}  // namespace ferrox::layout
