// The XOR engine's packet path: the adapter's one XOR packet and list, the
// queue that holds it, the start of a sequence under one of the adapter's
// sequence IDs, its completion from the interrupt, its time-out and the
// engine reset. Nothing in this system queues XOR work (the engine's parity
// is computed by the processor); the channels start the engine whenever
// its queue reports work.
#include "raiddriver/controller/chip_registers.h"
#include "raiddriver/controller/controller_layer.h"

namespace kalvport {

namespace {

using namespace chip;

// An owner's status: done; the failed packet (the engine's error code in
// bits 4-7); cut off before it ran (bit 0 of the old status kept).
constexpr UCHAR kXorFailed = 0x10, kXorErrorBits = 0xF0;
UCHAR failedStatus(UCHAR code) { return UCHAR((code & kXorErrorBits) | kXorFailed); }
UCHAR cutOffStatus(UCHAR old) { return UCHAR((old & TQ_STATUS_FAILED) | TQ_STATUS_CUT_OFF); }

}  // namespace

// The adapter's one XOR packet and one list, each a pool of one.
PUCHAR ControllerLayer::takeOnly(PUCHAR pool, UCHAR& current) {
  if (current || !pool) return nullptr;
  ++current;
  taken_.insert(pool);
  return pool;
}
PUCHAR ControllerLayer::CAMAllocXORPacket(UCHAR a) {
  return takeOnly(adapters[a].XORPacketPool, adapters[a].XORPacketCurrent);
}
PUCHAR ControllerLayer::CAMAllocXORSG(UCHAR a) { return takeOnly(adapters[a].XORSGPool, adapters[a].XORSGCurrent); }

PUCHAR ControllerLayer::GetXOR_PacketFromXORQueue(UCHAR a) {
  AdapterTables& t = adapters[a];
  if (t.XORQueueHead == t.XORQueueTail) {
    t.XORModuleNeedPush = 0;
    return nullptr;
  }
  PUCHAR p = t.XorQueue[t.XORQueueHead];
  t.XORQueueHead = USHORT((t.XORQueueHead + 1) % t.XorQueue.size());
  t.XORModuleNeedPush = t.XORQueueHead != t.XORQueueTail;
  return p;
}

UCHAR ControllerLayer::prepareXorPacketSEQID(UCHAR a, UCHAR id) {
  UCHAR taken = 0;
  while (taken < adapters[a].XORChainLimit && adapters[a].XORModuleNeedPush) {
    PUCHAR p = GetXOR_PacketFromXORQueue(a);
    if (!p) break;
    p[packet::SeqId] = id;
    Put2SeqIDQueue(a, p, id);
    ++taken;
  }
  return taken;
}

void ControllerLayer::StartXOROperation(UCHAR a) {
  if (a >= kCamAdapters) return;
  AdapterTables& t = adapters[a];
  if (t.XORModuleBusy || !t.XORModuleNeedPush) return;
  UCHAR id = CAMAllocSEQID(a);
  if (id == 0xFF) return;  // the work stays queued
  UCHAR n = prepareXorPacketSEQID(a, id);
  if (!n) {
    CAMFreeSEQID(a, id);
    return;
  }
  t.XORModuleBusy = 1;
  t.XORModuleSEQID = id;
  t.XOR_Timeout_TimerID = services_.camTimer(a, t.CAMTimeoutTimes.Time[kXorTimeout], t.XOR_Timeout_Function);
  wd(t.HostBaseAddr, sequenceRegister(id), n);
  wd(t.XORBaseAddr, xorblock::kStart, readLe32(t.gSEQ_INFO[id].first + packet::Hardware));
}

void ControllerLayer::removeXorTimeout(UCHAR a) {
  AdapterTables& t = adapters[a];
  if (!t.XOR_Timeout_TimerID) return;
  services_.camTimer(a, 0, t.XOR_Timeout_TimerID);
  t.XOR_Timeout_TimerID = CamRoutine{};
}

void ControllerLayer::xorTimeoutEntry(void* context) {
  auto* t = static_cast<TimeoutTarget*>(context);
  t->layer->XOR_Timeout(t->channel);
}

void ControllerLayer::XORSoftResetModule(UCHAR a) {
  PUCHAR x = adapters[a].XORBaseAddr;
  ULONG v = rd(x, xorblock::kControl);
  wd(x, xorblock::kControl, v | xorblock::kReset);
  wd(x, xorblock::kControl, v & ~xorblock::kReset);
}

void ControllerLayer::Abort_All_Undone_XORPackets(UCHAR a, PUCHAR first) {
  auto cutOff = [&](PUCHAR p) {
    TASK_QUE* q = packetOwner(p);
    q->Status = cutOffStatus(q->Status);
    if (PUCHAR l = packetList(p)) CAMFreeXORSG(a, l);
    CAMFreeXORPacket(a, p);
    q->Completion(q);
  };
  for (PUCHAR p = first; p;) {
    PUCHAR next = packetNext(p);
    cutOff(p);
    p = next;
  }
  while (PUCHAR p = GetXOR_PacketFromXORQueue(a)) cutOff(p);
}

// The completion of an XOR sequence (its owner 4), with e its packets not
// completed.
void ControllerLayer::xorCompletion(UCHAR a, UCHAR id, UCHAR e) {
  AdapterTables& t = adapters[a];
  removeXorTimeout(a);
  auto [p, countdown] = takeChain(a, id);
  t.XORModuleSEQID = 0xFF;
  bool restarted = false;
  if (e == 0) {
    t.XORModuleBusy = 0;
    StartXOROperation(a);
    restarted = true;
  }
  while (p) {
    PUCHAR next = packetNext(p);
    TASK_QUE* q = packetOwner(p);
    bool failed = false;
    if (e == 0) {
      q->Status = 0;
    } else if (countdown == e) {
      Abort_All_Undone_XORPackets(a, next);
      next = nullptr;
      UCHAR code = rb(t.XORBaseAddr, xorblock::kErrorCode);
      XORSoftResetModule(a);
      q->Status = failedStatus(code);
      failed = true;
    } else {
      --countdown;
      q->Status = 0;
    }
    if (PUCHAR l = packetList(p)) CAMFreeXORSG(a, l);
    CAMFreeXORPacket(a, p);
    q->Completion(q);
    if (failed) break;
    p = next;
  }
  if (!restarted) t.XORModuleBusy = 0;
  CAMFreeSEQID(a, id);
  if (!t.XORModuleBusy) StartXOROperation(a);
  startLowestIdleChannel(a);
}

void ControllerLayer::XOR_Timeout(UCHAR a) {
  AdapterTables& t = adapters[a];
  t.XOR_Timeout_TimerID = CamRoutine{};
  UCHAR id = t.XORModuleSEQID;
  if (id == 0xFF) return;
  t.XORModuleSEQID = 0xFF;
  UCHAR e = rb(t.HostBaseAddr, sequenceRegister(id)) & kSequenceCountMask;
  auto [p, countdown] = takeChain(a, id);
  while (p) {
    PUCHAR next = packetNext(p);
    TASK_QUE* q = packetOwner(p);
    bool timedOut = countdown == e;
    if (timedOut) {
      Abort_All_Undone_XORPackets(a, next);
      next = nullptr;
      UCHAR code = rb(t.XORBaseAddr, xorblock::kErrorCode);
      XORSoftResetModule(a);
      q->Status = failedStatus(code);
    } else {
      --countdown;
      q->Status &= TQ_STATUS_FAILED;
    }
    if (PUCHAR l = packetList(p)) CAMFreeXORSG(a, l);
    CAMFreeXORPacket(a, p);
    q->Completion(q);
    if (timedOut) break;
    p = next;
  }
  t.XORModuleBusy = 0;
  CAMFreeSEQID(a, id);
  if (t.XORModuleNeedPush)
    StartXOROperation(a);
  else
    startLowestIdleChannel(a);
}

}  // namespace kalvport
