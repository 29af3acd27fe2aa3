/*
 * Plays a disk controller out of in-memory tables keyed by channel x 2 + device, so a test can
 * script devices, faults and time-outs. CAM_SubmitATA sends a request down one of two paths:
 * without a simulated disk it sits in accepted until the test calls complete; with one it becomes
 * a Pending entry. The clock event ends that entry through finished, which runs carryOut, queues
 * the record in done_ and raises the interrupt, and CAM_ISR then calls its Completion. A hung
 * disk's entry ends in onTimeout instead. Call attach before submitting to a simulated disk, and
 * CAM_Init before expecting an interrupt.
 */
#include "raiddriver/testing/fake_controller.h"

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>

#include "raiddriver/engine/base/prd.h"
#include "sim/raid/hardware.h"

namespace kalvport::testing {

namespace {
std::string call(const char* name, unsigned a) { return std::string(name) + " " + std::to_string(a); }
// The longest name passed here has 33 characters, and four numbers of up to three digits with
// their separators bring the text to 49, so 64 bytes hold it; snprintf would cut a longer name
// short.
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
  // The record starts zeroed and each copy stops one byte short of its field, so a string that is
  // too long is cut but still ends in a zero.
  std::strncpy(d.Model, model, sizeof d.Model - 1);
  std::strncpy(d.Serial, serial, sizeof d.Serial - 1);
  std::strncpy(d.Firmware, firmware, sizeof d.Firmware - 1);
  d.Cylinders = cylinders;
  d.Heads = heads;
  d.SectorsPerTrack = sectors;
  d.CapacityLow = capacity;
  return d;
}

void SimDisk::read(ULONG lba, ULONG count, UCHAR* out) const {
  for (ULONG i = 0; i < count; ++i, out += 512) {
    // Looks the sector up without inserting it, so reading an unwritten sector yields zeros and
    // leaves the map as it was.
    auto it = data.find(lba + i);
    if (it == data.end()) std::memset(out, 0, 512);
    else std::memcpy(out, it->second.data(), 512);
  }
}

void SimDisk::write(ULONG lba, ULONG count, const UCHAR* in) {
  for (ULONG i = 0; i < count; ++i, in += 512) std::memcpy(data[lba + i].data(), in, 512);
}

// Starts the slot over with an empty disk, dropping the contents and faults of one added there
// before. The reference stays good while other disks come and go, but unplug erases the entry, so
// fetch the disk again with simDisk after plug.
SimDisk& FakeController::addSimDisk(UCHAR channel, UCHAR device, DEV_INFO info) {
  addDevice(channel, device, info);
  SimDisk& d = disks_[channel * 2u + device];
  d = SimDisk{};
  d.sectors = info.CapacityLow;
  return d;
}

SimDisk* FakeController::simDisk(UCHAR channel, UCHAR device) {
  auto it = disks_.find(channel * 2u + device);
  return it == disks_.end() ? nullptr : &it->second;
}

void FakeController::addDevice(UCHAR channel, UCHAR device, DEV_INFO info) {
  info.Channel = channel;
  info.Device = device;
  info.Flags |= DEV_PRESENT;
  devices_[channel * 2u + device] = info;
  // Stays set when the device is removed, so an emptied channel still exists and
  // CAM_InitATAChannel answers 0 for it, not 0xFF.
  channelPresent_[channel] = true;
}

void FakeController::removeDevice(UCHAR channel, UCHAR device) {
  devices_.erase(channel * 2u + device);
  disks_.erase(channel * 2u + device);
}

void FakeController::unplug(UCHAR channel, UCHAR device) {
  unsigned code = channel * 2u + device;
  if (!devices_.count(code)) throw std::logic_error("FakeController: no device to pull at " + std::to_string(code));
  // Both copies are made before removeDevice erases the originals. The report comes last, so
  // whatever the services ask in response already finds the device gone. Requests in progress stay
  // in pending_, and finished ends them with status 0x03 when it finds no disk.
  pulledDevices_[code] = devices_[code];
  if (disks_.count(code)) pulledDisks_[code] = disks_[code];
  removeDevice(channel, device);
  services.camCheckDriveStatus(channel, device, 0);
}

void FakeController::plug(UCHAR channel, UCHAR device) {
  // Channel 3, device 1 has code 7, the same key in all four maps. The pulled entry is erased once
  // restored, so a second plug without an unplug throws.
  unsigned code = channel * 2u + device;
  if (!pulledDevices_.count(code)) throw std::logic_error("FakeController: no device pulled from " + std::to_string(code));
  devices_[code] = pulledDevices_[code];
  pulledDevices_.erase(code);
  if (pulledDisks_.count(code)) {
    disks_[code] = pulledDisks_[code];
    pulledDisks_.erase(code);
  }
  services.camCheckDriveStatus(channel, device, 1);
}

bool FakeController::channelExists(UCHAR channel) const { return channel < 8 && channelPresent_[channel]; }

unsigned FakeController::count(const std::string& c) const {
  // Matches the start of the entry, not the whole: "CAM_Init" also counts "CAM_InitATAChannel 0",
  // and "CAM_SubmitATA 2" counts only submissions on channel 2.
  return unsigned(std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(c, 0) == 0; }));
}

void FakeController::complete(TASK_QUE* record, UCHAR status, UCHAR statusImage, UCHAR error, ULONG lba) {
  auto it = std::find(accepted.begin(), accepted.end(), record);
  if (it == accepted.end()) throw std::logic_error("FakeController: completing a request it does not hold");
  // Taken off the list before Completion runs, because the completion may submit again and change
  // accepted, which would invalidate the iterator.
  accepted.erase(it);
  record->Status = status;
  record->StatusImage = statusImage;
  record->Error = error;
  record->LbaLow = lba;
  record->Completion(record);
}

// Takes the front afresh on each pass, so requests that a completion submits are completed too;
// the loop ends once the completions stop adding to accepted.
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
  if (info->AdapterNumber < 2) window_[info->AdapterNumber] = info->RegisterWindow;
  // The threshold equals the 12500 in the record CAM_GetInfo fills in, so a caller that reserves
  // what it was told succeeds.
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
    // A zero entry keeps the present value: writing {0, 100, 0, 0} over {90, 360, 180, 54} leaves
    // {90, 100, 180, 54}.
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
  // Three answers are possible: 0xFF for a channel that does not exist, 0 for one with neither
  // device, 1 for one with at least one.
  return devices_.count(channel * 2u) || devices_.count(channel * 2u + 1) ? 1 : 0;
}

UCHAR FakeController::CAM_EnumATADevice(DEV_INFO* d) {
  log.push_back(call("CAM_EnumATADevice", d->Channel * 2u + d->Device));
  auto it = devices_.find(d->Channel * 2u + d->Device);
  if (it == devices_.end()) {
    d->Flags = 0;
    return 0;
  }
  // The assignment below replaces the caller's whole record, so its enclosure pointer is saved and
  // put back unless the device brings its own.
  BOX_CONFIG* keep = d->Enclosure;
  *d = it->second;
  if (!d->Enclosure) d->Enclosure = keep;
  return 1;
}

UCHAR FakeController::CAM_ResetATAChannel(UCHAR channel) {
  log.push_back(call("CAM_ResetATAChannel", channel));
  // A reset cuts off what the channel's simulated disks were doing.
  for (std::size_t i = 0; i < pending_.size();) {
    // Read out before the erase, which frees the Pending entry. The index moves on only past
    // records that stay, since an erase shifts the next one into place i.
    TASK_QUE* record = pending_[i]->record;
    if (record->Channel != channel) {
      ++i;
      continue;
    }
    // An entry has either a clock event or, for a hung disk, a time-out timer, named here by the
    // same routine and slot it was started with. This has to precede the erase: onTimeout reads
    // the slot, which the erase frees.
    if (pending_[i]->event) hw_->clock().cancel(pending_[i]->event);
    else services.camTimer(UCHAR(channel / 4), 0, CamRoutine{&FakeController::onTimeout, pending_[i].get()});
    pending_.erase(pending_.begin() + std::ptrdiff_t(i));
    record->Status = 0x03;
    // Queued and not completed here, so the caller of the reset does not see a completion run
    // inside its own call; CAM_ISR delivers it.
    done_[channel / 4].push_back(record);
    raise(UCHAR(channel / 4));
  }
  // The requests the test holds on the channel are cut off too.
  for (std::size_t i = 0; i < accepted.size();) {
    TASK_QUE* record = accepted[i];
    // Without the machine there is no interrupt to deliver the record, so it stays in accepted for
    // the test to complete.
    if (record->Channel != channel || !hw_) {
      ++i;
      continue;
    }
    accepted.erase(accepted.begin() + std::ptrdiff_t(i));
    record->Status = 0x03;
    done_[channel / 4].push_back(record);
    raise(UCHAR(channel / 4));
  }
  return channelExists(channel) ? 1 : 0xFF;
}

UCHAR FakeController::CAM_SubmitATA(TASK_QUE* record) {
  log.push_back(call("CAM_SubmitATA", record->Channel));
  if (!acceptSubmissions) return 0;
  // A copy, because the completion later overwrites the record's status and LBA fields. A refused
  // request is logged but not kept here.
  submissions.push_back(*record);
  SimDisk* disk = simDisk(record->Channel, record->Device);
  if (!disk) {
    accepted.push_back(record);
    return 1;
  }
  if (!hw_) throw std::logic_error("FakeController: simulated disks need the machine (attach)");
  // Channels 0-3 belong to adapter 0 and 4-7 to adapter 1; a higher channel would index past the
  // two entries of done_ and timeouts.
  if (record->Channel > 7 || record->Completion == nullptr) throw std::logic_error("FakeController: a malformed request");
  // Allocated on its own so that its address holds while pending_ grows and shrinks; the time-out
  // timer keeps that raw pointer.
  pending_.push_back(std::make_unique<Pending>(Pending{this, record, 0}));
  Pending* p = pending_.back().get();
  UCHAR adapter = UCHAR(record->Channel / 4);
  if (disk->hung) {
    services.camTimer(adapter, timeouts[adapter].Time[kAtaCommandTimeout], CamRoutine{&FakeController::onTimeout, p});
  } else {
    p->event = hw_->clock().scheduleIn(latencyUs, [this, record] { finished(record); });
  }
  return 1;
}

UCHAR FakeController::CAM_ISR(UCHAR adapterMask) {
  log.push_back(call("CAM_ISR", adapterMask));
  // A test's own handler replaces everything below, including the delivery of the records in
  // done_.
  if (isr) return isr(adapterMask);
  UCHAR claimed = isrAnswer;
  for (UCHAR a = 0; a < 2; ++a) {
    if (!(adapterMask & (1u << a)) || !window_[a] || !hw_) continue;
    ULONG status = ScsiPortReadRegisterUlong(
        reinterpret_cast<PULONG>(reinterpret_cast<std::uintptr_t>(window_[a]) + 0x40));
    // The status decides only the answer; queued records are delivered whatever it reads.
    if (status & 0xFFFF) claimed = 1;
    std::vector<TASK_QUE*> ready;
    // Emptied before any completion runs, since a completion may reset a channel and so add to
    // done_. Records added then wait for the next interrupt.
    ready.swap(done_[a]);
    for (TASK_QUE* record : ready) record->Completion(record);
  }
  return claimed;
}

void FakeController::raise(UCHAR adapter) {
  // Finds the adapter's controller by I/O base, masking off the low two bits of the register:
  // 0xD001 matches an IoBase0 of 0xD000. The lookup takes inits by position, so adapter 0 must be
  // initialised before adapter 1. The machine must be attached.
  for (sim::raid::Controller* c : hw_->controllers()) {
    if (adapter < inits.size() && (c->config().bars[0] & 0xFFFC) == inits[adapter].IoBase0) c->finishSequence(1);
  }
}

FakeController::Pending* FakeController::take(TASK_QUE* record) {
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    if (pending_[i]->record != record) continue;
    // Moved into held_ so that the returned pointer outlives the erase; it lasts until the next
    // take. Null means the request was already ended, and the caller then does nothing.
    held_ = std::move(pending_[i]);
    pending_.erase(pending_.begin() + std::ptrdiff_t(i));
    return held_.get();
  }
  return nullptr;
}

void FakeController::finished(TASK_QUE* record) {
  if (!take(record)) return;
  if (SimDisk* disk = simDisk(record->Channel, record->Device)) carryOut(record, *disk);
  else record->Status = 0x03;  // the disk went away meanwhile
  UCHAR adapter = UCHAR(record->Channel / 4);
  // Queued before the interrupt is raised, so that the handler finds the record.
  done_[adapter].push_back(record);
  raise(adapter);
}

void FakeController::onTimeout(void* slot) {
  auto* p = static_cast<Pending*>(slot);
  FakeController* fake = p->fake;
  TASK_QUE* record = p->record;
  // Fake and record were copied out of the slot first; the request leaves pending_ before
  // Completion, which may submit the same record again.
  if (!fake->take(record)) return;
  // Timed out: the device stayed busy. The time-out completes the request itself.
  record->Status = 0x05;
  record->StatusImage = 0xD0;
  record->Completion(record);
}

void FakeController::carryOut(TASK_QUE* record, SimDisk& disk) {
  ULONG lba = record->LbaLow;
  // A count of 0 means 256 sectors, a transfer of 131072 bytes.
  ULONG count = record->Count ? record->Count : 256;
  UCHAR command = record->Command;
  disk.commands.push_back({command, lba});
  record->Status = 0;
  record->StatusImage = 0x50;
  record->Error = 0;
  bool read = command == 0x20 || command == 0xC8 || command == 0x25;
  bool write = command == 0x30 || command == 0xCA || command == 0x35;
  bool identify = command == 0xEC;
  // Checked ahead of every effect, so a failing write stores nothing and a failing mark command
  // marks nothing.
  if (disk.failingCommands.count(command)) {
    record->Status = 0x21;  // failed, with the registers
    record->StatusImage = 0x51;
    record->Error = 0x04;   // aborted
    return;
  }
  if (command == 0xB0) {
    // The health answer travels in the LBA field; with other feature values the command succeeds
    // and leaves that field alone.
    if (record->Features == 0xDA) record->LbaLow = disk.smartThresholdExceeded ? 0x2CF400 : 0xC24F00;
    return;
  }
  if (command == 0x45) {
    if (record->Features != 0x55 && record->Features != 0xAA) {
      record->Status = 0x21;
      record->StatusImage = 0x51;
      record->Error = 0x04;
      return;
    }
    // Only the marks change and the stored data stays. LBA 100 with a count of 0 marks 100 to 355.
    for (ULONG s = lba; s < lba + count; ++s) disk.marked.insert(s);
    return;
  }
  if (!read && !write && !identify) return;  // seek, standby, flush, set features, verify: nothing to move
  if (!(record->Flags & TQ_DMA) || !record->List) throw std::logic_error("FakeController: a data command without its list");
  if (identify) count = 1;
  // Added in 64 bits, since LBA 0xFFFFFFFF plus one sector would wrap to 0 in 32 bits and pass.
  if (!identify && (std::uint64_t(lba) + count > disk.sectors))
    throw std::logic_error("FakeController: a transfer past the end of the disk");
  // The PRD list must cover the transfer exactly.
  std::vector<PrdEntry> list;
  ULONG total = 0;
  for (unsigned i = 0; i < record->ListCount; ++i) {
    PrdEntry e = readPrd(record->List + i * kPrdEntryBytes);
    list.push_back(e);
    total += e.ByteCount;
    if ((e.Flags & kPrdLast) != (i + 1 == record->ListCount ? kPrdLast : 0))
      throw std::logic_error("FakeController: a PRD list whose last mark is misplaced");
  }
  // Eight sectors need entries adding up to exactly 4096 bytes; the copy loop below relies on this
  // to stay inside the buffer.
  if (total != count * 512) throw std::logic_error("FakeController: a PRD list that does not cover the transfer");
  std::vector<UCHAR> bytes(count * 512);
  if (identify) {
    const DEV_INFO& d = devices_[record->Channel * 2u + record->Device];
    // A model "AB" puts 'B' in byte 54 and 'A' in byte 55, then spaces to the end of the field;
    // the rest of the sector stays zero.
    for (unsigned i = 0; i < 40; i += 2) {  // words 27-46, each word's bytes swapped
      bytes[54 + i] = UCHAR(i + 1 < sizeof d.Model && d.Model[i + 1] ? d.Model[i + 1] : ' ');
      bytes[55 + i] = UCHAR(i < sizeof d.Model && d.Model[i] ? d.Model[i] : ' ');
    }
  } else if (write) {
    // The whole range is checked before data moves, so a failed write changes no sector. The first
    // bad one is reported: writing 8 sectors at 100 with 103 unwritable sets LbaLow to 103.
    for (ULONG s = lba; s < lba + count; ++s) {
      if (disk.unwritable.count(s)) {
        record->Status = 0x21;
        record->StatusImage = 0x71;  // a device fault
        record->Error = 0x04;
        record->LbaLow = s;
        return;
      }
    }
  } else if (read) {
    // Sectors in unreadable keep failing after a write, while those in marked recover; either way
    // the machine's memory is left untouched.
    for (ULONG s = lba; s < lba + count; ++s) {
      if (disk.unreadable.count(s) || disk.marked.count(s)) {
        record->Status = 0x21;
        record->StatusImage = 0x51;
        record->Error = 0x40;  // uncorrectable
        record->LbaLow = s;
        return;
      }
    }
    disk.read(lba, count, bytes.data());
  }
  ULONG at = 0;
  for (const PrdEntry& e : list) {
    auto span = std::span<std::byte>(reinterpret_cast<std::byte*>(bytes.data() + at), e.ByteCount);
    // The direction is the disk's: a write command fetches from the machine's memory, while a read
    // or identify stores into it.
    if (write) hw_->memory().read(e.Address, span);
    else hw_->memory().write(e.Address, span);
    at += e.ByteCount;
  }
  if (write) {
    disk.write(lba, count, bytes.data());
    // Clears marks from lba up to but not including lba + count, so the sectors just written read
    // again.
    disk.marked.erase(disk.marked.lower_bound(lba), disk.marked.lower_bound(lba + count));
  }
}

UCHAR FakeController::CAM_InitSATAEnclosure(UCHAR adapter) {
  log.push_back(call("CAM_InitSATAEnclosure", adapter));
  return 0;
}

UCHAR FakeController::CAM_EnumEnclosure(UCHAR channel, UCHAR* buffer12) {
  log.push_back(call("CAM_EnumEnclosure", channel));
  if (channel > 7) return 0xFF;
  // Restored from enclosure_ on each call, because BOXConfig hands out a pointer through which the
  // caller can change the box record.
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

UCHAR FakeController::CAM_Get_Enclosure_Status(UCHAR channel, UCHAR* buffer36) {
  log.push_back(call("CAM_Get_Enclosure_Status", channel));
  auto it = status_.find(channel);
  // With no status set for the channel the answer is 0 and the buffer is not touched.
  if (it == status_.end()) return 0;
  if (buffer36) std::memcpy(buffer36, it->second.data(), boxstatus::kBytes);
  return 1;
}

UCHAR FakeController::CAM_NonVolatile(UCHAR adapter, UCHAR write, ULONG offset, ULONG physical, ULONG length) {
  log.push_back("CAM_NonVolatile");
  if (adapter >= nonVolatile.size() || !hw_) return 0;
  std::vector<UCHAR>& store = nonVolatile[adapter];
  // The first call creates the store filled with zeros; later calls find the size unchanged and
  // keep the contents.
  store.resize(sim::raid::NonVolatileStore::kBytes);
  // Subtracts instead of adding, so a huge length cannot wrap: offset 16 with length 0xFFFFFFFF is
  // refused.
  if (offset > store.size() || length > store.size() - offset) return 0;
  auto span = std::as_writable_bytes(std::span<UCHAR>(store.data() + offset, length));
  if (write) hw_->memory().read(physical, span);
  else hw_->memory().write(physical, span);
  return 1;
}

}  // namespace kalvport::testing
