// The tuning panel's test program started on a machine: its command line's
// words go to the program as its arguments (no shell ever reads them), it
// runs in Ferrox's folder, and a program that is not there, or lies outside
// the machine, is none of the machine's.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QTreeView>
#include <QLabel>
#include <QLineEdit>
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
  // A library carries the run bit too ("AFerrox.dll" is "libAFerrox.so").
  fs::copy_file("/usr/bin/touch", folder / "libStress.so");
  fs::copy_file("/usr/bin/touch", folder / "libStress.so.1");
  fs::create_directories(folder / "sub");
  auto dialog = NewProgramDialog(nullptr, folder);
  EXPECT_EQ(dialog->selectedNameFilter(), "Executive file (*.exe)");
  auto listed = [&] {
    QAbstractItemModel* model = dialog->proxyModel();
    auto* files = dialog->findChild<QFileSystemModel*>();
    std::set<std::string> names;
    // The model reads the folder on a thread of its own: wait for it (up to
    // 4 s; processEvents returns at once when nothing is pending yet).
    for (int i = 0; i < 400 && names.empty(); ++i) {
      if (i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
  EXPECT_EQ(listed(), (std::set<std::string>{"libStress.so", "libStress.so.1", "readme.txt", "sub", "touch"}));
  EXPECT_EQ(ChosenProgram(folder / "touch"), "C:\\Tools\\touch.exe");
  EXPECT_EQ(ChosenProgram(folder / "readme.txt"), "C:\\Tools\\readme.txt");
  EXPECT_EQ(ChosenProgram("/usr/bin/touch"), std::nullopt);
}

// Each column of the details holds its texts, also where the dialog's
// stored state (a user who once narrowed the columns) says otherwise.
TEST_F(TestProgram, TheOpenDialogsColumnsHoldTheirTexts) {
  const fs::path folder = machine.drivePath("Tools");
  fs::create_directories(folder / "A folder with a long name");
  auto settle = [] {
    for (int i = 0; i < 40; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  };
  {
    auto narrowed = NewProgramDialog(nullptr, folder);
    narrowed->show();
    settle();
    auto* view = narrowed->findChild<QTreeView*>("treeView");
    ASSERT_NE(view, nullptr);
    for (int c = 0; c < view->header()->count(); ++c) {
      view->header()->setSectionResizeMode(c, QHeaderView::Interactive);
      view->header()->resizeSection(c, 20);
    }
  }
  auto dialog = NewProgramDialog(nullptr, folder);
  dialog->show();
  settle();
  auto* view = dialog->findChild<QTreeView*>("treeView");
  ASSERT_NE(view, nullptr);
  const QModelIndex root = view->rootIndex();
  ASSERT_EQ(view->model()->rowCount(root), 2) << "the folder and the program";
  for (int c = 0; c < view->header()->count(); ++c) {
    if (view->header()->isSectionHidden(c)) continue;
    for (int r = 0; r < view->model()->rowCount(root); ++r) {
      const QModelIndex index = view->model()->index(r, c, root);
      EXPECT_LE(view->sizeHintForIndex(index).width(), view->header()->sectionSize(c))
          << "column " << c << ": " << index.data().toString().toStdString();
    }
  }
}

// The dialog stays on the machine's drives: led off them it goes back to
// the folder it was in, and a file typed outside them is refused in the
// dialog, which says why and stays open.
TEST_F(TestProgram, TheOpenDialogStaysOnTheMachinesDrives) {
  const fs::path folder = machine.drivePath("Tools");
  auto dialog = NewProgramDialog(nullptr, folder);
  dialog->show();
  auto settle = [] {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  };
  settle();
  auto* why = dialog->findChild<QLabel*>("why");
  auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_TRUE(why && name);
  EXPECT_FALSE(why->isVisible());
  const QList<QUrl> urls = dialog->sidebarUrls();
  const std::vector<QUrl> sidebar(urls.begin(), urls.end());
  EXPECT_EQ(sidebar, std::vector<QUrl>{QUrl::fromLocalFile(QString::fromStdString((machine.dir() / "drive_c").string()))})
      << "the side bar offers the machine's drives only";

  for (const fs::path& off : {machine.dir(), fs::path("/usr/bin"), fs::path("/")}) {
    dialog->setDirectory(QString::fromStdString(off.string()));
    settle();
    EXPECT_EQ(fs::path(dialog->directory().absolutePath().toStdString()), folder) << off;
  }
  EXPECT_TRUE(why->isVisible()) << "and says why";

  int accepted = 0;
  QObject::connect(dialog.get(), &QDialog::accepted, [&] { ++accepted; });
  for (const std::string& outside : {std::string("/usr/bin/touch"), folder.string() + "/../../../touch",
                                     machine.dir().string() + "/machine.ini"}) {
    name->setText(QString::fromStdString(outside));
    QMetaObject::invokeMethod(dialog.get(), "accept");
    settle();
    EXPECT_TRUE(dialog->isVisible()) << outside;
    EXPECT_NE(why->text().toStdString().find("is not on them"), std::string::npos) << outside;
  }
  EXPECT_EQ(accepted, 0);
  name->setText(QString::fromStdString((folder / "touch").string()));
  QMetaObject::invokeMethod(dialog.get(), "accept");
  settle();
  EXPECT_EQ(accepted, 1) << "a program on the drive is taken";
  EXPECT_EQ(ChosenProgram(dialog->selectedFiles().front().toStdString()), "C:\\Tools\\touch.exe");
  dialog.reset();
  EXPECT_TRUE(fs::exists(machine.dir() / "state/toolkit/QtProject.conf"))
      << "the dialog's folders and columns are kept on the machine, not in this computer's user's settings";
}

}  // namespace
