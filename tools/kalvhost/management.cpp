/*
 * Turns calls into control requests to a storage driver and decodes the little-endian records that
 * come back. Each request goes through send, which puts a header before the data, runs machine
 * time until the driver has answered and throws on a bad status; the other methods only lay out
 * the data and read either the return code or the returned bytes. Console events collect in a list
 * until they are handed out once. Waiting for news registers a deferred call on first use, which
 * sets a flag that the wait loop watches, and the destructor takes the registration back.
 */
#include "tools/kalvhost/management.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/bytes/little_endian.h"
#include "tools/kalvhost/interrupt.h"

namespace raidhost {

namespace {

using platform::scsiport::RequestBlock;

constexpr std::size_t kHeader = 28;
constexpr std::uint32_t kWaitStepUs = 100'000;

// The records' sizes and the newer layouts' Lengths.
constexpr std::size_t kArrayBytes = 136, kDiskBytes = 24, kEventBytes = 44, kEnclosureBytes = 24;
// The eight device records end where the presence bytes start: 76 + 8 * 178 = 1500. Each presence
// byte tells whether the record of the same slot is filled.
constexpr std::size_t kExtensionBytes = 1528, kDeviceRecords = 76, kDeviceRecordBytes = 178, kPresence = 1500;

using platform::bytes::readLe16;
using platform::bytes::readLe32;
using platform::bytes::writeLe16;
using platform::bytes::writeLe32;

// Reads a fixed field of n bytes that ends early at a zero byte or at the end of the buffer, then
// drops the padding spaces at its end. A name that fills its whole field has no zero after it, so
// the count has to bound the loop.
std::string textAt(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t n) {
  std::string t;
  for (std::size_t i = at; i < at + n && i < b.size() && b[i]; ++i) t += char(b[i]);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

// The mask drops the two flag bits above the status proper, so 0x84 is worded as status 4. A
// status without a text is printed with its flags: 0x89 gives "status 137".
std::string statusWord(std::uint8_t s) {
  switch (s & 0x3F) {
    case SRB_STATUS_ERROR: return "refused as too short or malformed (status 4)";
    case SRB_STATUS_BUSY: return "busy (status 5)";
    case SRB_STATUS_INVALID_REQUEST: return "not a request of the interface (status 6)";
    default: return "status " + std::to_string(s);
  }
}

// Decodes the 136-byte record that starts at `at`. The byte reads through b[] are not checked
// against the buffer's end, so the whole record must lie inside b.
ArrayRecord arrayAt(const std::vector<std::uint8_t>& b, std::size_t at, unsigned index) {
  ArrayRecord a;
  a.index = index;
  a.generation = readLe16(b, at);
  a.flags = b[at + 2];
  a.mode = b[at + 3];
  a.memberCount = b[at + 4];
  a.log2Block = b[at + 5];
  a.width = b[at + 6];
  a.capacity = readLe32(b, at + 8);
  a.watermark = readLe32(b, at + 24);
  a.blockSize = readLe16(b, at + 28);
  a.stripeSize = readLe16(b, at + 30);
  for (unsigned j = 0; j < 8; ++j) {
    // Four bytes for each member: the eight entries fill bytes 32 to 63 of the record, and the
    // name follows at 64.
    const std::size_t m = at + 32 + 4 * j;
    a.members[j] = {b[m], b[m + 1], b[m + 2], b[m + 3]};
  }
  a.name = textAt(b, at + 64, 64);
  a.clearState = b[at + 128];
  a.resync = (b[at + 129] & 1) != 0;
  return a;
}

}  // namespace

// Only a reference is kept, so the session must outlive the client, whose destructor may still
// send a request through it.
ManagementClient::ManagementClient(HostSession& host) : host_(host) {}

ManagementClient::~ManagementClient() {
  if (!registered_) return;
  // Unregistered when the program ends, as it must be.
  try {
    // The driver is given the same low 32 bits of the pointer as at registration. A HostError from
    // send is swallowed because an exception that leaves a destructor ends the program.
    std::vector<std::uint8_t> token(4);
    writeLe32(token, 0, std::uint32_t(reinterpret_cast<std::uintptr_t>(dpc_)));
    send(ControlCode::UnregisterDpc, token);
  } catch (const std::exception&) {
  }
}

// The header takes 28 bytes: its own size at 0, the signature at 4, a timeout at 12, the control
// code at 16, the return code at 20 and the Length at 24. The Length may differ from the size of
// the data, as in rename. The reply's data starts after the header, so an offset means the same in
// the request's data and in the reply's.
ManagementClient::Reply ManagementClient::send(ControlCode code, std::vector<std::uint8_t> data,
                                               std::optional<std::uint32_t> length, unsigned adapter) {
  auto r = RequestBlock::function(SRB_FUNCTION_IO_CONTROL, std::uint32_t(kHeader + data.size()));
  writeLe32(r->data, 0, kHeader);
  std::memcpy(r->data.data() + 4, "KALVARIX", 8);
  writeLe32(r->data, 12, 30);
  writeLe32(r->data, 16, std::uint32_t(code));
  writeLe32(r->data, 24, length.value_or(std::uint32_t(data.size())));
  std::copy(data.begin(), data.end(), r->data.begin() + kHeader);
  r->client = &space_;
  auto& port = host_.port();
  if (adapter >= port.adapterCount())
    throw HostError("there is no adapter " + std::to_string(adapter) + " (" + std::to_string(port.adapterCount()) +
                    " found)");
  port.submit(adapter, *r);
  // The limit is in microseconds of machine time, apart from the timeout of 30 written into the
  // header.
  if (!port.runUntilComplete(120'000'000))
    throw HostError("control request " + std::to_string(unsigned(code)) +
                    " did not complete within 120 s of machine time");
  // The two high bits are flags beside the status, so 0x81 is a success too. The reply keeps the
  // byte unmasked.
  if ((r->srb.SrbStatus & 0x3F) != SRB_STATUS_SUCCESS)
    throw HostError("the driver answered control request " + std::to_string(unsigned(code)) + ": " +
                    statusWord(r->srb.SrbStatus));
  Reply reply{r->srb.SrbStatus, readLe32(r->data, 20), {}};
  reply.data.assign(r->data.begin() + kHeader, r->data.end());
  return reply;
}

// Sent ahead of requests whose answers are decoded here in the layouts it announces: arrays,
// statuses and enclosures call it first. create gets it through arrays.
void ManagementClient::announce() {
  std::vector<std::uint8_t> d(20);
  writeLe32(d, 16, 1);
  send(ControlCode::Announce, d);
}

// Some answers come in the return code and others in the data, so each line reads the place its
// request uses. The requests without an adapter number go to adapter 0; only the chip query is
// sent to each adapter in turn.
ControllerReport ManagementClient::controllers() {
  ControllerReport c;
  c.version = send(ControlCode::InterfaceVersion, {}).returnCode;
  c.controllers = send(ControlCode::Controllers, {}).returnCode;
  std::vector<std::uint8_t> d(20);
  writeLe32(d, 16, 1);
  for (unsigned a = 0; a < host_.port().adapterCount(); ++a) {
    Reply chip = send(ControlCode::Announce, d, {}, a);
    c.chips.push_back({readLe32(chip.data, 0), readLe32(chip.data, 4), readLe32(chip.data, 8)});
  }
  c.arraysDefined = send(ControlCode::DefinedArrays, {}).returnCode;
  c.disksPresent = send(ControlCode::PresentDisks, {}).returnCode;
  c.rebuildRate = send(ControlCode::GetRebuildRate, {}).returnCode;
  // The rate is the last of the four bytes, where setSyncRate puts it as well; the conversion rate
  // works the same way.
  c.syncRate = send(ControlCode::GetSyncRate, std::vector<std::uint8_t>(4)).data[3];
  c.conversionRate = send(ControlCode::GetConversionRate, std::vector<std::uint8_t>(4)).data[3];
  c.smartCheck = readLe32(send(ControlCode::GetSmartCheck, std::vector<std::uint8_t>(4)).data, 0) != 0;
  c.hotSpareOff = readLe32(send(ControlCode::GetHotSpare, std::vector<std::uint8_t>(4)).data, 0) != 0;
  c.cacheMode = readLe32(send(ControlCode::GetCacheMode, std::vector<std::uint8_t>(4)).data, 0);
  c.writeMode = send(ControlCode::GetWriteMode, {}).returnCode;
  c.globalWriteThrough = readLe32(send(ControlCode::GlobalWriteThrough, std::vector<std::uint8_t>(4)).data, 0);
  c.enclosureChannels = send(ControlCode::EnclosureChannels, {}).returnCode;
  return c;
}

// Returns all eight entries, undefined ones included, so that a position in the vector is the
// array's number. Callers test defined() before they use an entry.
std::vector<ArrayRecord> ManagementClient::arrays() {
  announce();
  Reply r = send(ControlCode::ArrayTable, std::vector<std::uint8_t>(8 * kArrayBytes));
  std::vector<ArrayRecord> out;
  for (unsigned i = 0; i < 8; ++i) out.push_back(arrayAt(r.data, i * kArrayBytes, i));
  return out;
}

std::vector<ArrayStatus> ManagementClient::statuses() {
  announce();
  Reply r = send(ControlCode::ArrayStatus, std::vector<std::uint8_t>(32));
  std::vector<ArrayStatus> out;
  // Each entry takes four bytes, of which the first two are read: array 3 has its state at byte 12
  // and its percent at byte 13.
  for (unsigned i = 0; i < 8; ++i) out.push_back({r.data[4 * i], r.data[4 * i + 1]});
  return out;
}

std::uint32_t ManagementClient::progress(unsigned array) {
  return send(ControlCode::Progress, {std::uint8_t(array)}).returnCode;
}

std::vector<DiskRecord> ManagementClient::disks() {
  Reply r = send(ControlCode::DiskTable, std::vector<std::uint8_t>(17 * kDiskBytes));
  std::vector<DiskRecord> out;
  for (unsigned i = 0; i < 17; ++i) {
    const std::size_t at = i * kDiskBytes;
    out.push_back({i, r.data[at], r.data[at + 1], r.data[at + 2], r.data[at + 3], readLe32(r.data, at + 16),
                   readLe32(r.data, at + 20)});
  }
  return out;
}

std::vector<DeviceRecord> ManagementClient::devices(unsigned adapter) {
  std::vector<std::uint8_t> d(kExtensionBytes);
  // The controller is chosen by this number in the data; the request itself goes to adapter 0.
  writeLe32(d, 0, adapter);
  Reply r = send(ControlCode::AdapterExtension, d);
  std::vector<DeviceRecord> out;
  if (r.returnCode != kExtensionBytes) return out;  // no such controller
  const auto& b = r.data;
  for (unsigned slot = 0; slot < 8; ++slot) {
    if (!b[kPresence + slot]) continue;
    const std::size_t at = kDeviceRecords + slot * kDeviceRecordBytes;
    DeviceRecord v;
    // Two slots share a channel and each adapter has four channels: slot 5 of adapter 1 is channel
    // 1 * 4 + 5 / 2 = 6, device 1.
    v.channel = adapter * 4 + slot / 2;
    v.device = slot % 2;
    v.cylinders = readLe16(b, at + 2);
    v.heads = readLe16(b, at + 6);
    v.sectorsPerTrack = readLe16(b, at + 12);
    v.serial = textAt(b, at + 20, 20);
    v.firmware = textAt(b, at + 46, 8);
    v.model = textAt(b, at + 54, 22);
    v.pio = b[at + 103];
    // Three 16-bit words, lowest first, make a 48-bit count: 0x5678, 0x1234 and 0x0001 give
    // 0x112345678. The upper words are widened before the shift because a shift by 32 does not fit
    // an int.
    v.sectors = readLe16(b, at + 118) | std::uint64_t(readLe16(b, at + 120)) << 16 | std::uint64_t(readLe16(b, at + 122)) << 32;
    v.udma = readLe16(b, at + 176);
    out.push_back(v);
  }
  return out;
}

std::vector<EnclosureRecord> ManagementClient::enclosures() {
  announce();
  Reply r = send(ControlCode::Enclosures, std::vector<std::uint8_t>(8 * kEnclosureBytes));
  std::vector<EnclosureRecord> out;
  for (unsigned c = 0; c < 8; ++c) {
    const std::size_t at = c * kEnclosureBytes;
    EnclosureRecord e;
    e.channel = c;
    e.record = r.data[at];
    e.kind = r.data[at + 1];
    e.flags = r.data[at + 2];
    for (unsigned i = 0; i < 3; ++i) {
      // The cast makes the word signed, so that readings below zero survive: 0xFFFE becomes -2,
      // which is -1 degree in half degrees.
      e.temperatures[i] = std::int16_t(readLe16(r.data, at + 4 + 2 * i));
      e.fans[i] = readLe16(r.data, at + 10 + 2 * i);
    }
    e.millivolts5 = readLe16(r.data, at + 18);
    e.millivolts12 = readLe16(r.data, at + 20);
    e.noDrive = r.data[at + 22];
    e.reprobe = r.data[at + 23];
    out.push_back(e);
  }
  return out;
}

// Finds the new array by comparing the table before and after the request, not from the reply. The
// result is the first entry that was undefined and is now defined, or none when nothing changed. A
// request refused through its status throws in send instead.
std::optional<unsigned> ManagementClient::create(unsigned layout, const std::vector<unsigned>& codes,
                                                 const std::string& name, unsigned blockSectors, bool rounded) {
  // The codes take bytes 18 to 25 of the request and the name starts at 26, so a ninth code would
  // run into the name.
  if (codes.empty() || codes.size() > 8) throw HostError("an array has 1 to 8 disks, not " + std::to_string(codes.size()));
  std::vector<ArrayRecord> before = arrays();
  std::vector<std::uint8_t> d(92);
  writeLe32(d, 4, layout);
  d[8] = std::uint8_t(codes.size());
  d[9] = rounded ? 1 : 0;
  // Sent as half the number of sectors: 128 sectors go out as 64.
  writeLe16(d, 16, std::uint16_t(blockSectors / 2));
  for (std::size_t i = 0; i < codes.size(); ++i) d[18 + i] = std::uint8_t(codes[i]);
  // At most 64 bytes are copied and the rest of the field stays zero. A name of 64 bytes or more
  // fills the field with no zero at its end.
  std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 64), d.begin() + 26);
  send(ControlCode::CreateArray, d);
  std::vector<ArrayRecord> after = arrays();
  for (unsigned i = 0; i < 8; ++i) {
    if (after[i].defined() && !before[i].defined()) return i;
  }
  return std::nullopt;
}

bool ManagementClient::rename(unsigned array, const std::string& name) {
  announce();
  std::vector<std::uint8_t> d(72);
  d[0] = std::uint8_t(array);
  std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 64), d.begin() + 8);
  send(ControlCode::RenameArray, d, 76);
  // Success is judged by reading the table again and comparing with the name as cut to 64 bytes.
  // at() throws std::out_of_range for an array number above 7.
  return arrays().at(array).name == name.substr(0, 64);
}

bool ManagementClient::remove(unsigned array) {
  std::vector<std::uint8_t> d(8);
  d[0] = std::uint8_t(array);
  // The answer is read from the data at byte 4, not from the header's return code; 1 means the
  // array was deleted.
  return readLe32(send(ControlCode::DeleteArray, d).data, 4) == 1;
}

namespace {
// The numbers that rebuild and convert send for a chore. They do not follow the order of the enum,
// so the enum's own values cannot be sent in their place.
std::uint32_t subCode(ManagementClient::Chore what) {
  switch (what) {
    case ManagementClient::Chore::Start: return 0;
    case ManagementClient::Chore::Resume: return 5;
    case ManagementClient::Chore::Pause: return 3;
    case ManagementClient::Chore::Stop: return 4;
  }
  return 0;
}
}  // namespace

void ManagementClient::rebuild(unsigned array, Chore what, unsigned code) {
  std::vector<std::uint8_t> d(64);
  d[0] = std::uint8_t(array);
  writeLe32(d, 8, subCode(what));
  d[60] = std::uint8_t(code);
  send(ControlCode::Rebuild, d);
}

void ManagementClient::check(unsigned array, Chore what) {
  std::vector<std::uint8_t> d(12);
  d[0] = std::uint8_t(array);
  // A check has no resume number of its own here: Resume is sent as 0, the same as Start, while
  // rebuild sends 5.
  writeLe32(d, 8, what == Chore::Resume ? 0 : subCode(what));
  send(ControlCode::Check, d);
}

std::uint32_t ManagementClient::convert(unsigned array, Chore what, unsigned layout, unsigned count,
                                        const std::vector<unsigned>& codes, bool rounded) {
  std::vector<std::uint8_t> d(52);
  d[0] = std::uint8_t(array);
  writeLe32(d, 8, subCode(what));
  d[12] = std::uint8_t(layout);
  d[14] = std::uint8_t(count);
  // Each code takes 16 bits here, against one byte in create. Codes after the eighth are left out
  // without an error.
  for (std::size_t i = 0; i < codes.size() && i < 8; ++i) writeLe16(d, 16 + 2 * i, std::uint16_t(codes[i]));
  d[48] = rounded ? 1 : 0;
  return send(ControlCode::Convert, d).returnCode;
}

bool ManagementClient::setRebuildRate(unsigned rate) {
  // The braces make a vector of one byte that holds the rate. With parentheses, as in the
  // four-byte buffers elsewhere, the number would be the vector's size.
  return send(ControlCode::SetRebuildRate, {std::uint8_t(rate)}).returnCode == 1;
}
void ManagementClient::setSyncRate(unsigned rate) { send(ControlCode::SetSyncRate, {0, 0, 0, std::uint8_t(rate)}); }
void ManagementClient::setConversionRate(unsigned rate) {
  send(ControlCode::SetConversionRate, {0, 0, 0, std::uint8_t(rate)});
}

// The driver's switch says whether the feature is off, so the value is inverted: on is sent as 0.
// hotSpareOff in the controller report has the same sense.
void ManagementClient::setHotSpare(bool on) { send(ControlCode::SetHotSpare, {std::uint8_t(on ? 0 : 1)}); }

void ManagementClient::writeCaches(bool on) {
  std::vector<std::uint8_t> d(4);
  writeLe32(d, 0, on ? 1 : 0);
  send(ControlCode::WriteCaches, d);
}

// Asks for the count first and sends no read when it is zero. One call decodes at most 20 records,
// as many as the buffer has room for. The new events are both returned and added to unshown_, so a
// caller that looks at them here does not take them away from events().
std::vector<ConsoleEvent> ManagementClient::fetchEvents() {
  std::uint32_t count = readLe32(send(ControlCode::EventCount, std::vector<std::uint8_t>(4)).data, 0);
  if (count == 0) return {};
  Reply r = send(ControlCode::ReadEvents, std::vector<std::uint8_t>(4 + 20 * kEventBytes));
  const std::uint64_t now = host_.port().nowUs(), ticks = now / kTickMicroseconds;
  std::vector<ConsoleEvent> out;
  for (std::uint32_t i = 0; i < count && i < 20; ++i) {
    const std::size_t at = 4 + i * kEventBytes;
    ConsoleEvent e;
    e.code = readLe32(r.data, at);
    e.time = readLe32(r.data, at + 4);
    e.kind = readLe32(r.data, at + 12);
    e.severity = readLe32(r.data, at + 16);
    for (unsigned p = 0; p < 6; ++p) e.parameters[p] = readLe32(r.data, at + 20 + 4 * p);
    // The records of the enclosure check, the refused check and the progress
    // notice go straight to the ring (codes from 0x300 on), without a time.
    e.logged = e.code < 0x300;
    // The record holds only the low 16 bits of the tick count, so this takes the latest count not
    // after now that ends in them. With ticks 0x20005 and time 0xFFF0 the difference is 0x15 in
    // its low 16 bits, and whole is 0x1FFF0. This holds for records less than 65536 ticks old.
    const std::uint64_t whole = ticks - ((ticks - (e.time & 0xFFFF)) & 0xFFFF);
    e.seconds = e.logged ? double(whole) * kTickMicroseconds / 1e6 : double(now) / 1e6;
    out.push_back(e);
  }
  unshown_.insert(unshown_.end(), out.begin(), out.end());
  return out;
}

std::vector<ConsoleEvent> ManagementClient::events() {
  fetchEvents();
  // Hands over the list and leaves it empty, so each event comes out of this method once. It
  // includes events that earlier calls of fetchEvents had already returned.
  return std::exchange(unshown_, {});
}

void ManagementClient::clearLog() { send(ControlCode::ClearLog, {}); }

// Static because the deferred call takes a plain function pointer; context is the client that
// waitForWake passed to createDpc. It only sets the flag, and the wait loop acts on it.
void ManagementClient::woken(PKDPC, PVOID context, PVOID, PVOID) { static_cast<ManagementClient*>(context)->woken_ = true; }

// Returns false both when the limit has passed and when `enough` ended the wait without a wake.
// Even a limit of 0 registers the deferred call on the first use.
bool ManagementClient::waitForWake(std::uint64_t limitUs, const std::function<bool()>& enough) {
  if (!registered_) {
    dpc_ = host_.port().createDpc(&ManagementClient::woken, this);
    std::vector<std::uint8_t> d(8);
    writeLe32(d, 0, std::uint32_t(reinterpret_cast<std::uintptr_t>(dpc_)));
    writeLe32(d, 4, 1);
    if (send(ControlCode::RegisterDpc, d).returnCode != 1)
      throw HostError("the driver did not take the program's deferred call");
    // Set only once the driver has accepted, so the destructor does not unregister a call that was
    // refused.
    registered_ = true;
  }
  // A wake that came before this point, even during the registration, does not end this wait.
  woken_ = false;
  // In steps much shorter than a timer pass: a chore can move a long way
  // in one, and whoever waits may want to look in between.
  for (std::uint64_t waited = 0; !woken_ && waited < limitUs;) {
    checkStop();
    // The last step is cut to what is left: a limit of 250 ms passes as 100, 100 and 50 ms.
    std::uint64_t step = std::min<std::uint64_t>(kWaitStepUs, limitUs - waited);
    if (!enough) {
      host_.passTime(step);
    } else if (!host_.passTime(step, enough)) {
      break;  // cut short, maybe in the middle of a chore's burst
    }
    waited += step;
    if (enough && enough()) break;
  }
  return woken_;
}

namespace {
// A layout's name in words and as the one word of the JSON objects.
std::pair<std::string, std::string> layoutNames(unsigned mode, unsigned width) {
  switch (mode) {
    case kLayoutStripe: return {"stripe", "stripe"};
    case kLayoutMirror: return width > 1 ? std::pair<std::string, std::string>{"mirrored stripe", "mirrored-stripe"}
                                         : std::pair<std::string, std::string>{"mirror", "mirror"};
    case kLayoutParity: return {"parity array", "parity"};
    case kLayoutRotatingParity: return {"rotating-parity array", "rotating-parity"};
    case kLayoutSpan: return {"span", "span"};
    default: return {"layout " + std::to_string(mode), "layout-" + std::to_string(mode)};
  }
}
}  // namespace

std::string layoutName(unsigned mode, unsigned width) { return layoutNames(mode, width).first; }
std::string layoutWord(unsigned mode, unsigned width) { return layoutNames(mode, width).second; }

// An unknown code gets a text without its number, so a caller that wants to show the number has to
// add it; severityText puts an unknown number into its text.
std::string eventText(std::uint32_t code) {
  switch (code) {
    case 0x100: return "disk lost";
    case 0x101: return "disk attached";
    case 0x102: return "write failure: disk taken out of service, request repeated";
    case 0x103: return "SMART status reports a threshold exceeded";
    case 0x104: return "disk task retried";
    case 0x105: return "disk data error at an LBA";
    case 0x106: return "disk task failed on a present disk";
    case 0x200: return "unrecoverable disk error; medium error returned";
    case 0x201: return "array offline";
    case 0x202: return "array degraded (critical)";
    case 0x203: return "array created";
    case 0x204: return "array deleted";
    case 0x210: return "rebuild started";
    case 0x211: return "rebuild started on its own";
    case 0x212: return "rebuild stopped by the console";
    case 0x213: return "rebuild paused by the console";
    case 0x214: return "rebuild resumed";
    case 0x215: return "rebuild completed";
    case 0x216: return "rebuild aborted";
    case 0x220: return "check (or initial clear) started";
    case 0x221: return "check stopped by the console";
    case 0x222: return "check paused by the console";
    case 0x223: return "check resumed";
    case 0x224: return "check completed";
    case 0x225: return "check aborted";
    case 0x226: return "resynchronisation after an unclean stop started";
    case 0x300: return "enclosure over temperature";
    case 0x301: return "enclosure fan too slow";
    case 0x302: return "12 V out of range";
    case 0x303: return "5 V out of range";
    case 0x400: return "check refused: array rebuilding or not functional";
    case 0x401: return "enclosure status read";
    case 0x402: return "progress update";
    default: return "event of an unknown code";
  }
}

std::string severityText(std::uint32_t severity) {
  switch (severity) {
    case 0: return "failure";
    case 1: return "warning";
    case 2: return "information";
    default: return "severity " + std::to_string(severity);
  }
}

}  // namespace raidhost
