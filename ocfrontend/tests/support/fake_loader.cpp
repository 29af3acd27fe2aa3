/*
 * Imitates dynamic loading with tables in memory. load looks up a case-folded name and gives a
 * unique token as the handle, symbol finds exports through that handle, and release forgets it;
 * open_ holds the handles between the two. The steps are noted in one process-wide trace that
 * other fakes share through record.
 */
#include "ocfrontend/tests/support/fake_loader.h"

#include <mutex>

#include "platform/win/text.h"

namespace ferrox::testing {

namespace {
std::mutex gTraceMutex;
}

std::vector<std::string>& trace() {
  static std::vector<std::string> lines;
  return lines;
}

void record(std::string line) {
  // The lock covers record and traced only; trace() gives a bare reference, to be used when no
  // other thread records.
  std::lock_guard lock(gTraceMutex);
  trace().push_back(std::move(line));
}

std::vector<std::string> traced(const std::string& prefix) {
  std::lock_guard lock(gTraceMutex);
  std::vector<std::string> out;
  for (const auto& line : trace()) {
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
  }
  return out;
}

void FakeModuleLoader::add(const std::string& windowsName, Exports exports) {
  libraries_[platform::win::foldCase(windowsName)] = std::move(exports);
}

void FakeModuleLoader::remove(const std::string& windowsName) { libraries_.erase(platform::win::foldCase(windowsName)); }

void FakeModuleLoader::removeExport(const std::string& windowsName, const std::string& exportName) {
  // A name that was not registered gets an empty table here, and so loads from then on.
  libraries_[platform::win::foldCase(windowsName)].erase(exportName);
}

ModuleLoader::Handle FakeModuleLoader::load(const std::filesystem::path& folder, std::string_view windowsName) {
  // Noted before the lookup, so a failed load shows in the trace too.
  record("load " + std::string(windowsName));
  loadedFolders.push_back(folder.string());
  std::string key = platform::win::foldCase(windowsName);
  if (!libraries_.count(key)) return nullptr;
  // Tokens are kept as long as the loader, so a released handle's address is never given out
  // again.
  tokens_.push_back(std::make_unique<int>(next_++));
  Handle h = tokens_.back().get();
  open_[h] = key;
  return h;
}

void* FakeModuleLoader::symbol(Handle module, const char* name) {
  auto it = open_.find(module);
  if (it == open_.end()) return nullptr;
  record("bind " + std::string(name));
  const Exports& exports = libraries_[it->second];
  auto e = exports.find(name);
  return e == exports.end() ? nullptr : e->second;
}

void FakeModuleLoader::release(Handle module) {
  auto it = open_.find(module);
  if (it == open_.end()) return;
  // Called while the module still counts as open and before its "free" line.
  if (onRelease) onRelease(it->second);
  record("free " + it->second);
  open_.erase(it);
}

}  // namespace ferrox::testing
