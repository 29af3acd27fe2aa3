// The driver's register map against the simulated chip's own names, and the
// task-file encoder that the packet command block and the direct writes share.
#include <gtest/gtest.h>

#include <set>

#include "raiddriver/controller/chip_registers.h"
#include "raiddriver/controller/task_file.h"
#include "raiddriver/testing/chip_rig.h"
#include "sim/raid/register_names.h"

namespace kalvport {
namespace {

using testing::ChipRig;
using testing::ChipSetup;
using testing::simDisk;

// Every register the driver touches on both kinds of chip (probing, the
// channels' set-up, packets, direct commands, an error's read-back, a
// reset) is one the chip model decodes: none is "unassigned".
TEST(RegisterMap, EveryRegisterTheDriverTouchesIsOneTheChipHas) {
  // Each kind gets its own rig and trace, and the scoped trace tells which of the two a failure
  // belongs to.
  for (sim::raid::ChipKind kind : {sim::raid::ChipKind::Sata, sim::raid::ChipKind::Parallel}) {
    SCOPED_TRACE(kind == sim::raid::ChipKind::Sata ? "SATA" : "parallel");
    ChipSetup s;
    s.kind = kind;
    s.disks = {simDisk(0), simDisk(1)};
    // An enclosure on the serial bus, or a drive box: their registers too.
    sim::raid::EnclosureConfig e;
    e.name = "enclosure";
    if (kind == sim::raid::ChipKind::Sata) s.enclosures = {e};
    sim::raid::DriveBoxConfig box;
    box.name = "box";
    if (kind == sim::raid::ChipKind::Parallel) s.boxes = {box};
    if (kind == sim::raid::ChipKind::Parallel) s.disks.push_back(simDisk(1, 1));
    // The rig is built from the finished setup, so disks, enclosures and boxes have to be added
    // above this line.
    ChipRig rig(s);
    auto buffer = rig.buffer(8 * 512);
    // LBA 0x12345678 is above 0x0FFFFFFF, so it doesn't fit the 28-bit form; the next request's
    // 0x0ABCDEF does.
    rig.cam().CAM_SubmitATA(rig.data(0, 0x20, 0x12345678, buffer, true));
    rig.cam().CAM_SubmitATA(rig.request(1, 0x40, 0x0ABCDEF, 8, TQ_ADAPTABLE | TQ_ATA | TQ_READ_REGISTERS));
    rig.cam().CAM_SubmitATA(rig.request(1, 0x99, 0, 0, TQ_ATA | TQ_READ_REGISTERS));  // aborted by the disk
    rig.run(100'000);
    // The reset comes after the three commands have had their run, and the second run gives it
    // time to play out before the trace is read.
    rig.cam().CAM_ResetATAChannel(0);
    rig.run(100'000);
    std::set<std::string> unnamed;
    for (const sim::raid::RegisterAccess& a : rig.chip().trace()) {
      // rfind with position 0 can match only at the start, so this is a prefix test. The set holds
      // whole access descriptions, so identical accesses are reported once.
      std::string name = sim::raid::registerName(a.offset);
      if (name.rfind("unassigned", 0) == 0) unnamed.insert(sim::raid::describe(a));
    }
    // The streamed part is evaluated only when the expectation fails, so begin() of an empty set
    // is never dereferenced.
    EXPECT_TRUE(unnamed.empty()) << *unnamed.begin();
    // Without this the test could pass on a trace that holds hardly any accesses; all three
    // commands must have come back.
    EXPECT_GE(rig.done().size(), 3u);
  }
}

TEST(RegisterMap, TheChipModelNamesItsRegisters) {
  struct Case {
    std::uint32_t offset;
    const char* name;
  };
  // The absolute offset is part of each expected name, so a changed driver constant fails here as
  // well as a changed name. "+1" marks a byte inside a wider register, and an offset in the XOR
  // block without a name of its own falls back to the block plus a decimal distance: 0x190 - 0x180
  // = 16.
  const Case cases[] = {
      {chip::sequenceRegister(3), "sequence register 3 (0x00C)"},
      {chip::kInterruptStatus + 1, "interrupt status +1 (0x041)"},
      {chip::kChipControl, "chip control (0x044)"},
      {chip::kResetLines, "reset lines (0x049)"},
      {chip::kEventMask, "event mask (0x06E)"},
      {chip::channelBlock(2) + chip::channel::kLbaMid, "port 2 LBA mid (0x310)"},
      {chip::channelBlock(0) + chip::channel::kStart, "port 0 packet start (0x240)"},
      {chip::channelBlock(3) + chip::channel::kIntPending, "port 3 interrupt pending (0x3E3)"},
      {chip::portBlock(1) + chip::port::kSError, "port 1 SError (0x504)"},
      {chip::kPhyTuning, "port 0 PHY tuning (0x470)"},
      {chip::kSerialControl, "serial-bus control (0x051)"},
      {chip::kSerialReadCount, "serial-bus read count (0x052)"},
      {chip::kSerialWriteCount, "serial-bus write count (0x053)"},
      {chip::kSerialFrame, "serial-bus frame (0x054)"},
      {chip::kSerialData + 1, "serial-bus read data +1 (0x059)"},
      {chip::kXorBlock + chip::xorblock::kStart, "XOR start (0x180)"},
      {chip::kXorBlock + chip::xorblock::kErrorCode, "XOR error code (0x186)"},
      {chip::kXorBlock + chip::xorblock::kControl + 1, "XOR control +1 (0x1BD)"},
      {chip::kXorBlock + 0x10, "XOR block +16 (0x190)"},
      {0x7C, "unassigned (0x07C)"},
  };
  for (const Case& c : cases) EXPECT_EQ(sim::raid::registerName(c.offset), c.name);
  // A fault names the register it is about.
  sim::raid::Controller chipModel(sim::raid::ControllerConfig::standard(0));
  try {
    // The throw must skip the next line; reaching ADD_FAILURE means that the model accepted the
    // write.
    chipModel.mmioWrite(0x7C, 1, 1);
    ADD_FAILURE() << "a write to a register the chip does not have";
  } catch (const sim::raid::ChipFault& f) {
    EXPECT_NE(std::string(f.what()).find("a write to unassigned (0x07C), which the chip does not have"),
              std::string::npos)
        << f.what();
  }
  try {
    // The offset is 0x041, which is odd, so a 2-byte read is refused for its alignment although
    // the register has a name.
    chipModel.mmioRead(chip::kInterruptStatus + 1, 2);
    ADD_FAILURE() << "a misaligned read";
  } catch (const sim::raid::ChipFault& f) {
    EXPECT_NE(std::string(f.what()).find("2 bytes at interrupt status +1 (0x041) is not aligned"), std::string::npos)
        << f.what();
  }
  EXPECT_EQ(sim::raid::describe({true, chip::kChipControl, 4, 0x00012000}),
            "write chip control (0x044), 4 bytes: 0x00012000");
}

// The 48-bit split: what goes into the task file comes back from it, and a
// small command keeps LBA bits 24-27 in the device register.
TEST(TaskFile, TheSplitComesBackWhole) {
  struct Case {
    ULONG lbaLow, lbaHigh;
    USHORT count;
    UCHAR device;
    bool large;
    TaskFile sent;  // the registers that matter
  };
  // Small: 0x0ABCDEF1 gives F1, DE, BC, and its top nibble A joins 0xE0 to make device 0xEA;
  // device 1 adds 0x10, hence 0xFA. Large: 0x7654FEDCBA98 puts 98, BA, DC in the current registers
  // and FE, 54, 76 in the previous ones, count 0x1234 splits into 34 and 12, and the device
  // register carries no LBA bits.
  const Case cases[] = {
      {0x0ABCDEF1, 0, 0x80, 0, false, {0, 0x80, 0xF1, 0xDE, 0xBC, 0, 0, 0, 0, 0xEA, 0, false}},
      {0x0ABCDEF1, 0, 0x80, 1, false, {0, 0x80, 0xF1, 0xDE, 0xBC, 0, 0, 0, 0, 0xFA, 0, false}},
      {0xFEDCBA98, 0x7654, 0x1234, 1, true, {0, 0x34, 0x98, 0xBA, 0xDC, 0x12, 0xFE, 0x54, 0x76, 0xF0, 0, true}},
      {0x00000001, 0x0000, 0x0000, 0, true, {0, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0, true}},
  };
  for (const Case& c : cases) {
    TASK_QUE q{};
    q.LbaLow = c.lbaLow;
    q.LbaHigh = c.lbaHigh;
    q.Count = c.count;
    q.Device = c.device;
    // Command and features are the same for all rows and checked directly, so their zeros in the
    // table are never compared.
    q.Command = 0x25;
    q.Features = 0x5A;
    TaskFile t = encodeTaskFile(q, c.large);
    EXPECT_EQ(t.features, 0x5A);
    EXPECT_EQ(t.command, 0x25);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((std::array{t.count, t.lbaLow, t.lbaMid, t.lbaHigh, t.device}),
              (std::array{c.sent.count, c.sent.lbaLow, c.sent.lbaMid, c.sent.lbaHigh, c.sent.device}));
    EXPECT_EQ((std::array{t.previousCount, t.previousLbaLow, t.previousLbaMid, t.previousLbaHigh}),
              (std::array{c.sent.previousCount, c.sent.previousLbaLow, c.sent.previousLbaMid, c.sent.previousLbaHigh}));
    TASK_QUE back{};
    // Decoding starts from the encoder's own output and a zeroed request, so the checks below
    // cover the full round trip.
    decodeTaskFile(t, back);
    // A small command can carry 28 LBA bits and an 8-bit count. The small rows already fit, so the
    // masks here only state that limit.
    EXPECT_EQ(back.LbaLow, c.large ? c.lbaLow : c.lbaLow & 0x0FFFFFFF);
    EXPECT_EQ(back.LbaHigh, c.large ? c.lbaHigh : 0u);
    EXPECT_EQ(back.Count, c.large ? c.count : c.count & 0xFF);
  }
}

}  // namespace
}  // namespace kalvport
