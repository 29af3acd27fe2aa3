/*
 * Tests the reader of machine descriptions at its two stages. Parsing refuses text whose structure
 * is wrong, and the typed readers refuse a value only when it is asked for. Both throw ConfigError
 * with a message that starts with the file name and line.
 */
#include "platform/win/machine_config.h"

#include <gtest/gtest.h>

using namespace platform::win;

namespace {

// Gives the parse error's text, or an empty string when the text parses, so one comparison serves
// both outcomes.
std::string errorOf(const std::string& text) {
  try {
    MachineConfig::parse(text, "machine.ini");
  } catch (const ConfigError& e) {
    return e.what();
  }
  return "";
}

// Sections and keys are compared without case, hence [a] and [A] count as the same section twice.
TEST(MachineConfig, MalformedDescriptionsNameTheFileAndLine) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"[nic.0]\ndriver = nic\n[nic.0\n", "machine.ini:3: section header without ']'"},
      {"[a]\nx=1\n[A]\n", "machine.ini:3: section [A] appears twice"},
      {"[a]\nx=1\nX=2\n", "machine.ini:3: key 'X' appears twice in [a]"},
      {"x=1\n", "machine.ini:1: key 'x' before any section"},
      {"[a]\njust words\n", "machine.ini:2: line is neither"},
      {std::string("[a]\nx=1\0\n", 9), "machine.ini:2: NUL byte"},
  };
  for (const Case& c : cases) {
    std::string e = errorOf(c.text);
    // Compares only the beginning, so the expected texts may leave off the end of a message.
    EXPECT_EQ(e.substr(0, c.error.size()), c.error) << c.text;
  }
  EXPECT_EQ(errorOf("; comment\n[a]\nx = 1\n\n[b]\n"), "");
}

// "0x100" reads as 256, the empty item in "a, b,,c" is dropped, and a missing key gives the
// caller's default of 7. A value that is present but wrong throws instead of falling back to the
// default.
TEST(MachineConfig, TypedReadersRefuseWhatDoesNotParse) {
  auto c = MachineConfig::parse(
      "[raid.0]\nDisks = 4\nsize=0x100\nname = disk one\nfast = yes\nbad = 12x\nlist = a, b,,c\nmv = 1.5\n",
      "machine.ini");
  EXPECT_EQ(c.integer("RAID.0", "disks", 0), 4);
  EXPECT_EQ(c.integer("raid.0", "size", 0), 256);
  EXPECT_EQ(c.integer("raid.0", "missing", 7), 7);
  EXPECT_EQ(c.text("raid.0", "name"), "disk one");
  EXPECT_TRUE(c.flag("raid.0", "fast", false));
  EXPECT_EQ(c.list("raid.0", "list"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_DOUBLE_EQ(c.number("raid.0", "mv", 0), 1.5);
  EXPECT_EQ(c.sections("RAID."), std::vector<std::string>{"raid.0"});
  try {
    c.integer("raid.0", "bad", 0);
    FAIL();
  } catch (const ConfigError& e) {
    EXPECT_STREQ(e.what(), "machine.ini:6: [raid.0] bad: '12x' is not a whole number");
  }
  // The value 4 is a good whole number but lies outside 0 to 3.
  EXPECT_THROW(c.integerInRange("raid.0", "disks", 0, 0, 3), ConfigError);
  EXPECT_THROW(c.flag("raid.0", "name", false), ConfigError);
}

// 1e400 is too large for a double and is refused like a written "inf", while 1e300 still fits.
TEST(MachineConfig, ANumberIsFinite) {
  auto c = MachineConfig::parse("[board]\na = nan\nb = inf\nc = -INF\nd = 1e400\ne = 1e300\nf = -0.5\n", "machine.ini");
  for (const char* key : {"a", "b", "c", "d"}) EXPECT_THROW(c.number("board", key, 0), ConfigError) << key;
  EXPECT_DOUBLE_EQ(c.number("board", "e", 0), 1e300);
  EXPECT_DOUBLE_EQ(c.number("board", "f", 0), -0.5);
}

}  // namespace
