// The engine's memory: two pools per adapter carved once from the driver's
// uncached buffer (a physically contiguous one for what the controller
// reads by DMA, and one for the records only the driver reads), the bump
// allocators over them, and the free lists built in them at start.
//
// One configuration (pool_sizes.h) gives the queue numbers, element sizes and counts:
// GetMemorySize sizes the uncached buffer from it and CreateEnginePools carves the free lists
// once. Every element starts with a POOL_HDR (pool_element.h: link, marker 0x5A, resource link);
// the typed records (REQ, DISK_TASK, ENGINE_EVENT, RANGE_LOCK, XOR_REQUEST, LOG_RECORD) have it as
// their first member.
#pragma once

#include "platform/scsiport/miniport.h"
#include "raiddriver/engine/base/pool_element.h"

namespace kalvport {

struct Engine;

// The pool sizes for MAX_CONCURRENT_THREAD request slots.
void GetMemorySize(Engine& e, ULONG* physical, ULONG* virtualSize, ULONG* minimumPhysical);

// Records both pools of an adapter as full, the physical one from its
// physical address aligned up; clears the engine state the start rebuilds.
void InitGlobal(Engine& e, ULONG physicalBase, PUCHAR virtualBase, ULONG physicalSize, ULONG virtualSize, UCHAR adapter);

// The physical pool's virtual address, from its physical base: once the
// adapter's engine can convert addresses (after InitGlobal).
void mapPhysicalPool(Engine& e, UCHAR adapter);

// Take bytes from the front of a pool; null when fewer are left. Nothing is
// ever given back.
PUCHAR p_AllocPhyMem(Engine& e, ULONG bytes, UCHAR adapter);
PUCHAR p_AllocVirMem(Engine& e, ULONG bytes, UCHAR adapter);

// Chain `count` elements of `elementBytes` in address order as the free
// list of `queue`; a list that does not fit is left empty.
void CreatePhyQueue(Engine& e, unsigned queue, ULONG elementBytes, USHORT count, UCHAR adapter);
void CreateVirQueue(Engine& e, unsigned queue, ULONG elementBytes, USHORT count, UCHAR adapter);
// The adapter's free list of range locks, in its share of NVMBuffer.
void CreateNVMQueue(Engine& e, UCHAR adapter, ULONG elementBytes, UCHAR count);

// Creates all of an adapter's free lists from the pool configuration, the
// large column when the physical pool is larger than the minimum.
void CreateEnginePools(Engine& e, UCHAR adapter);

// "Not too many chores already": the one-chore-per-controller rule.
// TRUE when a background chore may start for the array: no array of its
// adapter has a maintenance event, the chore buffer is free and two engine
// events are.
BOOLEAN blNotTooMuchChoresAlready(Engine& e, UCHAR array);

}  // namespace kalvport
