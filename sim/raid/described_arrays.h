// Arrays defined on a machine's simulated disks: from the description's
// [raid.N.array.K] sections when the hardware is first built (the blocks go
// onto member images that do not exist yet, so a machine's disks are made
// with their arrays once and never rewritten), or on request on existing
// images (image_arrays.h, `kalvhost define`). See docs/machine.md.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sim/raid/array_block.h"
#include "sim/raid/controller_config.h"

namespace platform::win {
class MachineConfig;
}

namespace sim::raid {

// The disk of section [raid.N.disk.M] (M = `number`); null when none.
const DiskConfig* diskNumbered(const ControllerConfig& controller, unsigned number);

// The geometry and sector count a described disk reports in its IDENTIFY data.
DiskIdentity identityOf(const DiskConfig& disk);

// A definition over controller `controller`'s disks (their section numbers
// M of [raid.N.disk.M]); `adapter` is the controller's order among the
// machine's controllers, which numbers its channels adapter x 4 + port.
struct DescribedArray {
  std::string section;  // "raid.0.array.1", or the tool's own words
  ArrayLayout layout = ArrayLayout::Stripe;
  unsigned blockSectors = 128;
  std::string name;
  unsigned slot = 0;  // the array's place on its adapter, 0-3
  std::vector<unsigned> disks;
};

// Checks the definition against the controller's disks and works out the
// blocks; ArrayDefinitionError names what is wrong.
ArrayDefinition definitionOf(const DescribedArray& array, const ControllerConfig& controller, unsigned adapter);

// Writes the member blocks into the disks' images (made sparse at their
// described size when missing), each member's block in one write and
// flushed before the next; `members` (empty: all) says which members get
// theirs. Throws DiskImageError or ArrayDefinitionError.
void writeArray(const ArrayDefinition& definition, const ControllerConfig& controller, const DescribedArray& array,
                Stamp stamp, const std::vector<bool>& members = {});

// Writes the block of a free disk of the driver's into the disk's image
// (made sparse at its described size when missing); `adapter` numbers its
// channel. Throws DiskImageError or ArrayDefinitionError.
void writeFreeDisk(const DiskConfig& disk, unsigned adapter, Stamp stamp);

// The [raid.N.array.K] sections of controller `n`; ConfigError for a bad key.
std::vector<DescribedArray> readDescribedArrays(const platform::win::MachineConfig& config, unsigned n);

// What a disk's block says of the array the disk is a member of.
struct StoredArray {
  std::uint8_t index = 0;  // as stored: adapter x 4 + slot
  std::array<std::uint8_t, 8> serial{};
  Stamp stamp;  // the clock and tick words of the array's serial
  // The members' places as the definition records them (channel: adapter x
  // 4 + port; device), in member order.
  std::vector<std::pair<std::uint8_t, std::uint8_t>> members;
  ArrayBlock block;  // the block as it is on the disk
  // Whether the disk at `port`, `device` of its controller is one of the members.
  bool lists(unsigned port, unsigned device) const;
};
// The array whose member the disk's image makes it: none when the image
// does not exist, its block is not valid (blank, damaged, another system's)
// or its record puts the disk in no array. Throws DiskImageError for an
// image of another size than described.
std::optional<StoredArray> storedArrayOn(const DiskConfig& disk);

// Whether the image at `path` holds a valid block at its reserved-sector
// LBA whose record makes the disk a member of an array.
bool holdsArrayBlock(const std::filesystem::path& path, const DiskConfig& disk);

}  // namespace sim::raid
