/*
 * Plays the operating system for a RAID miniport driver on a simulated machine. The HostSession
 * constructor builds the hardware from machine.ini and loads the driver module, but the driver's
 * entry point is only looked up there; start() hands it to the port driver and must come before
 * any request. Requests go to one adapter, run in machine time until they complete and come back
 * as Reply values, which the free functions at the end turn into report text.
 */
#include "tools/kalvhost/host_session.h"

#include <algorithm>
#include <cstdio>

#include "platform/win/fs.h"
#include "platform/win/machine_config.h"
#include "platform/win/system.h"
#include "sim/raid/controller.h"

namespace raidhost {

namespace fs = std::filesystem;
using platform::scsiport::RequestBlock;

namespace {
constexpr const char* kDriverFolder = "drive_c/Windows/System/IOSUBSYS";
constexpr const char* kDriverFile = "libKalvport.so";

std::string hex(unsigned long v, int digits) {
  char t[24];
  std::snprintf(t, sizeof t, "0x%0*lX", digits, v);
  return t;
}
}  // namespace

fs::path machineFolder(const fs::path& machineDir) {
  fs::path description = machineDir / platform::win::kMachineFile;
  if (!fs::is_regular_file(description)) throw HostError(machineDir.string() + " holds no machine (no machine.ini)");
  return fs::absolute(machineDir);
}

// A missing machine.ini is caught by machineFolder, so the catch below sees only a description
// that cannot be used. HostError carries exit status 2 to main().
platform::win::MachineConfig loadMachine(const fs::path& machineDir) {
  fs::path description = machineFolder(machineDir) / platform::win::kMachineFile;
  try {
    return platform::win::MachineConfig::load(description);
  } catch (const platform::win::ConfigError& e) {
    throw HostError(e.what());
  }
}

HostSession::HostSession(const fs::path& machineDir, const fs::path& driver, platform::scsiport::PortOptions options)
    // Modules load by full path only: a machine named relative to the working
    // folder ("--machine m0") is made absolute before anything is found in it.
    : machineDir_(machineFolder(machineDir)) {
  auto config = loadMachine(machineDir_);
  try {
    hw_ = sim::raid::Hardware::fromConfig(config, machineDir_);
  } catch (const platform::win::ConfigError& e) {
    throw HostError(e.what());
  }
  // The two cases start from different folders: the default path is looked up under the machine's
  // folder, while a given path is relative to the working folder.
  driverPath_ = driver.empty() ? platform::win::resolvePathNoCase(machineDir_, std::string(kDriverFolder) + "/" + kDriverFile)
                               : fs::absolute(driver);
  platform::win::DWORD error = 0;
  module_ = platform::win::Module::load(driverPath_, &error);
  if (!module_) throw HostError("the driver " + driverPath_.string() + " cannot be loaded (error " + std::to_string(error) + ")");
  entry_ = module_->function<PDRIVER_ENTRY>("DriverEntry");
  if (!entry_) throw HostError(driverPath_.string() + " exports no DriverEntry");
  // The port driver is built on the bus and the bus on the hardware, so this order is fixed. It
  // begins only once the driver has loaded.
  bus_ = std::make_unique<sim::raid::PortBus>(*hw_);
  port_ = std::make_unique<platform::scsiport::PortDriver>(*bus_, options);
}

// The order is written out because the implicit one does not fit: members are destroyed in reverse
// of their declaration, and module_ is declared after port_, so the driver's code would be
// unloaded while the port driver still existed.
HostSession::~HostSession() {
  // Nothing calls into the driver any more before its module goes.
  port_.reset();
  bus_.reset();
  hw_.reset();
  module_.reset();
}

// Time is in microseconds, so a driver that started gets 4 s of machine time. After a failed start
// no time passes and the caller gets the status.
NTSTATUS HostSession::start() {
  NTSTATUS status = port_->start(entry_);
  if (status == STATUS_SUCCESS) port_->advance(4'000'000);
  return status;
}

void HostSession::shutdown() {
  // The system sends its shutdown to each disk it found, that is to each
  // target that answers INQUIRY: the driver flushes that array's members.
  for (unsigned a = 0; a < port_->adapterCount(); ++a) {
    for (UCHAR t = 0; t < port_->config(a).MaximumNumberOfTargets; ++t) {
      auto probe = RequestBlock::scsi(t, 0, {0x12, 0, 0, 0, 36, 0}, 36, SRB_FLAGS_DATA_IN);
      port_->submit(a, *probe);
      // Each request ends before the next is submitted. One still open after 120 s of machine time
      // ends the whole shutdown without an exception, leaving later targets unasked.
      if (!port_->runUntilComplete(120'000'000)) return;
      // The low six bits are the status; the two above are flags (0x40 queue frozen, 0x80
      // autosense valid) that would spoil the comparison. A target that does not answer is passed
      // over.
      if ((probe->srb.SrbStatus & 0x3F) != SRB_STATUS_SUCCESS) continue;
      auto r = RequestBlock::function(SRB_FUNCTION_SHUTDOWN);
      r->srb.TargetId = t;
      port_->submit(a, *r);
      if (!port_->runUntilComplete(120'000'000)) return;
    }
  }
}

namespace {
// The adapter number is checked before anything is submitted. Data and sense are moved into the
// Reply, so the request's own buffers must not be read afterwards.
Reply runRequest(platform::scsiport::PortDriver& port, unsigned adapter, RequestBlock& request) {
  if (adapter >= port.adapterCount())
    throw HostError("there is no adapter " + std::to_string(adapter) + " (" + std::to_string(port.adapterCount()) +
                    " found)");
  port.submit(adapter, request);
  if (!port.runUntilComplete(120'000'000)) throw HostError("the request did not complete within 120 s of machine time");
  return Reply{request.srb.SrbStatus, request.srb.ScsiStatus, std::move(request.data), std::move(request.sense)};
}
}  // namespace

Reply HostSession::transfer(unsigned adapter, UCHAR target, const std::vector<UCHAR>& cdb, ULONG dataBytes,
                            const std::vector<UCHAR>* out) {
  // With `out`, its size is the transfer length and dataBytes is ignored. The one-byte command is
  // a placeholder, replaced below together with its length.
  auto r = RequestBlock::scsi(target, 0, {0x00}, out ? ULONG(out->size()) : dataBytes,
                              out ? SRB_FLAGS_DATA_OUT : SRB_FLAGS_DATA_IN);
  std::copy(cdb.begin(), cdb.end(), r->srb.Cdb);
  r->srb.CdbLength = UCHAR(cdb.size());
  if (out) std::copy(out->begin(), out->end(), r->data.begin());
  return runRequest(*port_, adapter, *r);
}

// Results stay in the caller's request blocks, which must outlive this call. All are submitted
// before machine time runs on, and the 120 s limit covers the whole batch, not each request.
void HostSession::runTogether(unsigned adapter, const std::vector<RequestBlock*>& requests) {
  if (adapter >= port_->adapterCount())
    throw HostError("there is no adapter " + std::to_string(adapter) + " (" + std::to_string(port_->adapterCount()) +
                    " found)");
  for (RequestBlock* r : requests) port_->submit(adapter, *r);
  if (!port_->runUntilComplete(120'000'000)) throw HostError("a request did not complete within 120 s of machine time");
}

ULONG HostSession::maximumTransfer(unsigned adapter) const { return port_->config(adapter).MaximumTransferLength; }

Reply HostSession::send(unsigned adapter, UCHAR target, UCHAR lun, std::initializer_list<UCHAR> cdb, ULONG dataBytes) {
  auto r = RequestBlock::scsi(target, lun, cdb, dataBytes);
  return runRequest(*port_, adapter, *r);
}

std::vector<std::string> HostSession::unservedControllers() const {
  std::vector<std::string> lines;
  unsigned served = port_->adapterCount();
  for (const sim::raid::Controller* c : hw_->controllers()) {
    const sim::raid::ControllerConfig& cc = c->config();
    bool taken = false;
    for (unsigned a = 0; a < served; ++a) {
      const PORT_CONFIGURATION_INFORMATION& pc = port_->config(a);
      // Controllers are matched by PCI bus and device. The low five bits of SlotNumber are the
      // device and the next three the function: 0x2B is device 11, function 1.
      taken = taken || (pc.SystemIoBusNumber == cc.bus && (pc.SlotNumber & 0x1F) == cc.device);
    }
    if (taken) continue;
    bool family = sim::raid::isFamilyChip(cc);
    // The first reason that fits wins, so an unknown chip is reported as such even when two
    // adapters are served.
    std::string why = !family ? "its chip (vendor " + hex(cc.vendorId, 4) + ", device " + hex(cc.deviceId, 4) +
                                    ", class " + hex(unsigned(cc.baseClass) << 8 | cc.subClass, 4) +
                                    ") is not one the driver knows"
                      : served >= 2 ? std::string("the driver serves two controllers")
                                    : std::string("the driver did not take it");
    lines.push_back("controller [" + cc.name + "] at PCI " + c->location().text() + " is not served: " + why);
  }
  return lines;
}

// The 36 stands in the command as allocation length and again as the buffer size. describeInquiry
// needs all 36 bytes.
Reply HostSession::inquiry(unsigned adapter, UCHAR target, UCHAR lun) {
  return send(adapter, target, lun, {0x12, 0, 0, 0, 36, 0}, 36);
}

Reply HostSession::testUnitReady(unsigned adapter, UCHAR target, UCHAR lun) {
  return send(adapter, target, lun, {0x00, 0, 0, 0, 0, 0}, 0);
}

std::string statusText(const Reply& r) {
  UCHAR s = r.srbStatus & 0x3F;
  std::string text;
  switch (s) {
    case SRB_STATUS_SUCCESS: text = "good"; break;
    case SRB_STATUS_ERROR: text = "error"; break;
    case SRB_STATUS_BUSY: text = "busy"; break;
    case SRB_STATUS_INVALID_REQUEST: text = "invalid request"; break;
    case SRB_STATUS_SELECTION_TIMEOUT: text = "selection time-out (no such target)"; break;
    case SRB_STATUS_BUS_RESET: text = "ended by a bus reset"; break;
    case SRB_STATUS_INVALID_TARGET_ID: text = "no such target on the adapter"; break;
    case SRB_STATUS_INVALID_LUN: text = "no such LUN"; break;
    default: text = "SRB status " + hex(s, 2); break;
  }
  if (r.scsiStatus == SCSISTAT_CHECK_CONDITION) {
    text += ", check condition";
    // Byte 13 must exist and the flag must say that sense was stored. An srbStatus of 0x84 with
    // key 5 and codes 0x24, 0x00 gives "error, check condition, sense 5/0x24/0x00".
    if (r.sense.size() >= 14 && (r.srbStatus & SRB_STATUS_AUTOSENSE_VALID))
      text += ", sense " + std::to_string(r.sense[2] & 0x0F) + "/" + hex(r.sense[12], 2) + "/" + hex(r.sense[13], 2);
  } else if (r.scsiStatus == SCSISTAT_BUSY) {
    text += ", SCSI busy";
  } else if (r.scsiStatus != SCSISTAT_GOOD) {
    text += ", SCSI status " + hex(r.scsiStatus, 2);
  }
  return text;
}

std::string describeAdapter(const platform::scsiport::PortDriver& port, unsigned adapter) {
  const PORT_CONFIGURATION_INFORMATION& c = port.config(adapter);
  std::string s = "adapter " + std::to_string(adapter) + ": PCI bus " + std::to_string(c.SystemIoBusNumber) + " slot " +
                  std::to_string(c.SlotNumber & 0x1F) + ", interrupt " + std::to_string(c.BusInterruptLevel);
  for (const ACCESS_RANGE& r : port.accessRanges(adapter)) {
    if (r.RangeInMemory) s += ", registers at " + hex(r.RangeStart.u.LowPart, 8);
  }
  s += ", " + std::to_string(c.MaximumNumberOfTargets) + " targets";
  return s;
}

// The last field ends at byte 36 (32 + 4), so the length check keeps field() inside the data.
std::string describeInquiry(const Reply& r) {
  if (r.data.size() < 36) return "(short inquiry data)";
  auto field = [&](std::size_t at, std::size_t n) {
    std::string t;
    for (std::size_t i = at; i < at + n; ++i) t += (r.data[i] >= 0x20 && r.data[i] < 0x7F) ? char(r.data[i]) : '.';
    return t;
  };
  std::string type = (r.data[0] & 0x1F) == 0 ? "direct access" : "device type " + std::to_string(r.data[0] & 0x1F);
  return "\"" + field(8, 8) + "\" \"" + field(16, 16) + "\" \"" + field(32, 4) + "\" (" + type + ")";
}

std::string hexDump(const std::vector<UCHAR>& bytes) {
  std::string out;
  char t[24];
  for (std::size_t i = 0; i < bytes.size(); i += 16) {
    std::snprintf(t, sizeof t, "%04zx:", i);
    out += t;
    std::string text;
    for (std::size_t k = i; k < i + 16 && k < bytes.size(); ++k) {
      std::snprintf(t, sizeof t, " %02x", bytes[k]);
      out += t;
      text += (bytes[k] >= 0x20 && bytes[k] < 0x7F) ? char(bytes[k]) : '.';
    }
    // A short row is padded by three columns per absent byte so that its text lines up: of 20
    // bytes, the second row holds 4 and gets 36 spaces. The cap of 16 keeps the unsigned
    // subtraction from wrapping on earlier rows, where more than 16 bytes remain.
    out += std::string(3 * (16 - std::min<std::size_t>(16, bytes.size() - i)), ' ') + "  " + text + "\n";
  }
  return out;
}

}  // namespace raidhost
