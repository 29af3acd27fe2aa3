// Defining RAID arrays on blank disk images: the configuration block that
// the driver keeps in four reserved sectors of each member disk, written
// here byte for byte from its layout (an encoder of the simulator's own,
// independent of the driver's codec), as the driver's first configuration
// write after creating the array would leave it.
//
// The block (2,048 bytes, little-endian) starts at the disk's reserved-sector
// LBA R, the first sector of the last track of its geometry; sectors 0..R-1
// hold array data, R..R+3 the block, R+4 the user page of the vendor mode
// page, so a disk needs R + 5 sectors.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim::raid {

inline constexpr std::size_t kArrayBlockBytes = 2048;
using ArrayBlock = std::array<std::uint8_t, kArrayBlockBytes>;

// A definition that cannot be written: the message says what to change.
class ArrayDefinitionError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The layouts the tool makes, with the mode byte they are stored with:
// parity on the last member (mode 2) and rotating parity (mode 4) keep one
// parity block a row, which blank disks hold already (zeros XOR to zero).
enum class ArrayLayout : std::uint8_t { Stripe = 0, Mirror = 1, Parity = 2, RotatingParity = 4, Span = 8 };
// "stripe", "mirror", "parity", "rotating-parity", "span"; ArrayDefinitionError
// for any other word.
ArrayLayout layoutFromName(const std::string& name);
std::string layoutName(ArrayLayout layout);

// What the driver learns of a disk from its IDENTIFY data: the geometry
// (words 1, 3, 6) and the sector count it addresses (words 100-101 with
// 48-bit addressing, else words 60-61).
struct DiskIdentity {
  std::uint16_t cylinders = 0;
  std::uint16_t heads = 0;
  std::uint16_t sectorsPerTrack = 0;
  std::uint32_t total = 0;
};

// The reserved-sector LBA of a disk, or 0 when its geometry leaves no room
// for a block (no last track, a block over sector 0 or past the end).
std::uint32_t reservedSectorLba(const DiskIdentity& disk);

// The 16-bit clock and tick words that make serials unique.
struct Stamp {
  std::uint16_t clock = 0;
  std::uint16_t tick = 0;
};
// From the host's clocks, as the driver takes them from its system's.
Stamp stampNow();

struct MemberDisk {
  std::uint8_t channel = 0;  // adapter x 4 + the controller's port
  std::uint8_t device = 0;   // 0 or 1
  DiskIdentity identity;
};

struct ArrayDefinition {
  ArrayLayout layout = ArrayLayout::Stripe;
  unsigned blockSectors = 128;  // a power of two, 4-128; a span always has 128
                                // (parity layouts: 3 to 8 members)
  std::string name;             // empty: the layout's default name
  std::uint8_t index = 0;       // array index 0-7 (adapter x 4 + slot)
  std::vector<MemberDisk> members;
};

// The values the blocks carry, worked out from a definition; the checks of
// the definition throw ArrayDefinitionError with a clear message.
struct ArrayPlan {
  std::uint8_t mode = 0;
  std::uint8_t log2Block = 0;
  std::uint8_t width = 0;
  std::uint32_t capacity = 0;
  std::uint16_t lastCylinder = 0;
  std::uint8_t lastHead = 0;
  std::uint8_t sectorsPerTrack = 0;
  std::string name;
  std::vector<std::uint32_t> reserved;  // each member's reserved-sector LBA
};
ArrayPlan planArray(const ArrayDefinition& definition);

// The rules of an array's shape, the one place for every way an array is
// asked for (a description's section, `kalvhost define`, and `kalvhost
// create` through the driver); ArrayDefinitionError names what is wrong:
// 1 to 8 members; a mirror an even number (2, 4, 6 or 8: more than two make
// a mirrored stripe); a parity layout 3 to 8; a block of a power of two from
// 4 to 128 sectors, and a span none of its own (128).
void checkArrayShape(ArrayLayout layout, std::size_t members, unsigned blockSectors);
// A name given for an array: 1 to 64 bytes (the block's field) of UTF-8
// text without control characters.
void checkArrayName(const std::string& name);

// The block of member `member`: array serial from `stamp`, disk serial from
// `stamp` with the member's channel and device.
ArrayBlock memberBlock(const ArrayDefinition& definition, const ArrayPlan& plan, unsigned member, Stamp stamp);

// The block of a free disk of the driver's at (channel, device): its
// identity, and a record that puts it in no array (its entry present and in
// service, its reserved-sector LBA as its usable sectors, no rebuild; the
// stored definition all zeros).
ArrayBlock freeDiskBlock(std::uint8_t channel, std::uint8_t device, const DiskIdentity& identity, Stamp stamp);

// The 32-bit wrap-around sum of the 511 words before the checksum.
std::uint32_t blockChecksum(const ArrayBlock& block);

// What a block says, read back from its layout byte by byte.
struct StoredMember {
  std::uint8_t state = 0;
  std::uint8_t disk = 0;
  std::uint8_t channel = 0;
  std::uint8_t device = 0;
};
struct BlockReading {
  bool valid = false;        // signature, version 2 and checksum hold
  bool recordValid = false;  // the record's valid mark
  // The disk's entry.
  std::uint8_t diskState = 0;
  std::uint8_t position = 0;
  std::uint8_t channel = 0;
  std::uint8_t device = 0;
  std::uint32_t usable = 0;
  std::uint32_t watermark = 0;
  // The stored definition of the disk's array (zeros on a free disk).
  std::uint16_t generation = 0;
  std::uint8_t flags = 0;
  std::uint8_t mode = 0;
  std::uint8_t memberCount = 0;
  std::uint8_t log2Block = 0;
  std::uint8_t width = 0;
  std::uint8_t index = 0;
  std::uint32_t capacity = 0;
  std::array<std::uint8_t, 8> serial{};
  std::vector<StoredMember> members;  // the first memberCount of the eight (at most 8)
  std::string name;                   // up to its first zero byte
  bool member() const { return recordValid && (diskState & 0x04); }
};
BlockReading readBlock(const ArrayBlock& block);

}  // namespace sim::raid
