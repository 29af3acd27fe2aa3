// The engine's lists: one head per (queue, adapter), singly linked through
// the elements' first word; and the range-lock lists (held locks per array,
// free records per adapter).
#pragma once

#include "raiddriver/engine/base/pool_element.h"

namespace kalvport {

struct Engine;
struct DISK_TASK;
struct RANGE_LOCK;

// The head of a queue, lent to the subject that walks or relinks its list
// (the queues own the heads, engine_pools.h; the lists run through the
// elements, whose holders change them).
POOL_HDR*& queueHead(Engine& e, unsigned queue, unsigned adapter);
// Appends at the tail unless the item is on the list already; its link must be null.
void PutToQ_Bottom(Engine& e, POOL_HDR* item, unsigned queue, unsigned adapter);
void PutToQ_Top(Engine& e, POOL_HDR* item, unsigned queue, unsigned adapter);
// Pops the head and clears its link; null when the list is empty.
POOL_HDR* p_GetFromQ_Top(Engine& e, unsigned queue, unsigned adapter);
unsigned queueLength(Engine& e, unsigned queue, unsigned adapter);
// Returns a whole resource chain (linked through the resource link) to the
// free list of its kind, or to the adapter's free range locks for kinds 3 and 4.
void ReleaseLinkToQ(Engine& e, POOL_HDR* chain, unsigned kind, unsigned adapter);

// Search the lock queue by LBA:
// The first held lock of the array that overlaps [start, end); null when none.
RANGE_LOCK* p_SearchQ_WithLBA(Engine& e, UCHAR array, ULONG start, ULONG end);
// The same, ignoring the locks of conversion requests.
RANGE_LOCK* p_SearchQ_WithLBA_ExceptSource(Engine& e, UCHAR array, ULONG start, ULONG end);
// "NVM" queues are the range locks' lists, kept in NVMBuffer (the non-volatile stand-in).
void PutToNVM_QTop(Engine& e, RANGE_LOCK* lock, UCHAR array);
void RemoveFromNVMQ(Engine& e, RANGE_LOCK* lock, UCHAR array);
// which 0: a free record of the adapter; otherwise the head of array `which`'s list.
RANGE_LOCK* GetFromNVM_QTop(Engine& e, UCHAR which, UCHAR adapter);

// A channel's queue of waiting tasks (queue 16 + channel).
unsigned channelQueue(UCHAR channel);
// Puts a task into its channel's queue in elevator order from the disk's
// current LBA; a configuration write goes to the head.
void PutToSortedDiskQ(Engine& e, DISK_TASK* task, unsigned queue);

}  // namespace kalvport
