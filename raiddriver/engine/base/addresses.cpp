/*
 * Translates host addresses through the port driver, and physical ones back by plain offset
 * arithmetic within the engine buffer.
 */
#include "raiddriver/engine/base/addresses.h"

#include "raiddriver/engine/base/sg_entry.h"
#include "raiddriver/engine/base/adapter_layer_edit.h"

namespace kalvport {

ULONG wV2P(Engine& e, PVOID address, ULONG* length) {
  // A null address gives 0 and leaves the length unwritten.
  if (!address) return 0;
  ULONG* len = length ? length : &editAdapterLayer(e).v2pLength;
  return ScsiPortGetPhysicalAddress(e.entry.FirstDeviceExtension, nullptr, address, len).u.LowPart;
}

PUCHAR p_P2V(Engine& e, ULONG physical) {
  // The lower bound is tested before the subtraction, which is unsigned and would wrap for a
  // smaller address.
  if (!e.entry.gBigBuffer || physical < e.entry.gPhysBigBuffer || physical - e.entry.gPhysBigBuffer >= e.entry.gBigBufferSize) return nullptr;
  return e.entry.gBigBuffer + (physical - e.entry.gPhysBigBuffer);
}

ULONG PBM_V2P(Engine& e, PVOID address, ULONG length, PUCHAR descriptor) {
  writeSg(descriptor, {wV2P(e, address), length});
  return 1;
}

}  // namespace kalvport
