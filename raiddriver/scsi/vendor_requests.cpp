// The vendor requests of the management program: the report of the disks
// (E0 00), the forced configuration write (E0 01), direct sector access to
// a disk (E0 02 and 03) and a disk's SMART status (E1 02). Every position
// named in a CDB is checked before it indexes a table, and every reply is
// bounded by the caller's buffer.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/requests/cdb.h"
#include "raiddriver/engine/base/chores.h"
#include "raiddriver/engine/base/codes.h"
#include "raiddriver/engine/configuration/config_write.h"
#include "raiddriver/engine/requests/disk_access.h"
#include "raiddriver/engine/base/disk_geometry.h"
#include "raiddriver/engine/requests/disk_tasks.h"
#include "raiddriver/engine/base/pools.h"
#include "raiddriver/engine/layouts/prd_builders.h"
#include "raiddriver/engine/requests/request_core.h"
#include "raiddriver/engine/base/sense.h"
#include "raiddriver/engine/requests/sequence.h"
#include "raiddriver/engine/base/stream_map.h"
#include "raiddriver/scsi/handlers.h"
#include "raiddriver/engine/configuration/table_changes.h"

namespace kalvport {

namespace {

// The report: a 32-bit length (448), then 16 entries of 28 bytes, channel
// 0-7 and within it device 0-1: present, channel, device, 0, the
// reserved-sector LBA, the first 20 bytes of the model as IDENTIFY holds
// them.
constexpr ULONG kReportLength = 448;
constexpr ULONG kReportBytes = 4 + kReportLength;
constexpr std::size_t kReportEntryBytes = 28;
constexpr std::size_t kIdentifyModel = 54;
constexpr std::size_t kModelBytes = 20;
static_assert(16 * kReportEntryBytes == kReportLength);

void finish(Engine& e, REQ* r, unsigned entry) {
  LoadStatus(r, entry);
  GoodStatus(e, r);
}

bool diskPresent(Engine& e, UCHAR channel, UCHAR device) {
  return validSmartTarget(e, channel, device) && (e.tables.blDiskFlag[channel * 2 + device] & kDiskPresent);
}

void physical(Engine& e, REQ* r, bool write) {
  ULONG lba = ULONG(r->cdb[2]) << 24 | ULONG(r->cdb[3]) << 16 | ULONG(r->cdb[4]) << 8 | r->cdb[5];
  UCHAR channel = r->cdb[6], device = r->cdb[7], count = r->cdb[8];
  if (count == 0 || !r->sgList || !r->sgCount || std::uint64_t(count) * 512 > r->transferLength)
    return finish(e, r, kSenseInvalidField);
  if (!diskPresent(e, channel, device)) return finish(e, r, kSenseNoArray);  // selection time-out
  const DEV_INFO& info = e.adapterLayer.DeviceInfo[channel * 2 + device];
  std::uint64_t capacity = std::uint64_t(info.CapacityHigh) << 32 | info.CapacityLow;
  if (std::uint64_t(lba) + count > capacity) return finish(e, r, kSenseOutOfRange);
  SEQ_STEP* s = r->steps;
  InitSequence(r, s, kStepDispatch);
  auto* map = new (r->mapArea) STREAM_MAP{};
  STREAM_DESC* desc = &map->area[0];
  desc->lba = lba;
  desc->sectors = count;
  SG_ToPRD(r, r->sgList, desc, count);
  PrepareRawDiskAccess(e, s, channel, device, write ? kAtaWrite : kAtaRead, write ? kTaskFlagsWrite : kTaskFlagsRead,
                       desc);
  if (s->type != kStepDispatch) return;  // the task pool ran out: the request ends busy
  InitSequence(r, s + 1, kStepComplete);
}

}  // namespace

void ReportDevice(Engine& e, REQ* r) {
  std::array<UCHAR, kReportBytes> report{};
  writeLe32(report.data(), kReportLength);
  PUCHAR identify = nullptr;
  unsigned status = kSenseSuccess;
  for (UCHAR code = 0; code < 16; ++code) {
    UCHAR channel = UCHAR(code / 2), device = UCHAR(code % 2);
    if (!diskPresent(e, channel, device)) continue;
    if (!identify) {
      POOL_HDR* buffer = p_GetResource(e, r, kQueueData);
      if (!buffer) return finish(e, r, kSenseInternalFailure);
      identify = payload(buffer);
    }
    if (!blAccessDisk(e, kAtaIdentify, channel, device, 1, kTaskFlagsRead, 512, 0, identify, r)) {
      status = kSenseInternalFailure;
      continue;
    }
    PUCHAR entry = report.data() + 4 + code * kReportEntryBytes;
    entry[0] = 1;
    entry[1] = channel;
    entry[2] = device;
    writeLe32(entry + 4, wReservedSectorLBA(e, channel, device));
    std::memcpy(entry + 8, identify + kIdentifyModel, kModelBytes);  // as stored, bytes swapped in words
  }
  ULONG allocation = ULONG(r->cdb[7]) << 8 | r->cdb[8];
  ULONG n = replyRoom(r, std::min(allocation, kReportBytes));
  if (n) std::memcpy(r->data, report.data(), n);
  finish(e, r, status);
}

void SaveConfig(Engine& e, REQ* r) {
  UCHAR a = requestAdapter(r);
  // One configuration write at a time: a second one is tried again later.
  if (a >= kAdapters || (e.adapters[a].chores.blChoresToDo & kChoreWriting)) return finish(e, r, kSenseBusy);
  markArraysChanged(e, a);
  SetMappingMode(e);
  LoadStatus(r, kSenseSuccess);
  if (!p_sqInsertWriteConfigSeq(e, a, r)) return finish(e, r, kSenseBusy);
}

void ReadPhysical(Engine& e, REQ* r) { physical(e, r, false); }
void WritePhysical(Engine& e, REQ* r) { physical(e, r, true); }

void CGetSmartStatus(Engine& e, REQ* r) {
  UCHAR channel = r->cdb[6], device = r->cdb[8];
  if (!validSmartTarget(e, channel, device)) return finish(e, r, kSenseInvalidField);
  if (!(e.tables.blDiskFlag[channel * 2 + device] & kDiskPresent)) return finish(e, r, kSenseSuccess);
  if (replyRoom(r, 1)) r->data[0] = 0;
  SEQ_STEP* s = r->steps;
  InitSequence(r, s, kStepDispatch);
  PrepareSmartTask1(e, s, channel, device, kSmartReturnStatus);
  if (s->type != kStepDispatch) return;  // the task pool ran out: the request ends busy
  InitSequence(r, s + 1, kStepComplete);
}

}  // namespace kalvport
