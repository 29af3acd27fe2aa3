/*
 * Gives the library hardware access through a kernel driver: it installs, starts, stops and
 * removes the driver's service and sends device requests for ports, physical memory, CPUID and
 * MSRs. These requests all pass through one function, which needs the handle stored by
 * OpenGioDevice or OpenDevice; PCI configuration and indexed registers are built on the port
 * calls. Without a handle, reads answer 0, null or false and writes do nothing. The handle is
 * always swapped out before it is closed, so no two callers close the same one.
 */
#include "oclib/gio.h"

#include <cstring>
#include <optional>

#include "platform/bytes/little_endian.h"
#include "platform/win/services.h"
#include "platform/win/system.h"

namespace fs = std::filesystem;
using namespace platform::win;
using platform::bytes::readLe32;
using platform::bytes::writeLe32;

namespace aferrox {

namespace {

// Closes the service handles an operation opened, whatever way it leaves.
class ScHandles {
 public:
  // The manager is held by reference, so it must be declared before the ScHandles object in order
  // to be destroyed after it.
  explicit ScHandles(ServiceManager& scm) : scm_(scm) {}
  ~ScHandles() {
    if (service) scm_.closeServiceHandle(service);
    if (manager) scm_.closeServiceHandle(manager);
  }
  ScHandles(const ScHandles&) = delete;
  ScHandles& operator=(const ScHandles&) = delete;
  SC_HANDLE manager = nullptr;
  SC_HANDLE service = nullptr;

 private:
  ServiceManager& scm_;
};

// The Windows path of a host file of the machine, "" when it lies outside.
std::string windowsPathOf(System& system, const fs::path& host) {
  if (auto p = system.paths().toWindows(host)) return *p;
  std::error_code ec;
  // The direct lookup can fail when two spellings name one folder, as through a symbolic link, so
  // both paths are resolved before they are compared. The result is then rebuilt on machineDir as
  // it is spelled, which is the form toWindows is given.
  fs::path canonicalMachine = fs::weakly_canonical(system.machineDir(), ec);
  fs::path canonicalHost = fs::weakly_canonical(host, ec);
  fs::path rel = canonicalHost.lexically_relative(canonicalMachine);
  if (rel.empty() || *rel.begin() == "..") return {};
  return system.paths().toWindows(system.machineDir() / rel).value_or("");
}

// Opens the manager and the service. On failure, the operation's result: 2
// when the service does not exist, 0 otherwise.
std::optional<std::uint8_t> openGioService(ServiceManager& scm, ScHandles& h, DWORD managerAccess,
                                           std::string_view name) {
  // An empty optional means success; a contained value is the failure result that the caller
  // returns at once. Both handles go into `h`, whose destructor closes whatever was opened, also
  // on failure.
  h.manager = scm.openManager(managerAccess);
  if (!h.manager) return 0;
  h.service = scm.openService(h.manager, name, SERVICE_ALL_ACCESS);
  if (!h.service) return lastError() == ERROR_SERVICE_DOES_NOT_EXIST ? 2 : 0;
  return std::nullopt;
}

}  // namespace

GioClient::GioClient(System& system, Clock& clock)
    : system_(system), clock_(clock), handle_(INVALID_HANDLE_VALUE) {}

GioClient::~GioClient() {
  HANDLE h = handle_.exchange(INVALID_HANDLE_VALUE);
  if (h != INVALID_HANDLE_VALUE) system_.devices().closeHandle(h);
}

// Gives 1 when the service was created, 2 when one of that name exists and 0 on other failures.
// The error is read before `h` closes its handles, because the return value is worked out before
// destructors run.
std::uint8_t GioClient::InstallGioService(std::string_view name, DWORD serviceType, std::string_view binaryPath) {
  ServiceManager scm(system_);
  ScHandles h(scm);
  h.manager = scm.openManager(SC_MANAGER_CREATE_SERVICE);
  if (!h.manager) return 0;
  h.service = scm.createService(h.manager, name, name, SERVICE_ALL_ACCESS, serviceType, SERVICE_AUTO_START,
                                SERVICE_ERROR_NORMAL, binaryPath);
  if (h.service) return 1;
  return lastError() == ERROR_SERVICE_EXISTS ? 2 : 0;
}

std::uint8_t GioClient::StartGioService(std::string_view name) {
  ServiceManager scm(system_);
  ScHandles h(scm);
  if (auto failed = openGioService(scm, h, GENERIC_WRITE | SC_MANAGER_ALL_ACCESS, name)) return *failed;
  SERVICE_STATUS status;
  if (!scm.queryServiceStatus(h.service, &status)) return 0;
  // A running driver is left alone, since Windows refuses to start a service twice.
  if (status.dwCurrentState == SERVICE_RUNNING) return 1;
  if (!scm.startService(h.service)) return 0;
  // A driver that never leaves start-pending must not hold the host's
  // loader for ever: the wait gives up after as many polls as the stop wait.
  for (int poll = 0; poll < kServicePolls; ++poll) {
    clock_.sleepMs(kServicePollMs);
    if (!scm.queryServiceStatus(h.service, &status)) return 0;
    if (status.dwCurrentState != SERVICE_START_PENDING) return 1;
  }
  return 0;
}

std::uint8_t GioClient::StopGioService(std::string_view name) {
  ServiceManager scm(system_);
  ScHandles h(scm);
  if (auto failed = openGioService(scm, h, SC_MANAGER_CREATE_SERVICE, name)) return *failed;
  SERVICE_STATUS status;
  if (!scm.queryServiceStatus(h.service, &status)) return 0;
  if (status.dwCurrentState == SERVICE_STOPPED) return 1;
  if (!scm.controlService(h.service, SERVICE_CONTROL_STOP, &status)) return 0;
  // The control call only asks for a stop, so the state is polled: one wait here, then at most
  // kServicePolls more. The answer is 1 even if the service is still stop-pending after the last.
  clock_.sleepMs(kServicePollMs);
  if (!scm.queryServiceStatus(h.service, &status)) return 0;
  for (int poll = 0; poll < kServicePolls && status.dwCurrentState == SERVICE_STOP_PENDING; ++poll) {
    clock_.sleepMs(kServicePollMs);
    if (!scm.queryServiceStatus(h.service, &status)) return 0;
  }
  return 1;
}

std::uint8_t GioClient::RemoveGioService(std::string_view name) {
  ServiceManager scm(system_);
  ScHandles h(scm);
  if (auto failed = openGioService(scm, h, SC_MANAGER_CREATE_SERVICE, name)) return *failed;
  // Windows only marks the service for deletion; it disappears once it has stopped and its open
  // handles are closed, which `h` does for this one.
  return scm.deleteService(h.service) ? 1 : 0;
}

void GioClient::OpenGioDevice(const fs::path& baseFolder) {
  // Installing gives 2 for a service left by an earlier run: it is started
  // all the same. Only the device handle decides whether hardware calls work.
  InstallGioService(kGioServiceName, SERVICE_KERNEL_DRIVER, windowsPathOf(system_, baseFolder / kGioDriverFile));
  StartGioService(kGioServiceName);
  OpenDevice();
}

bool GioClient::OpenDevice() {
  HANDLE h = system_.devices().createFile(kGioDevicePath);
  // The new handle replaces the old one even when opening failed, so a failed reopen leaves the
  // client closed.
  HANDLE old = handle_.exchange(h);
  if (old != INVALID_HANDLE_VALUE) system_.devices().closeHandle(old);
  return h != INVALID_HANDLE_VALUE;
}

// The device handle is closed first, because a driver with an open handle cannot finish unloading.
// Removal is tried whatever the stop answered.
void GioClient::CloseGioDevice() {
  HANDLE h = handle_.exchange(INVALID_HANDLE_VALUE);
  if (h != INVALID_HANDLE_VALUE) system_.devices().closeHandle(h);
  StopGioService(kGioServiceName);
  RemoveGioService(kGioServiceName);
}

bool GioClient::deviceOpen() const { return handle_.load() != INVALID_HANDLE_VALUE; }

// Succeeds only if the driver returns exactly `outBytes`, so a short answer counts as a failure
// and callers never parse half a result. Write requests pass 0 and expect nothing back.
bool GioClient::request(DWORD code, const void* in, DWORD inBytes, void* out, DWORD outBytes) {
  HANDLE h = handle_.load();
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD returned = 0;
  if (!system_.devices().deviceIoControl(h, code, in, inBytes, out, outBytes, &returned)) return false;
  return returned == outBytes;
}

// The driver answers with four bytes, of which the first is the value. A 0 can mean a failed
// request as well as a port that holds 0.
std::uint8_t GioClient::ReadPortByte(std::uint32_t port) {
  std::uint8_t in[4], out[4] = {};
  writeLe32(in, 0, port);
  if (!request(IOCTL_GIO_READ_PORT_UCHAR, in, 4, out, 4)) return 0;
  return out[0];
}

void GioClient::WritePortByte(std::uint32_t port, std::uint8_t value) {
  std::uint8_t in[8];
  writeLe32(in, 0, port);
  writeLe32(in, 4, value);
  request(IOCTL_GIO_WRITE_PORT_UCHAR, in, 8, nullptr, 0);
}

std::uint32_t GioClient::ReadPortDword(std::uint32_t port) {
  std::uint8_t in[4], out[4] = {};
  writeLe32(in, 0, port);
  if (!request(IOCTL_GIO_READ_PORT_ULONG, in, 4, out, 4)) return 0;
  return readLe32(out, 0);
}

void GioClient::WritePortDword(std::uint32_t port, std::uint32_t value) {
  std::uint8_t in[8];
  writeLe32(in, 0, port);
  writeLe32(in, 4, value);
  request(IOCTL_GIO_WRITE_PORT_ULONG, in, 8, nullptr, 0);
}

// A non-null result must be given back to UnmapPhysicalMemory by the caller, as the client keeps
// no list of its mappings.
void* GioClient::MapPhysicalMemory(std::uint32_t physical, std::uint32_t length) {
  // InterfaceType 1 (ISA), bus 0, the address, high part 0, memory space 0, length.
  std::uint8_t in[24], out[4] = {};
  writeLe32(in, 0, 1);
  writeLe32(in, 4, 0);
  writeLe32(in, 8, physical);
  writeLe32(in, 12, 0);
  writeLe32(in, 16, 0);
  writeLe32(in, 20, length);
  if (!request(IOCTL_GIO_MAP_PHYSICAL_MEMORY, in, 24, out, 4)) return nullptr;
  std::uint32_t address = readLe32(out, 0);
  // The driver's answer is a 32-bit address of this process.
  return address ? reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)) : nullptr;
}

void GioClient::UnmapPhysicalMemory(void* mapped) {
  if (!mapped) return;
  auto address = reinterpret_cast<std::uintptr_t>(mapped);
  // Only a 32-bit address can have come from the driver; nothing else is sent.
  if (address > 0xFFFFFFFFu) return;
  std::uint8_t in[4];
  writeLe32(in, 0, static_cast<std::uint32_t>(address));
  request(IOCTL_GIO_UNMAP_PHYSICAL_MEMORY, in, 4, nullptr, 0);
}

std::uint32_t GioClient::GetCpuFrequency() {
  std::uint8_t out[4] = {};
  if (!request(IOCTL_GIO_GET_CPU_FREQUENCY, nullptr, 0, out, 4)) return 0;
  return readLe32(out, 0);
}

bool GioClient::Cpuid(std::uint32_t leaf, std::uint32_t* eax, std::uint32_t* ebx) {
  std::uint8_t in[4], out[12] = {};
  writeLe32(in, 0, leaf);
  if (!request(IOCTL_GIO_CPUID, in, 4, out, 12)) return false;
  *ebx = readLe32(out, 0);
  *eax = readLe32(out, 8);
  return true;
}

// All 8 bytes of the answer must arrive, though only the first four go to `low`, which is
// untouched on failure.
bool GioClient::ReadMsr(std::uint32_t index, std::uint32_t* low) {
  std::uint8_t in[4], out[8] = {};
  writeLe32(in, 0, index);
  if (!request(IOCTL_GIO_READ_MSR, in, 4, out, 8)) return false;
  *low = readLe32(out, 0);
  return true;
}

// These are two separate requests with no lock around them: nothing else may select another index
// on this port pair in between, or the byte comes from the wrong register.
std::uint8_t GioClient::ReadIndexed(std::uint32_t indexPort, std::uint32_t dataPort, std::uint8_t index) {
  WritePortByte(indexPort, index);
  return ReadPortByte(dataPort);
}

void GioClient::WriteIndexed(std::uint32_t indexPort, std::uint32_t dataPort, std::uint8_t index,
                             std::uint8_t value) {
  WritePortByte(indexPort, index);
  WritePortByte(dataPort, value);
}

// Bit 31 enables the configuration access. Bus 0, device 31, function 3, register 0x40 gives
// 0x8000FB40. The numbers are not masked, so one that is too large would spill into the next
// field.
std::uint32_t GioClient::PciAddress(int bus, int device, int function, int reg) {
  return 0x80000000u | static_cast<std::uint32_t>(bus) << 16 | static_cast<std::uint32_t>(device) << 11 |
         static_cast<std::uint32_t>(function) << 8 | static_cast<std::uint32_t>(reg);
}

// The address port chooses the register that the data port then shows, so the write must come
// first.
std::uint32_t GioClient::PciRead(std::uint32_t address) {
  WritePortDword(0xCF8, address);
  return ReadPortDword(0xCFC);
}

void GioClient::PciWrite(std::uint32_t address, std::uint32_t value) {
  WritePortDword(0xCF8, address);
  WritePortDword(0xCFC, value);
}

// Returns the value it wrote, not one read back from the device. Bits can be set here but not
// cleared.
std::uint32_t GioClient::PciSetBits(std::uint32_t address, std::uint32_t orBits) {
  std::uint32_t value = PciRead(address) | orBits;
  PciWrite(address, value);
  return value;
}

}  // namespace aferrox
