/*
 * Pins down the two-way mapping between Windows path strings and host paths below a machine's
 * folder, where drive C: is the subfolder drive_c. Each test builds a Paths on its own TestDir.
 * Names that cannot be mapped give nullopt, not an error code.
 */
#include "platform/win/paths.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/win/tests/test_dir.h"

namespace fs = std::filesystem;
using namespace platform::win;

namespace {

TEST(Paths, WindowsPathsMapIntoTheMachineCaseBlind) {
  TestDir dir;
  fs::create_directories(dir.path() / "drive_c/Program Files/Norbeck/LPXWin");
  { std::ofstream(dir.path() / "drive_c/Program Files/Norbeck/LPXWin/AdapIds.xml") << "x"; }
  Paths paths(dir.path());
  fs::path root = fs::canonical(dir.path());
  // Components that exist on disk come back in their disk spelling; the D: path below, for which
  // the test creates nothing, keeps the caller's.
  EXPECT_EQ(paths.toHost("C:\\Program Files\\Norbeck\\LPXWin\\adapids.XML"),
            root / "drive_c/Program Files/Norbeck/LPXWin/AdapIds.xml");
  EXPECT_EQ(paths.toHost("c:/PROGRAM FILES/norbeck/lpxwin/"), root / "drive_c/Program Files/Norbeck/LPXWin");
  EXPECT_EQ(paths.toHost("D:\\Tools\\LPX\\LPXWin.exe"), root / "drive_d/Tools/LPX/LPXWin.exe");
  EXPECT_EQ(paths.toHost("C:\\Program Files\\.\\New\\file.ini"), root / "drive_c/Program Files/New/file.ini");
  EXPECT_EQ(paths.toWindows(root / "drive_c/Program Files/Norbeck"), "C:\\Program Files\\Norbeck");
  EXPECT_EQ(paths.toWindows(root / "drive_c"), "C:\\");
  EXPECT_EQ(paths.toWindows("/etc/passwd"), std::nullopt);
}

TEST(Paths, NothingOutsideTheMachineCanBeNamed) {
  TestDir dir;
  Paths paths(dir.path());
  for (const char* p : {"C:\\..\\..\\etc\\passwd", "C:\\Windows\\..\\..\\x", "/etc/passwd", "relative\\file",
                        "\\\\server\\share\\x", "\\\\.\\VanoGIO", "C:file", "C:\\file:stream", "", "1:\\x"}) {
    EXPECT_EQ(paths.toHost(p), std::nullopt) << p;
  }
  // The length 6 keeps the NUL inside the string; built without it, the string would end at C:\a
  // and hide the case.
  EXPECT_EQ(paths.toHost(std::string("C:\\a\0b", 6)), std::nullopt);
  EXPECT_FALSE(paths.isInside("/tmp"));
  EXPECT_TRUE(paths.isInside(dir.path() / "drive_c/x"));
}

}  // namespace
