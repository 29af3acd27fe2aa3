/*
 * Tests how a Windows library name leads to a host file and how that file is loaded, with a small
 * probe library copied into a temporary folder.
 */
#include "platform/win/modules.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/win/tests/test_dir.h"

namespace fs = std::filesystem;
using namespace platform::win;

namespace {

TEST(Modules, WindowsNamesMapToHostFiles) {
  EXPECT_EQ(hostFileName("AFerrox.dll"), "libAFerrox.so");
  EXPECT_EQ(hostFileName("Dialix.DLL"), "libDialix.so");
  EXPECT_EQ(hostFileName("LPXWin.exe"), "LPXWin");
  EXPECT_EQ(hostFileName("Config.ini"), "Config.ini");
  // With nothing before the extension there is no library name to build, so the text stays as it
  // is.
  EXPECT_EQ(hostFileName(".dll"), ".dll");
}

TEST(Modules, ALibraryLoadsByFullPathFoundCaseBlind) {
  TestDir dir;
  fs::copy_file(SD_PROBE_MODULE, dir.path() / "libprobemodule.so");
  DWORD error = 1;
  // The name maps to "libProbeModule.so" while the file is "libprobemodule.so", so only a look
  // that ignores case finds it.
  auto m = Module::loadFrom(dir.path(), "ProbeModule.dll", &error);
  ASSERT_TRUE(m) << errorName(error);
  auto fn = m->function<int (*)(int)>("probeTwice");
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn(21), 42);
  EXPECT_EQ(m->symbol("noSuchExport"), nullptr);
}

TEST(Modules, RelativeMissingAndBrokenLibrariesFail) {
  TestDir dir;
  DWORD error = 0;
  EXPECT_FALSE(Module::load("libprobemodule.so", &error));
  EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(Module::loadFrom(dir.path(), "AFerrox.dll", &error));
  EXPECT_EQ(error, ERROR_MOD_NOT_FOUND);
  { std::ofstream(dir.path() / "libBroken.so") << "not an ELF file"; }
  // The stream above is closed by its own block, so the text is on disk before the load.
  EXPECT_FALSE(Module::loadFrom(dir.path(), "Broken.dll", &error));
  EXPECT_EQ(error, ERROR_BAD_EXE_FORMAT);
}

}  // namespace
