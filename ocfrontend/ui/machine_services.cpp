#include "ocfrontend/ui/machine_services.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSettings>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include "platform/win/errors.h"
#include "platform/win/modules.h"
#include "platform/win/power.h"
#include "platform/win/shell.h"
#include "platform/win/system.h"

namespace ferrox {

namespace fs = std::filesystem;
using platform::win::System;

bool MachinePower::SetShutdownPrivilege(bool enabled) {
  platform::win::setLastError(0);
  const bool done = platform::win::adjustShutdownPrivilege(System::current(), enabled) != 0;
  return done && platform::win::lastError() == 0;
}

void MachinePower::ForcedRestart() {
  if (platform::win::exitWindowsEx(System::current(), platform::win::EWX_FORCE | platform::win::EWX_REBOOT, 0) &&
      restarted_)
    restarted_();
}

int OpenWithShell(const std::string& target) { return platform::win::shellExecute(System::current(), "open", target); }

std::optional<std::string> MachineProgram(const fs::path& exeFolder, const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos) return std::nullopt;
  System& system = System::current();
  const bool absolute = name.size() >= 2 && (name[1] == ':' || (name[0] == '\\' && name[1] == '\\'));
  std::string windows = name;
  if (!absolute) {
    auto folder = system.paths().toWindows(exeFolder);
    if (!folder) return std::nullopt;
    windows = *folder + "\\" + name;
  }
  auto host = system.paths().toHost(windows);
  if (!host) return std::nullopt;
  std::error_code ec;
  const fs::path file = platform::win::resolveHostFile(host->parent_path(), host->filename().string());
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return windows;
}

bool StartMachineProgram(const fs::path& exeFolder, const std::string& program, const std::vector<std::string>& args,
                         std::string* error) {
  System& system = System::current();
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  auto folder = system.paths().toWindows(exeFolder);
  if (!folder) return fail("the program's folder is not on the machine");
  auto windows = MachineProgram(exeFolder, program);
  if (!windows) return fail("not a program of this machine");
  platform::win::DWORD code = 0;
  auto process = system.createProcess(*windows, args, *folder, &code);
  if (!process) return fail(platform::win::errorName(code));
  process->close();
  return true;
}

void RecordFailedMachineStart(const std::string& line, const std::string& why) {
  platform::win::recordShellFailure(System::current(), line, why);
}

namespace {

const QString kExecutiveFilter = "Executive file (*.exe)";
const QString kAnyFilter = "Any file (*.*)";

// A shared library by the module rules' names ("AFerrox.dll" is
// "libAFerrox.so"): its file carries the run bit too, but it is no program.
bool isLibraryName(const QString& name) { return name.endsWith(".so") || name.contains(".so."); }

bool isMachineProgram(const QFileInfo& info) {
  if (!info.isFile()) return false;
  if (info.suffix().compare("exe", Qt::CaseInsensitive) == 0) return true;
  return info.isExecutable() && !isLibraryName(info.fileName());
}

bool onMachineDrive(const QString& hostPath) {
  return !hostPath.isEmpty() && System::current().paths().toWindows(hostPath.toStdString()).has_value();
}

// What the dialog lists: folders, and by the chosen filter the machine's
// programs (their files carry no ".exe" on disk, the module rules map the
// names) or every file.
class ProgramFilter : public QSortFilterProxyModel {
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;
  void SetAnyFile(bool any) {
    any_ = any;
    invalidateFilter();
  }

 protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
    auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
    if (!files) return true;
    const QFileInfo info = files->fileInfo(files->index(row, 0, parent));
    return info.isDir() || any_ || isMachineProgram(info);
  }

 private:
  bool any_ = false;
};

// The open dialog on the machine's drives: it lists their folders only,
// goes back to the last folder on them when it is led off them (the parent
// of a drive, the "Look in" box), and refuses a file typed or chosen
// outside them, saying why in the dialog.
class ProgramDialog : public QFileDialog {
 public:
  ProgramDialog(QWidget* parent, const fs::path& start) : QFileDialog(parent, QString(), QString::fromStdString(start.string())) {
    setOption(QFileDialog::DontUseNativeDialog, true);
    setFileMode(QFileDialog::ExistingFile);
    lastOnDrive_ = directory().absolutePath();
    QList<QUrl> drives;
    const System& system = System::current();
    for (char letter = 'a'; letter <= 'z'; ++letter) {
      std::error_code ec;
      const fs::path drive = system.paths().driveFolder(letter);
      if (fs::is_directory(drive, ec)) drives.append(QUrl::fromLocalFile(QString::fromStdString(drive.string())));
    }
    setSidebarUrls(drives);
    why_ = new QLabel(this);
    why_->setObjectName("why");
    why_->setWordWrap(true);
    why_->hide();
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) grid->addWidget(why_, grid->rowCount(), 0, 1, grid->columnCount());
    if (auto* files = findChild<QFileSystemModel*>()) {
      connect(files, &QFileSystemModel::rootPathChanged, this, [this](const QString& folder) { Entered(folder); });
    }
    FitColumns();
  }

 protected:
  void accept() override {
    const QStringList chosen = selectedFiles();
    if (!chosen.isEmpty() && !onMachineDrive(chosen.front())) {
      Refuse(chosen.front());
      return;
    }
    why_->hide();
    QFileDialog::accept();
  }

 private:
  void Entered(const QString& folder) {
    if (onMachineDrive(folder)) {
      lastOnDrive_ = folder;
      return;
    }
    Refuse(folder);
    // Not from inside the model's own change.
    QTimer::singleShot(0, this, [this] { setDirectory(lastOnDrive_); });
  }

  void Refuse(const QString& path) {
    why_->setText("Only a program on this machine's drives can be run: " + QDir::toNativeSeparators(path) +
                  " is not on them.");
    why_->show();
  }

  // The details fit their columns: size, type and date as wide as they
  // are, the name taking the rest; the drives' names fit the side bar.
  void FitColumns() {
    if (auto* view = findChild<QTreeView*>("treeView")) {
      QHeaderView* header = view->header();
      header->setStretchLastSection(false);
      header->setSectionResizeMode(0, QHeaderView::Stretch);
      for (int column = 1; column < header->count(); ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    auto* sidebar = findChild<QListView*>("sidebar");
    auto* splitter = findChild<QSplitter*>("splitter");
    if (sidebar && splitter && splitter->count() == 2) {
      const int room = sidebar->sizeHintForColumn(0) + 2 * sidebar->frameWidth() + 4;
      const QList<int> sizes = splitter->sizes();
      const int total = sizes.value(0) + sizes.value(1);
      if (sizes.value(0) < room && total > room) splitter->setSizes({room, total - room});
    }
  }

  QLabel* why_ = nullptr;
  QString lastOnDrive_;
};

}  // namespace

std::unique_ptr<QFileDialog> NewProgramDialog(QWidget* parent, const fs::path& start) {
  // The toolkit keeps the dialog's history, side bar and columns in its
  // user settings: the machine's, not this computer's user's, so that no
  // folder of this computer comes back into the dialog.
  const QString settings = QString::fromStdString((System::current().stateDir() / "toolkit").string());
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings);
  auto dialog = std::make_unique<ProgramDialog>(parent, start);
  // No default suffix: the machine's programs carry no ".exe" on disk, so a
  // typed "LPXWin" must stay as it is (and a typed folder opens the
  // folder); the chosen program gets its ".exe" in its Windows name.
  auto* filter = new ProgramFilter(dialog.get());
  dialog->setProxyModel(filter);
  QFileDialog* d = dialog.get();
  // The filters' own patterns would hide the programs: the proxy filters,
  // the file model shows every name.
  auto choose = [d, filter](const QString& chosen) {
    if (auto* files = d->findChild<QFileSystemModel*>()) files->setNameFilters({});
    filter->SetAnyFile(chosen == kAnyFilter);
  };
  QObject::connect(dialog.get(), &QFileDialog::filterSelected, dialog.get(), choose);
  dialog->setNameFilters({kExecutiveFilter, kAnyFilter});
  dialog->selectNameFilter(kExecutiveFilter);
  choose(kExecutiveFilter);
  return dialog;
}

std::optional<std::string> ChosenProgram(const fs::path& chosen) {
  auto windows = System::current().paths().toWindows(chosen);
  if (!windows) return std::nullopt;  // only the machine's own files can be started
  // A program shows under its Windows name.
  const QFileInfo info(QString::fromStdString(chosen.string()));
  if (info.isFile() && info.isExecutable() && info.suffix().isEmpty()) *windows += ".exe";
  return windows;
}

std::optional<std::string> BrowseMachineProgram(QWidget* parent) {
  System& system = System::current();
  const fs::path start = system.paths().toHost("C:\\").value_or(system.machineDir());
  auto dialog = NewProgramDialog(parent, start);
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return std::nullopt;
  return ChosenProgram(dialog->selectedFiles().front().toStdString());
}

}  // namespace ferrox
