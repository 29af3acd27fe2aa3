// The VCO table: the clock generator's PLL1 settings and their VCO
// frequencies, read from "CpuVco.ini" and handed to the front end in place.
// A new table does not free the old one's rows: a caller may still read
// them, so every table's rows stay until Close.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "oclib/ocapi.h"

namespace aferrox {

inline constexpr int kMaxVcoRows = 4096;

class VcoTable {
 public:
  // Reads the file. A missing file gives an empty table; so does a row whose
  // frequency is not a number (then false).
  bool Load(const std::filesystem::path& file);
  void Close();

  TsmValueT1* rows() { return current_ && !current_->empty() ? current_->data() : nullptr; }
  std::uint32_t count() const { return current_ ? static_cast<std::uint32_t>(current_->size()) : 0; }

  // The row for a VCO target given in 10 kHz; -1 (M and N untouched) when
  // every row is below it.
  std::int32_t FindVcoRowForFrequency(std::uint32_t target, std::uint16_t* m, std::uint16_t* n) const;
  // The row holding a PLL setting; otherwise the nearest row, rewritten to
  // hold it. -1 for an empty table.
  std::int32_t FindVcoRow(std::uint8_t m, std::uint8_t n);
  // A row, or null for a row that does not exist.
  const TsmValueT1* row(std::int64_t index) const;

 private:
  std::vector<TsmValueT1>* current_ = nullptr;
  std::vector<std::unique_ptr<std::vector<TsmValueT1>>> tables_;
};

// The file's hexadecimal numbers: each character in lower case counts as
// its code minus 87 above '9', else minus 48, as the original reader did.
std::uint32_t ParseLooseHex(std::string_view text);

}  // namespace aferrox
