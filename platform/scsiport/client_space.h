// The address space of a program that sends control requests: the regions
// of its memory, at 32-bit addresses of its own, that a pointer inside a
// request's data may name. A driver reaches them only through the port's
// copy routines (ScsiPortCopyFromClient, ScsiPortCopyToClient), which check
// that every byte lies in one region, as a kernel probes a user buffer
// before it touches it; nothing else in the space exists, and a pointer
// into a gap or past a region's end is refused, never followed.
#pragma once

#include <span>
#include <vector>

#include "platform/scsiport/miniport.h"

namespace platform::scsiport {

class ClientSpace {
 public:
  // Regions start at this address and are page-aligned, with at least one
  // unmapped page between two of them.
  static constexpr ULONG kFirstAddress = 0x00400000u;
  static constexpr ULONG kPage = 0x1000u;

  // Places a copy of `bytes` in a new region; returns its address.
  ULONG place(std::span<const UCHAR> bytes);
  // A new region of `bytes` zeros; returns its address.
  ULONG reserve(ULONG bytes);

  // Copies out of or into the space; false (nothing copied) unless all of
  // [address, address + length) lies inside one region. Length 0 is true.
  bool read(ULONG address, std::span<UCHAR> out) const;
  bool write(ULONG address, std::span<const UCHAR> in);

  // The bytes of a region as the program sees them (its own side). Throws
  // std::out_of_range outside the space, as the program would fault.
  std::span<UCHAR> bytes(ULONG address, ULONG length);

 private:
  struct Region {
    ULONG base;
    std::vector<UCHAR> bytes;
  };
  const Region* find(ULONG address, ULONG length) const;
  std::vector<Region> regions_;
  ULONG next_ = kFirstAddress;
};

}  // namespace platform::scsiport
