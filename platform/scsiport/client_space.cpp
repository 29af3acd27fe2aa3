/*
 * Hands out regions of a simulated 32-bit address space and resolves addresses back to their
 * bytes. Regions are only ever appended at a rising address; reading, writing and direct access
 * all go through one lookup that accepts a range only if a single region holds it whole.
 */
#include "platform/scsiport/client_space.h"

#include <algorithm>
#include <stdexcept>

namespace platform::scsiport {

ULONG ClientSpace::place(std::span<const UCHAR> bytes) {
  ULONG address = reserve(ULONG(bytes.size()));
  // reserve has just appended this region, so it is the last one.
  std::copy(bytes.begin(), bytes.end(), regions_.back().bytes.begin());
  return address;
}

ULONG ClientSpace::reserve(ULONG bytes) {
  // The region, then a page that belongs to no region.
  std::uint64_t span = (std::uint64_t(bytes) + kPage - 1) / kPage * kPage + kPage;
  // Checked in 64 bits before anything changes, so a refused request leaves the space as it was.
  // For 0x1001 bytes the span is 0x3000: two pages and the gap.
  if (std::uint64_t(next_) + span > 0xFFFFF000u) throw std::length_error("the client's address space is full");
  ULONG base = next_;
  regions_.push_back({base, std::vector<UCHAR>(bytes, 0)});
  next_ = ULONG(next_ + span);
  return base;
}

const ClientSpace::Region* ClientSpace::find(ULONG address, ULONG length) const {
  for (const Region& r : regions_) {
    if (address < r.base) continue;
    std::uint64_t offset = address - r.base;
    // The sum is 64-bit, so a large length cannot wrap round and pass.
    if (offset + length <= r.bytes.size()) return &r;
  }
  return nullptr;
}

bool ClientSpace::read(ULONG address, std::span<UCHAR> out) const {
  if (out.empty()) return true;
  const Region* r = find(address, ULONG(out.size()));
  if (!r) return false;
  std::copy_n(r->bytes.begin() + (address - r->base), out.size(), out.begin());
  return true;
}

bool ClientSpace::write(ULONG address, std::span<const UCHAR> in) {
  if (in.empty()) return true;
  auto* r = const_cast<Region*>(find(address, ULONG(in.size())));
  if (!r) return false;
  std::copy(in.begin(), in.end(), r->bytes.begin() + (address - r->base));
  return true;
}

std::span<UCHAR> ClientSpace::bytes(ULONG address, ULONG length) {
  auto* r = const_cast<Region*>(find(address, length));
  if (!r) throw std::out_of_range("no region of the client's address space holds these bytes");
  return {r->bytes.data() + (address - r->base), length};
}

}  // namespace platform::scsiport
