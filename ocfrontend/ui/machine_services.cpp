#include "ocfrontend/ui/machine_services.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QSortFilterProxyModel>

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

bool isMachineProgram(const QFileInfo& info) {
  return info.isFile() && (info.isExecutable() || info.suffix().compare("exe", Qt::CaseInsensitive) == 0);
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

}  // namespace

std::unique_ptr<QFileDialog> NewProgramDialog(QWidget* parent, const fs::path& start) {
  auto dialog = std::make_unique<QFileDialog>(parent, QString(), QString::fromStdString(start.string()));
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setFileMode(QFileDialog::ExistingFile);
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
