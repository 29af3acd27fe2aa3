/*
 * Sizes the two memory pools of each adapter, records where they lie and cuts them into free
 * lists. The order of calls matters: GetMemorySize stores the minimum that CreateEnginePools
 * compares with, InitGlobal records base and size, and mapPhysicalPool supplies the virtual
 * address without which the physical lists come out empty. The free-size counters double as the
 * allocation cursor, so a list's place follows from the order of creation. A list that does not
 * fit is left empty, and no error is returned.
 */
#include "raiddriver/engine/base/pools.h"

#include <algorithm>
#include <new>

#include "raiddriver/engine/base/addresses.h"
#include "raiddriver/engine/base/engine.h"
#include "raiddriver/engine/base/pools_edit.h"
#include "raiddriver/engine/base/queues.h"

namespace kalvport {

namespace {

// Sizing and carving both take the slot count from here, so they agree: a setting of 0 counts as
// 1, one of 40 as 16.
unsigned threads(const Engine& e) {
  return std::clamp<unsigned>(e.entry.MAX_CONCURRENT_THREAD, 1, kMaxThreads);
}

// Builds `count` records of T at `memory` (value-initialised), chained in
// address order, each marked; returns the first or null.
template <typename T>
POOL_HDR* chainRecords(PUCHAR memory, std::size_t elementBytes, unsigned count) {
  if (!memory || count == 0) return nullptr;
  POOL_HDR* first = nullptr;
  POOL_HDR* previous = nullptr;
  for (unsigned i = 0; i < count; ++i) {
    // Value-initialising zeroes the header, so the last element's link is already null and ends
    // the list; the marker has to be written after it.
    POOL_HDR* h = headerOf(new (memory + std::size_t(i) * elementBytes) T{});
    h->marker = kPoolMarker;
    if (previous) previous->link = h;
    else first = h;
    previous = h;
  }
  return first;
}

struct PlainElement {
  POOL_HDR hdr;
};

template <typename T>
void createRecordQueue(Engine& e, unsigned queue, unsigned count, UCHAR adapter, bool physical) {
  std::size_t bytes = recordElement<T>() * count;
  PUCHAR memory = physical ? p_AllocPhyMem(e, ULONG(bytes), adapter) : p_AllocVirMem(e, ULONG(bytes), adapter);
  queueHead(e, queue, adapter) = chainRecords<T>(memory, recordElement<T>(), count);
}

void createPlainQueue(Engine& e, unsigned queue, std::size_t payloadBytes, unsigned count, UCHAR adapter, bool physical) {
  if (physical) CreatePhyQueue(e, queue, ULONG(plainElement(payloadBytes)), USHORT(count), adapter);
  else CreateVirQueue(e, queue, ULONG(plainElement(payloadBytes)), USHORT(count), adapter);
}

using Allocator = PUCHAR (*)(Engine&, ULONG, UCHAR);

void createPlainList(Engine& e, unsigned queue, ULONG elementBytes, USHORT count, UCHAR a, Allocator alloc) {
  queueHead(e, queue, a) = nullptr;
  // A size that cannot hold a header or would misalign the next element is refused before memory
  // is taken, and the list stays empty.
  if (elementBytes < sizeof(POOL_HDR) || elementBytes % kPoolAlignment) return;
  queueHead(e, queue, a) = chainRecords<PlainElement>(alloc(e, elementBytes * count, a), elementBytes, count);
}

// With initial 1000 and left 700, 300 bytes are gone and the piece starts at base + 300. A refused
// request leaves the counter alone, so a smaller one can still succeed.
PUCHAR take(PUCHAR base, ULONG initial, ULONG& left, ULONG bytes) {
  if (!base || bytes > left) return nullptr;
  PUCHAR at = base + (initial - left);
  left -= bytes;
  return at;
}

}  // namespace

void GetMemorySize(Engine& e, ULONG* physical, ULONG* virtualSize, ULONG* minimumPhysical) {
  unsigned t = threads(e);
  std::size_t work = plainElement(kWorkElementPayload);
  std::size_t data = plainElement(kInternalDataBytes);
  std::size_t parity = kReadBufferCount.large * plainElement(kReadBufferBytes) +
                       kParityBufferCount.large * plainElement(kParityBufferBytes) +
                       kAuxBufferCount.large * plainElement(kAuxBufferBytes);
  std::size_t smallParity = kReadBufferCount.small * plainElement(kReadBufferBytes) +
                            kParityBufferCount.small * plainElement(kParityBufferBytes) +
                            kAuxBufferCount.small * plainElement(kAuxBufferBytes);
  std::size_t phy = workCount(t).large * work + kDataCount.large * data +
                    kChoreCount.large * plainElement(kChoreBufferBytes) + parity;
  // The minimum counts 2t + 2 work elements while the small column carves 4: the two agree at t =
  // 1, and at t = 16 it is 34 against 4.
  std::size_t min = (2 * t + 2) * work + 2 * data + smallParity;
  // Each record list that CreateEnginePools takes from the virtual pool needs a term here. Range
  // locks have none because they live in NVMBuffer.
  std::size_t vir = taskCount(t) * recordElement<DISK_TASK>() + workRecordCount(t) * recordElement<WORK_RECORD>() +
                    requestCount(t) * recordElement<REQ>() + kEventCount * recordElement<ENGINE_EVENT>() +
                    kLogCount * recordElement<LOG_RECORD>() + kXorCount * recordElement<XOR_REQUEST>();
  editPools(e).wPHY_BUFFER_SIZE = ULONG(phy + 32);
  editPools(e).wMIN_PHY_BUFFER_SIZE = ULONG(min + 32);
  editPools(e).wVIR_BUFFER_SIZE = ULONG(vir + kVirtualPoolMargin);
  // Room to align each pool's start to the elements' alignment.
  *physical = ULONG(e.pools.wPHY_BUFFER_SIZE + kPoolAlignment);
  *virtualSize = ULONG(e.pools.wVIR_BUFFER_SIZE + kPoolAlignment);
  *minimumPhysical = e.pools.wMIN_PHY_BUFFER_SIZE;
}

void InitGlobal(Engine& e, ULONG physicalBase, PUCHAR virtualBase, ULONG physicalSize, ULONG virtualSize, UCHAR a) {
  ULONG aligned = ULONG(alignUp(physicalBase));
  ULONG shift = aligned - physicalBase;
  editPools(e).wInaccessablePhysical[a] = aligned;
  editPools(e).wInaccessableBufferAddress[a] = nullptr;  // its virtual address is set once the base is converted
  // A base of 0x1003 moves up to 0x1008, and the 5 bytes skipped come off the size; a pool no
  // larger than the shift counts as 0 instead of wrapping round.
  editPools(e).wInitInaccessableMemSize[a] = physicalSize > shift ? physicalSize - shift : 0;
  editPools(e).wFreeInaccessablePoolSize[a] = e.pools.wInitInaccessableMemSize[a];
  auto v = reinterpret_cast<std::uintptr_t>(virtualBase);
  ULONG vshift = ULONG(alignUp(v) - v);
  editPools(e).p_bAccessableBufferAddress[a] = virtualBase ? virtualBase + vshift : nullptr;
  editPools(e).wInitAccessableMemSize[a] = virtualSize > vshift ? virtualSize - vshift : 0;
  editPools(e).wFreeAccessablePoolSize[a] = e.pools.wInitAccessableMemSize[a];
}

void mapPhysicalPool(Engine& e, UCHAR a) {
  editPools(e).wInaccessableBufferAddress[a] = p_P2V(e, e.pools.wInaccessablePhysical[a]);
}

PUCHAR p_AllocPhyMem(Engine& e, ULONG bytes, UCHAR a) {
  return take(e.pools.wInaccessableBufferAddress[a], e.pools.wInitInaccessableMemSize[a],
              editPools(e).wFreeInaccessablePoolSize[a], bytes);
}

PUCHAR p_AllocVirMem(Engine& e, ULONG bytes, UCHAR a) {
  return take(e.pools.p_bAccessableBufferAddress[a], e.pools.wInitAccessableMemSize[a],
              editPools(e).wFreeAccessablePoolSize[a], bytes);
}

void CreatePhyQueue(Engine& e, unsigned queue, ULONG elementBytes, USHORT count, UCHAR a) {
  createPlainList(e, queue, elementBytes, count, a, p_AllocPhyMem);
}

void CreateVirQueue(Engine& e, unsigned queue, ULONG elementBytes, USHORT count, UCHAR a) {
  createPlainList(e, queue, elementBytes, count, a, p_AllocVirMem);
}

void CreateNVMQueue(Engine& e, UCHAR a, ULONG elementBytes, UCHAR count) {
  editPools(e).p_QueueFreeLock[a] = nullptr;
  // The product is formed in size_t and held against the adapter's share. Sixteen slots give 66
  // records of 56 bytes, 3,696 in all, in a share rounded up to 3,712.
  if (elementBytes < sizeof(RANGE_LOCK) || elementBytes % kPoolAlignment || std::size_t(elementBytes) * count > kNvmBytesPerAdapter)
    return;
  auto* area = reinterpret_cast<PUCHAR>(editPools(e).NVMBuffer.data()) + std::size_t(a) * kNvmBytesPerAdapter;
  editPools(e).p_QueueFreeLock[a] = chainRecords<RANGE_LOCK>(area, elementBytes, count);
}

void CreateEnginePools(Engine& e, UCHAR a) {
  // Adapter 0 clears the heads and the lock area of both adapters, so it has to come first;
  // running it again would drop adapter 1's lists.
  if (a == 0) {
    editPools(e).p_QueueHead.fill(nullptr);
    editPools(e).p_QueueFreeLock.fill(nullptr);
    editPools(e).p_QueueNVMHead.fill(nullptr);
    editPools(e).NVMBuffer.fill(std::byte{0});
  }
  unsigned t = threads(e);
  // A pool of exactly the minimum still selects the small column.
  bool large = e.pools.wInitInaccessableMemSize[a] > e.pools.wMIN_PHY_BUFFER_SIZE;
  auto n = [large](PoolCounts c) { return large ? c.large : c.small; };
  createPlainQueue(e, kQueueWork, kWorkElementPayload, n(workCount(t)), a, true);
  createPlainQueue(e, kQueueData, kInternalDataBytes, n(kDataCount), a, true);
  // The small column has no chore buffer, so this list stays empty and blNotTooMuchChoresAlready
  // refuses background chores on that adapter.
  createPlainQueue(e, kQueueChore, kChoreBufferBytes, n(kChoreCount), a, true);
  createPlainQueue(e, kQueueReadBuffers, kReadBufferBytes, n(kReadBufferCount), a, true);
  createPlainQueue(e, kQueueParityBuffers, kParityBufferBytes, n(kParityBufferCount), a, true);
  createPlainQueue(e, kQueueAuxBuffers, kAuxBufferBytes, n(kAuxBufferCount), a, true);
  createRecordQueue<DISK_TASK>(e, kQueueTasks, taskCount(t), a, false);
  createRecordQueue<WORK_RECORD>(e, kQueueWorkRecords, workRecordCount(t), a, false);
  createRecordQueue<REQ>(e, kQueueRequests, requestCount(t), a, false);
  createRecordQueue<ENGINE_EVENT>(e, kQueueEvents, kEventCount, a, false);
  createRecordQueue<LOG_RECORD>(e, kQueueLog, kLogCount, a, false);
  createRecordQueue<XOR_REQUEST>(e, kQueueXor, kXorCount, a, false);
  CreateNVMQueue(e, a, ULONG(recordElement<RANGE_LOCK>()), UCHAR(lockCount(t)));
  // Taken before any task is handed out, this is the lowest task's address; it does not follow the
  // head as tasks are popped.
  editPools(e).p_tkPool[a] = queueHead(e, kQueueTasks, a);
}

BOOLEAN blNotTooMuchChoresAlready(Engine& e, UCHAR array) {
  if (array >= 8) return FALSE;
  unsigned a = array / 4;
  for (unsigned j = a * 4; j < a * 4 + 4; ++j) {
    if (e.chores.p_evMaintenanceEvent[j]) return FALSE;
  }
  // The buffer and the events are looked at, not taken, so a TRUE holds only until another caller
  // takes one.
  if (!queueHead(e, kQueueChore, a)) return FALSE;
  return queueLength(e, kQueueEvents, a) >= 2 ? TRUE : FALSE;
}

}  // namespace kalvport
