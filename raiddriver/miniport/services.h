// The adapter layer's services that join the engine to the controller
// access layer and the port driver: disk tasks as controller requests and
// back, the request records' stacks, the write-cache commands, hot plug,
// the compare and XOR services, address translation, time values, geometry
// and a few channel routines.
#pragma once

#include "raiddriver/engine/engine.h"

namespace kalvport {

inline constexpr UCHAR kTaskQueAta = 0;
inline constexpr UCHAR kTaskQueXor = 1;

// TRUE when the controller layer took the task; FALSE (nothing taken) when
// no request record was free or the controller refused.
BOOLEAN SubmitChannel(Engine& e, DISK_TASK* task);
// Completion routines of the controller requests (the engine is the record's context).
void camATAReturn(TASK_QUE* record);
void camCacheReturn(TASK_QUE* record);

TASK_QUE* AllocTaskQue(Engine& e, UCHAR adapter, UCHAR kind);
void FreeTaskQue(Engine& e, UCHAR adapter, UCHAR kind, TASK_QUE* record);

// SET FEATURES enable / disable write cache on (channel, device).
void CacheEnable(Engine& e, const UCHAR* channelAndDevice);
void CacheDisable(Engine& e, const UCHAR* channelAndDevice);

void camCheckDriveStatus(Engine& e, UCHAR channel, UCHAR device, UCHAR present);
// The adapter extension's device record of (channel, device), present or not.
void SetInfoToCorvel(Engine& e, UCHAR channel, UCHAR device, UCHAR attached);

// Compares the record's first two PRD lists, whole, and continues the
// owning step with bit 1 (equal) or bit 2 (different) of its flags.
void SubmitXOR(Engine& e, XOR_REQUEST* record);
// Computes destination = XOR of the sources over the lists' length (the
// last list named is the destination), then continues the owning step.
void SubmitXORCompute(Engine& e, XOR_REQUEST* record);

ULONG wV2P(Engine& e, PVOID address, ULONG* length = nullptr);
// An address inside the engine buffer; null for any other.
PUCHAR p_P2V(Engine& e, ULONG physical);
// One {physical address, length} descriptor of a buffer; 1.
ULONG PBM_V2P(Engine& e, PVOID address, ULONG length, PUCHAR descriptor);

USHORT wGet55msecTicksSinceMidnight();
USHORT hGetDaysSince1980();

// The first sector of the last track of the disk's geometry: where its
// configuration block lies. 0 for a disk that is absent or whose geometry
// leaves no safe place for the block.
ULONG wGetGeometry(Engine& e, UCHAR channel, UCHAR device, UCHAR flag);
ULONG wReservedSectorLBA(Engine& e, UCHAR channel, UCHAR device);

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
