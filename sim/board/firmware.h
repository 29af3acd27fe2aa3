// The board's firmware as the simulator builds it: the BIOS segment at
// physical 0xF0000 (64 KiB) with an SMBIOS entry point, its structure table
// and the maker's BIOS version record, and the flash window at 0xFFF80000
// (512 KiB) with a version record of its own. The knobs build the broken and
// unusual images that a reader of these tables must survive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::board {

inline constexpr std::uint32_t kSegmentPhys = 0xF0000;
inline constexpr std::uint32_t kSegmentSize = 0x10000;
inline constexpr std::uint32_t kFlashPhys = 0xFFF80000;
inline constexpr std::uint32_t kFlashSize = 0x80000;
inline constexpr const char* kVersionSignature = "$VANOAMI$";

struct FirmwareSpec {
  // The identification strings of the structure table.
  std::string biosVendor = "Vano Software, Inc.";
  std::string biosVersion = "1010";
  std::string biosDate = "03/15/2004";
  std::string systemManufacturer = "Qorvane Computer Corp.";
  std::string systemProduct = "QX710-E";
  std::string boardManufacturer = "Qorvane Computer Corp.";
  std::string boardProduct = "QX710-E";
  std::string boardVersion = "Rev 1.02";
  std::string boardSerial = "QX7E0412345";

  // The entry point and the table.
  bool dmi = true;
  std::uint32_t anchorOffset = 0x0A10;  // offset of "_DMI_" in the segment
  bool smbiosEntry = true;               // an "_SM_" entry 16 bytes before it
  std::uint32_t tableOffset = 0x0B00;    // where the table is placed in the segment
  std::int64_t tableAddress = -1;        // what the entry point says; -1: the table's own address
  int boardStructures = 1;               // type-2 structures: 0, 1 or 2
  std::string secondBoardProduct = "QX720";
  bool productStringZero = false;        // the type-2 product field names no string
  std::uint32_t tableLengthCut = 0;      // bytes cut from the table length in the entry point

  // The version records: field 2 is the BIOS version.
  std::string versionText = "1010.001";
  std::string recordName = "QX710-E BIOS";
  std::string recordDate = "03/15/2004";
  std::string recordMaker = "Vano Software";
  std::string recordExtra = "QX7E1010";
  bool segmentRecord = true;
  int segmentRecordType = 1;
  std::uint32_t segmentRecordOffset = 0xE000;
  bool romRecord = true;
  int romRecordType = 3;
  std::uint32_t romRecordOffset = 0x40000;
  std::string romVersionText;  // empty: versionText
};

struct Firmware {
  std::vector<std::uint8_t> segment;     // kSegmentSize bytes
  std::vector<std::uint8_t> flash;       // kFlashSize bytes
  std::vector<std::uint8_t> entryPoint;  // the "_SM_" entry (31 bytes) or the "_DMI_" anchor (15)
  std::vector<std::uint8_t> table;       // the structure table
};

Firmware buildFirmware(const FirmwareSpec& desc);

// A table dump as dmidecode writes and reads one (--dump-bin/--from-dump):
// the entry point at offset 0 pointing at the table, the table at 0x20.
std::vector<std::uint8_t> dmiDump(const Firmware& firmware);

}  // namespace sim::board
