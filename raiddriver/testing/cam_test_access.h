// Tests' narrow setters of the controller access layer's tables, for states
// its behaviour does not reach by itself or reaches only through long runs:
// a closed command path, a held serial bus, an enclosure slot's LED state,
// and the XOR queue that nothing in this system fills.
#pragma once

#include "raiddriver/controller/controller_layer.h"

namespace kalvport {

class ControllerLayerTestAccess {
 public:
  explicit ControllerLayerTestAccess(ControllerLayer& cam) : cam_(cam) {}

  // The channel's command path takes no request.
  void closeCommandPath(UCHAR channel) { cam_.channels[channel].ATAModuleReceiveTask = 0; }
  // The adapter's serial bus marked held, so that queued transfers wait.
  void markSerialBusBusy(UCHAR adapter) { cam_.adapters[adapter].I2CBusy = 1; }
  // A serial-bus enclosure slot's status colour and global LED pattern.
  void setSlotLeds(UCHAR adapter, UCHAR slot, UCHAR statusColour, UCHAR globalPattern) {
    SBOX_SLOT& s = cam_.adapters[adapter].SBOXType[slot];
    s.StatusColour = statusColour;
    s.GlobalPattern = globalPattern;
  }
  // The adapter's XOR packet put at the tail of its XOR queue for `owner`,
  // as a producer would.
  void queueXorPacket(UCHAR adapter, PUCHAR packet, TASK_QUE* owner) {
    ControllerTables::AdapterTables& t = cam_.adapters[adapter];
    t.owners[32] = owner;
    t.XorQueue[t.XORQueueTail] = packet;
    t.XORQueueTail = USHORT((t.XORQueueTail + 1) % t.XorQueue.size());
    t.XORModuleNeedPush = 1;
  }

 private:
  ControllerLayer& cam_;
};

}  // namespace kalvport
