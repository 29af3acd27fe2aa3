// A throwaway copy of the default machine with its board, a virtual clock
// for the whole process, and the library made on it as a host would load it
// from the front end's folder.
#pragma once

#include <filesystem>
#include <memory>

#include "oclib/library.h"
#include "platform/win/clock.h"
#include "sim/board/gio_device.h"
#include "sim/machine/temp_machine.h"

namespace aferrox::testing {

class BoardMachine {
 public:
  BoardMachine() : machine_(sim::machine::TempMachine::From::Default) {}
  ~BoardMachine() { library_.reset(); }

  sim::machine::TempMachine& machine() { return machine_; }
  platform::win::System& system() { return machine_.system(); }
  platform::win::VirtualClock& clock() { return clock_; }
  std::filesystem::path folder() const { return machine_.drivePath("Program Files/Ferrox"); }

  // Makes the library (not yet attached) with these options; the base
  // folder defaults to the front end's folder.
  Library& make(LibraryOptions options = {}) {
    if (options.baseFolder.empty()) options.baseFolder = folder();
    library_ = std::make_unique<Library>(system(), clock_, std::move(options));
    return *library_;
  }
  Library& attach(LibraryOptions options = {}) {
    Library& l = make(std::move(options));
    l.Attach();
    return l;
  }
  void unload() { library_.reset(); }
  // The running board (its driver boots with the first device open).
  std::shared_ptr<sim::board::Board> board() {
    system().devices().has("VanoGIO");
    return sim::board::boardOf(system().devices());
  }

 private:
  platform::win::VirtualClock clock_;
  platform::win::ScopedClock scoped_{clock_};
  sim::machine::TempMachine machine_;
  std::unique_ptr<Library> library_;
};

}  // namespace aferrox::testing
