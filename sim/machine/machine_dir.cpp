#include "sim/machine/machine_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <system_error>

#include "platform/win/fs.h"
#include "platform/win/machine_config.h"
#include "platform/win/reg_tree.h"
#include "platform/win/system.h"

namespace fs = std::filesystem;
using namespace platform::win;

namespace sim::machine {

namespace {

constexpr std::size_t kMaxFragmentBytes = 4 * 1024 * 1024;

bool shareable(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return (st.st_mode & S_IXUSR) != 0 || p.extension() == ".so";
}

std::string readFragment(const fs::path& p) {
  std::string error;
  auto text = readFileCapped(p, kMaxFragmentBytes, &error);
  if (!text) throw std::runtime_error(error);
  return *text;
}

}  // namespace

std::vector<std::string> standardFolders() {
  return {"drive_c/Program Files", "drive_c/Windows/System32/drivers", "drive_c/Users/user", "drive_c/Temp",
          kStateFolder};
}

void copyMachine(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (!fs::is_regular_file(from / kMachineFile, ec))
    throw std::runtime_error(from.string() + " is not a machine: it has no " + kMachineFile);
  if (fs::exists(to, ec)) throw std::runtime_error(to.string() + " exists already");
  fs::create_directories(to);
  for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = fs::relative(it->path(), from);
    const fs::path dest = to / rel;
    if (it->is_symlink()) continue;  // a machine holds no links; never follow one out of it
    if (it->is_directory()) {
      fs::create_directories(dest);
    } else if (it->is_regular_file()) {
      std::string name = it->path().filename().string();
      if (name.ends_with(".lock") || name.find(".tmp.") != std::string::npos) continue;
      if (shareable(it->path()) && ::link(it->path().c_str(), dest.c_str()) == 0) continue;
      fs::copy_file(it->path(), dest, fs::copy_options::overwrite_existing);
    }
  }
}

void assembleMachine(const fs::path& to, const std::vector<fs::path>& fragments) {
  std::string ini = "; The hardware description of a simulated machine (see docs/machine.md).\n";
  RegTree reg;
  for (const fs::path& f : fragments) {
    std::string text = readFragment(f);
    if (f.extension() == ".ini") {
      MachineConfig::parse(text, f.string());  // each fragment must stand on its own
      ini += "\n; --- " + f.filename().string() + "\n" + text;
      if (!ini.empty() && ini.back() != '\n') ini += '\n';
    } else if (f.extension() == ".reg") {
      reg.merge(RegTree::parse(text, f.string()));
    } else {
      throw std::runtime_error(f.string() + ": a fragment is a .ini or a .reg file");
    }
  }
  MachineConfig::parse(ini, (to / kMachineFile).string());  // no section in two fragments
  fs::create_directories(to);
  for (const std::string& folder : standardFolders()) fs::create_directories(to / folder);
  std::string error;
  if (!writeFileAtomic(to / kMachineFile, ini, &error)) throw std::runtime_error(error);
  if (!writeFileAtomic(to / kRegistryFile, reg.render(), &error)) throw std::runtime_error(error);
}

}  // namespace sim::machine
