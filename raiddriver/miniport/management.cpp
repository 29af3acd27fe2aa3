/*
 * Answers the management program's control requests, whose buffer carries a signed header and a
 * data area that serves for both arguments and reply. SRB_IO_ConTrol_Proc checks the signature and
 * header, presets success and hands a Call to dispatch, which picks a handler by control code. A
 * handler tests the buffer's size, reads its arguments, calls the engine and writes the answer
 * over the same bytes. Requests finish at once, except that SMART queries and array creation,
 * deletion and renaming can be forwarded and finish later. The registered event, the deferred call
 * and the newer-layout switch live in the engine's console state, shared by all senders.
 */
#include "raiddriver/miniport/management.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/scsiport/kernel.h"
#include "raiddriver/byte_order.h"
#include "raiddriver/controller/pci_identity.h"
#include "raiddriver/engine/management/array_leds.h"
#include "raiddriver/engine/management/array_operations.h"
#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/requests/buffer_cache.h"
#include "raiddriver/engine/chores/chore_control.h"
#include "raiddriver/engine/management/console_ring.h"
#include "raiddriver/engine/management/control_requests.h"
#include "raiddriver/engine/adapter/controller_requests.h"
#include "raiddriver/engine/management/enclosure_check.h"
#include "raiddriver/engine/base/engine_settings.h"
#include "raiddriver/engine/management/event_log.h"
#include "raiddriver/engine/configuration/lun_def.h"
#include "raiddriver/engine/requests/request_core.h"
#include "raiddriver/engine/chores/chore_rates.h"
#include "raiddriver/engine/management/console_state_edit.h"
#include "raiddriver/engine/adapter/channel_services.h"

namespace kalvport {

namespace {

using iocontrol::kHeaderBytes;

constexpr ULONG kInterfaceVersion = 0x00110001;
constexpr std::size_t kAryDefBytes = sizeof(ARY_DEF);
constexpr std::size_t kBlkDiskBytes = sizeof(BLK_DISK);
constexpr ULONG kAdapterExtensionLength = ULONG(ADAPTER_EXTENSION::kBytes);
constexpr ULONG kConsoleReplyBytes = 4 + kRingRecords * kLogEventBytes;  // 884
// The Length each newer layout is announced with.
constexpr ULONG kNewerArrayTable = 8 * kAryDefBytes;  // 1088
// Eight entries of four bytes, as statusTable writes them.
constexpr ULONG kNewerStatusTable = 32;
constexpr ULONG kNewerEnclosureTable = 8 * enclosureinfo::kBytes;  // 192
// The announced Length, not the bytes needed: create reads up to data byte 89 and so asks holds
// for 90. Rename likewise announces 76 and needs 72.
constexpr ULONG kNewerCreate = 92;
constexpr ULONG kNewerRename = 76;

// A control request's buffer: the header, and the data from byte 28. Every
// read and write is within the buffer the request really has: a handler
// asks for the data bytes it touches (holds) before it touches one.
class ControlBuffer {
 public:
  // A request without a buffer gets size 0 whatever its transfer length says, so signed_ and holds
  // both fail and the null pointer is not read.
  explicit ControlBuffer(PSCSI_REQUEST_BLOCK srb)
      : bytes_(static_cast<PUCHAR>(srb->DataBuffer)), size_(bytes_ ? srb->DataTransferLength : 0) {}
  ULONG size() const { return size_; }
  // The size test comes first so that the compare stays inside the buffer. It covers the bytes up
  // to the signature's end and not the full header, which is why the caller still asks holds(0).
  bool signed_() const {
    return size_ >= iocontrol::kSignature + iocontrol::kSignatureBytes &&
           std::memcmp(bytes_ + iocontrol::kSignature, iocontrol::kSignatureText, iocontrol::kSignatureBytes) == 0;
  }
  // The header test must come before the subtraction, which is unsigned and would wrap for a short
  // buffer. With the 28-byte header, a buffer of 40 bytes holds 12 data bytes but not 13; holds(0)
  // asks for the header alone.
  bool holds(std::size_t dataBytes) const { return size_ >= kHeaderBytes && size_ - kHeaderBytes >= dataBytes; }
  // The header accessors do no checking of their own; they rely on SRB_IO_ConTrol_Proc having
  // passed holds(0) before any handler runs.
  ULONG code() const { return readLe32(bytes_ + iocontrol::kControlCode); }
  ULONG length() const { return readLe32(bytes_ + iocontrol::kLength); }
  void returnCode(ULONG v) { writeLe32(bytes_ + iocontrol::kReturnCode, v); }
  PUCHAR data(std::size_t at = 0) { return bytes_ + kHeaderBytes + at; }
  // The data readers are unchecked too. A handler must have asked holds for the offset plus the
  // width: 1, 2 or 4 bytes.
  UCHAR u8(std::size_t at) { return *data(at); }
  USHORT u16(std::size_t at) { return readLe16(data(at)); }
  ULONG u32(std::size_t at) { return readLe32(data(at)); }

 private:
  PUCHAR bytes_;
  ULONG size_;
};

// What a handler needs for one request. q refers to a local of SRB_IO_ConTrol_Proc, so a Call must
// not be kept past the handler's return; a forwarded request is carried on by its srb instead.
struct Call {
  Engine& e;
  HW_DEVICE_EXTENSION* ext;
  PSCSI_REQUEST_BLOCK srb;
  ControlBuffer& q;
};

// Leaves SrbStatus alone, so the preset success stands. Handlers also use it for arguments that
// name nothing, such as an array number out of range; the sender then sees success with the return
// code as the handler left it.
ControlOutcome done() { return ControlOutcome::Completed; }
ControlOutcome malformed(Call& c) {
  c.srb->SrbStatus = SRB_STATUS_ERROR;
  return ControlOutcome::Completed;
}
// Completed here means that this layer is finished with the request; the busy status is what asks
// for it to be sent again.
ControlOutcome busy(Call& c) {
  c.srb->SrbStatus = SRB_STATUS_BUSY;
  return ControlOutcome::Completed;
}

// Both conditions are needed: the program has announced the newer interface, and this request
// carries the layout's exact Length. That Length is the sender's claim, so handlers still check
// the real buffer with holds.
bool newer(Call& c, ULONG length) { return c.e.console.NewRaidApiExist == 1 && c.q.length() == length; }
// The clamp to kAdapters keeps loops and index checks built on this count inside the per-adapter
// tables.
UCHAR controllers(Engine& e) { return UCHAR(std::min<ULONG>(e.entry.gAdapterCount, kAdapters)); }
HW_DEVICE_EXTENSION* extensionOf(Engine& e, UCHAR adapter) {
  return adapter == 0 ? e.entry.FirstDeviceExtension : adapter == 1 ? e.entry.SecondDeviceExtension : nullptr;
}
// The extension of an array's controller, where its request waits for the
// configuration write the change started; the receiving one if that
// controller was never found.
HW_DEVICE_EXTENSION* arrayExtension(Call& c, UCHAR array) {
  HW_DEVICE_EXTENSION* ext = array / 4 < controllers(c.e) ? extensionOf(c.e, UCHAR(array / 4)) : nullptr;
  return ext ? ext : c.ext;
}

// ---- The wire records of the tables ----

void putAryDef(const ARY_DEF& d, PUCHAR out) {
  headToBytes(d, out);
  writeLe32(out + 24, d.watermark);
  writeLe16(out + 28, d.blockSize);
  writeLe16(out + 30, d.stripeSize);
  for (unsigned j = 0; j < 8; ++j) {
    const ARY_MEMBER& m = d.members[j];
    PUCHAR p = out + 32 + 4 * j;
    p[0] = m.state;
    p[1] = m.disk;
    p[2] = m.channel;
    p[3] = m.partner;
  }
  std::memcpy(out + 64, d.name, 64);
  out[128] = d.clearState;
  std::memset(out + 129, 0, 7);
}
// The tables step by sizeof while the writer uses fixed offsets; a structure change that altered
// the size would make records overlap or leave gaps, so it stops the build here.
static_assert(kAryDefBytes == 136);

void putBlkDisk(const BLK_DISK& d, PUCHAR out) {
  out[0] = d.state;
  out[1] = d.position;
  out[2] = d.channel;
  out[3] = d.device;
  std::memcpy(out + 4, d.serial, 8);
  writeLe32(out + 12, d.clearProgress);
  writeLe32(out + 16, d.usable);
  writeLe32(out + 20, d.watermark);
}
static_assert(kBlkDiskBytes == 24);

// ---- Arguments ----

// The disk index of a disk code (channel x 2 + device); kNoDisk for a code
// no present disk has.
UCHAR diskOfCode(Engine& e, ULONG code) {
  if (code >= 16) return kNoDisk;
  return bFindAssociatedBlock(e, 0, UCHAR(code / 2), UCHAR(code % 2));
}

// A name the sender's pointer names: its bytes up to a NUL or 64 of them.
// False when one of them lies outside the sender's memory.
bool nameAt(Call& c, ULONG address, UCHAR (&name)[kArrayNameBytes]) {
  std::memset(name, 0, sizeof name);
  for (ULONG i = 0; i < kArrayNameBytes; ++i) {
    if (!ScsiPortCopyFromClient(c.ext, c.srb, address + i, &name[i], 1)) return false;
    if (!name[i]) break;
  }
  return true;
}

// ---- The codes ----

ControlOutcome arrayTable(Call& c) {
  unsigned n = newer(c, kNewerArrayTable) ? 8 : 4;
  if (!c.q.holds(n * kAryDefBytes)) return malformed(c);
  for (unsigned i = 0; i < n; ++i) {
    putAryDef(c.e.tables.aryDef[i], c.q.data(i * kAryDefBytes));
    // Byte 129, kept 0 by the table's layout, is 1 while the array's
    // resynchronisation after an unclean stop is to run or runs.
    c.q.data(i * kAryDefBytes)[129] = c.e.writeMarks.resyncPending[i] ? 1 : 0;
  }
  c.q.returnCode(ULONG(n * kAryDefBytes));
  return done();
}

ControlOutcome adapterExtension(Call& c) {
  if (c.q.length() != kAdapterExtensionLength) return done();
  if (!c.q.holds(kAdapterExtensionLength)) return malformed(c);
  // The controller number shares its bytes with the reply, so it must be read before the copy
  // below overwrites it.
  ULONG controller = c.q.u32(0);
  if (controller >= controllers(c.e)) return done();
  const AdapterFound& a = c.e.adapters[controller].found;
  std::memcpy(c.q.data(), a.g_AdapterExtension.bytes().data(), kAdapterExtensionLength);
  // The register window as the bus places it, in place of the driver's own
  // mapping of it.
  writeLe32(c.q.data(ADAPTER_EXTENSION::kMemoryWindow), a.RegisterWindowBase);
  c.q.returnCode(kAdapterExtensionLength);
  return done();
}

ControlOutcome diskTable(Call& c) {
  const auto& disks = c.e.tables.blkDisk;
  if (!c.q.holds(disks.size() * kBlkDiskBytes)) return malformed(c);
  for (std::size_t i = 0; i < disks.size(); ++i) putBlkDisk(disks[i], c.q.data(i * kBlkDiskBytes));
  c.q.returnCode(ULONG(disks.size() * kBlkDiskBytes));
  return done();
}

// Codes 8 and 9: the array's check or rebuild, and pausing (3) or stopping
// (4) its chore. A check (0 or 5) of an array that rebuilds or does not
// work is refused with a record; a rebuild starts onto the disk code at 60
// (0) or resumes (5).
ControlOutcome chore(Call& c, bool rebuild) {
  // The array number is at byte 0 and the 32-bit subcommand at 8, hence 12 bytes. Only a fresh
  // rebuild reads byte 60, so the larger size is asked of that case alone.
  if (!c.q.holds(12)) return malformed(c);
  UCHAR array = c.q.u8(0);
  ULONG sub = c.q.u32(8);
  if (rebuild && sub == 0 && !c.q.holds(61)) return malformed(c);
  if (array >= kNoArray) return done();
  if (sub == 3 || sub == 4) {
    Stoppauserebuild_sync_conv(c.e, array, sub == 4 ? 1 : 0);
  } else if (sub == 0 || sub == 5) {
    if (!rebuild) {
      if (GetArrayStatus(c.e, array) & (kArrayRebuilding | kArrayNotFunctional)) StopSync(c.e, array);
      else StartCheckIntegrity(c.e, array);
    } else if (sub == 5) {
      StartRebuild(c.e, array, 0, 0);
    } else if (UCHAR code = c.q.u8(60); code < 16) {
      StartRebuild(c.e, array, UCHAR(code / 2), UCHAR(code % 2));
    }
  }
  return done();
}

// Refreshes the console's status entries and copies them out, four bytes for each array. An array
// rebuilding at 40 percent gives state 2 and percent 40. Where no chore is reported, only the
// state byte is written, so the percent byte keeps its earlier value.
ControlOutcome statusTable(Call& c) {
  unsigned n = newer(c, kNewerStatusTable) ? 8 : 4;
  if (!c.q.holds(4 * n)) return malformed(c);
  for (UCHAR k = 0; k < n; ++k) {
    auto& entry = editConsole(c.e).aryStatus[k];
    ULONG s = GetArrayStatus(c.e, k);
    auto set = [&](UCHAR state, ULONG percent) {
      entry[0] = state;
      entry[1] = UCHAR(percent);
    };
    // The order decides the answer. The no-such-array value is compared whole before any bit is
    // tested, and the paused bits come before the running ones, so a chore with both set is
    // reported as paused.
    if (s == kNoSuchArray) entry[0] = 0xFF;
    else if (s & kArrayRebuildPaused) set(5, RebuildPercentStatus(c.e, k));
    else if (s & kArrayConversionPaused) set(6, GetPecentageForConversion_Expansion(c.e, k));
    else if (s & kArrayCheckPaused) set(7, GetPercentageForSync(c.e, k));
    else if (s & kArrayChecking) set(3, GetPercentageForSync(c.e, k));
    else if (s & kArrayRebuilding) set(2, RebuildPercentStatus(c.e, k));
    else if (s & kArrayConverting) set(4, GetPecentageForConversion_Expansion(c.e, k));
    else entry[0] = (s & kArrayIdle) ? 0 : 0xFF;
    std::memcpy(c.q.data(4u * k), entry.data(), 4);
  }
  c.q.returnCode(4 * n);
  return done();
}

ControlOutcome progress(Call& c) {
  if (!c.q.holds(1)) return malformed(c);
  UCHAR k = c.q.u8(0);
  ULONG s = GetArrayStatus(c.e, k);
  // An existing array with no chore reports 100, as if finished; a missing one reports all ones.
  ULONG percent = 100;
  if (s == kNoSuchArray) percent = 0xFFFFFFFF;
  else if (s & (kArrayRebuildPaused | kArrayRebuilding)) percent = RebuildPercentStatus(c.e, k);
  else if (s & (kArrayConversionPaused | kArrayConverting)) percent = GetPecentageForConversion_Expansion(c.e, k);
  else if (s & (kArrayCheckPaused | kArrayChecking)) percent = GetPercentageForSync(c.e, k);
  // A byte sign-extended, as the program reads it.
  c.q.returnCode(percent == 0xFFFFFFFF ? percent : ULONG(LONG(static_cast<signed char>(UCHAR(percent)))));
  return done();
}

// Answers at once with 0 in byte 3 when checking is switched off or the position is out of range.
// Otherwise the question goes to the controller that owns the channel, and Forwarded tells the
// caller not to complete the request yet.
ControlOutcome smartStatus(Call& c) {
  if (!c.q.holds(4)) return malformed(c);
  c.q.returnCode(4);
  UCHAR which = c.q.u8(0), channel = c.q.u8(1), device = c.q.u8(2);
  if (!c.e.console.EnableCheckSmartStatus || which > 1 || channel > 7 || device > 1) {
    *c.q.data(3) = 0;
    return done();
  }
  // Four channels belong to each controller, so channel 5 is on controller 1.
  UCHAR controller = UCHAR(channel / 4);
  if (controller >= controllers(c.e) || !c.e.adapters[controller].requests.Device_Inquiry_Success) return done();
  if (!forwardSmartStatus(c.e, extensionOf(c.e, controller), c.srb, channel, device)) return busy(c);
  return ControlOutcome::Forwarded;
}

ControlOutcome announce(Call& c) {
  if (!c.q.holds(20)) return malformed(c);
  // Switches the newer layouts for the whole engine, not just for this sender; any value other
  // than 1 goes back to the older ones.
  editConsole(c.e).NewRaidApiExist = c.q.u32(16) == 1 ? 1 : 0;
  UCHAR chip = c.ext->ChipIndex;
  writeLe32(c.q.data(0), chip);
  writeLe32(c.q.data(4), kTessariVendorId);
  // A chip index outside the known identifiers would have no table entry, so the two device words
  // are then left as the sender filled them.
  if (chip >= kFirstChipIndex && chip < kFirstChipIndex + kKalvarixDeviceIds.size()) {
    writeLe32(c.q.data(8), GetKalvarixDeviceID(chip));
    writeLe32(c.q.data(12), GetKalvarixDeviceID(chip));
  }
  return done();
}

ControlOutcome enclosures(Call& c) {
  if (newer(c, kNewerEnclosureTable)) {
    if (!c.q.holds(kNewerEnclosureTable)) return malformed(c);
    std::memcpy(c.q.data(), c.e.console.enclosureInfo.data(), kNewerEnclosureTable);
    c.q.returnCode(kNewerEnclosureTable);
    return done();
  }
  if (!c.q.holds(8)) return malformed(c);
  UCHAR item = c.q.u8(0), channel = c.q.u8(1), device = c.q.u8(2);
  // The older layout refreshes the enclosure's state before reading it, so this call must precede
  // GetEnclosureStatusbychannel. The newer one copies the table as it stands.
  CheckEnclosureforold(c.e, channel, device);  // a position outside the table is not touched
  writeLe32(c.q.data(4), GetEnclosureStatusbychannel(c.e, item, channel, device));
  return done();
}

// Collects the arguments of either layout, resolves every member disk, makes sure of a request
// slot and only then changes the configuration. The newer layout carries disk codes and name
// inline at 18 and 26; the older one has pointers to them at 12 and 0.
ControlOutcome create(Call& c) {
  const bool newerLayout = newer(c, kNewerCreate);
  if (!c.q.holds(newerLayout ? 90 : 18)) return malformed(c);
  ULONG mode = c.q.u32(4);
  UCHAR count = c.q.u8(8);
  UCHAR rounded = newerLayout ? c.q.u8(9) : 0;
  ULONG block = ULONG(c.q.u16(16)) * 2;
  // This bound protects codes and disks, both eight entries long, and must stay ahead of the
  // copies that use count.
  if (count == 0 || count > 8) return done();  // no array of that many members
  UCHAR codes[8] = {};
  UCHAR name[kArrayNameBytes] = {};
  if (newerLayout) {
    std::memcpy(codes, c.q.data(18), count);
    std::memcpy(name, c.q.data(26), sizeof name);
  } else if (!ScsiPortCopyFromClient(c.ext, c.srb, c.q.u32(12), codes, count) || !nameAt(c, c.q.u32(0), name)) {
    return malformed(c);
  }
  UCHAR disks[8] = {};
  for (unsigned i = 0; i < count; ++i) {
    // One missing disk ends the request before anything has been created.
    disks[i] = diskOfCode(c.e, codes[i]);
    if (disks[i] >= kNoDisk) return done();
  }
  // The creation goes through the engine, behind the configuration write
  // it starts, and its return clears the new array's first sectors (an old
  // partition table). With no request slot free on the controller the array
  // would land on, nothing is made: the request is refused busy and sent
  // again, so no array is ever left with the old sectors.
  HW_DEVICE_EXTENSION* ext = arrayExtension(c, UCHAR((c.e.tables.blkDisk[disks[0]].channel & 7) / 4 * 4));
  if (!slotFree(c.e, UCHAR(ext->AdapterNumber))) return busy(c);
  UCHAR array = kNoArray;
  if (!CreateArray(c.e, name, disks, mode, count, block, rounded, &array)) return done();
  // The array exists by now, so busy is no longer a possible answer: a repeated request would try
  // to create it again. The slot was found free above, and losing it is treated as a driver fault.
  if (!Ping_Engine(c.e, arrayExtension(c, array), c.srb, kControlCreated, array))
    driverFault("a creation that lost the request slot it found free");
  return ControlOutcome::Forwarded;
}

ControlOutcome remove(Call& c) {
  if (!c.q.holds(8)) return malformed(c);
  UCHAR array = c.q.u8(0);
  bool deleted = array < kNoArray && DeleteArray(c.e, array);
  // The result is stored before the request is handed on, because a forwarded request is not
  // answered from here.
  writeLe32(c.q.data(4), deleted ? 1 : 0);
  if (!deleted) return done();
  if (Ping_Engine(c.e, arrayExtension(c, array), c.srb, kControlDeleted, array)) return ControlOutcome::Forwarded;
  // The array is gone whether or not a slot was free: say so, and let the
  // next inquiry of its controller find the targets anew.
  ForgetDeletedArray(c.e, array);
  return done();
}

ControlOutcome rename(Call& c) {
  const bool newerLayout = newer(c, kNewerRename);
  // The newer layout has the 64-byte name inline from byte 8, which makes 72; the older one needs
  // only the pointer at 4.
  if (!c.q.holds(newerLayout ? 72 : 8)) return malformed(c);
  UCHAR array = c.q.u8(0);
  UCHAR name[kArrayNameBytes] = {};
  if (newerLayout) std::memcpy(name, c.q.data(8), sizeof name);
  else if (!nameAt(c, c.q.u32(4), name)) return malformed(c);
  if (array >= kNoArray || !blRenameArray(c.e, array, name)) return done();
  // The name has already changed when busy is returned, so a repeated request sets the same name
  // again. That is why no slot is looked for beforehand, as create must do.
  if (!Ping_Engine(c.e, arrayExtension(c, array), c.srb, kControlComplete, array)) return busy(c);
  return ControlOutcome::Forwarded;
}

ControlOutcome convert(Call& c) {
  if (!c.q.holds(12)) return malformed(c);
  UCHAR array = c.q.u8(0);
  ULONG sub = c.q.u32(8);
  // A start reads as far as byte 48; pausing and resuming need no more than the 12 bytes checked
  // above.
  if (sub == 0 && !c.q.holds(49)) return malformed(c);
  if (array >= kNoArray) return done();
  switch (sub) {
    case 0: {
      UCHAR mode = c.q.u8(12), count = c.q.u8(14), rounded = c.q.u8(48);
      UCHAR current = c.e.tables.aryDef[array].memberCount;
      // Only the disks being added are listed. Growing from 4 members to 6 reads two codes, at 16
      // and 18. A count above 8 or not above the present one reads none, which keeps the loop
      // inside disks.
      unsigned added = count <= 8 && count > current ? unsigned(count - current) : 0;
      UCHAR disks[8] = {};
      for (unsigned k = 0; k < added; ++k) {
        disks[k] = diskOfCode(c.e, c.q.u16(16 + 2 * k));
        if (disks[k] >= kNoDisk) return done();
      }
      c.q.returnCode(StartConversion_Expansion(c.e, array, mode, count, disks, rounded));
      break;
    }
    case 3: Stoppauserebuild_sync_conv(c.e, array, 0); break;
    case 5: ReStartConvsionExpansion(c.e, array); break;
    default: break;
  }
  return done();
}

// The data holds the address of a handle, not the handle itself. The object reference taken here
// keeps the event alive after the sender closes its handle.
ControlOutcome registerEvent(Call& c) {
  if (!c.q.holds(4)) return malformed(c);
  ULONG handle = 0;
  if (!ScsiPortCopyFromClient(c.ext, c.srb, c.q.u32(0), &handle, sizeof handle)) return malformed(c);
  PVOID object = nullptr;
  if (ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(std::uintptr_t(handle)), 0, ExEventObjectType, KernelMode,
                                &object, nullptr) != STATUS_SUCCESS)
    return malformed(c);
  // The old event is released only after the new reference has succeeded, so a failed registration
  // leaves the old one in force, and registering the same event twice cannot drop its last
  // reference in between.
  if (c.e.console.fast_event) ObDereferenceObject(c.e.console.fast_event);
  editConsole(c.e).fast_event = static_cast<PKEVENT>(object);
  return done();
}

ControlOutcome forgetEvent(Call& c) {
  if (PKEVENT event = c.e.console.fast_event) {
    KeClearEvent(event);
    // The pointer is cleared before the reference is dropped, so the console state does not name
    // an event that may already be gone.
    editConsole(c.e).fast_event = nullptr;
    ObDereferenceObject(event);
  }
  return done();
}

void unregisterDpc(Engine& e) {
  if (PKDPC dpc = e.console.g_Dpc) {
    // A call still queued is taken off the queue before its reference is released; the queue would
    // otherwise point at an object that may be freed.
    KeRemoveQueueDpc(dpc);
    editConsole(e).g_Dpc = nullptr;
    ObDereferenceObject(dpc);
  }
  editConsole(e).g_EventID = 0xFFFFFFFF;
}

// The null test keeps a token of 0 from matching when nothing is registered.
bool isRegistered(Engine& e, ULONG token) {
  return e.console.g_Dpc && reinterpret_cast<std::uintptr_t>(e.console.g_Dpc) == std::uintptr_t(token);
}

ControlOutcome registerDpc(Call& c) {
  if (c.q.length() < 8 || !c.q.holds(8)) return malformed(c);
  ULONG token = c.q.u32(0), value = c.q.u32(4);
  // Token 0 withdraws the present registration and returns 1, even if there was none.
  if (token == 0) {
    unregisterDpc(c.e);
    c.q.returnCode(1);
    return done();
  }
  // Registering the same call again returns 0 and takes no second reference; the value sent with
  // it is not stored, so g_EventID stays as it was.
  if (isRegistered(c.e, token)) {
    c.q.returnCode(0);
    return done();
  }
  // Only a deferred call the system made: the driver queues it later, and
  // any other value would be an address of the caller's choosing.
  auto* dpc = reinterpret_cast<PKDPC>(std::uintptr_t(token));
  if (ObReferenceObjectByPointer(dpc, 0, KeDpcObjectType, KernelMode) != STATUS_SUCCESS) return malformed(c);
  if (c.e.console.g_Dpc) ObDereferenceObject(c.e.console.g_Dpc);
  editConsole(c.e).g_Dpc = dpc;
  editConsole(c.e).g_EventID = value;
  c.q.returnCode(1);
  return done();
}

// Withdraws the registration only when the token names the present one, so a sender with an
// outdated token gets 0 and leaves the current registration alone.
ControlOutcome unregister(Call& c) {
  if (!c.q.holds(4)) return malformed(c);
  bool registered = isRegistered(c.e, c.q.u32(0));
  if (registered) unregisterDpc(c.e);
  c.q.returnCode(registered ? 1 : 0);
  return done();
}

ControlOutcome writeCaches(Call& c) {
  if (!c.q.holds(4)) return malformed(c);
  bool on = c.q.u32(0) != 0;
  for (UCHAR ch = 0; ch < controllers(c.e) * 4; ++ch) {
    for (UCHAR d = 0; d < 2; ++d) {
      // Positions for which the refresh fails are skipped, and the request still completes with
      // success.
      if (!refreshDeviceInfo(c.e, ch, d)) continue;
      const UCHAR position[2] = {ch, d};
      if (on) CacheEnable(c.e, position);
      else CacheDisable(c.e, position);
    }
  }
  return done();
}

// A 32-bit value at data offset `at`.
ControlOutcome value32(Call& c, std::size_t at, ULONG v) {
  if (!c.q.holds(at + 4)) return malformed(c);
  writeLe32(c.q.data(at), v);
  return done();
}

ControlOutcome returnCode(Call& c, ULONG v) {
  c.q.returnCode(v);
  return done();
}

// Code 46: the write mode. Unless the driver writes through for real, the
// write-back buffer manager (when it runs) takes the arrays 0-3 back from
// write-through, except those whose sector 0 names a dynamic disk.
ControlOutcome writeMode(Call& c) {
  if (c.e.writeBack.BUF_CACHE && c.e.writeBack.RealWriteThrough == 0) {
    // Each bit of DynDrive stands for one array: with a value of 2, array 1 is left alone and the
    // others are taken back.
    for (UCHAR a = 0; a < kPbmDevices; ++a) {
      if (!((c.e.writeBack.DynDrive >> a) & 1)) PbmSetWriteThrough(c.e, a, 0);
    }
  }
  return returnCode(c, GetWriteMode(c.e));
}

// A byte argument at `at` (a rate or a switch).
template <typename Use>
ControlOutcome byteArgument(Call& c, std::size_t at, Use use) {
  if (!c.q.holds(at + 1)) return malformed(c);
  use(c.q.u8(at));
  return done();
}

ControlOutcome dispatch(Call& c) {
  Engine& e = c.e;
  using C = ControlCode;
  switch (ControlCode(c.q.code())) {
    case C::InterfaceVersion: return returnCode(c, kInterfaceVersion);
    case C::DefinedArrays: {
      ULONG defined = 0;
      // Four array slots for each controller, held to the table's eight: one controller counts
      // slots 0 to 3, two or more count all eight.
      for (unsigned i = 0; i < std::min<unsigned>(4u * e.entry.g_TotalAdapterNum, 8); ++i)
        defined += (e.tables.aryDef[i].flags & kAryDefined) ? 1 : 0;
      return returnCode(c, defined);
    }
    case C::Controllers: return returnCode(c, e.entry.g_TotalAdapterNum);
    case C::ArrayTable: return arrayTable(c);
    case C::AdapterExtension: return adapterExtension(c);
    case C::DiskTable: return diskTable(c);
    case C::PresentDisks: {
      ULONG present = 0;
      for (const BLK_DISK& d : e.tables.blkDisk) present += (d.state & kStateFound) ? 1 : 0;
      return returnCode(c, present);
    }
    case C::Check: return chore(c, false);
    case C::Rebuild: return chore(c, true);
    case C::ArrayStatus: return statusTable(c);
    case C::NotificationFlags:
      if (!c.q.holds(3)) return malformed(c);
      std::memset(c.q.data(), 0, 3);
      return returnCode(c, 3);
    case C::SetRebuildRate:
      if (!c.q.holds(1)) return malformed(c);
      return returnCode(c, SetRebuildRate(e, c.q.u8(0)) ? 1 : 0);
    case C::GetRebuildRate: return returnCode(c, GetRebuildRate(e));
    case C::EventCount:
      if (!c.q.holds(4)) return malformed(c);
      writeLe32(c.q.data(), ConsoleEventCount(e));
      return returnCode(c, 4);
    case C::ReadEvents:
      if (!c.q.holds(kConsoleReplyBytes)) return malformed(c);
      // The records start at data byte 4; the 884 bytes checked and returned include the four in
      // front of them.
      ReadConsoleEvents(e, c.q.data(4));
      return returnCode(c, kConsoleReplyBytes);
    case C::SmartStatus: return smartStatus(c);
    case C::Announce: return announce(c);
    case C::GetSmartCheck: return value32(c, 0, e.console.EnableCheckSmartStatus);
    case C::SetSmartCheck: return byteArgument(c, 0, [&](UCHAR v) { editConsole(e).EnableCheckSmartStatus = v; });
    case C::Enclosures: return enclosures(c);
    case C::CreateArray: return create(c);
    case C::DeleteArray: return remove(c);
    case C::SetSyncRate:
      if (!c.q.holds(4)) return malformed(c);
      // The check and conversion rates travel in byte 3 of a four-byte argument, unlike the
      // rebuild rate, which is in byte 0.
      return returnCode(c, SetSyncRate(e, c.q.u8(3)) ? 1 : 0);
    case C::GetSyncRate:
      if (!c.q.holds(4)) return malformed(c);
      *c.q.data(3) = UCHAR(GetSyncRate(e));
      return done();
    case C::Convert: return convert(c);
    case C::SetConversionRate:
      if (!c.q.holds(4)) return malformed(c);
      return returnCode(c, SetExpConvRate(e, c.q.u8(3)) ? 1 : 0);
    case C::GetConversionRate:
      if (!c.q.holds(4)) return malformed(c);
      *c.q.data(3) = UCHAR(GetExpConvRate(e));
      return done();
    case C::Nothing32:
    case C::Nothing47:
    case C::WriteBackManager:  // the write-back manager's, which is off
      return done();
    case C::GetCacheMode: return value32(c, 0, GetCacheMode(e));
    case C::SetHotSpare: return byteArgument(c, 0, [&](UCHAR v) { SetHotSpareStatus(e, v); });
    case C::GetHotSpare: return value32(c, 0, GetHotSpareStaus(e));
    case C::GetWriteMode: return writeMode(c);
    case C::RenameArray: return rename(c);
    case C::ClearLog:
      // Runs over every adapter slot, not just the controllers found.
      for (UCHAR a = 0; a < kAdapters; ++a) ClearLogEvent(e, a);
      return done();
    case C::RegisterEvent: return registerEvent(c);
    case C::ForgetEvent: return forgetEvent(c);
    case C::Progress: return progress(c);
    case C::WriteCaches: return writeCaches(c);
    case C::GlobalWriteThrough: return value32(c, 0, 0);  // write-through everywhere
    case C::EnclosureChannels: {
      ULONG withEnclosure = 0;
      for (UCHAR ch = 0; ch < controllers(e) * 4; ++ch) withEnclosure += channelHasEnclosure(e, ch) ? 1 : 0;
      return returnCode(c, withEnclosure);
    }
    case C::FixedFour:
      if (!c.q.holds(8)) return malformed(c);
      writeLe32(c.q.data(4), 4);
      return returnCode(c, 8);
    case C::RegisterDpc: return registerDpc(c);
    case C::UnregisterDpc: return unregister(c);
    default:
      // Success was preset before dispatch, so an unknown code has to put the refusal back itself.
      c.srb->SrbStatus = SRB_STATUS_INVALID_REQUEST;
      return done();
  }
}

}  // namespace

ULONG GetCacheMode(Engine& e) { return e.writeBack.BUF_CACHE; }
// The constant 0 is what writeMode returns, whatever it has just changed in the buffer manager.
ULONG GetWriteMode(Engine&) { return 0; }

ControlOutcome SRB_IO_ConTrol_Proc(Engine& e, HW_DEVICE_EXTENSION* ext, PSCSI_REQUEST_BLOCK srb) {
  // Set before the signature test so that a request that is not ours goes back with this status
  // already in place.
  srb->SrbStatus = SRB_STATUS_INVALID_REQUEST;
  ControlBuffer q(srb);
  if (!q.signed_()) return ControlOutcome::NotOurs;
  // The signature is there but not the whole header.
  if (!q.holds(0)) {
    srb->SrbStatus = SRB_STATUS_ERROR;
    return ControlOutcome::Completed;
  }
  srb->SrbStatus = SRB_STATUS_SUCCESS;
  Call c{e, ext, srb, q};
  return dispatch(c);
}

// FALSE covers both a completed request and one that is not ours; SrbStatus tells them apart. TRUE
// means the request is still under way and must not be completed by the caller.
BOOLEAN EngineRoutines::SRB_IO_ConTrol_Proc(Engine& e, HW_DEVICE_EXTENSION* ext, PSCSI_REQUEST_BLOCK srb) {
  return kalvport::SRB_IO_ConTrol_Proc(e, ext, srb) == ControlOutcome::Forwarded ? TRUE : FALSE;
}

}  // namespace kalvport
