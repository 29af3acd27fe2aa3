// The driver on the port harness and the simulated hardware, for tests: a
// machine with standard controllers, the port driver, a fresh engine (with
// the fake controller layer, or the driver's own on the simulated chip) and
// the scope that makes it the engine the entry points reach.
#pragma once

#include <functional>
#include <memory>

#include "platform/scsiport/port_driver.h"
#include "raiddriver/engine/base/engine.h"
#include "raiddriver/testing/fake_controller.h"
#include "raiddriver/testing/held_routines.h"
#include "sim/raid/hardware.h"
#include "sim/raid/port_bus.h"

namespace kalvport::testing {

struct HarnessOptions {
  unsigned controllers = 1;    // standard controllers on the bus (ControllerConfig::standard)
  bool fakeController = true;  // false: the driver's own controller layer on the simulated chip
  platform::scsiport::PortOptions port;
  std::function<void(sim::raid::Hardware&)> machine;  // more hardware, before the port driver starts
  std::function<void(FakeController&)> devices;       // the fake's channels and devices
  // The start read of the disks' configuration blocks. Left out by default,
  // for tests that put their disks and arrays straight into the tables.
  bool readConfiguration = false;
  // What the engine is made with: the write-back buffer manager, for one.
  EngineSwitches switches;
};

// Sets the options for the driver's own controller layer on one controller
// in place of the standard ones: "raid.0", the standard first controller as
// `shape` leaves it (its chip and its disks). `after` gets the controller
// once it is on the bus; the options' own machine runs after that.
void onOneChip(HarnessOptions& options, std::function<void(sim::raid::ControllerConfig&)> shape,
               std::function<void(sim::raid::Controller&)> after = {});

class DriverHarness {
 public:
  explicit DriverHarness(HarnessOptions options = {});
  ~DriverHarness();

  // Loads the driver: its DriverEntry, discovery and initialisation.
  NTSTATUS start(bool dumpLoad = false);

  sim::raid::Hardware& hw() { return hw_; }
  platform::scsiport::PortDriver& port() { return *port_; }
  Engine& engine() { return *engine_; }
  FakeController& fake();
  HW_DEVICE_EXTENSION* ext(unsigned adapter);

  // Submits a request and runs the machine until it completes.
  void run(platform::scsiport::RequestBlock& request, unsigned adapter = 0);
  // Lets `passes` timer passes of 2 s go by.
  void passes(unsigned n);

 private:
  sim::raid::Hardware hw_;
  sim::raid::PortBus bus_{hw_};
  std::unique_ptr<platform::scsiport::PortDriver> port_;
  std::unique_ptr<Engine> engine_;
  FakeController* fake_ = nullptr;
  std::unique_ptr<EngineScope> scope_;
};

}  // namespace kalvport::testing
