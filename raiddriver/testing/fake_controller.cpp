#include "raiddriver/testing/fake_controller.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace kalvport::testing {

namespace {
std::string call(const char* name, unsigned a) { return std::string(name) + " " + std::to_string(a); }
std::string led(const char* name, unsigned a, const UCHAR r[3]) {
  char t[64];
  std::snprintf(t, sizeof t, "%s %u %u,%u,%u", name, a, r[0], r[1], r[2]);
  return t;
}
}  // namespace

DEV_INFO makeDisk(const char* model, const char* serial, const char* firmware, USHORT cylinders, UCHAR heads,
                  UCHAR sectors, ULONG capacity) {
  DEV_INFO d{};
  d.Flags = DEV_PRESENT | DEV_ATA | DEV_ATA5;
  d.PioMode = 4;
  d.MwdmaMode = 2;
  d.UdmaMode = 5;
  std::strncpy(d.Model, model, sizeof d.Model - 1);
  std::strncpy(d.Serial, serial, sizeof d.Serial - 1);
  std::strncpy(d.Firmware, firmware, sizeof d.Firmware - 1);
  d.Cylinders = cylinders;
  d.Heads = heads;
  d.SectorsPerTrack = sectors;
  d.CapacityLow = capacity;
  return d;
}

void FakeController::addDevice(UCHAR channel, UCHAR device, DEV_INFO info) {
  info.Channel = channel;
  info.Device = device;
  info.Flags |= DEV_PRESENT;
  devices_[channel * 2u + device] = info;
  channelPresent_[channel] = true;
}

void FakeController::removeDevice(UCHAR channel, UCHAR device) { devices_.erase(channel * 2u + device); }

bool FakeController::channelExists(UCHAR channel) const { return channel < 8 && channelPresent_[channel]; }

unsigned FakeController::count(const std::string& c) const {
  return unsigned(std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(c, 0) == 0; }));
}

void FakeController::complete(TASK_QUE* record, UCHAR status, UCHAR statusImage, UCHAR error, ULONG lba) {
  auto it = std::find(accepted.begin(), accepted.end(), record);
  if (it == accepted.end()) throw std::logic_error("FakeController: completing a request it does not hold");
  accepted.erase(it);
  record->Status = status;
  record->StatusImage = statusImage;
  record->Error = error;
  record->LbaLow = lba;
  record->Completion(record);
}

void FakeController::completeAll(UCHAR status) {
  while (!accepted.empty()) complete(accepted.front(), status);
}

void FakeController::CAM_GetInfo(CAM_INFO* info) {
  log.push_back("CAM_GetInfo");
  *info = CAM_INFO{1, 10, 0, 12, 2, 0x7314, 12500, 4, 1, 0, 24};
}

UCHAR FakeController::CAM_Init(ADAPTER_INFO* info) {
  log.push_back(call("CAM_Init", info->AdapterNumber));
  inits.push_back(*info);
  return info->CamSize >= 12500 ? 1 : 0;
}

UCHAR FakeController::CAM_ReInit(ADAPTER_INFO* info) {
  log.push_back(call("CAM_ReInit", info->AdapterNumber));
  return 1;
}

void FakeController::CAM_DisableBMRLongBurst(UCHAR adapter) { log.push_back(call("CAM_DisableBMRLongBurst", adapter)); }

void FakeController::CAM_GetTimeoutTime(UCHAR adapter, CAM_TIMEOUTS* t) {
  if (adapter < 2) *t = timeouts[adapter];
}

void FakeController::CAM_SetTimeoutTime(UCHAR adapter, const CAM_TIMEOUTS* t) {
  log.push_back(call("CAM_SetTimeoutTime", adapter) + " " + std::to_string(t->Time[0]));
  timeoutWrites.push_back(*t);
  if (adapter > 1) return;
  for (int i = 0; i < 4; ++i) {
    if (t->Time[i]) timeouts[adapter].Time[i] = t->Time[i];
  }
}

UCHAR FakeController::camReadRegByte(PUCHAR address) { return ScsiPortReadRegisterUchar(address); }
void FakeController::camWriteRegByte(PUCHAR address, UCHAR value) { ScsiPortWriteRegisterUchar(address, value); }

UCHAR FakeController::CAM_EnumATAChannel(CHNL_CONFIG* record) {
  log.push_back(call("CAM_EnumATAChannel", record->Channel));
  if (!channelExists(record->Channel)) return 0xFF;
  *record = CHNL_CONFIG{record->Channel, 2, 8, 3};
  return 1;
}

UCHAR FakeController::CAM_InitATAChannel(UCHAR channel) {
  log.push_back(call("CAM_InitATAChannel", channel));
  if (!channelExists(channel)) return 0xFF;
  return devices_.count(channel * 2u) || devices_.count(channel * 2u + 1) ? 1 : 0;
}

UCHAR FakeController::CAM_EnumATADevice(DEV_INFO* d) {
  log.push_back(call("CAM_EnumATADevice", d->Channel * 2u + d->Device));
  auto it = devices_.find(d->Channel * 2u + d->Device);
  if (it == devices_.end()) {
    d->Flags = 0;
    return 0;
  }
  BOX_CONFIG* keep = d->Enclosure;
  *d = it->second;
  if (!d->Enclosure) d->Enclosure = keep;
  return 1;
}

UCHAR FakeController::CAM_ResetATAChannel(UCHAR channel) {
  log.push_back(call("CAM_ResetATAChannel", channel));
  return channelExists(channel) ? 1 : 0xFF;
}

UCHAR FakeController::CAM_SubmitATA(TASK_QUE* record) {
  log.push_back(call("CAM_SubmitATA", record->Channel));
  if (!acceptSubmissions) return 0;
  accepted.push_back(record);
  submissions.push_back(*record);
  return 1;
}

UCHAR FakeController::CAM_ISR(UCHAR adapterMask) {
  log.push_back(call("CAM_ISR", adapterMask));
  return isr ? isr(adapterMask) : isrAnswer;
}

UCHAR FakeController::CAM_InitSATAEnclosure(UCHAR adapter) {
  log.push_back(call("CAM_InitSATAEnclosure", adapter));
  return 0;
}

UCHAR FakeController::CAM_EnumEnclosure(UCHAR channel, UCHAR* buffer12) {
  log.push_back(call("CAM_EnumEnclosure", channel));
  if (channel > 7) return 0xFF;
  box_[channel].Channel = enclosure_[channel];
  if (buffer12) std::memcpy(buffer12, &box_[channel], sizeof(BOX_CONFIG));
  return enclosure_[channel];
}

BOX_CONFIG* FakeController::BOXConfig(UCHAR channel) { return channel < 8 ? &box_[channel] : nullptr; }

void FakeController::CAM_CtrlLED(UCHAR channel, const UCHAR r[3]) { log.push_back(led("CAM_CtrlLED", channel, r)); }

void FakeController::CAM_InitWithoutDiskSATAEnclosures(UCHAR adapter, const UCHAR r[3]) {
  log.push_back(led("CAM_InitWithoutDiskSATAEnclosures", adapter, r));
}

void FakeController::CAM_CloseSATAEnclosure(UCHAR adapter) { log.push_back(call("CAM_CloseSATAEnclosure", adapter)); }

}  // namespace kalvport::testing
