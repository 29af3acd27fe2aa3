// The ATA command path: requests become packets on the channel queues, run as
// sequences on the packet engine or as direct task-file commands, and
// complete from the interrupt handler, time-outs and resets.
#include <cstring>
#include <vector>

#include "raiddriver/command_codes.h"
#include "raiddriver/controller/chip_registers.h"
#include "raiddriver/controller/controller_layer.h"
#include "raiddriver/controller/task_file.h"

namespace kalvport {

namespace {

using namespace chip::channel;
// Ticks given to a direct flush command in place of the adapter's configured command time;
// StartATAOperation picks it when the packet carries the flush mark.
constexpr ULONG kFlushTimeout = 540;

bool isFlush(UCHAR c) { return c == kAtaFlushCache || c == kAtaFlushCacheExt; }

}  // namespace

// ---- Time-outs ----

void ControllerLayer::armTimeout(UCHAR channel, ULONG ticks) {
  // An adapter has four channels, so channel / 4 names the adapter: channel 6 belongs to adapter
  // 1. The timer's ID is kept because removeTimeout needs it to cancel.
  channels[channel].ATA_Timeout_TimerID =
      services_.camTimer(UCHAR(channel / 4), ticks, channels[channel].ATA_Timeout_Function);
}

void ControllerLayer::removeTimeout(UCHAR channel) {
  // With no timer armed there is nothing to cancel, so a second call does no harm.
  if (!channels[channel].ATA_Timeout_TimerID) return;
  // A time of zero with the stored ID cancels the timer instead of setting one.
  services_.camTimer(UCHAR(channel / 4), 0, channels[channel].ATA_Timeout_TimerID);
  channels[channel].ATA_Timeout_TimerID = CamRoutine{};
}

// A zero entry matches no flush opcode, so the next flush on either device goes to the drive
// instead of being answered by the shortcut in CAM_SubmitATA.
void ControllerLayer::forgetLastCommands(UCHAR channel) { channels[channel].ATA_Last_Command.fill(0); }

// ---- Queues ----

void ControllerLayer::Put2ATAQueue(PUCHAR p, UCHAR atTail) {
  // The queue is a ring. A nonzero atTail appends the packet, while zero puts it in front of the
  // head, to be taken next.
  UCHAR ch = packetOwner(p)->Channel;
  auto& q = channels[ch].ATAQueue;
  if (atTail) {
    q[channels[ch].ATAQueueTail] = p;
    channels[ch].ATAQueueTail = USHORT((channels[ch].ATAQueueTail + 1) % q.size());
  } else {
    // Adding the size before subtracting one keeps the index from going below zero: head 0 in a
    // ring of 8 moves to 7.
    channels[ch].ATAQueueHead = USHORT((channels[ch].ATAQueueHead + q.size() - 1) % q.size());
    q[channels[ch].ATAQueueHead] = p;
  }
  // Equal indexes mean an empty queue, so the ring holds one packet fewer than its size. If they
  // meet after an insert, the full ring would read as empty and its packets would be lost.
  if (channels[ch].ATAQueueHead == channels[ch].ATAQueueTail) camFault("a channel queue overflowed");
  channels[ch].ATAModuleNeedPush = 1;
}

// Takes the head packet, or returns null on an empty queue. Both ways bring ATAModuleNeedPush back
// in step with whether packets remain, which the start and chaining code relies on.
PUCHAR ControllerLayer::GetATA_PacketFromATAQueue(UCHAR channel) {
  if (channels[channel].ATAQueueHead == channels[channel].ATAQueueTail) {
    channels[channel].ATAModuleNeedPush = 0;
    return nullptr;
  }
  PUCHAR p = channels[channel].ATAQueue[channels[channel].ATAQueueHead];
  channels[channel].ATAQueueHead = USHORT((channels[channel].ATAQueueHead + 1) % channels[channel].ATAQueue.size());
  channels[channel].ATAModuleNeedPush = channels[channel].ATAQueueHead != channels[channel].ATAQueueTail;
  return p;
}

UCHAR ControllerLayer::ATAQueueType(UCHAR channel) {
  // Zero can also be the flags of a real request, so the chaining loop tests ATAModuleNeedPush
  // before it peeks here.
  if (channels[channel].ATAQueueHead == channels[channel].ATAQueueTail) return 0;
  return packetOwner(channels[channel].ATAQueue[channels[channel].ATAQueueHead])->Flags;
}

UCHAR ControllerLayer::SeqIDQueueFirstATATaskType(UCHAR adapter, UCHAR id) {
  PUCHAR first = adapters[adapter].gSEQ_INFO[id].first;
  return first ? packetOwner(first)->Flags : 0;
}

// ---- Submission and packets ----

UCHAR ControllerLayer::CAM_SubmitATA(TASK_QUE* q) {
  // A return of 0 means the request was refused and its Completion is not called. A return of 1
  // means it was taken, and Completion may already have run before the return.
  UCHAR ch = q->Channel;
  if (!channelExists(ch) || q->Device > 1) return 0;
  ChannelTables& c = channels[ch];
  const UCHAR d = q->Device;
  // A cache flush right after a flush that completed cleanly has nothing to do.
  if (isFlush(q->Command) && c.ATA_Last_Command[d] == q->Command && c.lastDone[d]) {
    q->Status = 0;
    q->Completion(q);
    return 1;
  }
  // ATA_Timeout clears this flag while it recovers the channel, so a completion routine that
  // submits new work during that time is refused here.
  if (!c.ATAModuleReceiveTask) return 0;
  PUCHAR p = CAMAllocATAPacket(ch);
  if (!p) return 0;
  PUCHAR l = CAMAllocATASG(ch);
  if (!l) {
    // The packet goes back to its pool, so a failure halfway leaves nothing allocated.
    CAMFreeATAPacket(ch, p);
    return 0;
  }
  // These records are set before the start, because an internal request can complete inside
  // StartATAOperation. The opcode is stored before prepareATAPacket may change it to its 48-bit
  // form, so a second plain flush still matches the first.
  c.ATA_Last_Command[d] = q->Command;
  c.lastRequest[d] = q;
  c.lastDone[d] = false;
  prepareATAPacket(q, p, l);
  Put2ATAQueue(p, 1);
  StartATAOperation(ch);
  return 1;
}

// Says whether the command needs the 48-bit register form. Extended opcodes do regardless of the
// drive; the short opcodes listed do only if the drive has DEV_LBA48; other opcodes do not.
UCHAR ControllerLayer::checkLargeLBA(const TASK_QUE* q) {
  switch (q->Command) {
    case kAtaReadExt: case kAtaReadDmaExt: case kAtaReadDmaQueuedExt: case kAtaReadMultipleExt:
    case kAtaWriteExt: case kAtaWriteDmaExt: case kAtaWriteDmaQueuedExt: case kAtaWriteMultipleExt:
    case kAtaReadVerifyExt: case kAtaWriteUncorrectable: case kAtaFlushCacheExt:
      return 1;
    case kAtaRead: case kAtaWrite: case kAtaReadVerify: case kAtaReadDma: case kAtaWriteDma: case kAtaFlushCache:
      return (gDrvConfig[q->Channel * 2 + q->Device].Flags & DEV_LBA48) ? 1 : 0;
    default:
      return 0;
  }
}

// Fills a fresh packet from the request. The opcode is settled before the command block is
// encoded, since prepareATACommand reads it from the request.
void ControllerLayer::prepareATAPacket(TASK_QUE* q, PUCHAR p, PUCHAR l) {
  UCHAR a = adapterOfMemory(p);
  setPacketNext(p, nullptr);
  adapters[a].owners[packetIndex(a, p)] = q;
  writeLe16(p + packet::Kind, 0);
  writeLe16(p + packet::Marks, 0);
  writeLe32(p + packet::List, handleOf(l));
  p[packet::Control + 1] = 0;
  p[packet::SeqId] = 0xFF;
  p[packet::Marker] = 0xFF;
  writeLe32(p + packet::Link, 0);
  bool dma = q->Flags & TQ_DMA;
  bool pioToo = dma && (q->Flags & TQ_PIO);
  // A request with both the DMA and PIO flags counts as no DMA here, which sends it down the
  // direct register path in StartATAOperation.
  p[packet::Control] = !dma || pioToo ? packet::kNoDma : (q->Flags & TQ_TO_MEMORY) ? packet::kToMemory : packet::kFromMemory;

  DEV_INFO& d = gDrvConfig[q->Channel * 2 + q->Device];
  bool lba48 = d.Flags & DEV_LBA48;
  if ((q->Flags & TQ_ATA) && (q->Flags & TQ_ADAPTABLE) && !pioToo) {
    if (dma) {
      // The steps build on each other: on a 48-bit drive kAtaRead first becomes kAtaReadDma and
      // then kAtaReadDmaExt. Swapping the two pairs of lines would leave it at kAtaReadDma.
      if (q->Command == kAtaRead) q->Command = kAtaReadDma;
      if (q->Command == kAtaWrite) q->Command = kAtaWriteDma;
      if (lba48 && q->Command == kAtaReadDma) q->Command = kAtaReadDmaExt;
      if (lba48 && q->Command == kAtaWriteDma) q->Command = kAtaWriteDmaExt;
    } else {
      if (lba48 && q->Command == kAtaReadVerify) q->Command = kAtaReadVerifyExt;
      if (lba48 && q->Command == kAtaFlushCache) q->Command = kAtaFlushCacheExt;
      // This test follows the conversion and accepts both flush opcodes, so a converted flush
      // still gets the long time-out.
      if (isFlush(q->Command)) writeLe16(p + packet::Marks, packet::kMarkFlush);
      // Bits 0x01 and 0x02 of Features follow the SMART and write cache settings, each behind its
      // own gate bit. They change when the packet is built, before the drive has run the command.
      if (q->Command == kAtaSmart && (d.Features & 0x10)) {
        if (q->Features == kSmartEnable) d.Features |= 0x01;
        if (q->Features == kSmartDisable) d.Features &= UCHAR(~0x01);
      }
      if (q->Command == kAtaSetFeatures && (d.Features & 0x20)) {
        if (q->Features == kFeatureWriteCacheOn) d.Features |= 0x02;
        if (q->Features == kFeatureWriteCacheOff) d.Features &= UCHAR(~0x02);
      }
    }
  }
  writeLe32(p + packet::ListPhysical, 0);
  if (q->ListCount && q->List) {
    checkConvertSG(q->List, l);
    writeLe32(p + packet::ListPhysical, readLe32(l + sglist::OwnPhysical));
  }
  if ((q->Flags & TQ_ATA) || (q->Flags & TQ_INTERNAL)) prepareATACommand(q, p);
  else prepareATAPICommand(q, p, l);
}

// Writes the task file as pairs of register code and value. The 48-bit form takes 14 pairs, or 28
// bytes, and the short form 10 pairs, so the command block must hold at least 28 bytes.
void ControllerLayer::prepareATACommand(TASK_QUE* q, PUCHAR p) {
  PUCHAR b = p + packet::CommandBlock;
  std::memset(b, 0, packet::CommandBlockBytes);
  unsigned i = 0;
  auto put = [&](UCHAR code, UCHAR value) {
    b[i++] = code;
    b[i++] = value;
  };
  const TaskFile t = encodeTaskFile(*q, checkLargeLBA(q));
  const UCHAR select = UCHAR(ata::kLba | (q->Device ? 0x10 : 0));
  put(chip::block::kDevice, select);
  put(chip::block::kDeviceAgain, select);
  put(chip::block::kDeviceControl, ata::kControlIdle);
  put(chip::block::kFeatures, t.features);
  // The count and LBA registers are two deep on a 48-bit drive: a second write pushes the first
  // value into the previous byte. The high-order bytes therefore have to go first.
  if (t.large) {
    put(chip::block::kCount, t.previousCount);
    put(chip::block::kLbaLow, t.previousLbaLow);
    put(chip::block::kLbaMid, t.previousLbaMid);
    put(chip::block::kLbaHigh, t.previousLbaHigh);
  }
  put(chip::block::kCount, t.count);
  put(chip::block::kLbaLow, t.lbaLow);
  put(chip::block::kLbaMid, t.lbaMid);
  put(chip::block::kLbaHigh, t.lbaHigh);
  put(chip::block::kDeviceAgain, t.device);
  // The command goes last because writing that register makes the drive start with whatever the
  // others hold.
  put(chip::block::kCommand, t.command);
}

void ControllerLayer::prepareATAPICommand(TASK_QUE* q, PUCHAR p, PUCHAR l) {
  writeLe16(p + packet::Marks, packet::kMarkAtapi);
  PUCHAR b = p + packet::CommandBlock;
  std::memset(b, 0, packet::CommandBlockBytes);
  b[0] = chip::block::kAtapi;
  // The copy runs on from Error into the fields behind it, so the order and packing of those
  // fields in TASK_QUE must stay as they are.
  std::memcpy(b + 1, &q->Error, 12);  // the twelve bytes from the error field on
  if (!q->ListCount) return;
  // A list whose bytes are not a multiple of 4 gets a pad entry.
  ULONG total = 0;
  unsigned n = 0;
  // The walk stops at the entry with bit 0x80 in byte 7, so the list must already carry its end
  // mark. On leaving, n is the index of that last entry.
  for (;; ++n) {
    PUCHAR e = l + 8 * n;
    ULONG count = readLe16(e + 4);
    // A count field of zero stands for 64 KB, which does not fit in 16 bits.
    total += count ? count : 0x10000;
    if (e[7] & 0x80) break;
  }
  if (total % 4 == 0) return;
  if (n + 1 >= sglist::MaxEntries) camFault("no room for the pad entry of an ATAPI list");
  // The end mark moves from the old last entry to the pad entry. For a total of 4098 bytes the
  // remainder is 2, so the pad adds 2 bytes and the list comes to 4100.
  l[8 * n + 7] = 0;
  PUCHAR pad = l + 8 * (n + 1);
  UCHAR a = adapterOfMemory(l);
  writeLe32(pad, physicalOf(a, l + sglist::Pad));
  writeLe16(pad + 4, USHORT(4 - total % 4));
  pad[6] = 0;
  pad[7] = 0x80;
}

// Moves packets from the channel queue into one sequence and returns how many it took. With a
// limit of 4 and a queue of DMA, DMA, PIO it takes two, leaves the PIO packet queued and clears
// plainDma.
UCHAR ControllerLayer::prepareATAPacketSEQID(UCHAR channel, UCHAR id) {
  UCHAR a = UCHAR(channel / 4);
  SEQ_INFO& s = adapters[a].gSEQ_INFO[id];
  s.plainDma = 1;
  UCHAR taken = 0;
  UCHAR firstFlags = 0;
  bool lastDma = false;
  while (taken < channels[channel].ATAChainLimit && channels[channel].ATAModuleNeedPush) {
    UCHAR f = ATAQueueType(channel);
    bool last = false;
    if (taken == 0) {
      firstFlags = f;
      if ((f & (TQ_PIO | TQ_INTERNAL)) || !(f & TQ_ATA) || !(f & TQ_DMA)) s.plainDma = 0;
    } else {
      // The first packet decides whether a chain may form at all, and lastDma ends it behind a
      // packet without DMA.
      bool chainable = (firstFlags & TQ_ATA) && !(firstFlags & (TQ_PIO | TQ_INTERNAL | TQ_READ_REGISTERS)) && lastDma;
      if (!chainable) break;
      if (f & (TQ_PIO | TQ_INTERNAL)) {
        // The packet stays queued for a sequence of its own. Clearing plainDma makes
        // channelCompletion finish this chain's requests before it starts that packet.
        s.plainDma = 0;
        break;
      }
      if (!(f & TQ_ATA)) {
        s.plainDma = 0;
        // A packet without TQ_ATA may join the chain, but nothing may follow it.
        last = true;
      }
    }
    PUCHAR p = GetATA_PacketFromATAQueue(channel);
    p[packet::SeqId] = id;
    Put2SeqIDQueue(a, p, id);
    ++taken;
    lastDma = f & TQ_DMA;
    if (last) break;
  }
  return taken;
}

// Starts the next sequence if the channel is idle and has work; otherwise it returns quietly, and
// the packets wait for a later call.
void ControllerLayer::StartATAOperation(UCHAR channel) {
  if (channels[channel].ATAModuleBusy || !channels[channel].ATAModuleNeedPush) return;
  UCHAR a = UCHAR(channel / 4);
  UCHAR id = CAMAllocSEQID(a);
  // No sequence ID is free. The packets stay queued until a finished sequence gives its ID back
  // and startLowestIdleChannel tries again.
  if (id == 0xFF) return;
  UCHAR n = prepareATAPacketSEQID(channel, id);
  if (!n) {
    CAMFreeSEQID(a, id);
    return;
  }
  channels[channel].ATAModuleBusy = 1;
  channels[channel].ATAModuleSEQID = id;
  PUCHAR first = adapters[a].gSEQ_INFO[id].first;
  TASK_QUE* q = packetOwner(first);
  // An internal request touches no drive register and completes within this call.
  if (q->Flags & TQ_INTERNAL) return HandleInternalSwapbox_CMD(channel, id);

  PUCHAR base = channels[channel].ATABaseAddr;
  PUCHAR host = adapters[a].HostBaseAddr;
  USHORT marks = readLe16(first + packet::Marks);
  writeLe16(first + packet::Marks, 0);
  if (first[packet::Control] & packet::kNoDma) {
    // The timer is armed before the command register is written, so a drive that never answers is
    // still caught.
    armTimeout(channel,
               (marks & packet::kMarkFlush) ? kFlushTimeout : adapters[a].CAMTimeoutTimes.Time[kAtaCommandTimeout]);
    channels[channel].ATA_Direct_Command = 1;
    wb(base, kControl, 0);
    wb(host, chip::sequenceRegister(id), n);
    const TaskFile t = encodeTaskFile(*q, gDrvConfig[channel * 2 + q->Device].Flags & DEV_LBA48);
    // High-order bytes go first here too, for the same two-deep registers as in prepareATACommand.
    if (t.large) {
      wb(base, kFeatures, 0);
      wb(base, kCount, t.previousCount);
      wb(base, kLbaLow, t.previousLbaLow);
      wb(base, kLbaMid, t.previousLbaMid);
      wb(base, kLbaHigh, t.previousLbaHigh);
    }
    wb(base, kFeatures, t.features);
    wb(base, kCount, t.count);
    wb(base, kLbaLow, t.lbaLow);
    wb(base, kLbaMid, t.lbaMid);
    wb(base, kLbaHigh, t.lbaHigh);
    wb(base, kDevice, t.device);
    wb(base, kCommand, t.command);
    return;
  }
  if (marks & packet::kMarkAtapi) {
    // No caller of this system makes ATAPI requests; the chip model runs none.
    camFault("an ATAPI packet command reached the packet engine");
  }
  armTimeout(channel, adapters[a].CAMTimeoutTimes.Time[kAtaCommandTimeout]);
  // The packet count has to be in the sequence register before the write to kStart sets the engine
  // going.
  wd(host, chip::sequenceRegister(id), n);
  wd(base, kStart, readLe32(first + packet::Hardware));
  CAM_SBOX_HDAccess_LED(channel, 1);
}

void ControllerLayer::HandleInternalSwapbox_CMD(UCHAR channel, UCHAR id) {
  UCHAR a = UCHAR(channel / 4);
  SEQ_INFO& s = adapters[a].gSEQ_INFO[id];
  PUCHAR p = s.first;
  // The record and the busy flag are cleared before the completion runs, so its routine can submit
  // and start new work on this channel. The ID is still held then, so such a start gets a
  // different one.
  s = SEQ_INFO{};
  TASK_QUE* q = packetOwner(p);
  q->Status = 0;
  q->Flags &= UCHAR(~TQ_SENSE_PENDING);
  channels[channel].ATAModuleBusy = 0;
  channels[channel].ATAModuleSEQID = 0xFF;
  completeRequest(channel, p, q);
  CAMFreeSEQID(a, id);
  startLowestIdleChannel(a);
  StartXOROperation(a);
}

void ControllerLayer::completeRequest(UCHAR channel, PUCHAR p, TASK_QUE* q) {
  ChannelTables& c = channels[channel];
  const UCHAR d = q->Device;
  if (q->Status == 0) {
    // Only the newest request of the device may mark its last command as done. If a write
    // completes after a flush was submitted, lastRequest is the flush and lastDone stays false.
    if (c.lastRequest[d] == q) c.lastDone[d] = true;
  } else {
    c.ATA_Last_Command[d] = 0;  // a failed command is never taken as done
  }
  // Dropped before Completion, since the caller may reuse or release the request from there on.
  if (c.lastRequest[d] == q) c.lastRequest[d] = nullptr;
  PUCHAR l = packetList(p);
  if (l) CAMFreeATASG(channel, l);
  CAMFreeATAPacket(channel, p);
  // Completion comes last: the packet and list are already free for a request the routine may
  // submit, and nothing here touches q afterwards.
  q->Completion(q);
}

// Tries one channel per call, the lowest numbered one that is idle with work queued. For adapter 1
// the search covers channels 4 to 7.
void ControllerLayer::startLowestIdleChannel(UCHAR adapter) {
  for (UCHAR ch = UCHAR(adapter * 4); ch < adapter * 4 + 4; ++ch) {
    if (!channels[ch].ATAModuleBusy && channels[ch].ATAModuleNeedPush) {
      StartATAOperation(ch);
      return;
    }
  }
}

void ControllerLayer::Abort_All_Undone_ATAPackets(UCHAR channel, PUCHAR first) {
  // What is queued now is taken off first: a request that a completion
  // routine submits meanwhile waits for the channel's next start.
  std::vector<PUCHAR> cut;
  // The rest of the running chain comes before the queued packets, which keeps completions in
  // order. The links are followed now because completeRequest frees the packets. A null first cuts
  // just the queue.
  for (PUCHAR p = first; p; p = packetNext(p)) cut.push_back(p);
  while (PUCHAR p = GetATA_PacketFromATAQueue(channel)) cut.push_back(p);
  for (PUCHAR p : cut) {
    TASK_QUE* q = packetOwner(p);
    q->Status = TQ_STATUS_CUT_OFF;
    q->Flags &= UCHAR(~TQ_SENSE_PENDING);
    completeRequest(channel, p, q);
  }
}

// ---- Error registers ----

void ControllerLayer::ATAErrorStatus(TASK_QUE* q) {
  PUCHAR base = channels[q->Channel].ATABaseAddr;
  // The alternate status register gives the status without clearing the drive's pending interrupt,
  // as reading the normal one would.
  q->StatusImage = rb(base, kAltStatus);
  q->Error = rb(base, kError);
  TaskFile t;
  t.large = checkLargeLBA(q);
  // With the HOB bit clear, the count and LBA registers read back their current bytes; setting it
  // below makes the same registers return the previous ones.
  wb(base, kDeviceControl, 0x00);
  t.count = rb(base, kCount);
  t.lbaLow = rb(base, kLbaLow);
  t.lbaMid = rb(base, kLbaMid);
  t.lbaHigh = rb(base, kLbaHigh);
  if (t.large) {
    wb(base, kDeviceControl, ata::kHob);
    t.previousCount = rb(base, kCount);
    t.previousLbaLow = rb(base, kLbaLow);
    t.previousLbaMid = rb(base, kLbaMid);
    t.previousLbaHigh = rb(base, kLbaHigh);
  } else {
    t.device = rb(base, kDevice);
  }
  decodeTaskFile(t, *q);
}

void ControllerLayer::ATAPIErrorStatus(TASK_QUE* q) {
  PUCHAR base = channels[q->Channel].ATABaseAddr;
  q->Error = rb(base, kError);
  q->StatusImage = rb(base, kAltStatus);
}

bool ControllerLayer::linkError(UCHAR channel) {
  if (!isSata(channel)) return false;
  PUCHAR pb = portBlock(channel);
  ULONG v = rd(pb, chip::port::kSError);
  // SError bits are cleared by writing them back as ones. A second call would thus miss the same
  // error, so callers keep the result in a variable.
  wd(pb, chip::port::kSError, v);
  return v & chip::port::kLinkErrorBits;
}

void ControllerLayer::moveProgrammedIo(UCHAR channel, TASK_QUE* q) {
  PUCHAR base = channels[channel].ATABaseAddr;
  auto* words = static_cast<USHORT*>(q->PioBuffer);
  if (!words) return;
  // Data moves in 16-bit words, so an odd last byte is left out: 7 bytes make 3 words.
  for (ULONG i = 0; i < q->PioByteCount / 2; ++i) {
    if (q->Flags & TQ_TO_MEMORY) words[i] = camReadRegWord(registerAt(base, kData));
    else camWriteRegWord(registerAt(base, kData), words[i]);
  }
}

// ---- The interrupt ----

UCHAR ControllerLayer::CAM_ISR(UCHAR mask) {
  // Finished sequences are looked for first. Serial and plug events are checked only if no adapter
  // had a sequence bit set, and the return value tells whether the interrupt was ours.
  UCHAR found = 0;
  for (UCHAR a = 0; a < kCamAdapters; ++a) {
    if (!(mask & (1u << a)) || !adapters[a].HostBaseAddr) continue;
    ULONG status = rd(adapters[a].HostBaseAddr, chip::kInterruptStatus);
    if (!(status & chip::kSequenceBits)) continue;
    found = 1;
    bool released = false;
    for (UCHAR id = 1; id < 16; ++id) {
      if (!(status & (1u << id))) continue;
      if (adapters[a].SEQIDEndsAwaited & (1u << id)) {
        // The end of a sequence a reset or time-out already completed.
        adapters[a].SEQIDEndsAwaited &= USHORT(~(1u << id));
        CAMFreeSEQID(a, id);
        released = true;
        continue;
      }
      // A status bit without a chain has nothing to complete; takeChain leaves a record in this
      // state.
      if (!adapters[a].gSEQ_INFO[id].first) continue;
      UCHAR e = rb(adapters[a].HostBaseAddr, chip::sequenceRegister(id)) & chip::kSequenceCountMask;
      ULONG owner = adapters[a].gSEQ_INFO[id].owner;
      // Owner 4 is the XOR engine, and lower values are the channel within the adapter: owner 2 on
      // adapter 1 is channel 6.
      if (owner == 4) xorCompletion(a, id, e);
      else channelCompletion(UCHAR(a * 4 + owner), id, e);
    }
    if (released) startLowestIdleChannel(a);
  }
  if (found) return 1;
  for (UCHAR a = 0; a < kCamAdapters; ++a) {
    if (!(mask & (1u << a)) || !adapters[a].HostBaseAddr) continue;
    UCHAR v = rb(adapters[a].HostBaseAddr, chip::kSerialControl);
    if (!(v & chip::kSerialMasks) && (v & chip::kSerialStatus)) return serialCompletion(a);
  }
  for (UCHAR a = 0; a < kCamAdapters; ++a) {
    if ((mask & (1u << a)) && adapters[a].HostBaseAddr && adapters[a].SataKind) found |= handlePlugEvents(a);
  }
  return found;
}

// Completes a chain from e, the count left in the sequence register. Zero means all packets ran.
// Otherwise packets count as done until countdown equals e: starting at 3 with e of 2, the first
// is done, the second failed and the third is cut off.
void ControllerLayer::channelCompletion(UCHAR channel, UCHAR id, UCHAR e) {
  UCHAR a = UCHAR(channel / 4);
  PUCHAR base = channels[channel].ATABaseAddr;
  removeTimeout(channel);
  channels[channel].ATAModuleSEQID = 0xFF;
  SEQ_INFO& s = adapters[a].gSEQ_INFO[id];
  // A link error overrides the count and fails the first packet of the chain, because the data of
  // none of them can be relied on.
  bool link = s.first && linkError(channel);
  bool restarted = false;
  if (e == 0 && !link) {
    if (channels[channel].ATA_Direct_Command) {
      // Reading the status register acknowledges the drive's interrupt after a direct command.
      rb(base, kStatus);
      channels[channel].ATA_Direct_Command = 0;
    }
    if (s.plainDma) {  // the channel takes its next work before this sequence's completions are walked
      channels[channel].ATAModuleBusy = 0;
      StartATAOperation(channel);
      restarted = true;
    }
  }
  auto [p, countdown] = takeChain(a, id);
  while (p) {
    PUCHAR next = packetNext(p);
    TASK_QUE* q = packetOwner(p);
    q->Status = 0;
    bool failed = false;
    if (e == 0 && !link) {
      if (q->Flags & TQ_READ_REGISTERS) ATAErrorStatus(q);
    } else if (!link && countdown != e) {
      --countdown;
    } else {
      failed = true;
      if (!(q->Flags & TQ_INTERNAL)) {
        // The requests behind the failed one, chained or queued, complete as cut off before the
        // failed one does.
        Abort_All_Undone_ATAPackets(channel, next);
        next = nullptr;
        q->Status = rb(base, kErrorCode);
        ATASoftResetModule(channel);
        if (channels[channel].ATA_Direct_Command) {
          rb(base, kStatus);
          channels[channel].ATA_Direct_Command = 0;
        }
        q->Status = UCHAR((q->Status & 0xF9) | TQ_STATUS_FAILED);
        if (link) {
          q->Status |= TQ_STATUS_REGISTERS;
          // After a link error the drive's registers are not read; this fixed status image takes
          // their place.
          q->StatusImage = 0x70;
        } else {
          UCHAR v = 0;
          // While BSY is set the other task-file registers are not valid. After 100 reads still
          // busy, the request is reported as busy or timed out and they are left unread.
          for (unsigned i = 0; i < 100; ++i) {
            v = rb(base, kAltStatus);
            if (!(v & ata::kBsy)) break;
          }
          q->StatusImage = v;
          if (v & ata::kBsy) {
            q->Status = UCHAR((q->Status & ~TQ_STATUS_REGISTERS) | TQ_STATUS_BUSY_OR_TIMEOUT);
          } else {
            q->Status |= TQ_STATUS_REGISTERS;
            if (q->Flags & TQ_ATA) ATAErrorStatus(q);
            else ATAPIErrorStatus(q);
          }
        }
      }
    }
    // The data has to move before completeRequest, which hands the request and its buffer back to
    // the caller.
    if (q->Flags & TQ_PIO) moveProgrammedIo(channel, q);
    if (q->Flags & TQ_SENSE_PENDING) camFault("an internal REQUEST SENSE: no caller makes ATAPI requests");
    completeRequest(channel, p, q);
    if (failed) break;
    p = next;
  }
  // After an early restart the busy flag belongs to the new sequence, and clearing it would let a
  // second one start on top.
  if (!restarted) channels[channel].ATAModuleBusy = 0;
  CAMFreeSEQID(a, id);
  if (!channels[channel].ATAModuleNeedPush && !channels[channel].ATAModuleBusy) CAM_SBOX_HDAccess_LED(channel, 0);
  // The freed ID may be what another channel of this adapter, or the XOR engine, was waiting for.
  startLowestIdleChannel(a);
  StartXOROperation(a);
}

// ---- Resets and time-outs ----

ControllerLayer::TakenChain ControllerLayer::takeChain(UCHAR adapter, UCHAR id) {
  SEQ_INFO& s = adapters[adapter].gSEQ_INFO[id];
  TakenChain chain{s.first, s.countdown};
  // Emptying the record before any completion runs means a late interrupt for this ID finds no
  // chain and cannot complete the requests twice.
  s = SEQ_INFO{};
  return chain;
}

void ControllerLayer::completeSequenceAfterReset(UCHAR channel, UCHAR id) {
  UCHAR a = UCHAR(channel / 4);
  channels[channel].ATA_Direct_Command = 0;
  // No sequence was running, so just the queue is cut off.
  if (id == 0xFF) {
    Abort_All_Undone_ATAPackets(channel, nullptr);
    return;
  }
  UCHAR e = rb(adapters[a].HostBaseAddr, chip::sequenceRegister(id)) & chip::kSequenceCountMask;
  auto [p, countdown] = takeChain(a, id);
  while (p) {
    PUCHAR next = packetNext(p);
    TASK_QUE* q = packetOwner(p);
    // Packets ahead of this point had finished before the reset and complete with status 0. This
    // one and those behind it had not, so they are cut off.
    if (countdown == e) {
      Abort_All_Undone_ATAPackets(channel, p);
      p = nullptr;
      break;
    }
    --countdown;
    q->Status = 0;
    if (q->Flags & TQ_READ_REGISTERS) ATAErrorStatus(q);
    q->Flags &= UCHAR(~TQ_SENSE_PENDING);
    completeRequest(channel, p, q);
    p = next;
  }
  // The pointer is null on both ways out of the loop, so this also cuts off anything that
  // completion routines queued in the meantime.
  if (!p) Abort_All_Undone_ATAPackets(channel, nullptr);
  releaseTakenSEQID(a, id, e);
}

void ControllerLayer::ATA_Timeout(UCHAR channel) {
  // The timer has already run out, so its ID is dropped without a cancel.
  channels[channel].ATA_Timeout_TimerID = CamRoutine{};
  UCHAR id = channels[channel].ATAModuleSEQID;
  if (id == 0xFF) return;
  UCHAR a = UCHAR(channel / 4);
  PUCHAR base = channels[channel].ATABaseAddr;
  beginRecovery(channel);
  // Held at 0 until the end of recovery, so that completions run below cannot queue new work on a
  // channel being reset.
  channels[channel].ATAModuleReceiveTask = 0;
  CAM_SBOX_HDAccess_LED(channel, 0);
  channels[channel].ATAModuleSEQID = 0xFF;
  ATASoftResetModule(channel);
  UCHAR e = rb(adapters[a].HostBaseAddr, chip::sequenceRegister(id)) & chip::kSequenceCountMask;
  bool link = linkError(channel);
  channels[channel].ATA_Direct_Command = 0;
  auto [p, countdown] = takeChain(a, id);
  int lastDevice = -1;  // the device of the last request handled
  while (p) {
    PUCHAR next = packetNext(p);
    TASK_QUE* q = packetOwner(p);
    lastDevice = q->Device;
    // The same countdown as in channelCompletion picks the stuck packet, except that a link error
    // blames the first one at once.
    bool timedOut = countdown == e || link;
    if (timedOut) {
      Abort_All_Undone_ATAPackets(channel, next);
      next = nullptr;
      // The error code is fetched ahead of the device reset, and the status registers after it.
      q->Status = rb(base, kErrorCode);
      resetDevices(channel, false);
      q->Status = UCHAR((q->Status & 0xDD) | TQ_STATUS_FAILED | TQ_STATUS_BUSY_OR_TIMEOUT);
      UCHAR v = rb(base, kAltStatus);
      q->StatusImage = v;
      if (!(v & ata::kBsy)) {
        if (q->Flags & TQ_ATA) ATAErrorStatus(q);
        else ATAPIErrorStatus(q);
      }
    } else {
      --countdown;
      q->Status = 0;
      if (q->Flags & TQ_READ_REGISTERS) ATAErrorStatus(q);
    }
    if (q->Flags & TQ_SENSE_PENDING) camFault("an internal REQUEST SENSE: no caller makes ATAPI requests");
    completeRequest(channel, p, q);
    if (timedOut) break;
    p = next;
  }
  // After the resets an earlier flush no longer counts as done, so the next one is really sent.
  forgetLastCommands(channel);
  channels[channel].ATAModuleBusy = 0;
  releaseTakenSEQID(a, id, e);
  // A drive in a drive box that timed out may have lost its power.
  if (lastDevice == 0 && !isSata(channel) && gDrvConfig[channel * 2].Enclosure) {
    Check_Enclosure_PowerState(channel);
    if (channels[channel].gBOXStatus[boxstatus::kNoDrive] == 1) reportRemoval(channel, 0);
  }
  startLowestIdleChannel(a);
  StartXOROperation(a);
  channels[channel].ATAModuleReceiveTask = 1;
  endRecovery(channel);
}

}  // namespace kalvport
