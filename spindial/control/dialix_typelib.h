// The static description of DIALIXLib, standing in for the type library
// carried in the library: its two interfaces and its coclass.
#pragma once

#include "platform/com/type_description.h"

namespace spindial {

const platform::com::TypeLibDescription& dialixTypeLib();

}  // namespace spindial
