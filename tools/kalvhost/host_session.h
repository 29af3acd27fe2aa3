// kalvhost: the operating system's side of the RAID driver on a simulated
// machine. It builds the machine's hardware from its description, loads the
// miniport into the port driver, and sends SCSI requests to the targets as
// the system's disk driver would.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/scsiport/port_driver.h"
#include "platform/win/machine_config.h"
#include "platform/win/modules.h"
#include "sim/raid/hardware.h"
#include "sim/raid/port_bus.h"
#include "tools/kalvhost/errors.h"

namespace raidhost {

struct Reply {
  UCHAR srbStatus = 0;
  UCHAR scsiStatus = 0;
  std::vector<UCHAR> data;
  std::vector<UCHAR> sense;
};

// The machine's folder made absolute; HostError when it holds no machine.
std::filesystem::path machineFolder(const std::filesystem::path& machineDir);
// The machine's description (DIR/machine.ini). Throws HostError.
platform::win::MachineConfig loadMachine(const std::filesystem::path& machineDir);

class HostSession {
 public:
  // The driver is found in the machine (C:\Windows\System\IOSUBSYS) unless
  // a path is given; both paths may be relative to the working folder. The
  // caller holds the machine's lock (machine_lock.h) for the session's whole
  // life. Throws HostError.
  HostSession(const std::filesystem::path& machineDir, const std::filesystem::path& driver = {},
              platform::scsiport::PortOptions options = {});
  ~HostSession();

  // Loads the driver and lets the machine run for two timer passes, in
  // which the driver reads the disks' configuration and evaluates the
  // arrays' states.
  NTSTATUS start();
  // Stops the driver in order, as the operating system does when it shuts
  // down: a shutdown request to each target of each adapter that answers
  // INQUIRY (the driver flushes the array's members and clears its mark of
  // writes outstanding, stops a running chore and closes its enclosures),
  // each run to its completion.
  void shutdown();
  platform::scsiport::PortDriver& port() { return *port_; }
  const std::filesystem::path& driverPath() const { return driverPath_; }
  const std::filesystem::path& machineDir() const { return machineDir_; }
  // The machine's hardware, for what a person does to it (pulling a disk
  // out, putting it back); the driver is reached only through requests.
  sim::raid::Hardware& hardware() { return *hw_; }

  // Runs one request to completion. Throws HostError for an adapter that
  // does not exist or a request that never completes.
  Reply send(unsigned adapter, UCHAR target, UCHAR lun, std::initializer_list<UCHAR> cdb, ULONG dataBytes);
  // The same with any command; `out` carries the bytes of a data-out
  // request (its size is the transfer length), else `dataBytes` come in.
  Reply transfer(unsigned adapter, UCHAR target, const std::vector<UCHAR>& cdb, ULONG dataBytes,
                 const std::vector<UCHAR>* out = nullptr);
  // Runs requests that are submitted together, so that the driver has all
  // of them at once, to their completion. Throws HostError as send() does.
  void runTogether(unsigned adapter, const std::vector<platform::scsiport::RequestBlock*>& requests);
  // The largest data transfer of one request the driver took for the
  // adapter (what its find-adapter call left in the port configuration).
  ULONG maximumTransfer(unsigned adapter) const;
  // Lets machine time pass with the driver running (its timers, the disks'
  // events, interrupts).
  void passTime(std::uint64_t us) { port_->advance(us); }
  // The same, ending early (false) once `enough` says so, even in the
  // middle of much work at one instant of machine time.
  bool passTime(std::uint64_t us, const std::function<bool()>& enough) { return port_->advance(us, enough); }
  Reply inquiry(unsigned adapter, UCHAR target, UCHAR lun = 0);
  Reply testUnitReady(unsigned adapter, UCHAR target, UCHAR lun = 0);

  // The machine's controllers that the started driver took no adapter
  // for, one line each with the reason: a chip the driver does not know,
  // or one more than the two it serves.
  std::vector<std::string> unservedControllers() const;

 private:
  std::filesystem::path machineDir_;
  std::unique_ptr<sim::raid::Hardware> hw_;
  std::unique_ptr<sim::raid::PortBus> bus_;
  std::unique_ptr<platform::scsiport::PortDriver> port_;
  std::unique_ptr<platform::win::Module> module_;
  std::filesystem::path driverPath_;
  PDRIVER_ENTRY entry_ = nullptr;
};

// Texts of the tool's report.
std::string statusText(const Reply& reply);
std::string describeAdapter(const platform::scsiport::PortDriver& port, unsigned adapter);
std::string describeInquiry(const Reply& reply);
std::string hexDump(const std::vector<UCHAR>& bytes);
}  // namespace raidhost
