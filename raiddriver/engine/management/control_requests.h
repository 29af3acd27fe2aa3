// Control requests of the management program that go through the engine,
// so that they complete after the work they queued: the request as an
// engine no-op (Ping_Engine), a disk's SMART status, and the first write to
// a new array; and their return (SRB_IO_CONTROL_Callback), which the
// engine's completion calls. What a request still has to do is kept in its
// own slot (REQ::controlStage), never in a global.
#pragma once

#include <cstddef>

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

// The SRB_IO_CONTROL header at the start of a control request's buffer (28
// bytes, little-endian); the data follows at 28 whatever HeaderLength says.
namespace iocontrol {
inline constexpr std::size_t kHeaderLength = 0;
inline constexpr std::size_t kSignature = 4;
inline constexpr std::size_t kSignatureBytes = 8;
inline constexpr std::size_t kTimeout = 12;
inline constexpr std::size_t kControlCode = 16;
inline constexpr std::size_t kReturnCode = 20;
inline constexpr std::size_t kLength = 24;
inline constexpr std::size_t kHeaderBytes = 28;
inline constexpr char kSignatureText[] = "KALVARIX";
static_assert(sizeof kSignatureText == kSignatureBytes + 1 && kSignature + kSignatureBytes == kTimeout);
static_assert(kLength + 4 == kHeaderBytes);
}  // namespace iocontrol

// What a control request in a slot still has to do when the engine returns it.
inline constexpr UCHAR kControlNone = 0;
inline constexpr UCHAR kControlComplete = 1;        // nothing more: it completes
inline constexpr UCHAR kControlSmart = 2;           // the SMART result into the reply
inline constexpr UCHAR kControlDeleted = 3;         // the deleted array's controller forgets its inquiry
inline constexpr UCHAR kControlCreated = 4;         // the new array's first sectors are to be cleared
inline constexpr UCHAR kControlPartitionWrite = 5;  // they were written: it completes

// Takes a slot on `ext` and sends the request through the engine as a no-op
// (controller request 0) with `stage` for its return; SRB status pending.
// FALSE when no slot is free (nothing done).
BOOLEAN Ping_Engine(Engine& e, HW_DEVICE_EXTENSION* ext, PSCSI_REQUEST_BLOCK srb, UCHAR stage, UCHAR array);
// Sends the request as a SMART status read of (channel, device) through
// the engine of the channel's controller, its one-byte result landing in
// the reply's data byte 3. FALSE when no slot is free.
BOOLEAN forwardSmartStatus(Engine& e, HW_DEVICE_EXTENSION* ext, PSCSI_REQUEST_BLOCK srb, UCHAR channel, UCHAR device);

// An array deleted: its controller forgets its targets' inquiry, so that the
// system asks again, and the write-back buffer manager (when it runs) drops
// what it holds of the array, its dirty data included: nothing of it may
// reach the former members, or an array made later at the same index.
void ForgetDeletedArray(Engine& e, UCHAR array);

// The return of a control request the engine completed: SRB status 1 and
// what its stage asks. TRUE when the request goes on in its slot (the
// partition write of a new array, prepared here): the caller submits it
// again and its next return completes it.
BOOLEAN SRB_IO_CONTROL_Callback(Engine& e, REQ* request);

}  // namespace kalvport
