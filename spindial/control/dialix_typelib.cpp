/*
 * Describes the control's type library in code: a dispatch interface, an event interface and the
 * coclass joining them. Registration and the control's identity both use this one description, so
 * the two agree.
 */
#include "spindial/control/dialix_typelib.h"

#include "spindial/control/dialix_ids.h"

namespace spindial {

using namespace platform::com;

const TypeLibDescription& dialixTypeLib() {
  // The lambda runs once, on the first call; later calls return the same object.
  static const TypeLibDescription lib = [] {
    TypeLibDescription d;
    d.name = "DIALIXLib";
    d.libid = LIBID_DIALIXLib;
    d.major = 1;
    d.minor = 0;
    d.helpString = "Dialix ActiveX Control module";
    d.helpFile = "Dialix.hlp";
    d.flags = LIBFLAG_FCONTROL;
    InterfaceDescription dispatch{"_DDialix", DIID__DDialix, "Dispatch interface for Dialix Control", true, true, {}};
    // Parameter order and types matter here: CDialixCtrl::invokeMethod reads its arguments by
    // index and picks the variant field without checking, so both must change together.
    dispatch.methods = {
        {"SetBkBmp", DISPID_SetBkBmp, VT_BOOL,
         {{"strBmpFile", VT_BSTR}, {"clrMask", VT_I4}, {"szMaskFile1", VT_BSTR}, {"szMaskFile2", VT_BSTR}}},
        {"StartSpin", DISPID_StartSpin, VT_EMPTY,
         {{"m_cxCenter", VT_I4}, {"m_cyCenter", VT_I4}, {"m_nLeftAngle", VT_I4}, {"m_nRightAngle", VT_I4},
          {"m_nTimes", VT_I4}, {"m_nPerInterval", VT_I4}}},
        {"SpinTo", DISPID_SpinTo, VT_BOOL, {{"iAngle", VT_I4}}},
        {"SpinToEx", DISPID_SpinToEx, VT_BOOL, {{"cxCenter", VT_I4}, {"cyCenter", VT_I4}, {"iAngle", VT_I4}}},
        {"GetBmpSize", DISPID_GetBmpSize, VT_BOOL, {{"pcx", VT_I4 | VT_BYREF}, {"pcy", VT_I4 | VT_BYREF}}},
    };
    InterfaceDescription events{"_DDialixEvents", DIID__DDialixEvents, "Event interface for Dialix Control", false,
                                true, {{"DblClick", DISPID_DBLCLICK, VT_EMPTY, {}}}};
    d.interfaces = {dispatch, events};
    // The last two ids name the default dispatch interface and the event interface.
    d.coclasses = {{"Dialix", CLSID_Dialix, "Dialix Control", DIID__DDialix, DIID__DDialixEvents}};
    return d;
  }();
  return lib;
}

}  // namespace spindial
