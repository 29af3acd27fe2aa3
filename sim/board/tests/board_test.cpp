/*
 * Tests the simulated board through the control codes a driver's client would send, and its chips,
 * firmware tables, SPD images and configuration reader directly. Port tests go through the
 * BoardTest helpers, which wrap each access in a Request to a fresh Board. Thermal tests advance a
 * virtual clock and then the monitor before they read a temperature, so they need no real waiting.
 * The firmware and SPD tests write the built bytes to a file and let dmidecode and decode-dimms
 * judge them, so those programs must be installed.
 */
#include "sim/board/board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "platform/win/clock.h"
#include "platform/win/machine_config.h"
#include "platform/win/process.h"
#include "platform/win/services.h"
#include "platform/win/tests/test_dir.h"
#include "sim/board/gio_device.h"
#include "platform/bytes/little_endian.h"
#include "sim/board/spd.h"
#include "sim/board/super_io.h"
#include "sim/board/vrm.h"
#include "sim/machine/temp_machine.h"

namespace fs = std::filesystem;
using namespace sim::board;
using platform::win::BYTE;
using platform::win::DWORD;
using platform::bytes::readLe32;

namespace {

// One control request and its results. The same object can send again: each call replaces the
// error and the output buffer, so read the words of one answer before sending the next.
struct Request {
  Board& board;
  DWORD error = 0;
  DWORD returned = 0;
  std::vector<BYTE> out;
  DWORD send(DWORD code, std::vector<BYTE> in, std::size_t outBytes) {
    // The fill pattern makes bytes the board didn't write show up as 0xCC instead of passing for
    // zeros.
    out.assign(outBytes, 0xCC);
    error = board.control(code, in, out, &returned);
    return error;
  }
  // The offset counts bytes, not words: word(8) is the third dword of a 12-byte answer.
  std::uint32_t word(std::size_t at = 0) const { return readLe32(out, at); }
};

// Packs each dword low byte first, the layout requests use: 0xFFF0 becomes F0 FF 00 00.
std::vector<BYTE> words(std::initializer_list<std::uint32_t> ws) {
  std::vector<BYTE> b;
  for (std::uint32_t w : ws)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<BYTE>(w >> (8 * i)));
  return b;
}

// GoogleTest builds a new fixture for each test, so register writes never leak from one test into
// another. The port helpers drop the error code; tests that care about a bad access look at the
// board's trace instead.
class BoardTest : public ::testing::Test {
 protected:
  // Declared before the board, which is given the clock at construction, so the clock also
  // outlives it.
  platform::win::VirtualClock clock_;
  Board board_{BoardConfig{}, clock_};

  std::uint8_t in8(std::uint32_t port) {
    Request r{board_, 0, 0, {}};
    // Even a byte read needs a 4-byte output buffer; the board refuses one of a single byte. The
    // value is the low byte.
    r.send(gio::kReadPortUchar, words({port}), 4);
    return static_cast<std::uint8_t>(r.word());
  }
  void out8(std::uint32_t port, std::uint8_t v) {
    Request r{board_, 0, 0, {}};
    r.send(gio::kWritePortUchar, words({port, v}), 0);
  }
  std::uint32_t in32(std::uint32_t port) {
    Request r{board_, 0, 0, {}};
    r.send(gio::kReadPortUlong, words({port}), 4);
    return r.word();
  }
  void out32(std::uint32_t port, std::uint32_t v) {
    Request r{board_, 0, 0, {}};
    r.send(gio::kWritePortUlong, words({port, v}), 0);
  }
  // The monitor has an index port and a data port, so each access takes two steps, and the index
  // stays selected afterwards.
  std::uint8_t monitor(std::uint8_t index) {
    out8(0x295, index);
    return in8(0x296);
  }
  void setMonitor(std::uint8_t index, std::uint8_t value) {
    out8(0x295, index);
    out8(0x296, value);
  }
  // Latches the address at 0xCF8, then reads the selected register at 0xCFC. The latch keeps the
  // address, so a following write to 0xCFC would go to the same register.
  std::uint32_t pci(std::uint32_t address) {
    out32(0xCF8, address);
    return in32(0xCFC);
  }
};

TEST_F(BoardTest, UnclaimedPortsFloatHighAndWrongWidthsAreProblems) {
  EXPECT_EQ(in8(0x1234), 0xFF);
  EXPECT_EQ(in32(0x1234), 0xFFFFFFFFu);
  // Checked before the bad accesses below: reading a port nobody claims is legal and must leave no
  // problem in the trace.
  EXPECT_TRUE(board_.trace().problems().empty());
  in8(0xCF8);      // the PCI host decodes dwords only
  in32(0x295);     // the monitor decodes bytes only
  in8(0x10000);    // no such port
  EXPECT_EQ(board_.trace().problems().size(), 3u);
}

TEST_F(BoardTest, RequestsWithTheWrongShapeAreRefused) {
  // Each case breaks a single rule. As the labels show, a full map request is six dwords: the
  // second is the bus, the third and fourth the low and high halves of the physical address, the
  // fifth the address space and the sixth the length. The too-long case asks for 0x10010 bytes
  // from 0xF0000 and so would end 16 bytes past 0x100000.
  struct Case {
    const char* what;
    DWORD code;
    std::vector<BYTE> in;
    std::size_t out;
  } cases[] = {
      {"byte read with 8 input bytes", gio::kReadPortUchar, words({0x70, 0}), 4},
      {"byte read with 1 output byte", gio::kReadPortUchar, words({0x70}), 1},
      {"byte write with 4 input bytes", gio::kWritePortUchar, words({0x70}), 0},
      {"dword write with output", gio::kWritePortUlong, words({0xCF8, 0}), 4},
      {"map with 20 input bytes", gio::kMapPhysicalMemory, words({1, 0, 0xF0000, 0, 0xFFF0}), 4},
      {"map of the I/O space", gio::kMapPhysicalMemory, words({1, 0, 0xF0000, 0, 1, 0xFFF0}), 4},
      {"map on bus 1", gio::kMapPhysicalMemory, words({1, 1, 0xF0000, 0, 0, 0xFFF0}), 4},
      {"map above 4 GiB", gio::kMapPhysicalMemory, words({1, 0, 0xF0000, 1, 0, 0xFFF0}), 4},
      {"map of an unknown range", gio::kMapPhysicalMemory, words({1, 0, 0xA0000, 0, 0, 0x10000}), 4},
      {"map too long", gio::kMapPhysicalMemory, words({1, 0, 0xF0000, 0, 0, 0x10010}), 4},
      {"unmap of a foreign address", gio::kUnmapPhysicalMemory, words({0x12345678}), 0},
      {"CPUID leaf 4", gio::kCpuid, words({4}), 12},
      {"MSR 0x10", gio::kReadMsr, words({0x10}), 8},
      {"frequency with input", gio::kGetCpuFrequency, words({0}), 4},
      {"unknown code", 0xA0406500, words({0}), 4},
  };
  for (const Case& c : cases) {
    // Emptied for each case, so the count below belongs to this request alone: one refusal, one
    // problem.
    board_.trace().clear();
    Request r{board_, 0, 0, {}};
    EXPECT_NE(r.send(c.code, c.in, c.out), 0u) << c.what;
    EXPECT_EQ(r.returned, 0u) << c.what;
    EXPECT_EQ(board_.trace().problems().size(), 1u) << c.what;
  }
}

TEST_F(BoardTest, MapsAreRealLowAddressesOfTheFirmware) {
  Request r{board_, 0, 0, {}};
  ASSERT_EQ(r.send(gio::kMapPhysicalMemory, words({1, 0, 0xF0000, 0, 0, 0xFFF0}), 4), 0u);
  ASSERT_EQ(r.returned, 4u);
  // The answer has room for just 32 bits, and the test uses it as a pointer in its own process.
  // The mapping must therefore lie below 4 GiB even in a 64-bit build.
  std::uint32_t address = r.word();
  ASSERT_NE(address, 0u);
  auto* p = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(address));
  // The SMBIOS entry point starts at offset 0xA00 of the segment, and its second anchor follows 16
  // bytes later.
  EXPECT_EQ(std::memcmp(p + 0x0A10, "_DMI_", 5), 0);
  EXPECT_EQ(std::memcmp(p + 0x0A00, "_SM_", 4), 0);
  EXPECT_EQ(board_.memory().liveMappings(), 1u);
  Request u{board_, 0, 0, {}};
  EXPECT_EQ(u.send(gio::kUnmapPhysicalMemory, words({address}), 0), 0u);
  EXPECT_NE(u.send(gio::kUnmapPhysicalMemory, words({address}), 0), 0u) << "released once";
  EXPECT_EQ(board_.memory().liveMappings(), 0u);
}

TEST_F(BoardTest, PciMechanismOneWithDeviceSixBehindItsEnableBit) {
  // In a configuration address bit 31 is the enable bit, bits 11-15 the device, bits 8-10 the
  // function and the low byte the register. So 0x800000C4 is register 0xC4 of device 0, and
  // 0x80003010 is register 0x10 of device 6, as 0x3000 >> 11 is 6.
  std::uint32_t straps = pci(0x800000C4);
  EXPECT_EQ((straps >> 16) & 3, 2u);
  EXPECT_EQ((straps >> 26) & 3, 2u);
  EXPECT_EQ(pci(0x80003010), 0xFFFFFFFFu) << "device 6 hidden";
  EXPECT_EQ(pci(0x80000100), 0xFFFFFFFFu) << "0:0.1 does not exist";
  EXPECT_EQ(pci(0x000000C4), 0xFFFFFFFFu) << "no enable bit";
  out32(0xCF8, 0x800000C4);
  out32(0xCFC, 0);
  EXPECT_EQ(pci(0x800000C4), straps) << "the straps are read-only";
  std::uint32_t f4 = pci(0x800000F4);
  out32(0xCF8, 0x800000F4);
  // Sets bit 1 and keeps the other bits as read; this is what makes device 6 answer below.
  out32(0xCFC, f4 | 2);
  EXPECT_EQ(pci(0x80003010), 0xFEB00000u);
  EXPECT_EQ(in32(0xCF8), 0x80003010u) << "the address latch reads back";
}

TEST_F(BoardTest, TheCpuAndItsMeasuredClockFollowTheBus) {
  Request r{board_, 0, 0, {}};
  ASSERT_EQ(r.send(gio::kCpuid, words({1}), 12), 0u);
  // The third dword is the processor signature: 0xF29 reads as family 15, model 2, stepping 9.
  EXPECT_EQ(r.word(8), 0x00000F29u);
  EXPECT_EQ((r.word(0) >> 16) & 0xFF, 2u);
  ASSERT_EQ(r.send(gio::kReadMsr, words({0x2C}), 8), 0u);
  EXPECT_EQ(r.word(0) >> 24, 14u);
  EXPECT_EQ(r.word(0) & 0x0F, 10u);
  EXPECT_EQ((r.word(0) >> 16) & 7, 2u);
  ASSERT_EQ(r.send(gio::kReadMsr, words({0x2A}), 8), 0u);
  EXPECT_EQ((r.word(0) >> 8) & 0x0F, 14u);
  ASSERT_EQ(r.send(gio::kGetCpuFrequency, {}, 4), 0u);
  // Frequencies are in units of 10 kHz: a 200 MHz bus is 20000, and the multiplier 14 gives
  // 280000, which is 2800 MHz.
  EXPECT_EQ(r.word(), 20000u * 14);
  // The block is read, changed in two bytes and written back whole, so the generator's other
  // settings stay. The multiplier stays too, hence the expected clock is the new bus times the
  // same 14: 310688, or 3106.88 MHz.
  ClockGenBlock b = board_.clockGenerator().block();
  b[11] = 0x05;
  b[12] = 0xD1;  // 221.92 MHz at divider 2
  board_.clockGenerator().setBlock(b);
  ASSERT_EQ(r.send(gio::kGetCpuFrequency, {}, 4), 0u);
  EXPECT_EQ(r.word(), 22192u * 14);
}

TEST_F(BoardTest, TheMonitorBanksAndMeasures) {
  EXPECT_EQ(monitor(0x4F), 0x5C);
  setMonitor(0x4E, 1);
  EXPECT_EQ(monitor(0x4F), 0xA3) << "bank 1";
  // The bounds are wide on purpose: the exact temperature depends on the thermal model, and this
  // test is about finding the sensor in bank 1.
  int cpu = monitor(0x50);
  EXPECT_GT(cpu, 35);
  EXPECT_LT(cpu, 80);
  EXPECT_EQ(monitor(0x4E), 1) << "the bank register answers in every bank";
  setMonitor(0x4E, 0);
  // Voltages are in tenths of a millivolt. 14000 / 10 is 1400 mV, and adding half a unit before
  // the division rounds to the nearest: 1408 / 16 = 88.
  EXPECT_EQ(monitor(0x20), (coreVoltage(0x32, false) / 10 + 8) / 16) << "1.4 V at 16 mV a unit";
  // The chassis fan at 2300 rpm overflows divisor code 1 and fits code 2.
  EXPECT_EQ(monitor(0x28), 0xFF);
  // Replaces the divisor code in bits 4-5 by 2 and keeps the neighbouring bits. One code step
  // halves the count: about 294 doesn't fit in a byte and reads as 0xFF, while 147 does.
  setMonitor(0x47, static_cast<std::uint8_t>((monitor(0x47) & ~0x30) | 0x20));
  EXPECT_EQ(monitor(0x28), 147);
  // The CPU fan input is switched away until register 0x5D bits 5-7 clear.
  EXPECT_EQ(monitor(0x29), 0xFF);
  setMonitor(0x5D, monitor(0x5D) & 0x1F);
  // Sets bits 6-7, the CPU fan's divisor code, to 3, the largest the two bits hold, so the count
  // has the best chance of fitting in the byte.
  setMonitor(0x47, static_cast<std::uint8_t>(monitor(0x47) | 0xC0));
  EXPECT_NE(monitor(0x29), 0xFF);
}

TEST_F(BoardTest, TheCpuHeatsWithItsClockAndCoolsWithItsFan) {
  // The high nibble is the fan grade and the low nibble stays at 5 throughout.
  setMonitor(0x03, 0x05);  // grade 0
  // Ten minutes is 40 times the model's default CPU time constant of 15 s, so what is left of the
  // starting temperature is negligible and the test compares steady states.
  clock_.advance(600000);
  board_.monitor().advance();
  double slowFan = board_.monitor().thermal().cpuTemperature();
  setMonitor(0x03, 0xF5);  // grade 15
  clock_.advance(600000);
  board_.monitor().advance();
  double fastFan = board_.monitor().thermal().cpuTemperature();
  EXPECT_GT(slowFan, fastFan + 5);
  EXPECT_NEAR(board_.monitor().thermal().cpuFanRpm(), 4800, 1);
  ClockGenBlock b = board_.clockGenerator().block();
  // The fan stays at grade 15 here, so a rise in temperature can only come from the faster clock.
  b[12] = static_cast<std::uint8_t>(b[12] + 40);  // a faster bus
  board_.clockGenerator().setBlock(b);
  clock_.advance(600000);
  board_.monitor().advance();
  EXPECT_GT(board_.monitor().thermal().cpuTemperature(), fastFan + 1);
}

TEST_F(BoardTest, ABusierProcessorRunsHotterFromTheMomentItsLoadChanges) {
  setMonitor(0x03, 0xB5);  // grade 11
  EXPECT_EQ(board_.cpuLoad(), 50) << "a half-busy processor by default";
  clock_.advance(600000);
  board_.monitor().advance();
  double typical = board_.monitor().thermal().cpuTemperature();
  board_.setCpuLoad(100);
  double atChange = board_.monitor().thermal().cpuTemperature();
  // The clock hasn't moved since the last advance, so equality shows that a new load changes where
  // the temperature is heading and not the temperature itself.
  EXPECT_DOUBLE_EQ(atChange, typical) << "no time has passed at the new load yet";
  clock_.advance(600000);
  board_.monitor().advance();
  double busy = board_.monitor().thermal().cpuTemperature();
  // By the model's formulas, going from half to full load at 2800 MHz and 1.4 V adds about 54.9 W.
  // Even at 4800 rpm, where the sink has 0.284 degrees per watt, that is 15.6 degrees, so a margin
  // of 10 leaves room.
  EXPECT_GT(busy, typical + 10);
  board_.setCpuLoad(0);
  clock_.advance(600000);
  board_.monitor().advance();
  EXPECT_LT(board_.monitor().thermal().cpuTemperature(), typical - 10);
  board_.setCpuLoad(250);
  EXPECT_EQ(board_.cpuLoad(), 100) << "held to 0..100";
}

TEST_F(BoardTest, TheAutomaticFanHoldsItsTarget) {
  setMonitor(0x06, 0x80 | 52);  // target 52 degrees
  setMonitor(0x07, 0x20);       // tolerance 2
  setMonitor(0x04, 0x10);       // on
  clock_.advance(1200000);
  board_.monitor().advance();
  double t = board_.monitor().thermal().cpuTemperature();
  // The controller may rest anywhere inside its tolerance of 2 degrees, and the fan moves in whole
  // grades, so the check allows a little more than the tolerance.
  EXPECT_NEAR(t, 52, 3.5);
  int grade = board_.monitor().effectiveGrade();
  setMonitor(0x06, 0x80 | 62);  // a warmer target lets the fan slow down
  clock_.advance(1200000);
  board_.monitor().advance();
  EXPECT_LT(board_.monitor().effectiveGrade(), grade);
}

TEST_F(BoardTest, AbsentChipsAndSensorsReadLikeAnEmptyBus) {
  board_.setMonitorPresent(false);
  EXPECT_EQ(monitor(0x4F), 0xFF);
  // The chip comes back before the sensor is removed, so the 0xFF at the end is the sensor's doing
  // and not that of an absent chip.
  board_.setMonitorPresent(true);
  board_.monitor().config().cpuTemperatureSensor = false;
  setMonitor(0x4E, 1);
  EXPECT_EQ(monitor(0x50), 0xFF);
}

// What dmidecode prints of the firmware's table, read from a dump file.
std::string dmidecode(const Firmware& fw, std::vector<std::string> args, const TestDir& dir) {
  fs::path dump = dir.path() / "dmi.bin";
  auto bytes = dmiDump(fw);
  std::ofstream(dump, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The option goes ahead of the caller's arguments. Reading from a dump keeps the host's own
  // SMBIOS tables out of the result and needs no special rights.
  args.insert(args.begin(), {"--from-dump", dump.string()});
  auto r = sim::machine::runProgram("/usr/sbin/dmidecode", args, dir.path(), std::chrono::seconds(30));
  // ASSERT_EQ would not compile here, as it returns without a value; the output goes back to the
  // caller even after a failure.
  EXPECT_EQ(r.code, 0) << "dmidecode: " << r.output;
  return r.output;
}

TEST(BoardFirmware, DmidecodeReadsTheTableTheBoardBuilds) {
  TestDir dir;
  FirmwareSpec desc;
  desc.boardProduct = "QX710-E";
  desc.biosVersion = "1010";
  // Types 0 and 2 are the BIOS and the base board, which hold the strings checked below.
  std::string text = dmidecode(buildFirmware(desc), {"-t", "0,2"}, dir);
  EXPECT_NE(text.find("Product Name: QX710-E"), std::string::npos) << text;
  EXPECT_NE(text.find("Manufacturer: Qorvane Computer Corp."), std::string::npos) << text;
  EXPECT_NE(text.find("Version: 1010"), std::string::npos) << text;
  EXPECT_NE(text.find("SMBIOS 2.3 present"), std::string::npos) << text;
  EXPECT_EQ(text.find("checksum"), std::string::npos) << "dmidecode found a bad checksum:\n" << text;
  EXPECT_EQ(text.find("Invalid"), std::string::npos) << text;
}

// The size of each structure as dmidecode's raw listing (-u) shows it: the
// formatted area's length, then each string's bytes in hex (its NUL the last
// byte, its text on the next line), then the NUL that ends the set (two when
// there are no strings).
std::vector<std::size_t> structureSizes(const std::string& listing) {
  std::vector<std::size_t> sizes;
  std::istringstream in(listing);
  bool strings = false, textNext = false;
  std::size_t stringBytes = 0;
  // Adds the trailing string set to the structure pushed last. It runs when the next handle
  // appears and once more after the loop, because nothing follows the last structure; on the first
  // handle there is nothing to add to yet.
  auto close = [&] {
    if (!sizes.empty()) sizes.back() += stringBytes ? stringBytes + 1 : 2;
    stringBytes = 0;
  };
  for (std::string line; std::getline(in, line);) {
    std::size_t at = line.find_first_not_of("\t ");
    std::string body = at == std::string::npos ? "" : line.substr(at);
    if (body.starts_with("Handle ")) {
      close();
      strings = textNext = false;
      std::size_t type = body.find("DMI type ");
      std::size_t comma = body.find(", ", type);
      // A header such as "Handle 0x0002, DMI type 2, 15 bytes" gives 15: stoul starts after the
      // comma that follows the type and stops at the blank.
      sizes.push_back(std::stoul(body.substr(comma + 2)));
    } else if (body == "Strings:") {
      strings = true;
    } else if (strings && textNext) {
      // Skipped without a look, since the text's words would otherwise be counted as bytes.
      textNext = false;  // a string's text, after its bytes
    } else if (strings && !body.empty()) {
      std::istringstream hex(body);
      std::string byte;
      while (hex >> byte) ++stringBytes;
      // The extraction that ends the loop leaves the string as it was, so it still holds the
      // line's last byte. A long string takes several lines of bytes, and its text follows the one
      // that ends in 00.
      textNext = byte == "00";
    }
  }
  close();
  return sizes;
}

// The entry point gives the size of the largest structure dmidecode finds,
// strings included, whatever the strings are.
TEST(BoardFirmware, TheEntryPointGivesTheSizeOfTheLargestStructure) {
  struct Case {
    const char* what;
    std::function<void(FirmwareSpec&)> edit;
  };
  const Case cases[] = {
      {"the board's own table", [](FirmwareSpec&) {}},
      {"a long system product name", [](FirmwareSpec& s) { s.systemProduct = std::string(120, 'P'); }},
      {"two base boards, the second the largest",
       [](FirmwareSpec& s) {
         s.boardStructures = 2;
         s.secondBoardProduct = std::string(200, 'B');
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDir dir;
    FirmwareSpec spec;
    c.edit(spec);
    Firmware fw = buildFirmware(spec);
    ASSERT_EQ(fw.entryPoint.size(), 31u);
    // A 16-bit little-endian field: bytes 0x10 and 0x01 give 272. The shift binds tighter than the
    // or.
    const std::size_t maximum = fw.entryPoint[8] | fw.entryPoint[9] << 8;
    std::string listing = dmidecode(fw, {"-u"}, dir);
    std::vector<std::size_t> sizes = structureSizes(listing);
    // Three structures are always in the table, and the base boards come on top: four by default
    // count of one, five in the two-board case.
    ASSERT_EQ(sizes.size(), std::size_t(3 + spec.boardStructures)) << listing;
    std::size_t total = 0;
    for (std::size_t n : sizes) total += n;
    // Checks the sizes against dmidecode's own summary before they serve to judge the maximum, so
    // a misread listing shows up here by itself.
    EXPECT_NE(listing.find(std::to_string(sizes.size()) + " structures occupying " + std::to_string(total) + " bytes"),
              std::string::npos)
        << "the sizes read add up to the table's length\n" << listing;
    EXPECT_EQ(maximum, *std::max_element(sizes.begin(), sizes.end())) << listing;
  }
}

TEST(BoardFirmware, TheEntryPointsChecksumsAddUp) {
  Firmware fw = buildFirmware(FirmwareSpec{});
  ASSERT_EQ(fw.entryPoint.size(), 31u);
  std::uint8_t all = 0, dmi = 0;
  // The cast keeps the sum modulo 256. A checksum byte is right when it brings its range to zero:
  // if the other bytes add up to 0x1F3, it must be 0x0D. The second range starts at the "_DMI_"
  // anchor and lies inside the first, so both sums must hold at once.
  for (int i = 0; i < 31; ++i) all = static_cast<std::uint8_t>(all + fw.entryPoint[i]);
  for (int i = 16; i < 31; ++i) dmi = static_cast<std::uint8_t>(dmi + fw.entryPoint[i]);
  EXPECT_EQ(all, 0);
  EXPECT_EQ(dmi, 0);
}

TEST(VoltageRegulator, CodesGiveTheTableVoltages) {
  struct Case {
    std::uint8_t code;
    int voltage;
  } cases[] = {{0x3E, 11000}, {0x1E, 11125}, {0x3D, 11250}, {0x0B, 15875}, {0x2A, 16000},
               {0x29, 16250}, {0x20, 18500}, {0x32, 14000}, {0x3F, 0},     {0x1F, 0},
               {0x0A, 0},     {0x00, 0}};
  for (const Case& c : cases) EXPECT_EQ(vidVoltage(c.code), c.voltage) << int(c.code);
  // Codes 0x2A to 0x20 climb by 250, which is 25 mV, and so put 0x23 at 17750; the boost adds
  // another 1000, or 0.1 V.
  EXPECT_EQ(coreVoltage(0x23, true), 18750);
  EXPECT_EQ(coreVoltage(0x3F, true), 0) << "no output, no boost";
}

TEST(BoardDriver, ThePortAccessDeviceOpensOnlyWhileItsServiceRuns) {
  platform::win::VirtualClock clock;
  // In place before the machine is created, so everything in it runs on the virtual clock from the
  // start.
  platform::win::ScopedClock scoped(clock);
  sim::machine::TempMachine m(sim::machine::TempMachine::From::Default);
  auto& devices = m.system().devices();
  EXPECT_TRUE(devices.has("VanoGIO")) << "the board boots with the machine";
  EXPECT_EQ(devices.createFile("\\\\.\\VanoGIO"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::win::lastError(), platform::win::ERROR_FILE_NOT_FOUND);
  // The board can be found although its device can't be opened yet; the service governs new
  // handles, not the board's existence.
  ASSERT_NE(boardOf(devices), nullptr);

  platform::win::ServiceManager scm(m.system());
  auto manager = scm.openManager(platform::win::SC_MANAGER_ALL_ACCESS);
  auto service = scm.createService(manager, "VanoGIO", "VanoGIO", platform::win::SERVICE_ALL_ACCESS,
                                   platform::win::SERVICE_KERNEL_DRIVER, platform::win::SERVICE_AUTO_START,
                                   platform::win::SERVICE_ERROR_NORMAL,
                                   "C:\\Program Files\\Ferrox\\VanoGIO.sys");
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(scm.startService(service)) << platform::win::errorName(platform::win::lastError());
  auto h = devices.createFile("\\\\.\\VanoGIO");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  platform::win::SERVICE_STATUS st;
  ASSERT_TRUE(scm.controlService(service, platform::win::SERVICE_CONTROL_STOP, &st));
  EXPECT_EQ(devices.createFile("\\\\.\\VanoGIO"), INVALID_HANDLE_VALUE) << "stopped: no new handle";
  // Port 0x024F, low byte first.
  std::uint8_t in[4] = {0x4F, 0x02, 0, 0}, out[4] = {};
  DWORD got = 0;
  EXPECT_TRUE(devices.deviceIoControl(h, gio::kReadPortUchar, in, 4, out, 4, &got)) << "an open handle keeps working";
  devices.closeHandle(h);
  scm.deleteService(service);
  scm.closeServiceHandle(service);
  scm.closeServiceHandle(manager);
}

}  // namespace

namespace {

// A field of decode-dimms's listing: the text after its name and the blanks
// that align it, trailing blanks dropped; empty when there is none.
std::string decodedField(const std::string& listing, const std::string& name) {
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    // Two blanks are required after the name, so "Size" doesn't match a longer field name that
    // merely begins with that word.
    if (!line.starts_with(name + "  ")) continue;
    std::size_t from = line.find_first_not_of(' ', name.size());
    std::size_t to = line.find_last_not_of(' ');
    // A name followed by blanks alone leaves nothing to cut out and gives an empty string.
    return from == std::string::npos ? "" : line.substr(from, to + 1 - from);
  }
  return "";
}

TEST(BoardSpd, DecodeDimmsReadsTheModulesTheBoardHolds) {
  TestDir dir;
  struct Case {
    const char* module;
    const char* speed;
    const char* latencies;
  } cases[] = {{"400 2,2.5,3", "400 MT/s", "3T, 2.5T, 2T"}, {"333 2,2.5", "333 MT/s", "2.5T, 2T"},
               {"266 2.5", "266 MT/s", "2.5T"}};
  for (const Case& c : cases) {
    // The dereference relies on each text naming a module; "none" would give an empty optional.
    SpdImage image = buildSpd(*parseSpd(c.module));
    fs::path hex = dir.path() / "spd.hex";
    {
      // The inner scope closes the file, which flushes it, before decode-dimms opens it.
      std::ofstream out(hex);
      for (int row = 0; row < 256; row += 16) {
        char line[80];
        // A hex dump row of an offset and 16 bytes: 3 + 16 * 3 = 51 characters and a NUL, which
        // fits in the 80-byte buffer.
        int n = std::snprintf(line, sizeof line, "%02x:", row);
        for (int i = 0; i < 16; ++i) n += std::snprintf(line + n, sizeof line - n, " %02x", image[row + i]);
        out << line << "\n";
      }
    }
    fs::path outFile = dir.path() / "decoded.txt";
    DWORD error = 0;
    auto p = platform::win::startProcess("/usr/bin/decode-dimms", {"-x", hex.string()}, dir.path(), &error, outFile);
    ASSERT_TRUE(p) << platform::win::errorName(error);
    ASSERT_EQ(p->wait(std::chrono::seconds(60)), 0);
    std::ifstream in(outFile);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("EEPROM Checksum of bytes 0-62                    OK"), std::string::npos) << text;
    EXPECT_NE(text.find("DDR SDRAM"), std::string::npos) << text;
    EXPECT_NE(text.find(c.speed), std::string::npos) << c.module << "\n" << text;
    // decode-dimms lists latencies from the highest down, the reverse of the module text, so "400
    // 2,2.5,3" is expected as 3T, 2.5T, 2T.
    EXPECT_NE(text.find(std::string("Supported CAS Latencies                          ") + c.latencies),
              std::string::npos)
        << c.module << "\n" << text;
    // The size decode-dimms works out from the geometry bytes: the part
    // number names it with the speed class, and the rank density byte (31:
    // bit 5 128 MB, bit 6 256 MB, bit 7 512 MB) gives it per rank.
    const std::string size = decodedField(text, "Size"), part = decodedField(text, "Part Number");
    ASSERT_TRUE(size.ends_with(" MB")) << text;
    const unsigned megabytes = std::stoul(size), ranks = std::stoul(decodedField(text, "Ranks"));
    EXPECT_TRUE(part.ends_with("-" + std::to_string(megabytes))) << part << " on a module of " << size;
    EXPECT_NE(part.find("DDR" + std::string(c.module, 3)), std::string::npos) << part;
    const std::map<unsigned, std::uint8_t> density = {{128, 0x20}, {256, 0x40}, {512, 0x80}};
    ASSERT_TRUE(density.contains(megabytes / ranks)) << size << " in " << ranks << " rank(s)";
    // With 256 MB in one rank the expected density byte is 0x40. The size comes from decode-dimms,
    // so the test follows if the geometry constants change to another listed size.
    EXPECT_EQ(image[31], density.at(megabytes / ranks)) << size << " in " << ranks << " rank(s)";
    EXPECT_EQ(decodedField(text, "Manufacturer"), "Undefined") << "a maker code names a real maker";
  }
  // An empty slot is a valid setting and gives no module, whereas an unknown speed class or an
  // unsupported latency is an error.
  EXPECT_EQ(parseSpd("none"), std::nullopt);
  EXPECT_THROW(parseSpd("500 2"), std::invalid_argument);
  EXPECT_THROW(parseSpd("400 4"), std::invalid_argument);
}

TEST(BoardSuperIo, VidPinsHoldTheirLevelAsInputsAndDriveTheLatchAsOutputs) {
  SuperIo sio(0x32);
  // Selects a register, writes it when a value is given, and returns what it reads back. The
  // default of -1 means read only, since 0 is a value worth writing.
  auto reg = [&](std::uint8_t i, int v = -1) {
    sio.out8(0x2E, i);
    if (v >= 0) sio.out8(0x2F, static_cast<std::uint8_t>(v));
    return sio.in8(0x2F);
  };
  sio.out8(0x2E, 0x07);
  sio.out8(0x2F, 7);
  EXPECT_FALSE(sio.configMode()) << "not without the entry sequence";
  EXPECT_EQ(sio.in8(0x2F), 0xFF);
  sio.out8(0x2E, 0x87);
  sio.out8(0x2E, 0x87);
  ASSERT_TRUE(sio.configMode());
  // Registers from 0x30 up belong to the selected device, so this must come before any use of 0xF3
  // or 0xF4.
  reg(0x07, 7);
  EXPECT_EQ(reg(0xF4) & 0x3F, 0x32) << "inputs show the processor's code";
  // 0x23 differs from the processor's 0x32 in bits 0 and 4, so a latch that reached input pins
  // would change the lines visibly.
  reg(0xF4, 0x23);
  EXPECT_EQ(sio.lines(), 0x32) << "a latch write does not move input pins";
  reg(0xF3, 0x1F);  // pin 5 an output
  EXPECT_EQ(sio.lines(), 0x32 | 0x20);
  reg(0xF3, 0x00);
  EXPECT_EQ(sio.lines(), 0x23);
  reg(0xF3, 0x3F);
  EXPECT_EQ(sio.lines(), 0x23) << "back to inputs, the lines hold their level";
  sio.out8(0x2E, 0xAA);
  EXPECT_FALSE(sio.configMode());
}

TEST(BoardConfigReader, ABusClockOutsideItsRangeIsRefusedHoweverFarOutside) {
  // Both ends of the range, 50 and 400 MHz, are accepted, and the values one 10 kHz unit beyond
  // them are refused. The huge values check that the range test comes before any narrowing to an
  // integer.
  struct Case {
    const char* mhz;
    std::optional<std::uint32_t> bus;  // 10 kHz; none: refused
  } cases[] = {{"50", 5000},       {"400", 40000},  {"133.33", 13333},   {"49.99", std::nullopt},
               {"400.01", std::nullopt}, {"1e300", std::nullopt}, {"-1e300", std::nullopt},
               // 2^32 + 32304 in 10 kHz: once made a 32-bit number, it would pass as 323 MHz
               {"42949996", std::nullopt}};
  for (const Case& c : cases) {
    // Parsing stays outside EXPECT_THROW: the text is well formed in every case, and the refusal
    // must come from readBoardConfig.
    auto config = platform::win::MachineConfig::parse(std::string("[board]\nbus_mhz = ") + c.mhz + "\n", "machine.ini");
    if (c.bus) {
      EXPECT_EQ(readBoardConfig(config).bus, *c.bus) << c.mhz;
    } else {
      EXPECT_THROW(readBoardConfig(config), platform::win::ConfigError) << c.mhz;
    }
  }
}

}  // namespace
