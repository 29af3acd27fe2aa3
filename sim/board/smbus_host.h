// The SMBus host controller of the I/O controller hub at ports 0x400-0x407:
// status (+0: bit 7 byte done, bit 6 the in-use semaphore, bit 2 device
// error, bit 1 completed; bits 7, 2 and 1 clear when written with 1), control
// (+2: reading it resets the block pointer; bit 6 starts the protocol in bits
// 2-4, 5 block and 2 byte data), command (+3), slave address (+4, bit 0 set
// for a read), host data 0 (+5: a block's count or the byte read) and block
// data (+7: successive bytes of the block buffer).
//
// The in-use semaphore: a read of the status answers bit 6 as it is and then
// sets it; writing bit 6 with 1 clears it. A transaction that one thread
// started and another thread's access breaks into is a problem on the trace.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <thread>

#include "sim/board/io_space.h"
#include "sim/board/smbus_slave.h"

namespace sim::board {

class SmbusHost final : public IoHandler {
 public:
  static constexpr std::uint16_t kBase = 0x400;

  explicit SmbusHost(Trace& trace) : trace_(trace) {}

  std::uint8_t in8(std::uint16_t port) override;
  void out8(std::uint16_t port, std::uint8_t value) override;
  const char* name() const override { return "SMBus host controller"; }

  // A device at an 8-bit address (bit 0 clear); null removes it.
  void attach(std::uint8_t address, SmbusSlave* slave);

  // Fault knobs.
  int completionDelay = 0;     // status reads before a started transaction completes
  bool neverComplete = false;  // a transaction that never completes
  bool stuckByteDone = false;  // bit 7 never clears
  int dropInUse = 0;           // this many status reads answer the semaphore free when it is taken
  std::uint8_t nakAddress = 0; // a device that does not acknowledge (0: none)

  int transactions() const { return transactions_; }

 private:
  void start(std::uint8_t control);
  void touch();

  Trace& trace_;
  std::map<std::uint8_t, SmbusSlave*> slaves_;
  std::uint8_t status_ = 0;
  std::uint8_t control_ = 0;
  std::uint8_t command_ = 0;
  std::uint8_t address_ = 0;
  std::uint8_t data0_ = 0;
  std::array<std::uint8_t, 256> block_{};
  std::size_t pointer_ = 0;
  int pending_ = -1;  // status reads left before completion; -1 none
  bool pendingError_ = false;
  int transactions_ = 0;
  // The thread whose transaction is under way, until it takes its result.
  std::thread::id owner_;
  bool open_ = false;
};

}  // namespace sim::board
