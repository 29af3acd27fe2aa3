// The BIOS setup values in CMOS: read into a TCmosSet, and written back
// field by field, only where they differ, keeping the BIOS's checksum word at
// 0x3E/0x3F in step with the bytes changed. The memory and AGP voltage
// selections cross here between the profiles' list-index form and the
// BIOS's own values (index i is value 3 - i; 4 stays 4).
#pragma once

#include <cstdint>

#include "oclib/cmos_layout.h"
#include "oclib/gio.h"
#include "oclib/records.h"

namespace aferrox {

// The list index of a BIOS voltage selection and back (3, 2, 1, 0, 4).
std::int32_t VoltageSelectToCmos(std::int32_t listIndex);    // -1 for an index outside 0..4
std::int32_t VoltageSelectFromCmos(std::int32_t cmosValue);

class CmosSettings {
 public:
  CmosSettings(GioClient& gio, const TCmosLayout& layout) : gio_(gio), layout_(layout) {}

  std::uint8_t Read(bool extended, std::uint8_t index);
  void Write(bool extended, std::uint8_t index, std::uint8_t value);
  // A layout field: the byte masked and shifted (KyMode is masked only).
  std::int32_t ReadField(const TCmosField& field, bool extended, bool shifted = true);
  // Writes one field keeping the other bits of its byte; a checksum word
  // that is not 0 follows the change. A field of no layout (mask 0) is left.
  void WriteCmosField(const TCmosField& field, std::int32_t value, std::uint16_t& checksum, bool extended);

  void ReadCmosSet(TCmosSet& set);
  std::int32_t WriteCmosSet(const TCmosSet& set);

  std::uint16_t ReadWord(std::uint8_t high);

 private:
  void WriteAdjusting(std::uint8_t index, std::uint8_t value, std::uint16_t& checksum);
  GioClient& gio_;
  const TCmosLayout& layout_;
};

}  // namespace aferrox
