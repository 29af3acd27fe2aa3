// One network adapter found under the registry's network adapter class key:
// its registry identity, and its network driver, reached through the
// driver's device file with five query descriptors.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "cabletester/oid_descriptor.h"
#include "platform/win/devices.h"

namespace lpx {

class CAdapter {
 public:
  // The link status value that means the link is up.
  static constexpr std::uint64_t LINK_STATUS_UP = 4;

  explicit CAdapter(platform::win::DeviceNamespace& devices);
  ~CAdapter();
  CAdapter(const CAdapter&) = delete;
  CAdapter& operator=(const CAdapter&) = delete;

  // Opens "\\.\" + the device name, closing any handle this adapter held.
  bool openDriver();
  void closeDriver();
  // Runs the link, speed, status and result queries in that order; the first
  // that fails ends the read with false, leaving the later outputs as they were.
  bool readStatus(bool& linkUp, std::string& linkSpeed, std::uint8_t& testStatus, std::string& lengthClass,
                  std::array<std::string, 4>& distances, std::array<std::string, 4>& pairStates);
  // The start-test query: the query itself starts the transceiver's test.
  bool startTest();

  bool setSubkeyName(const std::u16string& name);
  const std::u16string& subkeyName() const { return subkeyName_; }
  bool setDeviceName(const std::u16string& name);
  const std::u16string& deviceName() const { return deviceName_; }
  const std::u16string& devicePath() const { return devicePath_; }
  bool setComponentId(const std::u16string& id);
  const std::u16string& componentId() const { return componentId_; }
  bool setDriverDesc(const std::u16string& desc);
  const std::u16string& driverDesc() const { return driverDesc_; }
  bool setSupported(bool supported);
  bool isSupported() const { return supported_; }
  bool setIndex(std::int32_t index);
  std::int32_t index() const { return index_; }
  bool isOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

  // The descriptors, in the order start, link, speed, status, result.
  const COidDescriptor& descriptor(std::size_t i) const { return descriptors_.at(i); }

 private:
  enum { kStart, kLink, kSpeed, kStatus, kResult };
  static constexpr std::size_t kSlots = 10;

  bool run(std::size_t which);

  platform::win::DeviceNamespace& devices_;
  platform::win::HANDLE handle_;
  std::u16string deviceName_;
  std::u16string devicePath_;
  std::array<COidDescriptor, 5> descriptors_;
  std::u16string subkeyName_;
  std::u16string componentId_;
  std::u16string driverDesc_;
  bool supported_ = false;
  std::int32_t index_ = 0;
  std::array<std::uint64_t, kSlots> values_{};
  std::array<std::string, kSlots> texts_{};
};

}  // namespace lpx
