/*
 * Checks how TLang turns an English text into the one shown: tests put a language file into a
 * fresh folder, build a TLang on that folder, choose a section with SetSection and compare what
 * Lookup returns. The English text is both the key, matched without its outer blanks, and the
 * fallback, returned with them when the section has no such entry. The file is read when the TLang
 * is built, so it has to be written before that.
 */
#include "ocfrontend/core/lang.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/win/tests/test_dir.h"

using namespace ferrox;

namespace {

void write(const std::filesystem::path& file, std::string_view text) { std::ofstream(file, std::ios::binary) << text; }

TEST(Lang, WithoutAFileEveryTextIsItsEnglish) {
  TestDir dir;
  TLang lang(dir.path());
  EXPECT_FALSE(lang.Present());
  lang.SetSection("GetUserKey");
  EXPECT_EQ(lang.Lookup(" second(s)"), " second(s)");
  EXPECT_EQ(lang.Lookup("Wait a moment."), "Wait a moment.");
}

struct LookupCase {
  const char* section;
  const char* english;
  const char* shown;
};

TEST(Lang, LooksUpBySectionAndTrimmedEnglishWithTheProfileRules) {
  TestDir dir;
  write(dir.path() / "language.INI",
        "[overclock]\n"
        "minimize = Verkleinern\n"
        "Close=\n"
        "Are you sure to change the setting to preset=\"Wirklich zu Preset \"\n"
        "[Tune]\n"
        "Wait a moment.=Tune only\n"
        "[GetUserKey]\n"
        "second(s)=\" Sekunde(n)\"\n"
        "Press any key to set to default setting !!=<b>Taste</b>\n"
        "[Save]\n"
        "Save=Sp\xe9" "ichern\n"
        "[Prefer]\n"
        "Sound Effect=Ton\xc3\xa9\n");
  TLang lang(dir.path());
  EXPECT_TRUE(lang.Present()) << "the file is found case-blind";
  const LookupCase cases[] = {
      {"OverClock", "Minimize", "Verkleinern"},           // section and key case-blind
      {"OverClock", "Close", ""},                         // an empty value is an empty text
      {"OverClock", "Are you sure to change the setting to preset ", "Wirklich zu Preset "},
      {"OverClock", "Help", "Help"},                      // a miss is the English text
      {"GetUserKey", "Wait a moment.", "Wait a moment."},  // an entry under another section is not used
      {"GetUserKey", " second(s)", " Sekunde(n)"},          // a quoted value keeps its blank
      {"GetUserKey", "Press any key to set to default setting !!", "<b>Taste</b>"},
      {"Save", "Save", "Sp\xc3\xa9ichern"},                // not UTF-8: read as Latin-1
      {"Prefer", "Sound Effect", "Ton\xc3\xa9"},            // UTF-8 stays as it is
      {"Ferrox", "\t Program will terminate!! \r", "\t Program will terminate!! \r"},
  };
  for (const auto& c : cases) {
    // One TLang serves all the cases; each call replaces the section chosen before, and the file
    // is not read again.
    lang.SetSection(c.section);
    EXPECT_EQ(lang.Lookup(c.english), c.shown) << c.section << " / " << c.english;
  }
}

TEST(Lang, AMissOnTheSecondsSuffixKeepsItsLeadingBlankAndLaterWindowsSeeANewFile) {
  TestDir dir;
  write(dir.path() / "Language.ini", "[GetUserKey]\nInitializing.=Start\n");
  TLang first(dir.path());
  first.SetSection("GetUserKey");
  EXPECT_EQ(first.Lookup(" second(s)"), " second(s)");
  EXPECT_EQ(first.Lookup("Initializing."), "Start");

  TestDir later;
  // Built while the folder is still empty. Its section is set and its text looked up only after
  // the file is there, and it still answers in English.
  TLang before(later.path());
  write(later.path() / "Language.ini", "[Save]\nSave=Sichern\n");
  TLang after(later.path());
  before.SetSection("Save");
  after.SetSection("Save");
  EXPECT_EQ(before.Lookup("Save"), "Save") << "a window reads the file as it was when its texts were set";
  EXPECT_EQ(after.Lookup("Save"), "Sichern");
}

TEST(Lang, AMalformedFileIsReadWhereItCanBe) {
  TestDir dir;
  // The explicit length carries the NUL and what follows it into the file; a string made from the
  // bare literal would end at the NUL. "[Save" lacks its bracket and opens no section, so "broken"
  // is never found.
  write(dir.path() / "Language.ini", std::string("[Save\nSave=broken\n[Prefer]\nSound Effect=Ton\n\0junk", 48));
  TLang lang(dir.path());
  lang.SetSection("Prefer");
  EXPECT_EQ(lang.Lookup("Sound Effect"), "Ton");
  lang.SetSection("Save");
  EXPECT_EQ(lang.Lookup("Save"), "Save");
}

}  // namespace
