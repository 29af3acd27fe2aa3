// Arrays defined on, and cleared from, a machine's existing disk images by
// writing the configuration blocks directly (the driver is not involved):
// how a person makes arrays on a machine whose disks were made without them.
// Every check is made before the first byte is written, and only the disks
// of the array being defined (or cleared) are written.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "sim/raid/described_arrays.h"

namespace sim::raid {

// The slots (0-3) that arrays on the controller's disks take.
std::set<unsigned> takenSlots(const ControllerConfig& controller);

// Defines the array on the controller's disks: the checks of definitionOf,
// then a member that already carries an array block, or a slot that an
// array on the controller's disks takes, is refused; then the members'
// images (made sparse at their described size when missing) get their
// blocks. Returns the definition written. Throws ArrayDefinitionError or
// DiskImageError.
ArrayDefinition defineOnImages(const ControllerConfig& controller, unsigned adapter, const DescribedArray& array,
                               Stamp stamp);

// Clears the configuration blocks of the disks (their four block sectors
// become zeros, as on a blank disk); refused for a disk that is no array's
// member and for an array whose member disks are not all named, so no
// array is left half defined. Throws ArrayDefinitionError or DiskImageError.
void undefineOnImages(const ControllerConfig& controller, const std::vector<unsigned>& disks);

}  // namespace sim::raid
