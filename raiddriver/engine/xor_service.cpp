#include "raiddriver/engine/xor_service.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "raiddriver/engine/addresses.h"
#include "raiddriver/engine/compare.h"
#include "raiddriver/engine/prd.h"
#include "raiddriver/engine/seq_step.h"
#include "raiddriver/engine/xor_request.h"

namespace kalvport {

namespace {

// The host bytes of the machine's memory at a physical address, as far as
// they run on contiguously (at most `want`).
struct HostRun {
  PUCHAR bytes;
  ULONG length;
};

HostRun hostRun(Engine& e, ULONG physical, ULONG want) {
  if (e.gBigBuffer && physical >= e.gPhysBigBuffer && physical - e.gPhysBigBuffer < e.gBigBufferSize)
    return {p_P2V(e, physical), std::min(want, e.gBigBufferSize - (physical - e.gPhysBigBuffer))};
  SCSI_PHYSICAL_ADDRESS pa{};
  pa.u.LowPart = physical;
  auto* v = static_cast<PUCHAR>(ScsiPortGetVirtualAddress(e.FirstDeviceExtension, pa));
  if (!v) driverFault("a PRD entry points at no memory");
  ULONG run = 0;
  ScsiPortGetPhysicalAddress(e.FirstDeviceExtension, nullptr, v, &run);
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

// Sixteen bytes at a time: what every x86-64 processor XORs in one step.
typedef unsigned long long Lanes __attribute__((vector_size(16)));

// d = s[0] ^ ... ^ s[K - 1] over n bytes. The destination may be one of the
// sources at the same place (old parity read into the buffer the new parity
// goes to): each piece is read from every source before it is written.
template <unsigned K>
void xorRun(UCHAR* d, const UCHAR* const* s, ULONG n) {
  const UCHAR* src[K];
  for (unsigned k = 0; k < K; ++k) src[k] = s[k];
  constexpr ULONG kStride = 4 * sizeof(Lanes);
  ULONG i = 0;
  for (; i + kStride <= n; i += kStride) {
    Lanes acc[4];
    for (unsigned q = 0; q < 4; ++q) std::memcpy(&acc[q], src[0] + i + q * sizeof(Lanes), sizeof(Lanes));
    for (unsigned k = 1; k < K; ++k) {
      for (unsigned q = 0; q < 4; ++q) {
        Lanes v;
        std::memcpy(&v, src[k] + i + q * sizeof(Lanes), sizeof(Lanes));
        acc[q] ^= v;
      }
    }
    for (unsigned q = 0; q < 4; ++q) std::memcpy(d + i + q * sizeof(Lanes), &acc[q], sizeof(Lanes));
  }
  for (; i < n; ++i) {
    UCHAR a = src[0][i];
    for (unsigned k = 1; k < K; ++k) a ^= src[k][i];
    d[i] = a;
  }
}

using XorRoutine = void (*)(UCHAR*, const UCHAR* const*, ULONG);
constexpr XorRoutine kXorRuns[8] = {nullptr,     &xorRun<1>, &xorRun<2>, &xorRun<3>,
                                    &xorRun<4>, &xorRun<5>, &xorRun<6>, &xorRun<7>};

}  // namespace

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
    kXorRuns[sources](runs[sources].bytes, from.data(), n);
    for (unsigned i = 0; i < lists; ++i) runs[i] = {runs[i].bytes + n, runs[i].length - n};
    left -= n;
  }
  XORReturn(e, record->step);
}

}  // namespace kalvport
