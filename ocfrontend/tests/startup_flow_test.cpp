// The main window's start-up flow against the fake libraries: the order of
// loading, binding and checking, and what each refusal shows and leaves out.
#include "ocfrontend/core/startup_flow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "ocfrontend/tests/support/fake_libraries.h"
#include "ocfrontend/tests/support/virtual_timers.h"

using namespace ferrox;
using namespace ferrox::testing;

namespace {

// The windows of the start-up: every box, refusal and note goes into the
// shared trace, after the library calls that came before it.
class RecordingStartupView : public StartupView {
 public:
  void ShowPlainBox(const std::string& text) override { record("view plain " + text); }
  void ShowSystemBox(const std::string& caption, const std::string& text) override {
    record("view system " + caption + ": " + text);
  }
  // Returning false tells the flow that there is no countdown window, and it turns to ShowTimedBox
  // instead. Nothing is recorded then, so the trace holds only what a user would see.
  bool ShowRefusal(const std::string& message, const std::string& closing) override {
    if (!countdown) return false;
    record("view refusal " + message + " / " + closing);
    return true;
  }
  void ShowTimedBox(const std::string& text, unsigned ms) override {
    record("view timed " + text + " for " + std::to_string(ms));
  }
  void Note(const std::string& line) override { record("note " + line); }
  bool countdown = false;  // started with an argument: the countdown window is there
};

// Waits go into the trace too, so their place among the calls shows.
class TracedTimers : public VirtualTimers {
 public:
  // Recorded first, then passed on, so the virtual timers still handle the wait and no real time
  // is spent.
  void sleep(unsigned ms) override {
    record("sleep " + std::to_string(ms));
    VirtualTimers::sleep(ms);
  }
};

// The loader is declared before the libraries because they are built from it. SetUp adds the fake
// modules only afterwards, which works because nothing is loaded before BindAndCheck.
class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    resetFakes();
    addAllFakes(loader);
  }
  // The flow lives only for this call. What it achieved is read afterwards from libs and boards,
  // and the trace is cleared first so that it holds this run alone.
  bool run() {
    trace().clear();
    StartupFlow flow(libs, timers, view, texts, boards);
    return flow.BindAndCheck();
  }
  // Joins each name with its minimum BIOS version, for example "QX720-E 1015", so one comparison
  // covers names, limits and order.
  std::vector<std::string> boardNames() const {
    std::vector<std::string> names;
    for (const TBoardInfo& b : boards) names.push_back(b.Name + " " + std::to_string(b.MinBios));
    return names;
  }

  FakeModuleLoader loader;
  FerroxLibraries libs{loader, "/ferrox/"};
  TracedTimers timers;
  RecordingStartupView view;
  FerroxTexts texts;
  std::vector<TBoardInfo> boards;
};

// The verdict is noted before OCAPI_DMI_Close, and the remaining exports are bound only after it.
// A single comparison of the whole trace proves that order.
TEST_F(Startup, ASupportedBoardIsCheckedBetweenTheIdentificationAndTheOtherExports) {
  ASSERT_TRUE(run());
  std::vector<std::string> expected = {"load AFerrox.dll"};
  for (const char* n : kIdentificationExports) expected.push_back(std::string("bind ") + n);
  expected.insert(expected.end(), {"call OCAPI_DMI_Initial", "call OCAPI_DMI_GetMBProduct",
                                   "call OCAPI_DMI_GetBiosVersion", "note board \"QX710-E\" supported",
                                   "call OCAPI_DMI_Close"});
  for (const char* n : kBoundExports) expected.push_back(std::string("bind ") + n);
  expected.insert(expected.end(), {"load loadgauge.dll", "bind lgInit", "bind lgUpdate", "load chimebox.dll",
                                   "bind Chimebox"});
  EXPECT_EQ(trace(), expected);
  EXPECT_TRUE(boards.empty()) << "the check empties the list";
  EXPECT_TRUE(libs.Api().OCAPI_Apply && libs.lgUpdate() && libs.Chimebox());
}

// One refused start: what the fake library reports, whether the countdown window is there, and the
// exact lines expected from the verdict to the end.
struct Refusal {
  std::optional<std::string> product;  // nullopt: the library leaves the buffer alone
  const char* version;
  bool countdown;
  std::vector<std::string> shown;  // the trace from the note on
};

// The two ways of showing a refusal wait differently. With the countdown window the flow sleeps
// 1000 ms itself; without it the timed box carries the 1000 ms and no sleep is traced. In both,
// OCAPI_DMI_Close comes last, after the message.
TEST_F(Startup, ARefusedBoardIsShownAndNothingAfterTheCheckRuns) {
  const std::string tooOld = "The BIOS version is too old, please update greater than 1015.";
  const std::string other = "This Application does not support this model.";
  const std::string closing = "It will close right now!!";
  const Refusal cases[] = {
      {std::string("QX720-E") + '\0', "1014.02", true,
       {"note board \"QX720-E\" refused: " + tooOld, "view refusal " + tooOld + " / " + closing, "sleep 1000",
        "call OCAPI_DMI_Close"}},
      {std::string("QX720-E") + '\0', "1014.02", false,
       {"note board \"QX720-E\" refused: " + tooOld, "view timed " + tooOld + "\n" + closing + " for 1000",
        "call OCAPI_DMI_Close"}},
      {std::string("qx720-e") + '\0', "1020", true,
       {"note board \"qx720-e\" refused: " + other, "view refusal " + other + " / " + closing, "sleep 1000",
        "call OCAPI_DMI_Close"}},
      {std::nullopt, "1020", false,
       {"note board \"\" refused: " + other, "view timed " + other + "\n" + closing + " for 1000",
        "call OCAPI_DMI_Close"}},
      // 256 bytes without a terminator: the last is cut off, nothing read past it.
      {std::string(256, 'Q'), "1020", false,
       {"note board \"" + std::string(255, 'Q') + "\" refused: " + other,
        "view timed " + other + "\n" + closing + " for 1000", "call OCAPI_DMI_Close"}},
      // A version that is no number: a plain box, even with the countdown there.
      {std::string("QX710-E") + '\0', "ABCD", true,
       {"note board \"QX710-E\" refused: The BIOS version \"ABCD\" could not be read.",
        "view plain The BIOS version \"ABCD\" could not be read.\n" + closing, "call OCAPI_DMI_Close"}},
  };
  for (const Refusal& c : cases) {
    resetFakes();
    fakeAFerrox().productBytes = c.product;
    fakeAFerrox().version = c.version;
    view.countdown = c.countdown;
    // A refusal leaves the list filled, unlike a passed check, so it is emptied before each case.
    boards.clear();
    // New libraries for each case, so that every trace begins with its own load of AFerrox.dll and
    // no binding is carried over from the case before.
    FerroxLibraries fresh(loader, "/ferrox/");
    trace().clear();
    StartupFlow flow(fresh, timers, view, texts, boards);
    EXPECT_FALSE(flow.BindAndCheck()) << c.version;
    const std::vector<std::string>& all = trace();
    // The lines before the note are the same loads, binds and calls in each case, so the
    // comparison starts at the note. If no note were found the range would be empty and would not
    // match.
    auto note = std::find_if(all.begin(), all.end(), [](const std::string& l) { return l.rfind("note ", 0) == 0; });
    EXPECT_EQ(std::vector<std::string>(note, all.end()), c.shown);
    EXPECT_EQ(traced("bind ").size(), 4u) << "no other export is bound";
    EXPECT_EQ(traced("load "), (std::vector<std::string>{"load AFerrox.dll"})) << "no other library is loaded";
    EXPECT_EQ(boardNames(), (std::vector<std::string>{"QX710 1012", "QX710-E 1001", "QX720 1015", "QX720-E 1015",
                                                      "QX710SE 1001"}))
        << "the five boards, in order, checked against";
  }
}

// The $Ver mark is replaced by the minimum of the board found, not by the version read: the
// default QX710-E needs 1001 and reports 0999, so the text names 1001.
TEST_F(Startup, TheRefusalSpeaksTheWindowsLanguage) {
  texts.notSupported = "Nicht unterstuetzt.";
  texts.biosTooOld = "BIOS zu alt, mindestens $Ver.";
  texts.closeNow = "Ende!";
  view.countdown = true;
  fakeAFerrox().version = "0999";
  EXPECT_FALSE(run());
  EXPECT_EQ(traced("view "), (std::vector<std::string>{"view refusal BIOS zu alt, mindestens 1001. / Ende!"}));
  // Puts the fake library back to its defaults, so the second half is refused for the unknown name
  // QX999 alone and not for the old version.
  resetFakes();
  fakeAFerrox().productBytes = std::string("QX999") + '\0';
  boards.clear();
  FerroxLibraries fresh(loader, "/ferrox/");
  trace().clear();
  StartupFlow flow(fresh, timers, view, texts, boards);
  EXPECT_FALSE(flow.BindAndCheck());
  EXPECT_EQ(traced("view "), (std::vector<std::string>{"view refusal Nicht unterstuetzt. / Ende!"}));
}

// The loads are listed in order and include the one that fails, since an attempt is traced before
// its outcome is known.
struct Missing {
  const char* library;
  std::vector<std::string> loads;
  const char* box;
};

TEST_F(Startup, AMissingLibraryIsNamedAndEndsTheStart) {
  const Missing cases[] = {
      {"AFerrox.dll", {"load AFerrox.dll"}, "view plain Load AFerrox.dll failed !"},
      {"loadgauge.dll", {"load AFerrox.dll", "load loadgauge.dll"}, "view plain Load loadgauge.dll failed !"},
      {"chimebox.dll", {"load AFerrox.dll", "load loadgauge.dll", "load chimebox.dll"},
       "view plain Load Chimebox.dll failed !"},
  };
  for (const Missing& c : cases) {
    // Each case has its own loader, so a library removed here is present again in the next case.
    FakeModuleLoader partial;
    addAllFakes(partial);
    partial.remove(c.library);
    FerroxLibraries fresh(partial, "/ferrox/");
    trace().clear();
    boards.clear();
    StartupFlow flow(fresh, timers, view, texts, boards);
    EXPECT_FALSE(flow.BindAndCheck()) << c.library;
    EXPECT_EQ(traced("load "), c.loads);
    EXPECT_EQ(traced("view "), (std::vector<std::string>{c.box}));
    EXPECT_EQ(trace().back(), c.box) << "nothing runs after the box";
    if (std::string(c.library) == "AFerrox.dll") {
      EXPECT_TRUE(traced("call ").empty()) << "no board check";
    }
  }
}

// Here lgInit is the missing one, and lgUpdate, though exported, is dropped with it. The box is
// only a notice: BindAndCheck still returns true.
TEST_F(Startup, LoadgaugeWithoutItsFunctionsIsToldAndTheStartGoesOn) {
  loader.removeExport("loadgauge.dll", "lgInit");
  ASSERT_TRUE(run());
  EXPECT_EQ(traced("view "), (std::vector<std::string>{"view system OverClock: Can't get loadgauge functions !"}));
  EXPECT_EQ(libs.lgInit(), nullptr);
  EXPECT_EQ(libs.lgUpdate(), nullptr) << "neither is kept";
  EXPECT_EQ(traced("load ").back(), "load chimebox.dll") << "Chimebox still loads";
}

// With no identification exports there is no product name to match, so the flow takes the path of
// an unsupported board. The view has no countdown window here, which is why the message arrives as
// a timed box.
TEST_F(Startup, AnAFerroxWithoutItsIdentificationIsRefusedWithoutACall) {
  for (const char* name : kIdentificationExports) loader.removeExport("AFerrox.dll", name);
  EXPECT_FALSE(run());
  EXPECT_TRUE(traced("call ").empty());
  EXPECT_EQ(traced("view "), (std::vector<std::string>{"view timed This Application does not support this model.\n"
                                                        "It will close right now!! for 1000"}));
}

}  // namespace
