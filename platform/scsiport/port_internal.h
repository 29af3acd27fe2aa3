// What the port driver keeps per adapter, shared by its source files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/scsiport/port_driver.h"

namespace platform::scsiport::internal {

inline std::string hex(std::uintptr_t v) {
  char t[24];
  std::snprintf(t, sizeof t, "0x%llX", static_cast<unsigned long long>(v));
  return t;
}

inline std::uintptr_t token(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

struct AlignedDelete {
  void operator()(std::byte* p) const { ::operator delete[](p, std::align_val_t(16)); }
};

}  // namespace platform::scsiport::internal

namespace platform::scsiport {

struct PortDriver::Adapter {
  unsigned index = 0;
  std::unique_ptr<std::byte[], internal::AlignedDelete> extension;
  PORT_CONFIGURATION_INFORMATION config{};
  std::vector<ACCESS_RANGE> ranges;
  bool failed = false;  // its initialise entry answered FALSE
  bool ready = false;   // the miniport takes another request
  bool busyHold = false;  // a request came back BUSY: wait for progress before retrying
  std::deque<RequestBlock*> queue;
  bool timerArmed = false;
  std::uint64_t timerDue = 0;
  PHW_TIMER timerRoutine = nullptr;
  unsigned nextNotices = 0;
  unsigned claimed = 0;
  unsigned unclaimed = 0;
  bool uncachedGranted = false;

  PVOID ext() const { return extension.get(); }
};

class PortDriver::Call {
 public:
  explicit Call(PortDriver& p) : p_(p) { ++p_.depth_; }
  ~Call() { --p_.depth_; }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

 private:
  PortDriver& p_;
};

}  // namespace platform::scsiport
