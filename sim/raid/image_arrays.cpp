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

std::set<unsigned> takenSlots(const ControllerConfig& c, const std::vector<unsigned>& except) {
  std::set<unsigned> out;
  for (const DiskConfig& d : c.disks) {
    if (std::find(except.begin(), except.end(), d.number) != except.end()) continue;
    if (auto s = storedArrayOn(d)) out.insert(s->index % 4u);
  }
  return out;
}

ArrayDefinition defineOnImages(const ControllerConfig& c, unsigned adapter, const DescribedArray& a, Stamp stamp,
                               std::vector<unsigned>* kept) {
  ArrayDefinition d = definitionOf(a, c, adapter);
  ArrayPlan plan = planArray(d);
  // A member that carries a block already: it must be the one this
  // definition gives it, from a define stopped half way; the array's serial
  // (its stamp) comes from it, so the members written now match it.
  std::vector<std::optional<StoredArray>> stored;
  std::optional<StoredArray> first;
  for (unsigned m : a.disks) {
    stored.push_back(storedArrayOn(diskOf(c, m)));
    if (stored.back() && !first) first = stored.back();
  }
  if (first) stamp = first->stamp;
  std::vector<bool> write(a.disks.size(), true);
  for (std::size_t k = 0; k < a.disks.size(); ++k) {
    if (!stored[k]) continue;
    if (stored[k]->block != memberBlock(d, plan, unsigned(k), stamp))
      throw ArrayDefinitionError(diskName(diskOf(c, a.disks[k])) +
                                 " is already a member of an array (undefine that array first)");
    write[k] = false;
    if (kept) kept->push_back(a.disks[k]);
  }
  // The slot may be taken by this array's own members only.
  if (takenSlots(c, a.disks).count(a.slot))
    throw ArrayDefinitionError("the slot " + std::to_string(a.slot) + " is taken by an array on " + c.name + "'s disks");
  writeArray(d, c, a, stamp, write);
  return d;
}

void undefineOnImages(const ControllerConfig& c, const std::vector<unsigned>& disks, std::vector<unsigned>* blank) {
  if (disks.empty()) throw ArrayDefinitionError("no disks named");
  std::vector<const DiskConfig*> named;
  std::vector<std::optional<StoredArray>> stored;
  for (unsigned m : disks) {
    const DiskConfig& disk = diskOf(c, m);
    if (std::find(named.begin(), named.end(), &disk) != named.end())
      throw ArrayDefinitionError(diskName(disk) + " is named twice");
    named.push_back(&disk);
    stored.push_back(storedArrayOn(disk));
  }
  for (std::size_t k = 0; k < named.size(); ++k) {
    const DiskConfig& disk = *named[k];
    if (!stored[k]) {
      // Blank already: a member that an interrupted run cleared, if a named
      // disk's block lists it.
      bool listed = std::any_of(stored.begin(), stored.end(), [&](const std::optional<StoredArray>& s) {
        return s && s->lists(disk.port, disk.device);
      });
      if (!listed) throw ArrayDefinitionError(diskName(disk) + " is no array's member: there is no block to clear");
      continue;
    }
    // Every disk of the controller that carries the same array must go too.
    for (const DiskConfig& other : c.disks) {
      auto s = storedArrayOn(other);
      if (s && s->serial == stored[k]->serial && std::find(disks.begin(), disks.end(), other.number) == disks.end())
        throw ArrayDefinitionError(diskName(other) + " is a member of the same array as " + diskName(disk) +
                                   ": name all the array's disks");
    }
  }
  // Open every image to be cleared before the first write.
  std::vector<std::pair<std::unique_ptr<DiskImage>, const DiskConfig*>> images;
  for (std::size_t k = 0; k < named.size(); ++k) {
    if (stored[k]) {
      images.emplace_back(std::make_unique<DiskImage>(named[k]->image, named[k]->sectors), named[k]);
    } else if (blank) {
      blank->push_back(named[k]->number);
    }
  }
  const ArrayBlock zeros{};
  for (auto& [image, disk] : images) {
    std::uint32_t r = reservedSectorLba(identityOf(*disk));
    image->write(std::uint64_t(r) * kSectorBytes, std::as_bytes(std::span(zeros)));
    image->flush();
  }
}

}  // namespace sim::raid
