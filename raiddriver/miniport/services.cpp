/*
 * Carries the engine's disk tasks to the controller layer and brings their results back, and does
 * compare, XOR, address translation and geometry work on the spot. A task goes out through
 * SubmitChannel, which takes a request record from the adapter's stack, and comes back through
 * camATAReturn, which returns the record, maps the result and hands the task to ChannelReturn.
 * Cache commands use the same records but have no task behind them. Compare and XOR run on the
 * processor and call XORReturn before they return. The record stacks, DeviceInfo and SystemFlag
 * are engine state shared by these paths.
 */
#include "raiddriver/miniport/services.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "raiddriver/controller/controller_layer.h"
#include "raiddriver/engine/disk_task.h"
#include "raiddriver/engine/compare.h"
#include "raiddriver/engine/pending_calls.h"
#include "raiddriver/engine/task_completion.h"
#include "raiddriver/engine/prd.h"
#include "raiddriver/engine/seq_step.h"
#include "raiddriver/engine/sg_entry.h"
#include "raiddriver/engine/xor_request.h"

namespace kalvport {

namespace {

// Bounds each walk over a PRD list, so a list that lacks its last mark ends in driverFault instead
// of running on through memory.
constexpr unsigned kMaxPrdEntries = 64;

// Any adapter number but 0 gives the second extension. The result can be null, which both timeout
// routines test for.
HW_DEVICE_EXTENSION* extensionOf(Engine& e, UCHAR adapter) {
  return adapter == 0 ? e.FirstDeviceExtension : e.SecondDeviceExtension;
}

// What a controller request's result means for its disk task.
struct Outcome {
  UCHAR status;
  bool copyRegisters;
  bool raiseTimeout;
};

// The order of the tests matters: bits 2 to 5 count only when bit 0 is set and bit 1 is clear. So
// 0x05 is a timeout, while 0x04 alone is still done.
Outcome mapResult(UCHAR result, UCHAR flags, UCHAR error) {
  if (!(result & 0x03)) return {kTaskDone, bool(flags & TQ_READ_REGISTERS), false};
  if (result & 0x02) return {kTaskFlushed, false, false};
  if (result & 0x04) return {kTaskTimedOut, false, true};
  if (result & 0x08) return {0, false, false};
  if (result & 0x10) return {5, false, false};
  // For 0x21 the transfer kind decides: a command without DMA is a device error with its registers
  // copied, a DMA read looks at bit 6 of the error register (uncorrectable data) for a medium
  // error, and a DMA write falls through to the general failure.
  if (result & 0x20) {
    if (!(flags & TQ_DMA)) return {kTaskDeviceError, true, false};
    if (flags & TQ_TO_MEMORY) return {UCHAR(error & 0x40 ? kTaskMediumError : kTaskOtherFailure), false, false};
  }
  return {kTaskOtherFailure, false, false};
}

// The host bytes of the machine's memory at a physical address, as far as
// they run on contiguously (at most `want`).
struct HostRun {
  PUCHAR bytes;
  ULONG length;
};

HostRun hostRun(Engine& e, ULONG physical, ULONG want) {
  // Subtracting before comparing keeps the range test right even where base plus size would
  // overflow 32 bits. The run is cut at the buffer's end, so a caller may get less than it wanted
  // and has to loop.
  if (e.gBigBuffer && physical >= e.gPhysBigBuffer && physical - e.gPhysBigBuffer < e.gBigBufferSize)
    return {p_P2V(e, physical), std::min(want, e.gBigBufferSize - (physical - e.gPhysBigBuffer))};
  SCSI_PHYSICAL_ADDRESS pa{};
  pa.u.LowPart = physical;
  auto* v = static_cast<PUCHAR>(ScsiPortGetVirtualAddress(e.FirstDeviceExtension, pa));
  if (!v) driverFault("a PRD entry points at no memory");
  ULONG run = 0;
  // Called only for its length output, the number of bytes that stay physically contiguous from v;
  // the returned address is the one already known.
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
  // Returns at most one contiguous piece, within one entry, and steps to the next entry once this
  // one is used up. After the last entry the cursor stays where it is, so callers have to stop by
  // their own byte count.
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

void restoreTimeouts(Engine& e, UCHAR adapter) {
  if (HW_DEVICE_EXTENSION* ext = extensionOf(e, adapter)) e.cam().CAM_SetTimeoutTime(adapter, &ext->SavedTimeouts);
}

void raiseTimeout(Engine& e, UCHAR adapter) {
  HW_DEVICE_EXTENSION* ext = extensionOf(e, adapter);
  if (!ext) return;
  // The raised time goes into a copy, so SavedTimeouts still holds the values to restore. Bit 0x10
  // of SystemFlag marks the raise until camATAReturn sees a request return with status 0.
  CAM_TIMEOUTS raised = ext->SavedTimeouts;
  raised.Time[kAtaCommandTimeout] = 540;
  e.cam().CAM_SetTimeoutTime(adapter, &raised);
  e.SystemFlag |= 0x10;
}

// If no record is free or the controller refuses, the command is dropped and the caller is not
// told.
void submitCacheCommand(Engine& e, const UCHAR* cd, UCHAR feature) {
  UCHAR adapter = UCHAR(cd[0] / 4);
  TASK_QUE* q = AllocTaskQue(e, adapter, kTaskQueAta);
  if (!q) return;
  *q = TASK_QUE{};
  q->Completion = camCacheReturn;
  q->CompletionContext = &e;
  q->Channel = cd[0];
  q->Device = cd[1];
  q->Flags = TQ_ATA;
  q->Command = 0xEF;
  q->Features = feature;
  // There is no disk task to own this request, so the record names itself; camCacheReturn never
  // reads the owner.
  q->Owner = q;
  if (e.cam().CAM_SubmitATA(q) != 1) FreeTaskQue(e, adapter, kTaskQueAta, q);
}

}  // namespace

// ---- Disk tasks ----

BOOLEAN SubmitChannel(Engine& e, DISK_TASK* task) {
  // Set before anything can fail, so a task refused with FALSE is also left in the issued state.
  task->state = kTaskStateIssued;
  UCHAR adapter = UCHAR(task->channel / 4);
  TASK_QUE* q = AllocTaskQue(e, adapter, kTaskQueAta);
  if (!q) return FALSE;
  *q = TASK_QUE{};
  q->Completion = camATAReturn;
  q->CompletionContext = &e;
  q->Channel = task->channel;
  q->Device = task->device;
  q->Command = task->command;
  q->Owner = task;
  if (task->flags & kTaskFlagDataPhase) {
    if (!task->prdVirtual) driverFault("a data command without its PRD list");
    // The task's direction bit is passed on unshifted, so it has to have the same value as
    // TQ_TO_MEMORY, which mapResult tests on return.
    q->Flags = UCHAR((task->flags & kTaskFlagToMemory) | TQ_ADAPTABLE | TQ_DMA | TQ_ATA);
    q->ListCount = GetSGCount(task->prdVirtual);
    q->List = task->prdVirtual;
  } else {
    q->Flags = TQ_ADAPTABLE | TQ_ATA | TQ_READ_REGISTERS;
  }
  q->LbaLow = task->lba;
  q->LbaHigh = 0;
  // A sector count of 0 means 256, as in the ATA sector count register.
  q->Count = task->sectorCount ? task->sectorCount : 256;
  q->Features = task->feature;
  if (e.cam().CAM_SubmitATA(q) != 1) {
    FreeTaskQue(e, adapter, kTaskQueAta, q);
    return FALSE;
  }
  return TRUE;
}

void camATAReturn(TASK_QUE* record) {
  Engine& e = *static_cast<Engine*>(record->CompletionContext);
  // Everything the mapping reads is taken before the record goes back.
  const TASK_QUE done = *record;
  auto* task = static_cast<DISK_TASK*>(done.Owner);
  UCHAR adapter = UCHAR(done.Channel / 4);
  // Returned before ChannelReturn runs, so a task issued from there can take this very record.
  // From here on only the copy may be read.
  FreeTaskQue(e, adapter, kTaskQueAta, record);
  task->state = kTaskStateReturned;
  task->status = kTaskDone;
  if (done.Status == 0 && (e.SystemFlag & 0x10)) {
    e.SystemFlag &= UCHAR(~0x10);
    restoreTimeouts(e, adapter);
  }
  Outcome o = mapResult(done.Status, done.Flags, done.Error);
  task->status = o.status;
  // A failure always leaves an odd state, with the ATA error bit forced on: an image of 0x50
  // becomes 0x51. A success without register copy keeps kTaskStateReturned.
  if (o.status != kTaskDone) task->state = UCHAR(done.StatusImage | 1);
  else if (o.copyRegisters) task->state = done.StatusImage;
  if (o.copyRegisters) {
    task->error = done.Error;
    task->lba = done.LbaLow;
  }
  if (o.raiseTimeout) raiseTimeout(e, adapter);
  ChannelReturn(e, task);
}

void camCacheReturn(TASK_QUE* record) {
  Engine& e = *static_cast<Engine*>(record->CompletionContext);
  record->Status = mapResult(record->Status, record->Flags, record->Error).status;
  FreeTaskQue(e, UCHAR(record->Channel / 4), kTaskQueAta, record);
}

// The cursor counts the records in use and indexes the next free one. Null means an unknown
// adapter or kind, or a stack with nothing left.
TASK_QUE* AllocTaskQue(Engine& e, UCHAR adapter, UCHAR kind) {
  if (adapter >= kAdapters) return nullptr;
  if (kind == kTaskQueAta) {
    if (e.ATATaskCur[adapter] >= e.ATATaskQue[adapter].size()) return nullptr;
    return e.ATATaskQue[adapter][e.ATATaskCur[adapter]++];
  }
  if (kind == kTaskQueXor) {
    if (e.XORTaskCur[adapter] >= e.XORTaskQue[adapter].size()) return nullptr;
    return e.XORTaskQue[adapter][e.XORTaskCur[adapter]++];
  }
  return nullptr;
}

// Records may come back in any order. With A and B out the cursor is 2; returning A puts it in
// slot 1, then B goes into slot 0. Any kind but kTaskQueAta is taken as XOR, so it must match the
// one used for allocation.
void FreeTaskQue(Engine& e, UCHAR adapter, UCHAR kind, TASK_QUE* record) {
  if (adapter >= kAdapters) driverFault("a request record of no adapter");
  UCHAR& cur = kind == kTaskQueAta ? e.ATATaskCur[adapter] : e.XORTaskCur[adapter];
  if (cur == 0) driverFault("a request record given back twice");
  if (kind == kTaskQueAta) e.ATATaskQue[adapter][--cur] = record;
  else e.XORTaskQue[adapter][--cur] = record;
}

void CacheEnable(Engine& e, const UCHAR* cd) { submitCacheCommand(e, cd, 0x02); }
void CacheDisable(Engine& e, const UCHAR* cd) { submitCacheCommand(e, cd, 0x82); }

// ---- Hot plug ----

void camCheckDriveStatus(Engine& e, UCHAR channel, UCHAR device, UCHAR present) {
  if (channel >= 8 || device > 1) return;
  DEV_INFO& d = e.DeviceInfo[channel * 2 + device];
  d.Channel = channel;
  d.Device = device;
  // Until bit 0x02 of SystemFlag is set, a plug event only records the position's address.
  if (!(e.SystemFlag & 0x02)) return;
  if (present) {
    // The channel is initialized before the disk is enumerated, and the entry is published last,
    // because SetInfoToCorvel copies from DeviceInfo. If either call fails, the drive status is
    // left alone.
    if (e.cam().CAM_InitATAChannel(channel) == 1 && e.cam().CAM_EnumATADevice(&d)) {
      SetDriveStatus(e, channel, device, 1);
      SetInfoToCorvel(e, channel, device, 1);
    }
  } else {
    SetDriveStatus(e, channel, device, 2);
    SetInfoToCorvel(e, channel, device, 0);
  }
}

void SetInfoToCorvel(Engine& e, UCHAR channel, UCHAR device, UCHAR attached) {
  if (channel >= 8 || device > 1) return;
  ADAPTER_EXTENSION& ax = e.g_AdapterExtension[channel / 4];
  // Positions count from 0 within each adapter: channel 5, device 1 is slot 3 of adapter 1 but
  // entry 11 of DeviceInfo.
  unsigned slot = (channel % 4) * 2 + device;
  ax.setPresent(slot, attached == 1);
  if (attached == 1) ax.putDeviceRecord(slot, e.DeviceInfo[channel * 2 + device]);
}

// ---- Compare and XOR ----

void SubmitXOR(Engine& e, XOR_REQUEST* record) {
  // A missing list or unequal totals count as different, without any data being read.
  bool equal = record->prdList[0] && record->prdList[1] &&
               listBytes(record->prdList[0]) == listBytes(record->prdList[1]);
  if (equal) {
    ULONG left = listBytes(record->prdList[0]);
    PrdCursor a(e, record->prdList[0]), b(e, record->prdList[1]);
    HostRun ra{nullptr, 0}, rb{nullptr, 0};
    while (left && equal) {
      // Each side is refilled only when its run is used up, as the two lists may be split
      // differently. With 4096 + 4096 bytes against one run of 8192, the first pass compares 4096
      // and only the first list is refilled.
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
  // Both result bits are cleared first, so an earlier compare's answer cannot remain beside the
  // new one.
  if (step) step->flags = UCHAR((step->flags & ~(kStepEqual | kStepDifferent)) | (equal ? kStepEqual : kStepDifferent));
  XORReturn(e, step);
}

void SubmitXORCompute(Engine& e, XOR_REQUEST* record) {
  // The first null entry ends the lists, eight at most. With three lists, 0 and 1 are sources and
  // 2 is the destination.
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
        // A run may be shorter than asked, so each source is read until it has filled the chunk;
        // its cursor then stands at the next chunk.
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

// ---- Addresses ----

ULONG wV2P(Engine& e, PVOID address, ULONG* length) {
  if (!address) return 0;
  // The port driver writes the contiguous length through this pointer, so a caller that does not
  // want it gets the engine's scratch field.
  ULONG* len = length ? length : &e.v2pLength;
  return ScsiPortGetPhysicalAddress(e.FirstDeviceExtension, nullptr, address, len).u.LowPart;
}

PUCHAR p_P2V(Engine& e, ULONG physical) {
  if (!e.gBigBuffer || physical < e.gPhysBigBuffer || physical - e.gPhysBigBuffer >= e.gBigBufferSize) return nullptr;
  return e.gBigBuffer + (physical - e.gPhysBigBuffer);
}

// The whole length goes under one address, so the buffer has to be physically contiguous.
ULONG PBM_V2P(Engine& e, PVOID address, ULONG length, PUCHAR descriptor) {
  writeSg(descriptor, {wV2P(e, address), length});
  return 1;
}

// ---- Time ----

USHORT wGet55msecTicksSinceMidnight() {
  for (;;) {
    LONG high1 = KeTickCount.High1Time;
    ULONG low = KeTickCount.LowPart;
    LONG high2 = KeTickCount.High2Time;
    // Differing high parts mean the count was updated during the read, so it is read again.
    if (high1 == high2) return USHORT(low);
  }
}

USHORT hGetDaysSince1980() {
  LARGE_INTEGER t{};
  KeQuerySystemTime(&t);
  return USHORT(t.u.LowPart);
}

// ---- Geometry ----

ULONG wGetGeometry(Engine& e, UCHAR channel, UCHAR device, UCHAR flag) {
  if (channel >= 8 || device > 1) return 0;
  const DEV_INFO& d = e.DeviceInfo[channel * 2 + device];
  if (!(d.Flags & DEV_PRESENT)) return 0;
  std::uint64_t y = d.Cylinders, h = d.Heads, s = d.SectorsPerTrack, total = d.CapacityLow;
  // A cylinder count at the ATA limit of 16383 no longer tells the size, so it is derived from the
  // capacity: 78165360 sectors with 16 heads and 63 sectors give 77545. A disk with no geometry at
  // all gets 255 heads and 63 sectors, 16065 per cylinder.
  if (y >= 0x3FFF) {
    if (h * s == 0) return 0;
    y = total / (h * s);
  } else if (y == 0 && h == 0 && s == 0) {
    h = 255;
    s = 63;
    y = total / 16065;
  }
  // Flag 1 leaves out the last cylinder, which moves the result down by heads times sectors.
  if (flag == 1) {
    if (y == 0) return 0;
    --y;
  }
  // No last track, or a block that would cover sector 0 or run past the
  // disk's end: the disk cannot carry a configuration block.
  if (s == 0 || h * y == 0) return 0;
  // With 1024 cylinders, 16 heads and 63 sectors this is 63 * 16383 = 1032129. The 64-bit values
  // keep the product from wrapping before the range test.
  std::uint64_t lba = s * (h * y - 1);
  if (lba == 0 || lba > 0xFFFFFFFFu || lba + 5 > total) return 0;
  return ULONG(lba);
}

ULONG wReservedSectorLBA(Engine& e, UCHAR channel, UCHAR device) { return wGetGeometry(e, channel, device, 0); }

// ---- Channels ----

BOOLEAN InitChannel(Engine& e, UCHAR kind, UCHAR channel, UCHAR adapter) {
  if (kind == 0) {
    if (adapter >= kAdapters) return TRUE;
    for (unsigned i = adapter * 8u; i < adapter * 8u + 8; ++i) {
      e.blDiskFlag[i] &= UCHAR(~1);
      if (e.DeviceInfo[i].Flags & DEV_PRESENT) e.blDiskFlag[i] |= 1;
    }
  } else if (kind == 1 || kind == 2) {
    e.cam().CAM_ResetATAChannel(channel);
  }
  return TRUE;
}

// Channel 6, device 1 gives adapter 1, disk 5.
void MapIndex(UCHAR channel, UCHAR device, UCHAR* adapter, UCHAR* disk) {
  *adapter = UCHAR(channel / 4);
  *disk = UCHAR((channel % 4) * 2 + (device & 1));
}

UCHAR ChNumPerApt() { return UCHAR(kChannelsPerAdapter); }

BOOLEAN bCheckATA5(Engine& e, UCHAR channel, UCHAR device) {
  if (channel >= 8 || device > 1) return FALSE;
  UCHAR need = DEV_PRESENT | DEV_ATA | DEV_ATA5;
  return (e.DeviceInfo[channel * 2 + device].Flags & need) == need ? TRUE : FALSE;
}

UCHAR GetSGCount(const UCHAR* list) {
  for (unsigned i = 0; i < kMaxPrdEntries; ++i) {
    // Tests the flag in the entry's last byte directly, without decoding the entry.
    if (list[i * kPrdEntryBytes + 7] & kPrdLast) return UCHAR(i + 1);
  }
  driverFault("a PRD list without its last entry");
}

void EnableInt() {}

// No data moves in either call: a read leaves the caller's buffer as it was and still returns
// TRUE.
BOOLEAN ReadNonVolatileData(PVOID, ULONG, ULONG) { return TRUE; }
BOOLEAN WriteNonVolatileData(PVOID, ULONG, ULONG) { return TRUE; }
PVOID pGetNonVolatileMemVirtualAddress() { return nullptr; }

void WriteIndexUchar(Engine& e, PUCHAR base, ULONG index, UCHAR value) {
  e.cam().camWriteRegByte(registerAt(base, index), value);
}

UCHAR ReadIndexUchar(Engine& e, PUCHAR base, ULONG index) { return e.cam().camReadRegByte(registerAt(base, index)); }

}  // namespace kalvport

namespace kalvport {

void Engine::camCheckDriveStatus(UCHAR channel, UCHAR device, UCHAR present) {
  // The qualified name is needed, since the plain one would find this member and hide the free
  // function.
  kalvport::camCheckDriveStatus(*this, channel, device, present);
}

}  // namespace kalvport
