/*
 * Implements the dial control: it loads pictures, composes them at an angle and shows the result
 * in a child window. Calls arrive by dispatch id in invokeMethod, which unpacks the arguments and
 * forwards them. SetBkBmp has to load a dial before SpinToEx can show one; SpinToEx composes from
 * the stored pictures, moves both windows, passes the composition to the picture child and cuts
 * the control's window to the region that comes back.
 */
#include "spindial/control/dialix_ctrl.h"

#include "platform/com/module_name.h"
#include "platform/gdi/display.h"
#include "platform/gdi/qt/qt_gdi.h"
#include "platform/win/system.h"
#include "spindial/compose/compose_dial.h"
#include "spindial/control/dialix_ids.h"
#include "spindial/control/dialix_resources.h"
#include "spindial/control/dialix_typelib.h"

namespace spindial {

using namespace platform::com;
using platform::gdi::Bitmap;

namespace {

ControlBase::Identity dialixIdentity() {
  ControlBase::Identity id;
  id.clsid = CLSID_Dialix;
  id.dispatch = dialixTypeLib().find(DIID__DDialix);
  id.events = DIID__DDialixEvents;
  id.miscStatus = kDialixMiscStatus;
  id.pages = {CLSID_DialixPropPage};
  id.userTypeName = loadResourceString(IDS_DIALIX);
  id.version = 0x00010000;
  return id;
}

Variant resultBool(BOOL b) { return Variant::boolean(b != FALSE); }

}  // namespace

std::string folderOfModuleFileName(const std::string& path) {
  auto cut = path.rfind('\\');
  return cut == std::string::npos ? path : path.substr(0, cut);
}

std::optional<std::string> formatBoundedPath(const std::string& folder, const std::string& name,
                                             std::size_t capacity) {
  // Counts the backslash and the terminator: with a capacity of 260, a folder of 250 characters
  // leaves room for a name of 8 (250 + 1 + 8 + 1), but not of 9.
  if (folder.size() + 1 + name.size() + 1 > capacity) return std::nullopt;
  return folder + "\\" + name;
}

CDialixCtrl::CDialixCtrl(ModuleCounter& module) : ControlBase(module, dialixIdentity()) {}

std::optional<Bitmap> CDialixCtrl::loadBitmap(const std::string& folder, const std::string& name) const {
  auto path = formatBoundedPath(folder, name, platform::win::MAX_PATH);
  if (!path) return std::nullopt;
  auto host = platform::win::System::current().paths().toHost(*path);
  if (!host) return std::nullopt;
  return platform::gdi::qt::loadBitmapFile(*host, platform::gdi::screenFormat());
}

// File names are relative to the folder of the host program. The result is TRUE even when a
// picture does not load: a missing dial shows in the message box and in GetBmpSize returning
// FALSE, a missing overlay just stays empty.
BOOL CDialixCtrl::SetBkBmp(const std::string& strBmpFile, LONG clrMask, const std::string& szMaskFile1,
                           const std::string& szMaskFile2) {
  const std::string folder = folderOfModuleFileName(hostModuleFileName(platform::win::System::current()));
  m_hBkBmp.reset();
  m_hBkBmp = loadBitmap(folder, strBmpFile);
  if (!m_hBkBmp) messageBox("Load bmp file failed.\n");
  m_hMaskBmp1.reset();
  if (!szMaskFile1.empty()) m_hMaskBmp1 = loadBitmap(folder, szMaskFile1);
  m_hMaskBmp2.reset();
  if (!szMaskFile2.empty()) m_hMaskBmp2 = loadBitmap(folder, szMaskFile2);
  m_cxBmp = m_hBkBmp ? m_hBkBmp->width() : 0;
  m_cyBmp = m_hBkBmp ? m_hBkBmp->height() : 0;
  m_clrMask = static_cast<platform::gdi::COLORREF>(clrMask);
  return TRUE;
}

void CDialixCtrl::StartSpin(LONG, LONG, LONG, LONG, LONG, LONG) {}

BOOL CDialixCtrl::SpinTo(LONG) { return TRUE; }

BOOL CDialixCtrl::SpinToEx(LONG cxCenter, LONG cyCenter, LONG iAngle) {
  // Checked before the reset, so an angle out of range keeps the previous composition.
  if (iAngle < 0 || iAngle > 180) return FALSE;
  m_pComposed.reset();
  // Null stands for a picture that is not loaded; the pointers refer to the members and are needed
  // only during the ComposeDial call.
  DialPictures pictures{m_hBkBmp ? &*m_hBkBmp : nullptr, m_hMaskBmp1 ? &*m_hMaskBmp1 : nullptr,
                        m_hMaskBmp2 ? &*m_hMaskBmp2 : nullptr, m_cxBmp, m_cyBmp};
  m_pComposed = ComposeDial(pictures, iAngle, m_clrMask);
  // A failed composition leaves the window as it was: the brush holds its own picture.
  if (!m_pComposed) return FALSE;
  Window* window = controlWindow();
  if (!window || !m_wndPicture.window()) return FALSE;  // not in place: nowhere to show it

  const LONG w = m_pComposed->width(), h = m_pComposed->height();
  // Turns the centre into a top-left corner with integer division: a width of 57 around x = 124
  // gives 124 - 28 = 96.
  const LONG x = cxCenter - w / 2, y = cyCenter - h / 2;
  window->move(x, y, w, h, false);
  // The child fills the control's window from its corner, so a region computed in picture
  // coordinates also fits the outer window.
  m_wndPicture.window()->move(0, 0, w, h, false);
  m_wndPicture.SetBitmap(*m_pComposed, m_clrMask, &m_hRgn);
  // Must follow SetBitmap, which stores the new region in m_hRgn.
  window->setRegion(m_hRgn, true);
  m_wndPicture.window()->invalidate(true);
  return TRUE;
}

BOOL CDialixCtrl::GetBmpSize(LONG* pcx, LONG* pcy) {
  if (!m_hBkBmp) return FALSE;
  if (pcx) *pcx = m_cxBmp;
  if (pcy) *pcy = m_cyBmp;
  return TRUE;
}

bool CDialixCtrl::onCreate(Window& window) {
  if (!ControlBase::onCreate(window)) return false;
  // The child starts with an empty rectangle; SpinToEx gives it the picture's size.
  return m_wndPicture.Create(window, {0, 0, 0, 0}, WS_CHILD | WS_VISIBLE, -1);
}

void CDialixCtrl::onDestroy(Window& window) {
  if (&window == controlWindow()) {
    m_hBkBmp.reset();
    m_hMaskBmp1.reset();
    m_hMaskBmp2.reset();
    m_pComposed.reset();
  }
  ControlBase::onDestroy(window);
}

HRESULT CDialixCtrl::invokeMethod(DISPID id, std::vector<Variant>& a, VARIANT* result) {
  // Arguments are read by position without checking count or type, so they must arrive in the
  // order and types that dialixTypeLib declares.
  auto l = [&](std::size_t i) { return a[i].get()->lVal; };
  auto s = [&](std::size_t i) { return bstrToUtf8(a[i].get()->bstrVal); };
  Variant r;
  switch (id) {
    case DISPID_SetBkBmp: r = resultBool(SetBkBmp(s(0), l(1), s(2), s(3))); break;
    case DISPID_StartSpin: StartSpin(l(0), l(1), l(2), l(3), l(4), l(5)); return S_OK;
    case DISPID_SpinTo: r = resultBool(SpinTo(l(0))); break;
    case DISPID_SpinToEx: r = resultBool(SpinToEx(l(0), l(1), l(2))); break;
    // Both arguments are by-reference, so the size is written straight into the caller's
    // variables.
    case DISPID_GetBmpSize: r = resultBool(GetBmpSize(a[0].get()->plVal, a[1].get()->plVal)); break;
    default: return DISP_E_MEMBERNOTFOUND;
  }
  VariantCopy(result, r.get());
  return S_OK;
}

}  // namespace spindial
