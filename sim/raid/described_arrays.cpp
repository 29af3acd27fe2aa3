/*
 * Turns the array sections of a machine's configuration into the blocks that mark disk images as
 * array members, and reads such blocks back. readDescribedArrays() parses and checks the sections,
 * definitionOf() resolves their disk numbers into members, and writeArray() writes one block per
 * member. storedArrayOn() goes the other way and accepts only a block that passes its checks.
 * Writing and reading both locate the reserved sector through identityOf(), so a change to the
 * identity also moves where blocks are looked for.
 */
#include "sim/raid/described_arrays.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <cstring>
#include <set>
#include <span>

#include "platform/bytes/little_endian.h"
#include "platform/win/machine_config.h"
#include "platform/win/text.h"
#include "sim/raid/disk_image.h"
#include "sim/raid/identify_data.h"

namespace sim::raid {

namespace {

// Where the record's stored definition lies in the block.
constexpr std::size_t kStoredDefinition = 512 + 28;


}  // namespace

const DiskConfig* diskNumbered(const ControllerConfig& c, unsigned m) {
  for (const DiskConfig& d : c.disks) {
    if (d.number == m) return &d;
  }
  return nullptr;
}

// Takes the geometry from the identify words built for the disk, not from the configuration
// directly, so any adjustment made there carries into the block.
DiskIdentity identityOf(const DiskConfig& disk) {
  IdentifySettings s;
  s.sectors = disk.sectors;
  s.lba48 = disk.lba48;
  IdentifyWords w = buildIdentify(s);
  DiskIdentity id;
  id.cylinders = w[1];
  id.heads = w[3];
  id.sectorsPerTrack = w[6];
  bool lba48 = (w[83] & 0x0400) != 0;
  // Bit 10 of word 83 announces 48-bit addressing and selects words 100-101 over 60-61, low word
  // first: 0x0000 and 0x0010 give 0x100000 sectors. The total has 32 bits, which is why
  // definitionOf() refuses larger disks.
  id.total = lba48 ? std::uint32_t(w[100]) | std::uint32_t(w[101]) << 16 : std::uint32_t(w[60]) | std::uint32_t(w[61]) << 16;
  return id;
}

ArrayDefinition definitionOf(const DescribedArray& a, const ControllerConfig& c, unsigned adapter) {
  if (adapter > 1) throw ArrayDefinitionError("the driver serves two controllers; " + c.name + " is a third");
  if (a.slot > 3) throw ArrayDefinitionError("the slot " + std::to_string(a.slot) + " is outside 0-3");
  ArrayDefinition d;
  d.layout = a.layout;
  d.blockSectors = a.blockSectors;
  d.name = a.name;
  // Indexes run across both adapters, four to each: slot 2 on adapter 1 is index 6. Member
  // channels below are numbered the same way.
  d.index = std::uint8_t(adapter * 4 + a.slot);
  for (unsigned m : a.disks) {
    const DiskConfig* disk = diskNumbered(c, m);
    if (!disk) throw ArrayDefinitionError("names disk " + std::to_string(m) + ", but [" + c.name + ".disk." + std::to_string(m) + "] does not exist");
    if (disk->sectors > 0xFFFFFFFFull)
      throw ArrayDefinitionError("disk " + std::to_string(m) + " has more than 2^32 - 1 sectors, more than a block can describe");
    d.members.push_back({std::uint8_t(adapter * 4 + disk->port), std::uint8_t(disk->device), identityOf(*disk)});
  }
  planArray(d);  // the checks
  return d;
}

void writeFreeDisk(const DiskConfig& disk, unsigned adapter, Stamp stamp) {
  DiskIdentity identity = identityOf(disk);
  ArrayBlock block = freeDiskBlock(std::uint8_t(adapter * 4 + disk.port), std::uint8_t(disk.device), identity, stamp);
  DiskImage image(disk.image, disk.sectors);
  // The sector number is widened before the multiplication because a byte offset can exceed 32
  // bits.
  image.write(std::uint64_t(reservedSectorLba(identity)) * kSectorBytes, std::as_bytes(std::span(block)));
  image.flush();
}

// The definition must come from definitionOf() with the same a and c: member k is looked up as
// a.disks[k], and the result is dereferenced without a null test.
void writeArray(const ArrayDefinition& d, const ControllerConfig& c, const DescribedArray& a, Stamp stamp,
                const std::vector<bool>& members) {
  ArrayPlan plan = planArray(d);
  // An empty list selects every member. Otherwise a position past its end counts as not selected,
  // so {true} on a three-disk array writes member 0 only.
  auto wanted = [&](std::size_t k) { return members.empty() || (k < members.size() && members[k]); };
  // Every image is opened (or made) before the first block is written.
  std::vector<std::unique_ptr<DiskImage>> images;
  for (std::size_t k = 0; k < d.members.size(); ++k) {
    const DiskConfig& disk = *diskNumbered(c, a.disks[k]);
    // A null entry keeps the positions in step with d.members when a member is skipped.
    images.push_back(wanted(k) ? std::make_unique<DiskImage>(disk.image, disk.sectors) : nullptr);
  }
  for (std::size_t k = 0; k < d.members.size(); ++k) {
    if (!images[k]) continue;
    ArrayBlock block = memberBlock(d, plan, unsigned(k), stamp);
    images[k]->write(std::uint64_t(plan.reserved[k]) * kSectorBytes, std::as_bytes(std::span(block)));
    images[k]->flush();
  }
}

std::vector<DescribedArray> readDescribedArrays(const platform::win::MachineConfig& config, unsigned n) {
  std::vector<DescribedArray> out;
  const std::string prefix = "raid." + std::to_string(n) + ".array.";
  // Both sets live across all sections, so a slot or disk claimed by an earlier array is noticed
  // in a later one.
  std::set<unsigned> slots, disks;
  for (const std::string& s : config.sections(prefix)) {
    for (const std::string& key : config.keys(s)) {
      bool known = false;
      for (const char* k : {"layout", "disks", "block", "name", "slot"}) known = known || platform::win::equalsNoCase(key, k);
      // Refusing unknown keys keeps a misspelt setting from silently falling back to its default.
      if (!known) config.fail(s, key, "is not a setting of this section");
    }
    DescribedArray a;
    a.section = s;
    if (!config.value(s, "layout")) config.fail(s, "layout", "is missing (stripe, mirror, parity, rotating-parity or span)");
    try {
      a.layout = layoutFromName(platform::win::foldCase(config.text(s, "layout")));
    } catch (const ArrayDefinitionError& e) {
      config.fail(s, "layout", e.what());
    }
    a.blockSectors = unsigned(config.integerInRange(s, "block", 128, 1, 0xFFFF));
    a.name = config.text(s, "name");
    // The default is the number of arrays read so far. It can clash with an explicit choice: if
    // the first array takes slot 1 and the second names none, the second also gets 1 and is
    // refused.
    a.slot = unsigned(config.integerInRange(s, "slot", long(out.size()), 0, 3));
    if (!slots.insert(a.slot).second) config.fail(s, "slot", "is taken by another array of the controller");
    for (const std::string& item : config.list(s, "disks")) {
      unsigned m = 0;
      auto [p, ec] = std::from_chars(item.data(), item.data() + item.size(), m);
      // The whole item has to be consumed, so "3x" is refused although its first digit parses.
      if (item.empty() || ec != std::errc() || p != item.data() + item.size() || m > 7)
        config.fail(s, "disks", "'" + item + "' is not a disk number 0-7");
      if (!disks.insert(m).second) config.fail(s, "disks", "puts disk " + item + " into a second array");
      a.disks.push_back(m);
    }
    if (a.disks.empty()) config.fail(s, "disks", "is missing (the disk numbers of the members, in member order)");
    out.push_back(std::move(a));
  }
  return out;
}

std::optional<StoredArray> storedArrayOn(const DiskConfig& disk) {
  std::error_code ec;
  // The overload taking an error code does not throw, so a path that cannot be examined counts as
  // having no array.
  if (disk.image.empty() || !std::filesystem::exists(disk.image, ec)) return std::nullopt;
  std::uint32_t r = reservedSectorLba(identityOf(disk));
  if (r == 0) return std::nullopt;
  DiskImage image(disk.image, disk.sectors);
  ArrayBlock b;
  image.read(std::uint64_t(r) * kSectorBytes, std::as_writable_bytes(std::span(b)));
  if (std::memcmp(b.data(), "Tessari Technology, Inc.", 24) != 0) return std::nullopt;
  using platform::bytes::readLe16;
  using platform::bytes::readLe32;
  // The checksum sits in the last four bytes of the 2048 it closes, and a mismatch means there is
  // no array here, not an error.
  if (readLe32(b, 2044) != blockChecksum(b) || (readLe32(b, 24) >> 16) != 2) return std::nullopt;
  if (!(b[512] & 0x80) || !(b[516] & 0x04)) return std::nullopt;  // the record: valid, a member
  StoredArray s;
  s.block = b;
  const std::size_t l = kStoredDefinition;
  s.index = b[l + 7];
  std::copy_n(b.begin() + l + 16, 8, s.serial.begin());
  // The stamp is read from the first four of the same eight bytes that were just copied as the
  // serial.
  s.stamp = {readLe16(b, l + 16), readLe16(b, l + 18)};
  // The stored count is capped at 8 entries of 12 bytes each. Entry 1 begins at 540 + 24 + 12 =
  // 576, so its channel is byte 578 and its device byte 579.
  for (unsigned k = 0; k < std::min<unsigned>(b[l + 4], 8); ++k)
    s.members.emplace_back(b.at(l + 24 + 12 * k + 2), b.at(l + 24 + 12 * k + 3));
  return s;
}

bool StoredArray::lists(unsigned port, unsigned device) const {
  for (const auto& [channel, dev] : members) {
    // Stored channels include the adapter, so the remainder gives the port: channel 6 is port 2.
    // The adapter itself is not compared.
    if (channel % kChannelsPerController == port && dev == device) return true;
  }
  return false;
}

bool holdsArrayBlock(const std::filesystem::path& path, const DiskConfig& disk) {
  // Only the path is replaced in the copy; the size and addressing mode still come from the given
  // disk and decide which sector is read.
  DiskConfig at = disk;
  at.image = path;
  return storedArrayOn(at).has_value();
}

}  // namespace sim::raid
