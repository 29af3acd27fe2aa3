// Arrays defined on, and cleared from, a machine's existing disk images by
// writing the configuration blocks directly (the driver is not involved):
// how a person makes arrays on a machine whose disks were made without them.
// Every check is made before the first byte is written, and only the disks
// of the array being defined (or cleared) are written.
//
// Each member's block is one write of its own, so a run that is stopped
// half way (killed, a crash) leaves some members changed and the others not.
// Running the same command again finishes it: a define finds the members
// that already carry exactly the block it would write them (the array's
// serial taken from them) and writes the rest; an undefine clears the
// members that still carry the block and takes those already blank as
// cleared. An undefine of the same disks also undoes a define stopped half
// way.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "sim/raid/described_arrays.h"

namespace sim::raid {

// The slots (0-3) that arrays on the controller's disks take; the blocks of
// the disks numbered in `except` do not count.
std::set<unsigned> takenSlots(const ControllerConfig& controller, const std::vector<unsigned>& except = {});

// Defines the array on the controller's disks: the checks of definitionOf,
// then a member that carries another array's block (or another block than
// this definition gives it), or a slot that another array on the
// controller's disks takes, is refused; then the members' images (made
// sparse at their described size when missing) get their blocks. Members
// already carrying their block of this definition are left as they are and
// listed in `kept` (every member: the array was defined already). Returns
// the definition written. Throws ArrayDefinitionError or DiskImageError.
ArrayDefinition defineOnImages(const ControllerConfig& controller, unsigned adapter, const DescribedArray& array,
                               Stamp stamp, std::vector<unsigned>* kept = nullptr);

// Clears the configuration blocks of the disks (their four block sectors
// become zeros, as on a blank disk). Refused for an array whose member disks
// carrying its block are not all named (no array is left half defined), and
// for a named disk that carries no block and is no member any named disk's
// block lists. Named members already blank are listed in `blank`. Throws
// ArrayDefinitionError or DiskImageError.
void undefineOnImages(const ControllerConfig& controller, const std::vector<unsigned>& disks,
                      std::vector<unsigned>* blank = nullptr);

}  // namespace sim::raid
