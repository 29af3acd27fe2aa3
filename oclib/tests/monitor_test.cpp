// The hardware monitor: the reading formulas and the divisor loop against a
// scripted chip, and the fan controls against the simulated board.
#include "oclib/monitor.h"

#include <gtest/gtest.h>

#include <array>
#include <map>

#include "oclib/tests/board_machine.h"
#include "platform/win/system.h"
#include "platform/win/tests/test_dir.h"

using namespace aferrox;
using aferrox::testing::BoardMachine;
using platform::win::BYTE;
using platform::win::DWORD;

namespace {

// A monitor chip whose fan counts are scripted by divisor code, behind a
// port-access device that serves port byte requests only.
class ScriptedMonitor final : public platform::win::Device {
 public:
  std::array<std::array<std::uint8_t, 256>, 2> regs{};
  // A register listed here answers from its script instead of from regs, and which of the four
  // counts it gives depends on the divisor code the library has set at that moment.
  std::map<std::uint8_t, std::array<std::uint8_t, 4>> counts;  // count register -> count at codes 0..3
  // Selecting a bank is not recorded, so a test that counts writes sees only changes to real
  // registers.
  std::vector<std::pair<std::uint8_t, std::uint8_t>> writes;    // (register, value) in bank 0
  int bank = 0;

  DWORD control(DWORD code, std::span<const BYTE> in, std::span<BYTE> out, DWORD* returned) override {
    // The request starts with the port number, low byte first. For a write the value follows at
    // byte 4.
    std::uint32_t port = in[0] | in[1] << 8;
    if (code == IOCTL_GIO_WRITE_PORT_UCHAR) {
      std::uint8_t v = in[4];
      // The chip is reached through a pair of ports: 0x295 picks the register and 0x296 carries
      // its data, so each data access depends on the last index written.
      if (port == 0x295) index_ = v;
      if (port == 0x296) {
        // Register 0x4E switches the bank and is the same in both banks. If it were stored like
        // the others, a library in bank 1 could not get back to bank 0.
        if (index_ == 0x4E) {
          bank = v;
        } else {
          regs[bank & 1][index_] = v;
          if (bank == 0) writes.emplace_back(index_, v);
        }
      }
      return 0;
    }
    // Other requests, such as mapping memory, fail here, so a monitor function that used one would
    // not work against this chip.
    if (code != IOCTL_GIO_READ_PORT_UCHAR) return platform::win::ERROR_INVALID_FUNCTION;
    std::uint8_t v = 0xFF;
    if (port == 0x295) v = index_;
    if (port == 0x296) v = read();
    out[0] = v;
    // The answer is a four-byte value with the reading in its lowest byte, so the upper three have
    // to be zero.
    out[1] = out[2] = out[3] = 0;
    *returned = 4;
    return 0;
  }

 private:
  std::uint8_t read() {
    if (index_ == 0x4E) return static_cast<std::uint8_t>(bank);
    if (bank == 0 && counts.count(index_)) {
      // The divisor code of 0x28 is in bits 4-5 of register 0x47, that of 0x29 in bits 6-7 of the
      // same register, and that of 0x2A in bits 6-7 of 0x4B.
      int shift = index_ == 0x28 ? 4 : 6;
      std::uint8_t reg = index_ == 0x2A ? 0x4B : 0x47;
      return counts[index_][(regs[0][reg] >> shift) & 3];
    }
    return regs[bank & 1][index_];
  }
  std::uint8_t index_ = 0;
};

class MonitorTest : public ::testing::Test {
 protected:
  MonitorTest() {
    // The device has to be registered before OpenDevice looks for it by name. The members are all
    // built when this body runs.
    system_.devices().add("VanoGIO", chip_);
    gio_.OpenDevice();
  }
  // Members are built in the order they are declared, and each uses the ones above it: the system
  // needs the folder, the client needs system and clock, the monitor needs the client.
  TestDir dir_;
  platform::win::System system_{dir_.path()};
  platform::win::VirtualClock clock_;
  std::shared_ptr<ScriptedMonitor> chip_ = std::make_shared<ScriptedMonitor>();
  GioClient gio_{system_, clock_};
  Monitor monitor_{gio_};
};

TEST_F(MonitorTest, HealthReadingsFollowTheirFormulas) {
  // A temperature of 255 counts as no reading and gives 0, while 254 is passed on. Vcore is the
  // register times 16 mV: 0x5C is 92, and 92 x 16 = 1472.
  struct Case {
    std::uint8_t cpuTemp, sysTemp, vcore;
    std::int32_t wantCpu, wantSys, wantVcore;
  } cases[] = {
      {54, 31, 0x5C, 54, 31, 1472},
      {255, 255, 0, 0, 0, 0},
      {0, 254, 0xFF, 0, 254, 4080},
  };
  for (const Case& c : cases) {
    chip_->regs[1][0x50] = c.cpuTemp;
    chip_->regs[0][0x27] = c.sysTemp;
    chip_->regs[0][0x20] = c.vcore;
    EXPECT_EQ(monitor_.ReadCpuTemperature(), c.wantCpu);
    // Only the CPU temperature is in bank 1. Were the bank not restored, the next two readings
    // would come from the wrong registers.
    EXPECT_EQ(chip_->bank, 0) << "back at bank 0";
    EXPECT_EQ(monitor_.ReadSystemTemperature(), c.wantSys);
    EXPECT_EQ(monitor_.ReadVcore(), c.wantVcore);
  }
}

TEST_F(MonitorTest, FanSpeedsAndTheDivisorLoop) {
  // The speed is 1350000 / (count x divisor), where the divisor is 2 to the power of the code.
  // Count 135 at code 1 gives 1350000 / 270 = 5000; count 120 at code 2 gives 2812.5, cut to 2812.
  // Counts 0 and 255 are not valid: they raise the code by one, with a wait of 300 ms each time,
  // until code 3 is reached.
  struct Case {
    const char* what;
    std::uint8_t startCode;
    std::array<std::uint8_t, 4> counts;
    std::int32_t rpm;
    std::uint8_t endCode;
    std::uint64_t sleptMs;
    bool present;
  } cases[] = {
      {"a valid count at once", 1, {0, 135, 0, 0}, 5000, 1, 0, true},
      {"count 0x87 at code 0", 0, {0x87, 0, 0, 0}, 10000, 0, 0, true},
      {"too fast for code 1, fits code 2", 1, {0, 255, 120, 60}, 2812, 2, 300, true},
      {"a stopped fan raises to code 3 and is given up", 1, {255, 255, 255, 255}, 0, 3, 600, false},
      {"already at code 3 with no count", 3, {255, 255, 255, 0}, 0, 3, 0, false},
      {"count 0 counts as no count", 2, {0, 0, 0, 100}, 1687, 3, 300, true},
  };
  for (const Case& c : cases) {
    // A new Monitor for each case, because the flag for a missing fan stays cleared once it has
    // been cleared.
    Monitor fresh(gio_);
    chip_->counts[0x29] = c.counts;
    // 0x25 fills the six bits below the CPU fan's code, so the check further down notices any
    // change to the chassis fan's code or to the low four bits.
    chip_->regs[0][0x47] = static_cast<std::uint8_t>((c.startCode << 6) | 0x25);  // chassis bits 4-5 = 2
    chip_->regs[0][0x5D] = 0xE3;
    std::uint64_t before = clock_.sleptMs();
    EXPECT_EQ(fresh.ReadCpuFanRpm(), c.rpm) << c.what;
    EXPECT_EQ((chip_->regs[0][0x47] >> 6) & 3, c.endCode) << c.what;
    EXPECT_EQ(chip_->regs[0][0x47] & 0x3F, 0x25) << c.what << ": the other fan's bits are kept";
    EXPECT_EQ(clock_.sleptMs() - before, c.sleptMs) << c.what;
    EXPECT_EQ(fresh.cpuFanPresent(), c.present) << c.what;
    EXPECT_EQ(chip_->regs[0][0x5D], 0x03) << c.what << ": bits 5-7 cleared first";
  }
}

TEST_F(MonitorTest, AFanGivenUpStillReportsACountThatBecomesValid) {
  // No code gives a valid count, so the divisor goes from 1 up to 3 and the fan is marked as not
  // present.
  chip_->counts[0x28] = {255, 255, 255, 255};
  chip_->regs[0][0x47] = 0x10;  // chassis code 1
  EXPECT_EQ(monitor_.ReadChassisFanRpm(), 0);
  EXPECT_FALSE(monitor_.chassisFanPresent());
  // Later the divisor is back at code 1 (a restart) and the fan turns again.
  chip_->regs[0][0x47] = 0x10;
  // At code 1 the count is 255, so the divisor goes up to code 2, where 200 gives 1350000 / (200 x
  // 4) = 1687.
  chip_->counts[0x28] = {255, 255, 200, 100};
  EXPECT_EQ(monitor_.ReadChassisFanRpm(), 1687) << "measured, though the flag stays cleared";
  EXPECT_FALSE(monitor_.chassisFanPresent());
  // The power fan has its code in another register. Code 0 reads 255, code 1 reads 90, and 1350000
  // / (90 x 2) = 7500.
  chip_->counts[0x2A] = {255, 90, 0, 0};
  chip_->regs[0][0x4B] = 0x00;
  EXPECT_EQ(monitor_.ReadPowerFanRpm(), 7500);
  EXPECT_EQ(chip_->regs[0][0x4B] >> 6, 1);
  // The grade is the high four bits: 0xA7 gives 10.
  chip_->regs[0][0x03] = 0xA7;
  EXPECT_EQ(monitor_.ReadFanSpeedGrade(), 10);
}

TEST_F(MonitorTest, TheGradeIsHeldToFifteenAndKeepsTheLowNibble) {
  struct Case {
    // The grade goes into the high four bits and the low four are kept: grade 3 over 0x5A gives
    // 0x3A. Anything above 15 is held at 15, so 16 over 0x07 gives 0xF7 and does not wrap round to
    // grade 0.
    std::uint8_t grade, old, want;
  } cases[] = {{3, 0x5A, 0x3A}, {15, 0x00, 0xF0}, {16, 0x07, 0xF7}, {255, 0x21, 0xF1}, {0, 0xFF, 0x0F}};
  for (const Case& c : cases) {
    chip_->regs[0][0x03] = c.old;
    EXPECT_EQ(monitor_.SetCpuFanSpeedGrade(c.grade), 1);
    EXPECT_EQ(chip_->regs[0][0x03], c.want) << int(c.grade);
  }
}

TEST_F(MonitorTest, TheAutomaticFan) {
  std::int32_t target = -1, tolerance = -1;
  chip_->regs[0][0x04] = 0x20;  // mode bits 10: off
  chip_->regs[0][0x06] = 0x33;
  // 1 means the automatic mode is off. Both outputs are then set to 0, although register 0x06
  // holds a target of 0x33.
  EXPECT_EQ(monitor_.GetWhirrInfo(&target, &tolerance), 1);
  EXPECT_EQ(target, 0);
  EXPECT_EQ(tolerance, 0);

  // Bits 4-5 of register 0x04 are the mode. In 0xE5 they are 10, which is not automatic; enabling
  // makes them 01 and leaves the rest, which gives 0xD5.
  chip_->regs[0][0x04] = 0xE5;
  chip_->regs[0][0x06] = 0x80;  // target 0, bit 7 set
  chip_->regs[0][0x07] = 0x0C;
  chip_->regs[0][0x09] = 0x12;
  chip_->regs[0][0x0B] = 0x34;
  chip_->regs[0][0x12] = 0xFF;
  std::uint64_t before = clock_.sleptMs();
  EXPECT_EQ(monitor_.EnableWhirr(1), 1);
  EXPECT_EQ(clock_.sleptMs() - before, 100u);
  EXPECT_EQ(chip_->regs[0][0x04], 0xD5);
  EXPECT_EQ(monitor_.GetWhirrInfo(&target, &tolerance), 2);
  // The stored target was 0, so enabling puts in 55. With the kept bit 7 the register reads 0x80 +
  // 0x37 = 0xB7.
  EXPECT_EQ(target, 55);
  EXPECT_EQ(tolerance, 48) << "the tolerance field 3 in place";
  EXPECT_EQ(chip_->regs[0][0x06], 0x80 | 55) << "bit 7 kept";
  EXPECT_EQ(chip_->regs[0][0x07], 0x3C);
  EXPECT_EQ(chip_->regs[0][0x09], 0xB2) << "bits 4-7 take 11";
  EXPECT_EQ(chip_->regs[0][0x0B], 0xB4);
  // Only bit 5 is cleared.
  EXPECT_EQ(chip_->regs[0][0x12], 0xDF);

  chip_->writes.clear();
  // An explicit target of 0 is stored as 0. The change to 55 belongs to EnableWhirr alone, and
  // setting a target must not touch the mode register.
  EXPECT_EQ(monitor_.SetWhirrTarget(0), 1);
  for (auto [reg, v] : chip_->writes) EXPECT_TRUE(reg == 0x06 || reg == 0x07) << "wrote " << int(reg);
  EXPECT_EQ(chip_->regs[0][0x06], 0x80);

  chip_->writes.clear();
  EXPECT_EQ(monitor_.EnableWhirr(0), 1);
  EXPECT_EQ(chip_->regs[0][0x04], 0xC5);
  // The one write is the mode register, where bits 4-5 go from 01 to 00.
  EXPECT_EQ(chip_->writes.size(), 1u) << "switching off sets no target";
}

TEST(MonitorOnTheBoard, HealthDataGradesAndTheAutomaticFanEndToEnd) {
  BoardMachine m;
  Library& l = m.attach();
  auto board = m.board();
  ASSERT_NE(board, nullptr);
  board->trace().clear();
  THealthData h{};
  ASSERT_EQ(l.GetHealthData(&h), 1);
  EXPECT_GT(h.CpuTemperature, 30);
  EXPECT_LT(h.CpuTemperature, 80);
  EXPECT_GT(h.SystemTemperature, 25);
  EXPECT_EQ(h.Vcore, 1408) << "1.4000 V in units of 16 mV";
  EXPECT_EQ(h.CpuFanSpeedGrade, 8);
  EXPECT_NEAR(h.ChassisFanRpm, 2300, 25);
  EXPECT_NEAR(h.PowerFanRpm, 2700, 25);
  // The simulated fan turns at 1200 plus 3600 x grade / 15, so grade 8 gives 3120 and grade 15
  // gives 4800.
  EXPECT_NEAR(h.CpuFanRpm, 1200 + 3600 * 8 / 15, 30);

  ASSERT_EQ(l.SetCpuFanSpeedGrade(15), 1);
  // Five minutes of virtual time let the fan reach its new speed and the processor cool down
  // before the second reading.
  m.clock().advance(300000);
  THealthData fast{};
  l.GetHealthData(&fast);
  EXPECT_EQ(fast.CpuFanSpeedGrade, 15);
  EXPECT_NEAR(fast.CpuFanRpm, 4800, 40);
  EXPECT_LT(fast.CpuTemperature, h.CpuTemperature) << "a faster fan cools";

  ASSERT_EQ(l.EnableWhirr(1), 1);
  std::int32_t target = 0, tolerance = 0;
  EXPECT_EQ(l.GetWhirrInfo(&target, &tolerance), 2);
  EXPECT_EQ(target, 55);
  EXPECT_TRUE(board->monitor().automaticMode());
  // The board notes accesses it finds wrong, so an empty list covers the whole test since the
  // trace was cleared.
  EXPECT_TRUE(board->trace().problems().empty());
}

}  // namespace
