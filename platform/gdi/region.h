// Regions: sets of pixels made of rectangles, as window regions are. A Region
// keeps a canonical form (horizontal bands from the top, each a sorted list of
// disjoint spans, equal neighbouring bands merged), so two regions that cover
// the same pixels compare equal whatever rectangles built them.
//
// ExtCreateRegion's region data (a 32-byte header and 16-byte rectangles) is
// decoded and encoded explicitly over bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::gdi {

using LONG = std::int32_t;

struct Rect {
  LONG left = 0, top = 0, right = 0, bottom = 0;
  bool empty() const { return right <= left || bottom <= top; }
  LONG width() const { return right - left; }
  LONG height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

class Region {
 public:
  Region() = default;
  explicit Region(const Rect& r);
  static Region fromRects(std::span<const Rect> rects);

  bool isEmpty() const { return bands_.empty(); }
  bool contains(LONG x, LONG y) const;
  Rect bounds() const;
  // The canonical rectangles, top band first, left to right.
  std::vector<Rect> rects() const;

  Region united(const Region& other) const;
  Region intersected(const Region& other) const;
  Region offset(LONG dx, LONG dy) const;

  bool operator==(const Region& other) const = default;
  std::string describe() const;  // for test messages

 private:
  struct Span {
    LONG left, right;
    bool operator==(const Span&) const = default;
  };
  struct Band {
    LONG top, bottom;
    std::vector<Span> spans;
    bool operator==(const Band&) const = default;
  };
  template <typename Op>
  Region combine(const Region& other, Op op) const;
  static Region fromBands(std::vector<Band> bands);
  const std::vector<Span>* spansAt(LONG y) const;

  std::vector<Band> bands_;
};

// RGNDATAHEADER as ExtCreateRegion reads it.
inline constexpr std::size_t kRgnHeaderBytes = 32;
inline constexpr std::size_t kRgnRectBytes = 16;
inline constexpr std::uint32_t RDH_RECTANGLES = 1;

struct RgnDataHeader {
  std::uint32_t dwSize = kRgnHeaderBytes;
  std::uint32_t iType = RDH_RECTANGLES;
  std::uint32_t nCount = 0;
  std::uint32_t nRgnSize = 0;
  Rect rcBound;
};
static_assert(sizeof(Rect) == kRgnRectBytes);

void encodeRgnHeader(const RgnDataHeader& h, std::span<std::uint8_t> out);  // out: 32 bytes
void encodeRect(const Rect& r, std::span<std::uint8_t> out);                // out: 16 bytes
RgnDataHeader decodeRgnHeader(std::span<const std::uint8_t> in);
Rect decodeRect(std::span<const std::uint8_t> in);

// ExtCreateRegion(NULL, size, data): the region of the rectangles in `data`,
// of which the first `size` bytes count. Fails (nullopt) when the header is
// not a rectangle header of 32 bytes or the rectangles do not fit `size`.
std::optional<Region> extCreateRegion(std::span<const std::uint8_t> data, std::size_t size);

}  // namespace platform::gdi
