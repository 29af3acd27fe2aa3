// The faces the windows ask for resolve to the project's font files, and the
// toolkit sees no other font of the machine.
#include "platform/fonts/project_fonts.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using platform::fonts::faceFiles;

namespace {

std::string expectedFile(std::string_view file) {
  return (fs::path(platform::fonts::kFontFolder) / std::string(file)).string();
}

// One application serves the whole suite: it is made once before the first test and deleted after
// the last.
class ProjectFonts : public ::testing::Test {
 protected:
  // The fonts are set before the application exists, because Qt takes its fonts from the
  // configuration that is current when it loads them.
  static void SetUpTestSuite() {
    const std::string why = platform::fonts::useProjectFonts();
    ASSERT_EQ(why, "");
    // QGuiApplication keeps references to argc and argv, so they are static and outlive this
    // function.
    static int argc = 1;
    static char name[] = "platform_fonts_tests";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The 0 passed to setenv keeps a platform already set in the environment; otherwise the
    // offscreen one lets the tests run without a display.
    app_ = new QGuiApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  static inline QGuiApplication* app_ = nullptr;
};

// The family the font file of a face carries, as the toolkit names it.
std::string familyOfFile(std::string_view file) {
  // Only the serif and mono files are told apart by prefix; any other name counts as sans.
  if (file.starts_with("LiberationSerif")) return "Liberation Serif";
  if (file.starts_with("LiberationMono")) return "Liberation Mono";
  return "Liberation Sans";
}

}  // namespace

TEST_F(ProjectFonts, EveryFaceResolvesToItsFile) {
  for (const auto& f : faceFiles()) {
    EXPECT_EQ(platform::fonts::resolvedFile(f.face), expectedFile(f.file)) << f.face;
  }
  EXPECT_EQ(platform::fonts::resolvedFile("A Face Nobody Has"), expectedFile("LiberationSans-Regular.ttf"))
      << "an unknown face falls back to the sans face";
}

TEST_F(ProjectFonts, TheToolkitDrawsEachFaceInItsFontAndKnowsNoOther) {
  for (const auto& f : faceFiles()) {
    // The face is a string_view, so its length is passed along instead of relying on a terminating
    // zero.
    QFont font(QString::fromUtf8(f.face.data(), static_cast<int>(f.face.size())));
    EXPECT_EQ(QFontInfo(font).family().toStdString(), familyOfFile(f.file)) << f.face;
  }
  EXPECT_EQ(QFontInfo(QGuiApplication::font()).family().toStdString(), "Liberation Sans") << "the default font";
  // The toolkit also lists its generic names ("Sans Serif", "Monospace"):
  // every name it knows is drawn in one of the project's fonts.
  for (const QString& family : QFontDatabase::families()) {
    EXPECT_TRUE(QFontInfo(QFont(family)).family().startsWith("Liberation "))
        << "a font of the machine is seen: " << family.toStdString() << " drawn in "
        << QFontInfo(QFont(family)).family().toStdString();
  }
}

// fontconfig's own matcher, given the same configuration as a file, agrees.
TEST_F(ProjectFonts, FcMatchReadsTheConfigurationAlike) {
  ASSERT_EQ(std::system("command -v fc-match >/dev/null"), 0) << "fc-match is missing: install the Debian package fontconfig";
  char dirTemplate[] = "/tmp/project-fonts-XXXXXX";
  // mkdtemp writes the chosen name into `dirTemplate`, so `dir` can be built only after this call.
  ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
  const fs::path dir = dirTemplate;
  const fs::path conf = dir / "fonts.conf";
  {
    // The inner scope closes the stream, so the text is flushed to disk before fc-match reads it.
    std::ofstream out(conf);
    out << platform::fonts::configurationText(fs::path(platform::fonts::kFontFolder));
  }
  for (const auto& f : faceFiles()) {
    // The quotes keep face names with spaces, such as "MS Shell Dlg 2", as one argument. The
    // format prints the path without a newline, so it compares as it stands, and `>` empties the
    // output file on each round.
    const std::string command = "FONTCONFIG_FILE='" + conf.string() + "' fc-match -f '%{file}' '" + std::string(f.face) +
                                "' > '" + (dir / "out").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(dir / "out");
    std::string file((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(file, expectedFile(f.file)) << f.face;
  }
  fs::remove_all(dir);
}

// This test uses no fixture, as the call ends at the file check and needs no application.
TEST(ProjectFontsMissing, ANamedPackageMissingIsSaidAndNothingIsMadeCurrent) {
  char dirTemplate[] = "/tmp/project-fonts-empty-XXXXXX";
  ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
  // The folder is empty, so the first entry of the table already fails and the message holds this
  // folder followed by its file name.
  const std::string why = platform::fonts::useProjectFonts(dirTemplate);
  EXPECT_NE(why.find("install the Debian package fonts-liberation"), std::string::npos) << why;
  EXPECT_NE(why.find(dirTemplate), std::string::npos) << "the missing file is named: " << why;
  fs::remove_all(dirTemplate);
}
