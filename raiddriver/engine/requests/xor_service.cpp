#include "raiddriver/engine/requests/xor_service.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "raiddriver/engine/base/addresses.h"
#include "raiddriver/engine/requests/compare.h"
#include "raiddriver/engine/base/prd.h"
#include "raiddriver/engine/base/seq_step.h"
#include "raiddriver/engine/base/xor_request.h"

namespace kalvport {

namespace {

// The host bytes of the machine's memory at a physical address, as far as
// they run on contiguously (at most `want`).
struct HostRun {
  PUCHAR bytes;
  ULONG length;
};

HostRun hostRun(Engine& e, ULONG physical, ULONG want) {
  if (e.entry.gBigBuffer && physical >= e.entry.gPhysBigBuffer && physical - e.entry.gPhysBigBuffer < e.entry.gBigBufferSize)
    return {p_P2V(e, physical), std::min(want, e.entry.gBigBufferSize - (physical - e.entry.gPhysBigBuffer))};
  SCSI_PHYSICAL_ADDRESS pa{};
  pa.u.LowPart = physical;
  auto* v = static_cast<PUCHAR>(ScsiPortGetVirtualAddress(e.entry.FirstDeviceExtension, pa));
  if (!v) driverFault("a PRD entry points at no memory");
  ULONG run = 0;
  ScsiPortGetPhysicalAddress(e.entry.FirstDeviceExtension, nullptr, v, &run);
  return {v, std::min(want, run)};
}

ULONG listBytes(const UCHAR* list) {
  ULONG total = 0;
  for (unsigned i = 0; i < kMaxPrdEntries; ++i) {
    PrdEntry entry = readPrd(list + i * kPrdEntryBytes);
    total += entry.ByteCount;
    if (entry.Flags & kPrdLast) return total;
  }
  driverFault("a PRD list without its last entry");
}

// Walks a PRD list as one stream of host bytes.
class PrdCursor {
 public:
  PrdCursor() = default;
  PrdCursor(Engine& e, const UCHAR* list) : e_(&e), list_(list) { load(); }
  HostRun take(ULONG most) {
    HostRun run = hostRun(*e_, entry_.Address + offset_, std::min(most, entry_.ByteCount - offset_));
    offset_ += run.length;
    if (offset_ == entry_.ByteCount && !(entry_.Flags & kPrdLast)) {
      ++index_;
      load();
    }
    return run;
  }

 private:
  void load() {
    if (index_ >= kMaxPrdEntries) driverFault("a PRD list without its last entry");
    entry_ = readPrd(list_ + index_ * kPrdEntryBytes);
    offset_ = 0;
  }
  Engine* e_ = nullptr;
  const UCHAR* list_ = nullptr;
  unsigned index_ = 0;
  PrdEntry entry_;
  ULONG offset_ = 0;
};

}  // namespace

void SubmitXOR(Engine& e, XOR_REQUEST* record) {
  bool equal = record->prdList[0] && record->prdList[1] &&
               listBytes(record->prdList[0]) == listBytes(record->prdList[1]);
  if (equal) {
    ULONG left = listBytes(record->prdList[0]);
    PrdCursor a(e, record->prdList[0]), b(e, record->prdList[1]);
    HostRun ra{nullptr, 0}, rb{nullptr, 0};
    while (left && equal) {
      if (!ra.length) ra = a.take(left);
      if (!rb.length) rb = b.take(left);
      ULONG n = std::min(ra.length, rb.length);
      equal = std::memcmp(ra.bytes, rb.bytes, n) == 0;
      ra = {ra.bytes + n, ra.length - n};
      rb = {rb.bytes + n, rb.length - n};
      left -= n;
    }
  }
  SEQ_STEP* step = record->step;
  if (step) step->flags = UCHAR((step->flags & ~(kStepEqual | kStepDifferent)) | (equal ? kStepEqual : kStepDifferent));
  XORReturn(e, step);
}

namespace {

// The XOR of K sources into a destination, four lanes of vector bytes at a
// time: sixteen-byte lanes on every x86-64 processor, thirty-two-byte ones
// where the processor has them. The destination may be one of the sources at
// the same place (old parity read into the buffer the new parity goes to):
// each piece is read from every source before it is written.
typedef unsigned long long Lanes16 __attribute__((vector_size(16)));
typedef unsigned long long Lanes32 __attribute__((vector_size(32)));

template <typename Lanes, unsigned K>
__attribute__((always_inline)) inline void xorLanes(UCHAR* d, const UCHAR* const* s, ULONG n) {
  const UCHAR* src[K];
  for (unsigned k = 0; k < K; ++k) src[k] = s[k];
  constexpr ULONG kLane = sizeof(Lanes), kStride = 4 * kLane;
  ULONG i = 0;
  for (; i + kStride <= n; i += kStride) {
    Lanes a0, a1, a2, a3, v;
    std::memcpy(&a0, src[0] + i, kLane);
    std::memcpy(&a1, src[0] + i + kLane, kLane);
    std::memcpy(&a2, src[0] + i + 2 * kLane, kLane);
    std::memcpy(&a3, src[0] + i + 3 * kLane, kLane);
    for (unsigned k = 1; k < K; ++k) {
      std::memcpy(&v, src[k] + i, kLane);
      a0 ^= v;
      std::memcpy(&v, src[k] + i + kLane, kLane);
      a1 ^= v;
      std::memcpy(&v, src[k] + i + 2 * kLane, kLane);
      a2 ^= v;
      std::memcpy(&v, src[k] + i + 3 * kLane, kLane);
      a3 ^= v;
    }
    std::memcpy(d + i, &a0, kLane);
    std::memcpy(d + i + kLane, &a1, kLane);
    std::memcpy(d + i + 2 * kLane, &a2, kLane);
    std::memcpy(d + i + 3 * kLane, &a3, kLane);
  }
  for (; i < n; ++i) {
    UCHAR a = src[0][i];
    for (unsigned k = 1; k < K; ++k) a ^= src[k][i];
    d[i] = a;
  }
}

template <unsigned K>
void xorRun(UCHAR* d, const UCHAR* const* s, ULONG n) {
  xorLanes<Lanes16, K>(d, s, n);
}

template <unsigned K>
__attribute__((target("avx2"))) void xorRunWide(UCHAR* d, const UCHAR* const* s, ULONG n) {
  xorLanes<Lanes32, K>(d, s, n);
}

using XorRoutine = void (*)(UCHAR*, const UCHAR* const*, ULONG);
constexpr XorRoutine kXorRuns[8] = {nullptr,     &xorRun<1>, &xorRun<2>, &xorRun<3>,
                                    &xorRun<4>, &xorRun<5>, &xorRun<6>, &xorRun<7>};
constexpr XorRoutine kWideXorRuns[8] = {nullptr,         &xorRunWide<1>, &xorRunWide<2>, &xorRunWide<3>,
                                        &xorRunWide<4>, &xorRunWide<5>, &xorRunWide<6>, &xorRunWide<7>};

bool gSixteenOnly = false;

// The routines for this processor: the wide ones where it has them.
const XorRoutine* xorRuns() {
  static const bool wide = __builtin_cpu_supports("avx2");
  return wide && !gSixteenOnly ? kWideXorRuns : kXorRuns;
}

}  // namespace

void SetXorLanes(XorLanes lanes) { gSixteenOnly = lanes == XorLanes::Sixteen; }

void SubmitXORCompute(Engine& e, XOR_REQUEST* record) {
  unsigned lists = 0;
  while (lists < 8 && record->prdList[lists]) ++lists;
  if (lists < 2) driverFault("an XOR without a source");
  unsigned sources = lists - 1;
  ULONG total = record->length ? record->length : listBytes(record->prdList[sources]);
  // The XOR covers its length and no more: a list that ends before it is a
  // map built wrong, never a reason to read on past it.
  for (unsigned i = 0; i < lists; ++i) {
    if (listBytes(record->prdList[i]) < total) driverFault("an XOR over a list shorter than its length");
  }
  std::array<PrdCursor, 8> cursors;
  std::array<HostRun, 8> runs{};
  for (unsigned i = 0; i < lists; ++i) cursors[i] = PrdCursor(e, record->prdList[i]);
  std::array<const UCHAR*, 8> from{};
  for (ULONG left = total; left;) {
    ULONG n = left;
    for (unsigned i = 0; i < lists; ++i) {
      if (!runs[i].length) runs[i] = cursors[i].take(left);
      n = std::min(n, runs[i].length);
    }
    for (unsigned i = 0; i < sources; ++i) from[i] = runs[i].bytes;
    xorRuns()[sources](runs[sources].bytes, from.data(), n);
    for (unsigned i = 0; i < lists; ++i) runs[i] = {runs[i].bytes + n, runs[i].length - n};
    left -= n;
  }
  XORReturn(e, record->step);
}

}  // namespace kalvport
