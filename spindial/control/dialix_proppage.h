// CDialixPropPage: the control's one property page, dialog 200 captioned
// "General". It exchanges no properties.
#pragma once

#include "platform/com/property_page.h"

namespace spindial {

class CDialixPropPage : public platform::com::PropertyPageBase {
 public:
  explicit CDialixPropPage(platform::com::ModuleCounter& module);
};

}  // namespace spindial
