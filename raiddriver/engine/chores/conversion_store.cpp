/*
 * Packs conversion records, check points and write marks into fixed places in each controller's
 * non-volatile store and unpacks them again. Both directions borrow an internal data buffer
 * through throughBuffer. Reads go through readSlot, which checks the store's header first, and
 * writes go through writeSlot, which puts that header down again before the slot's bytes. The
 * three parts of a slot carry separate sums and are written separately, so updating one leaves the
 * others as they were. Window data skips the borrowed buffer and moves directly at the caller's
 * physical address.
 */
#include "raiddriver/engine/chores/conversion_store.h"

#include <cstring>

#include "raiddriver/engine/base/addresses.h"
#include "raiddriver/engine/adapter/channel_services.h"
#include "raiddriver/engine/configuration/lun_def.h"
#include "raiddriver/engine/base/pools.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/engine/base/sg_entry.h"

namespace kalvport {

namespace {

constexpr UCHAR kMagic[4] = {'K', 'C', 'N', 'V'};
constexpr USHORT kVersion = 1;
constexpr std::size_t kDefinitionBytes = 136;
constexpr std::size_t kDevicesAt = 156;
constexpr std::size_t kSumAt = 164;
constexpr std::size_t kRecordUsed = 168;
constexpr std::size_t kCheckAt = kRecordUsed;
constexpr std::size_t kCheckBytes = 20;
constexpr std::size_t kMarkAt = kCheckAt + kCheckBytes;
constexpr std::size_t kMarkBytes = 16;
// With these sizes the check point starts at 168, the mark at 188 and the slot's used bytes end at
// 204 of 256. The four slots end at 16 + 4 x 256 = 1040, well below the window at 4096.
static_assert(kRecordUsed <= kStoreRecordBytes);
static_assert(kMarkAt + kMarkBytes <= kStoreRecordBytes);
static_assert(kStoreRecordOffset + 4 * kStoreRecordBytes <= kStoreWindowOffset);
static_assert(kDefinitionBytes == sizeof(ARY_DEF));

// Each step multiplies before adding, so swapped bytes change the result as well as altered ones;
// overflow simply wraps at 32 bits. The start value is not zero and 31 is odd, so a run of zeros
// never sums to zero and a blank slot cannot pass as a sound one.
ULONG sumOf(const UCHAR* p, std::size_t n) {
  ULONG s = 0x4B434E56;
  for (std::size_t i = 0; i < n; ++i) s = s * 31 + p[i];
  return s;
}

// A record's bytes move through one of the adapter's internal data buffers,
// which the store's DMA reaches; none free: the store is not reached.
template <typename Use>
BOOLEAN throughBuffer(Engine& e, UCHAR adapter, Use use) {
  if (adapter >= kAdapters) return FALSE;
  POOL_HDR* h = p_GetFromQ_Top(e, kQueueData, adapter);
  if (!h) return FALSE;
  BOOLEAN done = use(payload(h), wV2P(e, payload(h)));
  PutToQ_Top(e, h, kQueueData, adapter);
  return done;
}

// Array 6, for example, belongs to controller 6 / 4 = 1 and slot 6 % 4 = 2, at offset 16 + 2 x 256
// = 528.
ULONG slotOffset(UCHAR array) { return kStoreRecordOffset + (array % 4) * kStoreRecordBytes; }

// `length` bytes of the array's slot from `at` into the buffer, once the
// store's header says the layout is ours.
BOOLEAN readSlot(Engine& e, UCHAR array, PUCHAR buffer, ULONG physical, std::size_t at, std::size_t length) {
  if (!ReadNonVolatileData(e, UCHAR(array / 4), physical, 0, kStoreRecordOffset)) return FALSE;
  bool ours = std::memcmp(buffer, kMagic, 4) == 0 && readLe16(buffer + 4) == kVersion;
  // This second read lands on top of the header in the same buffer, so on success the caller finds
  // the byte at `at` in buffer[0].
  if (!ours || !ReadNonVolatileData(e, UCHAR(array / 4), physical, ULONG(slotOffset(array) + at), ULONG(length)))
    return FALSE;
  return TRUE;
}

// The store's header, then `length` bytes of the array's slot from `at`, as
// `fill` puts them into the buffer.
template <typename Fill>
BOOLEAN writeSlot(Engine& e, UCHAR array, std::size_t at, std::size_t length, Fill fill) {
  if (array >= 8) return FALSE;
  return throughBuffer(e, UCHAR(array / 4), [&](PUCHAR buffer, ULONG physical) {
    // Only the header's 16 bytes are cleared here. The rest of the buffer may hold data from its
    // last use, so `fill` has to set each of the `length` bytes that follow to the store.
    std::memset(buffer, 0, kStoreRecordOffset);
    std::memcpy(buffer, kMagic, 4);
    writeLe16(buffer + 4, kVersion);
    // When the header cannot be written, the slot is left untouched.
    if (!WriteNonVolatileData(e, UCHAR(array / 4), physical, 0, kStoreRecordOffset)) return BOOLEAN(FALSE);
    fill(buffer);
    return WriteNonVolatileData(e, UCHAR(array / 4), physical, ULONG(slotOffset(array) + at), ULONG(length));
  });
}

}  // namespace

void encodeDefinition(const ARY_DEF& d, PUCHAR p) {
  // The stored form is laid out field by field in little-endian order, so it doesn't depend on how
  // the structure sits in memory. Clearing first gives bytes that no field sets a fixed value,
  // which keeps the record's sum repeatable.
  std::memset(p, 0, kDefinitionBytes);
  headToBytes(d, p);
  writeLe32(p + 24, d.watermark);
  writeLe16(p + 28, d.blockSize);
  writeLe16(p + 30, d.stripeSize);
  for (unsigned j = 0; j < 8; ++j) {
    PUCHAR m = p + 32 + j * 4;
    m[0] = d.members[j].state;
    m[1] = d.members[j].disk;
    m[2] = d.members[j].channel;
    m[3] = d.members[j].partner;
  }
  std::memcpy(p + 64, d.name, 64);
  p[128] = d.clearState;
  // Bytes 129 to 135 complete the 136 bytes; decodeDefinition must mirror each offset used here.
  std::memcpy(p + 129, d.reserved, 7);
}

void decodeDefinition(const UCHAR* p, ARY_DEF& d) {
  d = ARY_DEF{};
  headFromBytes(p, d);
  d.watermark = readLe32(p + 24);
  d.blockSize = readLe16(p + 28);
  d.stripeSize = readLe16(p + 30);
  for (unsigned j = 0; j < 8; ++j) {
    const UCHAR* m = p + 32 + j * 4;
    d.members[j] = {m[0], m[1], m[2], m[3]};
  }
  std::memcpy(d.name, p + 64, 64);
  d.clearState = p[128];
  std::memcpy(d.reserved, p + 129, 7);
}

void encodeRecord(const ConversionRecord& r, PUCHAR p) {
  std::memset(p, 0, kRecordUsed);
  if (r.state == StoredConversion::None) return;  // an empty slot is zeros
  encodeDefinition(r.target, p);
  std::memcpy(p + 136, r.serial, 8);
  p[144] = UCHAR(r.state);
  p[145] = r.windowHeld ? 1 : 0;
  writeLe32(p + 148, r.windowStart);
  writeLe32(p + 152, r.windowSectors);
  std::memcpy(p + kDevicesAt, r.devices, 8);
  // The sum comes last because it covers everything before it, the unused bytes 146 and 147
  // included.
  writeLe32(p + kSumAt, sumOf(p, kSumAt));
}

ConversionRecord decodeRecord(const UCHAR* p) {
  ConversionRecord r;
  // The state and the held flag are range-checked as well as the sum, so the cast to
  // StoredConversion below only sees 1 or 2. Any failure returns the default record, whose state
  // is None.
  if (readLe32(p + kSumAt) != sumOf(p, kSumAt) || p[144] < 1 || p[144] > 2 || p[145] > 1) return r;
  decodeDefinition(p, r.target);
  std::memcpy(r.serial, p + 136, 8);
  r.state = StoredConversion(p[144]);
  r.windowHeld = p[145] == 1;
  r.windowStart = readLe32(p + 148);
  r.windowSectors = readLe32(p + 152);
  std::memcpy(r.devices, p + kDevicesAt, 8);
  return r;
}

ConversionRecord readConversionRecord(Engine& e, UCHAR array) {
  ConversionRecord record;
  if (array >= 8) return record;
  // The result can be ignored: `record` is assigned only after a successful read, so each failure
  // leaves it as None.
  throughBuffer(e, UCHAR(array / 4), [&](PUCHAR buffer, ULONG physical) {
    if (!readSlot(e, array, buffer, physical, 0, kRecordUsed)) return BOOLEAN(FALSE);
    record = decodeRecord(buffer);
    return BOOLEAN(TRUE);
  });
  return record;
}

BOOLEAN writeConversionRecord(Engine& e, UCHAR array, const ConversionRecord& record) {
  // Only bytes 0 to 167 of the slot are written, which keeps a check point or write mark stored
  // behind them.
  return writeSlot(e, array, 0, kRecordUsed, [&](PUCHAR buffer) { encodeRecord(record, buffer); });
}

CheckPoint readCheckPoint(Engine& e, UCHAR array) {
  CheckPoint point;
  if (array >= 8) return point;
  throughBuffer(e, UCHAR(array / 4), [&](PUCHAR p, ULONG physical) {
    if (!readSlot(e, array, p, physical, kCheckAt, kCheckBytes)) return BOOLEAN(FALSE);
    // The point is filled in only after the flag, the kind and the sum over the first 16 bytes
    // agree; otherwise the caller gets one that is not running.
    if (p[0] != 1 || p[1] > 1 || readLe32(p + 16) != sumOf(p, 16)) return BOOLEAN(FALSE);
    point.running = true;
    point.resync = p[1] == 1;
    std::memcpy(point.serial, p + 4, 8);
    point.position = readLe32(p + 12);
    return BOOLEAN(TRUE);
  });
  return point;
}

BOOLEAN writeCheckPoint(Engine& e, UCHAR array, const CheckPoint& point) {
  // Clearing also writes the full 20 bytes, so no old serial or position stays behind.
  return writeSlot(e, array, kCheckAt, kCheckBytes, [&](PUCHAR p) {
    std::memset(p, 0, kCheckBytes);
    if (!point.running) return;  // a slot without a check point is zeros
    p[0] = 1;
    p[1] = point.resync ? 1 : 0;
    std::memcpy(p + 4, point.serial, 8);
    writeLe32(p + 12, point.position);
    writeLe32(p + 16, sumOf(p, 16));
  });
}

bool conversionRecordCarrier(Engine& e, UCHAR adapter) {
  // This only looks at the queue and reserves nothing, so a write that follows can still find the
  // pool empty.
  return adapter < kAdapters && queueHead(e, kQueueData, adapter) != nullptr;
}

WriteMark readWriteMark(Engine& e, UCHAR array) {
  WriteMark mark;
  if (array >= 8) return mark;
  throughBuffer(e, UCHAR(array / 4), [&](PUCHAR p, ULONG physical) {
    if (!readSlot(e, array, p, physical, kMarkAt, kMarkBytes)) return BOOLEAN(FALSE);
    // The flag is at 0, the serial at 4 to 11 and the sum at 12, taken over the 12 bytes before
    // it.
    if (p[0] != 1 || readLe32(p + 12) != sumOf(p, 12)) return BOOLEAN(FALSE);
    mark.set = true;
    std::memcpy(mark.serial, p + 4, 8);
    return BOOLEAN(TRUE);
  });
  return mark;
}

BOOLEAN writeWriteMark(Engine& e, UCHAR array, const WriteMark& mark) {
  return writeSlot(e, array, kMarkAt, kMarkBytes, [&](PUCHAR p) {
    std::memset(p, 0, kMarkBytes);
    if (!mark.set) return;  // a slot without a mark is zeros
    p[0] = 1;
    std::memcpy(p + 4, mark.serial, 8);
    writeLe32(p + 12, sumOf(p, 12));
  });
}

BOOLEAN readConversionWindow(Engine& e, UCHAR adapter, ULONG physical, ULONG sectors) {
  // The store counts in bytes, so 256 sectors become 131072. The window has no sum of its own;
  // windowHeld in the array's record tells whether its data counts.
  return ReadNonVolatileData(e, adapter, physical, kStoreWindowOffset, sectors * 512);
}

BOOLEAN writeConversionWindow(Engine& e, UCHAR adapter, ULONG physical, ULONG sectors) {
  return WriteNonVolatileData(e, adapter, physical, kStoreWindowOffset, sectors * 512);
}

}  // namespace kalvport
