// The SMBus host against the board's controller: the exact sequences, the
// in-use semaphore, device errors, bounded waits, and the lock across
// threads and processes.
#include "oclib/smbus.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "oclib/tests/board_machine.h"

using namespace aferrox;
using aferrox::testing::BoardMachine;
using sim::board::Access;

namespace {

using K = Access::Kind;

// The trace is cleared after attach(), so only this transaction's port accesses are compared. The
// match is exact: an extra status read or a changed order fails the test.
TEST(Smbus, ABlockReadOfTheClockGeneratorInItsExactSequence) {
  BoardMachine m;
  Library& l = m.attach();
  auto board = m.board();
  board->trace().clear();
  board->trace().setEnabled(true);
  SmbusBlock block{};
  std::uint8_t count = 0;
  std::uint64_t before = m.clock().sleptMs();
  ASSERT_EQ(l.smbus().SmbReadBlock(0xD2, &count, block, 0), 1);
  // sleptMs() comes from the machine's clock, so the check is on the sleep the read asked for, 10
  // ms in all, and not on real time.
  EXPECT_EQ(m.clock().sleptMs() - before, 10u);
  ASSERT_EQ(count, 25);
  auto expected = board->clockGenerator().block();
  for (int i = 0; i < 25; ++i) EXPECT_EQ(block[i], expected[i]) << i;
  // The address goes out as 0xD3, which is 0xD2 with the low bit set for a read. Status 0x42 has
  // the in-use bit 0x40 set. The count, 25, comes from 0x405 and the data from 0x407, one read for
  // each byte, which makes 8 + 25 + 2 = 35 records.
  std::vector<Access> want = {
      {K::Out8, 0x400, 0xFF}, {K::In8, 0x400, 0x00}, {K::In8, 0x402, 0x00}, {K::Out8, 0x403, 0x00},
      {K::Out8, 0x404, 0xD3}, {K::Out8, 0x402, 0x54}, {K::In8, 0x400, 0x42}, {K::In8, 0x405, 25}};
  for (int i = 0; i < 25; ++i) want.push_back({K::In8, 0x407, expected[i]});
  want.push_back({K::In8, 0x400, 0x42});
  want.push_back({K::Out8, 0x400, 0x42});
  auto got = board->trace().portRecords(0x400, 0x407);
  EXPECT_EQ(got, want) << sim::board::describe(got);
  EXPECT_TRUE(board->trace().problems().empty());
  // The write-back freed the semaphore: the next read of the status finds it free.
  EXPECT_EQ(l.gio().ReadPortByte(0x400) & 0x40, 0);
}

TEST(Smbus, ADeviceThatDoesNotAnswerFailsAndLetsTheNextTransactionThrough) {
  BoardMachine m;
  Library& l = m.attach();
  auto board = m.board();
  board->clockGenerator().absent = true;
  SmbusBlock block{};
  std::uint8_t count = 0;
  EXPECT_EQ(l.smbus().SmbReadBlock(0xD2, &count, block, 0), 0);
  // A second lock object on the same name and directory shows whether the failed read let go. It
  // is released again before the next transaction, which needs the same lock.
  platform::win::NamedLock other(kSmbLockName, m.machine().dir());
  EXPECT_TRUE(other.tryAcquire()) << "released on the error path";
  other.release();
  board->clockGenerator().absent = false;
  EXPECT_EQ(l.smbus().SmbReadBlock(0xD2, &count, block, 0), 1);
  EXPECT_EQ(l.smbus().SmbReadBlock(0xD4, &count, block, 0), 0) << "nobody at 0xD4";
  // A byte read has no separate result, so 0xFF stands for failure and a caller can't tell it from
  // a stored 0xFF.
  EXPECT_EQ(l.smbus().SmbReadByte(0xA4, 18), 0xFF) << "an empty slot";
  EXPECT_EQ(l.smbus().SmbReadByte(0xA0, 2), 0x07) << "a DDR module";
  EXPECT_TRUE(board->trace().problems().empty());
}

// The caller sees only the right byte, 0x1C; the retry shows up in the board's transaction
// counter. The counter is compared as a difference, so whatever ran during attach() doesn't
// matter.
TEST(Smbus, AByteReadThatLosesTheSemaphoreIsIssuedAgain) {
  BoardMachine m;
  Library& l = m.attach();
  auto board = m.board();
  board->smbus().completionDelay = 3;
  board->smbus().dropInUse = 1;
  int before = board->smbus().transactions();
  EXPECT_EQ(l.smbus().SmbReadByte(0xA0, 18), 0x1C);
  EXPECT_EQ(board->smbus().transactions() - before, 2) << "issued twice";
}

TEST(Smbus, WaitsThatNeverEndAreBoundedAndFail) {
  struct Case {
    const char* what;
    bool stuckBusy, neverComplete;
  } cases[] = {{"bit 7 stuck", true, false}, {"no completion", false, true}};
  // Each case gets its own machine, so a controller left stuck by one can't affect the other.
  for (const Case& c : cases) {
    BoardMachine m;
    Library& l = m.attach();
    auto board = m.board();
    board->smbus().stuckByteDone = c.stuckBusy;
    board->smbus().neverComplete = c.neverComplete;
    SmbusBlock block{};
    std::uint8_t count = 0;
    EXPECT_EQ(l.smbus().SmbReadBlock(0xD2, &count, block, 0), 0) << c.what;
    if (c.neverComplete) {
      EXPECT_EQ(l.smbus().SmbReadByte(0xA0, 18), 0xFF) << c.what;
    }
    // The block write returns 1 even here, as it does on a working bus in the export test, so its
    // result doesn't report a failed wait.
    EXPECT_EQ(l.smbus().SmbWriteBlock(0xD2, 1, block.data(), 0), 1) << c.what;
  }
}

TEST(Smbus, WithoutTheDeviceEveryTransactionFailsAtOnce) {
  BoardMachine m;
  // The file has to go before attach(), so that the library starts without the driver.
  std::filesystem::remove(m.folder() / "VanoGIO.sys");
  Library& l = m.attach();
  SmbusBlock block{};
  std::uint8_t count = 7;
  std::uint64_t before = m.clock().sleptMs();
  EXPECT_EQ(l.smbus().SmbReadBlock(0xD2, &count, block, 0), 0);
  EXPECT_EQ(l.smbus().SmbReadByte(0xA0, 18), 0xFF);
  EXPECT_EQ(l.smbus().SmbWriteBlock(0xD2, 25, block.data(), 0), 1);
  // No time was slept, so the calls fail before any wait and don't run into a timeout.
  EXPECT_EQ(m.clock().sleptMs(), before);
  std::uint8_t data[32];
  EXPECT_EQ(l.SMBReadBlock(0xD2, &count, data, 0), 0);
  EXPECT_EQ(l.SMBWriteBlock(0xD2, 25, data, 0), 1);
}

TEST(Smbus, TheExportCopiesAtMost32Bytes) {
  BoardMachine m;
  Library& l = m.attach();
  auto board = m.board();
  std::uint8_t data[40];
  // The 0xEE filler marks bytes the export didn't touch: with a count of 25, data[25] is the first
  // that must keep it.
  std::memset(data, 0xEE, sizeof data);
  std::uint8_t count = 0;
  ASSERT_EQ(l.SMBReadBlock(0xD2, &count, data, 0), 1);
  EXPECT_EQ(count, 25);
  EXPECT_EQ(data[25], 0xEE);
  // 40 is more than the 32 bytes an SMBus block can hold, so the whole read is refused and not cut
  // to 32.
  board->clockGenerator().countOverride = 40;
  // Filled again because the first read overwrote the start of the buffer, which is what the next
  // check looks at.
  std::memset(data, 0xEE, sizeof data);
  EXPECT_EQ(l.SMBReadBlock(0xD2, &count, data, 0), 0) << "a device that claims 40 bytes is in error";
  EXPECT_EQ(data[0], 0xEE) << "and nothing is copied";
  std::uint8_t write[3] = {1, 2, 3};
  EXPECT_EQ(l.SMBWriteBlock(0xD2, 3, write, 0), 1);
  EXPECT_EQ(board->clockGenerator().writeLog().size(), 1u);
  EXPECT_EQ(board->clockGenerator().block()[2], 3);
}

TEST(Smbus, TwoThreadsNeverInterleaveTheirTransactions) {
  BoardMachine m;
  Library& l = m.attach();
  auto board = m.board();
  // Each thread alternates block and byte reads, 80 transactions, so both kinds compete for the
  // one controller. The board's problem list is read only after both joins.
  auto work = [&] {
    for (int i = 0; i < 40; ++i) {
      SmbusBlock block{};
      std::uint8_t count = 0;
      EXPECT_EQ(l.smbus().SmbReadBlock(0xD2, &count, block, 0), 1);
      EXPECT_EQ(l.smbus().SmbReadByte(0xA2, 18), 0x18);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_TRUE(board->trace().problems().empty()) << ::testing::PrintToString(board->trace().problems());
}

// The board notices interleaving, so the test above can see it: a thread
// that touches the controller while another's read is under way.
TEST(Smbus, TheBoardSeesATransactionBrokenInto) {
  BoardMachine m;
  Library& l = m.attach();
  auto board = m.board();
  // The delay keeps the read unfinished while the other thread touches the status port. The ports
  // are written directly through gio(), so the SMBus host's lock plays no part.
  board->smbus().completionDelay = 5;
  l.gio().WritePortByte(0x404, 0xD3);
  l.gio().WritePortByte(0x402, 0x54);  // this thread's block read is under way
  std::thread other([&] { l.gio().ReadPortByte(0x400); });
  other.join();
  EXPECT_EQ(board->trace().problems().size(), 1u);
}

TEST(Smbus, AnotherProcessHoldingTheLockKeepsATransactionWaitingUntilItDies) {
  BoardMachine m;
  Library& l = m.attach();
  auto board = m.board();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // The fork comes before the test starts its own thread. The child holds the lock in a separate
  // process and leaves only by the signal or _exit(), so it never runs on into the rest of the
  // test program.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::win::NamedLock held(kSmbLockName, m.machine().dir());
    char ok = held.tryAcquire() ? 1 : 0;
    (void)!write(ready[1], &ok, 1);
    pause();
    _exit(0);
  }
  char ok = 0;
  // Blocks until the child reports, so the lock is surely held before the thread below tries its
  // read.
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 1);
  int before = board->smbus().transactions();
  // -1 is neither of the read's results, 0 or 1, so it means the call hasn't returned yet.
  std::atomic<int> result{-1};
  std::thread t([&] {
    SmbusBlock block{};
    std::uint8_t count = 0;
    result = l.smbus().SmbReadBlock(0xD2, &count, block, 0);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(result.load(), -1) << "waiting for the other process";
  // The waiting read hasn't started a transaction: the lock is taken before the bus is used.
  EXPECT_EQ(board->smbus().transactions(), before);
  // SIGKILL can't be caught, so the child has no chance to release the lock itself; only its death
  // can free it.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  t.join();
  EXPECT_EQ(result.load(), 1) << "the dead holder's lock was freed";
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
