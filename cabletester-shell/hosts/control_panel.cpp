/*
 * Plays the host in the Control Panel protocol against one applet library at a time. load opens
 * the library, finds its entry point and collects names, icons and data into the applet list; open
 * sends a double-click with the data the applet gave for that entry; close reverses it all. All
 * messages pass through send, which records them. A non-null entry point marks a loaded applet,
 * and close and open test it first.
 */
#include "cabletester-shell/hosts/control_panel.h"

#include <algorithm>

#include "platform/win/window_table.h"

namespace lpx::shell {

using namespace platform::win;

namespace {
LPARAM asParam(void* p) { return static_cast<LPARAM>(reinterpret_cast<std::uintptr_t>(p)); }
}  // namespace

ControlPanel::ControlPanel() {
  WindowRecord r;
  r.windowClass = "CtrlPanel";
  r.text = "Control Panel";
  window_ = WindowTable::instance().create(std::move(r));
}

ControlPanel::~ControlPanel() {
  close();
  WindowTable::instance().destroy(window_);
}

// Recorded before the call, so a message the applet refuses is listed too. The entry point must be
// set.
LONG ControlPanel::send(UINT message, LPARAM p1, LPARAM p2) {
  sent_.push_back(message);
  return proc_(window_, message, p1, p2);
}

bool ControlPanel::load(const std::filesystem::path& path, std::string* why) {
  close();
  // Clears the entry point as well as the library, so a later close sends nothing: an applet that
  // refused CPL_INIT gets no CPL_EXIT.
  auto fail = [&](std::string text) {
    if (why) *why = std::move(text);
    library_.reset();
    proc_ = nullptr;
    return false;
  };
  DWORD error = 0;
  library_ = Library::load(path, &error);
  if (!library_) return fail(path.string() + ": " + errorName(error));
  proc_ = library_->function<APPLET_PROC>(kAppletEntryName);
  if (!proc_) return fail(path.string() + ": no CPlApplet");
  if (send(CPL_INIT, 0, 0) == 0) return fail(path.string() + ": the applet refused to start");
  LONG count = send(CPL_GETCOUNT, 0, 0);
  const ResourceSet* resources = resourcesOf(library_->instance());
  // Bounds the applet's own count: -1 gives no entries and 1000 gives 64.
  for (LONG i = 0; i < std::clamp<LONG>(count, 0, 64); ++i) {
    CPLINFO info;
    send(CPL_INQUIRE, i, asParam(&info));
    AppletEntry entry;
    char text[256];
    if (loadString(library_->instance(), static_cast<ResourceId>(info.idName), text, sizeof text)) entry.name = text;
    if (loadString(library_->instance(), static_cast<ResourceId>(info.idInfo), text, sizeof text)) entry.info = text;
    if (const IconResource* icon = resources ? resources->icon(static_cast<ResourceId>(info.idIcon)) : nullptr)
      entry.icon = icon->data;
    entry.data = info.lData;
    applets_.push_back(std::move(entry));
  }
  return true;
}

LONG ControlPanel::open(std::size_t applet) {
  if (!proc_ || applet >= applets_.size()) return 0;
  return send(CPL_DBLCLK, static_cast<LPARAM>(applet), applets_[applet].data);
}

void ControlPanel::close() {
  // Stops come before the exit, and both before the library is released, since they call into it.
  // The entries go first too, because their icons are only views of data they do not own.
  if (proc_) {
    for (std::size_t i = 0; i < applets_.size(); ++i) send(CPL_STOP, static_cast<LPARAM>(i), applets_[i].data);
    send(CPL_EXIT, 0, 0);
  }
  applets_.clear();
  proc_ = nullptr;
  library_.reset();
}

std::vector<std::filesystem::path> installedApplets(System& system) {
  std::vector<std::filesystem::path> out;
  auto folder = system.paths().toHost("C:\\Windows\\System32");
  if (!folder) return out;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(*folder, ec)) {
    if (e.is_regular_file() && e.path().extension() == ".cpl") out.push_back(e.path());
  }
  // Directory iteration has no fixed order.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace lpx::shell
