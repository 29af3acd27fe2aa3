/*
 * Tests the desktop on which programs announce windows and find those of others. Each test
 * announces a window, in this process or through the desktop_probe program, then looks it up by
 * class and title and brings it to the front. An announced window lasts as long as the entry that
 * announce() returned, so the tests drop that entry to take the window down. One test lets the
 * owner die without doing so, and another goes through the Windows-style functions.
 */
#include "platform/win/desktop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/win/process.h"
#include "platform/win/system.h"
#include "platform/win/tests/test_dir.h"
#include "platform/win/tests/test_wait.h"
#include "platform/win/window_api.h"
#include "sim/machine/temp_machine.h"

using namespace platform::win;
namespace fs = std::filesystem;

namespace {

class DesktopTest : public ::testing::Test {
 protected:
  // Must stay before `desktop`, which is built on this machine's directory.
  sim::machine::TempMachine machine;
  Desktop desktop{machine.dir()};
};

TEST_F(DesktopTest, FindsAWindowByClassAndExactTitle) {
  std::atomic<int> fronts{0};
  auto dialog = desktop.announce("#32770", "Norbeck Network Control", [&] { ++fronts; });
  auto other = desktop.announce("QWidget", "Norbeck Network Control", [] {});
  ASSERT_TRUE(dialog && other);
  auto found = desktop.find("#32770", "Norbeck Network Control");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->address, dialog->address());
  EXPECT_EQ(found->pid, ::getpid());
  EXPECT_EQ(desktop.find("qwidget", "Norbeck Network Control")->address, other->address()) << "classes are case-blind";
  EXPECT_FALSE(desktop.find("#32770", "norbeck network control")) << "titles are exact";
  EXPECT_FALSE(desktop.find("#32770", "Norbeck Network"));
  EXPECT_EQ(desktop.windows().size(), 2u);

  // The callback has run by the time bringToFront returns, so the count can be checked at once,
  // without waiting.
  EXPECT_TRUE(desktop.bringToFront(*found));
  EXPECT_EQ(fronts, 1);
  EXPECT_EQ(desktop.query(dialog->address())->broughtToFront, 1u);

  // Tab, newline and backslash must come back unchanged from whatever form the desktop keeps
  // titles in.
  dialog->setTitle("Another\ttitle\nwith \\ marks");
  EXPECT_TRUE(desktop.find(std::nullopt, "Another\ttitle\nwith \\ marks"));
  dialog.reset();
  EXPECT_FALSE(desktop.find(std::nullopt, "Another\ttitle\nwith \\ marks")) << "gone with its entry";
  // `found` is a result from before the window went; using it afterwards has to fail rather than
  // reach another window.
  EXPECT_FALSE(desktop.bringToFront(*found));
  EXPECT_EQ(desktop.windows().size(), 1u);
}

TEST_F(DesktopTest, MachinesHaveDesktopsOfTheirOwn) {
  sim::machine::TempMachine otherMachine;
  Desktop other(otherMachine.dir());
  auto w = desktop.announce("QWidget", "LPX Tester", [] {});
  EXPECT_TRUE(desktop.find(std::nullopt, "LPX Tester"));
  EXPECT_FALSE(other.find(std::nullopt, "LPX Tester"));
}

TEST_F(DesktopTest, AnotherProcessBringsTheWindowToTheFrontOfItsOwner) {
  TestDir dir;
  fs::path log = dir.path() / "probe.log";
  // Set before the start so that the probe inherits it and announces its window on this test's
  // machine.
  sim::machine::ScopedEnv env("SIM_MACHINE", machine.dir().string());
  auto probe = startProcess(SD_DESKTOP_PROBE, {"QWidget", "LPX Tester", log.string()}, dir.path());
  ASSERT_TRUE(probe);
  // The probe needs time to start, so its window is polled for before the look that is checked.
  ASSERT_TRUE(eventually([&] { return desktop.find("QWidget", "LPX Tester").has_value(); }));
  auto w = desktop.find("QWidget", "LPX Tester");
  EXPECT_EQ(w->pid, probe->pid());
  EXPECT_TRUE(desktop.bringToFront(*w));
  EXPECT_EQ(probe->wait(std::chrono::seconds(60)), 0);
  EXPECT_EQ(fileLines(log), (std::vector<std::string>{"ready", "front"}));
  EXPECT_FALSE(desktop.find("QWidget", "LPX Tester")) << "the probe took its window down";
}

TEST_F(DesktopTest, AWindowOfADeadProcessIsClearedAway) {
  TestDir dir;
  fs::path log = dir.path() / "probe.log";
  sim::machine::ScopedEnv env("SIM_MACHINE", machine.dir().string());
  // With --die the probe leaves through _exit, which runs no destructors, so its entry is never
  // taken down.
  auto probe = startProcess(SD_DESKTOP_PROBE, {"--die", "QWidget", "LPX Tester", log.string()}, dir.path());
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->wait(std::chrono::seconds(60)), 0);
  ASSERT_EQ(fileLines(log), std::vector<std::string>{"ready"});
  // Counts the socket files directly in the folder, because find() itself would clear the dead one
  // and hide that it was there.
  auto sockets = [&] {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(desktop.folder())) n += e.path().extension() == ".sock";
    return n;
  };
  EXPECT_EQ(sockets(), 1u) << "the dead program left its socket";
  EXPECT_FALSE(desktop.find(std::nullopt, "LPX Tester"));
  EXPECT_EQ(sockets(), 0u) << "and the look cleared it away";
}

TEST_F(DesktopTest, TheWindowFunctionsReachTheDesktop) {
  System system(machine.dir());
  // Makes Desktop::current() and the window functions below work on the fixture's machine instead
  // of the process's default one.
  System::ScopedCurrent current(system);
  std::atomic<int> fronts{0};
  auto w = Desktop::current().announce("#32770", "Quarrow Diagnose v7.02", [&] { ++fronts; });
  HWND found = findWindow(nullptr, "Quarrow Diagnose v7.02");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(findWindow("#32770", "Quarrow Diagnose v7.02"), found) << "one handle per window";
  EXPECT_EQ(findWindow("Button", "Quarrow Diagnose v7.02"), nullptr);
  EXPECT_EQ(findWindow(nullptr, "LPX Tester"), nullptr);
  EXPECT_EQ(setForegroundWindow(found), TRUE);
  EXPECT_EQ(fronts, 1);
  w.reset();
  EXPECT_EQ(setForegroundWindow(found), FALSE);
  EXPECT_EQ(setForegroundWindow(nullptr), FALSE);
}

}  // namespace
