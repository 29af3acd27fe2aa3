/*
 * Drives a simulated RAID controller through its register window and checks the values, faults and
 * access log that come back. Finished sequences collect as bits in the interrupt status until a
 * read takes them, so the order of reads in a test matters. Accesses the model does not allow
 * surface as ChipFault.
 */
#include <gtest/gtest.h>

#include "sim/raid/controller.h"

using namespace sim::raid;

namespace {

TEST(Controller, InterruptStatusIsReadToClearAndDrivesTheLine) {
  Controller c(ControllerConfig::standard(0));
  EXPECT_FALSE(c.interruptAsserted());
  c.finishSequence(3);
  c.finishSequence(12);
  EXPECT_TRUE(c.interruptAsserted());
  EXPECT_EQ(c.mmioRead(Controller::kInterruptStatus, 4), (1u << 3) | (1u << 12));
  EXPECT_FALSE(c.interruptAsserted());
  EXPECT_EQ(c.mmioRead(Controller::kInterruptStatus, 4), 0u);
  // A byte read clears only that byte.
  c.finishSequence(1);
  c.finishSequence(9);
  // Sequence 9 is bit 1 of the second byte, so both byte reads return 2, and the line stays
  // asserted until the second one.
  EXPECT_EQ(c.mmioRead(Controller::kInterruptStatus, 1), 2u);
  EXPECT_TRUE(c.interruptAsserted());
  EXPECT_EQ(c.mmioRead(Controller::kInterruptStatus + 1, 1), 2u);
  EXPECT_FALSE(c.interruptAsserted());
  // Sequences 0 and 16 lie just outside the accepted range.
  EXPECT_THROW(c.finishSequence(0), ChipFault);
  EXPECT_THROW(c.finishSequence(16), ChipFault);
}

TEST(Controller, ChipControlAndConfigurationRegisters) {
  ControllerConfig cfg = ControllerConfig::standard(0);
  cfg.reg48 = 0x00001202;
  Controller c(cfg);
  // Byte 1 of the configuration value holds the ports' reset lines, all
  // released (high) at power-on.
  EXPECT_EQ(c.mmioRead(Controller::kConfigValue, 4), 0x0000F202u);
  EXPECT_EQ(c.mmioRead(Controller::kConfigValue + 1, 1), 0xF2u);
  // Bit 15 of 0x44 (bit 7 of 0x45) says "normal chip" and cannot be written.
  EXPECT_EQ(c.mmioRead(Controller::kChipControl, 4), 0x8000u);
  c.mmioWrite(Controller::kChipControl, 4, 0x00012000);
  // 0x12000 with the fixed 0x8000 gives 0x1A000.
  EXPECT_EQ(c.peek(Controller::kChipControl, 4), 0x0001A000u);
  c.mmioWrite(Controller::kChipControl, 4, 0);
  EXPECT_EQ(c.peek(Controller::kChipControl, 4), 0x8000u);
  cfg.variant = true;
  Controller v(cfg);
  EXPECT_EQ(v.mmioRead(Controller::kChipControl + 1, 1) & 0x80, 0u);
  // Three reads and two writes; peek leaves no entry, and v keeps its own trace. Index 3 is
  // therefore the first write.
  ASSERT_EQ(c.trace().size(), 5u);
  EXPECT_EQ(c.trace()[3], (RegisterAccess{true, Controller::kChipControl, 4, 0x00012000}));
}

TEST(Controller, RefusesWhatTheChipWouldNot) {
  Controller c(ControllerConfig::standard(0));
  EXPECT_THROW(c.mmioWrite(Controller::kInterruptStatus, 4, 1), ChipFault);
  EXPECT_THROW(c.mmioWrite(Controller::kInterruptStatus + 2, 1, 1), ChipFault);
  EXPECT_THROW(c.mmioRead(4096, 1), ChipFault);
  // Four bytes from 4094 would run past the 4096-byte window; 4092 is the last offset where they
  // fit.
  EXPECT_THROW(c.mmioRead(4094, 4), ChipFault);
  EXPECT_THROW(c.mmioRead(0x10, 3), ChipFault);
  EXPECT_NO_THROW(c.mmioRead(4092, 4));
}

TEST(Controller, ConfigurationSpaceCarriesTheDescription) {
  ControllerConfig cfg = ControllerConfig::standard(1);
  cfg.byte0C = 0x90;
  Controller c(cfg);
  PciConfigSpace s = c.configSpace();
  EXPECT_EQ(s.vendorId(), kFamilyVendorId);
  EXPECT_EQ(s.read8(0x0B), 0x01);
  EXPECT_EQ(s.read8(0x0A), 0x04);
  EXPECT_EQ(s.read8(0x0C), 0x90);
  EXPECT_EQ(s.read32(0x1C), 0xFEBFE000u);
  // Bit 0 set marks an I/O-space base address.
  EXPECT_EQ(s.read32(0x10) & 1, 1u);
  EXPECT_EQ(s.read8(0x3C), 10);
  EXPECT_EQ(s.read32(0x30), 0xFE9E0000u);
}

}  // namespace
