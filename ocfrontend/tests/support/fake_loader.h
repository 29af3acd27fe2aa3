// A module loader for tests: fake libraries made of plain functions, and one
// trace of what was loaded, bound, called and freed, in order.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ocfrontend/core/module_loader.h"

namespace ferrox::testing {

// The trace that the fake loader and the fake exports write to.
std::vector<std::string>& trace();
void record(std::string line);
// The lines of the trace that start with `prefix`.
std::vector<std::string> traced(const std::string& prefix);

class FakeModuleLoader : public ModuleLoader {
 public:
  using Exports = std::map<std::string, void*>;
  // A library that loads: its Windows file name and its exports.
  void add(const std::string& windowsName, Exports exports);
  void remove(const std::string& windowsName);
  void removeExport(const std::string& windowsName, const std::string& exportName);

  Handle load(const std::filesystem::path& folder, std::string_view windowsName) override;
  void* symbol(Handle module, const char* name) override;
  void release(Handle module) override;

  std::vector<std::string> loadedFolders;
  // Called before a module is freed, with its folded name.
  std::function<void(const std::string&)> onRelease;
  std::size_t openCount() const { return open_.size(); }

 private:
  std::map<std::string, Exports> libraries_;
  std::map<Handle, std::string> open_;
  int next_ = 1;
  std::vector<std::unique_ptr<int>> tokens_;
};

}  // namespace ferrox::testing
