// The exports of the Dialix library: self-registration, the class factories
// of the control and its property page, and whether it may be unloaded.
#include "platform/com/registration.h"
#include "platform/com/server.h"
#include "platform/win/system.h"
#include "spindial/control/dialix_ctrl.h"
#include "spindial/control/dialix_ids.h"
#include "spindial/control/dialix_proppage.h"
#include "spindial/control/dialix_resources.h"
#include "spindial/control/dialix_typelib.h"

using namespace platform::com;
using namespace spindial;

namespace {

// The one counter that both class factories and DllCanUnloadNow share; as a function-local static
// it is constructed on first use.
ModuleCounter& dialixModule() {
  static ModuleCounter module;
  return module;
}

std::optional<std::string> ownPath() {
  // The address of a function inside this library identifies the module whose path is wanted,
  // rather than the host program's.
  return windowsPathOfModule(platform::win::System::current(), reinterpret_cast<const void*>(&dialixModule));
}

// Fills in what the control and its property page have in common; controlRegistration adds the
// control-only entries on top.
ClassRegistration registration(const CLSID& clsid, int typeName, const char* progId, const std::string& path) {
  ClassRegistration r;
  r.clsid = clsid;
  r.userTypeName = loadResourceString(typeName);
  r.progId = progId;
  r.serverPath = path;
  r.threadingModel = "Apartment";
  return r;
}

ClassRegistration controlRegistration(const std::string& path) {
  ClassRegistration r = registration(CLSID_Dialix, IDS_DIALIX, kDialixProgId, path);
  r.miscStatus = kDialixMiscStatus;
  r.toolboxBitmap = IDB_DIALIX;
  r.typeLib = LIBID_DIALIXLib;
  r.typeLibVersion = "1.0";
  r.control = true;
  r.insertable = false;
  return r;
}

}  // namespace

extern "C" {

// Registers the type library, then the control, then the page, and stops at the first failure.
// Entries made before that point stay in the registry.
HRESULT DllRegisterServer() {
  auto& registry = platform::win::System::current().registry();
  // The type library is registered from the library itself, so a library
  // the machine cannot name cannot register it.
  auto path = ownPath();
  if (!path || FAILED(registerTypeLib(registry, dialixTypeLib(), *path))) return SELFREG_E_TYPELIB;
  if (FAILED(registerClass(registry, controlRegistration(*path))) ||
      FAILED(registerClass(registry, registration(CLSID_DialixPropPage, IDS_DIALIX_PPG, kDialixPropPageProgId, *path))))
    return SELFREG_E_CLASS;
  return S_OK;
}

HRESULT DllUnregisterServer() {
  auto& registry = platform::win::System::current().registry();
  if (FAILED(unregisterTypeLib(registry, dialixTypeLib()))) return SELFREG_E_TYPELIB;
  if (FAILED(unregisterClass(registry, CLSID_Dialix, kDialixProgId)) ||
      FAILED(unregisterClass(registry, CLSID_DialixPropPage, kDialixPropPageProgId)))
    return SELFREG_E_CLASS;
  return S_OK;
}

// *out is cleared before any other check, so a caller sees null after every failure that follows.
HRESULT DllGetClassObject(const CLSID* clsid, const IID* iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!clsid || !iid) return E_INVALIDARG;
  IClassFactory* factory = nullptr;
  if (*clsid == CLSID_Dialix) factory = new ClassFactory<CDialixCtrl>(dialixModule());
  else if (*clsid == CLSID_DialixPropPage) factory = new ClassFactory<CDialixPropPage>(dialixModule());
  else return CLASS_E_CLASSNOTAVAILABLE;
  // By COM's counting rules a successful query gives the caller a reference of its own. Release
  // then drops the one held here, which also frees the factory when the interface is not
  // supported.
  HRESULT h = factory->QueryInterface(*iid, out);
  factory->Release();
  return h;
}

HRESULT DllCanUnloadNow() { return dialixModule().canUnloadNow(); }

}  // extern "C"
