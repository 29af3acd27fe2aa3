// What the channels and the adapter layer call of the XOR engine path, the
// serial bus and the enclosures. In this system nothing queues XOR work,
// and until the enclosure layer is built no enclosure is found: every
// channel's enclosure record reads "none", the LED requests have no slot to
// go to, and the access indication has nothing to light.
#include <cstring>

#include "raiddriver/controller/controller_layer.h"

namespace kalvport {

void ControllerLayer::StartXOROperation(UCHAR adapter) {
  if (adapter >= kCamAdapters || adapters[adapter].XORModuleBusy || !adapters[adapter].XORModuleNeedPush) return;
  camFault("XOR work queued: nothing in this system produces it");
}

void ControllerLayer::CAM_SBOX_HDAccess_LED(UCHAR, UCHAR) {}

UCHAR ControllerLayer::CAM_InitSATAEnclosure(UCHAR) { return 0; }

UCHAR ControllerLayer::CAM_EnumEnclosure(UCHAR channel, UCHAR* buffer12) {
  if (!channelExists(channel)) return kNoEnclosure;
  BOX_CONFIG& box = channels[channel].gBOXConfig;
  box.Channel = kNoEnclosure;
  box.Kind = kNoEnclosure;
  if (buffer12) std::memcpy(buffer12, &box, sizeof(BOX_CONFIG));
  return kNoEnclosure;
}

BOX_CONFIG* ControllerLayer::BOXConfig(UCHAR channel) {
  return channel < kCamChannels ? &channels[channel].gBOXConfig : nullptr;
}
void ControllerLayer::CAM_CtrlLED(UCHAR, const UCHAR*) {}
void ControllerLayer::CAM_InitWithoutDiskSATAEnclosures(UCHAR, const UCHAR*) {}
void ControllerLayer::CAM_CloseSATAEnclosure(UCHAR) {}

}  // namespace kalvport
