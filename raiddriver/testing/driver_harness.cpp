/*
 * Builds a machine for a test and runs the driver on it: the hardware first, then the port driver
 * on its bus, then a fresh engine and the scope that makes it current. Construction does not load
 * the driver; start does, by handing DriverEntry to the port driver.
 */
#include "raiddriver/testing/driver_harness.h"

#include <stdexcept>

#include "raiddriver/miniport/entry_points.h"

namespace kalvport::testing {

void onOneChip(HarnessOptions& o, std::function<void(sim::raid::ControllerConfig&)> shape,
               std::function<void(sim::raid::Controller&)> after) {
  o.controllers = 0;
  o.fakeController = false;
  // Runs later, in the harness constructor, so everything it needs is captured by value.
  o.machine = [shape, after, previous = o.machine](sim::raid::Hardware& hw) {
    sim::raid::ControllerConfig cfg = sim::raid::ControllerConfig::standard(0);
    cfg.name = "raid.0";
    shape(cfg);
    sim::raid::Controller& c = hw.addController(cfg);
    if (after) after(c);
    if (previous) previous(hw);
  };
}

DriverHarness::DriverHarness(HarnessOptions o) {
  for (unsigned i = 0; i < o.controllers; ++i) hw_.addController(sim::raid::ControllerConfig::standard(i));
  if (o.machine) o.machine(hw_);
  port_ = std::make_unique<platform::scsiport::PortDriver>(bus_, o.port);
  if (o.fakeController) {
    engine_ = std::make_unique<Engine>(
        [this](ControllerServices& s) {
          auto fake = std::make_unique<FakeController>(s);
          // The engine owns the fake; this pointer is borrowed and is valid only as long as
          // engine_.
          fake_ = fake.get();
          fake_->attach(hw_);
          return fake;
        },
        o.switches, std::make_unique<HeldRoutines>());
    if (o.devices) o.devices(*fake_);
  } else {
    engine_ = std::make_unique<Engine>(nullptr, o.switches, std::make_unique<HeldRoutines>());
  }
  // Replaced before start, so that initialisation finds the empty routine.
  if (!o.readConfiguration) held(*engine_).InitConfigData = [](UCHAR) {};
  scope_ = std::make_unique<EngineScope>(*engine_);
}

DriverHarness::~DriverHarness() {
  // Explicit because member order alone would destroy the engine before the port driver; here the
  // port driver goes first.
  scope_.reset();
  port_.reset();
  engine_.reset();
}

NTSTATUS DriverHarness::start(bool dumpLoad) { return port_->start(&DriverEntry, dumpLoad); }

FakeController& DriverHarness::fake() {
  if (!fake_) throw std::logic_error("the harness runs the driver's own controller layer");
  return *fake_;
}

HW_DEVICE_EXTENSION* DriverHarness::ext(unsigned adapter) {
  return static_cast<HW_DEVICE_EXTENSION*>(port_->extension(adapter));
}

void DriverHarness::run(platform::scsiport::RequestBlock& request, unsigned adapter) {
  port_->submit(adapter, request);
  // A completion that never comes ends in an exception at the limit, not in an endless test.
  if (!port_->runUntilComplete(60'000'000)) throw std::runtime_error("the request did not complete");
}

void DriverHarness::passes(unsigned n) { port_->advance(std::uint64_t(n) * 2'000'000); }

}  // namespace kalvport::testing
