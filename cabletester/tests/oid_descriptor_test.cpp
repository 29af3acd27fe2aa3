/*
 * Checks how a descriptor is built from keys, what it asks of a device and how it turns the reply
 * into values and texts. The helpers build one with setKey and closeGroup, then query a fake
 * device whose reply and error the test has set; the fake also records each request. A query
 * writes into arrays that the caller owns, so the tests look at the slots it must leave alone as
 * well as at those it fills. The built-in descriptors are taken from a CAdapter that has no device
 * behind it.
 */
#include "cabletester/oid_descriptor.h"

#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "cabletester/adapter.h"
#include "cabletester/oid_text.h"
#include "cabletester/tests/fake_device.h"
#include "platform/win/process.h"
#include "platform/win/tests/test_dir.h"

using namespace lpx;
using lpx::test::le32;
using lpx::test::OpenDevice;
using platform::win::BYTE;

namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;

// One group with its keys and value-to-text entries.
void addGroup(COidDescriptor& d, const Keys& keys, const Keys& entries = {}) {
  // The keys go in first, then each entry as its Value followed by its Text. closeGroup comes last
  // and ends the group, so that a further call adds a new group instead of changing this one.
  for (const auto& [k, v] : keys) d.setKey("SubOid", k, v);
  for (const auto& [v, t] : entries) {
    d.setKey("SubOidValueToTextList", "Value", v);
    d.setKey("SubOidValueToTextList", "Text", t);
  }
  d.closeGroup("SubOid");
}

// A descriptor with a single group, for tests that do not care about the query code. Without a
// usable "Amount" it has one item.
COidDescriptor oneGroup(const Keys& keys, const Keys& entries = {}) {
  COidDescriptor d;
  d.setKey("", "Number", "ff000001");
  addGroup(d, keys, entries);
  return d;
}

// Twenty slots match the most items a descriptor holds, so every item of any descriptor has a
// place here.
struct Answer {
  bool ok;
  std::array<std::uint64_t, 20> values;
  std::array<std::string, 20> texts;
};

// Each call uses a new device, so no reply or request carries over. The slots are filled with
// marks first: 0xDEAD or "sentinel" found afterwards means that the query did not write there. A
// nonzero error makes the request fail.
Answer ask(COidDescriptor& d, const std::vector<BYTE>& reply, platform::win::DWORD error = 0) {
  OpenDevice dev;
  dev.device->reply = reply;
  dev.device->error = error;
  Answer a;
  a.values.fill(0xDEAD);
  a.texts.fill("sentinel");
  a.ok = d.query(dev.devices, dev.handle, d.itemCount(), a.values, a.texts);
  return a;
}

TEST(OidDescriptor, TheAdaptersFiveDescriptors) {
  struct Row {
    std::uint32_t code;
    const char* define;
    std::size_t items;
    std::uint32_t total;
    std::uint32_t length;
  };
  // In the order of the adapter's descriptor indexes. The last number is the requested output
  // length, which is the total bytes times the item count: ten items with 22 bytes in all ask for
  // 220.
  const Row rows[] = {
      {0xFF820201, "OID_NBGE_LPX_SET", 1, 4, 4},      {0xFF010127, "OID_NBGE_LINK_STATUS", 3, 3, 9},
      {0x00010107, "OID_GEN_LINK_SPEED", 1, 4, 4},    {0xFF020202, "OID_NBGE_SLPX_STATUS", 1, 4, 4},
      {0xFF020200, "OID_NBGE_LPX_GET", 10, 22, 220},
  };
  platform::win::DeviceNamespace none;
  CAdapter adapter(none);
  for (std::size_t i = 0; i < 5; ++i) {
    const COidDescriptor& d = adapter.descriptor(i);
    SCOPED_TRACE(rows[i].define);
    EXPECT_EQ(d.type(), "NormalOid");
    EXPECT_EQ(d.define(), rows[i].define);
    EXPECT_EQ(d.queryCode(), rows[i].code);
    EXPECT_EQ(d.itemCount(), rows[i].items);
    EXPECT_EQ(d.totalBytes(), rows[i].total);
    EXPECT_EQ(d.outputLength(d.itemCount()), rows[i].length);
  }
  // Item indexes run on through all groups of a descriptor, so items 6 and 9 are counted from the
  // first item of the first group.
  const COidDescriptor& result = adapter.descriptor(4);
  EXPECT_EQ(result.item(1).entryCount, 5u);
  EXPECT_EQ(result.item(6).entries[4].text, "Impedance mismatch");
  EXPECT_EQ(result.item(9).entries[2].text, "Open cable") << "the group's entries are copied to every item";
  EXPECT_EQ(result.item(5).format, "%.0fm");
}

TEST(OidDescriptor, SendsTheQueryCodeAndAsksForTheOutputLength) {
  COidDescriptor d;
  d.setKey("", "Number", "ff020200");
  // Two items of 4 bytes make 8 bytes in all; times two items, that gives the 16 expected below.
  addGroup(d, {{"Amount", "2"}, {"SizeInBytes", "4"}, {"Type", "Value"}});
  OpenDevice dev;
  std::array<std::uint64_t, 10> v{};
  std::array<std::string, 10> t{};
  d.query(dev.devices, dev.handle, d.itemCount(), v, t);
  ASSERT_EQ(dev.device->requests.size(), 1u);
  EXPECT_EQ(dev.device->requests[0].code, 0x00170002u);
  // The query code travels as four input bytes, lowest first: 0xFF020200 becomes 00 02 02 FF.
  EXPECT_EQ(dev.device->requests[0].input, (std::vector<BYTE>{0x00, 0x02, 0x02, 0xFF}));
  EXPECT_EQ(dev.device->requests[0].outputLength, 16u) << "total bytes times the item count";

  COidDescriptor empty;
  empty.setKey("", "Number", "1");
  empty.query(dev.devices, dev.handle, 0, v, t);
  EXPECT_EQ(dev.device->requests[1].outputLength, 1024u) << "no bytes defined: the whole reply buffer";
}

TEST(OidDescriptor, KeysParseAsTheDescriptorLanguageSays) {
  struct Case {
    const char* number;
    std::uint32_t code;
  };
  // The number is hexadecimal, in either case and with or without "0x". Text that is not a number
  // from end to end, or needs more than 32 bits as "1FFFFFFFF" does, gives code 0, while number()
  // still returns the text as it was set.
  for (Case c : {Case{"FF820201", 0xFF820201}, Case{"ff010127", 0xFF010127}, Case{"0x10", 0x10},
                 Case{"xyz", 0}, Case{"", 0}, Case{"1FFFFFFFF", 0}, Case{"12 34", 0}}) {
    COidDescriptor d;
    d.setKey("", "Number", c.number);
    EXPECT_EQ(d.queryCode(), c.code) << c.number;
    EXPECT_EQ(d.number(), c.number);
  }

  // "Amount" 4 makes four separate items, each with an amount of 1 and its own copy of the name
  // and entries; at 2 bytes each they total 8.
  COidDescriptor four = oneGroup({{"Amount", "4"}, {"SizeInBytes", "2"}, {"Type", "Value"}, {"Name", "n"}},
                                 {{"1", "one"}});
  EXPECT_EQ(four.itemCount(), 4u);
  EXPECT_EQ(four.totalBytes(), 8u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(four.item(i).amountNumber, 1u);
    EXPECT_EQ(four.item(i).name, "n");
    EXPECT_EQ(four.item(i).entries[0].text, "one");
  }
  // Zero or text that is no number still makes one item, so a group never vanishes.
  EXPECT_EQ(oneGroup({{"Amount", "0"}, {"SizeInBytes", "4"}}).itemCount(), 1u);
  EXPECT_EQ(oneGroup({{"Amount", "many"}, {"SizeInBytes", "4"}}).itemCount(), 1u);

  struct Mult {
    const char* text;
    float value;
  };
  // Blanks around the number are accepted. Zero, trailing characters and values beyond a float's
  // range such as 1e99 fall back to 1, which leaves the raw value unscaled.
  for (Mult m : {Mult{"0", 1.0f}, Mult{"abc", 1.0f}, Mult{"0.001", 0.001f}, Mult{" 2.5 ", 2.5f},
                 Mult{"1e99", 1.0f}, Mult{"0.5x", 1.0f}}) {
    EXPECT_EQ(oneGroup({{"Multiplier", m.text}}).item(0).multiplierValue, m.value) << m.text;
  }

  COidDescriptor keys = oneGroup({{"amount", "3"}, {"Bogus", "1"}});
  EXPECT_EQ(keys.itemCount(), 1u) << "keys are case-sensitive";
  // Keys under an unknown group name are ignored, and closing that group adds no item.
  keys.setKey("Other", "Amount", "5");
  keys.closeGroup("Other");
  EXPECT_EQ(keys.itemCount(), 1u);
}

TEST(OidDescriptor, DecodesRepliesIntoValuesAndTexts) {
  // The raw speed is scaled by 0.0001, so 10000000 becomes 1000; "%.f" prints no decimals.
  const Keys speed = {{"SizeInBytes", "4"}, {"Type", "Value"}, {"Multiplier", "0.0001"}, {"ShowAs", "Float"},
                      {"Format", "%.f"}};
  const Keys distance = {{"SizeInBytes", "4"}, {"Type", "Value"}, {"ShowAs", "Float"}, {"Multiplier", "0.001"},
                         {"Format", "%.0fm"}};
  // The width of a list value comes from "TypeSize": the 4-byte case below sets no "SizeInBytes"
  // and is still read whole.
  const Keys pairState = {{"SizeInBytes", "1"}, {"Type", "ValueToText"}, {"TypeSize", "1"}};
  const Keys states = {{"0", "Normal cable"}, {"1", "Short cable"}, {"2", "Open cable"}, {"3", "Test failed"},
                       {"4", "Impedance mismatch"}};
  struct Case {
    const char* what;
    Keys keys;
    Keys entries;
    std::vector<BYTE> reply;
    std::uint64_t value;
    std::string text;
  };
  // Replies are read lowest byte first, so {0x34, 0x12} is 0x1234. A refused format or a state
  // outside the list loses only the text and keeps the value, while an unknown size or type also
  // leaves the value 0. In the 64-bit cases the reply is 2^32 + 1: "%llu" prints it whole, "%u"
  // only its low 32 bits, which are 1.
  const std::vector<Case> cases = {
      {"1 Gbit/s", speed, {}, le32(10000000), 10000000, "1000"},
      {"100 Mbit/s", speed, {}, le32(1000000), 1000000, "100"},
      {"10 Mbit/s", speed, {}, le32(100000), 100000, "10"},
      {"12.345 m", distance, {}, le32(12345), 12345, "12m"},
      // The multiplier is a 32-bit float: 0.001f is a little above 0.001.
      {"2.5 m rounds up", distance, {}, le32(2500), 2500, "3m"},
      {"0.5 m rounds up", distance, {}, le32(500), 500, "1m"},
      {"open pair", pairState, states, {2}, 2, "Open cable"},
      {"state outside the list", pairState, states, {7}, 7, ""},
      {"an entry counts by its low 8 bits", pairState, {{"256", "low byte zero"}}, {0}, 0, "low byte zero"},
      {"raw value without a format", {{"SizeInBytes", "4"}, {"Type", "Value"}, {"ShowAs", "Normal"}}, {},
       le32(0x112), 0x112, ""},
      {"16-bit value", {{"SizeInBytes", "2"}, {"Type", "Value"}, {"Format", "%04x"}}, {}, {0x34, 0x12}, 0x1234,
       "1234"},
      {"64-bit value whole",
       {{"SizeInBytes", "8"}, {"Type", "Value"}, {"ShowAs", "Float"}, {"Format", "%llu"}}, {},
       {1, 0, 0, 0, 1, 0, 0, 0}, 0x100000001ull, "4294967297"},
      {"64-bit value through a 32-bit format", {{"SizeInBytes", "8"}, {"Type", "Value"}, {"Format", "%u"}}, {},
       {1, 0, 0, 0, 1, 0, 0, 0}, 0x100000001ull, "1"},
      {"an unknown size", {{"SizeInBytes", "3"}, {"Type", "Value"}, {"Format", "%u"}}, {}, {1, 2, 3}, 0,
       "Unknown Size"},
      {"an unknown type", {{"SizeInBytes", "4"}, {"Type", "String"}}, {}, le32(1), 0, "No Format"},
      {"a 4-byte list value", {{"Type", "ValueToText"}, {"TypeSize", "4"}}, {{"9", "nine"}}, le32(9), 9, "nine"},
      {"a list value of no width", {{"Type", "ValueToText"}, {"TypeSize", "3"}}, {{"0", "zero"}}, {5, 5, 5}, 0,
       "zero"},
      {"a string conversion is refused", {{"SizeInBytes", "4"}, {"Type", "Value"}, {"Format", "%s"}}, {}, le32(1), 1,
       "No Format"},
      {"%n is refused", {{"SizeInBytes", "4"}, {"Type", "Value"}, {"Format", "%n"}}, {}, le32(1), 1, "No Format"},
      {"two conversions are refused", {{"SizeInBytes", "4"}, {"Type", "Value"}, {"Format", "%u %u"}}, {}, le32(1),
       1, "No Format"},
      {"a star width is refused", {{"SizeInBytes", "4"}, {"Type", "Value"}, {"Format", "%*u"}}, {}, le32(1), 1,
       "No Format"},
      {"a float format for an integer is refused", {{"SizeInBytes", "4"}, {"Type", "Value"}, {"Format", "%f"}}, {},
       le32(1), 1, "No Format"},
      {"literal text and percent signs", {{"SizeInBytes", "1"}, {"Type", "Value"}, {"Format", "%u%% of 100"}}, {},
       {42}, 42, "42% of 100"},
  };
  for (const Case& c : cases) {
    COidDescriptor d = oneGroup(c.keys, c.entries);
    Answer a = ask(d, c.reply);
    EXPECT_TRUE(a.ok) << c.what;
    EXPECT_EQ(a.values[0], c.value) << c.what;
    EXPECT_EQ(a.texts[0], c.text) << c.what;
  }
}

TEST(OidDescriptor, TheFloatMultiplierAgreesWithAnIndependentReckoning) {
  // python3 widens the 32-bit 0.001f and rounds as printf does.
  const std::filesystem::path python = "/usr/bin/python3";
  TestDir dir;
  std::filesystem::path out = dir.path() / "out.txt";
  // The raws ending in 500 are near-ties: an exact 2.5 would print as 2, but the widened 0.001f
  // puts it just above, giving 3. The largest raw needs double precision: the product is about
  // 4294967.499 and prints 4294967m, while a float would round it to 4294967.5 and print 4294968m.
  const std::vector<std::uint32_t> raws = {500, 1500, 2500, 4500, 12345, 70000, 4294967295u};
  std::string program = "import struct\nf = struct.unpack('f', struct.pack('f', 0.001))[0]\n";
  // One output line for each raw, in the same order, so the loop below can pair them by reading
  // line by line.
  for (std::uint32_t raw : raws) program += "print('%.0fm' % (" + std::to_string(raw) + " * f))\n";
  platform::win::DWORD error = 0;
  auto p = platform::win::startProcess(python, {"-c", program}, dir.path(), &error, out);
  ASSERT_TRUE(p) << "python3 (scripts/install-deps installs it): " << platform::win::errorName(error);
  // The program must have ended before its output is opened, or lines could be missing.
  ASSERT_EQ(p->wait(std::chrono::seconds(60)), 0);
  std::ifstream in(out);
  COidDescriptor distance = oneGroup(
      {{"SizeInBytes", "4"}, {"Type", "Value"}, {"ShowAs", "Float"}, {"Multiplier", "0.001"}, {"Format", "%.0fm"}});
  for (std::uint32_t raw : raws) {
    std::string want;
    std::getline(in, want);
    EXPECT_EQ(ask(distance, le32(raw)).texts[0], want) << raw;
  }
}

TEST(OidDescriptor, ShortRepliesSucceedWithTheirErrorTexts) {
  platform::win::DeviceNamespace none;
  CAdapter adapter(none);
  for (std::size_t i = 0; i < 5; ++i) {
    // A copy, because ask takes a descriptor it may change; the adapter's own stays as it was.
    COidDescriptor d = adapter.descriptor(i);
    // An empty reply is not a failed request: the query returns true and each item carries the
    // error text with value 0.
    Answer a = ask(d, {});
    EXPECT_TRUE(a.ok) << d.define();
    for (std::size_t k = 0; k < d.itemCount(); ++k) {
      EXPECT_EQ(a.texts[k], "Error: CheckBuffer") << d.define() << " item " << k;
      EXPECT_EQ(a.values[k], 0u);
    }
    EXPECT_EQ(a.texts[d.itemCount()], "sentinel") << "nothing past the items";
  }

  COidDescriptor result = adapter.descriptor(4);
  // The first two items take one byte each, 9 and 3. The single byte left is too little for item
  // 2, so it and all later items get "no info" and value 0.
  Answer a = ask(result, {9, 3, 0xAA});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.values[0], 9u);
  EXPECT_EQ(a.values[1], 3u);
  EXPECT_EQ(a.texts[1], "110m - 140m");
  for (std::size_t k = 2; k < 10; ++k) {
    EXPECT_EQ(a.texts[k], "no info") << k;
    EXPECT_EQ(a.values[k], 0u) << k;
  }
  // One byte short of the last pair state: only it goes without.
  std::vector<BYTE> almost(21, 0);
  // The full reply has 22 bytes, so with 21 zero bytes item 8 still reads state 0 and only item 9
  // runs out.
  a = ask(result, almost);
  EXPECT_EQ(a.texts[8], "Normal cable");
  EXPECT_EQ(a.texts[9], "no info");
}

TEST(OidDescriptor, RepliesOfAnyLengthStayInBounds) {
  // Every reply length the driver could give, with bytes that fit no table.
  platform::win::DeviceNamespace none;
  CAdapter adapter(none);
  OpenDevice dev;
  std::array<std::uint64_t, 10> v{};
  std::array<std::string, 10> t{};
  for (std::size_t i = 0; i < 5; ++i) {
    COidDescriptor d = adapter.descriptor(i);
    // Goes from an empty reply to the full 1024-byte buffer, passing each descriptor's exact size
    // on the way.
    for (std::size_t n = 0; n <= 1024; ++n) {
      dev.device->reply.assign(n, static_cast<BYTE>(0xA5 + n));
      ASSERT_TRUE(d.query(dev.devices, dev.handle, d.itemCount(), v, t)) << d.define() << " " << n;
      // A reply is whole once it covers the total bytes. The comparison below works both ways: a
      // short reply must leave a mark, in the last item or, when empty, in the first, and a whole
      // one must leave none.
      bool whole = n >= d.totalBytes();
      EXPECT_EQ(t[d.itemCount() - 1] == "no info" || t[0] == "Error: CheckBuffer", !whole) << d.define() << " " << n;
    }
  }
}

TEST(OidDescriptor, AFailedRequestNamesItsErrorInTheFirstText) {
  struct Case {
    platform::win::DWORD error;
    const char* text;
  };
  platform::win::DeviceNamespace none;
  CAdapter adapter(none);
  // Codes 31, 87 and 234 have texts of their own; the other two show that a code without one
  // becomes "Unknown".
  for (Case c : {Case{31, "Error: Gen Failure"}, Case{87, "Error: Invalid Parameter"}, Case{234, "Error: More Data"},
                 Case{1, "Error: Unknown"}, Case{2, "Error: Unknown"}}) {
    COidDescriptor d = adapter.descriptor(4);
    // The reply bytes are set on purpose: after a failed request they must not be decoded, so the
    // first value keeps its mark.
    Answer a = ask(d, {1, 2, 3}, c.error);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.texts[0], c.text);
    EXPECT_EQ(a.texts[1], "sentinel") << "the other texts keep what the caller had";
    EXPECT_EQ(a.values[0], 0xDEADu);
  }
}

TEST(OidDescriptor, TheLimitsHoldWhateverTheBuilderAsks) {
  COidDescriptor d;
  d.setKey("", "Number", "1");
  // This group takes 15 of the 20 slots, so only 5 of the next group's 30 items fit.
  addGroup(d, {{"Amount", "15"}, {"SizeInBytes", "100"}, {"Type", "Value"}, {"Format", "%u"}});
  addGroup(d, {{"Amount", "30"}, {"SizeInBytes", "100"}, {"Type", "Value"}, {"Format", "%u"}});
  EXPECT_EQ(d.itemCount(), 20u) << "a group is cut at the last slot";
  // With the slots full this group adds nothing, and the key set after it must not reach the last
  // item, whose type stays "Value".
  addGroup(d, {{"Amount", "1"}, {"SizeInBytes", "1"}});
  d.setKey("SubOid", "Type", "ValueToText");
  EXPECT_EQ(d.itemCount(), 20u) << "no group past the slots";
  EXPECT_EQ(d.item(19).type, "Value");
  // Twenty items of 100 bytes are 2000 bytes; times twenty that would ask for 40000, so the cap
  // applies.
  EXPECT_EQ(d.outputLength(20), 1024u) << "never more than the reply buffer";

  OpenDevice dev;
  dev.device->reply.assign(1024, 0xFF);
  std::array<std::uint64_t, 20> v{};
  std::array<std::string, 20> t{};
  EXPECT_TRUE(d.query(dev.devices, dev.handle, 20, v, t));
  EXPECT_EQ(dev.device->requests.back().outputLength, 1024u);
  // Item 9 ends at byte 1000 and is reached, but 100 bytes is no size that can be read as a
  // number. Item 10 would end at byte 1100, past the buffer.
  EXPECT_EQ(t[9], "Unknown Size") << "ten items of 100 bytes fit the reply buffer";
  EXPECT_EQ(t[10], "no info") << "items past 1024 bytes do not fit";

  // The arrays bound the items decoded, whatever n says.
  std::array<std::uint64_t, 2> v2{};
  std::array<std::string, 2> t2{};
  EXPECT_TRUE(d.query(dev.devices, dev.handle, 20, v2, t2));

  COidDescriptor entries;
  entries.setKey("", "Number", "1");
  // Twelve entries are offered and the first ten kept, so the last one held is "e9".
  for (int i = 0; i < 12; ++i) {
    entries.setKey("SubOidValueToTextList", "Value", std::to_string(i));
    entries.setKey("SubOidValueToTextList", "Text", "e" + std::to_string(i));
  }
  EXPECT_EQ(entries.item(0).entryCount, 10u);
  EXPECT_EQ(entries.item(0).entries[9].text, "e9");

  // The text is cut at 259 characters, so the number after the 300 x's is lost.
  COidDescriptor wide = oneGroup({{"SizeInBytes", "4"}, {"Type", "Value"}, {"Format", std::string(300, 'x') + "%u"}});
  Answer a = ask(wide, le32(7));
  EXPECT_EQ(a.texts[0], std::string(259, 'x'));
}

TEST(OidText, NumbersIgnoreTheUsersLocale) {
  // A decimal-comma locale, which the build makes; the parser and the
  // formatter read and write '.' whatever the locale says.
  const char* dir = std::getenv("SD_TEST_LOCALE_DIR");
  // The environment variable takes precedence; without it the folder compiled into the test is
  // used.
  std::string localeDir = dir ? dir : SD_TEST_LOCALE_DIR;
  ::setenv("LOCPATH", localeDir.c_str(), 1);
  ASSERT_TRUE(std::setlocale(LC_ALL, "de_DE.UTF-8"))
      << "no de_DE locale in " << localeDir << ": the build makes it from the locales package, which "
      << "scripts/install-deps installs";
  char buf[16];
  // Shows that the C library now prints a comma. Without this check the lines below would pass
  // even if the locale had no effect.
  std::snprintf(buf, sizeof buf, "%.1f", 1.5);
  ASSERT_STREQ(buf, "1,5") << "the locale is in force";
  EXPECT_EQ(parseFloat("0.0001"), 0.0001f);
  EXPECT_EQ(parseFloat("0,0001"), std::nullopt);
  EXPECT_EQ(formatDouble("%.2f", 1.5), "1.50");
  COidDescriptor speed = oneGroup(
      {{"SizeInBytes", "4"}, {"Type", "Value"}, {"Multiplier", "0.0001"}, {"ShowAs", "Float"}, {"Format", "%.f"}});
  // Had "0.0001" been refused, the multiplier would be 1 and the text "10000000".
  EXPECT_EQ(ask(speed, le32(10000000)).texts[0], "1000");
  // The locale belongs to the whole process, so it is set back for tests that run after this one.
  std::setlocale(LC_ALL, "C");
}

}  // namespace
