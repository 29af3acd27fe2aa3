/*
 * Holds the layout of a driver's reply, sends the query and decodes what comes back. setKey fills
 * the open slot items_[itemCount_]; closeGroup repeats that slot as often as its amount says and
 * moves itemCount_ on. query sends queryCode_, counts how many leading items the returned bytes
 * cover and lets decode read just those. The reply and its length are members, so a descriptor can
 * serve only one query at a time.
 */
#include "cabletester/oid_descriptor.h"

#include <algorithm>
#include <limits>

#include "cabletester/oid_text.h"
#include "platform/bytes/little_endian.h"
#include "platform/win/errors.h"

namespace lpx {

using namespace platform::win;

namespace {

constexpr std::string_view kValue = "Value";
constexpr std::string_view kValueToText = "ValueToText";

bool validWidth(std::uint32_t size) { return size == 1 || size == 2 || size == 4 || size == 8; }

std::string errorText(DWORD error) {
  switch (error) {
    case ERROR_GEN_FAILURE: return "Error: Gen Failure";
    case ERROR_INVALID_PARAMETER: return "Error: Invalid Parameter";
    case ERROR_MORE_DATA: return "Error: More Data";
    default: return "Error: Unknown";
  }
}

// The bytes an item takes up in the reply, as the length check counts them.
std::uint64_t checkedSize(const OidItem& item) {
  if (item.type == kValue) return item.sizeInBytesNumber;
  if (item.type == kValueToText) return item.typeSizeNumber;
  return 0;
}

}  // namespace

COidDescriptor::COidDescriptor() { reset(); }

void COidDescriptor::reset() {
  type_.clear();
  number_.clear();
  define_.clear();
  queryCode_ = 0;
  itemCount_ = 0;
  totalBytes_ = 0;
  items_.fill(OidItem{});
}

void COidDescriptor::setKey(std::string_view section, std::string_view key, std::string_view value) {
  if (section.empty()) {
    if (key == "Type") {
      type_ = value;
    } else if (key == "Number") {
      number_ = value;
      queryCode_ = parseUnsigned(value, 16);
    } else if (key == "Define") {
      define_ = value;
    }
    return;
  }
  if (itemCount_ >= kMaxItems) return;  // every slot holds a closed group
  // The open slot is not counted yet: keys land here until closeGroup moves itemCount_ past it.
  OidItem& item = items_[itemCount_];
  if (section == "SubOid") {
    auto number = [&](std::string& text, std::uint32_t& n) {
      text = value;
      n = parseUnsigned(value, 10);
    };
    if (key == "Amount") {
      number(item.amount, item.amountNumber);
    } else if (key == "SizeInBytes") {
      number(item.sizeInBytes, item.sizeInBytesNumber);
    } else if (key == "TypeAmount") {
      number(item.typeAmount, item.typeAmountNumber);
    } else if (key == "TypeSize") {
      number(item.typeSize, item.typeSizeNumber);
    } else if (key == "Multiplier") {
      item.multiplier = value;
      float f = parseFloat(value).value_or(0.0f);
      // A multiplier that is zero or unreadable becomes 1, so the scaled value is never wiped out.
      item.multiplierValue = f == 0.0f ? 1.0f : f;
    } else if (key == "Name") {
      item.name = value;
    } else if (key == "NameEx") {
      item.nameEx = value;
    } else if (key == "Type") {
      item.type = value;
    } else if (key == "ShowAs") {
      item.showAs = value;
    } else if (key == "Format") {
      item.format = value;
    } else if (key == "Access") {
      item.access = value;
    } else if (key == "Note") {
      item.note = value;
    } else if (key == "Description") {
      item.description = value;
    }
  } else if (section == "SubOidValueToTextList") {
    if (item.entryCount >= OidItem::kMaxEntries) return;
    OidValueText& entry = item.entries[item.entryCount];
    if (key == "Value") {
      entry.value = static_cast<std::int32_t>(parseUnsigned(value, 10));
    } else if (key == "Text") {
      entry.text = value;
      // Text completes an entry, so Value has to come before it; a Value after it would go to the
      // next entry.
      ++item.entryCount;
    }
  }
}

void COidDescriptor::closeGroup(std::string_view section) {
  if (section != "SubOid" || itemCount_ >= kMaxItems) return;
  OidItem& slot = items_[itemCount_];
  std::size_t n = slot.amountNumber == 0 ? 1 : slot.amountNumber;
  // Cuts the amount to the free slots: with 18 items closed and an amount of 5, only 2 are made.
  n = std::min(n, kMaxItems - itemCount_);
  // Set before the copying, so that each copy also stands for a single item.
  slot.amountNumber = 1;
  for (std::size_t i = 1; i < n; ++i) items_[itemCount_ + i] = slot;
  // An amount of 4 with 8 bytes each adds 32. The sum is made in 64 bits so that it can be capped
  // instead of wrapping.
  std::uint64_t total = std::uint64_t{totalBytes_} + std::uint64_t{n} * slot.sizeInBytesNumber;
  totalBytes_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, std::numeric_limits<std::uint32_t>::max()));
  itemCount_ += n;
}

std::uint32_t COidDescriptor::outputLength(std::size_t n) const {
  // Only SizeInBytes counts towards totalBytes_, so groups described by TypeSize alone leave it at
  // 0 and ask for the whole buffer.
  if (totalBytes_ == 0) return kReplyBytes;
  // Never more than the reply buffer holds.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{totalBytes_} * n, kReplyBytes));
}

bool COidDescriptor::query(DeviceNamespace& devices, HANDLE handle, std::size_t n, std::span<std::uint64_t> values,
                           std::span<std::string> texts) {
  // From here on n is a valid bound for items_, values and texts alike.
  n = std::min({n, kMaxItems, values.size(), texts.size()});
  BYTE in[4];
  platform::bytes::writeLe32(in, 0, queryCode_);
  DWORD got = 0;
  if (!devices.deviceIoControl(handle, IOCTL_NDIS_QUERY_GLOBAL_STATS, in, sizeof in, reply_.data(), outputLength(n),
                               &got)) {
    // On failure only the first text is written; the values and the other texts keep what the
    // caller had in them.
    if (n > 0) texts[0] = errorText(lastError());
    return false;
  }
  replyBytes_ = std::min<std::uint32_t>(got, kReplyBytes);
  for (std::size_t i = 0; i < n; ++i) {
    texts[i].clear();
    values[i] = 0;
  }
  std::size_t fit = 0;
  std::uint64_t position = 0;
  // Finds how many leading items the reply covers in full. With three items of 4 bytes and a reply
  // of 10, the ends are 4, 8 and 12, so two fit and the third gets "no info".
  while (fit < n) {
    position += checkedSize(items_[fit]);
    if (position > replyBytes_) break;
    ++fit;
  }
  if (fit == 0) {
    for (std::size_t i = 0; i < n; ++i) texts[i] = "Error: CheckBuffer";
    return true;
  }
  decode(fit, values, texts);
  for (std::size_t i = fit; i < n; ++i) texts[i] = "no info";
  return true;
}

void COidDescriptor::decode(std::size_t k, std::span<std::uint64_t> values, std::span<std::string> texts) const {
  std::span<const BYTE> reply(reply_.data(), replyBytes_);
  std::size_t position = 0;
  // Reads the next `size` bytes; the length check made sure they are there.
  auto take = [&](std::uint32_t size) {
    // position grows only by widths that query has counted, so a read cannot pass replyBytes_.
    std::uint64_t v = platform::bytes::readLe(reply, position, size);
    position += size;
    return v;
  };
  for (std::size_t i = 0; i < k; ++i) {
    const OidItem& item = items_[i];
    if (item.type == kValue) {
      std::uint32_t size = item.sizeInBytesNumber;
      if (!validWidth(size)) {
        values[i] = 0;
        texts[i] = "Unknown Size";
        continue;
      }
      std::uint64_t raw = take(size);
      values[i] = raw;
      std::optional<std::string> text;
      // Eight-byte items are tested first, so "Float" has an effect only on items of up to 4
      // bytes.
      if (size == 8) {
        text = formatUnsigned64(item.format, raw);
      } else if (item.showAs == "Float") {
        // Only the text is scaled, while values[i] keeps the raw number: raw 250 with multiplier
        // 0.5 and format "%.1f" gives "125.0".
        text = formatDouble(item.format, static_cast<double>(raw) * static_cast<double>(item.multiplierValue));
      } else {
        text = formatUnsigned32(item.format, static_cast<std::uint32_t>(raw));
      }
      texts[i] = text.value_or("No Format");
    } else if (item.type == kValueToText) {
      std::uint64_t raw = validWidth(item.typeSizeNumber) ? take(item.typeSizeNumber) : 0;
      values[i] = raw;
      texts[i].clear();
      // The first matching entry wins; without a match the text stays empty.
      for (std::uint32_t e = 0; e < item.entryCount; ++e) {
        if (static_cast<std::uint8_t>(item.entries[e].value) == raw) {
          texts[i] = item.entries[e].text;
          break;
        }
      }
    } else {
      // Slots that were never defined have an empty type and end up here, taking no bytes from the
      // reply.
      values[i] = 0;
      texts[i] = "No Format";
    }
  }
}

}  // namespace lpx
