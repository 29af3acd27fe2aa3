// An environment for the front end's form tests: the fake loader with the
// four fake libraries, virtual timers, recorded message boxes, loops that
// never block, a CPU-clock worker whose wait ends only when it is stopped,
// and a throwaway folder for the program and its machine.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ocfrontend/tests/support/fake_libraries.h"
#include "ocfrontend/tests/support/virtual_timers.h"
#include "ocfrontend/core/power_control.h"
#include "ocfrontend/ui/dial_set.h"
#include "ocfrontend/ui/environment.h"
#include "platform/win/tests/test_dir.h"

namespace ferrox::testing {

struct Box {
  std::string kind;  // Plain, System, Exception, Timed
  std::string caption;
  std::string text;
  unsigned ms = 0;
  bool operator==(const Box&) const = default;
};

class RecordingBoxes : public MessageBoxes {
 public:
  void Plain(const std::string& c, const std::string& t) override { shown.push_back({"Plain", c, t}); }
  void System(const std::string& c, const std::string& t) override { shown.push_back({"System", c, t}); }
  void Exception(const std::string& c, const std::string& t) override { shown.push_back({"Exception", c, t}); }
  void Timed(const std::string& c, const std::string& t, unsigned ms) override {
    shown.push_back({"Timed", c, t, ms});
  }
  std::vector<Box> shown;
};

class RecordingLoops : public Loops {
 public:
  void Run() override { ++runs; }
  void Quit() override { ++quits; }
  // The test plays the user while a form is shown modally.
  void RunModal(SkinnedForm& form) override;
  std::function<void(SkinnedForm&)> whileModal;
  int runs = 0, quits = 0;
};

// Waits until stopped; records "worker stopped" when it is.
class StopOnlyPacer : public Pacer {
 public:
  void wait(std::chrono::milliseconds) override;
  void interrupt() override;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

// Dials that record their calls ("SetBkBmp 0 spin.bmp 0 mask.bmp dot.bmp",
// "SpinToEx 1 231 47 90", "Move 2 -45 147"), each a plain child widget
// that takes the focus as the control's window does.
class RecordingDials {
 public:
  DialFactory factory();
  std::vector<std::string> calls;
  std::vector<QWidget*> widgets;
  bool make = true;  // false: no dials can be made
};

// The machine's restart, recorded in the trace ("power privilege on",
// "power restart", ...).
class TracedPower : public PowerControl {
 public:
  bool SetShutdownPrivilege(bool enabled) override;
  void ForcedRestart() override;
  bool privilegeWorks = true;
};

class FakeEnvironment {
 public:
  FakeEnvironment();
  ~FakeEnvironment();

  Environment env;
  TestDir folder;  // the program's folder, and its machine
  FakeModuleLoader loader;
  VirtualTimers timers;
  RecordingBoxes boxes;
  RecordingLoops loops;
  RecordingDials dials;
  TracedPower power;
  std::vector<std::string> opened;                   // the shell's "open" targets
  int shellResult = 42;                              // what the verb answers
  std::vector<std::vector<std::string>> started;     // the test programs started, program first
  std::set<std::string> programs;                    // the names that are programs
  bool startWorks = true;
  std::vector<std::string> failedStarts;             // "line: why" of each start that failed
  std::optional<std::string> browsed;                // what the open dialog gives
  int depth = 32;

  std::filesystem::path file(const std::string& name) const { return folder.path() / name; }
  void write(const std::string& name, const std::string& text) const;
  std::string read(const std::string& name) const;
};

}  // namespace ferrox::testing
