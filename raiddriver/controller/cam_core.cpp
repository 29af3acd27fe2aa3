// The chip, its controller memory, sequence IDs, packets and lists, time-outs
// and the register and delay primitives.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "raiddriver/controller/chip_registers.h"
#include "raiddriver/controller/controller_layer.h"
#include "raiddriver/controller/pci_identity.h"

namespace kalvport {

namespace {

using namespace chip;

// The physical-layer value of a SATA port at initialisation.
ULONG phyValue(unsigned port, bool vchip) {
  // The two chips differ only in ports 0 and 1, whose values are swapped. Nothing checks the
  // index, so port must stay below 4 and count from the chip's first port, not be a channel
  // number.
  static constexpr ULONG normal[4] = {0x5EACC60, 0x5EACC40, 0x5EACC60, 0x5EACC80};
  static constexpr ULONG variant[4] = {0x5EACC40, 0x5EACC60, 0x5EACC60, 0x5EACC80};
  return vchip ? variant[port] : normal[port];
}

}  // namespace

PUCHAR registerAt(PUCHAR window, ULONG offset) {
  return reinterpret_cast<PUCHAR>(reinterpret_cast<std::uintptr_t>(window) + offset);
}

// Does not return. adapterOfMemory and checkConvertSG end in this call without a return value and
// depend on the throw.
void camFault(const char* what) { throw std::logic_error(std::string("controller layer fault: ") + what); }

ControllerLayer::ControllerLayer(ControllerServices& services) : services_(services) {
  for (UCHAR c = 0; c < kCamChannels; ++c) {
    // The routines keep pointers into this object's own target arrays, so the layer must stay at
    // one address for as long as a timer may call back. The time-out and the box poll of a channel
    // share one target.
    timeoutTargets_[c] = {this, c};
    channels[c].ATA_Timeout_Function = CamRoutine{&ControllerLayer::timeoutEntry, &timeoutTargets_[c]};
    channels[c].Chk_BOX_Function = CamRoutine{&ControllerLayer::boxPollEntry, &timeoutTargets_[c]};
    // Channel 0xFF with kind 0 is also what CAM_Init gives a port that is not there, so every
    // channel counts as absent until then.
    channels[c].gChnlConfig = {0xFF, 0, 0, 0};
    channels[c].gBOXConfig.Channel = kNoEnclosure;
    channels[c].gBOXConfig.Kind = kNoEnclosure;
  }
  for (UCHAR a = 0; a < kCamAdapters; ++a) {
    xorTargets_[a] = {this, a};
    adapters[a].XOR_Timeout_Function = CamRoutine{&ControllerLayer::xorTimeoutEntry, &xorTargets_[a]};
  }
}

void ControllerLayer::timeoutEntry(void* context) {
  auto* t = static_cast<TimeoutTarget*>(context);
  t->layer->ATA_Timeout(t->channel);
}

// ---- Registers and delays ----

UCHAR ControllerLayer::camReadRegByte(PUCHAR address) { return ScsiPortReadRegisterUchar(address); }
USHORT ControllerLayer::camReadRegWord(PUCHAR address) {
  return ScsiPortReadRegisterUshort(reinterpret_cast<PUSHORT>(address));
}
ULONG ControllerLayer::camReadRegDword(PUCHAR address) {
  return ScsiPortReadRegisterUlong(reinterpret_cast<PULONG>(address));
}
void ControllerLayer::camWriteRegByte(PUCHAR address, UCHAR value) { ScsiPortWriteRegisterUchar(address, value); }
void ControllerLayer::camWriteRegWord(PUCHAR address, USHORT value) {
  ScsiPortWriteRegisterUshort(reinterpret_cast<PUSHORT>(address), value);
}
void ControllerLayer::camWriteRegDword(PUCHAR address, ULONG value) {
  ScsiPortWriteRegisterUlong(reinterpret_cast<PULONG>(address), value);
}

void ControllerLayer::camStallExecution(USHORT units) {
  // One unit is 100 stalls of 100 microseconds, or 10 ms. The processor is held throughout, so
  // large values are costly.
  for (unsigned i = 0; i < unsigned(units) * 100; ++i) ScsiPortStallExecution(100);
}

// ---- The chip ----

void ControllerLayer::CAM_GetInfo(CAM_INFO* info) {
  *info = CAM_INFO{1, 10, 0, 12, 2, GetKalvarixDeviceID(0x14), kCamMemorySize, UCHAR(kChannelsPerAdapter), 1, 0, 24};
}

UCHAR ControllerLayer::CAM_Init(ADAPTER_INFO* info) {
  // Both checks come before any state or register is touched, so a refused call changes nothing.
  if (info->CamSize < kCamMemorySize || info->AdapterNumber >= kCamAdapters) return 0;
  const UCHAR a = info->AdapterNumber;
  ADAPTER_CONFIG& c = adapters[a].gAdapterConfig;
  c.IoBase[0] = info->IoBase0;
  c.IoBase[1] = info->IoBase1;
  c.IoBase[2] = info->IoBase2;
  c.Window = info->RegisterWindow;
  c.Bar4 = info->Bar4;
  auto start = reinterpret_cast<std::uintptr_t>(info->CamVirtual);
  // Rounds the start up to a multiple of 4: a start ending in 1 moves by 3, an aligned one by 0.
  // The physical address moves by the same amount, because physical addresses are later derived
  // from virtual offsets. Taking 4 off the size covers the largest shift; the minimum of 12500
  // bytes leaves exactly the 12496 of the layout.
  ULONG shift = ULONG((4 - start % 4) % 4);
  c.MemoryVirtual = static_cast<PUCHAR>(info->CamVirtual) + shift;
  c.MemoryPhysical = info->CamPhysical + shift;
  c.MemorySize = info->CamSize - 4;
  // CAMInitPacketQ writes no Kind into the ATA packets; the zero left here is what marks them as
  // ATA.
  std::memset(c.MemoryVirtual, 0, c.MemorySize);
  PUCHAR w = c.Window;
  adapters[a].HostBaseAddr = w;
  adapters[a].XORBaseAddr = registerAt(w, kXorBlock);
  // Channels are numbered across adapters, four to each: port 2 of adapter 1 is channel 6.
  for (unsigned p = 0; p < kChannelsPerAdapter; ++p) channels[a * 4 + p].ATABaseAddr = registerAt(w, channelBlock(p));

  // The old value is put back after the test, so the probe leaves the register as it was. SataKind
  // has to be known first, as the rest of the set-up branches on it.
  UCHAR old = rb(w, kKindProbe);
  wb(w, kKindProbe, kKindProbeValue);
  adapters[a].SataKind = rb(w, kKindProbe) == kKindProbeValue;
  wb(w, kKindProbe, old);
  if (adapters[a].SataKind) {
    wd(w, kChipControl, rd(w, kChipControl) | kChipControlLongBurst | kChipControlSata);
    // This dword also covers the event mask at 0x6E, which gets back the value just read; the mask
    // is therefore set afterwards, once the old events are gone.
    wd(w, kPlugEvents, rd(w, kPlugEvents) | kAllPortEvents);  // every plug and unplug event cleared
    wb(w, kEventMask, 0);                                      // and none masked
    wd(w, kPhySetup, (rd(w, kPhySetup) & ~kPhySetupHold) | kPhySetupEnable);
    camStallExecution(1);
    // Mask and value together fix bits 6 to 11 whatever was read: the mask clears 6, 7, 9 and 10,
    // and the OR sets 8 and 11.
    wd(w, kPhyTuning, (rd(w, kPhyTuning) & ~kPhyTuningMask) | kPhyTuningValue);
  } else {
    wd(w, kChipControl, rd(w, kChipControl) | kChipControlLongBurst);
  }
  adapters[a].VChip = !(rb(w, kVariantByte) & kVariantNormal);
  // CAM_ReInit writes this value back before it calls here again, so the channel layout below
  // comes out the same.
  c.SavedConfigValue = rd(w, kConfigValue);

  // Queues, sequences and pools. A poll or XOR time-out armed before a
  // re-initialisation is taken back, so that a wake-up leaves no second one.
  removeXorTimeout(a);
  for (unsigned ch = a * 4u; ch < a * 4u + 4; ++ch) removeBoxPoll(UCHAR(ch));
  adapters[a].XORQueueHead = adapters[a].XORQueueTail = 0;
  adapters[a].XORModuleNeedPush = 0;
  adapters[a].XORModuleBusy = 0;
  // 0xFF lies outside the valid IDs 1 to 15 and stands for no sequence; CAMAllocSEQID returns the
  // same value when it has none left.
  adapters[a].XORModuleSEQID = 0xFF;
  adapters[a].XORChainLimit = 1;
  CAMInitSEQIDPool(a);
  for (unsigned ch = a * 4u; ch < a * 4u + 4; ++ch) {
    channels[ch].ATAModuleBusy = 0;
    channels[ch].ATAModuleNeedPush = 0;
    channels[ch].ATAModuleSEQID = 0xFF;
    channels[ch].ATAQueueHead = channels[ch].ATAQueueTail = 0;
    channels[ch].ATA_Direct_Command = 0;
    channels[ch].ATAChainLimit = 1;
    channels[ch].gBOXConfig = BOX_CONFIG{};
    channels[ch].gBOXStatus.fill(0);
    channels[ch].PlugOff_Flag = 0;
    channels[ch].ChnlMapToSBOXChnl = 0xFF;
  }
  for (SEQ_INFO& s : adapters[a].gSEQ_INFO) s = SEQ_INFO{};
  // The set is shared by both adapters, so only this one's entries go. The adapter is found from
  // the address, using the memory start set above; an entry outside both memories raises a fault.
  taken_.eraseIf([&](const UCHAR* p) { return adapterOfMemory(p) == a; });
  CAMInitPacketQ(a, 0);
  CAMInitPacketQ(a, 1);
  CAMInitSGQ(a, 0);
  CAMInitSGQ(a, 1);

  // Channel layout.
  const ULONG reg48 = c.SavedConfigValue;
  // A normal chip has four channels. A SATA variant has three unless bit 1 of the configuration
  // value is set. On a parallel variant the low two bits decide: 1 gives three, 3 gives four, 0
  // and 2 give two.
  unsigned count = 4;
  if (adapters[a].SataKind) {
    if (adapters[a].VChip && !(reg48 & 2)) count = 3;
  } else if (adapters[a].VChip) {
    count = (reg48 & 3) == 1 ? 3 : (reg48 & 3) == 3 ? 4 : 2;
  }
  for (unsigned p = 0; p < 4; ++p) {
    UCHAR ch = UCHAR(a * 4 + p);
    CHNL_CONFIG& cc = channels[ch].gChnlConfig;
    if (p >= count) {
      cc = {0xFF, 0, 0, 0};
      continue;
    }
    // A SATA variant is mixed: ports 0 and 1 are SATA, the others parallel. With a configuration
    // value of 0 its ports are SATA, SATA, parallel and absent.
    bool parallel = !adapters[a].SataKind || (adapters[a].VChip && p >= 2);
    if (parallel) {
      bool wire40 = rb(channels[ch].ATABaseAddr, channel::kIntPending) & channel::kCable40;
      cc = {ch, kChannelParallel, UCHAR(wire40 ? 1 : 4), UCHAR(wire40 ? 1 : 2)};
      if (!adapters[a].SataKind)
        wb(channels[ch].ATABaseAddr, channel::kControlTiming,
           UCHAR(rb(channels[ch].ATABaseAddr, channel::kControlTiming) | channel::kControlTimingParallel));
    } else {
      cc = {ch, kChannelSata, 8, 3};
      channels[ch].gBOXConfig.Channel = kNoEnclosure;  // none yet: the enumeration finds it
    }
  }
  if (adapters[a].SataKind) {
    for (unsigned p = 0; p < 4; ++p) {
      UCHAR ch = UCHAR(a * 4 + p);
      // Passes over absent ports as well as the parallel ports of a mixed chip. The 10 ms wait
      // below is therefore spent once per SATA port.
      if (channels[ch].gChnlConfig.Kind != kChannelSata) continue;
      PUCHAR pb = portBlock(ch);
      wd(pb, port::kLinkSetting, (rd(pb, port::kLinkSetting) & ~port::kLinkSettingMask) | port::kLinkSettingValue);
      wd(pb, port::kPortControl, (rd(pb, port::kPortControl) & ~2u) | 1u);
      wd(pb, port::kPhyValue, phyValue(p, adapters[a].VChip));
      camStallExecution(1);
    }
    wb(w, kSerialControl, kSerialReset);
    wb(w, kSerialControl, kSerialClear);
  }

  // Device records, timers, time-outs; every channel opened.
  for (unsigned p = 0; p < 4; ++p) {
    UCHAR ch = UCHAR(a * 4 + p);
    for (UCHAR d = 0; d < 2; ++d) {
      // Two records per channel: device 1 of channel 5 is record 11. On an absent port the
      // record's Channel becomes 0xFF, copied from the channel configuration.
      DEV_INFO& rec = gDrvConfig[ch * 2 + d];
      rec = DEV_INFO{};
      rec.Channel = channels[ch].gChnlConfig.Channel;
      rec.Device = d;
      channels[ch].ATA_Last_Command[d] = 0;
      channels[ch].lastRequest[d] = nullptr;
      channels[ch].lastDone[d] = false;
    }
    channels[ch].ATA_Timeout_TimerID = CamRoutine{};
    // Set only after the channel's queue, pools and device records are back in their starting
    // state.
    channels[ch].ATAModuleReceiveTask = 1;
  }
  adapters[a].XOR_Timeout_TimerID = CamRoutine{};
  // Every initialisation restores these defaults, so times given through CAM_SetTimeoutTime must
  // be given again after CAM_ReInit.
  adapters[a].CAMTimeoutTimes = CAM_TIMEOUTS{{90, 360, 180, 54}};
  adapters[a].XORModuleReceiveTask = 1;
  return 1;
}

UCHAR ControllerLayer::CAM_ReInit(ADAPTER_INFO* info) {
  if (info->AdapterNumber >= kCamAdapters) return 0;
  // Must precede CAM_Init, which reads this register both to save it and to count the channels.
  // The saved value comes from an earlier CAM_Init of the same adapter.
  wd(info->RegisterWindow, kConfigValue, adapters[info->AdapterNumber].gAdapterConfig.SavedConfigValue);
  return CAM_Init(info);
}

void ControllerLayer::CAM_DisableBMRLongBurst(UCHAR adapter) {
  if (adapter >= kCamAdapters || !adapters[adapter].HostBaseAddr) return;
  PUCHAR w = adapters[adapter].HostBaseAddr;
  // CAM_Init sets this bit again, so the call has to be repeated after each initialisation.
  wd(w, kChipControl, rd(w, kChipControl) & ~kChipControlLongBurst);
}

void ControllerLayer::CAM_GetTimeoutTime(UCHAR adapter, CAM_TIMEOUTS* timeouts) {
  // For an adapter out of range the caller's structure is left unwritten.
  if (adapter >= kCamAdapters) return;
  *timeouts = adapters[adapter].CAMTimeoutTimes;
}

void ControllerLayer::CAM_SetTimeoutTime(UCHAR adapter, const CAM_TIMEOUTS* timeouts) {
  if (adapter >= kCamAdapters) return;
  for (unsigned i = 0; i < 4; ++i) {
    // A zero keeps the present time: {0, 400, 0, 0} on the defaults gives 90, 400, 180, 54.
    if (timeouts->Time[i]) adapters[adapter].CAMTimeoutTimes.Time[i] = timeouts->Time[i];
  }
}

// ---- Sequence IDs ----

void ControllerLayer::CAMInitSEQIDPool(UCHAR adapter) {
  // The pool is a stack in an array: slots from SEQIDCurrent to 15 hold the free IDs. Slot 0 is
  // unused, since 0 is not a valid sequence ID.
  for (UCHAR i = 1; i < 16; ++i) adapters[adapter].SEQIDPool[i] = i;
  adapters[adapter].SEQIDCurrent = 1;
  adapters[adapter].SEQIDEndsAwaited = 0;
}

UCHAR ControllerLayer::CAMAllocSEQID(UCHAR adapter) {
  // At 16 all fifteen IDs are out, and the caller must test for 0xFF before using the result as an
  // ID.
  if (adapters[adapter].SEQIDCurrent >= 16) return 0xFF;
  return adapters[adapter].SEQIDPool[adapters[adapter].SEQIDCurrent++];
}

void ControllerLayer::CAMFreeSEQID(UCHAR adapter, UCHAR id) {
  // The last ID freed is the next handed out: with 1, 2 and 3 out, freeing 2 puts it in slot 3,
  // and the next allocation returns 2. The check covers range and count, not which IDs are out, so
  // a caller must free each ID just once.
  if (id < 1 || id > 15 || adapters[adapter].SEQIDCurrent <= 1) camFault("a sequence ID freed that was not handed out");
  adapters[adapter].SEQIDPool[--adapters[adapter].SEQIDCurrent] = id;
}

void ControllerLayer::releaseTakenSEQID(UCHAR adapter, UCHAR id, UCHAR left) {
  // With nothing left the ID is not freed but marked by its bit, 0x20 for ID 5, the same position
  // it has in the interrupt status. Until it is freed, CAMAllocSEQID cannot hand it out again.
  if (left == 0)
    adapters[adapter].SEQIDEndsAwaited |= USHORT(1u << id);
  else
    CAMFreeSEQID(adapter, id);
}

// ---- Packets and lists ----

void ControllerLayer::CAMInitPacketQ(UCHAR adapter, UCHAR kind) {
  const ADAPTER_CONFIG& c = adapters[adapter].gAdapterConfig;
  if (kind == 1) {
    PUCHAR p = c.MemoryVirtual + kXorPacketAt;
    writeLe32(p + packet::Next, packet::kNone);
    writeLe16(p + packet::Kind, 1);
    writeLe32(p + packet::Hardware, c.MemoryPhysical + kXorPacketAt + 20);
    writeLe32(p + packet::List, packet::kNone);
    // Index 32 follows the ATA packets' 0 to 31, so one owners table serves both kinds.
    writeLe32(p + packet::Owner, 32);
    adapters[adapter].XORPacketPool = p;
    adapters[adapter].XORPacketCurrent = 0;
    return;
  }
  for (unsigned port = 0; port < 4; ++port) {
    UCHAR ch = UCHAR(adapter * 4 + port);
    for (unsigned k = 0; k < kPacketsPerChannel; ++k) {
      // Packet 2 of port 1 has index 10 and lies at 44 + 84 * 10 = 884, its hardware part at 904.
      // Next and List are not set here, and their zero is not "none": handle 0 is the XOR packet.
      ULONG at = kAtaPacketsAt + packet::AtaBytes * (8 * port + k);
      PUCHAR p = c.MemoryVirtual + at;
      writeLe32(p + packet::Hardware, c.MemoryPhysical + at + 20);
      writeLe32(p + packet::Owner, 8 * port + k);
      channels[ch].ATAPacketPool[k] = p;
    }
    channels[ch].ATAPacketCurrent = 0;
  }
}

void ControllerLayer::CAMInitSGQ(UCHAR adapter, UCHAR kind) {
  const ADAPTER_CONFIG& c = adapters[adapter].gAdapterConfig;
  if (kind == 1) {
    adapters[adapter].XORSGPool = c.MemoryVirtual + kXorSgAt;
    // The XOR list's physical address is kept behind the list, at its own place in the layout,
    // whereas each ATA list carries its address inside its 272 bytes.
    writeLe32(c.MemoryVirtual + kXorSgPhysicalAt, c.MemoryPhysical + kXorSgAt);
    adapters[adapter].XORSGCurrent = 0;
    return;
  }
  for (unsigned port = 0; port < 4; ++port) {
    UCHAR ch = UCHAR(adapter * 4 + port);
    for (unsigned k = 0; k < kPacketsPerChannel; ++k) {
      // The last list, port 3 and k 7, starts at 3792 + 272 * 31 = 12224 and ends at 12496, the
      // end of the layout.
      ULONG at = kAtaSgAt + sglist::Bytes * (8 * port + k);
      writeLe32(c.MemoryVirtual + at + sglist::OwnPhysical, c.MemoryPhysical + at);
      channels[ch].ATASGPool[k] = c.MemoryVirtual + at;
    }
    channels[ch].ATASGCurrent = 0;
  }
}

PUCHAR ControllerLayer::takeFrom(std::array<PUCHAR, kPacketsPerChannel>& pool, UCHAR& current) {
  // Entries from current upwards are free; null means that all eight are out. What is taken is
  // also noted in taken_, which lets giveBack recognise it.
  if (current >= kPacketsPerChannel) return nullptr;
  PUCHAR p = pool[current++];
  taken_.insert(p);
  return p;
}

void ControllerLayer::giveBack(std::array<PUCHAR, kPacketsPerChannel>& pool, UCHAR& current, PUCHAR p,
                               const char* what) {
  // Catches a second free and a pointer that was never handed out, and keeps the index from going
  // below zero. The set does not record the channel, so the caller must name the one the entry
  // came from.
  if (!taken_.erase(p) || current == 0) camFault(what);
  pool[--current] = p;
}

PUCHAR ControllerLayer::CAMAllocATAPacket(UCHAR ch) {
  return takeFrom(channels[ch].ATAPacketPool, channels[ch].ATAPacketCurrent);
}
PUCHAR ControllerLayer::CAMAllocATASG(UCHAR ch) { return takeFrom(channels[ch].ATASGPool, channels[ch].ATASGCurrent); }

void ControllerLayer::CAMFreeATAPacket(UCHAR ch, PUCHAR p) {
  giveBack(channels[ch].ATAPacketPool, channels[ch].ATAPacketCurrent, p, "an ATA packet freed that is not in use");
}

void ControllerLayer::CAMFreeATASG(UCHAR ch, PUCHAR l) {
  giveBack(channels[ch].ATASGPool, channels[ch].ATASGCurrent, l, "a scatter/gather list freed that is not in use");
}

void ControllerLayer::CAMFreeXORPacket(UCHAR adapter, PUCHAR p) {
  // There is a single XOR packet per adapter, so the counter is 0 when it is free and 1 when it is
  // in use.
  if (!taken_.erase(p) || adapters[adapter].XORPacketCurrent == 0) camFault("the XOR packet freed while not in use");
  adapters[adapter].XORPacketPool = p;
  --adapters[adapter].XORPacketCurrent;
}

void ControllerLayer::CAMFreeXORSG(UCHAR adapter, PUCHAR l) {
  if (!taken_.erase(l) || adapters[adapter].XORSGCurrent == 0) camFault("the XOR list freed while not in use");
  adapters[adapter].XORSGPool = l;
  --adapters[adapter].XORSGCurrent;
}

UCHAR ControllerLayer::adapterOfMemory(const UCHAR* p) const {
  for (UCHAR a = 0; a < kCamAdapters; ++a) {
    const ADAPTER_CONFIG& c = adapters[a].gAdapterConfig;
    // An adapter without memory is passed over. Any address inside the layout is accepted, not
    // only the start of a packet or list.
    if (c.MemoryVirtual && p >= c.MemoryVirtual && p < c.MemoryVirtual + kCamLayoutEnd) return a;
  }
  camFault("a packet or list outside the controller memory");
}

ULONG ControllerLayer::handleOf(const UCHAR* p) const {
  if (!p) return packet::kNone;
  // The second ATA packet, at 44 + 84, has handle 128; fromHandle reverses this, but needs the
  // adapter named because the handle does not contain it.
  return ULONG(p - adapters[adapterOfMemory(p)].gAdapterConfig.MemoryVirtual);
}

PUCHAR ControllerLayer::fromHandle(UCHAR adapter, ULONG handle) const {
  if (handle == packet::kNone) return nullptr;
  if (handle >= kCamLayoutEnd) camFault("a packet handle outside the controller memory");
  return adapters[adapter].gAdapterConfig.MemoryVirtual + handle;
}

ULONG ControllerLayer::physicalOf(UCHAR adapter, const UCHAR* p) const {
  // Relies on the controller memory being physically contiguous. The pointer must belong to the
  // adapter named, which is not checked here.
  return adapters[adapter].gAdapterConfig.MemoryPhysical + ULONG(p - adapters[adapter].gAdapterConfig.MemoryVirtual);
}

unsigned ControllerLayer::packetIndex(UCHAR adapter, const UCHAR* p) const {
  (void)adapter;
  return readLe32(p + packet::Owner);
}

PUCHAR ControllerLayer::packetNext(PUCHAR p) { return fromHandle(adapterOfMemory(p), readLe32(p + packet::Next)); }
// The handle is taken relative to the next packet's adapter but read back relative to this
// packet's, so both must belong to the same one.
void ControllerLayer::setPacketNext(PUCHAR p, PUCHAR next) { writeLe32(p + packet::Next, handleOf(next)); }
TASK_QUE* ControllerLayer::packetOwner(PUCHAR p) {
  UCHAR a = adapterOfMemory(p);
  return adapters[a].owners[packetIndex(a, p)];
}
PUCHAR ControllerLayer::packetList(PUCHAR p) { return fromHandle(adapterOfMemory(p), readLe32(p + packet::List)); }

void ControllerLayer::Put2SeqIDQueue(UCHAR adapter, PUCHAR p, UCHAR id) {
  SEQ_INFO& s = adapters[adapter].gSEQ_INFO[id];
  bool xorPacket = readLe16(p + packet::Kind) == 1;
  // The first packet opens the sequence and decides its owner: 4 for XOR, otherwise the port, so
  // channel 6 gives 2. An ATA packet must already have its owner entered in the table.
  if (!s.first) {
    s.first = s.last = p;
    s.countdown = 1;
    s.owner = xorPacket ? 4 : ULONG(packetOwner(p)->Channel % 4);
    return;
  }
  setPacketNext(s.last, p);
  bool lastXor = readLe16(s.last + packet::Kind) == 1;
  // The chain is linked twice, by handle for the driver and by physical address for the chip. The
  // field's place depends on the kind of the previous packet, 28 for ATA and 40 for XOR. The new
  // packet's own link is not touched, so it must already be 0 if the chain ends there.
  writeLe32(s.last + (lastXor ? packet::XorLink : packet::Link), readLe32(p + packet::Hardware));
  s.last = p;
  ++s.countdown;
}

// Returns the number of entries copied, the marked one included: a mark on the third gives 3. At
// most 33 entries of 8 bytes are written, 264 in all, which stops short of the list's own physical
// address at 268.
UCHAR ControllerLayer::checkConvertSG(const UCHAR* source, PUCHAR target) {
  for (unsigned i = 0; i < sglist::MaxEntries; ++i) {
    const UCHAR* from = source + 8 * i;
    PUCHAR to = target + 8 * i;
    std::memcpy(to, from, 6);
    to[6] = 0;
    // Only the end mark survives from the last byte; its other bits and the whole of byte 6 are
    // cleared.
    to[7] = (from[7] & 0x80) ? 0x80 : 0;
    if (from[7] & 0x80) return UCHAR(i + 1);
  }
  camFault("a scatter/gather list longer than 33 entries, or without its last mark");
}

// ---- The non-volatile store ----

UCHAR ControllerLayer::CAM_NonVolatile(UCHAR adapter, UCHAR write, ULONG offset, ULONG physical, ULONG length) {
  if (adapter >= kCamAdapters || !adapters[adapter].HostBaseAddr) return 0;
  PUCHAR nv = registerAt(adapters[adapter].HostBaseAddr, chip::kNvBlock);
  wd(nv, chip::nvblock::kAddress, physical);
  wd(nv, chip::nvblock::kOffset, offset);
  wd(nv, chip::nvblock::kLength, length);
  // The command byte goes last because it starts the transfer, which uses the three values written
  // above. It is carried out at once, so the status can be read without waiting.
  wb(nv, chip::nvblock::kCommand, write ? chip::nvblock::kWrite : chip::nvblock::kRead);
  return rb(nv, chip::nvblock::kStatus) == chip::nvblock::kDone ? 1 : 0;
}

}  // namespace kalvport
