// A "Config.ini" edited by hand: each key of the setting in force and of
// "Default", and the stored kind and row, missing, out of range or not a
// number. The program starts on it, re-applies it at the first tick and
// after a resume, and the tuning panel steps, lists and applies it live and
// through the BIOS settings: nothing crashes, no value outside what the
// library offers is ever sent to it, and an Apply that sends nothing says
// why.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "ocfrontend/tests/support/fake_libraries.h"
#include "ocfrontend/tests/support/recording_views.h"
#include "ocfrontend/tests/support/virtual_timers.h"
#include "platform/win/tests/test_dir.h"

using namespace ferrox;
using namespace ferrox::testing;

namespace {

// The fake board: ratios 10 to 14, three VCO rows, 55 CPU and 4 AGP and
// memory voltages, 12 performance and 7 silent presets.
constexpr int kRatioMin = 10, kRatioMax = 14, kVcoRows = 3;

// The words of a trace line after its name, and its key=value fields.
struct Call {
  std::vector<long> numbers;
  std::map<std::string, long> fields;
};
Call parse(const std::string& args) {
  Call c;
  std::istringstream words(args);
  for (std::string w; words >> w;) {
    const auto eq = w.find('=');
    if (eq == std::string::npos) {
      c.numbers.push_back(std::stol(w));
    } else {
      c.fields[w.substr(0, eq)] = std::stol(w.substr(eq + 1));
    }
  }
  return c;
}

bool within(long v, long low, long high) { return v >= low && v <= high; }

bool presetKnown(long kind, long n) {
  switch (kind) {
    case 0: return true;
    case 1: return within(n, 0, 6);
    case 2: return within(n, 0, 11);
    case 3: return within(n, 1, 3);
    default: return false;
  }
}

// Why a library call carries a value the library does not offer; empty
// when it carries none.
std::string outOfRange(const std::string& line) {
  const std::string prefix = "call ";
  if (line.rfind(prefix, 0) != 0) return {};
  const auto space = line.find(' ', prefix.size());
  const std::string name = line.substr(prefix.size(), space - prefix.size());
  static const std::set<std::string> sending = {
      "OCAPI_Apply",      "OCAPI_ApplyCheck",  "OCAPI_SetWhirrTarget",         "OCAPI_SetCpuFanSpeedGrade",
      "OCAPI_EnableWhirr", "OCAPI_ApplyPreset", "OCAPI_ApplyPresetCheck", "OCAPI_SaveCurrentOcParameters"};
  if (space == std::string::npos || !sending.count(name)) return {};
  const Call c = parse(line.substr(space + 1));
  if (name == "OCAPI_Apply" || name == "OCAPI_ApplyCheck") {
    const auto& f = c.fields;
    if (!within(f.at("m"), kRatioMin, kRatioMax) || !within(f.at("vco"), 0, kVcoRows - 1) ||
        !within(f.at("cpu"), 0, 54) || !within(f.at("agp"), 0, 3) || !within(f.at("mem"), 0, 3))
      return line;
  } else if (name == "OCAPI_SetWhirrTarget") {
    if (!within(c.numbers.at(0), 20, 100)) return line;
  } else if (name == "OCAPI_SetCpuFanSpeedGrade") {
    if (!within(c.numbers.at(0), 0, 15)) return line;
  } else if (name == "OCAPI_EnableWhirr") {
    if (!within(c.numbers.at(0), 0, 1)) return line;
  } else if (name == "OCAPI_ApplyPreset" || name == "OCAPI_ApplyPresetCheck" ||
             name == "OCAPI_SaveCurrentOcParameters") {
    if (!presetKnown(c.numbers.at(0), c.numbers.at(1))) return line;
  }
  return {};
}

// A whole, sound setting in force through the BIOS settings ("Current"),
// over a whole "Default".
const char* const kKeys[] = {"uiCpuSelect",     "uiCpuExtFreqIdx", "uiCpuExtFreqNum",    "uiMultipilerIdx",
                             "uiMultipilerNum", "uiVoltSelect",    "uiCpuVoltIdx",       "uiAgpVoltIdx",
                             "uiMemVoltIdx",    "uiFanControlSelect", "uiTempIdx",       "uiFanSpeedGradeIdx",
                             "uiWhirrStstus"};
const char* const kSound[] = {"0", "1", "3", "2", "5", "2", "20", "1", "1", "5", "50", "11", "2"};

// One key of one section replaced by `value`, or left out.
struct Tamper {
  std::string section, key;
  std::optional<std::string> value;
};

std::string configWith(const Tamper& t) {
  auto line = [&](const std::string& section, const std::string& key, const std::string& sound) {
    if (t.section != section || t.key != key) return key + "=" + sound + "\n";
    return t.value ? key + "=" + *t.value + "\n" : std::string();
  };
  std::string out = "[OC]\n" + line("OC", "OcType", "98") + line("OC", "OcIndex", "0");
  for (const char* section : {"Current", "Default"}) {
    out += std::string("[") + section + "]\n";
    for (std::size_t i = 0; i < std::size(kKeys); ++i) out += line(section, kKeys[i], kSound[i]);
  }
  return out;
}

class Tampered : public ::testing::Test {
 protected:
  // The program made on the file and used as a user uses it; every call it
  // sends is checked.
  void run(int chipFanState, const std::string& what) {
    FakeModuleLoader loader;
    FerroxLibraries libs{loader, folder.path()};
    loadFakeLibraries(loader, libs);
    fakeAFerrox().whirrState = chipFanState;
    VirtualTimers timers;
    ProgramState state;
    RecordingView mainView;
    FerroxMain main{state, libs, timers, mainView, folder.path()};
    RecordingTuneView tuneView;
    RecordingPresetView presetView;
    ScriptedDialogs dialogs{state};
    RecordingPower power;
    FerroxTexts texts;
    PresetFlow flow{state, libs, presetView, dialogs, power, main, texts, folder.path()};
    main.SetSettingFlow(&flow);
    main.FormCreate();
    TunePanel tune(state, libs, timers, tuneView, dialogs, power, main, folder.path());
    tune.FormCreate();
    flow.SetTunePanel(&tune);
    flow.UpdatePresetButtons();
    fakeAFerrox().presetCheck = 1;           // a question, answered by a close
    timers.advance(kMonitorIntervalMs * 2);  // the first tick re-applies the stored setting
    state.ManualApplied = true;
    main.WMPowerBroadcast(7);  // a resume re-applies the working setting
    auto click = [&](int tag) {
      tune.Mouse(tag, ButtonEvent::Down, true);
      tune.Mouse(tag, ButtonEvent::Move, true);
      tune.Mouse(tag, ButtonEvent::Up, true);
    };
    for (int tag : {kTagAddCpu, kTagMinCpu, kTagAddVolt, kTagMinVolt, kTagAddFan, kTagMinFan, kTagAddTemp, kTagMinTemp})
      click(tag);
    dialogs.listChoice = 2;  // a row of each list, taken
    click(kTagShoCpu);
    click(kTagShoVolt);
    // Applied live, then through the BIOS settings and a restart.
    for (const auto& [check, answers] : {std::pair{0, std::deque<int>{1}}, std::pair{1, std::deque<int>{1, 1}}}) {
      fakeAFerrox().applyCheck = static_cast<std::uint8_t>(check);
      dialogs.answers = answers;
      const std::size_t from = trace().size();
      click(kTagApy);
      bool applied = false, told = false;
      for (std::size_t i = from; i < trace().size(); ++i) {
        applied = applied || trace()[i].rfind("call OCAPI_Apply ", 0) == 0;
        told = told || trace()[i].rfind("tune message", 0) == 0;
      }
      EXPECT_TRUE(applied || told) << what << ": an Apply that sends nothing says why";
    }
    timers.advance(kMonitorIntervalMs * 2);  // the fan loop runs on what was applied
    for (const auto& line : trace()) EXPECT_EQ(outOfRange(line), "") << what;
  }

  TestDir folder;
};

TEST_F(Tampered, NoValueOutsideItsRangeReachesTheLibraryAndAnApplyThatSendsNothingSaysWhy) {
  // (How each kind of text reads, a number past 32 bits or with letters
  // after it among them, the reader's own tests show.)
  const std::vector<std::optional<std::string>> values = {std::nullopt, "-1", "99999", "abc"};
  std::vector<std::pair<std::string, std::string>> places = {{"OC", "OcType"}, {"OC", "OcIndex"}};
  for (const char* key : kKeys) {
    places.push_back({"Current", key});
    places.push_back({"Default", key});
  }
  for (const auto& [section, key] : places) {
    // The fan keys also with a chip that reports no fan state (the library
    // without its port-access driver answers 0): the panel then keeps them.
    const bool fanKey =
        key == "uiTempIdx" || key == "uiWhirrStstus" || key == "uiFanControlSelect" || key == "uiFanSpeedGradeIdx";
    for (const auto& value : values) {
      for (int chip : fanKey ? std::vector<int>{1, 0} : std::vector<int>{1}) {
        std::ofstream(folder.path() / "Config.ini") << configWith({section, key, value});
        run(chip, section + "." + key + "=" + value.value_or("<missing>") + " fan state " + std::to_string(chip));
      }
    }
  }
}

}  // namespace
