/*
 * Keeps the window records in a map ordered by handle value, beside a map of watchers and one
 * cursor, all guarded by a single mutex. Changes are written under the lock, but watchers run only
 * after it is released, because the mutex is not recursive and a watcher may call back into the
 * table. Readers get copies of records, so a later change does not show in a copy already taken. A
 * handle with no record makes the lookups and setters answer nullopt or false.
 */
#include "platform/win/window_table.h"

#include <algorithm>

#include "platform/win/window_handles.h"

namespace platform::win {

namespace {
std::uintptr_t key(HWND w) { return reinterpret_cast<std::uintptr_t>(w); }
HWND handle(std::uintptr_t k) { return reinterpret_cast<HWND>(k); }
}  // namespace

// The table is never deleted, so code that runs during process exit can still reach it.
WindowTable& WindowTable::instance() {
  static WindowTable* table = new WindowTable;  // windows are the process's
  return *table;
}

HWND WindowTable::create(WindowRecord record) {
  HWND window = newWindowHandle();
  std::lock_guard lock(mutex_);
  windows_.emplace(key(window), std::move(record));
  return window;
}

bool WindowTable::destroy(HWND window) {
  // Runs before the lock is taken, since children() and the nested destroy() each lock for
  // themselves. The list is a copy, so erasing records does not disturb the loop.
  for (HWND c : children(window)) destroy(c);
  std::function<void(HWND, WindowChange)> watcher;
  {
    std::lock_guard lock(mutex_);
    if (!windows_.erase(key(window))) return false;
    // The watcher leaves the table together with its record; by the time it hears Destroyed,
    // record() already gives nullopt for this handle.
    if (auto w = watchers_.find(key(window)); w != watchers_.end()) {
      watcher = std::move(w->second);
      watchers_.erase(w);
    }
  }
  if (watcher) watcher(window, WindowChange::Destroyed);
  return true;
}

bool WindowTable::exists(HWND window) const {
  std::lock_guard lock(mutex_);
  return windows_.count(key(window)) != 0;
}

std::optional<WindowRecord> WindowTable::record(HWND window) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(key(window));
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::vector<HWND> WindowTable::children(HWND parent) const {
  std::lock_guard lock(mutex_);
  std::vector<HWND> out;
  // Top-level windows carry a null parent, so without this check they would all match as children
  // of null.
  if (!parent) return out;
  for (const auto& [k, w] : windows_) {
    if (w.parent == parent) out.push_back(handle(k));
  }
  return out;
}

HWND WindowTable::child(HWND parent, int id) const {
  std::lock_guard lock(mutex_);
  if (!parent) return nullptr;
  // Handles are handed out in rising order, so when two children share an id the lower handle
  // wins: 0x10000 before 0x10004.
  for (const auto& [k, w] : windows_) {
    if (w.parent == parent && w.id == id) return handle(k);
  }
  return nullptr;
}

HWND WindowTable::desktopWindow(const std::filesystem::path& address) {
  {
    std::lock_guard lock(mutex_);
    for (const auto& [k, w] : windows_) {
      if (w.desktopAddress && *w.desktopAddress == address) return handle(k);
    }
  }
  WindowRecord r;
  r.desktopAddress = address;
  return create(std::move(r));
}

void WindowTable::notify(HWND window, WindowChange change) {
  std::function<void(HWND, WindowChange)> watcher;
  {
    std::lock_guard lock(mutex_);
    auto w = watchers_.find(key(window));
    if (w == watchers_.end()) return;
    watcher = w->second;
  }
  watcher(window, change);
}

std::optional<bool> WindowTable::setFlag(HWND window, bool WindowRecord::*flag, bool value, WindowChange change) {
  bool old;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(key(window));
    if (it == windows_.end()) return std::nullopt;
    old = it->second.*flag;
    it->second.*flag = value;
  }
  // Setting a flag to the value it already has stays silent: enabling an enabled window returns
  // true and calls no watcher.
  if (old != value) notify(window, change);
  return old;
}

std::optional<bool> WindowTable::setEnabled(HWND window, bool enabled) {
  return setFlag(window, &WindowRecord::enabled, enabled, WindowChange::Enabled);
}

std::optional<bool> WindowTable::setVisible(HWND window, bool visible) {
  return setFlag(window, &WindowRecord::visible, visible, WindowChange::Visible);
}

bool WindowTable::setText(HWND window, std::string text) {
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(key(window));
    if (it == windows_.end()) return false;
    it->second.text = std::move(text);
  }
  // Unlike the flags, text is reported even when it equals the old one.
  notify(window, WindowChange::Text);
  return true;
}

std::optional<LONG_PTR> WindowTable::setUserData(HWND window, LONG_PTR value) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(key(window));
  if (it == windows_.end()) return std::nullopt;
  LONG_PTR old = it->second.userData;
  it->second.userData = value;
  return old;
}

void WindowTable::watch(HWND window, std::function<void(HWND, WindowChange)> watcher) {
  std::lock_guard lock(mutex_);
  // An empty function removes the watcher instead of being stored, because notify() calls whatever
  // it finds and calling an empty std::function throws.
  if (watcher) {
    watchers_[key(window)] = std::move(watcher);
  } else {
    watchers_.erase(key(window));
  }
}

ResourceId WindowTable::setCursor(ResourceId cursor) {
  ResourceId old;
  std::function<void(ResourceId)> watcher;
  {
    std::lock_guard lock(mutex_);
    old = cursor_;
    cursor_ = cursor;
    watcher = cursorWatcher_;
  }
  // Selecting the current cursor again is not reported.
  if (watcher && old != cursor) watcher(cursor);
  return old;
}

ResourceId WindowTable::cursor() const {
  std::lock_guard lock(mutex_);
  return cursor_;
}

void WindowTable::watchCursor(std::function<void(ResourceId)> watcher) {
  std::lock_guard lock(mutex_);
  cursorWatcher_ = std::move(watcher);
}

std::size_t WindowTable::count() const {
  std::lock_guard lock(mutex_);
  return windows_.size();
}

}  // namespace platform::win
