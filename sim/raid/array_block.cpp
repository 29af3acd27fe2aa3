#include "sim/raid/array_block.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>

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
constexpr std::size_t kLunDef = 28;  // the array's stored definition, 192 bytes
// Offsets in the stored definition.
constexpr std::size_t kMembers = 24;
constexpr std::size_t kMemberBytes = 12;
constexpr std::size_t kName = 120;
constexpr std::size_t kNameBytes = 64;
constexpr std::size_t kClearState = 184;
static_assert(kRecord + kLunDef + kClearState + 8 == kRecord + kRecordBytes);
static_assert(kRecord + kRecordBytes + 1312 == kChecksum);

constexpr char kSignatureText[] = "Tessari Technology, Inc.";
static_assert(sizeof kSignatureText - 1 == 24);
constexpr std::uint32_t kVersionValue = 0x00020000;

// States: present, in service, member (7); the array's flags as stored:
// defined, accessible, translated geometry computed, ready.
constexpr std::uint8_t kGoodMember = 0x07;
constexpr std::uint8_t kFreeDisk = 0x03;  // present and in service, in no array
constexpr std::uint8_t kStoredFlags = 0x0F;
constexpr std::uint32_t kNone = 0xFFFFFFFF;

void put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}
void putStamp(std::uint8_t* p, Stamp s) {
  put16(p, s.clock);
  put32(p + 2, s.tick);
}
void putSerial(std::uint8_t* p, Stamp s, std::uint8_t a, std::uint8_t b) {
  putStamp(p, s);
  p[6] = a;
  p[7] = b;
}

[[noreturn]] void refuse(const std::string& why) { throw ArrayDefinitionError(why); }

std::string defaultName(ArrayLayout layout, std::size_t members) {
  switch (layout) {
    case ArrayLayout::Stripe: return "Stripe00";
    case ArrayLayout::Mirror: return members > 2 ? "Stripe/Mirror00" : "Mirror00";
    case ArrayLayout::Span: return "Span00";
  }
  return {};
}

// The geometry the array reports to the operating system.
void translatedGeometry(ArrayPlan& p, const DiskIdentity& first) {
  std::uint32_t n = p.capacity, heads = 0, sectors = 0;
  if (p.width == 1 && n > 0xFC000) {
    sectors = 63;
    heads = n <= 0x1F8000 ? 32 : n <= 0x3F0000 ? 64 : n <= 0x7E0000 ? 128 : 255;
  } else if (p.width == 1) {
    heads = first.heads ? first.heads : 16;
    sectors = first.sectorsPerTrack ? first.sectorsPerTrack : 63;
    while (n / (heads * sectors) > 1024 && heads < 128) heads *= 2;
  } else if (n <= 0x200000) {
    heads = 64, sectors = 32;
  } else if (n <= 0x400000) {
    heads = 128, sectors = 32;
  } else if (n <= 0x900000) {
    heads = 192, sectors = 48;
  } else {
    heads = 255, sectors = 63;
  }
  std::uint16_t perCylinder = std::uint16_t(heads * sectors);  // 16 bits, as stored arrays have it
  std::uint32_t cylinders = std::max<std::uint32_t>(1, perCylinder ? n / perCylinder : 0);
  p.sectorsPerTrack = std::uint8_t(sectors);
  p.lastHead = std::uint8_t(heads - 1);
  p.lastCylinder = std::uint16_t(cylinders - 1);
}

}  // namespace

ArrayLayout layoutFromName(const std::string& name) {
  if (name == "stripe") return ArrayLayout::Stripe;
  if (name == "mirror") return ArrayLayout::Mirror;
  if (name == "span") return ArrayLayout::Span;
  refuse("unknown layout \"" + name + "\": the layouts are stripe, mirror and span");
}

std::string layoutName(ArrayLayout layout) {
  switch (layout) {
    case ArrayLayout::Stripe: return "stripe";
    case ArrayLayout::Mirror: return "mirror";
    case ArrayLayout::Span: return "span";
  }
  return "?";
}

std::uint32_t reservedSectorLba(const DiskIdentity& d) {
  std::uint64_t cylinders = d.cylinders, heads = d.heads, sectors = d.sectorsPerTrack;
  if (cylinders >= 0x3FFF) {
    if (heads * sectors == 0) return 0;
    cylinders = d.total / (heads * sectors);
  } else if (cylinders == 0 && heads == 0 && sectors == 0) {
    heads = 255;
    sectors = 63;
    cylinders = d.total / 16065;
  }
  if (heads * cylinders == 0 || sectors == 0) return 0;
  std::uint64_t lba = (heads * cylinders - 1) * sectors;
  if (lba == 0 || lba + 5 > d.total) return 0;
  return std::uint32_t(lba);
}

Stamp stampNow() {
  using namespace std::chrono;
  auto hundreds = duration_cast<duration<std::int64_t, std::ratio<1, 10'000'000>>>(system_clock::now().time_since_epoch());
  auto ticks = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() / 55;
  return {std::uint16_t(hundreds.count()), std::uint16_t(ticks)};
}

ArrayPlan planArray(const ArrayDefinition& d) {
  const std::size_t count = d.members.size();
  const std::string layout = layoutName(d.layout);
  if (count < 1 || count > 8) refuse("an array has 1 to 8 member disks, not " + std::to_string(count));
  if (d.layout == ArrayLayout::Mirror && count % 2 != 0)
    refuse("a mirror needs an even number of disks (2, 4, 6 or 8), not " + std::to_string(count));
  if (d.index > 7) refuse("the array index " + std::to_string(d.index) + " is outside 0-7");
  unsigned block = d.blockSectors;
  if (d.layout == ArrayLayout::Span && block != 128) refuse("a span has no block size of its own (always 128 sectors)");
  if (block < 4 || block > 128 || (block & (block - 1)) != 0)
    refuse("the block size must be a power of two from 4 to 128 sectors, not " + std::to_string(block));
  if (d.name.size() > kNameBytes) refuse("the name is longer than 64 characters");

  ArrayPlan p;
  p.mode = std::uint8_t(d.layout);
  while ((1u << p.log2Block) < block) ++p.log2Block;
  p.width = std::uint8_t(d.layout == ArrayLayout::Mirror ? count / 2 : count);
  p.name = d.name.empty() ? defaultName(d.layout, count) : d.name;

  std::set<std::pair<unsigned, unsigned>> seen;
  std::uint64_t smallest = UINT64_MAX, sum = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const MemberDisk& m = d.members[k];
    std::string who = "the disk at channel " + std::to_string(m.channel) + " device " + std::to_string(m.device);
    if (m.channel > 7 || m.device > 1) refuse(who + " is not a disk position (channels 0-7, devices 0-1)");
    if (!seen.insert({m.channel, m.device}).second) refuse(who + " is named twice");
    if (m.channel / 4 != d.members[0].channel / 4) refuse("the member disks must all be on one controller");
    std::uint32_t r = reservedSectorLba(m.identity);
    if (r == 0)
      refuse(who + " has no room for a configuration block: its geometry (" + std::to_string(m.identity.cylinders) +
             "/" + std::to_string(m.identity.heads) + "/" + std::to_string(m.identity.sectorsPerTrack) + ", " +
             std::to_string(m.identity.total) + " sectors) gives no last track before its end");
    if (d.layout != ArrayLayout::Span && r < block)
      refuse(who + " is too small: its " + std::to_string(r) + " usable sectors hold no block of " +
             std::to_string(block));
    p.reserved.push_back(r);
    smallest = std::min<std::uint64_t>(smallest, r);
    sum += r;
  }
  std::uint64_t capacity = d.layout == ArrayLayout::Span ? sum
                           : p.width == 1               ? smallest
                                                        : smallest / block * block * p.width;
  if (capacity > 0xFFFFFFFFu) refuse("the array would hold " + std::to_string(capacity) + " sectors, more than 2^32 - 1");
  p.capacity = std::uint32_t(capacity);
  translatedGeometry(p, d.members[0].identity);
  return p;
}

namespace {

// The block's identity and the disk's entry in its record; the stored
// definition is left zero.
ArrayBlock diskBlock(std::uint8_t state, std::uint8_t position, std::uint8_t channel, std::uint8_t device,
                     std::uint32_t usable, Stamp stamp) {
  ArrayBlock b;
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::uint8_t((2048 - i) & 0xFF);
  std::memcpy(b.data() + kSignature, kSignatureText, 24);
  put32(b.data() + kVersion, kVersionValue);
  putSerial(b.data() + kDiskSerial, stamp, channel, device);
  putStamp(b.data() + kCreated, stamp);
  std::uint8_t* r = b.data() + kRecord;
  std::memset(r, 0, kRecordBytes);
  r[0] = 0x80;  // the record is valid
  std::uint8_t* e = r + kEntry;
  e[0] = state;
  e[1] = position;
  e[2] = channel;
  e[3] = device;
  std::memcpy(e + 4, b.data() + kDiskSerial, 8);
  put32(e + 12, 0);  // no initial clear
  put32(e + 16, usable);
  put32(e + 20, kNone);  // no rebuild
  return b;
}

std::uint32_t get16(const std::uint8_t* p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8; }
std::uint32_t get32(const std::uint8_t* p) { return get16(p) | get16(p + 2) << 16; }

}  // namespace

ArrayBlock memberBlock(const ArrayDefinition& d, const ArrayPlan& p, unsigned member, Stamp stamp) {
  const MemberDisk& self = d.members.at(member);
  ArrayBlock b = diskBlock(kGoodMember, std::uint8_t(member), self.channel, self.device, p.reserved.at(member), stamp);
  std::uint8_t* l = b.data() + kRecord + kLunDef;
  put16(l + 0, 1);  // the generation of the first write
  l[2] = kStoredFlags;
  l[3] = p.mode;
  l[4] = std::uint8_t(d.members.size());
  l[5] = p.log2Block;
  l[6] = p.width;
  l[7] = d.index;
  put32(l + 8, p.capacity);
  put16(l + 12, p.lastCylinder);
  l[14] = p.lastHead;
  l[15] = p.sectorsPerTrack;
  putSerial(l + 16, stamp, d.index, p.mode);
  for (std::size_t k = 0; k < d.members.size(); ++k) {
    std::uint8_t* m = l + kMembers + k * kMemberBytes;
    m[0] = kGoodMember;
    m[1] = 0;  // the disk index, set when the driver registers the disk
    m[2] = d.members[k].channel;
    m[3] = d.members[k].device;
    putSerial(m + 4, stamp, d.members[k].channel, d.members[k].device);
  }
  std::memcpy(l + kName, p.name.data(), p.name.size());
  l[kClearState] = 0;
  put32(b.data() + kChecksum, blockChecksum(b));
  return b;
}

ArrayBlock freeDiskBlock(std::uint8_t channel, std::uint8_t device, const DiskIdentity& identity, Stamp stamp) {
  std::uint32_t r = reservedSectorLba(identity);
  if (r == 0) refuse("the disk at channel " + std::to_string(channel) + " device " + std::to_string(device) +
                     " has no room for a configuration block");
  ArrayBlock b = diskBlock(kFreeDisk, 0, channel, device, r, stamp);
  put32(b.data() + kChecksum, blockChecksum(b));
  return b;
}

BlockReading readBlock(const ArrayBlock& b) {
  BlockReading out;
  out.valid = std::memcmp(b.data() + kSignature, kSignatureText, 24) == 0 && (get32(b.data() + kVersion) >> 16) == 2 &&
              get32(b.data() + kChecksum) == blockChecksum(b);
  const std::uint8_t* r = b.data() + kRecord;
  out.recordValid = out.valid && (r[0] & 0x80);
  const std::uint8_t* e = r + kEntry;
  out.diskState = e[0];
  out.position = e[1];
  out.channel = e[2];
  out.device = e[3];
  out.usable = get32(e + 16);
  out.watermark = get32(e + 20);
  const std::uint8_t* l = r + kLunDef;
  out.generation = std::uint16_t(get16(l));
  out.flags = l[2];
  out.mode = l[3];
  out.memberCount = l[4];
  out.log2Block = l[5];
  out.width = l[6];
  out.index = l[7];
  out.capacity = get32(l + 8);
  std::copy_n(l + 16, 8, out.serial.begin());
  for (unsigned k = 0; k < out.memberCount && k < 8; ++k) {
    const std::uint8_t* m = l + kMembers + k * kMemberBytes;
    out.members.push_back({m[0], m[1], m[2], m[3]});
  }
  const char* name = reinterpret_cast<const char*>(l + kName);
  out.name.assign(name, strnlen(name, kNameBytes));
  return out;
}

std::uint32_t blockChecksum(const ArrayBlock& b) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < kChecksum; i += 4)
    sum += std::uint32_t(b[i]) | std::uint32_t(b[i + 1]) << 8 | std::uint32_t(b[i + 2]) << 16 | std::uint32_t(b[i + 3]) << 24;
  return sum;
}

}  // namespace sim::raid
