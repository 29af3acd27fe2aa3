// Small channel routines the engine calls: the present disks of an adapter,
// channel resets, the index of a device, the ATA-5 check, the length of a PRD
// list, register access by index, and the controller's non-volatile store.
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

// Kind 0: the device-present bits (blDiskFlag bit 0) from the device records; 1 or 2: a channel reset.
BOOLEAN InitChannel(Engine& e, UCHAR kind, UCHAR channel, UCHAR adapter);
// (channel, device) as (adapter, the device's index 0-7 on it).
void MapIndex(UCHAR channel, UCHAR device, UCHAR* adapter, UCHAR* disk);
// "Channel number per adapter": 4.
UCHAR ChNumPerApt();
// For the request core: a request of the system has completed (drive changes
// reach the engine from now on).
void noteRequestCompleted(Engine& e);
// The adapter layer's copy of the device record at (channel, device) asked
// anew of the controller layer: TRUE when the device is there.
BOOLEAN refreshDeviceInfo(Engine& e, UCHAR channel, UCHAR device);
// TRUE when the device is present and ATA-5 or later (its device record's flags).
BOOLEAN bCheckATA5(Engine& e, UCHAR channel, UCHAR device);
// Entries up to and including the one marked last.
UCHAR GetSGCount(const UCHAR* list);
// "Enable interrupts": nothing to do, the controller layer enables its own.
void EnableInt();

// The adapter's non-volatile store, through the controller layer: `length`
// bytes at `offset` of the store to (read) or from (write) the physically
// contiguous memory at `physical`. A write is durable when it returns.
// FALSE when the controller has no store or refuses the range.
BOOLEAN ReadNonVolatileData(Engine& e, UCHAR adapter, ULONG physical, ULONG offset, ULONG length);
BOOLEAN WriteNonVolatileData(Engine& e, UCHAR adapter, ULONG physical, ULONG offset, ULONG length);
// The store is reached by the controller's DMA only: it has no address.
PVOID pGetNonVolatileMemVirtualAddress();

void WriteIndexUchar(Engine& e, PUCHAR base, ULONG index, UCHAR value);
UCHAR ReadIndexUchar(Engine& e, PUCHAR base, ULONG index);

// "Set info to Corvel": the management program's copy of a device (its record here) kept current.
// The adapter extension's device record of (channel, device), present or not.
void SetInfoToCorvel(Engine& e, UCHAR channel, UCHAR device, UCHAR attached);

}  // namespace kalvport
