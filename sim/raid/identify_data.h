// The 256 words a simulated ATA disk answers to IDENTIFY DEVICE, built from
// its description and its current settings (transfer modes, SMART, write
// cache). Text fields are ATA strings: space padded, two characters a word,
// the first in the high byte. Word 255 carries the integrity signature.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace sim::raid {

using IdentifyWords = std::array<std::uint16_t, 256>;

struct IdentifySettings {
  std::uint64_t sectors = 0;
  bool lba48 = true;
  std::string model, serial, firmware;
  bool smartEnabled = false;
  bool writeCacheEnabled = true;
  int udmaMode = -1;   // selected mode, -1 = none
  int mwdmaMode = -1;
};

// The geometry the disk reports: 16 heads, 63 sectors per track, at most
// 16,383 cylinders.
struct DiskGeometry {
  std::uint16_t cylinders;
  std::uint8_t heads;
  std::uint8_t sectorsPerTrack;
};
DiskGeometry defaultGeometry(std::uint64_t sectors);

IdentifyWords buildIdentify(const IdentifySettings& s);
// The words as /proc/ide's identify files show them (hdparm --Istdin reads it).
std::string identifyHexDump(const IdentifyWords& words);
// Decodes an ATA string field (words [first, first + count)).
std::string identifyText(const IdentifyWords& words, unsigned first, unsigned count);

}  // namespace sim::raid
