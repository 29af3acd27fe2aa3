// What the board saw: every request of the port-access driver, in order,
// and every request the board refused as a real chip or driver would not
// accept it. Tests assert on both.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace sim::board {

struct Access {
  enum class Kind { In8, Out8, In32, Out32, Map, Unmap, Cpuid, Msr, CpuFrequency };
  Kind kind;
  std::uint32_t where;  // port, physical address, leaf or register
  std::uint32_t value;  // the value read or written; a map's length
  bool operator==(const Access&) const = default;
};

// "out8 0x295 0x4e" and the like, for failure messages.
std::string describe(const Access& access);
std::string describe(const std::vector<Access>& accesses);
// "0x4e": a number as the board's messages show it.
std::string hexText(std::uint32_t value);

class Trace {
 public:
  // Port and request records are kept only while enabled; problems always.
  void setEnabled(bool enabled);
  void clear();
  void record(const Access& access);
  void problem(std::string what);
  std::vector<Access> records() const;
  // Only the port accesses to ports in [first, last].
  std::vector<Access> portRecords(std::uint32_t first, std::uint32_t last) const;
  std::vector<std::string> problems() const;

 private:
  mutable std::mutex mutex_;
  bool enabled_ = false;
  std::vector<Access> records_;
  std::vector<std::string> problems_;
};

}  // namespace sim::board
