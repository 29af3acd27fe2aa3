// The program's start paths and the main window's construction and end,
// against the fake libraries, on a virtual clock.
#include <gtest/gtest.h>

#include <QLabel>

#include <thread>

#include "ocfrontend/core/libraries.h"
#include "ocfrontend/tests/support/fake_environment.h"
#include "ocfrontend/ui/ferrox_program.h"
#include "ocfrontend/ui/frm_confirm_s.h"
#include "ocfrontend/ui/frm_ferrox.h"
#include "ocfrontend/ui/frm_get_user_key.h"
#include "ocfrontend/ui/frm_list.h"
#include "ocfrontend/ui/frm_prefer.h"
#include "ocfrontend/ui/frm_save.h"
#include "ocfrontend/ui/frm_tune.h"
#include "platform/profile/profile_file.h"
#include "platform/win/messages.h"
#include "platform/win/named_lock.h"
#include "platform/win/process.h"

using namespace ferrox;
using namespace ferrox::testing;

namespace {

// Runs the handlers of messages waiting in the process-wide queue. Posting alone changes nothing,
// so a test that presses a key or posts to a window calls this before it checks the outcome.
void deliver() { platform::win::MessageQueue::instance().dispatchPending(); }

// Keeps the order of Forms(), so comparing the result checks the order of creation and catches a
// window made twice as well as a missing one.
std::vector<std::string> formNames(const FerroxProgram& p) {
  std::vector<std::string> names;
  for (const auto& f : p.application.Forms()) names.push_back(f->objectName().toStdString());
  return names;
}

const std::vector<std::string> kWorkingForms = {"frmFerrox", "frmTune", "frmConfirmS", "frmList", "frmSave",
                                                "frmPrefer"};

// The calls and loads of a supported start, up to the working windows.
std::vector<std::string> expectedStartup() {
  std::vector<std::string> t = {"load AFerrox.dll"};
  for (const char* n : kIdentificationExports) t.push_back(std::string("bind ") + n);
  // The board is checked while only the identification exports are bound. The other AFerrox.dll
  // exports follow in the next loop, so a refused board must leave them unbound.
  t.insert(t.end(), {"call OCAPI_DMI_Initial", "call OCAPI_DMI_GetMBProduct", "call OCAPI_DMI_GetBiosVersion",
                     "call OCAPI_DMI_Close"});
  for (const char* n : kBoundExports) t.push_back(std::string("bind ") + n);
  t.insert(t.end(), {"load loadgauge.dll", "bind lgInit", "bind lgUpdate", "load chimebox.dll", "bind Chimebox"});
  // The main window's creation event.
  t.insert(t.end(), {"call OCAPI_Initialization", "call lgInit", "call OCAPI_GetCpuVoltageList",
                     "call OCAPI_GetMemoryVoltageList", "call OCAPI_GetAgpVoltageList",
                     "call OCAPI_GetPresetList 2 size", "call OCAPI_GetPresetList 2 names",
                     "call OCAPI_GetPresetList 1 size", "call OCAPI_GetPresetList 1 names", "call OCAPI_GetCpuInfo",
                     "call OCAPI_GetVcoList", "call OCAPI_GetHealthData", "call OCAPI_GetCpuInfo", "call lgUpdate"});
  // The tuning panel's: the fan state read while it draws the setting, then
  // the automatic fan, off, switched on.
  t.insert(t.end(), {"call OCAPI_GetWhirrInfo", "call OCAPI_GetWhirrInfo", "call OCAPI_EnableWhirr 1",
                     "call OCAPI_GetWhirrInfo"});
  return t;
}

// Removes the keyboard hook's lines so that a trace can be compared with expectedStartup(), which
// lists none. The parameter is a copy, so filtering leaves the shared trace as it was.
std::vector<std::string> withoutHook(std::vector<std::string> t) {
  std::erase_if(t, [](const std::string& s) { return s.find("KEYTRAP2") != std::string::npos || s.find("keytrap2") != std::string::npos || s.find("KeyboardHook") != std::string::npos; });
  return t;
}

// The environment is declared before the program because the program is built from it. Members are
// destroyed in reverse order, so the environment also outlives the program.
class StartPaths : public ::testing::Test {
 protected:
  FakeEnvironment fake;
  std::unique_ptr<FerroxProgram> program = std::make_unique<FerroxProgram>(fake.env);
};

// With an empty argument there is no countdown: Start itself makes and shows the windows, so
// everything can be checked without Run() or a step of the clock.
TEST_F(StartPaths, NoArgumentMakesTheSixWindowsAtOnceAndStartsInteractively) {
  ASSERT_EQ(program->Start(""), FerroxProgram::Next::Run);
  EXPECT_EQ(formNames(*program), (std::vector<std::string>{"frmFerrox", "frmConfirmS", "frmTune", "frmList",
                                                            "frmSave", "frmPrefer"}))
      << "created once each, in this order";
  EXPECT_EQ(program->application.MainForm(), program->frmFerrox) << "the first form created is the main form";
  EXPECT_TRUE(program->frmFerrox->InteractiveStart);
  EXPECT_TRUE(program->frmFerrox->isVisible());
  EXPECT_EQ(program->application.Title(), "Ferrox") << "without an argument the title stays the program's name";
  EXPECT_EQ(withoutHook(trace()), expectedStartup());
  EXPECT_TRUE(fake.boxes.shown.empty());
  EXPECT_TRUE(program->frmFerrox->BoardList.empty()) << "emptied by the check";
  // The worker reads the clock into the shared value, beside the clock the
  // creation event computed (14 x 400 MHz / 2).
  while (fakeAFerrox().frequencyReads.load() == 0) std::this_thread::yield();
  // The worker is a real thread that the virtual clock does not drive, hence the spin above. That
  // loop waits for a read, not for the store that follows it, so the value may still be the
  // computed one: 14 x 400 / 2 = 2800 MHz, held as 280000. Both results are accepted.
  const std::uint32_t clock = program->CurCpuFreq.load();
  EXPECT_TRUE(clock == 300000u || clock == 280000u) << clock;
  // The window has its skin's size and outline.
  EXPECT_EQ(program->frmFerrox->size(), QSize(504, 313));
  EXPECT_FALSE(program->frmFerrox->mask().isEmpty());
}

// Follows the countdown from start to end. Start makes only the countdown window, Run() shows it,
// and the working windows are made when the virtual clock reaches 3000 ms.
TEST_F(StartPaths, ArgumentOneWithoutAKeyCountsDownThenMakesTheWindows) {
  const std::string config = "[OC]\nOcType=2\nOcIndex=5\n";
  fake.write("Config.ini", config);
  ASSERT_EQ(program->Start("1"), FerroxProgram::Next::Run);
  EXPECT_EQ(program->application.Title(), "Veltro");
  ASSERT_NE(program->frmGetUserKey, nullptr);
  EXPECT_EQ(program->application.MainForm(), program->frmGetUserKey);
  // The fake loop returns at once instead of blocking. From here on time passes only through
  // fake.timers.advance().
  program->application.Run();
  EXPECT_TRUE(program->frmGetUserKey->isVisible());
  EXPECT_EQ(fake.loops.runs, 1);
  EXPECT_EQ(program->frmGetUserKey->CountDownStatus->text(), "3 second(s)");
  EXPECT_EQ(program->frmGetUserKey->Tip->text(), "Press any key to set to default setting !!");
  // The hook is tied to the countdown window, which is where a key press has to arrive.
  EXPECT_EQ(fakeHookWindow(), program->frmGetUserKey->Handle());

  // Tests the exact edge: after 2999 ms only the countdown window exists, and one more millisecond
  // completes the 3000 and makes the other six.
  fake.timers.advance(2999);
  EXPECT_EQ(formNames(*program), (std::vector<std::string>{"frmGetUserKey"}));
  fake.timers.advance(1);
  EXPECT_FALSE(program->frmGetUserKey->isVisible());
  EXPECT_EQ(program->frmGetUserKey->CountDownStatus->text(), "Initializing.");
  // The countdown window is hidden, not destroyed, so it stays first in the list and the total
  // becomes 1 + 6 = 7.
  std::vector<std::string> expected = {"frmGetUserKey"};
  expected.insert(expected.end(), {"frmFerrox", "frmConfirmS", "frmTune", "frmList", "frmSave", "frmPrefer"});
  EXPECT_EQ(formNames(*program), expected);
  EXPECT_TRUE(program->frmFerrox->isVisible());
  EXPECT_FALSE(program->frmFerrox->InteractiveStart);
  platform::profile::ProfileFile ini(fake.file("Config.ini"));
  EXPECT_EQ(ini.readString("OC", "OcType"), "2") << "nothing was reset";
  EXPECT_EQ(ini.readString("OC", "OcIndex"), "5");
  EXPECT_EQ(fakeHookWindow(), nullptr) << "the hook stopped at the hide";
  // Another virtual minute shows that the countdown does not fire again; a second firing would
  // make the windows twice and raise the count above 7.
  fake.timers.advance(60000);
  EXPECT_EQ(program->application.Forms().size(), 7u);
}

// A key during the countdown does two things: it sets OcType to 0 in Config.ini, and it replaces
// the rest of the wait with a short one.
TEST_F(StartPaths, ArgumentOneWithAKeyResetsOcTypeAndHidesSoon) {
  fake.write("Config.ini", "[OC]\nOcType=2\nOcIndex=5\n");
  ASSERT_EQ(program->Start("1"), FerroxProgram::Next::Run);
  program->application.Run();
  // The key comes at 1000 ms, when 2000 ms of the countdown remain. The window must be gone 50 ms
  // later, so the remaining time is not waited out.
  fake.timers.advance(1000);
  ASSERT_TRUE(pressKey());
  deliver();
  EXPECT_EQ(program->frmGetUserKey->CountDownStatus->text(), "Setting to default value !");
  EXPECT_EQ(program->frmGetUserKey->Tip->text(), "Wait a moment.");
  // Compares the whole file, so the reset may touch only OcType; OcIndex keeps its 5.
  EXPECT_EQ(fake.read("Config.ini"), "[OC]\nOcType=0\nOcIndex=5\n");
  fake.timers.advance(50);
  EXPECT_FALSE(program->frmGetUserKey->isVisible());
  EXPECT_EQ(program->application.Forms().size(), 7u);

  // The hook is gone; a message posted to the hidden window changes nothing.
  fake.write("Config.ini", "[OC]\nOcType=3\n");
  // Posts straight to the window, without the hook, to show that the window itself ignores a late
  // key message. The file was rewritten with OcType=3 first, so a second reset would show as 0.
  platform::win::MessageQueue::instance().postMessage(program->frmGetUserKey->Handle(), 1024,
                                                      platform::outside::kKeyHookWParam,
                                                      platform::outside::kKeyHookLParam);
  deliver();
  EXPECT_EQ(fake.read("Config.ini"), "[OC]\nOcType=3\n");
  EXPECT_EQ(program->application.Forms().size(), 7u);
}

// Argument 2 resets without waiting for a key. The file is already changed when Start returns,
// while the window becomes visible only in Run() and hides 50 ms later.
TEST_F(StartPaths, ArgumentTwoResetsBeforeTheWindowIsShown) {
  fake.write("Config.ini", "[OC]\nOcType=1\n");
  ASSERT_EQ(program->Start("2"), FerroxProgram::Next::Run);
  EXPECT_EQ(fake.read("Config.ini"), "[OC]\nOcType=0\n");
  EXPECT_FALSE(program->frmGetUserKey->isVisible());
  EXPECT_EQ(program->frmGetUserKey->CountDownStatus->text(), "Setting to default value !");
  program->application.Run();
  EXPECT_TRUE(program->frmGetUserKey->isVisible());
  fake.timers.advance(50);
  EXPECT_FALSE(program->frmGetUserKey->isVisible());
  EXPECT_EQ(program->application.Forms().size(), 7u);
}

TEST_F(StartPaths, ArgumentTwoThatCannotWriteShowsTheErrorAndEnds) {
  // A directory with the name of the settings file makes the write fail whatever rights the test
  // runs with.
  std::filesystem::create_directory(fake.file("Config.ini"));
  EXPECT_EQ(program->Start("2"), FerroxProgram::Next::End);
  ASSERT_EQ(fake.boxes.shown.size(), 1u);
  EXPECT_EQ(fake.boxes.shown[0].kind, "Exception");
  EXPECT_EQ(fake.boxes.shown[0].caption, "Veltro");
  EXPECT_NE(fake.boxes.shown[0].text.find("Unable to write to"), std::string::npos);
}

// The argument is compared as a whole: a space before or after it, or a leading zero, makes it a
// different argument. The countdown window is still created, but never shown, and the program ends
// without a message.
TEST_F(StartPaths, AnyOtherArgumentEndsWithoutAWindow) {
  for (const char* argument : {"1 ", "01", "3", " 1", "2 2"}) {
    // Each round has its own environment and program, and the trace has to start over with them:
    // the check on freed libraries expects exactly one line in every round.
    FakeEnvironment other;
    FerroxProgram p(other.env);
    EXPECT_EQ(p.Start(argument), FerroxProgram::Next::End) << "'" << argument << "'";
    ASSERT_NE(p.frmGetUserKey, nullptr);
    EXPECT_FALSE(p.frmGetUserKey->isVisible());
    EXPECT_EQ(p.application.Forms().size(), 1u);
    EXPECT_TRUE(other.boxes.shown.empty());
    p.Finish();
    EXPECT_EQ(traced("free "), (std::vector<std::string>{"free keytrap2.dll"})) << "the hook ends with the program";
  }
}

TEST_F(StartPaths, ASecondInstanceEndsSilently) {
  // The test plays the first instance by holding the same named lock in the same directory. The
  // empty trace below shows that the second instance gives up before it loads a library.
  platform::win::NamedLock first(kInstanceMutex, fake.env.machineDir);
  ASSERT_TRUE(first.tryAcquire());
  EXPECT_EQ(program->Start(""), FerroxProgram::Next::End);
  EXPECT_TRUE(program->application.Forms().empty());
  EXPECT_TRUE(fake.boxes.shown.empty());
  EXPECT_TRUE(trace().empty());
  // The lock has to be free again before flock can take it for the second half of the test.
  first.release();

  // The lock is a file lock that another program can hold: flock(1) holds
  // it, as the program it runs (no fork, so ending it ends the holder).
  auto holder = platform::win::startProcess("/usr/bin/flock", {"--no-fork", first.file().string(), "sleep", "600"},
                                            "/", nullptr, "/dev/null");
  ASSERT_TRUE(holder);
  platform::win::NamedLock probe(kInstanceMutex, fake.env.machineDir);
  // startProcess returns before flock necessarily holds the lock, so the probe tries until it
  // fails. Each successful try is released at once, or the probe itself would keep flock waiting.
  while (probe.tryAcquire()) {
    probe.release();
    std::this_thread::yield();
  }
  // Even with argument 1 no countdown window is made, so the lock is tested before any form is
  // created.
  FerroxProgram second(fake.env);
  EXPECT_EQ(second.Start("1"), FerroxProgram::Next::End);
  EXPECT_TRUE(second.application.Forms().empty());
  ::kill(holder->pid(), SIGKILL);
  // Collects the killed child so that it does not stay behind as a zombie. The lock goes with the
  // process, because the system drops file locks when their last descriptor closes.
  holder->wait();
}

TEST_F(StartPaths, AScreenOfFewerThan256ColoursGetsTheMessageAndNoLock) {
  // Four bits give 2^4 = 16 colours, fewer than the 256 required.
  fake.depth = 4;
  // Only the second sentence has a translation. The box therefore joins the English first sentence
  // and the translated second one with a line break, which shows that each is looked up
  // separately.
  fake.write("Language.ini", "[Ferrox]\nProgram will terminate!!=Ende!\n");
  EXPECT_EQ(program->Start("1"), FerroxProgram::Next::End);
  ASSERT_EQ(fake.boxes.shown.size(), 1u);
  EXPECT_EQ(fake.boxes.shown[0], (Box{"Plain", "Ferrox", "Veltro does not support less than 256 color.\nEnde!"}));
  EXPECT_TRUE(program->application.Forms().empty());
  platform::win::NamedLock lock(kInstanceMutex, fake.env.machineDir);
  EXPECT_TRUE(lock.tryAcquire()) << "no lock was taken";
}

// The product is a std::string because the cases need exact bytes: an explicit terminator, or 256
// bytes with none. An empty one stands for a library that writes no product.
struct RefusalCase {
  std::string product;
  const char* version;
  const char* message;
};

// Runs each refusal on both paths. Without an argument Start itself returns End; with argument 1
// it returns Run, and the board is checked only when the countdown has elapsed.
TEST_F(StartPaths, AnUnsupportedBoardIsShownForASecondAndEndsWithNothingElseRun) {
  // The first two cases differ in the reason: QX720-E is known but 1014.02 is below its minimum of
  // 1015, while qx720-e passes no version test because names are matched with their case.
  const RefusalCase cases[] = {
      {std::string("QX720-E") + '\0', "1014.02", "The BIOS version is too old, please update greater than 1015."},
      {std::string("qx720-e") + '\0', "1020", "This Application does not support this model."},
      {std::string("QX999") + '\0', "1020", "This Application does not support this model."},
      // no product at all, and 256 bytes without a terminator
      {std::string(), "1020", "This Application does not support this model."},
      {std::string(256, 'Q'), "1020", "This Application does not support this model."},
  };
  for (const RefusalCase& c : cases) {
    for (const char* argument : {"", "1"}) {
      FakeEnvironment other;
      if (c.product.empty()) {
        // Clearing the value differs from setting an empty string: the fake then leaves the
        // caller's buffer untouched.
        fakeAFerrox().productBytes.reset();
      } else {
        fakeAFerrox().productBytes = c.product;
      }
      fakeAFerrox().version = c.version;
      FerroxProgram p(other.env);
      auto next = p.Start(argument);
      if (*argument) {
        ASSERT_EQ(next, FerroxProgram::Next::Run);
        p.application.Run();
        // Takes the clock to the end of the countdown, where the check runs. The refusal is
        // written into the countdown window, and a sleep of 1000 ms keeps it readable.
        other.timers.advance(3000);
        EXPECT_EQ(p.frmGetUserKey->Tip->text().toStdString(), c.message);
        EXPECT_EQ(p.frmGetUserKey->CountDownStatus->text(), "It will close right now!!");
        EXPECT_EQ(other.timers.sleeps(), (std::vector<unsigned>{1000}));
        EXPECT_TRUE(other.boxes.shown.empty());
      } else {
        EXPECT_EQ(next, FerroxProgram::Next::End);
        ASSERT_EQ(other.boxes.shown.size(), 1u);
        // With no countdown window to write into, both sentences go into one box that closes after
        // the same 1000 ms.
        EXPECT_EQ(other.boxes.shown[0],
                  (Box{"Timed", "Ferrox", std::string(c.message) + "\nIt will close right now!!", 1000}));
      }
      EXPECT_TRUE(p.application.Terminated());
      EXPECT_EQ(p.frmFerrox, nullptr);
      EXPECT_EQ(p.application.Forms().size(), *argument ? 1u : 0u) << "no other window is made";
      std::vector<std::string> calls = traced("call OCAPI");
      // The identification session is closed on a refusal too, and nothing in the library is
      // called after that.
      EXPECT_EQ(calls.back(), "call OCAPI_DMI_Close");
      EXPECT_EQ(traced("bind OCAPI").size(), 4u) << "no other export is bound";
      // With an argument the keyboard hook's library is loaded as well, which makes two; without
      // one, AFerrox.dll is the only load.
      EXPECT_EQ(traced("load ").size(), *argument ? 2u : 1u) << "no other library is loaded";
      EXPECT_EQ(fakeAFerrox().frequencyReads.load(), 0);
    }
  }
}

// A version that cannot be read as a number is kept apart from one that is too old: it gets a
// plain box with its own text instead of a timed refusal. The identification is still closed.
TEST_F(StartPaths, ABiosVersionThatIsNoNumberEndsWithAClearMessage) {
  for (const char* version : {"", "ABCD"}) {
    FakeEnvironment other;
    fakeAFerrox().version = version;
    FerroxProgram p(other.env);
    EXPECT_EQ(p.Start(""), FerroxProgram::Next::End);
    ASSERT_EQ(other.boxes.shown.size(), 1u);
    EXPECT_EQ(other.boxes.shown[0].kind, "Plain");
    EXPECT_NE(other.boxes.shown[0].text.find("BIOS version"), std::string::npos);
    EXPECT_NE(other.boxes.shown[0].text.find("could not be read"), std::string::npos);
    EXPECT_EQ(traced("call OCAPI").back(), "call OCAPI_DMI_Close");
    EXPECT_EQ(traced("bind OCAPI").size(), 4u);
  }
}

// The number of loads includes the failed attempt, so a missing AFerrox.dll counts as 1 and a
// missing chimebox.dll, the last in order, as 3.
struct MissingCase {
  const char* library;
  const char* message;
  std::size_t loads;
};

// The libraries load before any window is made, so a missing one ends the start with a single box
// and an empty list of forms.
TEST_F(StartPaths, AMissingLibraryShowsItsMessageAndEnds) {
  const MissingCase cases[] = {
      {"AFerrox.dll", "Load AFerrox.dll failed !", 1},
      {"loadgauge.dll", "Load loadgauge.dll failed !", 2},
      {"chimebox.dll", "Load Chimebox.dll failed !", 3},
  };
  for (const auto& c : cases) {
    FakeEnvironment other;
    other.loader.remove(c.library);
    FerroxProgram p(other.env);
    EXPECT_EQ(p.Start(""), FerroxProgram::Next::End) << c.library;
    EXPECT_EQ(other.boxes.shown, (std::vector<Box>{{"Plain", "Ferrox", c.message}}));
    EXPECT_EQ(traced("load ").size(), c.loads);
    EXPECT_TRUE(p.application.Forms().empty());
    if (std::string(c.library) == "AFerrox.dll") {
      EXPECT_TRUE(traced("call ").empty()) << "no board check";
    }
  }
}

// Removing lgUpdate alone also leaves lgInit null: the pair is used together or not at all. The
// six windows are still made, and no gauge call is traced.
TEST_F(StartPaths, LoadgaugeWithoutItsFunctionsIsToldOnceAndTheProgramGoesOn) {
  fake.loader.removeExport("loadgauge.dll", "lgUpdate");
  ASSERT_EQ(program->Start(""), FerroxProgram::Next::Run);
  EXPECT_EQ(fake.boxes.shown, (std::vector<Box>{{"System", "OverClock", "Can't get loadgauge functions !"}}));
  EXPECT_EQ(program->application.Forms().size(), 6u);
  EXPECT_EQ(program->libraries.lgInit(), nullptr);
  EXPECT_TRUE(traced("call lg").empty());

  // Chimebox without its export is silent.
  FakeEnvironment other;
  other.loader.removeExport("chimebox.dll", "Chimebox");
  FerroxProgram quiet(other.env);
  EXPECT_EQ(quiet.Start(""), FerroxProgram::Next::Run);
  EXPECT_TRUE(other.boxes.shown.empty());
  // PlayEffect reports success even with no function to call, so callers need not treat a missing
  // sound as an error.
  EXPECT_TRUE(quiet.libraries.PlayEffect(1, "Dialog Pop Out", 2000, 1));
  EXPECT_TRUE(traced("sound").empty());
}

// The order matters: the flags are saved while everything is still loaded, and the worker stops
// before AFerrox.dll is freed, since it would otherwise call into an unloaded library.
TEST_F(StartPaths, TheEndSavesTheFlagsThenStopsTheWorkerThenFreesTheLibrariesInOrder) {
  ASSERT_EQ(program->Start(""), FerroxProgram::Next::Run);
  while (fakeAFerrox().frequencyReads.load() == 0) std::this_thread::yield();
  // Finish has to wake or release a paused worker before it waits for it; otherwise this test
  // would hang.
  program->frmFerrox->CpuFreqThread->Pause();  // a paused worker must not hold up the end
  // A mix of values shows which flag goes to which key: the second and fifth are false, so
  // bListMultiplier and bListMemoryVoltage are written as 0 and the other three as 1.
  program->AutoFlags = {true, false, true, true, false};
  std::string configAtFirstFree;
  // Reads the settings file at the moment the first library is freed. A save that came later would
  // leave the captured text without the flags.
  fake.loader.onRelease = [&](const std::string&) {
    if (configAtFirstFree.empty()) configAtFirstFree = fake.read("Config.ini");
  };
  trace().clear();
  program->Finish();
  EXPECT_EQ(trace(), (std::vector<std::string>{"worker stopped", "free aferrox.dll", "free loadgauge.dll",
                                               "free chimebox.dll"}));
  EXPECT_NE(configAtFirstFree.find(
                "[OC]\nbListExternalFrequency=1\nbListMultiplier=0\nbListCPUVoltage=1\nbListAGPVoltage=1\n"
                "bListMemoryVoltage=0\n"),
            std::string::npos)
      << configAtFirstFree;
}

// A key that is absent counts as true. The second program finds only two keys, both 0, so the
// second and fifth flags are false and the rest keep the default.
TEST_F(StartPaths, AutoFlagsAreReadAtConstructionAllTrueWithoutConfig) {
  ASSERT_EQ(program->Start(""), FerroxProgram::Next::Run);
  EXPECT_EQ(program->AutoFlags, (AutoFlagSet{true, true, true, true, true}));
  program->Finish();
  FakeEnvironment other;
  other.write("Config.ini", "[OC]\nbListMultiplier=0\nbListMemoryVoltage=0\n");
  FerroxProgram p(other.env);
  ASSERT_EQ(p.Start(""), FerroxProgram::Next::Run);
  EXPECT_EQ(p.AutoFlags, (AutoFlagSet{true, false, true, true, false}));
}

// With argument 1 the application's main form is the countdown window, not frmFerrox. Closing
// frmFerrox must therefore end the program itself, and the loop is told to quit exactly once.
TEST_F(StartPaths, ACloseRequestToTheMainWindowEndsTheProgramOnEveryStart) {
  for (const char* argument : {"", "1"}) {
    FakeEnvironment other;
    FerroxProgram p(other.env);
    ASSERT_EQ(p.Start(argument), FerroxProgram::Next::Run);
    p.application.Run();
    // Without this step frmFerrox would still be null, because it is made when the countdown ends.
    if (*argument) other.timers.advance(3000);
    ASSERT_NE(p.frmFerrox, nullptr);
    trace().clear();
    EXPECT_TRUE(p.frmFerrox->close());
    EXPECT_EQ(trace(), (std::vector<std::string>{"call OCAPI_Close"}));
    EXPECT_TRUE(p.application.Terminated()) << "'" << argument << "'";
    EXPECT_EQ(other.loops.quits, 1);
  }
}

// The library loads but has none of the functions that name the board. No call is made through the
// missing pointers, and the board is refused as an unsupported one.
TEST_F(StartPaths, AnAFerroxWithoutItsIdentificationExportsIsRefusedNotCrashed) {
  for (const char* name : kIdentificationExports) fake.loader.removeExport("AFerrox.dll", name);
  EXPECT_EQ(program->Start(""), FerroxProgram::Next::End);
  ASSERT_EQ(fake.boxes.shown.size(), 1u);
  EXPECT_EQ(fake.boxes.shown[0].text, "This Application does not support this model.\nIt will close right now!!");
  EXPECT_TRUE(traced("call ").empty());
}

TEST_F(StartPaths, TheTuningPanelGivesBackTheMainWindowsTogglesAtTheEndOfItsFade) {
  ASSERT_EQ(program->Start(""), FerroxProgram::Next::Run);
  QWidget* t = program->frmFerrox->FindComponent("imgT");
  QWidget* expand = program->frmFerrox->FindComponent("imgExpand");
  ASSERT_TRUE(t && expand);
  // Disabled by hand, so that finding them enabled later can only be the work of the panel.
  t->setEnabled(false);
  expand->setEnabled(false);
  program->frmTune->show();
  // Ten steps of 20 ms are not enough: the toggles come back on the eleventh, at 220 ms, and not
  // while the panel is still fading in.
  fake.timers.advance(20 * 10);
  EXPECT_FALSE(t->isEnabled());
  fake.timers.advance(20);
  EXPECT_TRUE(t->isEnabled());
  EXPECT_TRUE(expand->isEnabled());
  t->setEnabled(false);
  program->frmTune->StartFade();
  // Twelve steps, 240 ms, cover the whole fade out, after which the panel is hidden and the toggle
  // is enabled again.
  fake.timers.advance(20 * 12);
  EXPECT_FALSE(program->frmTune->isVisible());
  EXPECT_TRUE(t->isEnabled()) << "at the end of the fade out too";
}

TEST_F(StartPaths, TheMainWindowsTextsComeFromSectionOverClock) {
  // The Close entry under GetUserKey is a decoy: it would show up if the lookup ignored sections.
  // The quotes around the preset question keep its trailing space, and are not part of the text
  // that is read.
  fake.write("Language.ini",
             "[OverClock]\nclose=Schliessen\nMemory=Speicher\nUser Preset 2=Nutzer 2\n"
             "Are you sure to change the setting to preset=\"Sicher, Preset \"\n"
             "This Application does not support this model.=Nicht unterstuetzt.\n"
             "[GetUserKey]\nClose=wrong\n");
  ASSERT_EQ(program->Start(""), FerroxProgram::Next::Run);
  TfrmFerrox& f = *program->frmFerrox;
  EXPECT_EQ(f.FindPicture("imgClose")->Hint(), "Schliessen");
  EXPECT_EQ(f.Close1->text(), "Schliessen");
  EXPECT_EQ(f.FindPicture("img2")->Hint(), "Nutzer 2");
  // This preset, like the tuning hints below, has no entry, so the English text is used as it
  // stands.
  EXPECT_EQ(f.FindPicture("img1")->Hint(), "User Preset 1");
  EXPECT_EQ(f.FindPicture("imgT")->Hint(), "Display Tuning panel");
  EXPECT_EQ(f.FindPicture("imgExpand")->Hint(), "Display Tuning panel");
  EXPECT_EQ(f.Texts.askUserPreset, "Sicher, Preset ");
  EXPECT_EQ(f.Texts.notSupported, "Nicht unterstuetzt.");
  EXPECT_EQ(f.Texts.tuneOpenHint, "Shrink Tuning panel");
  auto* memory = f.findChild<QLabel*>("lblMemory");
  auto* agp = f.findChild<QLabel*>("lblAGP");
  ASSERT_TRUE(memory && agp);
  EXPECT_EQ(memory->text(), "Speicher");
  EXPECT_EQ(agp->text(), "AGP") << "not translated";
  EXPECT_DOUBLE_EQ(memory->font().pointSizeF(), agp->font().pointSizeF())
      << "made a point smaller, the translated labels end at the size AGP is designed in";
  EXPECT_EQ(f.TrayIconClk->Hint(), "Veltro");
}

}  // namespace
