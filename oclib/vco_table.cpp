/*
 * Loads PLL settings and their frequencies from an ini file and finds rows by frequency or by
 * setting. Load() parses into a new vector and makes it current; earlier vectors stay in tables_
 * until Close(), so row pointers handed out before a reload remain valid. Lookups use only the
 * current vector and return -1 when there is none. FindVcoRowForFrequency() just reads, whereas
 * FindVcoRow() can overwrite the nearest row. Both frequency scans expect rows in ascending order.
 */
#include "oclib/vco_table.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "oclib/clock_gen.h"
#include "platform/profile/profile_file.h"
#include "platform/win/fs.h"
#include "platform/win/text.h"

namespace aferrox {

namespace {

// A decimal number with '.', whatever the locale, the whole text.
std::optional<float> parseFrequency(std::string_view text) {
  float v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars accepts a valid prefix, so the end pointer is compared too: "443,86" would
  // otherwise pass as 443.
  if (text.empty() || ec != std::errc() || p != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

bool build(const platform::profile::ProfileFile& ini, std::vector<TsmValueT1>& rows) {
  long items = ini.readInteger("Info", "items", 0);
  if (items < 0) items = 0;
  if (items > kMaxVcoRows) items = kMaxVcoRows;
  std::string section = ini.readString("Info", "Name", "");
  // Lives outside the loop, so a value with fewer fields also keeps M or N from the row before.
  TsmValueT1 row{};  // an empty value repeats the row before it
  for (long i = 0; i < items; ++i) {
    std::string value(platform::win::trimBlanks(ini.readString(section, std::to_string(i), "")));
    if (!value.empty()) {
      row.Index = static_cast<std::int32_t>(i);
      std::string_view rest = value;
      if (auto blank = rest.find(' '); blank != std::string_view::npos) {
        row.M = static_cast<std::int32_t>(ParseLooseHex(rest.substr(0, blank)));
        rest.remove_prefix(blank + 1);
      }
      if (auto blank = rest.find(' '); blank != std::string_view::npos) {
        row.N = static_cast<std::int32_t>(ParseLooseHex(rest.substr(0, blank)));
        rest.remove_prefix(blank + 1);
      }
      auto mhz = parseFrequency(rest);
      if (!mhz) return false;
      row.MHz = *mhz;
    }
    rows.push_back(row);
  }
  return true;
}

}  // namespace

// For "d1" the digits are 100 - 87 = 13 and 49 - 48 = 1, giving 13 * 16 + 1 = 209. Empty text
// gives 0.
std::uint32_t ParseLooseHex(std::string_view text) {
  std::uint32_t value = 0;
  for (char c : text) {
    unsigned char lower = static_cast<unsigned char>(platform::win::foldCase(c));
    std::uint32_t digit = lower > '9' ? lower - 87u : lower - 48u;
    value = value * 16 + digit;
  }
  return value;
}

bool VcoTable::Load(const std::filesystem::path& file) {
  platform::profile::ProfileFile ini(file);
  auto rows = std::make_unique<std::vector<TsmValueT1>>();
  bool ok = !ini.exists() || build(ini, *rows);
  if (!ok) rows->clear();
  // Taken before the move; the vector is on the heap, so its address survives both the move and
  // any growth of tables_.
  current_ = rows.get();
  tables_.push_back(std::move(rows));
  return ok;
}

void VcoTable::Close() {
  current_ = nullptr;
  tables_.clear();
}

const TsmValueT1* VcoTable::row(std::int64_t index) const {
  if (!current_ || index < 0 || index >= static_cast<std::int64_t>(current_->size())) return nullptr;
  return &(*current_)[static_cast<std::size_t>(index)];
}

std::int32_t VcoTable::FindVcoRowForFrequency(std::uint32_t target, std::uint16_t* m, std::uint16_t* n) const {
  if (!current_) return -1;
  const auto& rows = *current_;
  float wanted = static_cast<float>(target * 0.01);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].MHz < wanted) continue;
    std::size_t pick = i;
    // On a tie the higher row stays, as the lower one must be strictly nearer.
    if (i > 0 && std::fabs(rows[i - 1].MHz - wanted) < std::fabs(rows[i].MHz - wanted)) pick = i - 1;
    *m = static_cast<std::uint16_t>(rows[pick].M);
    *n = static_cast<std::uint16_t>(rows[pick].N);
    return static_cast<std::int32_t>(pick);
  }
  return -1;
}

std::int32_t VcoTable::FindVcoRow(std::uint8_t m, std::uint8_t n) {
  if (!current_ || current_->empty()) return -1;
  auto& rows = *current_;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].M == m && rows[i].N == n) return static_cast<std::int32_t>(i);
  float f = VcoMhz(m, n);
  // Stays the last row when f is above them all.
  std::size_t pick = rows.size() - 1;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].MHz < f) continue;
    if (rows[i].MHz == f) return static_cast<std::int32_t>(i);  // it holds this frequency already
    pick = i;
    // Here a tie goes to the lower row, unlike in FindVcoRowForFrequency().
    if (i > 0 && !(f - rows[i - 1].MHz > rows[i].MHz - f)) pick = i - 1;
    break;
  }
  rows[pick].M = m;
  rows[pick].N = n;
  rows[pick].MHz = f;
  return static_cast<std::int32_t>(pick);
}

}  // namespace aferrox
