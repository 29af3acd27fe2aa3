// The kernel services of the system that a miniport of this machine uses,
// in our own declarations. Time comes from the machine's virtual clock.
// Deferred procedure calls, event objects and the other objects a program
// holds handles to are tokens that the port driver made itself; anything
// else handed to these routines is refused. Each object has a type, and a
// reference taken to one (ObReferenceObjectBy...) is given back with
// ObDereferenceObject.
#pragma once

#include "platform/scsiport/miniport.h"

// The tick count: LowPart counts ticks of 55 ms; High1Time and High2Time are
// equal except while the count is being updated.
struct KSYSTEM_TIME {
  ULONG LowPart;
  LONG High1Time;
  LONG High2Time;
};

struct KDPC;
using PKDPC = KDPC*;
struct KEVENT;
using PKEVENT = KEVENT*;
using PKDEFERRED_ROUTINE = void (*)(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2);
enum KPROCESSOR_MODE : char { KernelMode = 0, UserMode = 1 };
struct OBJECT_TYPE {
  const char* Name;
};
using POBJECT_TYPE = OBJECT_TYPE*;

inline constexpr ULONG kTickMicroseconds = 55000;

extern "C" {

extern volatile KSYSTEM_TIME KeTickCount;

void KeQuerySystemTime(PLARGE_INTEGER CurrentTime);  // 100 ns units since 1601

PVOID MmAllocateContiguousMemory(ULONG NumberOfBytes, PHYSICAL_ADDRESS HighestAcceptableAddress);
PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID BaseAddress);

BOOLEAN KeInsertQueueDpc(PKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2);
BOOLEAN KeRemoveQueueDpc(PKDPC Dpc);
LONG KeSetEvent(PKEVENT Event, LONG Increment, BOOLEAN Wait);
void KeClearEvent(PKEVENT Event);
// The types objects are checked against: events, and deferred procedure
// calls (which on this machine are objects of the port driver's too).
extern POBJECT_TYPE const ExEventObjectType;
extern POBJECT_TYPE const KeDpcObjectType;

// The object a handle names, referenced. With an ObjectType, an object of
// another type is refused (STATUS_OBJECT_TYPE_MISMATCH) and not referenced;
// null accepts any type. STATUS_INVALID_HANDLE for a handle nothing made.
NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ULONG DesiredAccess, POBJECT_TYPE ObjectType,
                                   KPROCESSOR_MODE AccessMode, PVOID* Object, PVOID HandleInformation);
// A reference to an object given by its address: STATUS_SUCCESS only for an
// object of ObjectType that the port driver made; anything else is refused
// (and recorded) without being touched.
NTSTATUS ObReferenceObjectByPointer(PVOID Object, ULONG DesiredAccess, POBJECT_TYPE ObjectType,
                                    KPROCESSOR_MODE AccessMode);
void ObDereferenceObject(PVOID Object);

// The virtual-machine manager's mapping of a physical range into linear
// memory. The linear address of a register window is a token that the
// register routines route to the device; 0xFFFFFFFF when nothing can be
// mapped there.
ULONG VMM_MapPhysToLinear(ULONG PhysicalAddress, ULONG Length, ULONG Flags);

}  // extern "C"

inline constexpr NTSTATUS STATUS_INVALID_HANDLE = NTSTATUS(0xC0000008);
inline constexpr NTSTATUS STATUS_OBJECT_TYPE_MISMATCH = NTSTATUS(0xC0000024);
