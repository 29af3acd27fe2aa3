// The engine's side of the write-back buffer manager (cache/): the services
// the manager asks for, over the engine's requests, and the hooks through
// which driver entry, the adapter layer, the request core, the timer and
// the configuration read reach it. Every hook is guarded by BUF_CACHE, and
// the manager exists only when driver entry found the switch still on and
// took its pool; with the switch off (as shipped) none of them enters it.
#pragma once

#include "raiddriver/cache/buffer_manager.h"
#include "raiddriver/engine/base/engine.h"

namespace kalvport {

struct BufferCache final : PbmServices {
  explicit BufferCache(Engine& engine) : e(engine), manager(*this) {}

  PbmRequest PBM_ReadRequest(PVOID request) override;
  void PBM_LinkRequest(PVOID request, PVOID task, ULONG taskFlags) override;
  PVOID PBM_BuildRequest(PUCHAR room, const PbmEngineRequest& what) override;
  void SubmitRAID(PVOID request) override;
  void RAID_Return(PVOID request, UCHAR srbStatus, UCHAR scsiStatus) override;
  void ResetRaid(UCHAR adapter) override;
  ULONG PBM_V2P(PVOID address, ULONG length, PUCHAR descriptor) override;

  Engine& e;
  BufferManager manager;
};

// Driver entry: the manager's contiguous pool of PbmCacheSize bytes, asked
// for again 1 MB smaller each time it is refused; below 1 MB the switch goes
// off. With a pool, the manager is made.
void PbmTakePool(Engine& e);
// For driver entry: the manager stays off for this load.
void switchOff(Engine& e);
// Initialise, once the adapter's engine runs: the pool carved. The devices
// follow when the configuration read has built the arrays (at once, if it
// is done already).
void PbmStart(Engine& e, UCHAR adapter);
// The configuration read's end: the arrays 0 to 3 as the manager's devices.
void PbmHandDevices(Engine& e);
// The request core's submission: READ(10) and WRITE(10) go to the manager
// (refused ones complete BUSY, for the port driver to send again), and so do
// SHUTDOWN and stop, which it holds until its dirty data is on the disks.
// TRUE when the manager took the request.
BOOLEAN PbmTakesRequest(Engine& e, REQ* request);
// The request core's completion: a request that carries a buffer task goes
// back to the manager (TRUE). Keeps DynDrive for requests of sector 0.
BOOLEAN PbmTakesReturn(Engine& e, REQ* request);
// The timer's pass: the manager's periodic flush.
void PbmTimer(Engine& e);
// The bus reset, in place of the engine's own.
void PbmReset(Engine& e, UCHAR adapter);
// For the management interface: an array deleted (its bit in `arrays`), and
// write-through switched for an array.
BOOLEAN PbmCleanDevice(Engine& e, UCHAR arrays);
void PbmSetWriteThrough(Engine& e, UCHAR array, UCHAR on);

}  // namespace kalvport
