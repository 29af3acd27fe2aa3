/*
 * Finds two strings in firmware memory: the board product in the DMI table and the BIOS version in
 * a record marked by a signature. The free functions parse plain byte spans, while Dmi maps the
 * memory, hands them the spans and copies the results into the caller's buffers. Initial must find
 * the table before GetMBProduct has a name to give; GetBiosVersion makes and releases its own
 * mappings and needs no earlier call.
 */
#include "oclib/dmi.h"

#include <algorithm>
#include <cstring>

namespace aferrox {

namespace {

constexpr std::size_t kAnchorLength = 15;
constexpr char kVersionSignature[] = "$VANOAMI$";
constexpr std::size_t kSignatureLength = 9;
// The four fields, and the fifth of a type 3 or later record.
constexpr std::size_t kFieldMax[5] = {60, kMaxVersionChars, 30, 60, 100};

// There is no bounds check here: the caller must have made sure that the two bytes, or four for
// get32, lie inside the span.
std::uint32_t get16(std::span<const std::uint8_t> b, std::size_t at) { return b[at] | b[at + 1] << 8; }
std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) { return get16(b, at) | get16(b, at + 2) << 16; }

// The length of the NUL-terminated string at `at`, if its NUL lies in `b`.
std::optional<std::size_t> terminated(std::span<const std::uint8_t> b, std::size_t at) {
  if (at >= b.size()) return std::nullopt;
  const void* nul = std::memchr(b.data() + at, 0, b.size() - at);
  if (!nul) return std::nullopt;
  return static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - (b.data() + at));
}

// A field of at most `max` characters at `at`: inside the image when its NUL
// is, or when its first `max` characters are (the copy stops there).
std::optional<std::string> field(std::span<const std::uint8_t> b, std::size_t at, std::size_t max) {
  if (at >= b.size()) return std::nullopt;
  std::size_t room = std::min(b.size() - at, max + 1);
  const void* nul = std::memchr(b.data() + at, 0, room);
  std::size_t n = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - (b.data() + at)) : max;
  // Without a NUL the image must still hold `max` characters: for a `max` of 60, 59 remaining
  // bytes are refused and exactly 60 are accepted.
  if (!nul && b.size() - at < max) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(b.data() + at), n);
}

// `out` needs room for `max` + 1 bytes, as the NUL follows the last character: 256 for a product,
// 101 for a version.
void copyOut(char* out, const std::string& text, std::size_t max) {
  std::size_t n = std::min(text.size(), max);
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

}  // namespace

std::optional<std::span<const std::uint8_t>> FindDmiTable(std::span<const std::uint8_t> seg) {
  for (std::size_t off = 0; off + kAnchorLength <= seg.size(); off += 16) {
    if (std::memcmp(seg.data() + off, "_DMI_", 5) != 0) continue;
    std::uint32_t length = get16(seg, off + 6);
    std::uint32_t address = get32(seg, off + 8);
    if (address < kBiosSegment) return std::nullopt;
    // An address of 0xF1000 becomes offset 0x1000 in the image; the test above keeps this
    // subtraction from wrapping.
    std::uint64_t start = address - kBiosSegment;
    if (start + length > seg.size()) return std::nullopt;
    return seg.subspan(start, length);
  }
  return std::nullopt;
}

// Each structure is a formatted area of at least 4 bytes followed by its strings, so `off` grows
// on every turn and the walk ends. Only the first type-2 structure is asked for a name; if it has
// none, later ones are not tried.
std::optional<std::string> FindBoardProduct(std::span<const std::uint8_t> t) {
  std::size_t off = 0;
  bool seenBoard = false;
  std::optional<std::string> product;
  while (off < t.size()) {
    if (off + 4 > t.size()) break;
    std::uint8_t type = t[off];
    std::size_t formatted = t[off + 1];
    if (formatted < 4 || off + formatted > t.size()) break;  // a malformed structure ends the walk
    std::size_t strings = off + formatted;
    if (type == 2 && !seenBoard) {
      seenBoard = true;
      // Byte 5 holds the string's number, counted from 1; 0 means no string, and so does a
      // formatted area too short to contain the byte. With number 2 the loop steps over one string
      // and takes the next.
      std::uint8_t number = formatted > 5 ? t[off + 5] : 0;
      std::size_t p = strings;
      for (std::uint8_t i = 1; number != 0 && p < t.size() && t[p] != 0; ++i) {
        auto n = terminated(t, p);
        if (!n) break;
        if (i == number) {
          product = std::string(reinterpret_cast<const char*>(t.data() + p), std::min(*n, kMaxProductChars));
          break;
        }
        p += *n + 1;
      }
    }
    // Next: past the formatted area, the strings up to the empty one, and
    // the NUL bytes that follow, never past the table's end.
    std::size_t p = strings;
    while (p < t.size() && t[p] != 0) {
      auto n = terminated(t, p);
      p = n ? p + *n + 1 : t.size();
    }
    while (p < t.size() && t[p] == 0) ++p;
    off = p;
  }
  return product;
}

std::optional<std::string> FindVersionRecord(std::span<const std::uint8_t> b, bool segmentRecord) {
  for (std::size_t at = 0; at + kSignatureLength + 1 <= b.size(); ++at) {
    const void* hit = std::memchr(b.data() + at, '$', b.size() - at);
    if (!hit) break;
    at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - b.data());
    if (at + kSignatureLength + 1 > b.size()) break;
    if (std::memcmp(b.data() + at, kVersionSignature, kSignatureLength) != 0) continue;
    std::uint8_t type = b[at + kSignatureLength];
    if (segmentRecord) {
      // 18 bytes cover the 10-byte head and the four 16-bit offsets, the last of which starts at
      // `at` + 16.
      if (type != 1 || at + 18 > b.size()) continue;
      std::optional<std::string> fields[4];
      bool inside = true;
      for (int i = 0; i < 4 && inside; ++i) {
        fields[i] = field(b, get16(b, at + 10 + 2 * i), kFieldMax[i]);
        inside = fields[i].has_value();
      }
      // One field outside the image rejects the whole record, though only the version is returned.
      if (inside) return fields[1];
    } else {
      if (type < 2) continue;
      std::size_t p = at + kSignatureLength + 1;
      int count = type >= 3 ? 5 : 4;
      std::optional<std::string> version;
      bool inside = true;
      for (int i = 0; i < count && inside; ++i) {
        auto n = terminated(b, p);
        inside = n.has_value();
        if (!inside) break;
        // The copy is cut at 100 characters, but `p` moves on by the full length, so the fields
        // after it stay in step.
        if (i == 1) version = std::string(reinterpret_cast<const char*>(b.data() + p), std::min(*n, kFieldMax[1]));
        p += *n + 1;
      }
      if (inside) return version;
    }
  }
  return std::nullopt;
}

Dmi::Dmi(GioClient& gio, bool ntFamily, std::function<const std::uint8_t*()> directSegment)
    : gio_(gio), ntFamily_(ntFamily), directSegment_(std::move(directSegment)) {}

// Unmapping goes through gio_, so the GioClient must outlive this object.
Dmi::~Dmi() { Close(); }

// Returns 1 once the table is found, even if it names no product; GetMBProduct then returns false.
// After a 0, a mapping that was made stays until Close or the next call.
std::uint8_t Dmi::Initial() {
  // A second call without Close releases the first mapping.
  Close();
  const std::uint8_t* segment = nullptr;
  if (ntFamily_) {
    mapping_ = gio_.MapPhysicalMemory(kBiosSegment, kDmiMapLength);
    segment = static_cast<const std::uint8_t*>(mapping_);
  } else if (directSegment_) {
    segment = directSegment_();
  }
  if (!segment) return 0;
  auto table = FindDmiTable({segment, kDmiMapLength});
  if (!table) return 0;
  // The name is kept apart from the mapping, so it outlives DMI_Close.
  product_ = FindBoardProduct(*table);
  return 1;
}

void Dmi::Close() {
  if (mapping_) gio_.UnmapPhysicalMemory(mapping_);
  mapping_ = nullptr;
  product_.reset();
}

bool Dmi::GetMBProduct(char* out) const {
  if (!product_) return false;
  copyOut(out, *product_, kMaxProductChars);
  return true;
}

// Looks in the BIOS segment first and maps the flash window only if no version was found there.
// With neither, `out` becomes an empty string. The version is a copied string, so it stays valid
// after the unmapping.
void Dmi::GetBiosVersion(char* out) {
  std::optional<std::string> version;
  if (void* seg = gio_.MapPhysicalMemory(kBiosSegment, kVersionMapLength)) {
    version = FindVersionRecord({static_cast<const std::uint8_t*>(seg), kVersionMapLength}, true);
    gio_.UnmapPhysicalMemory(seg);
  }
  if (!version) {
    if (void* rom = gio_.MapPhysicalMemory(kRomWindow, kRomWindowLength)) {
      version = FindVersionRecord({static_cast<const std::uint8_t*>(rom), kRomWindowLength}, false);
      gio_.UnmapPhysicalMemory(rom);
    }
  }
  copyOut(out, version.value_or(""), kMaxVersionChars);
}

}  // namespace aferrox
