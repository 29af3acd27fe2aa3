// The entry points the port driver calls after discovery: initialise,
// start I/O, interrupt, reset and adapter state, and the resume after a stop.
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

inline constexpr UCHAR kTargetsPerAdapter = 4;
inline constexpr UCHAR kSystemAsleep = 0x01;
inline constexpr UCHAR kSystemCompleted = 0x02;
inline constexpr UCHAR kSystemTimeoutRaised = 0x10;

BOOLEAN RaidHwInitialize(Engine& e, HW_DEVICE_EXTENSION* ext);
BOOLEAN RaidStartIo(Engine& e, HW_DEVICE_EXTENSION* ext, PSCSI_REQUEST_BLOCK srb);
BOOLEAN RaidInterrupt(Engine& e, HW_DEVICE_EXTENSION* ext);
BOOLEAN RaidResetController(Engine& e, HW_DEVICE_EXTENSION* ext, ULONG pathId);
BOOLEAN RaidAdapterState(Engine& e, HW_DEVICE_EXTENSION* ext, PVOID context, BOOLEAN saveState);
void RaidIwasWakedup(Engine& e, HW_DEVICE_EXTENSION* ext);
// Marks every pending maintenance event of the adapter's arrays to stop;
// TRUE only when there was none.
BOOLEAN StopMaintenence(Engine& e, HW_DEVICE_EXTENSION* ext);

}  // namespace kalvport
