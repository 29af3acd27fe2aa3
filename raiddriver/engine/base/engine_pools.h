// The engine's pools, under the system's names: their sizes, each adapter's
// physical and virtual pool areas, the free lists of every queue, the range
// locks' and the tasks' free lists, and the non-volatile stand-in buffer.
// Every subject reads them (the engine lends them as a const view, engine.h);
// the pools and queues (pools.cpp, queues.cpp) write them, through editPools
// (pools_edit.h). Other subjects take and give elements through the queues'
// routines (queues.h; queueHead lends a queue's head to the subject that
// walks or relinks its list) and set the physical pool's virtual address
// through mapPhysicalPool (pools.h).
#pragma once

#include <array>
#include <cstddef>

#include "raiddriver/engine/base/pool_element.h"
#include "raiddriver/engine/base/pool_sizes.h"

namespace kalvport {

struct EnginePools {
  ULONG wPHY_BUFFER_SIZE = 0, wMIN_PHY_BUFFER_SIZE = 0, wVIR_BUFFER_SIZE = 0;
  // By adapter.
  std::array<ULONG, kAdapters> wInaccessablePhysical{};  // the physical pool's physical base
  std::array<PUCHAR, kAdapters> wInaccessableBufferAddress{};
  std::array<ULONG, kAdapters> wInitInaccessableMemSize{}, wFreeInaccessablePoolSize{};
  std::array<PUCHAR, kAdapters> p_bAccessableBufferAddress{};
  std::array<ULONG, kAdapters> wInitAccessableMemSize{}, wFreeAccessablePoolSize{};
  std::array<POOL_HDR*, kQueueCount * kAdapters> p_QueueHead{};  // queue q of adapter a at q x kAdapters + a
  alignas(16) std::array<std::byte, kNvmBufferBytes> NVMBuffer{};
  std::array<POOL_HDR*, kAdapters> p_QueueFreeLock{};
  std::array<POOL_HDR*, 8> p_QueueNVMHead{};
  std::array<POOL_HDR*, kAdapters> p_tkPool{};
};

}  // namespace kalvport
