// The request core: admission, the dispatch by operation code, the slots,
// the conversion window, the scatter/gather list and the request's passes.
#include <gtest/gtest.h>

#include <cstring>

#include "raiddriver/engine/base/addresses.h"
#include "raiddriver/engine/requests/cdb.h"
#include "raiddriver/engine/chores/events.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/engine/requests/request_core.h"
#include "raiddriver/engine/base/sense.h"
#include "raiddriver/engine/requests/sequence.h"
#include "raiddriver/engine/base/sg_entry.h"
#include "raiddriver/testing/engine_rig.h"
#include "raiddriver/engine/configuration/tables_edit.h"
#include "raiddriver/scsi/scsi_emulation_edit.h"
#include "raiddriver/engine/base/driver_entry_edit.h"
#include "raiddriver/engine/chores/chore_state_edit.h"

using namespace kalvport;
using namespace kalvport::testing;
using platform::scsiport::RequestBlock;

namespace {

// Sense key and ASC of a completed request, or what its status says.
struct Answer {
  UCHAR srb, key, asc;
  bool operator==(const Answer&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Answer& a) {
  return o << "srb " << int(a.srb) << " key " << int(a.key) << " asc " << int(a.asc);
}
Answer answerOf(const RequestBlock& r) {
  bool sense = (r.srb.SrbStatus & 0x3F) == SRB_STATUS_ERROR;
  return {r.srb.SrbStatus, UCHAR(sense ? r.sense[2] : 0), UCHAR(sense ? r.sense[12] : 0)};
}
constexpr Answer kAdmitted{SRB_STATUS_SUCCESS, 0, 0};
constexpr Answer kNoTarget{SRB_STATUS_SELECTION_TIMEOUT, 0, 0};
constexpr Answer kNotReady{0x84, 2, 0x04};
constexpr Answer kNoLun{0x84, 5, 0x25};
constexpr Answer kBadOpcode{0x84, 5, 0x20};
constexpr Answer kBadField{0x84, 5, 0x24};

void good(Engine& e, REQ* r) { GoodStatus(e, r); }

TEST(RequestCore, AdmissionOfStandardCommands) {
  struct Case {
    const char* name;
    UCHAR flags;      // of array (adapter x 4 + target)
    UCHAR adapter, target, lun, op;
    bool pseudo;      // the pseudo device enabled
    bool otherReady;  // another array is ready
    Answer expected;
  };
  const UCHAR ready = kAryDefined | kAryAccessible | kAryReady;
  const Case cases[] = {
      {"ready array", ready, 0, 1, 0, 0x00, true, false, kAdmitted},
      {"ready array, LUN 1", ready, 0, 1, 1, 0x00, true, false, kNoLun},
      {"defined, not ready", kAryDefined, 0, 2, 0, 0x00, true, false, kNotReady},
      {"defined and accessible, not ready", kAryDefined | kAryAccessible, 0, 3, 0, 0x25, true, false, kNotReady},
      {"undefined", 0, 0, 1, 0, 0x00, true, false, kNoTarget},
      {"undefined, INQUIRY", 0, 0, 1, 0, 0x12, true, false, kNoTarget},
      {"pseudo device INQUIRY", 0, 0, 0, 0, 0x12, true, false, kAdmitted},
      {"pseudo device, LUN 1", 0, 0, 0, 1, 0x12, true, false, kNoTarget},
      {"pseudo device switched off", 0, 0, 0, 0, 0x12, false, false, kNoTarget},
      {"pseudo device, another array ready", 0, 0, 0, 0, 0x12, true, true, kNoTarget},
      {"pseudo device, not INQUIRY", 0, 0, 0, 0, 0x00, true, false, kNoTarget},
      {"second adapter, ready", ready, 1, 0, 0, 0x00, true, false, kAdmitted},
      {"second adapter, target 0, INQUIRY", 0, 1, 0, 0, 0x12, true, false, kNoTarget},
      {"second adapter, defined", kAryDefined, 1, 3, 0, 0x00, true, false, kNotReady},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HarnessOptions o;
    o.controllers = 2;
    DriverHarness h(o);
    h.start();
    Engine& e = h.engine();
    editScsi(e).SCSI_Request.fill(&good);
    editEntry(e).EnPseudoAry = c.pseudo;
    editTables(e).aryDef[c.adapter * 4 + c.target].flags = c.flags;
    if (c.otherReady) editTables(e).aryDef[3].flags = ready;
    auto r = RequestBlock::scsi(c.target, c.lun, {c.op, 0, 0, 0, 36, 0}, 36);
    h.run(*r, c.adapter);
    EXPECT_EQ(answerOf(*r), c.expected);
    EXPECT_EQ(e.admission.lTaskCount + e.admission.lSecondTaskCount, 0u);
  }
}

// Index 8 (no array) reaches only the mode commands; above 8 nothing.
TEST(RequestCore, AdmissionWithoutAnArray) {
  DriverHarness h;
  h.start();
  Engine& e = h.engine();
  struct Case {
    UCHAR index, op;
    bool admitted;
  };
  for (Case c : {Case{8, 0x15, true}, Case{8, 0x1A, true}, Case{8, 0x55, true}, Case{8, 0x5A, true},
                 Case{8, 0x12, false}, Case{8, 0x00, false}, Case{9, 0x1A, false}, Case{0xFF, 0x5A, false}}) {
    REQ* r = p_rqGenerateREQ(e, 0, 0);
    ASSERT_NE(r, nullptr);
    r->arrayIndex = c.index;
    r->cdb[0] = c.op;
    EXPECT_EQ(blOK_ToProcess(e, r), c.admitted ? TRUE : FALSE) << int(c.index) << " " << int(c.op);
    if (!c.admitted) {
      EXPECT_EQ(r->srbStatus, SRB_STATUS_SELECTION_TIMEOUT);
      EXPECT_EQ(r->steps[0].type, kStepComplete);
    }
    ReleaseInternalREQ(e, r);
  }
  // Through the engine entry: an index past the tables is no array.
  for (UCHAR index : {UCHAR(8), UCHAR(0x5A), UCHAR(0xFF)}) {
    REQ* r = p_rqGenerateREQ(e, 0, 0);
    r->arrayIndex = index;
    r->cdb[0] = 0x28;
    r->srbStatus = SRB_STATUS_PENDING;
    SubmitRAID(e, r);
    EXPECT_EQ(r->srbStatus, SRB_STATUS_SELECTION_TIMEOUT) << int(index);
    ReleaseInternalREQ(e, r);
  }
}

TEST(RequestCore, DispatchByOperationCode) {
  DriverHarness h;
  h.start();
  Engine& e = h.engine();
  std::vector<std::string> calls;
  for (unsigned op = 0; op < e.scsi.SCSI_Request.size(); ++op)
    editScsi(e).SCSI_Request[op] = [&calls, op](Engine& en, REQ* r) {
      calls.push_back("scsi " + std::to_string(op));
      GoodStatus(en, r);
    };
  for (unsigned sub = 0; sub < e.scsi.ArrayRequest.size(); ++sub)
    editScsi(e).ArrayRequest[sub] = [&calls, sub](Engine& en, REQ* r) {
      calls.push_back("array " + std::to_string(sub));
      GoodStatus(en, r);
    };
  for (unsigned sub = 0; sub < e.scsi.ControllerRequest.size(); ++sub)
    editScsi(e).ControllerRequest[sub] = [&calls, sub](Engine& en, REQ* r) {
      calls.push_back("controller " + std::to_string(sub));
      GoodStatus(en, r);
    };
  editTables(e).aryDef[0].flags = kAryDefined | kAryAccessible | kAryReady;
  struct Case {
    UCHAR target, op, sub;
    const char* handler;  // empty: refused
    Answer answer;
  };
  const Case cases[] = {
      {0, 0x00, 0, "scsi 0", kAdmitted},
      {0, 0x28, 0, "scsi 40", kAdmitted},
      {0, 0x5F, 0, "scsi 95", kAdmitted},
      {0, 0x60, 0, "", kBadOpcode},
      {0, 0xA8, 0, "", kBadOpcode},   // READ(12)
      {0, 0xFF, 0, "", kBadOpcode},
      {0, 0xE0, 0, "array 0", kAdmitted},
      {0, 0xE0, 12, "array 12", kAdmitted},
      {0, 0xE0, 16, "", kBadField},
      {0, 0xE0, 0x21, "array 1", kAdmitted},  // the sub-code is the low five bits
      {0, 0xE0, 0x1F, "", kBadField},
      {0, 0xE1, 2, "controller 2", kAdmitted},
      {0, 0xE1, 3, "", kBadField},
      {0, 0xE1, 0x81, "", kBadField},        // the whole byte
      {2, 0xE0, 0, "array 0", kAdmitted},    // vendor codes skip the admission
      {2, 0x00, 0, "", kNoTarget},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.op) + "/" + std::to_string(c.sub));
    calls.clear();
    auto r = RequestBlock::scsi(c.target, 0, {c.op, c.sub, 0, 0, 0, 0});
    h.run(*r);
    EXPECT_EQ(answerOf(*r), c.answer);
    EXPECT_EQ(calls, *c.handler ? std::vector<std::string>{c.handler} : std::vector<std::string>{});
  }
}

// A request whose status stays pending because another slot took it over
// (as a management request that goes on in a new slot) frees its old slot.
TEST(RequestCore, ASlotWhoseRequestMovedIsFreed) {
  DriverHarness h;
  h.start();
  Engine& e = h.engine();
  editScsi(e).ControllerRequest[0] = &good;
  editScsi(e).ControllerRequest[1] = &good;
  HW_DEVICE_EXTENSION* ext = h.ext(0);
  auto submitIn = [&](PSCSI_REQUEST_BLOCK srb, UCHAR sub) {
    USHORT slot = 0;
    ASSERT_TRUE(blFindResource(e, ext, srb, &slot));
    REQ* r = &ext->Req[slot];
    ConvertRaidREQ(e, ext, srb, r);
    r->cdb[0] = 0xE1;
    r->cdb[1] = sub;
    SubmitRAID(e, r);
  };
  held(e).SRB_IO_ConTrol_Proc = [&](HW_DEVICE_EXTENSION*, PSCSI_REQUEST_BLOCK srb) {
    submitIn(srb, 0);
    return BOOLEAN(TRUE);
  };
  held(e).SRB_IO_CONTROL_Callback = [&](REQ* r) {
    if (r->cdb[1] != 0) return;
    r->ownerSrb->SrbStatus = SRB_STATUS_PENDING;  // the request goes on in a new slot
    submitIn(r->ownerSrb, 1);
  };
  for (int i = 0; i < 40; ++i) {
    auto r = RequestBlock::function(SRB_FUNCTION_IO_CONTROL);
    h.run(*r);
    ASSERT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS) << i;
  }
  EXPECT_EQ(e.admission.lTaskCount, 0u);
  for (const REQ& slot : ext->Req) EXPECT_EQ(slot.ownerSrb, nullptr);
}

// A request that finds the pools empty ends at once (selection time-out) and
// keeps nothing it took.
TEST(RequestCore, ARequestThatCannotGetItsResourcesGivesBackWhatItTook) {
  DriverHarness h;
  h.start();
  Engine& e = h.engine();
  editScsi(e).SCSI_Request.fill(&good);
  editTables(e).aryDef[0].flags = kAryDefined | kAryAccessible | kAryReady;
  std::vector<POOL_HDR*> taken;
  while (POOL_HDR* p = p_GetFromQ_Top(e, kQueueWorkRecords, 0)) taken.push_back(p);
  unsigned work = queueLength(e, kQueueWork, 0);
  auto r = RequestBlock::scsi(0, 0, {0x00});
  h.run(*r);
  EXPECT_EQ(r->srb.SrbStatus, SRB_STATUS_SELECTION_TIMEOUT);
  EXPECT_EQ(queueLength(e, kQueueWork, 0), work);
  EXPECT_EQ(e.admission.lTaskCount, 0u);
  for (POOL_HDR* p : taken) PutToQ_Top(e, p, kQueueWorkRecords, 0);
  auto again = RequestBlock::scsi(0, 0, {0x00});
  h.run(*again);
  EXPECT_EQ(again->srb.SrbStatus, SRB_STATUS_SUCCESS);
}

// A read or write of the stripe a conversion is moving waits in the parked
// queue until the conversion has moved past it.
TEST(RequestCore, TheStripeUnderConversionWaits) {
  const ULONG sectors = 1 << 16;
  for (const std::string& backend : diskBackendNames()) {
    SCOPED_TRACE(backend);
    EngineRig rig(backend, {{0, 0, sectors}});
    rig.defineDiskArray(0, 0, 0, 0, sectors);
    Engine& e = rig.e();
    const ULONG w = 1024, stripe = 256;
    editTables(e).aryDef[0].flags |= kAryConverting;
    // The target layout: the same disk in blocks of 256 (what lies below the
    // watermark is read through it).
    editTables(e).aryDef1[0] = editTables(e).aryDef[0];
    editTables(e).aryDef1[0].flags = kAryDefined | kAryConverting;
    editTables(e).aryDef1[0].blockSize = 256;
    editTables(e).aryDef1[0].stripeSize = 256;
    editTables(e).aryDef1[0].watermark = w;
    // Its chore runs (a paused conversion parks nothing).
    ENGINE_EVENT chore{};
    chore.flags = kEventInUse;
    chore.type = kEventConversion;
    editChores(e).p_evMaintenanceEvent[0] = &chore;
    struct Case {
      ULONG lba;
      bool parked;
    };
    std::vector<std::unique_ptr<RequestBlock>> parked;
    for (Case c : {Case{w - 1, false}, Case{w, true}, Case{w + stripe - 1, true}, Case{w + stripe, false}}) {
      SCOPED_TRACE(c.lba);
      auto r = mediaRequest(0, read10(c.lba, 1), 512, false);
      rig.h().port().submit(0, *r);
      rig.h().port().runUntilComplete(1'000'000);
      EXPECT_EQ(r->completed(), !c.parked);
      if (c.parked) parked.push_back(std::move(r));
    }
    EXPECT_EQ(queueLength(e, kQueueParked, 0), 2u);
    // A request the drain serves meanwhile leaves them there: the head is
    // tested again when it is taken from the queue.
    held(e).SubmitRAID = [&e](REQ* q) { PutToQ_Bottom(e, &q->hdr, kQueueParked, 0); };
    auto behind = mediaRequest(0, read10(0, 1), 512, false);
    rig.h().port().submit(0, *behind);
    rig.h().port().pump();
    held(e).SubmitRAID = nullptr;
    // The parked queue: the request outside the window first, then the two.
    std::vector<POOL_HDR*> order;
    while (POOL_HDR* q = p_GetFromQ_Top(e, kQueueParked, 0)) order.push_back(q);
    ASSERT_EQ(order.size(), 3u);
    PutToQ_Bottom(e, order[2], kQueueParked, 0);
    PutToQ_Bottom(e, order[0], kQueueParked, 0);
    PutToQ_Bottom(e, order[1], kQueueParked, 0);
    auto now = mediaRequest(0, read10(10, 1), 512, false);
    rig.h().port().submit(0, *now);
    rig.h().port().runUntilComplete(1'000'000);
    EXPECT_TRUE(now->completed());
    EXPECT_TRUE(behind->completed());
    EXPECT_EQ(queueLength(e, kQueueParked, 0), 2u);
    // The engine's second tick re-tests the head and leaves it while the
    // window has not moved.
    rig.h().passes(2);
    EXPECT_EQ(queueLength(e, kQueueParked, 0), 2u);
    editTables(e).aryDef1[0].watermark = w + stripe;
    ASSERT_TRUE(rig.h().port().runUntilComplete(10'000'000));
    for (auto& r : parked) EXPECT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS);
    EXPECT_EQ(queueLength(e, kQueueParked, 0), 0u);
    editChores(e).p_evMaintenanceEvent[0] = nullptr;
  }
}

// The engine turns the CDB's LBA and length into its own order while it
// works and back for a retry; a pass steps through the list, ending inside
// an entry.
TEST(RequestCore, RestoreAndAdvance) {
  DriverHarness h;
  h.start();
  Engine& e = h.engine();
  REQ* r = p_rqGenerateREQ(e, 0, 0);
  ASSERT_NE(r, nullptr);
  const UCHAR cdb[10] = {0x28, 0, 0x12, 0x34, 0x56, 0x78, 0, 0x01, 0x02, 0};
  std::memcpy(r->cdb, cdb, 10);
  SwapEndian10(r);
  EXPECT_EQ(readLe32(r->cdb + 2), 0x12345678u);
  EXPECT_EQ(readLe16(r->cdb + 7), 0x0102u);
  r->scsiStatus = kScsiBusy;
  r->srbStatus = 0x84;
  RestoreRequest(r);
  EXPECT_EQ(std::memcmp(r->cdb, cdb, 10), 0);
  EXPECT_EQ(r->scsiStatus, 0);
  EXPECT_EQ(r->srbStatus, SRB_STATUS_SUCCESS);
  RestoreRequest(r);  // not turned: left as it is
  EXPECT_EQ(std::memcmp(r->cdb, cdb, 10), 0);

  UCHAR list[4 * kSgEntryBytes];
  writeSg(list, {0x100000, 4096});
  writeSg(list + 8, {0x200000, 1024});
  writeSg(list + 16, {0x300000, 8192});
  writeSg(list + 24, {0x400000, 512});
  std::vector<UCHAR> bytes(4096 + 1024 + 8192 + 512);
  PUCHAR buffer = bytes.data();
  r->sgList = list;
  r->sgCount = 4;
  r->data = buffer;
  r->transferLength = 4096 + 1024 + 8192 + 512;
  r->passSectors = 12;  // 6,144 bytes: ends 1,024 bytes into the third entry
  AdvanceRequest(r);
  EXPECT_EQ(r->sgCount, 2);
  EXPECT_EQ(r->sgList, list + 16);
  EXPECT_EQ(readSg(r->sgList).Physical, 0x300000u + 1024);
  EXPECT_EQ(readSg(r->sgList).Length, 8192u - 1024);
  EXPECT_EQ(r->transferLength, 8192u - 1024 + 512);
  EXPECT_EQ(r->data, buffer + 6144);
  EXPECT_EQ(SectorsInSgEntries(r, 1), 14u);
  ReleaseInternalREQ(e, r);
}

// A pass that ends where an entry of the list ends leaves the next pass the
// entries after it, whole; one that ends inside an entry, that entry's rest.
TEST(RequestCore, APassStepsPastTheEntriesItUsedUp) {
  DriverHarness h;
  h.start();
  Engine& e = h.engine();
  struct Case {
    USHORT sectors;
    UCHAR left;           // entries left
    unsigned first;       // the first of them
    ULONG skipped;        // bytes of it used already
  };
  const ULONG lengths[] = {4096, 1024, 8192, 512};
  const Case cases[] = {
      {8, 3, 1, 0},      // the first entry exactly
      {10, 2, 2, 0},     // the first two exactly
      {12, 2, 2, 1024},  // into the third
      {1, 4, 0, 512},    // into the first
      {27, 0, 4, 0},     // all of them
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sectors);
    REQ* r = p_rqGenerateREQ(e, 0, 0);
    ASSERT_NE(r, nullptr);
    UCHAR list[4 * kSgEntryBytes];
    for (unsigned i = 0; i < 4; ++i) writeSg(list + i * kSgEntryBytes, {0x100000 * (i + 1), lengths[i]});
    std::vector<UCHAR> bytes(4096 + 1024 + 8192 + 512);
    r->sgList = list;
    r->sgCount = 4;
    r->data = bytes.data();
    r->transferLength = ULONG(bytes.size());
    r->passSectors = c.sectors;
    AdvanceRequest(r);
    EXPECT_EQ(r->sgCount, c.left);
    EXPECT_EQ(r->sgList, list + c.first * kSgEntryBytes);
    if (c.left) {
      EXPECT_EQ(readSg(r->sgList).Physical, 0x100000 * (c.first + 1) + c.skipped);
      EXPECT_EQ(readSg(r->sgList).Length, lengths[c.first] - c.skipped);
    }
    EXPECT_EQ(r->transferLength, bytes.size() - c.sectors * 512u);
    EXPECT_EQ(SectorsInSgEntries(r, 4), (bytes.size() - c.sectors * 512u) / 512);
    ReleaseInternalREQ(e, r);
  }
}

// The list of a READ(10) or WRITE(10): physically contiguous runs cut at
// 64 KB and at each discontinuity.
TEST(RequestCore, PrepareSgCutsAtDiscontinuitiesAnd64k) {
  for (bool scattered : {false, true}) {
    SCOPED_TRACE(scattered);
    HarnessOptions o;
    o.port.scatterRequestBuffers = scattered;
    DriverHarness h(o);
    h.start();
    Engine& e = h.engine();
    std::vector<std::pair<UCHAR, std::vector<SgEntry>>> seen;
    held(e).SubmitRAID = [&](REQ* r) {
      std::vector<SgEntry> list;
      for (unsigned i = 0; i < r->sgCount; ++i) list.push_back(readSg(r->sgList + i * kSgEntryBytes));
      seen.push_back({r->sgCount, list});
      LoadStatus(r, kSenseSuccess);
      RAID_Return(e, r);
    };
    auto r = mediaRequest(0, read10(0, 128), 0x10000, false);
    h.run(*r);
    ASSERT_EQ(seen.size(), 1u);
    ULONG total = 0;
    const auto& list = seen[0].second;
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_LE(list[i].Length, 0x10000u);
      total += list[i].Length;
      if (i) {
        EXPECT_NE(list[i - 1].Physical + list[i - 1].Length, list[i].Physical) << "adjacent pieces kept apart";
      }
    }
    EXPECT_EQ(total, 0x10000u);
    EXPECT_EQ(list.size(), scattered ? 17u : 1u);  // an unaligned buffer over 17 pages
  }
}

// An internal request's own list is one entry, never longer than its transfer.
TEST(RequestCore, AnOwnOneEntryListNeverClaimsMoreThanTheTransfer) {
  DriverHarness h;
  h.start();
  Engine& e = h.engine();
  REQ* r = p_rqGenerateREQ(e, 1, 0);  // the bare request
  ASSERT_NE(r, nullptr);
  POOL_HDR* buffer = p_GetFromQ_Top(e, kQueueData, 0);  // 4,352 contiguous bytes in a larger pool
  r->data = payload(buffer);
  r->transferLength = 512;
  ASSERT_TRUE(InitRequest(e, r));
  ASSERT_EQ(r->sgCount, 1);
  EXPECT_EQ(readSg(r->sgList).Length, 512u);
  EXPECT_EQ(readSg(r->sgList).Physical, wV2P(e, r->data));
  EXPECT_EQ(r->transferLength, 512u);
  EXPECT_TRUE(r->flags & kReqOwnSgList);
  ReleaseInternalREQ(e, r);
  PutToQ_Top(e, buffer, kQueueData, 0);
}

}  // namespace
