// What the controller's non-volatile store keeps of a conversion, so that
// one cut off by a restart resumes where it was rather than leaving an array
// half in its old layout and half in its new one.
//
// Each controller's store holds a record for each of its four array slots
// and one window (one conversion runs on a controller at a time):
//   0      "KCNV", then the layout's version (16 bits), 10 bytes of 0
//   16 + 256 x slot   the slot's record:
//     0    the target definition (136 bytes, its watermark the conversion's)
//     136  the array's serial (8 bytes), which the record belongs to
//     144  the state: 0 none, 1 converting, 2 finished (the definition is
//          the array's new one, which its disks may not show yet)
//     145  1 when the window's data is held
//     148  the window's first array sector (32 bits), 152 its sectors
//     156  each target member's device number (8 bytes): with the channel
//          the definition records, where its disk is found after a restart
//     164  the sum of bytes 0-163 (32 bits)
//     168  the slot's check point, apart from the conversion's record:
//          1 while a check runs (else 0), its kind (0 a check, 1 the
//          resynchronisation after an unclean stop), 2 bytes of 0, the
//          array's serial (8 bytes), the check's position (32 bits), the
//          sum of these 16 bytes (32 bits)
//     188  the slot's mark of writes outstanding: 1 from before the first
//          write to the array after a start or a quiet spell until the
//          writes are quiet again or the system stops in order (else 0), 3
//          bytes of 0, the array's serial (8 bytes), the sum of these 12
//          bytes (32 bits)
//   4096   the window's data: the sectors a pass read from the old layout,
//          kept until the new layout holds them
// Every record is written whole and each write is durable when it returns,
// so the record always names a state the disks are in: a pass writes the
// window and its record (state 1, window held) before it writes the new
// layout, and the record with the advanced watermark (no window) after.
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

inline constexpr ULONG kStoreRecordOffset = 16;
inline constexpr ULONG kStoreRecordBytes = 256;
inline constexpr ULONG kStoreWindowOffset = 4096;

enum class StoredConversion : UCHAR { None = 0, Converting = 1, Finished = 2 };

struct ConversionRecord {
  StoredConversion state = StoredConversion::None;
  ARY_DEF target{};       // the target (finished: the array's new definition)
  UCHAR serial[8]{};
  bool windowHeld = false;
  ULONG windowStart = 0;
  ULONG windowSectors = 0;
  UCHAR devices[8]{};
};

// The 136-byte definition to and from its stored form.
void encodeDefinition(const ARY_DEF& d, PUCHAR out);
void decodeDefinition(const UCHAR* in, ARY_DEF& d);
// A record to and from the 168 bytes of its slot; a slot that is not a
// sound record (zeros, another layout, a bad sum) decodes as none.
void encodeRecord(const ConversionRecord& record, PUCHAR out);
ConversionRecord decodeRecord(const UCHAR* in);

// How far a running check has come, so that one a restart cuts off goes on
// from there.
struct CheckPoint {
  bool running = false;
  bool resync = false;  // the resynchronisation after an unclean stop
  UCHAR serial[8]{};
  ULONG position = 0;
};

// Whether writes to the array may have been in flight: set before the first
// write after a start or a quiet spell, cleared once they are quiet again.
struct WriteMark {
  bool set = false;
  UCHAR serial[8]{};
};

// The array's record: none when the store cannot be read or holds none.
ConversionRecord readConversionRecord(Engine& e, UCHAR array);
// Writes the array's record; FALSE when the store refused it, or when no
// internal data buffer of the adapter was free to carry it.
BOOLEAN writeConversionRecord(Engine& e, UCHAR array, const ConversionRecord& record);
// The array's check point: not running when the store cannot be read or
// holds none. Writing one that is not running clears it.
CheckPoint readCheckPoint(Engine& e, UCHAR array);
BOOLEAN writeCheckPoint(Engine& e, UCHAR array, const CheckPoint& point);
// Whether a record can be carried to the store now: a data buffer of the
// adapter is free (the pool is shared with its internal requests, so a
// want of one passes).
bool conversionRecordCarrier(Engine& e, UCHAR adapter);

// The array slot's mark of writes outstanding: not set when the store
// cannot be read or holds none. Writing one that is not set clears it.
WriteMark readWriteMark(Engine& e, UCHAR array);
BOOLEAN writeWriteMark(Engine& e, UCHAR array, const WriteMark& mark);
// The window's data from and to the controller's store, `sectors` at the
// physically contiguous `physical`.
BOOLEAN readConversionWindow(Engine& e, UCHAR adapter, ULONG physical, ULONG sectors);
BOOLEAN writeConversionWindow(Engine& e, UCHAR adapter, ULONG physical, ULONG sectors);

}  // namespace kalvport
