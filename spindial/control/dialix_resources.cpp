/*
 * Serves the library's strings, toolbox bitmap and page dialog from compiled-in data, looked up by
 * id.
 */
#include "spindial/control/dialix_resources.h"

#include <cstddef>

namespace spindial {

// The toolbox bitmap's BMP file, embedded by the build.
extern const unsigned char kToolboxBitmap[];
extern const std::size_t kToolboxBitmapSize;

std::string loadResourceString(int id) {
  switch (id) {
    case IDS_DIALIX: return "Dialix Control";
    case IDS_DIALIX_PPG: return "Dialix Property Page";
    case IDS_DIALIX_PPG_CAPTION: return "General";
    default: return {};
  }
}

std::span<const std::uint8_t> resourceBitmap(int id) {
  // Bitmap and string ids are separate sets: IDB_DIALIX and IDS_DIALIX are both 1.
  if (id == IDB_DIALIX) return {kToolboxBitmap, kToolboxBitmapSize};
  return {};
}

const platform::com::DialogTemplate& propPageDialog() {
  // Built on the first call and kept, so the returned reference stays valid.
  static const platform::com::DialogTemplate dialog{
      250,
      62,
      "MS Sans Serif",
      8,
      {{0xFFFF, "STATIC", "TODO: Place controls to manipulate properties of Dialix Control on this dialog.", 7, 25, 229,
        16}}};
  return dialog;
}

}  // namespace spindial
