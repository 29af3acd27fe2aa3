// The board's identity as the overclocking library reads it: the DMI table
// in the BIOS segment and the maker's BIOS version record, from any bytes,
// and from the images the board simulator builds of any texts.
//
// Input, by its first byte:
//   'S' texts for the simulator's firmware, separated by 0x1F: the board
//       product, the BIOS version, the record's name, date and maker, its
//       extra field, the ROM record's own version, then four digits: the
//       number of board structures (0-2), the segment and the ROM record's
//       types, and 1 when the product field names no string;
//   anything else: the bytes after it are the BIOS segment, the table and
//       the flash window at once.
//
// Properties:
// - any bytes: the table found lies inside the segment; a product or a
//   version found has no NUL, is no longer than its field (255 and 100
//   characters) and stands in the bytes read;
// - the simulator's images: the product found is the board product of the
//   first board structure (cut to 255 characters), none without one; the
//   version found in the segment record (type 1) and in the ROM record
//   (type 2 or more) is the version written there (cut to 100).
#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "fuzz/common/check.h"
#include "oclib/dmi.h"
#include "sim/board/firmware.h"

using sdfuzz::shown;

namespace {

using Bytes = std::span<const std::uint8_t>;

bool inside(Bytes part, Bytes whole) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

bool standsIn(const std::string& text, Bytes b) {
  if (text.empty()) return true;
  return std::search(b.begin(), b.end(), text.begin(), text.end(),
                     [](std::uint8_t x, char y) { return x == static_cast<std::uint8_t>(y); }) != b.end();
}

void checkFound(const std::optional<std::string>& found, std::size_t max, Bytes b, const char* what) {
  if (!found) return;
  FUZZ_CHECK(found->find('\0') == std::string::npos, std::string(what) + " holds a NUL");
  FUZZ_CHECK(found->size() <= max, std::string(what) + " is longer than its field: " + std::to_string(found->size()));
  FUZZ_CHECK(standsIn(*found, b), std::string(what) + " '" + shown(*found) + "' is not in the bytes read");
}

void anyBytes(Bytes b) {
  if (auto table = aferrox::FindDmiTable(b)) {
    FUZZ_CHECK(inside(*table, b), "the table lies outside the segment");
    checkFound(aferrox::FindBoardProduct(*table), aferrox::kMaxProductChars, *table, "the product");
  }
  checkFound(aferrox::FindBoardProduct(b), aferrox::kMaxProductChars, b, "the product");
  checkFound(aferrox::FindVersionRecord(b, true), aferrox::kMaxVersionChars, b, "the segment record's version");
  checkFound(aferrox::FindVersionRecord(b, false), aferrox::kMaxVersionChars, b, "the ROM record's version");
}

// A DMI string: not empty (an empty one would end the set), no NUL.
bool dmiText(std::string_view s) { return !s.empty() && s.find('\0') == std::string_view::npos; }

void simulatorImages(std::string_view text) {
  auto f = sdfuzz::split(text, sdfuzz::kFieldSeparator);
  if (f.size() < 8) return;
  for (std::size_t i = 0; i < 6; ++i)
    if (!dmiText(f[i])) return;
  if (f[6].find('\0') != std::string_view::npos || f[7].size() < 4) return;
  sim::board::FirmwareSpec spec;
  spec.boardProduct = spec.systemProduct = std::string(f[0]);
  spec.versionText = std::string(f[1]);
  spec.recordName = std::string(f[2]);
  spec.recordDate = std::string(f[3]);
  spec.recordMaker = std::string(f[4]);
  spec.recordExtra = std::string(f[5]);
  spec.romVersionText = std::string(f[6]);
  auto digit = [&](std::size_t i) { return static_cast<unsigned char>(f[7][i]) - '0'; };
  spec.boardStructures = static_cast<int>(static_cast<unsigned>(digit(0)) % 3);
  spec.segmentRecordType = digit(1) & 7;
  spec.romRecordType = digit(2) & 7;
  spec.productStringZero = f[7][3] == '1';
  sim::board::Firmware fw;
  try {
    fw = sim::board::buildFirmware(spec);
  } catch (const std::invalid_argument&) {
    return;  // texts the image has no room for
  }
  Bytes segment(fw.segment), flash(fw.flash);
  anyBytes(segment);
  anyBytes(flash);

  auto table = aferrox::FindDmiTable(segment);
  FUZZ_CHECK(table && table->size() == fw.table.size(), "the simulator's table is not found");
  std::optional<std::string> product = aferrox::FindBoardProduct(*table);
  if (spec.boardStructures == 0 || spec.productStringZero) {
    FUZZ_CHECK(!product, "a product where the table names none: " + shown(product.value_or("")));
  } else {
    FUZZ_CHECK(product == spec.boardProduct.substr(0, aferrox::kMaxProductChars),
               "the product reads '" + shown(product.value_or("<none>")) + "'");
  }

  // A text that holds the signature makes a record of its own, found first.
  for (const std::string_view t : f)
    if (t.find(sim::board::kVersionSignature) != std::string_view::npos) return;
  // The segment record's fields lie by offsets in the segment; with type 1
  // they are read, and the version is the second of them.
  std::optional<std::string> version = aferrox::FindVersionRecord(segment, true);
  if (spec.segmentRecordType == 1) {
    FUZZ_CHECK(version == spec.versionText.substr(0, aferrox::kMaxVersionChars),
               "the segment record's version reads '" + shown(version.value_or("<none>")) + "'");
  }
  std::string romVersion = spec.romVersionText.empty() ? spec.versionText : spec.romVersionText;
  // The ROM record is the first in the window; all its fields must lie there.
  std::size_t romRecord = 10 + spec.recordName.size() + romVersion.size() + spec.recordDate.size() +
                          spec.recordMaker.size() + 4 + (spec.romRecordType >= 3 ? spec.recordExtra.size() + 1 : 0);
  if (spec.romRecordType >= 2 && spec.romRecordOffset + romRecord <= flash.size()) {
    std::optional<std::string> rom = aferrox::FindVersionRecord(flash, false);
    FUZZ_CHECK(rom == romVersion.substr(0, aferrox::kMaxVersionChars),
               "the ROM record's version reads '" + shown(rom.value_or("<none>")) + "'");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] == 'S') {
    simulatorImages(sdfuzz::asText(data + 1, size - 1));
  } else {
    anyBytes(Bytes(data + 1, size - 1));
  }
  return 0;
}
