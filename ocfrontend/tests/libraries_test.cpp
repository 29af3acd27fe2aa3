// Loading and binding the libraries, against a recording fake loader.
#include "ocfrontend/core/libraries.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ocfrontend/core/auto_flags.h"
#include "ocfrontend/tests/support/fake_libraries.h"
#include "platform/win/tests/test_dir.h"

using namespace ferrox;
using namespace ferrox::testing;

namespace {

class Libraries : public ::testing::Test {
 protected:
  void SetUp() override {
    resetFakes();
    addAllFakes(loader);
  }
  FakeModuleLoader loader;
};

// The expected list is built from the same two name tables the binding uses, identification first,
// so order counts as well as content. The total of 28 is 4 identification names and the other 24.
TEST_F(Libraries, BindsTheIdentificationExportsThenTheOther24ByNameInOrder) {
  FerroxLibraries libs(loader, "/opt/ferrox/");
  ASSERT_TRUE(libs.LoadAFerrox());
  libs.BindIdentification();
  libs.BindRest();
  std::vector<std::string> expected;
  for (const char* n : kIdentificationExports) expected.push_back(std::string("bind ") + n);
  for (const char* n : kBoundExports) expected.push_back(std::string("bind ") + n);
  EXPECT_EQ(traced("bind "), expected);
  EXPECT_EQ(expected.size(), 28u);
  for (const auto& line : expected) {
    EXPECT_NE(line, "bind OCAPI_GetSensorInfo");
    EXPECT_NE(line, "bind OCAPI_GetMultipilerList");
  }
  EXPECT_EQ(loader.loadedFolders, (std::vector<std::string>{"/opt/ferrox/"})) << "from the program's own folder";
  const OcApi& api = libs.Api();
  EXPECT_TRUE(api.OCAPI_DMI_GetBiosVersion && api.OCAPI_Apply && api.OCAPI_SMBWriteBlock);
  EXPECT_TRUE(traced("call ").empty()) << "binding calls nothing";

  // A second call answers true from the library already held, so callers may repeat it; the trace
  // keeps its single load entry.
  EXPECT_TRUE(libs.LoadAFerrox());
  EXPECT_EQ(traced("load ").size(), 1u) << "a loaded library is not loaded again";
}

TEST_F(Libraries, AMissingExportIsNullAndAMissingLibraryBindsNothing) {
  loader.removeExport("AFerrox.dll", "OCAPI_ApplyCheck");
  FerroxLibraries libs(loader, "/x/");
  ASSERT_TRUE(libs.LoadAFerrox());
  libs.BindRest();
  // One absent export leaves its own entry null and the others bound, so an entry has to be tested
  // before it is called.
  EXPECT_EQ(libs.Api().OCAPI_ApplyCheck, nullptr);
  EXPECT_NE(libs.Api().OCAPI_Apply, nullptr);

  // libs already holds its library, so only a new object notices the removal. Binding after the
  // failed load leaves the entries null.
  loader.remove("AFerrox.dll");
  FerroxLibraries none(loader, "/x/");
  EXPECT_FALSE(none.LoadAFerrox());
  none.BindIdentification();
  EXPECT_EQ(none.Api().OCAPI_DMI_Initial, nullptr);
}

TEST_F(Libraries, LoadgaugeWithoutOneFunctionKeepsNeitherAndChimeboxWithoutItsExportIsSilent) {
  FerroxLibraries libs(loader, "/x/");
  EXPECT_EQ(libs.LoadLoadgauge(), FerroxLibraries::Gauge::Bound);
  EXPECT_TRUE(libs.lgInit() && libs.lgUpdate());

  FakeModuleLoader partial;
  partial.add("loadgauge.dll", fakeLoadgaugeExports());
  partial.removeExport("loadgauge.dll", "lgUpdate");
  // The library is there but exports nothing: loading it succeeds, its entry stays null, and
  // PlayEffect still returns true without a sound. Loadgauge differs, reporting a missing function
  // as a result of its own.
  partial.add("chimebox.dll", {});
  FerroxLibraries half(partial, "/x/");
  EXPECT_EQ(half.LoadLoadgauge(), FerroxLibraries::Gauge::FunctionsMissing);
  EXPECT_EQ(half.lgInit(), nullptr) << "neither is called when one is missing";
  EXPECT_EQ(half.lgUpdate(), nullptr);
  EXPECT_TRUE(half.LoadChimebox());
  EXPECT_EQ(half.Chimebox(), nullptr);
  EXPECT_TRUE(half.PlayEffect(1, "Dialog Pop Out", 1000, 1));

  FakeModuleLoader empty;
  FerroxLibraries missing(empty, "/x/");
  EXPECT_EQ(missing.LoadLoadgauge(), FerroxLibraries::Gauge::NotLoaded);
  EXPECT_FALSE(missing.LoadChimebox());
}

TEST_F(Libraries, PlayEffectPassesThroughOnlyWithTheSoundSwitchOn) {
  FerroxLibraries libs(loader, "/x/");
  ASSERT_TRUE(libs.LoadChimebox());
  // The first argument is the sound switch. With 0 nothing reaches the library, yet the result is
  // true, so it does not tell whether a sound was played. The -3 further down counts as on, as 1
  // does.
  EXPECT_TRUE(libs.PlayEffect(0, "Dialog Pop Out", 2000, 1));
  EXPECT_TRUE(traced("sound ").empty());
  EXPECT_TRUE(libs.PlayEffect(1, "Menu items Pop Out2", 200, 1));
  EXPECT_TRUE(libs.PlayEffect(-3, "Program End", 500, 1));
  EXPECT_EQ(traced("sound "),
            (std::vector<std::string>{"sound Menu items Pop Out2 200 1", "sound Program End 500 1"}));
}

TEST_F(Libraries, ReleaseFreesAFerroxLoadgaugeAndChimeboxInThatOrderAndForgetsTheEntries) {
  {
    // The inner block makes the destructor run after an explicit Release. The three frees traced
    // inside must still be three afterwards, so the destructor has to find nothing left to free.
    FerroxLibraries libs(loader, "/x/");
    // Loaded in another order, freed in the fixed one.
    ASSERT_TRUE(libs.LoadChimebox());
    ASSERT_EQ(libs.LoadLoadgauge(), FerroxLibraries::Gauge::Bound);
    ASSERT_TRUE(libs.LoadAFerrox());
    libs.BindRest();
    libs.Release();
    EXPECT_EQ(libs.Api().OCAPI_Close, nullptr);
    EXPECT_EQ(libs.lgUpdate(), nullptr);
    EXPECT_EQ(traced("free "), (std::vector<std::string>{"free aferrox.dll", "free loadgauge.dll", "free chimebox.dll"}));
  }
  EXPECT_EQ(traced("free ").size(), 3u) << "nothing is freed twice";
  EXPECT_EQ(loader.openCount(), 0u);
}

TEST(AutoFlags, AllTrueWithoutConfigAndBackAsOneOrZero) {
  TestDir dir;
  EXPECT_EQ(ReadListFlags(dir.path()), (AutoFlagSet{true, true, true, true, true}));
  // The flags are in the order of the written keys: external frequency, multiplier, CPU, AGP and
  // memory voltage.
  SaveListFlags(dir.path(), {true, false, true, false, false});
  std::ifstream in(dir.path() / "Config.ini");
  std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(text,
            "[OC]\nbListExternalFrequency=1\nbListMultiplier=0\nbListCPUVoltage=1\nbListAGPVoltage=0\n"
            "bListMemoryVoltage=0\n");
  EXPECT_EQ(ReadListFlags(dir.path()), (AutoFlagSet{true, false, true, false, false}));
  // Opening the stream empties the file, so external frequency and memory voltage have no key and
  // fall back to true. The multiplier is found despite its lower-case section and key and gives
  // false; "yes" is no number and stays true; 7 is true.
  std::ofstream(dir.path() / "Config.ini") << "[oc]\nblistmultiplier = 0\nbListCPUVoltage=yes\nbListAGPVoltage=7\n";
  EXPECT_EQ(ReadListFlags(dir.path()), (AutoFlagSet{true, false, true, true, true}))
      << "a number other than 0 is true; a value that is no number keeps the default";
}

}  // namespace
