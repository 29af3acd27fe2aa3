/*
 * Exercises the reading, editing and batched writing of ini files against real files on disk. A
 * test puts text in a directory of its own, or starts with no file, works on it through a
 * ProfileFile, then compares the values read back or the file's whole text. Two views matter
 * throughout: the object that made a change, and a new ProfileFile on the same path, which shows
 * what has reached the disk. Every test has its own TestDir and none relies on another having run.
 */
#include "platform/profile/profile_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/win/ini_text.h"
#include "platform/win/tests/test_dir.h"

namespace fs = std::filesystem;
using platform::profile::ProfileFile;

namespace {

// OcType appears as 3, then as octype=99 in the same section, then as 98 in a second [oc] section.
// A reader that let the last one win would return 99 or 98 where the table below expects 3.
const char* kSample =
    "; presets\n"
    "[OC]\n"
    "  OcType  =  3  \n"
    "OcIndex=12abc\n"
    "Hex=0x1F\n"
    "Neg=-5\n"
    "Word=abc\n"
    "Empty=\n"
    "Quoted=\"a value \"\n"
    "Single='x'\n"
    "Half=\"open\n"
    "Twice=\"\"in\"\"\n"
    "octype=99\n"
    "[Default]\n"
    "uiCpuVoltIdx=7\n"
    "[oc]\n"
    "OcType=98\n"
    "Later=1\n";

TEST(ProfileFile, ReadsFollowTheWindowsRules) {
  TestDir dir;
  { std::ofstream(dir.path() / "Config.ini") << kSample; }
  // The temporary stream above is destroyed at the end of its statement, so the text is flushed
  // and closed before anything is read.
  ProfileFile ini(dir.path() / "Config.ini");
  struct Case {
    const char* section;
    const char* key;
    const char* text;      // readString with default "?"
    long whole;            // readInteger with default -1
    long leading;          // profileInt with default -1
  } cases[] = {
      {"OC", "OcType", "3", 3, 3},                 // spacing trimmed
      {"oc", "octype", "3", 3, 3},                 // case-blind, and the first duplicate key counts
      {"OC", "OcIndex", "12abc", -1, 12},          // trailing text
      {"OC", "Hex", "0x1F", 31, 0},
      {"OC", "Neg", "-5", -5, -5},
      {"OC", "Word", "abc", -1, -1},
      {"OC", "Empty", "", -1, -1},
      {"OC", "Quoted", "a value ", -1, -1},        // one pair of quotes stripped, inner blanks kept
      {"OC", "Single", "x", -1, -1},
      {"OC", "Half", "\"open", -1, -1},
      {"OC", "Twice", "\"in\"", -1, -1},
      {"OC", "Later", "?", -1, -1},                // a later duplicate section is not read
      {"OC", "Missing", "?", -1, -1},
      {"Nowhere", "OcType", "?", -1, -1},
      {"DEFAULT", "UICPUVOLTIDX", "7", 7, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(ini.readString(c.section, c.key, "?"), c.text);
    // The whole value must be a number, or the default comes back: "12abc" gives -1, while the
    // hexadecimal "0x1F" gives 31.
    EXPECT_EQ(ini.readInteger(c.section, c.key, -1), c.whole);
    // Here the leading decimal digits are enough: "12abc" gives 12, and "0x1F" gives 0 because
    // reading stops at the x. With no leading number at all, as in "abc" or an empty value, the
    // default comes back.
    EXPECT_EQ(ini.profileInt(c.section, c.key, -1), c.leading);
  }
  // The second [oc] adds no entry of its own; the names keep file order and the spelling of the
  // first header.
  EXPECT_EQ(ini.sectionNames(), (std::vector<std::string>{"OC", "Default"}));
  // A key with nothing after its "=" still exists, which readString alone could not tell from a
  // missing key when the default is empty.
  EXPECT_TRUE(ini.valueExists("oc", "EMPTY"));
  EXPECT_FALSE(ini.valueExists("oc", "Later"));
  EXPECT_EQ(ini.problem(), "");
}

TEST(ProfileFile, NumbersReadTheSameInAnyLocale) {
  TestDir dir;
  { std::ofstream(dir.path() / "CpuVco.ini") << "[Info]\nf=133.33\nbad=1,5\n"; }
  ProfileFile ini(dir.path() / "CpuVco.ini");
  EXPECT_DOUBLE_EQ(ini.readFloat("Info", "f", 0), 133.33);
  // A reader that stopped at the comma would give 1, and one that took it for a decimal mark 1.5.
  // The default shows that neither happens.
  EXPECT_DOUBLE_EQ(ini.readFloat("Info", "bad", -1), -1);
}

// Starts with no file: reads give their defaults and the first write creates it. Names match
// whatever their case, and the spelling already in the file stays.
TEST(ProfileFile, WritesLandAtOnceAndKeepTheRestOfTheFile) {
  TestDir dir;
  fs::path file = dir.path() / "Config.ini";
  ProfileFile ini(file);
  EXPECT_FALSE(ini.exists());
  EXPECT_EQ(ini.readInteger("OC", "OcType", 0), 0);
  ASSERT_TRUE(ini.writeInteger("OC", "OcType", 2));
  ASSERT_TRUE(ini.writeString("Default", "uiCpuVoltIdx", "55"));
  ASSERT_TRUE(ini.writeString("oc", "OcIndex", "1"));
  ASSERT_TRUE(ini.writeString("OC", "octype", "99"));
  // Four writes leave three keys: "oc" found the existing [OC], and "octype" replaced the value 2
  // on the OcType line. The new section is set off by a blank line.
  EXPECT_EQ(fileText(file), "[OC]\nOcType=99\nOcIndex=1\n\n[Default]\nuiCpuVoltIdx=55\n");

  // A hand-edited file keeps its comments and layout.
  { std::ofstream(file) << "; mine\n[Save]\nPreset1 = Quiet one\n\n[Other]\nx=1\n"; }
  // The file was replaced behind this object's back, so the write has to start from the text now
  // on disk, not from what the object wrote earlier.
  ASSERT_TRUE(ini.writeString("save", "Preset2", "Fast"));
  // The new key goes right after the section's last key, before the blank line that separates it
  // from [Other].
  EXPECT_EQ(fileText(file), "; mine\n[Save]\nPreset1 = Quiet one\nPreset2=Fast\n\n[Other]\nx=1\n");
  ASSERT_TRUE(ini.deleteKey("Save", "preset1"));
  ASSERT_TRUE(ini.eraseSection("OTHER"));
  // The blank line stays because it stands above the [Other] header, outside the erased section.
  EXPECT_EQ(fileText(file), "; mine\n[Save]\nPreset2=Fast\n\n");
}

TEST(ProfileFile, NamesDifferingInCaseOpenOneFile) {
  TestDir dir;
  { std::ofstream(dir.path() / "Config.ini") << "[Pref]\nSound=1\n"; }
  ProfileFile lower(dir.path() / "config.ini");
  EXPECT_EQ(lower.readInteger("Pref", "Sound", 0), 1);
  ASSERT_TRUE(lower.writeInteger("Pref", "MonitorInterval", 5));
  // On a file system that ignores case both names exist but are equivalent, which passes; only two
  // distinct files fail.
  EXPECT_FALSE(fs::exists(dir.path() / "config.ini") && fs::exists(dir.path() / "Config.ini") &&
               !fs::equivalent(dir.path() / "config.ini", dir.path() / "Config.ini"));
  int files = 0;
  for (auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1);
  EXPECT_EQ(ProfileFile(dir.path() / "Config.ini").readInteger("pref", "monitorinterval", 0), 5);
}

// A refused write must leave the disk as it was, whether that means no file at all or a malformed
// one unchanged.
TEST(ProfileFile, UnsafeTextAndMalformedFilesAreNeverWritten) {
  TestDir dir;
  fs::path file = dir.path() / "Config.ini";
  ProfileFile ini(file);
  EXPECT_FALSE(ini.writeString("Save", "Preset1", "two\nlines"));
  EXPECT_FALSE(ini.writeString("Save", "Preset1", "cr\rhere"));
  EXPECT_FALSE(ini.writeString("Sa]ve", "Preset1", "x"));
  // Written out, this would be "Pre=set=x", which splits at the first "=" into the key Pre and the
  // value "set=x".
  EXPECT_FALSE(ini.writeString("Save", "Pre=set", "x"));
  // The explicit length keeps the NUL inside the name; built from the literal alone, the string
  // would end at "a".
  EXPECT_FALSE(ini.writeString("Save", std::string("a\0b", 3), "x"));
  EXPECT_FALSE(fs::exists(file));

  const std::string bad = "[OC]\nOcType=1\n[Default\nx=2\n";
  { std::ofstream(file) << bad; }
  EXPECT_EQ(ini.readInteger("OC", "OcType", 0), 1) << "what can be read is still read";
  EXPECT_FALSE(ini.writeInteger("OC", "OcType", 2));
  EXPECT_NE(ini.problem().find("Config.ini:3: section header without ']'"), std::string::npos) << ini.problem();
  EXPECT_EQ(fileText(file), bad);
}

TEST(ProfileFile, KeysThatWouldReadBackAsAHeaderOrACommentAreRefused) {
  TestDir dir;
  fs::path file = dir.path() / "Config.ini";
  const std::string text = "[OC]\nOcType=1\n";
  { std::ofstream(file) << text; }
  ProfileFile ini(file);
  // Written as they stand, "[x=v" would make the file malformed (and every
  // later write refused), "[x]=v" a section, ";x=v" and "#x=v" comments.
  for (const char* key : {"[x", "[x]", ";x", "#x", "  [x", "\t;x", " #"}) {
    EXPECT_FALSE(ini.writeString("OC", key, "v")) << key;
    // A refused key must not leave its section behind either, so the unchanged text below also
    // rules out a stray [New] header.
    EXPECT_FALSE(ini.writeString("New", key, "v")) << key;
    EXPECT_EQ(fileText(file), text) << key;
  }
  // These characters matter only at the start of a key; further in, they are ordinary text and
  // read back unchanged.
  for (const char* key : {"a[x", "a;x", "a#x", "x]"}) {
    EXPECT_TRUE(ini.writeString("OC", key, "v")) << key;
    EXPECT_EQ(ProfileFile(file).readString("OC", key), "v") << key;
  }
  EXPECT_TRUE(ini.writeInteger("OC", "OcType", 2));
  EXPECT_EQ(ProfileFile(file).readInteger("OC", "OcType", 0), 2);
  EXPECT_EQ(ini.problem(), "");
}

TEST(ProfileFile, NamesAreLookedUpTrimmedAsTheyAreWritten) {
  TestDir dir;
  fs::path file = dir.path() / "Config.ini";
  ProfileFile ini(file);
  ASSERT_TRUE(ini.writeString(" Save\t", "  Preset1 ", "v"));
  EXPECT_EQ(fileText(file), "[Save]\nPreset1=v\n");
  struct Case {
    const char* section;
    const char* key;
  } names[] = {{"Save", "Preset1"}, {" Save\t", "  Preset1 "}, {"\tsave", "preset1 "}};
  for (const Case& c : names) {
    EXPECT_EQ(ini.readString(c.section, c.key), "v") << c.section << "/" << c.key;
    EXPECT_TRUE(ini.sectionExists(c.section)) << c.section;
    EXPECT_EQ(ini.keyNames(c.section), std::vector<std::string>{"Preset1"}) << c.section;
  }
  ASSERT_TRUE(ini.writeString("Save", " Preset1", "w"));
  EXPECT_EQ(fileText(file), "[Save]\nPreset1=w\n") << "the key written padded is the same key";
  ASSERT_TRUE(ini.deleteKey(" Save", "Preset1\t"));
  EXPECT_FALSE(ini.valueExists("Save", "Preset1"));
  ASSERT_TRUE(ini.eraseSection(" Save "));
  EXPECT_FALSE(ini.sectionExists("Save"));
}

TEST(ProfileFile, ReadsInsideABatchSeeWhatTheFileWillHold) {
  TestDir dir;
  fs::path file = dir.path() / "Config.ini";
  ProfileFile ini(file);
  struct Case {
    const char* value;
    const char* reads;
  } cases[] = {{" v ", "v"}, {"v\t", "v"}, {"3\x1d\v", "3\x1d"}, {" \"q \" ", "q "}, {"\f", ""}};
  // Blanks around a value go, tab, \v and \f included, but \x1d is not a blank and stays. For "
  // \"q \" " the outer blanks go first, then the quotes, leaving "q " with its inner blank.
  for (const Case& c : cases) {
    {
      ProfileFile::Batch batch(ini);
      ASSERT_TRUE(ini.writeString("OC", "k", c.value));
      EXPECT_EQ(ini.readString("OC", "k"), c.reads) << "inside the batch: '" << c.value << "'";
    }
    // The batch has ended with its block, so this value is parsed from the file, and must equal
    // what was read before the write.
    EXPECT_EQ(ProfileFile(file).readString("OC", "k"), c.reads) << "from the file: '" << c.value << "'";
  }
}

TEST(ProfileFile, ABatchWritesTheFileOnceAtItsEnd) {
  TestDir dir;
  fs::path file = dir.path() / "Config.ini";
  { std::ofstream(file) << "; kept\n[OC]\nOcType=1\n"; }
  ProfileFile ini(file);
  {
    // The batch is written when this object is destroyed, so the enclosing block decides when the
    // file changes.
    ProfileFile::Batch batch(ini);
    ASSERT_TRUE(ini.writeInteger("OC", "OcType", 3));
    ASSERT_TRUE(ini.writeString("Preset2", "Multipiler", "14"));
    EXPECT_EQ(ini.readInteger("oc", "octype", 0), 3) << "reads through the object see the batch";
    EXPECT_EQ(ProfileFile(file).readInteger("OC", "OcType", 0), 1) << "the file is not written yet";
  }
  EXPECT_EQ(fileText(file), "; kept\n[OC]\nOcType=3\n\n[Preset2]\nMultipiler=14\n");
  ASSERT_TRUE(ini.writeInteger("OC", "OcType", 4));
  EXPECT_EQ(ProfileFile(file).readInteger("OC", "OcType", 0), 4) << "after the batch, writes land at once again";

  const std::string bad = "[OC]\nOcType=1\n[Default\nx=2\n";
  { std::ofstream(file) << bad; }
  {
    ProfileFile::Batch batch(ini);
    // The refusal comes at the call itself, not at the end of the batch.
    EXPECT_FALSE(ini.writeInteger("OC", "OcType", 2));
  }
  EXPECT_EQ(fileText(file), bad) << "a malformed file is not written by a batch either";
}

// Each line keeps the line break it was read with: a write changes its own
// line only, new lines take the file's own break (its first), and a file
// read and written back is the same bytes.
TEST(ProfileFile, EveryLineKeepsItsOwnLineBreak) {
  TestDir dir;
  fs::path file = dir.path() / "Config.ini";
  const char* lines[] = {"; hand made", "[OC]", "OcType=3", "OcIndex=1", "[Default]", "uiCpuVoltIdx=7"};
  struct Case {
    const char* name;
    std::vector<std::string> endings;  // one per line
  } cases[] = {
      {"LF", {"\n", "\n", "\n", "\n", "\n", "\n"}},
      {"CRLF", {"\r\n", "\r\n", "\r\n", "\r\n", "\r\n", "\r\n"}},
      {"lone CR", {"\r", "\r", "\r", "\r", "\r", "\r"}},
      {"mixed", {"\r\n", "\n", "\r", "\r\n", "\n", "\r"}},
      {"none at the end", {"\r\n", "\r\n", "\r\n", "\r\n", "\r\n", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The text with line i replaced by `replace` (when i is given), and
    // `more` lines added after line `after`, each with the file's first break.
    auto text = [&](int replaced, const char* replace, int after = -1, std::vector<std::string> more = {}) {
      // An index of -1 matches no line, so text(-1, "") is the unchanged file.
      std::string out;
      for (int i = 0; i < 6; ++i) {
        out += i == replaced ? replace : lines[i];
        std::string ending = c.endings[static_cast<std::size_t>(i)];
        if (i == after && ending.empty()) ending = c.endings[0];
        out += ending;
        if (i == after)
          for (const std::string& m : more) out += m + c.endings[0];
      }
      return out;
    };
    const std::string original = text(-1, "");
    // Checks parsing and rendering alone first, so that a failure here is not mistaken for one in
    // the writes below.
    EXPECT_EQ(platform::win::renderIni(platform::win::parseIni(original)), original);
    { std::ofstream(file, std::ios::binary | std::ios::trunc) << original; }
    ProfileFile ini(file);
    EXPECT_EQ(ini.readInteger("OC", "OcType", -1), 3);
    EXPECT_EQ(ini.readInteger("OC", "OcIndex", -1), 1) << "a lone CR ends a line as LF does";
    EXPECT_EQ(ini.readInteger("Default", "uiCpuVoltIdx", -1), 7);

    ASSERT_TRUE(ini.writeInteger("OC", "OcType", 0));
    EXPECT_EQ(fileText(file), text(2, "OcType=0"));
    ASSERT_TRUE(ini.writeInteger("Default", "uiCpuVoltIdx", 8));
    // 14 is the length of "uiCpuVoltIdx=7". The position comes from a second, equal copy of the
    // text.
    EXPECT_EQ(fileText(file), text(2, "OcType=0").replace(text(2, "OcType=0").rfind("uiCpuVoltIdx=7"), 14, "uiCpuVoltIdx=8"));
    ASSERT_TRUE(ini.writeInteger("OC", "OcType", 3));
    ASSERT_TRUE(ini.writeInteger("Default", "uiCpuVoltIdx", 7));
    EXPECT_EQ(fileText(file), original) << "written back to the values it was read with, the same bytes";

    ASSERT_TRUE(ini.writeString("OC", "Preset1Valid", "1"));
    EXPECT_EQ(fileText(file), text(-1, "", 3, {"Preset1Valid=1"}));
    { std::ofstream(file, std::ios::binary | std::ios::trunc) << original; }
    ASSERT_TRUE(ini.writeString("Default", "uiMemVoltIdx", "2"));
    EXPECT_EQ(fileText(file), text(-1, "", 5, {"uiMemVoltIdx=2"}));
    { std::ofstream(file, std::ios::binary | std::ios::trunc) << original; }
    ASSERT_TRUE(ini.writeString("Current", "uiCpuVoltIdx", "9"));
    EXPECT_EQ(fileText(file), text(-1, "", 5, {"", "[Current]", "uiCpuVoltIdx=9"}));
    EXPECT_EQ(ProfileFile(file).readInteger("Current", "uiCpuVoltIdx", -1), 9);
  }

  // A text of one lone CR is one blank line, and stays so.
  { std::ofstream(file, std::ios::binary | std::ios::trunc) << "\r"; }
  EXPECT_EQ(platform::win::renderIni(platform::win::parseIni("\r")), "\r");
  ProfileFile ini(file);
  ASSERT_TRUE(ini.writeString("OC", "OcType", "0"));
  // The file already ends in a blank line, so no second one is put before the header, and the new
  // lines take its lone CR.
  EXPECT_EQ(fileText(file), "\r[OC]\rOcType=0\r");
  ASSERT_TRUE(ini.eraseSection("OC"));
  EXPECT_EQ(fileText(file), "\r");
}

}  // namespace
