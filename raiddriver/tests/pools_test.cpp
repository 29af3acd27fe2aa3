/*
 * Exercises the per-adapter memory pools and the queues carved from them, then the byte helpers.
 * Most pool tests start a driver on a simulated port and read the engine's lists directly,
 * comparing lengths with one table that has a column for the full buffer size and one for the
 * fallback size. Elements are taken and put back through the queue calls, so later checks in a
 * test depend on what earlier ones left in the lists.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "raiddriver/engine/base/byte_routines.h"
#include "raiddriver/engine/base/pools.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/testing/driver_harness.h"
#include "raiddriver/engine/chores/chore_state_edit.h"

using namespace kalvport;
using kalvport::testing::DriverHarness;
using kalvport::testing::HarnessOptions;

namespace {

// Element counts of one queue on one adapter: `large` with the full buffer, `small` when only the
// minimum size could be had.
struct Expected {
  unsigned queue;
  unsigned large, small;
};
const Expected kQueues[] = {
    {kQueueWork, 34, 4},        {kQueueData, 6, 2},       {kQueueChore, 1, 0},
    {kQueueReadBuffers, 2, 1},  {kQueueParityBuffers, 2, 1}, {kQueueAuxBuffers, 2, 1},
    {kQueueTasks, 132, 132},    {kQueueWorkRecords, 130, 130}, {kQueueRequests, 134, 134},
    {kQueueEvents, 8, 8},       {kQueueLog, 20, 20},      {kQueueXor, 8, 8},
};
// Indexed by queue number, not by position in kQueues. True means the elements must lie in
// pMemPool, false in pVirPool.
const bool kPhysical[kQueueCount] = {true, true, false, false, false, false, true, true, true, false,
                                     false, false, false, true};

// The range locks hang off a head of their own per adapter, so they are counted by walking the
// links rather than with queueLength.
unsigned freeLocks(Engine& e, unsigned a) {
  unsigned n = 0;
  for (POOL_HDR* p = e.pools.p_QueueFreeLock[a]; p; p = p->link) ++n;
  return n;
}

// Strictly rising addresses also rule out an element listed twice. An empty list passes, so the
// caller has to check the length separately. Only an element's start is held against the pool's
// end, not its last byte.
void expectChain(POOL_HDR* head, PUCHAR from, ULONG bytes, const char* what) {
  PUCHAR previous = nullptr;
  for (POOL_HDR* p = head; p; p = p->link) {
    auto* at = reinterpret_cast<PUCHAR>(p);
    EXPECT_EQ(p->marker, kPoolMarker) << what;
    EXPECT_GE(at, from) << what;
    EXPECT_LT(at, from + bytes) << what;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(at) % 8, 0u) << what;
    if (previous) {
      EXPECT_GT(at, previous) << what;
    }
    previous = at;
  }
}

TEST(Pools, EachAdapterGetsTheLargeListsInItsOwnPools) {
  HarnessOptions o;
  o.controllers = 2;
  DriverHarness h(o);
  h.start();
  Engine& e = h.engine();
  for (unsigned a = 0; a < 2; ++a) {
    for (const Expected& x : kQueues) {
      // The engine's second tick holds one event from the start.
      unsigned held = x.queue == kQueueEvents ? 1 : 0;
      EXPECT_EQ(queueLength(e, x.queue, a) + held, x.large) << "queue " << x.queue << " adapter " << a;
      bool physical = kPhysical[x.queue];
      expectChain(queueHead(e, x.queue, a), physical ? e.adapters[a].found.pMemPool : e.adapters[a].found.pVirPool,
                  physical ? e.entry.eng_buffer_size : e.entry.gVirtualSize, "pool");
    }
    EXPECT_EQ(freeLocks(e, a), 66u);
    EXPECT_EQ(e.pools.p_tkPool[a], queueHead(e, kQueueTasks, a));
    EXPECT_EQ(e.pools.wInitInaccessableMemSize[a], e.entry.gPhySize);
    // The pool's physical address is the big buffer's physical base plus the pool's offset inside
    // that buffer, so virtual and physical addresses must advance together for each adapter.
    EXPECT_EQ(e.pools.wInaccessablePhysical[a], e.entry.gPhysBigBuffer + (e.adapters[a].found.pMemPool - e.entry.gBigBuffer));
    EXPECT_LE(e.pools.wFreeInaccessablePoolSize[a], 8u + 32u);
    // Arrays are numbered four to an adapter: array 0 is adapter 0's first, array 4 adapter 1's.
    EXPECT_TRUE(blNotTooMuchChoresAlready(e, UCHAR(a * 4)));
  }
  // The last element of a list ends it.
  POOL_HDR* p = queueHead(e, kQueueData, 0);
  while (p->link) p = p->link;
  EXPECT_EQ(p->link, nullptr);
  EXPECT_EQ(e.chores.blMyMomSaidI_AmOldEnoughFor, 0x1F);
  EXPECT_EQ(e.chores.blBackgroundMaintenance, 0);
}

TEST(Pools, TheFallbackSizeGetsTheSmallListsAndNoChores) {
  HarnessOptions o;
  o.port.failUncachedCalls = {1};
  DriverHarness h(o);
  h.start();
  Engine& e = h.engine();
  // The small counts hold only at the minimum size, so the test stops here if the failed
  // allocation did not lead to it.
  ASSERT_EQ(e.entry.eng_buffer_size, e.entry.gMinPhySize);
  for (const Expected& x : kQueues) {
    unsigned held = x.queue == kQueueEvents ? 1 : 0;
    EXPECT_EQ(queueLength(e, x.queue, 0) + held, x.small) << "queue " << x.queue;
  }
  // The small chore list has no elements, so no array can get a chore buffer.
  for (UCHAR array = 0; array < 4; ++array) EXPECT_FALSE(blNotTooMuchChoresAlready(e, array));
}

TEST(Pools, AnEmptyListAnswersNullAndTakesItsElementsBack) {
  DriverHarness h;
  h.start();
  Engine& e = h.engine();
  std::vector<POOL_HDR*> taken;
  while (POOL_HDR* p = p_GetFromQ_Top(e, kQueueData, 0)) {
    EXPECT_EQ(p->link, nullptr);
    taken.push_back(p);
  }
  EXPECT_EQ(taken.size(), 6u);
  EXPECT_EQ(p_GetFromQ_Top(e, kQueueData, 0), nullptr);
  PutToQ_Top(e, taken[2], kQueueData, 0);
  EXPECT_EQ(p_GetFromQ_Top(e, kQueueData, 0), taken[2]);
  // The bottom insertion keeps an element once.
  PutToQ_Bottom(e, taken[0], kQueueParked, 0);
  PutToQ_Bottom(e, taken[1], kQueueParked, 0);
  // Adding taken[0] again neither duplicates nor moves it: the length stays 2 and it is still on
  // top. Had it moved to the bottom, taken[1] would come out first.
  PutToQ_Bottom(e, taken[0], kQueueParked, 0);
  EXPECT_EQ(queueLength(e, kQueueParked, 0), 2u);
  EXPECT_EQ(p_GetFromQ_Top(e, kQueueParked, 0), taken[0]);
  EXPECT_THROW(queueHead(e, kQueueCount, 0), std::out_of_range);
}

TEST(Pools, BumpAllocatorsAndListsThatDoNotFit) {
  DriverHarness h;
  h.start();
  Engine& e = h.engine();
  ULONG left = e.pools.wFreeInaccessablePoolSize[0];
  // A request for exactly what is left succeeds and brings the count to zero; the next 8 bytes are
  // refused.
  PUCHAR at = p_AllocPhyMem(e, left, 0);
  EXPECT_NE(at, nullptr);
  EXPECT_EQ(e.pools.wFreeInaccessablePoolSize[0], 0u);
  EXPECT_EQ(p_AllocPhyMem(e, 8, 0), nullptr);
  ULONG vleft = e.pools.wFreeAccessablePoolSize[0];
  // One byte too many is refused whole, and the free count stays as it was.
  EXPECT_EQ(p_AllocVirMem(e, vleft + 1, 0), nullptr);
  EXPECT_EQ(e.pools.wFreeAccessablePoolSize[0], vleft);
  // A list that does not fit is left empty.
  CreateVirQueue(e, kQueueXor, 64, USHORT(vleft / 64 + 1), 0);
  EXPECT_EQ(queueHead(e, kQueueXor, 0), nullptr);
  CreateNVMQueue(e, 0, ULONG(recordElement<RANGE_LOCK>()), 255);
  EXPECT_EQ(e.pools.p_QueueFreeLock[0], nullptr);
  // The refused list of 255 does not keep a later call from building the usual 66.
  CreateNVMQueue(e, 0, ULONG(recordElement<RANGE_LOCK>()), 66);
  EXPECT_EQ(freeLocks(e, 0), 66u);
}

TEST(Pools, ChoresNeedAFreeBufferTwoEventsAndNoMaintenanceOnTheAdapter) {
  HarnessOptions o;
  o.controllers = 2;
  DriverHarness h(o);
  h.start();
  Engine& e = h.engine();
  ENGINE_EVENT ev{};
  // Slot 2 belongs to adapter 0, so its event blocks arrays 0 to 3 but not array 4.
  editChores(e).p_evMaintenanceEvent[2] = &ev;
  EXPECT_FALSE(blNotTooMuchChoresAlready(e, 0));
  EXPECT_FALSE(blNotTooMuchChoresAlready(e, 3));
  EXPECT_TRUE(blNotTooMuchChoresAlready(e, 4));
  // The marker is not a real event, yet it blocks the adapter just the same.
  editChores(e).p_evMaintenanceEvent[2] = Engine::maintenanceMarker();
  EXPECT_FALSE(blNotTooMuchChoresAlready(e, 1));
  editChores(e).p_evMaintenanceEvent[2] = nullptr;
  // An adapter has a single chore buffer, so taking it blocks array 5 until it is returned.
  POOL_HDR* chore = p_GetFromQ_Top(e, kQueueChore, 1);
  EXPECT_FALSE(blNotTooMuchChoresAlready(e, 5));
  PutToQ_Top(e, chore, kQueueChore, 1);
  EXPECT_TRUE(blNotTooMuchChoresAlready(e, 5));
  // Eight events less the one held from the start leaves seven; this takes them all.
  for (int i = 0; i < 7; ++i) p_GetFromQ_Top(e, kQueueEvents, 1);
  EXPECT_FALSE(blNotTooMuchChoresAlready(e, 5));
  // Array 8 would fall on adapter 2, and this harness has only adapters 0 and 1.
  EXPECT_FALSE(blNotTooMuchChoresAlready(e, 8));
}

TEST(Pools, TheSizesHoldWhatTheEngineNeeds) {
  DriverHarness h;
  h.start();
  Engine& e = h.engine();
  EXPECT_GT(e.entry.gPhySize, e.entry.gMinPhySize);
  for (ULONG size : {e.entry.gPhySize, e.entry.gVirtualSize, e.entry.gMinPhySize}) EXPECT_EQ(size % 8, 0u);
  EXPECT_GE(kWorkElementPayload, 8 + 20 * sizeof(SEQ_STEP) + kMapAreaBytes);
  EXPECT_GE(kWorkRecordPayload, 32u + 220u);
  EXPECT_GE(kChoreBufferBytes, std::size_t(8) * kMaxBlockSectors * 512);
  EXPECT_GE(kNvmBytesPerAdapter, lockCount(16u) * sizeof(RANGE_LOCK));
}

TEST(ByteRoutines, FillCopyCompareClear) {
  UCHAR block[2048];
  // Byte i holds -i modulo 256: byte 2047 is 255 past a multiple of 256, which gives 0x01.
  ByteBlockFillPattern(block, 2048);
  EXPECT_EQ(block[0], 0x00);
  EXPECT_EQ(block[1], 0xFF);
  EXPECT_EQ(block[2], 0xFE);
  EXPECT_EQ(block[2047], 0x01);
  UCHAR other[2048];
  ByteBlockCopy(block, other, 2048);
  EXPECT_EQ(hByteBlockCompare(block, other, 2048), 2048);
  other[100] ^= 1;
  // The result is the number of leading bytes that match, so the full length means equal and 100
  // is the first difference.
  EXPECT_EQ(hByteBlockCompare(block, other, 2048), 100);
  ByteBlockFill(other, 10, 0xAB);
  EXPECT_EQ(other[9], 0xAB);
  EXPECT_EQ(other[10], block[10]);
  ByteBlockClr(other, 4);
  EXPECT_EQ(other[3], 0);
  EXPECT_EQ(other[4], 0xAB);
  // The count is in 4-byte words: 3 clears bytes 0 to 11 and leaves byte 12.
  WordBlockClr(other, 3);
  EXPECT_EQ(other[11], 0);
  EXPECT_EQ(other[12], block[12]);
  EXPECT_EQ(hSwapHalf(0x1234), 0x3412);
  EXPECT_EQ(wSwapWord(0x12345678), 0x78563412u);
}

TEST(ByteRoutines, ChecksumSumsWholeWordsAndPadsAShortLastOneWithZeros) {
  // Byte 5 is beyond the length and must not count.
  UCHAR b[8] = {0x01, 0x00, 0x00, 0x00, 0x02, 0x77, 0x77, 0x77};
  // The first word gives 1 and the padded byte 4 gives 2, hence 3.
  EXPECT_EQ(wGetChecksum(b, 5), 3u);
  EXPECT_EQ(wGetChecksum(b, 4), 1u);
  UCHAR w[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0};
  EXPECT_EQ(wGetChecksum(w, 8), 1u);  // carries dropped
  EXPECT_EQ(wGetChecksum(w, 0), 0u);
}

TEST(ByteRoutines, TheSerialIsTheTimeStampThenChannelAndDevice) {
  DriverHarness h;
  h.start();
  // advance takes a distance, so the present time is subtracted to land on 550,100 microseconds,
  // just past ten periods of 55,000. Bytes 2 to 5 of the serial then hold 10, low byte first.
  h.port().advance(10 * 55'000 + 100 - h.port().nowUs());
  UCHAR serial[8];
  Serialize(serial, 6, 1);
  LARGE_INTEGER now;
  // Read after Serialize, so the match of the low 16 bits relies on the simulated clock standing
  // still between the two.
  KeQuerySystemTime(&now);
  EXPECT_EQ(serial[0] | serial[1] << 8, now.u.LowPart & 0xFFFF);
  EXPECT_EQ(ULONG(serial[2] | serial[3] << 8 | serial[4] << 16 | serial[5] << 24), 10u);
  EXPECT_EQ(serial[6], 6);
  EXPECT_EQ(serial[7], 1);
}

}  // namespace
