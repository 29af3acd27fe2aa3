// The resources of the Dialix library: its strings, its toolbox bitmap and
// the dialog of its property page.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/com/property_page.h"

namespace spindial {

inline constexpr int IDS_DIALIX = 1;           // "Dialix Control"
inline constexpr int IDS_DIALIX_PPG = 2;       // "Dialix Property Page"
inline constexpr int IDS_DIALIX_PPG_CAPTION = 200;  // "General"
inline constexpr int IDB_DIALIX = 1;           // the toolbox bitmap, 16 × 15 in 16 colours
inline constexpr int IDD_PROPPAGE_DIALIX = 200;

// LoadString: the text of a string resource, empty for an unknown id.
std::string loadResourceString(int id);
// The BMP file bytes of a bitmap resource, empty for an unknown id.
std::span<const std::uint8_t> resourceBitmap(int id);
// The property page's dialog template.
const platform::com::DialogTemplate& propPageDialog();

}  // namespace spindial
