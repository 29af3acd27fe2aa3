#include "sim/board/firmware.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/bytes/little_endian.h"

using platform::bytes::writeLe16;
using platform::bytes::writeLe32;

namespace sim::board {

namespace {

std::uint8_t checksumFor(const std::vector<std::uint8_t>& b, std::size_t from, std::size_t length,
                         std::size_t skip) {
  std::uint8_t sum = 0;
  for (std::size_t i = from; i < from + length; ++i) {
    if (i != skip) sum = static_cast<std::uint8_t>(sum + b[i]);
  }
  return static_cast<std::uint8_t>(-sum);
}

// The structure table as it is built: its bytes, how many structures it
// holds and the size of the largest, strings included (the entry point
// gives both).
struct Table {
  std::vector<std::uint8_t> bytes;
  std::uint16_t count = 0;
  std::size_t largest = 0;

  // One structure: its formatted area (type, length and handle first) and
  // its strings; an empty string set is the two NULs of the standard.
  void add(const std::vector<std::uint8_t>& formatted, const std::vector<std::string>& strings) {
    const std::size_t start = bytes.size();
    bytes.insert(bytes.end(), formatted.begin(), formatted.end());
    for (const std::string& s : strings) {
      bytes.insert(bytes.end(), s.begin(), s.end());
      bytes.push_back(0);
    }
    if (strings.empty()) bytes.push_back(0);
    bytes.push_back(0);
    largest = std::max(largest, bytes.size() - start);
    ++count;
  }
};

std::vector<std::uint8_t> header(std::uint8_t type, std::uint8_t length, std::uint16_t handle) {
  std::vector<std::uint8_t> f(length, 0);
  f[0] = type;
  f[1] = length;
  writeLe16(f, 2, handle);
  return f;
}

Table buildTable(const FirmwareSpec& s) {
  Table t;
  {  // BIOS information
    auto f = header(0, 0x12, t.count);
    f[4] = 1;                         // vendor
    f[5] = 2;                         // version
    writeLe16(f, 6, 0xE000);              // starting segment
    f[8] = 3;                         // release date
    f[9] = 7;                         // ROM size: 512 KiB
    writeLe32(f, 10, 0x0001'0000 | 0x80);  // characteristics: PCI, selectable boot
    t.add(f, {s.biosVendor, s.biosVersion, s.biosDate});
  }
  {  // system information
    auto f = header(1, 0x19, t.count);
    f[4] = 1;
    f[5] = 2;
    f[6] = 3;
    f[7] = 4;
    for (int i = 0; i < 16; ++i) f[8 + i] = static_cast<std::uint8_t>(0x10 + i);  // UUID
    f[24] = 6;                                                                   // woken by power switch
    t.add(f, {s.systemManufacturer, s.systemProduct, "1.0", "SYS0001"});
  }
  for (int i = 0; i < s.boardStructures; ++i) {  // base board information
    auto f = header(2, 0x08, t.count);
    f[4] = 1;
    f[5] = s.productStringZero ? 0 : 2;
    f[6] = 3;
    f[7] = 4;
    t.add(f, {s.boardManufacturer, i == 0 ? s.boardProduct : s.secondBoardProduct, s.boardVersion, s.boardSerial});
  }
  t.add(header(127, 4, t.count), {});  // end of table
  return t;
}

void copyText(std::vector<std::uint8_t>& b, std::size_t at, const std::string& text) {
  if (at + text.size() + 1 > b.size()) throw std::invalid_argument("firmware text does not fit its image");
  std::memcpy(b.data() + at, text.data(), text.size());
  b[at + text.size()] = 0;
}

void placeSignature(std::vector<std::uint8_t>& b, std::size_t at, int type) {
  copyText(b, at, kVersionSignature);
  b[at + 9] = static_cast<std::uint8_t>(type);
}

// A record of type 1: the four fields by 16-bit offsets from the segment start.
void segmentRecord(std::vector<std::uint8_t>& seg, const FirmwareSpec& s) {
  std::size_t at = s.segmentRecordOffset;
  if (at + 0x20 > seg.size()) throw std::invalid_argument("segment record does not fit");
  placeSignature(seg, at, s.segmentRecordType);
  const std::string fields[4] = {s.recordName, s.versionText, s.recordDate, s.recordMaker};
  std::size_t text = at + 0x20;
  for (int i = 0; i < 4; ++i) {
    writeLe16(seg, at + 10 + 2 * i, static_cast<std::uint32_t>(text));
    copyText(seg, text, fields[i]);
    text += fields[i].size() + 1;
  }
}

// A record of type 2 or more: the fields follow the type byte as strings.
// It may run past the end of its image; what does not fit is cut.
void inlineRecord(std::vector<std::uint8_t>& b, std::size_t at, int type, const FirmwareSpec& s,
                  const std::string& version) {
  std::string rec(kVersionSignature, 9);
  rec += static_cast<char>(type);
  std::vector<std::string> fields = {s.recordName, version, s.recordDate, s.recordMaker};
  if (type >= 3) fields.push_back(s.recordExtra);
  for (const std::string& f : fields) {
    rec += f;
    rec += '\0';
  }
  for (std::size_t i = 0; i < rec.size() && at + i < b.size(); ++i) b[at + i] = static_cast<std::uint8_t>(rec[i]);
}

}  // namespace

Firmware buildFirmware(const FirmwareSpec& s) {
  Firmware fw;
  fw.segment.assign(kSegmentSize, 0xFF);
  fw.flash.assign(kFlashSize, 0xFF);
  // The segment's first part is code and data, zero here; the rest is 0xFF.
  std::fill(fw.segment.begin(), fw.segment.begin() + 0x2000, 0);

  if (s.dmi) {
    Table table = buildTable(s);
    fw.table = std::move(table.bytes);
    if (s.tableOffset + fw.table.size() > kSegmentSize) throw std::invalid_argument("table does not fit");
    std::copy(fw.table.begin(), fw.table.end(), fw.segment.begin() + s.tableOffset);
    std::uint32_t address =
        s.tableAddress >= 0 ? static_cast<std::uint32_t>(s.tableAddress) : kSegmentPhys + s.tableOffset;
    auto length = static_cast<std::uint32_t>(fw.table.size() - std::min<std::size_t>(fw.table.size(), s.tableLengthCut));
    bool sm = s.smbiosEntry && s.anchorOffset >= 16;
    std::size_t start = sm ? s.anchorOffset - 16 : s.anchorOffset;
    std::vector<std::uint8_t>& seg = fw.segment;
    if (start + 31 > kSegmentSize) throw std::invalid_argument("entry point does not fit");
    std::size_t dmi = s.anchorOffset;
    copyText(seg, dmi, "_DMI_");
    writeLe16(seg, dmi + 6, length);
    writeLe32(seg, dmi + 8, address);
    writeLe16(seg, dmi + 12, table.count);
    seg[dmi + 14] = 0x23;
    seg[dmi + 5] = checksumFor(seg, dmi, 15, dmi + 5);
    if (sm) {
      copyText(seg, start, "_SM_");
      seg[start + 5] = 0x1F;  // entry length
      seg[start + 6] = 2;     // version 2.3
      seg[start + 7] = 3;
      // The largest structure, strings included (below 64 KiB: the table fits the segment).
      writeLe16(seg, start + 8, static_cast<std::uint16_t>(table.largest));
      for (int i = 10; i < 16; ++i) seg[start + i] = 0;
      seg[start + 4] = checksumFor(seg, start, 0x1F, start + 4);
    }
    fw.entryPoint.assign(seg.begin() + start, seg.begin() + start + (sm ? 31 : 15));
  }
  if (s.segmentRecord) segmentRecord(fw.segment, s);
  if (s.romRecord)
    inlineRecord(fw.flash, s.romRecordOffset, s.romRecordType, s, s.romVersionText.empty() ? s.versionText
                                                                                           : s.romVersionText);
  return fw;
}

std::vector<std::uint8_t> dmiDump(const Firmware& fw) {
  std::vector<std::uint8_t> out(0x20, 0);
  std::vector<std::uint8_t> ep = fw.entryPoint;
  if (ep.size() == 31) {
    writeLe32(ep, 0x18, 0x20);
    ep[0x15] = checksumFor(ep, 0x10, 15, 0x15);
    ep[4] = checksumFor(ep, 0, 0x1F, 4);
  } else if (ep.size() == 15) {
    writeLe32(ep, 8, 0x20);
    ep[5] = checksumFor(ep, 0, 15, 5);
  }
  std::copy(ep.begin(), ep.end(), out.begin());
  out.insert(out.end(), fw.table.begin(), fw.table.end());
  return out;
}

}  // namespace sim::board
