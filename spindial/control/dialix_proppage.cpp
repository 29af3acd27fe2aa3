/*
 * Builds the property page from its dialog template and the caption string resource.
 */
#include "spindial/control/dialix_proppage.h"

#include "spindial/control/dialix_resources.h"

namespace spindial {

CDialixPropPage::CDialixPropPage(platform::com::ModuleCounter& module)
    : PropertyPageBase(module, propPageDialog(), loadResourceString(IDS_DIALIX_PPG_CAPTION)) {}

}  // namespace spindial
