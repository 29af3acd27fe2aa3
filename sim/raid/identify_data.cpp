/*
 * Turns a disk's settings into the 256 identify words, and turns such words back into text.
 * buildIdentify starts from zeros, takes its geometry from defaultGeometry, packs the strings with
 * putText and computes the checksum last, because it covers the other words. identifyHexDump and
 * identifyText only read a finished table; identifyText undoes putText's packing and strips the
 * padding.
 */
#include "sim/raid/identify_data.h"

#include <algorithm>
#include <cstdio>

namespace sim::raid {

namespace {

void putText(IdentifyWords& w, unsigned first, unsigned count, const std::string& text) {
  // Long text is cut and short text filled with spaces, so the whole field is written: "AB1" in
  // two words gives 0x4142, 0x3120.
  std::string padded = text.substr(0, count * 2);
  padded.resize(count * 2, ' ');
  for (unsigned i = 0; i < count; ++i)
    w[first + i] = std::uint16_t((std::uint8_t(padded[2 * i]) << 8) | std::uint8_t(padded[2 * i + 1]));
}

}  // namespace

DiskGeometry defaultGeometry(std::uint64_t sectors) {
  // Clamped before the 16-bit cast. 2,000,000 sectors / 1008 give 1984 cylinders; fewer than 1008
  // sectors still report one.
  std::uint64_t cylinders = std::min<std::uint64_t>(16383, sectors / (16 * 63));
  return {std::uint16_t(std::max<std::uint64_t>(cylinders, 1)), 16, 63};
}

IdentifyWords buildIdentify(const IdentifySettings& s) {
  IdentifyWords w{};
  DiskGeometry g = defaultGeometry(s.sectors);
  w[0] = 0x0040;  // fixed disk, not ATAPI
  w[1] = g.cylinders;
  w[3] = g.heads;
  w[6] = g.sectorsPerTrack;
  putText(w, 10, 10, s.serial);
  putText(w, 23, 4, s.firmware);
  putText(w, 27, 20, s.model);
  w[47] = 0x8010;  // up to 16 sectors per READ MULTIPLE
  w[49] = 0x0300;  // DMA and LBA supported
  w[50] = 0x4000;
  w[51] = 0x0200;
  w[53] = 0x0007;  // words 54-58, 64-70 and 88 are valid
  w[54] = g.cylinders;
  w[55] = g.heads;
  w[56] = g.sectorsPerTrack;
  std::uint32_t chs = std::uint32_t(g.cylinders) * g.heads * g.sectorsPerTrack;
  w[57] = std::uint16_t(chs);
  w[58] = std::uint16_t(chs >> 16);
  // A larger disk reports the cap 0x0FFFFFFF here; its full count is in words 100-103, filled only
  // with lba48.
  std::uint32_t lba28 = std::uint32_t(std::min<std::uint64_t>(s.sectors, 0x0FFFFFFF));
  w[60] = std::uint16_t(lba28);
  w[61] = std::uint16_t(lba28 >> 16);
  // The high byte marks the selected mode: mode 2 gives 0x0407, and -1 leaves it zero.
  w[63] = std::uint16_t(0x0007 | (s.mwdmaMode >= 0 ? (0x100 << s.mwdmaMode) : 0));  // multiword DMA 0-2
  w[64] = 0x0003;  // PIO 3 and 4
  w[65] = w[66] = w[67] = w[68] = 120;
  w[80] = 0x007E;  // ATA-1 to ATA-6
  w[81] = 0x0000;
  w[82] = 0x4021;  // SMART, write cache, NOP
  w[83] = std::uint16_t(0x5000 | (s.lba48 ? 0x2400 : 0));  // FLUSH CACHE, and 48-bit with FLUSH CACHE EXT
  w[84] = 0x4000;
  w[85] = std::uint16_t(0x4000 | (s.smartEnabled ? 0x0001 : 0) | (s.writeCacheEnabled ? 0x0020 : 0));
  w[86] = std::uint16_t(0x1000 | (s.lba48 ? 0x2400 : 0));
  w[87] = 0x4000;
  w[88] = std::uint16_t(0x003F | (s.udmaMode >= 0 ? (0x100 << s.udmaMode) : 0));  // Ultra DMA 0-5
  w[93] = 0x0000;
  if (s.lba48) {
    for (unsigned i = 0; i < 4; ++i) w[100 + i] = std::uint16_t(s.sectors >> (16 * i));
  }
  w[255] = 0x00A5;
  unsigned sum = 0;
  // Makes all 512 bytes add up to 0 modulo 256, signature included. A sum ending in 0x34 needs
  // 0xCC; the outer mask turns 256 into 0 when the sum already ends in 0x00.
  for (unsigned i = 0; i < 255; ++i) sum += (w[i] & 0xFF) + (w[i] >> 8);
  sum += 0xA5;
  w[255] = std::uint16_t(0x00A5 | (((256 - (sum & 0xFF)) & 0xFF) << 8));
  return w;
}

std::string identifyHexDump(const IdentifyWords& words) {
  std::string out;
  char t[8];
  for (unsigned i = 0; i < words.size(); ++i) {
    std::snprintf(t, sizeof t, "%04x", words[i]);
    out += t;
    out += (i % 8 == 7) ? '\n' : ' ';
  }
  return out;
}

std::string identifyText(const IdentifyWords& words, unsigned first, unsigned count) {
  std::string s;
  for (unsigned i = 0; i < count; ++i) {
    s += char(words[first + i] >> 8);
    s += char(words[first + i] & 0xFF);
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace sim::raid
