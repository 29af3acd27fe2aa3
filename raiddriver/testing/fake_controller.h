// A controller access layer for tests of the layers above it: it records
// every call, answers from the channels and devices a test gives it, and
// stores time-outs as the real layer does. The requests it accepts for a
// device without a simulated disk wait until the test completes them; those
// for a simulated disk are carried out against its sectors by DMA through
// the machine's memory and complete by the interrupt, a little later in
// machine time, or by the command time-out when the disk hangs. Nothing
// completes inside the submit call.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "raiddriver/controller/controller_access.h"

namespace sim::raid {
class Hardware;
}

namespace kalvport::testing {

// A disk the fake carries requests out on: its sectors (zeros until
// written) and its faults.
struct SimDisk {
  ULONG sectors = 0;
  std::set<ULONG> unreadable;    // a read over one of these ends with an uncorrectable error
  std::set<ULONG> unwritable;    // a write over one of these ends with a device fault
  std::set<ULONG> marked;        // marked unreadable by WRITE UNCORRECTABLE EXT: reads fail until written
  std::set<UCHAR> failingCommands;  // these commands end with a device error
  bool hung = false;             // answers nothing: the command time-out ends each request
  bool smartThresholdExceeded = false;
  std::map<ULONG, std::array<UCHAR, 512>> data;
  std::vector<std::pair<UCHAR, ULONG>> commands;  // (command, LBA) of every request carried out

  void read(ULONG lba, ULONG count, UCHAR* out) const;
  void write(ULONG lba, ULONG count, const UCHAR* in);
};

DEV_INFO makeDisk(const char* model, const char* serial, const char* firmware, USHORT cylinders, UCHAR heads,
                  UCHAR sectors, ULONG capacity);

class FakeController : public ControllerAccess {
 public:
  explicit FakeController(ControllerServices& services) : services(services) {}

  // Set-up. A channel exists once it has a device or is marked present.
  void addDevice(UCHAR channel, UCHAR device, DEV_INFO info);
  void removeDevice(UCHAR channel, UCHAR device);
  // Pulls the device out, as the command path reports a lost device: what
  // it was doing is cut off, and the services hear of it at once. plug puts
  // it back (its simulated disk as it was) and reports it.
  void unplug(UCHAR channel, UCHAR device);
  void plug(UCHAR channel, UCHAR device);
  void setChannelPresent(UCHAR channel, bool present) { channelPresent_[channel] = present; }
  void setEnclosure(UCHAR channel, UCHAR byte0) { box_[channel].Channel = byte0; enclosure_[channel] = byte0; }
  // What CAM_Get_Enclosure_Status answers for a channel: its status bytes
  // (an enclosure with readings), or nothing (0).
  void setEnclosureStatus(UCHAR channel, std::array<UCHAR, boxstatus::kBytes> status) { status_[channel] = status; }
  UCHAR isrAnswer = 0;             // what CAM_ISR answers
  std::function<UCHAR(UCHAR mask)> isr;  // or this, when set
  bool acceptSubmissions = true;   // CAM_SubmitATA answers 1, else 0

  // Simulated disks: the fake DMAs through the machine's memory and raises
  // its controllers' interrupt lines, so it needs the machine.
  void attach(sim::raid::Hardware& hw) { hw_ = &hw; }
  SimDisk& addSimDisk(UCHAR channel, UCHAR device, DEV_INFO info);
  SimDisk* simDisk(UCHAR channel, UCHAR device);
  unsigned latencyUs = 200;  // from submission to the interrupt

  // Completes an accepted request with a result status, as the command path
  // would from the interrupt handler. A channel reset cuts off what is held
  // on the channel (completed by the next interrupt).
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
  UCHAR CAM_Get_Enclosure_Status(UCHAR channel, UCHAR* buffer36) override;
  // A store of each adapter in memory, as large as the chip's, copied
  // through the machine's memory (attach() first).
  UCHAR CAM_NonVolatile(UCHAR adapter, UCHAR write, ULONG offset, ULONG physical, ULONG length) override;
  std::array<std::vector<UCHAR>, 2> nonVolatile;

 private:
  bool channelExists(UCHAR channel) const;
  struct Pending {
    FakeController* fake;
    TASK_QUE* record;
    std::uint64_t event;  // its scheduled completion, 0 for a hung disk
  };
  void carryOut(TASK_QUE* record, SimDisk& disk);
  void finished(TASK_QUE* record);
  void raise(UCHAR adapter);
  Pending* take(TASK_QUE* record);
  static void onTimeout(void* slot);
  std::map<unsigned, DEV_INFO> devices_;  // channel x 2 + device
  std::map<unsigned, SimDisk> disks_;
  std::map<unsigned, DEV_INFO> pulledDevices_;
  std::map<unsigned, SimDisk> pulledDisks_;
  sim::raid::Hardware* hw_ = nullptr;
  std::vector<std::unique_ptr<Pending>> pending_;  // requests for simulated disks not yet done
  std::unique_ptr<Pending> held_;                  // the one being finished
  std::array<std::vector<TASK_QUE*>, 2> done_;     // done, waiting for the interrupt
  std::array<PUCHAR, 2> window_{};
  std::array<bool, 8> channelPresent_{};
  std::array<UCHAR, 8> enclosure_{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::array<BOX_CONFIG, 8> box_{};
  std::map<UCHAR, std::array<UCHAR, boxstatus::kBytes>> status_;
};

}  // namespace kalvport::testing
