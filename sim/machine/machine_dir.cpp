/*
 * Builds machine directories, either by walking an existing one and linking or copying its files,
 * or by joining configuration fragments into a new description and registry. Both ways check their
 * input before they create anything in the destination. Failures surface as exceptions, and what
 * was already written by then stays in place. File copies go through raw descriptors so that holes
 * in disk images can be found and kept.
 */
#include "sim/machine/machine_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "platform/win/fs.h"
#include "platform/win/machine_config.h"
#include "platform/win/reg_tree.h"
#include "platform/win/system.h"

#ifndef SD_TEMPLATE_MACHINE_DIR
#error "SD_TEMPLATE_MACHINE_DIR must name the template of the default machine"
#endif

namespace fs = std::filesystem;
using namespace platform::win;

namespace sim::machine {

namespace {

constexpr std::size_t kMaxFragmentBytes = 4 * 1024 * 1024;

// Decides whether a file may be hard-linked instead of copied. A link shares its content with the
// source, so this holds just for regular files with the owner's execute bit or the extension .so.
// lstat keeps a symbolic link from passing as its target.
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

// Call it straight after the failed system call, as it reads errno.
[[noreturn]] void fileError(const std::string& what, const fs::path& p) {
  throw std::runtime_error(what + " " + p.string() + ": " + std::strerror(errno));
}

// Closes the descriptor on each way out, the throws of the copy included.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Copies [at, end) of `in` to the same place of `out`, leaving out blocks of
// zeros, which stay holes of the copy.
void copyRange(int in, int out, off_t at, off_t end, const fs::path& from, const fs::path& to) {
  static constexpr std::size_t kChunk = 1 << 16;
  std::vector<char> buf(kChunk);
  while (at < end) {
    std::size_t want = std::size_t(std::min<off_t>(end - at, off_t(kChunk)));
    ssize_t got = ::pread(in, buf.data(), want, at);
    if (got < 0) fileError("cannot read", from);
    if (got == 0) break;  // the file shrank under us: the copy keeps its size
    // Holes are made in steps of one read, at most 64 KiB: a single nonzero byte makes the whole
    // chunk be written.
    bool zeros = std::all_of(buf.begin(), buf.begin() + got, [](char c) { return c == 0; });
    // pwrite may take fewer bytes than asked, so it repeats from where it stopped; a chunk of
    // zeros skips the loop.
    for (ssize_t done = 0; !zeros && done < got;) {
      ssize_t put = ::pwrite(out, buf.data() + done, std::size_t(got - done), at + done);
      if (put < 0) fileError("cannot write", to);
      done += put;
    }
    at += got;
  }
}

// A copy that keeps a sparse file sparse: a simulated disk is an image of
// several GiB that holds a few MiB, and a plain copy would write all of it.
void copyFileSparse(const fs::path& from, const fs::path& to) {
  Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) fileError("cannot open", from);
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) fileError("cannot read", from);
  Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777)};
  if (out.fd < 0) fileError("cannot create", to);
  const off_t size = st.st_size;
  for (off_t at = 0; at < size;) {
    // Walks from one data extent to the next. With data at 0-4 KiB and again at 32 MiB, the first
    // round copies up to the hole, and the second jumps straight to 32 MiB.
    off_t data = ::lseek(in.fd, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // only a hole is left
    if (data < 0) {                         // no hole support here: read it all
      copyRange(in.fd, out.fd, at, size, from, to);
      break;
    }
    off_t hole = ::lseek(in.fd, data, SEEK_HOLE);
    if (hole < 0) hole = size;
    copyRange(in.fd, out.fd, data, hole, from, to);
    at = hole;
  }
  // Sets the full length, since a hole or skipped zeros at the end were not written and would
  // leave the copy short.
  if (::ftruncate(out.fd, size) != 0) fileError("cannot write", to);
  // The mode given to open is cut by the umask; this sets the source's bits in full.
  if (::fchmod(out.fd, st.st_mode & 07777) != 0) fileError("cannot write", to);
}

}  // namespace

fs::path templateMachineDir() { return SD_TEMPLATE_MACHINE_DIR; }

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
      // Lock files and half-written temporaries belong to whoever is using the source, not to the
      // copy.
      if (name.ends_with(".lock") || name.find(".tmp.") != std::string::npos) continue;
      // When linking fails, as it does across file systems, the file is copied below.
      if (shareable(it->path()) && ::link(it->path().c_str(), dest.c_str()) == 0) continue;
      copyFileSparse(it->path(), dest);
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
      // A fragment without a final newline would otherwise run into what follows it.
      if (!ini.empty() && ini.back() != '\n') ini += '\n';
    } else if (f.extension() == ".reg") {
      reg.merge(RegTree::parse(text, f.string()));
    } else {
      throw std::runtime_error(f.string() + ": a fragment is a .ini or a .reg file");
    }
  }
  // Parsing the joined text before the first write means a clash between fragments leaves the
  // destination untouched.
  MachineConfig::parse(ini, (to / kMachineFile).string());  // no section in two fragments
  fs::create_directories(to);
  for (const std::string& folder : standardFolders()) fs::create_directories(to / folder);
  std::string error;
  if (!writeFileAtomic(to / kMachineFile, ini, &error)) throw std::runtime_error(error);
  if (!writeFileAtomic(to / kRegistryFile, reg.render(), &error)) throw std::runtime_error(error);
}

}  // namespace sim::machine
