// The board's identity: the base-board product from the DMI structure table
// in the BIOS segment (0xF0000), and the BIOS version from the maker's
// version record ("$VANOAMI$") in the segment or in the flash window
// (0xFFF80000). Every read is bounded by the table or the mapping it lies in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "oclib/gio.h"

namespace aferrox {

inline constexpr std::uint32_t kBiosSegment = 0xF0000;
inline constexpr std::uint32_t kDmiMapLength = 0xFFF0;
inline constexpr std::uint32_t kVersionMapLength = 0xFFFE;
inline constexpr std::uint32_t kRomWindow = 0xFFF80000;
inline constexpr std::uint32_t kRomWindowLength = 0x7C000;
inline constexpr std::size_t kMaxProductChars = 255;
inline constexpr std::size_t kMaxVersionChars = 100;

// The product string of the first type-2 structure of a table, if any.
std::optional<std::string> FindBoardProduct(std::span<const std::uint8_t> table);
// The table inside a BIOS segment image: found by its "_DMI_" anchor on a
// 16-byte boundary, and wholly inside the image, or nullopt.
std::optional<std::span<const std::uint8_t>> FindDmiTable(std::span<const std::uint8_t> segment);
// The version field of the first version record of `image`: a record of type
// 1 (fields by 16-bit offsets from the segment start) when `segmentRecord`,
// else of type 2 or more (fields inline). Records reaching past the image
// are passed over.
std::optional<std::string> FindVersionRecord(std::span<const std::uint8_t> image, bool segmentRecord);

class Dmi {
 public:
  // `ntFamily` false: the segment is read directly at its linear address,
  // which `directSegment` gives (null when there is none).
  Dmi(GioClient& gio, bool ntFamily, std::function<const std::uint8_t*()> directSegment);
  ~Dmi();

  std::uint8_t Initial();
  void Close();
  // Copies the product (and its NUL) into `out` and returns true, or leaves
  // `out` as it is and returns false.
  bool GetMBProduct(char* out) const;
  void GetBiosVersion(char* out);

 private:
  GioClient& gio_;
  bool ntFamily_;
  std::function<const std::uint8_t*()> directSegment_;
  void* mapping_ = nullptr;  // the segment mapped through the driver
  std::optional<std::string> product_;
};

}  // namespace aferrox
