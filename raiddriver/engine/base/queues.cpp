/*
 * Keeps the engine's singly linked lists by rewriting the elements' own links, so no memory is
 * allocated and an element can be on one such list at a time. Resource chains run through a second
 * link, which lets ReleaseLinkToQ walk a request's chain while pushing its elements on free lists.
 */
#include "raiddriver/engine/base/queues.h"

#include <stdexcept>

#include "raiddriver/engine/base/engine.h"
#include "raiddriver/engine/base/pools_edit.h"

namespace kalvport {

POOL_HDR*& queueHead(Engine& e, unsigned queue, unsigned adapter) {
  if (queue >= kQueueCount || adapter >= kAdapters) throw std::out_of_range("no engine queue " + std::to_string(queue));
  // Queue 2 of adapter 1 is head 5. The reference lets callers replace the head itself.
  return editPools(e).p_QueueHead[queue * kAdapters + adapter];
}

void PutToQ_Bottom(Engine& e, POOL_HDR* item, unsigned queue, unsigned adapter) {
  // Walking the address of each link makes appending to an empty list and to a tail the same
  // store; the test for the item on the way keeps a second append from closing a loop.
  POOL_HDR** at = &queueHead(e, queue, adapter);
  while (*at) {
    if (*at == item) return;
    at = &(*at)->link;
  }
  item->link = nullptr;
  *at = item;
}

void PutToQ_Top(Engine& e, POOL_HDR* item, unsigned queue, unsigned adapter) {
  POOL_HDR*& head = queueHead(e, queue, adapter);
  // An item already on the list must not come here: pushing the head again would link it to
  // itself.
  item->link = head;
  head = item;
}

POOL_HDR* p_GetFromQ_Top(Engine& e, unsigned queue, unsigned adapter) {
  POOL_HDR*& head = queueHead(e, queue, adapter);
  POOL_HDR* item = head;
  if (!item) return nullptr;
  head = item->link;
  item->link = nullptr;
  return item;
}

unsigned queueLength(Engine& e, unsigned queue, unsigned adapter) {
  unsigned n = 0;
  for (POOL_HDR* p = queueHead(e, queue, adapter); p; p = p->link) ++n;
  return n;
}

void ReleaseLinkToQ(Engine& e, POOL_HDR* chain, unsigned kind, unsigned adapter) {
  if (adapter >= kAdapters) driverFault("resources of no adapter");
  while (chain) {
    POOL_HDR* next = chain->resourceLink;
    chain->resourceLink = nullptr;
    // Each push goes on top, so a chain A, B, C ends up as C, B, A.
    if (kind == 3 || kind == 4) {
      chain->link = e.pools.p_QueueFreeLock[adapter];
      editPools(e).p_QueueFreeLock[adapter] = chain;
    } else {
      PutToQ_Top(e, chain, kind, adapter);
    }
    chain = next;
  }
}

namespace {

RANGE_LOCK* lockOf(POOL_HDR* h) { return h ? recordOf<RANGE_LOCK>(h) : nullptr; }

RANGE_LOCK* search(Engine& e, UCHAR array, ULONG start, ULONG end, bool exceptSource) {
  if (array >= e.pools.p_QueueNVMHead.size() || start >= end) return nullptr;
  for (POOL_HDR* h = e.pools.p_QueueNVMHead[array]; h; h = h->link) {
    RANGE_LOCK* l = lockOf(h);
    if (exceptSource && l->owner && (l->owner->flags & kReqConversion)) continue;
    // Ranges that only touch do not overlap: a lock on [100, 200) does not stop a search for [200,
    // 300).
    if (l->start < end && l->end > start) return l;
  }
  return nullptr;
}

}  // namespace

RANGE_LOCK* p_SearchQ_WithLBA(Engine& e, UCHAR array, ULONG start, ULONG end) {
  return search(e, array, start, end, false);
}

RANGE_LOCK* p_SearchQ_WithLBA_ExceptSource(Engine& e, UCHAR array, ULONG start, ULONG end) {
  return search(e, array, start, end, true);
}

void PutToNVM_QTop(Engine& e, RANGE_LOCK* lock, UCHAR array) {
  if (array >= e.pools.p_QueueNVMHead.size()) driverFault("a range lock of no array");
  lock->hdr.link = e.pools.p_QueueNVMHead[array];
  editPools(e).p_QueueNVMHead[array] = &lock->hdr;
}

void RemoveFromNVMQ(Engine& e, RANGE_LOCK* lock, UCHAR array) {
  if (array >= e.pools.p_QueueNVMHead.size()) return;
  for (POOL_HDR** at = &editPools(e).p_QueueNVMHead[array]; *at; at = &(*at)->link) {
    if (*at == &lock->hdr) {
      *at = lock->hdr.link;
      lock->hdr.link = nullptr;
      return;
    }
  }
}

RANGE_LOCK* GetFromNVM_QTop(Engine& e, UCHAR which, UCHAR adapter) {
  POOL_HDR** head = nullptr;
  // Since 0 selects the free records, held locks can be popped here for arrays 1 and up.
  if (which == 0) {
    if (adapter >= kAdapters) return nullptr;
    head = &editPools(e).p_QueueFreeLock[adapter];
  } else {
    if (which >= e.pools.p_QueueNVMHead.size()) return nullptr;
    head = &editPools(e).p_QueueNVMHead[which];
  }
  POOL_HDR* h = *head;
  if (!h) return nullptr;
  *head = h->link;
  h->link = nullptr;
  return lockOf(h);
}

}  // namespace kalvport
