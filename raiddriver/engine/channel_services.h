// Small channel routines the engine calls: the present disks of an adapter,
// channel resets, the index of a device, the ATA-5 check, the length of a PRD
// list, register access by index, and the non-volatile memory this board
// does not have.
#pragma once

#include "raiddriver/engine/engine.h"

namespace kalvport {

BOOLEAN InitChannel(Engine& e, UCHAR kind, UCHAR channel, UCHAR adapter);
void MapIndex(UCHAR channel, UCHAR device, UCHAR* adapter, UCHAR* disk);
UCHAR ChNumPerApt();
BOOLEAN bCheckATA5(Engine& e, UCHAR channel, UCHAR device);
// Entries up to and including the one marked last.
UCHAR GetSGCount(const UCHAR* list);
void EnableInt();

BOOLEAN ReadNonVolatileData(PVOID, ULONG, ULONG);
BOOLEAN WriteNonVolatileData(PVOID, ULONG, ULONG);
PVOID pGetNonVolatileMemVirtualAddress();

void WriteIndexUchar(Engine& e, PUCHAR base, ULONG index, UCHAR value);
UCHAR ReadIndexUchar(Engine& e, PUCHAR base, ULONG index);

}  // namespace kalvport
