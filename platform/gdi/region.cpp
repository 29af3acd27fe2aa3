/*
 * Keeps pixel sets as horizontal bands of spans, and reads and writes the byte form of region
 * data. Building from rectangles and combining two regions work alike: cut the plane at every
 * edge, decide each piece, and pass the strips through fromBands, which restores the canonical
 * form that equality relies on.
 */
#include "platform/gdi/region.h"

#include <algorithm>
#include <sstream>

#include "platform/bytes/little_endian.h"

namespace platform::gdi {

using platform::bytes::readLe32;
using platform::bytes::writeLe32;

Region::Region(const Rect& r) {
  if (!r.empty()) bands_.push_back({r.top, r.bottom, {{r.left, r.right}}});
}

// Expects bands ordered from the top without overlap, each with sorted, merged spans. It drops
// empty ones and joins touching bands with equal spans: 0-2 and 2-3, both spanning 0-6, become
// 0-3.
Region Region::fromBands(std::vector<Band> bands) {
  Region out;
  for (auto& b : bands) {
    if (b.spans.empty() || b.bottom <= b.top) continue;
    if (!out.bands_.empty() && out.bands_.back().bottom == b.top && out.bands_.back().spans == b.spans)
      out.bands_.back().bottom = b.bottom;
    else
      out.bands_.push_back(std::move(b));
  }
  return out;
}

Region Region::fromRects(std::span<const Rect> rects) {
  std::vector<LONG> edges;
  for (const Rect& r : rects)
    if (!r.empty()) edges.push_back(r.top), edges.push_back(r.bottom);
  // Between two neighbouring edges no rectangle starts or ends, so each covers a strip wholly or
  // not at all. Tops and bottoms 0, 2, 2, 3 leave the strips 0-2 and 2-3.
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  // No rectangle had any area; without this return, edges.size() - 1 would wrap around.
  if (edges.size() < 2) return {};
  std::vector<Band> bands(edges.size() - 1);
  for (std::size_t i = 0; i + 1 < edges.size(); ++i) bands[i].top = edges[i], bands[i].bottom = edges[i + 1];
  for (const Rect& r : rects) {
    if (r.empty()) continue;
    // Both edges are in the list, so the searches hit them exactly; the rectangle covers the
    // strips from first up to, but not including, last.
    auto first = std::lower_bound(edges.begin(), edges.end(), r.top) - edges.begin();
    auto last = std::lower_bound(edges.begin(), edges.end(), r.bottom) - edges.begin();
    for (auto i = first; i < last; ++i) bands[i].spans.push_back({r.left, r.right});
  }
  for (Band& b : bands) {
    std::sort(b.spans.begin(), b.spans.end(), [](const Span& a, const Span& c) { return a.left < c.left; });
    std::vector<Span> merged;
    for (const Span& s : b.spans) {
      // Touching spans join as well as overlapping ones, and max keeps the wider right edge when
      // one span lies inside another.
      if (!merged.empty() && s.left <= merged.back().right)
        merged.back().right = std::max(merged.back().right, s.right);
      else
        merged.push_back(s);
    }
    b.spans = std::move(merged);
  }
  return fromBands(std::move(bands));
}

// The pointer leads into bands_, so it holds only while the region stays unchanged.
const std::vector<Region::Span>* Region::spansAt(LONG y) const {
  for (const Band& b : bands_)
    if (y >= b.top && y < b.bottom) return &b.spans;
  return nullptr;
}

bool Region::contains(LONG x, LONG y) const {
  const auto* spans = spansAt(y);
  if (!spans) return false;
  for (const Span& s : *spans)
    if (x >= s.left && x < s.right) return true;
  return false;
}

Rect Region::bounds() const {
  if (bands_.empty()) return {};
  Rect r{bands_.front().spans.front().left, bands_.front().top, bands_.front().spans.back().right,
         bands_.back().bottom};
  for (const Band& b : bands_) {
    // Any band may reach furthest sideways, so all are asked; its first and last spans suffice
    // because spans are sorted.
    r.left = std::min(r.left, b.spans.front().left);
    r.right = std::max(r.right, b.spans.back().right);
  }
  return r;
}

std::vector<Rect> Region::rects() const {
  std::vector<Rect> out;
  for (const Band& b : bands_)
    for (const Span& s : b.spans) out.push_back({s.left, b.top, s.right, b.bottom});
  return out;
}

// Applies op to each cell of the grid drawn by both regions' edges. Nothing beyond the outermost
// edges is visited, so op must give false for two false inputs.
template <typename Op>
Region Region::combine(const Region& other, Op op) const {
  std::vector<LONG> ys;
  for (const Region* r : {this, &other})
    for (const Band& b : r->bands_) ys.push_back(b.top), ys.push_back(b.bottom);
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  static const std::vector<Span> none;
  std::vector<Band> bands;
  for (std::size_t i = 0; i + 1 < ys.size(); ++i) {
    // One sample at the top speaks for the whole strip, since no band of either region begins or
    // ends within it.
    const auto* a = spansAt(ys[i]);
    const auto* b = other.spansAt(ys[i]);
    if (!a) a = &none;
    if (!b) b = &none;
    std::vector<LONG> xs;
    for (const auto* list : {a, b})
      for (const Span& s : *list) xs.push_back(s.left), xs.push_back(s.right);
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    auto inside = [](const std::vector<Span>& list, LONG x) {
      for (const Span& s : list)
        if (x >= s.left && x < s.right) return true;
      return false;
    };
    Band band{ys[i], ys[i + 1], {}};
    for (std::size_t k = 0; k + 1 < xs.size(); ++k) {
      if (!op(inside(*a, xs[k]), inside(*b, xs[k]))) continue;
      // Adjoining cells grow one span: 0-2 united with 1-3 has the cells 0-1, 1-2 and 2-3, which
      // become 0-3.
      if (!band.spans.empty() && band.spans.back().right == xs[k])
        band.spans.back().right = xs[k + 1];
      else
        band.spans.push_back({xs[k], xs[k + 1]});
    }
    bands.push_back(std::move(band));
  }
  return fromBands(std::move(bands));
}

Region Region::united(const Region& other) const {
  return combine(other, [](bool a, bool b) { return a || b; });
}

Region Region::intersected(const Region& other) const {
  return combine(other, [](bool a, bool b) { return a && b; });
}

// A common shift keeps order, gaps and merges, so the bands need no rebuilding; the shifted edges
// must still fit a LONG.
Region Region::offset(LONG dx, LONG dy) const {
  Region out = *this;
  for (Band& b : out.bands_) {
    b.top += dy, b.bottom += dy;
    for (Span& s : b.spans) s.left += dx, s.right += dx;
  }
  return out;
}

std::string Region::describe() const {
  std::ostringstream os;
  os << "{";
  for (const Rect& r : rects()) os << " (" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ")";
  os << " }";
  return os.str();
}

void encodeRgnHeader(const RgnDataHeader& h, std::span<std::uint8_t> out) {
  writeLe32(out, 0, h.dwSize);
  writeLe32(out, 4, h.iType);
  writeLe32(out, 8, h.nCount);
  writeLe32(out, 12, h.nRgnSize);
  encodeRect(h.rcBound, out.subspan(16, kRgnRectBytes));
}

void encodeRect(const Rect& r, std::span<std::uint8_t> out) {
  writeLe32(out, 0, static_cast<std::uint32_t>(r.left));
  writeLe32(out, 4, static_cast<std::uint32_t>(r.top));
  writeLe32(out, 8, static_cast<std::uint32_t>(r.right));
  writeLe32(out, 12, static_cast<std::uint32_t>(r.bottom));
}

RgnDataHeader decodeRgnHeader(std::span<const std::uint8_t> in) {
  return {readLe32(in, 0), readLe32(in, 4), readLe32(in, 8), readLe32(in, 12), decodeRect(in.subspan(16, kRgnRectBytes))};
}

Rect decodeRect(std::span<const std::uint8_t> in) {
  return {static_cast<LONG>(readLe32(in, 0)), static_cast<LONG>(readLe32(in, 4)), static_cast<LONG>(readLe32(in, 8)),
          static_cast<LONG>(readLe32(in, 12))};
}

std::optional<Region> extCreateRegion(std::span<const std::uint8_t> data, std::size_t size) {
  if (size < kRgnHeaderBytes || data.size() < size) return std::nullopt;
  RgnDataHeader h = decodeRgnHeader(data);
  if (h.dwSize != kRgnHeaderBytes || h.iType != RDH_RECTANGLES) return std::nullopt;
  // Dividing keeps a huge count from overflowing and bounds the reserve below: 64 bytes leave room
  // for (64 - 32) / 16 = 2 rectangles. The size test above keeps the subtraction from wrapping.
  if (std::size_t{h.nCount} > (size - kRgnHeaderBytes) / kRgnRectBytes) return std::nullopt;
  std::vector<Rect> rects;
  rects.reserve(h.nCount);
  for (std::uint32_t i = 0; i < h.nCount; ++i)
    rects.push_back(decodeRect(data.subspan(kRgnHeaderBytes + kRgnRectBytes * i, kRgnRectBytes)));
  return Region::fromRects(rects);
}

}  // namespace platform::gdi
