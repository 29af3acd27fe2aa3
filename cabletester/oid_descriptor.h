// A query descriptor: for one of the network driver's query codes, how the
// reply is laid out as a row of items. It sends the query through the
// driver's device file, checks the reply's length, and turns the reply into
// one raw value and one display text per item.
//
// Descriptors are built in code, key by key, in the order reset(), the root
// keys, then for each group its "SubOid" keys, its "SubOidValueToTextList"
// entries and closeGroup("SubOid").
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/win/devices.h"
#include "platform/win/types.h"

namespace lpx {

struct OidValueText {
  std::int32_t value = 0;
  std::string text;
};

struct OidItem {
  static constexpr std::size_t kMaxEntries = 10;

  std::string amount = "1";
  std::uint32_t amountNumber = 1;
  std::string sizeInBytes;
  std::uint32_t sizeInBytesNumber = 0;
  std::string name, nameEx;
  std::string type;  // "Value" or "ValueToText"
  std::string typeAmount;
  std::uint32_t typeAmountNumber = 0;
  std::string typeSize;
  std::uint32_t typeSizeNumber = 0;
  std::string showAs;  // "Float" formats the scaled value
  std::string format;  // printf-style
  std::string multiplier;
  float multiplierValue = 1.0f;
  std::string access, note, description;
  std::array<OidValueText, kMaxEntries> entries{};
  std::uint32_t entryCount = 0;
};

class COidDescriptor {
 public:
  static constexpr std::size_t kMaxItems = 20;
  static constexpr std::size_t kReplyBytes = 1024;
  static constexpr platform::win::DWORD IOCTL_NDIS_QUERY_GLOBAL_STATS = 0x00170002;

  COidDescriptor();

  void reset();
  // Stores one key; sections "" (the root), "SubOid" and
  // "SubOidValueToTextList". Keys beyond the 20 items or 10 entries are
  // dropped, never written past the slots.
  void setKey(std::string_view section, std::string_view key, std::string_view value);
  // "SubOid": closes the group being defined, expanding its Amount into
  // consecutive items (no further than the last slot).
  void closeGroup(std::string_view section);

  // One request to the driver behind `handle`. Fills values[i] and texts[i]
  // for the first n items (n no more than the item slots and the arrays
  // hold). The result says only whether the device request succeeded; a
  // short reply succeeds with "Error: CheckBuffer" or "no info" texts.
  bool query(platform::win::DeviceNamespace& devices, platform::win::HANDLE handle, std::size_t n,
             std::span<std::uint64_t> values, std::span<std::string> texts);

  const std::string& type() const { return type_; }
  const std::string& number() const { return number_; }
  const std::string& define() const { return define_; }
  std::uint32_t queryCode() const { return queryCode_; }
  std::size_t itemCount() const { return itemCount_; }
  std::uint32_t totalBytes() const { return totalBytes_; }
  // The output length a query of n items asks the driver for.
  std::uint32_t outputLength(std::size_t n) const;
  const OidItem& item(std::size_t i) const { return items_.at(i); }

 private:
  void decode(std::size_t k, std::span<std::uint64_t> values, std::span<std::string> texts) const;

  std::string type_, number_, define_;
  std::uint32_t queryCode_ = 0;
  std::size_t itemCount_ = 0;
  std::uint32_t totalBytes_ = 0;
  std::array<OidItem, kMaxItems> items_{};
  std::array<platform::win::BYTE, kReplyBytes> reply_{};
  std::uint32_t replyBytes_ = 0;
};

}  // namespace lpx
