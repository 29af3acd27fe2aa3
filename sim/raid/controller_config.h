// The description of one simulated RAID controller: where it sits on the PCI
// bus, what its configuration space says, and the disks on its channels.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/raid/enclosure_config.h"

namespace sim::raid {

// The controller family's PCI identity: one vendor and eight device IDs, for
// chip indexes 0x10 to 0x17 in order.
inline constexpr std::uint16_t kFamilyVendorId = 0x1FA7;
inline constexpr std::array<std::uint16_t, 8> kFamilyDeviceIds = {0x7310, 0x7311, 0x7312, 0x7313,
                                                                 0x7314, 0x7315, 0x7316, 0x7317};
inline constexpr unsigned kFirstChipIndex = 0x10;
inline constexpr unsigned kChannelsPerController = 4;

struct SectorRange {
  std::uint64_t first = 0;
  std::uint64_t count = 1;
  bool overlaps(std::uint64_t lba, std::uint64_t n) const { return lba < first + count && first < lba + n; }
};

struct DiskConfig {
  unsigned number = 0;  // M of the [raid.N.disk.M] that described it
  unsigned port = 0;    // channel of the controller, 0-3
  unsigned device = 0;  // 0 or 1 on the channel
  std::uint64_t sectors = 0;
  std::string model;
  std::string serial;
  std::string firmware;
  bool lba48 = true;          // 48-bit addressing (required above 2^28 sectors)
  bool smartExceeded = false;  // SMART reports a threshold exceeded
  std::vector<SectorRange> mediumErrors;  // sectors that no longer read
  std::vector<SectorRange> writeFaults;   // sectors whose writes fail
  std::uint64_t commandUs = 0;            // machine time from each command to its interrupt
  // Knob: machine time the disk stays busy (BSY) once it is powered, as a
  // real disk does at its power-on reset while it spins up; 0, ready at once.
  std::uint64_t spinUpUs = 0;
  bool freeDisk = false;  // its new image carries the block of a free disk of the driver's
  std::filesystem::path image;  // the disk's contents, in the machine's state folder; empty: in memory
};

// The chip's two kinds: SATA ports (on a variant chip ports 2 and 3 are
// parallel ATA), or parallel ATA channels only.
enum class ChipKind { Sata, Parallel };

struct ControllerConfig;
// Whether the controller is one of the family's (its vendor, one of its
// device IDs, class RAID): the chips the driver takes.
bool isFamilyChip(const ControllerConfig& controller);
// The adapter number the driver gives controllers[index]: its place among
// the family's controllers before it (the driver takes the family's
// controllers in the order of their sections and no other chip).
unsigned adapterNumber(const std::vector<ControllerConfig>& controllers, std::size_t index);
// The driver serves the first two of the family's controllers.
inline constexpr unsigned kServedAdapters = 2;

struct ControllerConfig {
  std::string name;  // the section that described it ("raid.0")
  unsigned bus = 0;
  unsigned device = 9;
  unsigned function = 0;
  std::uint16_t vendorId = kFamilyVendorId;
  std::uint16_t deviceId = kFamilyDeviceIds[4];
  std::uint8_t baseClass = 0x01;  // mass storage
  std::uint8_t subClass = 0x04;   // RAID
  std::uint8_t byte0C = 0x00;     // configuration byte 0x0C
  std::uint8_t irq = 11;
  std::array<std::uint32_t, 5> bars{};  // as the configuration space holds them (I/O BARs with bit 0 set)
  std::uint32_t rom = 0;
  std::uint32_t reg48 = 0x00000003;  // the chip's configuration register 0x48 after power-on
  bool variant = false;              // the variant chip (register 0x45 bit 7 clear)
  ChipKind kind = ChipKind::Sata;
  std::array<bool, 4> cable40{};     // parallel channels with a 40-wire cable
  std::vector<DiskConfig> disks;
  std::vector<EnclosureConfig> enclosures;  // on the serial bus
  std::vector<DriveBoxConfig> boxes;        // in front of parallel channels
  // The file of its non-volatile store (nonvolatile_store.h); empty: kept in memory.
  std::filesystem::path nvram;

  std::uint32_t windowBase() const { return bars[3] & 0xFFFFFFF0u; }
  // Defaults for the n-th controller of a machine: distinct I/O ports and a
  // distinct 4 KiB register window.
  static ControllerConfig standard(unsigned n);
};

}  // namespace sim::raid
