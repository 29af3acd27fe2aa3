// A machine for the control tests: a copy of the default machine (where the
// build installed and registered Dialix), a host folder with the dial
// pictures, the host's executable named in it, a headless user interface and
// a container window to put controls in.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <memory>

#include "platform/com/control_site.h"
#include "platform/com/module_name.h"
#include "platform/com/ui.h"
#include "platform/gdi/qt/qt_gdi.h"
#include "sim/machine/temp_machine.h"
#include "spindial/control/dialix_ids.h"

namespace spindial::testing {

namespace fs = std::filesystem;
using namespace platform::com;

inline void writeBmp(const fs::path& file, const platform::gdi::Bitmap& bm) {
  ASSERT_TRUE(platform::gdi::qt::toQImage(bm).save(QString::fromStdString(file.string()), "BMP")) << file;
}

class DialixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(hostDir());
    for (const char* name : {"spin.bmp", "mask.bmp", "dot.bmp", "s_spin.bmp", "s_mask.bmp", "s_dot.bmp"})
      fs::copy_file(fs::path(SD_ART_DIR) / name, hostDir() / name);
  }

  fs::path hostDir() const { return machine.drivePath("Program Files/Host"); }

  std::unique_ptr<ControlSite> create(Rect rect = {124, 71, 181, 88}) {
    HRESULT h = E_FAIL;
    ControlSite::Options options;
    options.rect = rect;
    auto site = ControlSite::create(machine.system(), CLSID_Dialix, *root, options, &h);
    EXPECT_EQ(h, S_OK) << hresultName(h);
    return site;
  }

  // A BOOL method: true for TRUE, with the call's result code checked.
  static bool callBool(ControlSite& site, DISPID id, std::vector<Variant> args) {
    Variant result;
    HRESULT h = site.invoke(id, std::move(args), &result);
    EXPECT_EQ(h, S_OK) << hresultName(h);
    EXPECT_EQ(result.vt(), VT_BOOL);
    return result.get()->boolVal == VARIANT_TRUE;
  }
  static bool setBkBmp(ControlSite& site, const char* dial, const char* or1 = "", const char* and2 = "",
                       LONG key = 0) {
    return callBool(site, DISPID_SetBkBmp, {Variant(dial), Variant(key), Variant(or1), Variant(and2)});
  }
  static bool spinToEx(ControlSite& site, LONG x, LONG y, LONG angle) {
    return callBool(site, DISPID_SpinToEx, {Variant(x), Variant(y), Variant(angle)});
  }

  sim::machine::TempMachine machine{sim::machine::TempMachine::From::Default};
  platform::win::System::ScopedCurrent current{machine.system()};
  ScopedHostModuleFileName hostExe{"C:\\Program Files\\Host\\Host.exe"};
  HeadlessUi ui;
  ScopedUi installedUi{&ui};
  std::unique_ptr<Window> root = Window::createRoot(300, 200);
};

}  // namespace spindial::testing
