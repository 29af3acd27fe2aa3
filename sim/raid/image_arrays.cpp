#include "sim/raid/image_arrays.h"

#include <algorithm>
#include <memory>
#include <span>

#include "sim/raid/disk_image.h"

namespace sim::raid {

namespace {

std::string diskName(const DiskConfig& d) { return "disk " + std::to_string(d.number); }

const DiskConfig& diskOf(const ControllerConfig& c, unsigned m) {
  if (const DiskConfig* d = diskNumbered(c, m)) return *d;
  throw ArrayDefinitionError("names disk " + std::to_string(m) + ", but [" + c.name + ".disk." + std::to_string(m) +
                             "] does not exist");
}

}  // namespace

std::set<unsigned> takenSlots(const ControllerConfig& c) {
  std::set<unsigned> out;
  for (const DiskConfig& d : c.disks) {
    if (auto s = storedArrayOn(d)) out.insert(s->index % 4u);
  }
  return out;
}

ArrayDefinition defineOnImages(const ControllerConfig& c, unsigned adapter, const DescribedArray& a, Stamp stamp) {
  ArrayDefinition d = definitionOf(a, c, adapter);
  for (unsigned m : a.disks) {
    const DiskConfig& disk = diskOf(c, m);
    if (storedArrayOn(disk))
      throw ArrayDefinitionError(diskName(disk) + " is already a member of an array (undefine that array first)");
  }
  if (takenSlots(c).count(a.slot))
    throw ArrayDefinitionError("the slot " + std::to_string(a.slot) + " is taken by an array on " + c.name + "'s disks");
  writeArray(d, c, a, stamp);
  return d;
}

void undefineOnImages(const ControllerConfig& c, const std::vector<unsigned>& disks) {
  if (disks.empty()) throw ArrayDefinitionError("no disks named");
  std::vector<const DiskConfig*> named;
  for (unsigned m : disks) {
    const DiskConfig& disk = diskOf(c, m);
    if (std::find(named.begin(), named.end(), &disk) != named.end())
      throw ArrayDefinitionError(diskName(disk) + " is named twice");
    auto stored = storedArrayOn(disk);
    if (!stored) throw ArrayDefinitionError(diskName(disk) + " is no array's member: there is no block to clear");
    // Every disk of the controller that carries the same array must go too.
    for (const DiskConfig& other : c.disks) {
      auto s = storedArrayOn(other);
      if (s && s->serial == stored->serial && std::find(disks.begin(), disks.end(), other.number) == disks.end())
        throw ArrayDefinitionError(diskName(other) + " is a member of the same array as " + diskName(disk) +
                                   ": name all the array's disks");
    }
    named.push_back(&disk);
  }
  // Open every image before the first write.
  std::vector<std::unique_ptr<DiskImage>> images;
  for (const DiskConfig* disk : named) images.push_back(std::make_unique<DiskImage>(disk->image, disk->sectors));
  const ArrayBlock zeros{};
  for (std::size_t k = 0; k < named.size(); ++k) {
    std::uint32_t r = reservedSectorLba(identityOf(*named[k]));
    images[k]->write(std::uint64_t(r) * kSectorBytes, std::as_bytes(std::span(zeros)));
    images[k]->flush();
  }
}

}  // namespace sim::raid
