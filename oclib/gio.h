// The client of the port-access driver VanoGIO: its kernel-driver service,
// its device, and the primitives every other part of the library reaches the
// hardware through (ports, physical memory, CPUID, model-specific registers,
// the measured CPU clock, PCI configuration). With the device missing every
// read gives 0, every write is skipped and a map gives no address.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/win/clock.h"
#include "platform/win/types.h"

namespace platform::win {
class System;
}

namespace aferrox {

using platform::win::DWORD;

inline constexpr const char* kGioServiceName = "VanoGIO";
inline constexpr const char* kGioDriverFile = "VanoGIO.sys";
inline constexpr const char* kGioDevicePath = "\\\\.\\VanoGIO";

// The driver's nine control codes (device type 0xA040, buffered).
inline constexpr DWORD IOCTL_GIO_READ_PORT_UCHAR = 0xA0406400;
inline constexpr DWORD IOCTL_GIO_READ_PORT_ULONG = 0xA0406408;
inline constexpr DWORD IOCTL_GIO_WRITE_PORT_UCHAR = 0xA040A440;
inline constexpr DWORD IOCTL_GIO_WRITE_PORT_ULONG = 0xA040A448;
inline constexpr DWORD IOCTL_GIO_MAP_PHYSICAL_MEMORY = 0xA040244C;
inline constexpr DWORD IOCTL_GIO_UNMAP_PHYSICAL_MEMORY = 0xA0402450;
inline constexpr DWORD IOCTL_GIO_CPUID = 0xA0406454;
inline constexpr DWORD IOCTL_GIO_READ_MSR = 0xA0406458;
inline constexpr DWORD IOCTL_GIO_GET_CPU_FREQUENCY = 0xA040A464;

// The start and stop waits: 500 ms a poll, at most 20 polls after the first
// wait (the start wait is bounded the same way and then gives up).
inline constexpr DWORD kServicePollMs = 500;
inline constexpr int kServicePolls = 20;

class GioClient {
 public:
  GioClient(platform::win::System& system, platform::win::Clock& clock);
  ~GioClient();
  GioClient(const GioClient&) = delete;
  GioClient& operator=(const GioClient&) = delete;

  // Service operations: 1 done, 2 the service exists already or does not
  // exist, 0 failed. Each opens the manager and closes what it opened.
  std::uint8_t InstallGioService(std::string_view name, DWORD serviceType, std::string_view binaryPath);
  std::uint8_t StartGioService(std::string_view name);
  std::uint8_t StopGioService(std::string_view name);
  std::uint8_t RemoveGioService(std::string_view name);

  // Attach: install and start the service from the base folder, then open
  // the device. Detach: close it, stop and delete the service.
  void OpenGioDevice(const std::filesystem::path& baseFolder);
  void CloseGioDevice();
  // Only the device part of OpenGioDevice: opens "\\.\VanoGIO".
  bool OpenDevice();
  bool deviceOpen() const;

  std::uint8_t ReadPortByte(std::uint32_t port);
  void WritePortByte(std::uint32_t port, std::uint8_t value);
  std::uint32_t ReadPortDword(std::uint32_t port);
  void WritePortDword(std::uint32_t port, std::uint32_t value);
  // A pointer through which the physical range can be read and written, or
  // null. The driver answers with a 32-bit address of this process.
  void* MapPhysicalMemory(std::uint32_t physical, std::uint32_t length);
  void UnmapPhysicalMemory(void* mapped);
  // The measured CPU clock in 10 kHz, or 0.
  std::uint32_t GetCpuFrequency();
  // CPUID of a leaf: EAX and EBX. False without the device or on failure.
  bool Cpuid(std::uint32_t leaf, std::uint32_t* eax, std::uint32_t* ebx);
  // The low 32 bits of a model-specific register.
  bool ReadMsr(std::uint32_t index, std::uint32_t* low);

  // A register behind an index port and a data port: the index is written,
  // then the data port read or written (the monitor, the Super I/O chip, CMOS).
  std::uint8_t ReadIndexed(std::uint32_t indexPort, std::uint32_t dataPort, std::uint8_t index);
  void WriteIndexed(std::uint32_t indexPort, std::uint32_t dataPort, std::uint8_t index, std::uint8_t value);

  // PCI configuration mechanism 1 through ports 0xCF8 and 0xCFC.
  static std::uint32_t PciAddress(int bus, int device, int function, int reg);
  std::uint32_t PciRead(std::uint32_t address);
  void PciWrite(std::uint32_t address, std::uint32_t value);
  // Reads, then writes the address again and the value with `orBits` set.
  std::uint32_t PciSetBits(std::uint32_t address, std::uint32_t orBits);

  platform::win::Clock& clock() { return clock_; }

 private:
  bool request(DWORD code, const void* in, DWORD inBytes, void* out, DWORD outBytes);

  platform::win::System& system_;
  platform::win::Clock& clock_;
  std::atomic<platform::win::HANDLE> handle_;
};

}  // namespace aferrox
