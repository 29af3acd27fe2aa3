/*
 * Translates driver addresses to 32-bit physical ones through the port driver, and back again by
 * offset within the one big buffer.
 */
#include "raiddriver/engine/addresses.h"

#include "raiddriver/engine/sg_entry.h"

namespace kalvport {

ULONG wV2P(Engine& e, PVOID address, ULONG* length) {
  if (!address) return 0;
  // The port routine needs somewhere to store the length, so the engine's own field takes it when
  // the caller wants none.
  ULONG* len = length ? length : &e.v2pLength;
  return ScsiPortGetPhysicalAddress(e.FirstDeviceExtension, nullptr, address, len).u.LowPart;
}

PUCHAR p_P2V(Engine& e, ULONG physical) {
  // The lower bound is tested before the unsigned subtraction, which would wrap. With base 0x1000
  // and size 0x100, 0x10FF is inside and 0x1100 gives null.
  if (!e.gBigBuffer || physical < e.gPhysBigBuffer || physical - e.gPhysBigBuffer >= e.gBigBufferSize) return nullptr;
  return e.gBigBuffer + (physical - e.gPhysBigBuffer);
}

ULONG PBM_V2P(Engine& e, PVOID address, ULONG length, PUCHAR descriptor) {
  writeSg(descriptor, {wV2P(e, address), length});
  return 1;
}

}  // namespace kalvport
