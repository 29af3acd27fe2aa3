// The tuning panel's test program started on a machine: its command line's
// words go to the program as its arguments (no shell ever reads them), it
// runs in Ferrox's folder, and a program that is not there, or lies outside
// the machine, is none of the machine's.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileSystemModel>
#include <QSortFilterProxyModel>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "ocfrontend/core/command_line.h"
#include "ocfrontend/ui/machine_services.h"
#include "platform/win/system.h"
#include "sim/machine/temp_machine.h"

namespace fs = std::filesystem;
using namespace ferrox;

namespace {

class TestProgram : public ::testing::Test {
 protected:
  TestProgram() {
    fs::create_directories(exeFolder);
    fs::create_directories(machine.drivePath("Tools"));
    fs::copy_file("/usr/bin/touch", machine.drivePath("Tools/touch"));
  }
  sim::machine::TempMachine machine;
  platform::win::System::ScopedCurrent current{machine.system()};
  fs::path exeFolder = machine.drivePath("Program Files/Ferrox");
};

TEST_F(TestProgram, StartsFromItsWordsInTheProgramsFolderWithoutAShell) {
  std::string error;
  auto isProgram = [&](const std::string& name) { return MachineProgram(exeFolder, name).has_value(); };
  auto call = SplitCommandLine("C:\\Tools\\touch.exe \"made by run\" 'x;y' $(z)", isProgram);
  ASSERT_TRUE(call);
  ASSERT_TRUE(StartMachineProgram(exeFolder, call->program, call->args, &error)) << error;
  // The program runs on its own; wait for what it makes (a generous bound).
  const fs::path made = exeFolder / "made by run";
  for (int i = 0; i < 1000 && !fs::exists(made); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(made)) << "one argument with its blank, in Ferrox's folder";
  for (int i = 0; i < 1000 && !fs::exists(exeFolder / "$(z)"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(exeFolder / "'x;y'")) << "no shell split or quoted it";
  EXPECT_TRUE(fs::exists(exeFolder / "$(z)")) << "no shell ran it";
}

// A path under "Program Files", as the open dialog puts it in the box
// (unquoted, with its blank), names the program and starts it.
TEST_F(TestProgram, AnUnquotedPathWithBlanksStarts) {
  fs::create_directories(machine.drivePath("Program Files/Burn In"));
  fs::copy_file("/usr/bin/touch", machine.drivePath("Program Files/Burn In/touch"));
  auto isProgram = [&](const std::string& name) { return MachineProgram(exeFolder, name).has_value(); };
  auto call = SplitCommandLine("C:\\Program Files\\Burn In\\touch.exe made", isProgram);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->program, "C:\\Program Files\\Burn In\\touch.exe");
  ASSERT_TRUE(StartMachineProgram(exeFolder, call->program, call->args));
  for (int i = 0; i < 1000 && !fs::exists(exeFolder / "made"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(exeFolder / "made"));
}

TEST_F(TestProgram, OnlyTheMachinesOwnFilesAreProgramsOfIt) {
  fs::copy_file("/usr/bin/touch", exeFolder / "local");
  struct Case {
    const char* name;
    std::optional<std::string> windows;
  };
  const Case cases[] = {
      {"C:\\Tools\\touch.exe", "C:\\Tools\\touch.exe"},
      {"c:\\tools\\TOUCH.EXE", "c:\\tools\\TOUCH.EXE"},  // case-blind, as the machine's files are
      {"local.exe", "C:\\Program Files\\Ferrox\\local.exe"},  // beside Ferrox
      {"C:\\Tools\\burn.exe", std::nullopt},
      {"burn.exe", std::nullopt},
      {"C:\\Tools", std::nullopt},  // a folder
      {"C:\\..\\..\\..\\usr\\bin\\touch.exe", std::nullopt},
      {"/usr/bin/touch", std::nullopt},
      {"..\\..\\..\\..\\usr\\bin\\touch.exe", std::nullopt},
      {"Q:\\touch.exe", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(MachineProgram(exeFolder, c.name), c.windows) << c.name;
  std::string error;
  EXPECT_FALSE(StartMachineProgram(exeFolder, "C:\\Tools\\burn.exe", {"x"}, &error));
  EXPECT_EQ(error, "not a program of this machine");
  // A start that failed is kept in the machine's shell log.
  RecordFailedMachineStart("C:\\nothere.exe", "names no program of this machine");
  std::ifstream log(machine.system().stateDir() / "shell.log");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(log), {}),
            "failed\tC:\\nothere.exe\tnames no program of this machine\n");
}

// The open dialog's first filter, "Executive file (*.exe)", lists the
// machine's programs, whose files carry no ".exe"; "Any file (*.*)" lists
// every file. The chosen program comes back under its Windows name.
TEST_F(TestProgram, TheOpenDialogListsTheMachinesPrograms) {
  const fs::path folder = machine.drivePath("Tools");
  std::ofstream(folder / "readme.txt") << "not a program\n";
  fs::create_directories(folder / "sub");
  auto dialog = NewProgramDialog(nullptr, folder);
  EXPECT_EQ(dialog->selectedNameFilter(), "Executive file (*.exe)");
  auto listed = [&] {
    QAbstractItemModel* model = dialog->proxyModel();
    auto* files = dialog->findChild<QFileSystemModel*>();
    std::set<std::string> names;
    for (int i = 0; i < 400 && names.empty(); ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      const QModelIndex root = dialog->proxyModel()->mapFromSource(files->index(QString::fromStdString(folder.string())));
      for (int r = 0; r < model->rowCount(root); ++r) names.insert(model->index(r, 0, root).data().toString().toStdString());
      if (names.size() < 2) names.clear();
    }
    return names;
  };
  EXPECT_EQ(listed(), (std::set<std::string>{"sub", "touch"}));
  dialog->selectNameFilter("Any file (*.*)");
  emit dialog->filterSelected("Any file (*.*)");
  EXPECT_EQ(listed(), (std::set<std::string>{"readme.txt", "sub", "touch"}));
  EXPECT_EQ(ChosenProgram(folder / "touch"), "C:\\Tools\\touch.exe");
  EXPECT_EQ(ChosenProgram(folder / "readme.txt"), "C:\\Tools\\readme.txt");
  EXPECT_EQ(ChosenProgram("/usr/bin/touch"), std::nullopt);
}

}  // namespace
