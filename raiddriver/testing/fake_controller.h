// A controller access layer for tests of the layers above it: it records
// every call, answers from the channels and devices a test gives it, keeps
// the requests it accepts until the test completes them (never inside the
// submit call), and stores time-outs as the real layer does.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "raiddriver/controller/controller_access.h"

namespace kalvport::testing {

DEV_INFO makeDisk(const char* model, const char* serial, const char* firmware, USHORT cylinders, UCHAR heads,
                  UCHAR sectors, ULONG capacity);

class FakeController : public ControllerAccess {
 public:
  explicit FakeController(ControllerServices& services) : services(services) {}

  // Set-up. A channel exists once it has a device or is marked present.
  void addDevice(UCHAR channel, UCHAR device, DEV_INFO info);
  void removeDevice(UCHAR channel, UCHAR device);
  void setChannelPresent(UCHAR channel, bool present) { channelPresent_[channel] = present; }
  void setEnclosure(UCHAR channel, UCHAR byte0) { box_[channel].Channel = byte0; enclosure_[channel] = byte0; }
  UCHAR isrAnswer = 0;             // what CAM_ISR answers
  std::function<UCHAR(UCHAR mask)> isr;  // or this, when set
  bool acceptSubmissions = true;   // CAM_SubmitATA answers 1, else 0

  // Completes an accepted request with a result status, as the command path
  // would from the interrupt handler.
  void complete(TASK_QUE* record, UCHAR status, UCHAR statusImage = 0x50, UCHAR error = 0, ULONG lba = 0);
  void completeAll(UCHAR status = 0);

  ControllerServices& services;
  std::vector<std::string> log;        // every call, in order
  std::vector<ADAPTER_INFO> inits;     // CAM_Init's records
  std::vector<TASK_QUE*> accepted;     // requests in flight
  std::vector<TASK_QUE> submissions;   // what each accepted request looked like when submitted
  std::array<CAM_TIMEOUTS, 2> timeouts{{{{90, 360, 180, 54}}, {{90, 360, 180, 54}}}};
  std::vector<CAM_TIMEOUTS> timeoutWrites;
  unsigned count(const std::string& call) const;

  void CAM_GetInfo(CAM_INFO* info) override;
  UCHAR CAM_Init(ADAPTER_INFO* info) override;
  UCHAR CAM_ReInit(ADAPTER_INFO* info) override;
  void CAM_DisableBMRLongBurst(UCHAR adapter) override;
  void CAM_GetTimeoutTime(UCHAR adapter, CAM_TIMEOUTS* t) override;
  void CAM_SetTimeoutTime(UCHAR adapter, const CAM_TIMEOUTS* t) override;
  UCHAR camReadRegByte(PUCHAR address) override;
  void camWriteRegByte(PUCHAR address, UCHAR value) override;
  UCHAR CAM_EnumATAChannel(CHNL_CONFIG* record) override;
  UCHAR CAM_InitATAChannel(UCHAR channel) override;
  UCHAR CAM_EnumATADevice(DEV_INFO* device) override;
  UCHAR CAM_ResetATAChannel(UCHAR channel) override;
  UCHAR CAM_SubmitATA(TASK_QUE* record) override;
  UCHAR CAM_ISR(UCHAR adapterMask) override;
  UCHAR CAM_InitSATAEnclosure(UCHAR adapter) override;
  UCHAR CAM_EnumEnclosure(UCHAR channel, UCHAR* buffer12) override;
  BOX_CONFIG* BOXConfig(UCHAR channel) override;
  void CAM_CtrlLED(UCHAR channel, const UCHAR request[3]) override;
  void CAM_InitWithoutDiskSATAEnclosures(UCHAR adapter, const UCHAR request[3]) override;
  void CAM_CloseSATAEnclosure(UCHAR adapter) override;

 private:
  bool channelExists(UCHAR channel) const;
  std::map<unsigned, DEV_INFO> devices_;  // channel x 2 + device
  std::array<bool, 8> channelPresent_{};
  std::array<UCHAR, 8> enclosure_{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::array<BOX_CONFIG, 8> box_{};
};

}  // namespace kalvport::testing
