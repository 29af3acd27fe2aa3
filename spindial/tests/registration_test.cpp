/*
 * Exercises the Dialix library's self-registration in a temporary machine's registry, and the
 * creation of objects from the records it leaves. The fixture tests call the library's exports
 * directly on a machine where it is not yet registered; the Creation and Comreg tests start from
 * the default machine, where it already is. Creation goes from class id to registry record to
 * loaded server, and each broken step must give its own error code. Comreg repeats the
 * registration through the command-line tool and reads the result back from the machine's folder.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/com/creation.h"
#include "platform/com/registration.h"
#include "platform/win/modules.h"
#include "platform/win/process.h"
#include "sim/machine/temp_machine.h"
#include "spindial/control/dialix_ids.h"

namespace fs = std::filesystem;
using namespace platform::com;
using namespace platform::win;
using sim::machine::TempMachine;

namespace {

const std::string kClsid = guidToString(spindial::CLSID_Dialix);
const std::string kPage = guidToString(spindial::CLSID_DialixPropPage);
const std::string kLib = guidToString(spindial::LIBID_DIALIXLib);

// An empty machine with the Dialix library installed in it (not registered).
class RegistrationTest : public ::testing::Test {
 protected:
  // The library is copied into the machine before loading, because one loaded from outside it
  // cannot register. A failed ASSERT here makes gtest skip the test body, so tests may call reg
  // and unreg without checking them.
  void SetUp() override {
    fs::path dir = machine.drivePath("Windows/System32");
    fs::create_directories(dir);
    fs::copy_file(SD_DIALIX_LIBRARY, dir / "libDialix.so");
    DWORD error = 0;
    library = Module::load(dir / "libDialix.so", &error);
    ASSERT_TRUE(library) << errorName(error);
    reg = library->function<DllRegisterServerFn>("DllRegisterServer");
    unreg = library->function<DllUnregisterServerFn>("DllUnregisterServer");
    ASSERT_TRUE(reg && unreg);
  }
  // The faults are set through a free function and outlive the fixture object. Clearing them here,
  // even after an early return from a test, keeps them out of the next one.
  void TearDown() override { setRegistrationFaults(false, false); }

  // An empty name reads the key's default value. A missing value comes back as nullopt, which
  // compares unequal to any expected string, even an empty one.
  std::optional<std::string> value(const std::string& key, const char* name = "") {
    return machine.system().registry().readString("HKCR\\" + key, name);
  }

  // The order of these members matters: current is built from machine, and destruction runs
  // backwards, so the library goes first and the machine last. The two function pointers point
  // into the library and are valid only while it is loaded.
  TempMachine machine;
  System::ScopedCurrent current{machine.system()};
  std::unique_ptr<Module> library;
  DllRegisterServerFn reg = nullptr;
  DllUnregisterServerFn unreg = nullptr;
};

TEST_F(RegistrationTest, RegisterWritesTheClassPageAndTypeLibraryRecords) {
  ASSERT_EQ(reg(), S_OK);
  // The file on disk is libDialix.so, but the records must carry the Windows form of its path.
  const std::string path = "C:\\Windows\\System32\\Dialix.dll";
  struct Want {
    std::string key;
    const char* name;
    std::string value;
  } wants[] = {
      {"CLSID\\" + kClsid, "", "Dialix Control"},
      {"CLSID\\" + kClsid + "\\InprocServer32", "", path},
      {"CLSID\\" + kClsid + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {"CLSID\\" + kClsid + "\\ProgID", "", "DIALIX.DialixCtrl.1"},
      {"CLSID\\" + kClsid + "\\ToolboxBitmap32", "", path + ", 1"},
      {"CLSID\\" + kClsid + "\\MiscStatus", "", "0"},
      {"CLSID\\" + kClsid + "\\MiscStatus\\1", "", "131473"},
      {"CLSID\\" + kClsid + "\\TypeLib", "", kLib},
      {"CLSID\\" + kClsid + "\\Version", "", "1.0"},
      {"DIALIX.DialixCtrl.1", "", "Dialix Control"},
      {"DIALIX.DialixCtrl.1\\CLSID", "", kClsid},
      {"CLSID\\" + kPage, "", "Dialix Property Page"},
      {"CLSID\\" + kPage + "\\InprocServer32", "", path},
      {"CLSID\\" + kPage + "\\ProgID", "", "DIALIX.DialixPropPage.1"},
      {"DIALIX.DialixPropPage.1\\CLSID", "", kPage},
      {"TypeLib\\" + kLib + "\\1.0", "", "Dialix ActiveX Control module"},
      {"TypeLib\\" + kLib + "\\1.0", "HelpFile", "Dialix.hlp"},
      {"TypeLib\\" + kLib + "\\1.0\\0\\win32", "", path},
      {"TypeLib\\" + kLib + "\\1.0\\FLAGS", "", "2"},
      {"TypeLib\\" + kLib + "\\1.0\\HELPDIR", "", "C:\\Windows\\System32"},
      {"Interface\\" + guidToString(spindial::DIID__DDialix), "", "_DDialix"},
      {"Interface\\" + guidToString(spindial::DIID__DDialixEvents), "", "_DDialixEvents"},
      {"Interface\\" + guidToString(spindial::DIID__DDialix) + "\\TypeLib", "", kLib},
  };
  for (const Want& w : wants) EXPECT_EQ(value(w.key, w.name), w.value) << w.key << " " << w.name;
  auto& r = machine.system().registry();
  // These subkeys carry meaning by merely existing, so their presence is tested and not a value.
  // The control is marked as one; the property page must not be.
  EXPECT_TRUE(r.keyExists("HKCR\\CLSID\\" + kClsid + "\\Control"));
  EXPECT_FALSE(r.keyExists("HKCR\\CLSID\\" + kClsid + "\\Insertable"));
  EXPECT_FALSE(r.keyExists("HKCR\\CLSID\\" + kPage + "\\Control"));
  EXPECT_EQ(reg(), S_OK);  // registering again is harmless
}

TEST_F(RegistrationTest, UnregisterRemovesThemAndLeavesTheRest) {
  // A foreign class beside ours shows that unregistering removes single classes and not the whole
  // CLSID branch.
  ASSERT_EQ(machine.system().registry().writeString("HKCR\\CLSID\\{00000000-0000-0000-0000-000000000001}", "", "x"),
            ERROR_SUCCESS);
  ASSERT_EQ(reg(), S_OK);
  ASSERT_EQ(unreg(), S_OK);
  auto& r = machine.system().registry();
  for (const std::string& key : {"CLSID\\" + kClsid, "CLSID\\" + kPage, std::string("DIALIX.DialixCtrl.1"),
                                 std::string("DIALIX.DialixPropPage.1"), "TypeLib\\" + kLib,
                                 "Interface\\" + guidToString(spindial::DIID__DDialix)})
    EXPECT_FALSE(r.keyExists("HKCR\\" + key)) << key;
  EXPECT_TRUE(r.keyExists("HKCR\\CLSID\\{00000000-0000-0000-0000-000000000001}"));
  EXPECT_EQ(unreg(), S_OK);  // nothing left to remove is no failure
}

TEST_F(RegistrationTest, RefusedWritesGiveTheTwoSelfRegistrationCodes) {
  // The first flag refuses the type library's records and the second the classes'. Each is set
  // alone, so the code returned tells which part failed, both when registering and when
  // unregistering.
  setRegistrationFaults(true, false);
  EXPECT_EQ(reg(), SELFREG_E_TYPELIB);
  EXPECT_EQ(unreg(), SELFREG_E_TYPELIB);
  setRegistrationFaults(false, true);
  EXPECT_EQ(reg(), SELFREG_E_CLASS);
  EXPECT_EQ(unreg(), SELFREG_E_CLASS);
  // A registry that cannot be read refuses every write: the type library goes first.
  setRegistrationFaults(false, false);
  // The section header has no closing bracket, so the registry text cannot be parsed. The faults
  // were cleared first, so the error must come from the registry itself.
  machine.writeRegistry("[HKLM\\broken\n");
  EXPECT_EQ(reg(), SELFREG_E_TYPELIB);
}

// Loads the library from its build location, without the copy that the fixture makes. The class
// key must stay absent, so the refusal leaves no half-made class behind.
TEST(Registration, ALibraryOutsideTheMachineCannotRegister) {
  TempMachine machine;
  System::ScopedCurrent current(machine.system());
  auto library = Module::load(SD_DIALIX_LIBRARY);
  ASSERT_TRUE(library);
  EXPECT_EQ(library->function<DllRegisterServerFn>("DllRegisterServer")(), SELFREG_E_TYPELIB);
  EXPECT_FALSE(machine.system().registry().keyExists("HKCR\\CLSID\\" + kClsid));
}

TEST(Creation, ByClassIdAndItsFailures) {
  TempMachine machine(TempMachine::From::Default);
  System& system = machine.system();
  auto& r = system.registry();
  ComPtr<IUnknown> object;
  EXPECT_EQ(createInstance(system, spindial::CLSID_Dialix, nullptr, IID_IUnknown, object.putVoid()), S_OK);
  EXPECT_TRUE(object);
  ComPtr<IUnknown> aggregated;
  // COM lets an aggregating caller ask only for IUnknown. Asking for just that means the refusal
  // is about aggregation and not about the interface.
  EXPECT_EQ(createInstance(system, spindial::CLSID_Dialix, object.get(), IID_IUnknown, aggregated.putVoid()),
            CLASS_E_NOAGGREGATION);
  CLSID byName;
  ASSERT_EQ(clsidFromProgId(system, "DIALIX.DialixCtrl.1", &byName), S_OK);
  EXPECT_EQ(byName, spindial::CLSID_Dialix);
  EXPECT_EQ(clsidFromProgId(system, "DIALIX.Nothing.1", &byName), CO_E_CLASSSTRING);

  // Classes that point nowhere useful.
  fs::copy_file(SD_GDI_LIBRARY, machine.drivePath("Windows/System32/libNoExports.so"));
  // Each case gets one step further than those before it, or fails at the same step in another
  // way: no record, no file, a share path, a library without the needed export, and a working
  // server that does not know the class.
  struct Case {
    const char* clsid;
    const char* server;  // null: not registered at all
    HRESULT want;
  } cases[] = {
      {"{11111111-2222-3333-4444-555555555555}", nullptr, REGDB_E_CLASSNOTREG},
      {"{11111111-2222-3333-4444-555555555556}", "C:\\Windows\\System32\\Missing.dll", CO_E_DLLNOTFOUND},
      {"{11111111-2222-3333-4444-555555555557}", "\\\\server\\share\\x.dll", CO_E_DLLNOTFOUND},
      {"{11111111-2222-3333-4444-555555555558}", "C:\\Windows\\System32\\NoExports.dll", CO_E_ERRORINDLL},
      {"{11111111-2222-3333-4444-555555555559}", "C:\\Windows\\System32\\Dialix.dll", CLASS_E_CLASSNOTAVAILABLE},
  };
  for (const Case& c : cases) {
    if (c.server) {
      ASSERT_EQ(r.writeString(std::string("HKCR\\CLSID\\") + c.clsid + "\\InprocServer32", "", c.server),
                ERROR_SUCCESS);
    }
    // A fresh pointer for each case, so the check below shows that the failed call stored no
    // object.
    ComPtr<IUnknown> none;
    EXPECT_EQ(createInstance(system, *guidFromString(c.clsid), nullptr, IID_IUnknown, none.putVoid()), c.want)
        << c.clsid;
    EXPECT_FALSE(none);
  }
}

TEST(Creation, ALockedServerStaysLoaded) {
  TempMachine machine(TempMachine::From::Default);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(getClassObject(machine.system(), spindial::CLSID_Dialix, IID_IClassFactory, factory.putVoid()), S_OK);
  // The lock must hold the server by itself: the factory is released next, so no reference from
  // this test remains when unused libraries are freed.
  factory->LockServer(TRUE);
  factory.reset();
  freeUnusedLibraries();
  EXPECT_GE(loadedServerCount(), 1u);
  // The factory was released above, so a new one is fetched to undo the lock; each
  // LockServer(TRUE) needs its matching FALSE.
  ASSERT_EQ(getClassObject(machine.system(), spindial::CLSID_Dialix, IID_IClassFactory, factory.putVoid()), S_OK);
  factory->LockServer(FALSE);
  factory.reset();
  freeUnusedLibraries();
  // The count takes no machine and covers the whole process, so a server still held by an earlier
  // test would also show here.
  EXPECT_EQ(loadedServerCount(), 0u);
}

sim::machine::ProgramRun comreg(const fs::path& work, const std::vector<std::string>& args) {
  return sim::machine::runProgram(SD_COMREG_TOOL, args, work);
}

TEST(Comreg, UnregistersAndRegistersInAMachine) {
  TempMachine machine(TempMachine::From::Default);
  const std::string dir = machine.dir().string();
  // Opens a new System on the folder at each call, so the answer reflects what the tool, a
  // separate program, wrote there and not what this test's machine object may hold.
  auto registered = [&] {
    System fresh(machine.dir());
    return fresh.registry().keyExists("HKCR\\CLSID\\" + kClsid + "\\InprocServer32");
  };
  ASSERT_TRUE(registered());  // the build registered it in the default machine
  auto run = comreg(machine.dir(), {"--unregister", dir, "C:\\Windows\\System32\\Dialix.dll"});
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_FALSE(registered());
  run = comreg(machine.dir(), {dir, "C:\\Windows\\System32\\Dialix.dll"});
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(registered());
  // A library that does not exist, a path without a drive, and no library at all must each end in
  // a nonzero exit code.
  for (std::vector<std::string> bad : {std::vector<std::string>{dir, "C:\\Windows\\System32\\Missing.dll"},
                                       std::vector<std::string>{dir, "relative\\Dialix.dll"},
                                       std::vector<std::string>{dir}}) {
    run = comreg(machine.dir(), bad);
    EXPECT_NE(run.code, 0) << run.output;
  }
}

}  // namespace
