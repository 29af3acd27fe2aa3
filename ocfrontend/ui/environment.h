// What the front end gets from outside: its folder, its machine, the module
// loader, timers, message boxes, the modal loop and the display. The program
// builds the real ones (main.cpp); tests build fakes, so no part of a test
// waits, shows a box or loads a real library unless it means to.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ocfrontend/core/cpu_freq_worker.h"
#include "ocfrontend/core/module_loader.h"
#include "ocfrontend/core/timer.h"
#include "ocfrontend/ui/dial_set.h"

namespace platform::win {
class MessageQueue;
}

namespace ferrox {

class SkinnedForm;
class PowerControl;

// The message boxes of the program.
class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // The class library's plain box with an OK button; caption = the title.
  virtual void Plain(const std::string& caption, const std::string& text) = 0;
  // The system's box with an OK button.
  virtual void System(const std::string& caption, const std::string& text) = 0;
  // The class library's exception box.
  virtual void Exception(const std::string& caption, const std::string& text) = 0;
  // A box that closes itself after `ms` (the board refusal without a countdown window).
  virtual void Timed(const std::string& caption, const std::string& text, unsigned ms) = 0;
};

// Runs the program's loops: the main loop until quit(), and the nested loop
// of a modal form until it closes.
class Loops {
 public:
  virtual ~Loops() = default;
  virtual void Run() = 0;
  virtual void Quit() = 0;
  // Shows `form` modally and returns when it has closed.
  virtual void RunModal(SkinnedForm& form) = 0;
};

struct Environment {
  std::filesystem::path exeFolder;   // with the trailing separator's meaning: files are exeFolder / name
  std::filesystem::path machineDir;  // the machine the program runs on (named locks)
  std::string exeName = "Ferrox";    // the application's title until it is set
  ModuleLoader* modules = nullptr;
  TimerFactory* timers = nullptr;
  MessageBoxes* boxes = nullptr;
  Loops* loops = nullptr;
  platform::win::MessageQueue* queue = nullptr;
  std::function<int()> displayDepth;                   // bits per pixel of the screen
  std::function<std::unique_ptr<Pacer>()> newPacer;  // the CPU-clock worker's wait
  DialFactory newDials;                              // the main window's spin dials; none when unset
  // The machine's restart; the program's own on the process's machine when unset.
  PowerControl* power = nullptr;
  // The shell's "open" verb (the manual, the web page); the machine's shell when unset.
  // Its result is the verb's: above 32 is done.
  std::function<int(const std::string& target)> shellOpen;
  // The test program: whether a name of its command line names a program,
  // and its start with its arguments; the machine's process layer when unset.
  std::function<bool(const std::string& name)> isProgram;
  std::function<bool(const std::string& program, const std::vector<std::string>& args)> startProgram;
  // A command line that started nothing, and why; the machine's shell log when unset.
  std::function<void(const std::string& line, const std::string& why)> failedStart;
  // The open dialog for the test program; a file dialog when unset.
  std::function<std::optional<std::string>()> browseProgram;
  // Start-up milestones for a developer or a test, when set.
  std::function<void(const std::string&)> trace;
};

}  // namespace ferrox
