// CDialixCtrl: the spin-dial control. A host loads a dial bitmap and two
// overlays with SetBkBmp, and SpinToEx turns the dial to an angle of 0 to
// 180, centres the control's window on a point of the container and cuts
// the window to the dial's shape.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/com/control.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/color.h"
#include "platform/gdi/region.h"
#include "spindial/control/dialix_picture.h"

namespace spindial {

class CDialixCtrl : public platform::com::ControlBase {
 public:
  explicit CDialixCtrl(platform::com::ModuleCounter& module);

  // The dispatch methods of _DDialix.
  platform::com::BOOL SetBkBmp(const std::string& strBmpFile, platform::com::LONG clrMask,
                               const std::string& szMaskFile1, const std::string& szMaskFile2);
  void StartSpin(platform::com::LONG m_cxCenter, platform::com::LONG m_cyCenter, platform::com::LONG m_nLeftAngle,
                 platform::com::LONG m_nRightAngle, platform::com::LONG m_nTimes, platform::com::LONG m_nPerInterval);
  platform::com::BOOL SpinTo(platform::com::LONG iAngle);
  platform::com::BOOL SpinToEx(platform::com::LONG cxCenter, platform::com::LONG cyCenter, platform::com::LONG iAngle);
  platform::com::BOOL GetBmpSize(platform::com::LONG* pcx, platform::com::LONG* pcy);

  // Window messages.
  bool onCreate(platform::com::Window& window) override;
  bool onEraseBackground(platform::com::Window&, platform::com::DeviceContext&) override { return false; }
  void onPaint(platform::com::Window&, platform::com::DeviceContext&) override {}
  void onDestroy(platform::com::Window& window) override;

 protected:
  platform::com::HRESULT invokeMethod(platform::com::DISPID id, std::vector<platform::com::Variant>& args,
                                      platform::com::VARIANT* result) override;

 private:
  // LoadImage of "<host folder>\<name>": nullopt when the path does not fit
  // the 260-character buffer, names no file of the machine, or is no bitmap.
  std::optional<platform::gdi::Bitmap> loadBitmap(const std::string& folder, const std::string& name) const;

  CDialixPicture m_wndPicture;
  std::optional<platform::gdi::Bitmap> m_hBkBmp;
  std::optional<platform::gdi::Bitmap> m_hMaskBmp1;
  std::optional<platform::gdi::Bitmap> m_hMaskBmp2;
  platform::com::LONG m_cxBmp = 0;
  platform::com::LONG m_cyBmp = 0;
  platform::gdi::COLORREF m_clrMask = 0;
  std::optional<platform::gdi::Region> m_hRgn;
  std::optional<platform::gdi::Bitmap> m_pComposed;
};

// The folder part of a module file name: cut at its last backslash; a name
// without one stays whole.
std::string folderOfModuleFileName(const std::string& path);
// "%s\%s" into a buffer of `capacity` characters, terminator included:
// nullopt when it does not fit.
std::optional<std::string> formatBoundedPath(const std::string& folder, const std::string& name,
                                             std::size_t capacity);

}  // namespace spindial
