// The windows of this process as the window functions see them: dialogs and
// their controls, windows found on the machine's desktop, and this process's
// own top-level windows. A window is a record (class, text, id, parent,
// enabled, visible, user data); a toolkit view that shows it watches the
// record, so the dialog code and the tests never need the toolkit.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/window_types.h"

namespace platform::win {

enum class ControlKind { Window, Dialog, PushButton, DefPushButton, Text, CenteredText, Bitmap };

struct WindowRecord {
  ControlKind kind = ControlKind::Window;
  std::string windowClass;
  std::string text;
  int id = 0;
  HWND parent = nullptr;
  bool enabled = true;
  bool visible = true;
  LONG_PTR userData = 0;
  DLGPROC dialogProc = nullptr;
  HINSTANCE instance = nullptr;
  ResourceId bitmap = 0;
  // Position and size in dialog units.
  int x = 0, y = 0, cx = 0, cy = 0;
  // A window of the desktop: where to reach it.
  std::optional<std::filesystem::path> desktopAddress;
  // A top-level window of this process: how to bring it to the front.
  std::function<void()> bringToFront;
};

enum class WindowChange { Enabled, Visible, Text, Destroyed };

class WindowTable {
 public:
  static WindowTable& instance();

  HWND create(WindowRecord record);
  // Destroys the window and its children (children first).
  bool destroy(HWND window);
  bool exists(HWND window) const;
  // A copy of the record, nullopt for no such window.
  std::optional<WindowRecord> record(HWND window) const;
  std::vector<HWND> children(HWND parent) const;
  HWND child(HWND parent, int id) const;
  // The window that stands for a desktop window, made once per address.
  HWND desktopWindow(const std::filesystem::path& address);

  // Changes report the old state.
  std::optional<bool> setEnabled(HWND window, bool enabled);
  std::optional<bool> setVisible(HWND window, bool visible);
  bool setText(HWND window, std::string text);
  std::optional<LONG_PTR> setUserData(HWND window, LONG_PTR value);

  // A view that shows a window follows its record; one watcher per window.
  void watch(HWND window, std::function<void(HWND, WindowChange)> watcher);

  // The process's cursor, by resource number.
  ResourceId setCursor(ResourceId cursor);
  ResourceId cursor() const;
  void watchCursor(std::function<void(ResourceId)> watcher);

  std::size_t count() const;

 private:
  WindowTable() = default;
  void notify(HWND window, WindowChange change);
  // Sets one of the record's flags; a change is reported to the watcher.
  std::optional<bool> setFlag(HWND window, bool WindowRecord::*flag, bool value, WindowChange change);

  mutable std::mutex mutex_;
  std::map<std::uintptr_t, WindowRecord> windows_;
  std::map<std::uintptr_t, std::function<void(HWND, WindowChange)>> watchers_;
  ResourceId cursor_ = IDC_ARROW;
  std::function<void(ResourceId)> cursorWatcher_;
};

}  // namespace platform::win
