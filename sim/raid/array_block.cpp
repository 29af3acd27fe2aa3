/*
 * Encodes and decodes the configuration block of a RAID member disk and works out the values it
 * carries. A definition first goes through planArray, which checks it and derives the capacity,
 * the geometry and each disk's reserved sector; memberBlock then turns definition and plan into
 * the block of one disk. A free disk's block needs no plan. Both kinds of block start from
 * diskBlock and get their checksum last, since it covers the bytes before it. readBlock takes the
 * same offsets apart again. Nothing is kept between calls, and a definition that breaks a rule
 * ends in ArrayDefinitionError.
 */
#include "sim/raid/array_block.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <span>

#include "platform/bytes/little_endian.h"

namespace sim::raid {

namespace {

// Offsets in the block.
constexpr std::size_t kSignature = 0;
constexpr std::size_t kVersion = 24;
constexpr std::size_t kDiskSerial = 28;
constexpr std::size_t kCreated = 36;
constexpr std::size_t kRecord = 512;
constexpr std::size_t kChecksum = 2044;
// Offsets in the record (block offset 512).
constexpr std::size_t kRecordBytes = 220;
constexpr std::size_t kEntry = 4;    // the disk's entry, 24 bytes
// Offsets of the stored definition are relative to this one, so its member table starts at 512 +
// 28 + 24 = 564 in the block.
constexpr std::size_t kLunDef = 28;  // the array's stored definition, 192 bytes
// Offsets in the stored definition.
constexpr std::size_t kMembers = 24;
constexpr std::size_t kMemberBytes = 12;
// Eight member entries of 12 bytes follow offset 24, which puts the name at 24 + 96 = 120 and the
// clear state at 120 + 64 = 184.
constexpr std::size_t kName = 120;
constexpr std::size_t kNameBytes = 64;
constexpr std::size_t kClearState = 184;
// These two checks tie the offsets together: the definition ends where the record ends (732), and
// 1,312 bytes lie between that and the checksum at 2044.
static_assert(kRecord + kLunDef + kClearState + 8 == kRecord + kRecordBytes);
static_assert(kRecord + kRecordBytes + 1312 == kChecksum);

constexpr char kSignatureText[] = "Tessari Technology, Inc.";
// The text fills its field without the terminating zero, so the copy and the comparison both use
// 24 bytes.
static_assert(sizeof kSignatureText - 1 == 24);
constexpr std::uint32_t kVersionValue = 0x00020000;

// States: present, in service, member (7); the array's flags as stored:
// defined, accessible, translated geometry computed, ready.
constexpr std::uint8_t kGoodMember = 0x07;
// Bit 0x04, the member bit, is clear here, so BlockReading::member() answers false for such a
// disk.
constexpr std::uint8_t kFreeDisk = 0x03;  // present and in service, in no array
constexpr std::uint8_t kStoredFlags = 0x0F;
constexpr std::uint32_t kNone = 0xFFFFFFFF;

using platform::bytes::readLe16;
using platform::bytes::readLe32;
using platform::bytes::writeLe;
using platform::bytes::writeLe16;
using platform::bytes::writeLe32;

// The 6-byte stamp: its clock word, then its tick as a 32-bit word.
void putStamp(std::span<std::uint8_t> b, std::size_t at, Stamp s) {
  // The clock takes 2 bytes and the tick 4, although a Stamp holds the tick in 16 bits; the upper
  // half of the tick word is therefore zero.
  writeLe16(b, at, s.clock);
  writeLe32(b, at + 2, s.tick);
}
// An 8-byte serial: the stamp and two bytes of its own.
void putSerial(std::span<std::uint8_t> b, std::size_t at, Stamp s, std::uint8_t first, std::uint8_t second) {
  putStamp(b, at, s);
  writeLe(b, at + 6, first);
  writeLe(b, at + 7, second);
}

[[noreturn]] void refuse(const std::string& why) { throw ArrayDefinitionError(why); }

std::string defaultName(ArrayLayout layout, std::size_t members) {
  switch (layout) {
    case ArrayLayout::Stripe: return "Stripe00";
    case ArrayLayout::Mirror: return members > 2 ? "Stripe/Mirror00" : "Mirror00";
    case ArrayLayout::Parity: return "Distributed";
    case ArrayLayout::RotatingParity: return "Parity00";
    case ArrayLayout::Span: return "Span00";
  }
  return {};
}

// The geometry the array reports to the operating system.
void translatedGeometry(ArrayPlan& p, const DiskIdentity& first) {
  // For one data disk or a mirrored pair, the limits are 1024 cylinders of 63 sectors with 16, 32,
  // 64 and 128 heads: 0xFC000 is 1024 * 16 * 63. Smaller arrays start from the first disk's own
  // geometry and double the heads until at most 1024 cylinders remain or the heads reach 128.
  std::uint32_t n = p.capacity, heads = 0, sectors = 0;
  if (p.width == 1 && n > 0xFC000) {
    sectors = 63;
    heads = n <= 0x1F8000 ? 32 : n <= 0x3F0000 ? 64 : n <= 0x7E0000 ? 128 : 255;
  } else if (p.width == 1) {
    heads = first.heads ? first.heads : 16;
    sectors = first.sectorsPerTrack ? first.sectorsPerTrack : 63;
    while (n / (heads * sectors) > 1024 && heads < 128) heads *= 2;
  } else if (n <= 0x200000) {
    // Wider arrays use fixed steps that also keep to 1024 cylinders: 0x200000 is 1024 * 64 * 32
    // and 0x900000 is 1024 * 192 * 48. A capacity of 2,000,000 gives 2048 sectors a cylinder and
    // 976 cylinders, stored as last cylinder 975 and last head 63.
    heads = 64, sectors = 32;
  } else if (n <= 0x400000) {
    heads = 128, sectors = 32;
  } else if (n <= 0x900000) {
    heads = 192, sectors = 48;
  } else {
    heads = 255, sectors = 63;
  }
  std::uint16_t perCylinder = std::uint16_t(heads * sectors);  // 16 bits, as stored arrays have it
  // A product cut to 16 bits can become 0, so the division is guarded; the floor of 1 keeps the
  // subtraction below from wrapping.
  std::uint32_t cylinders = std::max<std::uint32_t>(1, perCylinder ? n / perCylinder : 0);
  p.sectorsPerTrack = std::uint8_t(sectors);
  p.lastHead = std::uint8_t(heads - 1);
  p.lastCylinder = std::uint16_t(cylinders - 1);
}

}  // namespace

ArrayLayout layoutFromName(const std::string& name) {
  if (name == "stripe") return ArrayLayout::Stripe;
  if (name == "mirror") return ArrayLayout::Mirror;
  if (name == "parity") return ArrayLayout::Parity;
  if (name == "rotating-parity") return ArrayLayout::RotatingParity;
  if (name == "span") return ArrayLayout::Span;
  refuse("unknown layout \"" + name + "\": the layouts are stripe, mirror, parity, rotating-parity and span");
}

std::string layoutName(ArrayLayout layout) {
  switch (layout) {
    case ArrayLayout::Stripe: return "stripe";
    case ArrayLayout::Mirror: return "mirror";
    case ArrayLayout::Parity: return "parity";
    case ArrayLayout::RotatingParity: return "rotating-parity";
    case ArrayLayout::Span: return "span";
  }
  return "?";
}

std::uint32_t reservedSectorLba(const DiskIdentity& d) {
  std::uint64_t cylinders = d.cylinders, heads = d.heads, sectors = d.sectorsPerTrack;
  // At 16383 cylinders or more the field no longer tells the disk's size, so the count comes from
  // the sector total. With 16 heads, 63 sectors and a total of 156,301,488 that gives 155,061
  // cylinders, and the result is (16 * 155061 - 1) * 63 = 156,301,425.
  if (cylinders >= 0x3FFF) {
    if (heads * sectors == 0) return 0;
    cylinders = d.total / (heads * sectors);
  } else if (cylinders == 0 && heads == 0 && sectors == 0) {
    heads = 255;
    sectors = 63;
    // 16065 is 255 * 63, the sectors of one cylinder in the geometry assumed for a disk that
    // reports none.
    cylinders = d.total / 16065;
  }
  // This has to come before the subtraction below, which would wrap around on a product of 0.
  if (heads * cylinders == 0 || sectors == 0) return 0;
  std::uint64_t lba = (heads * cylinders - 1) * sectors;
  // An LBA of 0 arises when the disk has a single track. The 5 sectors are the block's four and
  // the user page. The result fits 32 bits because it lies below the total.
  if (lba == 0 || lba + 5 > d.total) return 0;
  return std::uint32_t(lba);
}

Stamp stampNow() {
  using namespace std::chrono;
  // Counts units of 100 ns and keeps the low 16 bits, so the clock word repeats about every 6.6
  // ms.
  auto hundreds = duration_cast<duration<std::int64_t, std::ratio<1, 10'000'000>>>(system_clock::now().time_since_epoch());
  // Steps of 55 ms cut to 16 bits repeat after about an hour; the two words together tell apart
  // stamps that one alone would not.
  auto ticks = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() / 55;
  return {std::uint16_t(hundreds.count()), std::uint16_t(ticks)};
}

void checkArrayShape(ArrayLayout layout, std::size_t count, unsigned block) {
  const std::string name = layoutName(layout);
  // The count is checked first, so the layout rules below deal with 1 to 8 disks. One disk is
  // accepted for a stripe or a span.
  if (count < 1 || count > 8) refuse("an array has 1 to 8 member disks, not " + std::to_string(count));
  if (layout == ArrayLayout::Mirror && count % 2 != 0)
    refuse("a mirror needs an even number of disks (2, 4, 6 or 8), not " + std::to_string(count));
  const bool parity = layout == ArrayLayout::Parity || layout == ArrayLayout::RotatingParity;
  if (parity && count < 3)
    refuse("a " + name + " array needs 3 to 8 disks (one block a row holds the parity), not " + std::to_string(count));
  if (layout == ArrayLayout::Span && block != 128) refuse("a span has no block size of its own (always 128 sectors)");
  // A power of two shares no bit with the number below it: 64 & 63 is 0, while 96 & 95 is 64 and
  // is refused.
  if (block < 4 || block > 128 || (block & (block - 1)) != 0)
    refuse("the block size must be a power of two from 4 to 128 sectors, not " + std::to_string(block));
}

void checkArrayName(const std::string& name) {
  if (name.empty() || name.size() > kNameBytes)
    refuse("a name has 1 to 64 bytes (64 characters of ASCII, fewer of other letters), not " +
           std::to_string(name.size()));
  // Walks the name one character at a time: the lead byte gives the length n, and i moves on by n
  // once the character has passed.
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    // The bound is tested before the byte is read, so a character cut off by the end of the name
    // is refused instead of read past.
    auto tail = [&](std::size_t k) { return k < name.size() && (static_cast<unsigned char>(name[k]) & 0xC0) == 0x80; };
    // A length of 0 marks a byte that cannot start a character: a stray continuation byte, 0xC0
    // and 0xC1 (overlong forms), or anything above 0xF4.
    std::size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    bool valid = n != 0;
    for (std::size_t k = 1; valid && k < n; ++k) valid = tail(i + k);
    if (valid && n == 3) {
      const auto d = static_cast<unsigned char>(name[i + 1]);
      // After 0xE0 a low second byte would be an overlong form; after 0xED a high one would be a
      // surrogate.
      valid = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d > 0x9F);
    }
    if (valid && n == 4) {
      const auto d = static_cast<unsigned char>(name[i + 1]);
      // The same for four bytes: overlong forms after 0xF0, and values above U+10FFFF after 0xF4.
      valid = !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d > 0x8F);
    }
    if (!valid) refuse("the name is not UTF-8 text (byte " + std::to_string(i + 1) + ")");
    // This also refuses a zero byte, at which readBlock would end the name.
    if (n == 1 && (c < 0x20 || c == 0x7F)) refuse("the name holds a control character (byte " + std::to_string(i + 1) + ")");
    i += n;
  }
}

// Checks the definition as a whole before anything is written. The order matters: the shape check
// ensures at least one member, so members[0] exists, and a block size that is a power of two, so
// the log2 loop ends on the exact value.
ArrayPlan planArray(const ArrayDefinition& d) {
  const std::size_t count = d.members.size();
  checkArrayShape(d.layout, count, d.blockSectors);
  const bool parity = d.layout == ArrayLayout::Parity || d.layout == ArrayLayout::RotatingParity;
  if (d.index > 7) refuse("the array index " + std::to_string(d.index) + " is outside 0-7");
  const unsigned block = d.blockSectors;
  if (!d.name.empty()) checkArrayName(d.name);

  ArrayPlan p;
  p.mode = std::uint8_t(d.layout);
  while ((1u << p.log2Block) < block) ++p.log2Block;
  // A mirror's width counts pairs, so 4 disks give 2; for the other layouts it is the number of
  // disks.
  p.width = std::uint8_t(d.layout == ArrayLayout::Mirror ? count / 2 : count);
  p.name = d.name.empty() ? defaultName(d.layout, count) : d.name;

  std::set<std::pair<unsigned, unsigned>> seen;
  // The sums are 64 bits wide so that up to eight 32-bit disk sizes cannot wrap before the
  // capacity check.
  std::uint64_t smallest = UINT64_MAX, sum = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const MemberDisk& m = d.members[k];
    std::string who = "the disk at channel " + std::to_string(m.channel) + " device " + std::to_string(m.device);
    if (m.channel > 7 || m.device > 1) refuse(who + " is not a disk position (channels 0-7, devices 0-1)");
    if (!seen.insert({m.channel, m.device}).second) refuse(who + " is named twice");
    // Four channels make one controller, so channels 1 and 3 may share an array while 3 and 4 may
    // not.
    if (m.channel / 4 != d.members[0].channel / 4) refuse("the member disks must all be on one controller");
    std::uint32_t r = reservedSectorLba(m.identity);
    if (r == 0)
      refuse(who + " has no room for a configuration block: its geometry (" + std::to_string(m.identity.cylinders) +
             "/" + std::to_string(m.identity.heads) + "/" + std::to_string(m.identity.sectorsPerTrack) + ", " +
             std::to_string(m.identity.total) + " sectors) gives no last track before its end");
    // A span joins disks by their whole usable length, so it is exempt from holding a full block.
    if (d.layout != ArrayLayout::Span && r < block)
      refuse(who + " is too small: its " + std::to_string(r) + " usable sectors hold no block of " +
             std::to_string(block));
    p.reserved.push_back(r);
    smallest = std::min<std::uint64_t>(smallest, r);
    sum += r;
  }
  // The data members: a parity array's width less the block of each row
  // that holds the parity.
  const std::uint64_t data = parity ? p.width - 1u : p.width;
  // Striped layouts use whole blocks of the smallest disk: four parity disks, the smallest with
  // 1000 sectors, and a block of 128 give 1000 / 128 = 7 blocks, or 896 sectors, times 3 data
  // disks = 2688. At width 1 the size is not rounded down.
  std::uint64_t capacity = d.layout == ArrayLayout::Span ? sum
                           : p.width == 1               ? smallest
                                                        : smallest / block * block * data;
  if (capacity > 0xFFFFFFFFu) refuse("the array would hold " + std::to_string(capacity) + " sectors, more than 2^32 - 1");
  p.capacity = std::uint32_t(capacity);
  // Reads the capacity and the width, so both must be set by now.
  translatedGeometry(p, d.members[0].identity);
  return p;
}

namespace {

// The block's identity and the disk's entry in its record; the stored
// definition is left zero.
ArrayBlock diskBlock(std::uint8_t state, std::uint8_t position, std::uint8_t channel, std::uint8_t device,
                     std::uint32_t usable, Stamp stamp) {
  ArrayBlock block;
  // Fills the block with a descending byte pattern. Bytes that no field overwrites, such as 42 to
  // 511, keep it and count in the checksum.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = std::uint8_t((2048 - i) & 0xFF);
  std::span<std::uint8_t> b(block);
  std::memcpy(b.data() + kSignature, kSignatureText, 24);
  writeLe32(b, kVersion, kVersionValue);
  putSerial(b, kDiskSerial, stamp, channel, device);
  putStamp(b, kCreated, stamp);

  // The record is cleared after the pattern is laid, so its unset fields read as zero.
  std::fill_n(b.begin() + kRecord, kRecordBytes, std::uint8_t{0});
  writeLe(b, kRecord, std::uint8_t{0x80});  // the record is valid
  const std::size_t e = kRecord + kEntry;
  writeLe(b, e + 0, state);
  writeLe(b, e + 1, position);
  writeLe(b, e + 2, channel);
  writeLe(b, e + 3, device);
  // Copies the serial written above, so the entry and the block header name the same disk.
  std::copy_n(b.begin() + kDiskSerial, 8, b.begin() + std::ptrdiff_t(e + 4));
  writeLe32(b, e + 12, 0);  // no initial clear
  writeLe32(b, e + 16, usable);
  writeLe32(b, e + 20, kNone);  // no rebuild
  return block;
}

}  // namespace

// All members need the same stamp: the array serial and the table of members' serials are built
// from it, and each disk's own serial must match its line in that table. The plan must come from
// this definition, as its reserved list is indexed by member; a member number out of range throws
// from at().
ArrayBlock memberBlock(const ArrayDefinition& d, const ArrayPlan& p, unsigned member, Stamp stamp) {
  const MemberDisk& self = d.members.at(member);
  ArrayBlock block = diskBlock(kGoodMember, std::uint8_t(member), self.channel, self.device, p.reserved.at(member), stamp);
  std::span<std::uint8_t> b(block);

  const std::size_t l = kRecord + kLunDef;
  writeLe16(b, l + 0, 1);  // the generation of the first write
  writeLe(b, l + 2, kStoredFlags);
  writeLe(b, l + 3, p.mode);
  writeLe(b, l + 4, std::uint8_t(d.members.size()));
  writeLe(b, l + 5, p.log2Block);
  writeLe(b, l + 6, p.width);
  writeLe(b, l + 7, d.index);
  writeLe32(b, l + 8, p.capacity);
  writeLe16(b, l + 12, p.lastCylinder);
  writeLe(b, l + 14, p.lastHead);
  writeLe(b, l + 15, p.sectorsPerTrack);
  putSerial(b, l + 16, stamp, d.index, p.mode);
  for (std::size_t k = 0; k < d.members.size(); ++k) {
    const std::size_t m = l + kMembers + k * kMemberBytes;
    writeLe(b, m + 0, kGoodMember);
    writeLe(b, m + 1, std::uint8_t{0});  // the disk index, set when the driver registers the disk
    writeLe(b, m + 2, d.members[k].channel);
    writeLe(b, m + 3, d.members[k].device);
    putSerial(b, m + 4, stamp, d.members[k].channel, d.members[k].device);
  }
  // The size given here is that of the whole block; the name's own limit of 64 bytes comes from
  // checkArrayName, which planArray applies to a given name.
  platform::bytes::checkField(b.size(), l + kName, p.name.size());
  std::copy(p.name.begin(), p.name.end(), b.begin() + std::ptrdiff_t(l + kName));
  writeLe(b, l + kClearState, std::uint8_t{0});
  // Comes last, because a field changed afterwards would no longer match the sum.
  writeLe32(b, kChecksum, blockChecksum(block));
  return block;
}

ArrayBlock freeDiskBlock(std::uint8_t channel, std::uint8_t device, const DiskIdentity& identity, Stamp stamp) {
  std::uint32_t r = reservedSectorLba(identity);
  if (r == 0) refuse("the disk at channel " + std::to_string(channel) + " device " + std::to_string(device) +
                     " has no room for a configuration block");
  // Position 0 carries no meaning for a disk in no array, as its state lacks the member bit.
  ArrayBlock block = diskBlock(kFreeDisk, 0, channel, device, r, stamp);
  writeLe32(std::span<std::uint8_t>(block), kChecksum, blockChecksum(block));
  return block;
}

// The fields are filled in even when the block does not hold up, so a caller has to look at valid
// or recordValid before using them.
BlockReading readBlock(const ArrayBlock& block) {
  std::span<const std::uint8_t> b(block);
  BlockReading out;
  // Compares the upper half of the version word with 2 and ignores the lower half.
  out.valid = std::memcmp(b.data() + kSignature, kSignatureText, 24) == 0 && (readLe32(b, kVersion) >> 16) == 2 &&
              readLe32(b, kChecksum) == blockChecksum(block);
  out.recordValid = out.valid && (b[kRecord] & 0x80);
  const std::size_t e = kRecord + kEntry;
  out.diskState = b[e + 0];
  out.position = b[e + 1];
  out.channel = b[e + 2];
  out.device = b[e + 3];
  out.usable = readLe32(b, e + 16);
  out.watermark = readLe32(b, e + 20);
  const std::size_t l = kRecord + kLunDef;
  out.generation = readLe16(b, l);
  out.flags = b[l + 2];
  out.mode = b[l + 3];
  out.memberCount = b[l + 4];
  out.log2Block = b[l + 5];
  out.width = b[l + 6];
  out.index = b[l + 7];
  out.capacity = readLe32(b, l + 8);
  std::copy_n(b.begin() + std::ptrdiff_t(l + 16), 8, out.serial.begin());
  // The stored count is kept as read, but the walk stops at 8, the size of the table, so a wild
  // count cannot run into the name.
  for (unsigned k = 0; k < out.memberCount && k < 8; ++k) {
    const std::size_t m = l + kMembers + k * kMemberBytes;
    out.members.push_back({b[m + 0], b[m + 1], b[m + 2], b[m + 3]});
  }
  const char* name = reinterpret_cast<const char*>(b.data() + l + kName);
  // A name of 64 bytes fills its field without a zero at the end, hence the bounded length.
  out.name.assign(name, strnlen(name, kNameBytes));
  return out;
}

std::uint32_t blockChecksum(const ArrayBlock& b) {
  std::uint32_t sum = 0;
  // Stops short of the checksum field, so the result is the same before and after that field is
  // written; this lets writers and readBlock share the function.
  for (std::size_t i = 0; i < kChecksum; i += 4) sum += platform::bytes::readLe32(b, i);
  return sum;
}

}  // namespace sim::raid
