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

void SubmitXORCompute(Engine& e, XOR_REQUEST* record) {
  unsigned lists = 0;
  while (lists < 8 && record->prdList[lists]) ++lists;
  if (lists < 2) driverFault("an XOR without a source");
  unsigned sources = lists - 1;
  ULONG total = listBytes(record->prdList[sources]);
  for (unsigned i = 0; i < sources; ++i) {
    if (listBytes(record->prdList[i]) != total) driverFault("an XOR over lists of different lengths");
  }
  std::array<PrdCursor, 8> cursors;
  for (unsigned i = 0; i < lists; ++i) cursors[i] = PrdCursor(e, record->prdList[i]);
  // Each chunk is read from every source before the destination is written,
  // so a destination that is also a source (old parity) comes out right.
  UCHAR chunk[512];
  for (ULONG done = 0; done < total;) {
    ULONG n = std::min<ULONG>(sizeof chunk, total - done);
    std::memset(chunk, 0, n);
    for (unsigned i = 0; i < sources; ++i) {
      for (ULONG got = 0; got < n;) {
        HostRun run = cursors[i].take(n - got);
        for (ULONG k = 0; k < run.length; ++k) chunk[got + k] ^= run.bytes[k];
        got += run.length;
      }
    }
    for (ULONG put = 0; put < n;) {
      HostRun run = cursors[sources].take(n - put);
      std::memcpy(run.bytes, chunk + put, run.length);
      put += run.length;
    }
    done += n;
  }
  XORReturn(e, record->step);
}

}  // namespace kalvport
