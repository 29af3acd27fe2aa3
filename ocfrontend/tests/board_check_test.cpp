/*
 * Tests how a board is accepted or refused from its product name and BIOS version. A name that
 * matches no row of the board list ends the check before the version is read; for a matching row,
 * the leading number of the version is compared with that row's minimum. The version comes through
 * a callback, so the test can count how often it is asked for. Number parsing and the replacing of
 * unprintable characters are also tested on their own.
 */
#include "ocfrontend/core/board_check.h"

#include <gtest/gtest.h>

using namespace ferrox;

namespace {

// $Ver gives way to the matching row's minimum, so a QX720-E at 1014.02 is told 1015.
const BoardCheckTexts kTexts{"This Application does not support this model.",
                             "The BIOS version is too old, please update greater than $Ver."};

struct BoardCase {
  const char* product;
  const char* version;
  BoardVerdict verdict;
  const char* message;
  int versionReads;
};

TEST(BoardCheck, ModelsAndBiosVersionsAgainstTheBoardList) {
  const BoardCase cases[] = {
      {"QX720-E", "1014.02", BoardVerdict::BiosTooOld,
       "The BIOS version is too old, please update greater than 1015.", 1},
      {"QX720-E", "1015", BoardVerdict::Supported, "", 1},
      {"QX720-E", "1016", BoardVerdict::Supported, "", 1},
      {"QX720-E", "1015.003", BoardVerdict::Supported, "", 1},
      {"qx720-e", "1016", BoardVerdict::NotSupported, "This Application does not support this model.", 0},
      {"QX999", "2000", BoardVerdict::NotSupported, "This Application does not support this model.", 0},
      {"", "", BoardVerdict::NotSupported, "This Application does not support this model.", 0},
      {"QX710", "0999", BoardVerdict::BiosTooOld, "The BIOS version is too old, please update greater than 1012.", 1},
      {"QX710", "1012", BoardVerdict::Supported, "", 1},
      {"QX710SE", "1001", BoardVerdict::Supported, "", 1},
      {"QX710-E", "999", BoardVerdict::BiosTooOld, "The BIOS version is too old, please update greater than 1001.", 1},
      {"QX710-E", "", BoardVerdict::VersionUnreadable, "The BIOS version could not be read.", 1},
      {"QX710-E", "ABCD", BoardVerdict::VersionUnreadable, "The BIOS version \"ABCD\" could not be read.", 1},
      {"QX710-E", "10.5", BoardVerdict::VersionUnreadable, "The BIOS version \"10.5\" could not be read.", 1},
      {"QX710-E", "-999", BoardVerdict::VersionUnreadable, "The BIOS version \"-999\" could not be read.", 1},
      {"QX710-E", "1\x01\xff", BoardVerdict::VersionUnreadable, "The BIOS version \"1??\" could not be read.", 1},
  };
  for (const auto& c : cases) {
    int reads = 0;
    auto result = checkBoard(supportedBoards(), c.product,
                             [&] {
                               ++reads;
                               return std::string(c.version);
                             },
                             kTexts);
    EXPECT_EQ(result.verdict, c.verdict) << c.product << " " << c.version;
    EXPECT_EQ(result.message, c.message) << c.product << " " << c.version;
    EXPECT_EQ(reads, c.versionReads) << "the version is read only for a matching row";
  }
}

TEST(BoardCheck, TheListAndTheBiosNumber) {
  auto boards = supportedBoards();
  // Stops the test on a wrong size, because boards[4] below would read past a shorter list.
  ASSERT_EQ(boards.size(), 5u);
  EXPECT_EQ(boards[0].Name, "QX710");
  EXPECT_EQ(boards[0].MinBios, 1012);
  EXPECT_EQ(boards[4].Name, "QX710SE");
  EXPECT_EQ(biosNumber("1014.02"), 1014);
  EXPECT_EQ(biosNumber("0999"), 999);
  EXPECT_EQ(biosNumber("12"), 12);
  EXPECT_EQ(biosNumber(" 101"), std::nullopt);
  EXPECT_EQ(biosNumber(""), std::nullopt);

  BoardCheckTexts noMarker{"no", "too old"};
  auto r = checkBoard(boards, "QX710", [] { return std::string("0001"); }, noMarker);
  EXPECT_EQ(r.message, "too old") << "a translation without $Ver is shown as it stands";

  // No terminating zero follows these four characters, so only the length passed on can end the
  // reading.
  char unterminated[4] = {'Q', 'X', '\n', 'Y'};
  EXPECT_EQ(printableText(unterminated, sizeof unterminated), "QX?Y");
}

}  // namespace
