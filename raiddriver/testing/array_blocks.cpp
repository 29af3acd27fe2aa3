#include "raiddriver/testing/array_blocks.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "raiddriver/engine/config_block.h"

namespace kalvport::testing {

namespace {

void put16(UCHAR* at, unsigned v) {
  at[0] = UCHAR(v);
  at[1] = UCHAR(v >> 8);
}
void put32(UCHAR* at, ULONG v) {
  for (unsigned i = 0; i < 4; ++i) at[i] = UCHAR(v >> (8 * i));
}
unsigned width(const BlockArray& a) {
  return unsigned(a.mode == 1 ? a.members.size() / 2 : a.members.size());
}
unsigned log2Of(unsigned v) {
  unsigned n = 0;
  while (v > 1) {
    v >>= 1;
    ++n;
  }
  return n;
}

}  // namespace

ULONG reservedLba(ULONG sectors) { return 63u * (16u * (sectors / (16u * 63u)) - 1u); }

ULONG fullCapacity(const BlockArray& a) {
  if (a.capacity) return a.capacity;
  if (a.mode == 8) {
    ULONG sum = 0;
    for (const BlockMember& m : a.members) sum += reservedLba(m.sectors);
    return sum;
  }
  ULONG smallest = ~ULONG(0);
  for (const BlockMember& m : a.members) smallest = std::min(smallest, reservedLba(m.sectors));
  return smallest / a.blockSize * a.blockSize * width(a);
}

std::array<UCHAR, 8> arraySerial(const BlockArray& a) {
  return {0xA0, a.serialTag, 0x12, 0x34, 0, 0, a.index, 0xAA};
}

std::array<UCHAR, 8> diskSerial(const BlockArray& a, unsigned m) {
  const BlockMember& d = a.members.at(m);
  return {0xD0, a.serialTag, UCHAR(m), 0x56, 0, 0, d.channel, d.device};
}

std::vector<UCHAR> memberBlock(const BlockArray& a, unsigned m) {
  if (a.members.empty() || a.members.size() > 8 || m >= a.members.size()) throw std::invalid_argument("no such member");
  const BlockMember& d = a.members[m];
  std::vector<UCHAR> b(2048);
  auto serial = diskSerial(a, m);
  const UCHAR created[6] = {0x11, 0x22, 0x33, 0x44, 0, 0};
  ULONG usable = reservedLba(d.sectors);
  buildDefaultBlock(b.data(), serial.data(), created, d.channel, d.device, usable);
  // The record: valid, three zero bytes, the disk entry, the definition.
  UCHAR* record = b.data() + 512;
  std::memset(record, 0, 220);
  record[0] = 0x80;
  UCHAR* disk = record + 4;
  disk[0] = 0x07;  // present, in service, a member
  disk[1] = UCHAR(m);
  disk[2] = d.channel;
  disk[3] = d.device;
  std::memcpy(disk + 4, serial.data(), 8);
  put32(disk + 16, usable);
  put32(disk + 20, 0xFFFFFFFF);
  UCHAR* lun = record + 28;
  put16(lun + 0, a.generation);
  lun[2] = 0x0B;  // defined, accessible, ready
  lun[3] = a.mode;
  lun[4] = UCHAR(a.members.size());
  lun[5] = UCHAR(log2Of(a.blockSize));
  lun[6] = UCHAR(width(a));
  lun[7] = a.index;
  put32(lun + 8, fullCapacity(a));
  auto aserial = arraySerial(a);
  std::memcpy(lun + 16, aserial.data(), 8);
  for (unsigned k = 0; k < a.members.size(); ++k) {
    UCHAR* member = lun + 24 + 12 * k;
    auto s = diskSerial(a, k);
    member[0] = 0x07;
    member[1] = 0;
    member[2] = a.members[k].channel;
    member[3] = a.members[k].device;
    std::memcpy(member + 4, s.data(), 8);
  }
  std::memcpy(lun + 120, a.name.data(), std::min<std::size_t>(a.name.size(), 64));
  sealBlock(b.data());
  return b;
}

void writeBlocks(DiskBackend& disks, const BlockArray& a) {
  for (unsigned m = 0; m < a.members.size(); ++m) {
    const BlockMember& d = a.members[m];
    disks.write(d.channel, d.device, reservedLba(d.sectors), 4, memberBlock(a, m).data());
  }
}

}  // namespace kalvport::testing
