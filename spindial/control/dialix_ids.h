// The identity of the spin-dial control Dialix: what a host needs to create
// it by class id and call it. The same identifiers stand in the control, its
// interface description and its registration.
#pragma once

#include "platform/com/interfaces.h"

namespace spindial {

// Type library DIALIXLib 1.0.
inline constexpr platform::com::GUID LIBID_DIALIXLib{0x03C466BB, 0x5864, 0x495F, {0x80, 0x42, 0x2F, 0x0E, 0x11, 0xD5, 0xFC, 0x4A}};
// Dispatch interface _DDialix, the control's default interface.
inline constexpr platform::com::IID DIID__DDialix{0x0F8D7E98, 0x31C0, 0x454F, {0x84, 0x23, 0x6B, 0xAB, 0x0C, 0xCC, 0x73, 0x11}};
// Event interface _DDialixEvents.
inline constexpr platform::com::IID DIID__DDialixEvents{0x092DF763, 0x0504, 0x4824, {0xAA, 0x73, 0x80, 0x4B, 0xFA, 0xDD, 0x2B, 0x30}};
// The control class, coclass Dialix.
inline constexpr platform::com::CLSID CLSID_Dialix{0xF2435C92, 0x7B15, 0x482F, {0xA9, 0x69, 0x46, 0x4F, 0x2A, 0x04, 0x22, 0xC3}};
// The property page class.
inline constexpr platform::com::CLSID CLSID_DialixPropPage{0x36940BF8, 0xEE57, 0x4E51, {0xA3, 0x7C, 0x1D, 0x19, 0xF3, 0xCB, 0xF6, 0x7E}};

inline constexpr const char* kDialixProgId = "DIALIX.DialixCtrl.1";
inline constexpr const char* kDialixPropPageProgId = "DIALIX.DialixPropPage.1";
// Where the build installs the library in a machine.
inline constexpr const char* kDialixWindowsPath = "C:\\Windows\\System32\\Dialix.dll";

// Set the client site first, activate when visible, inside out, no links
// inside, recompose on resize: 0x20191 (131473).
inline constexpr platform::com::DWORD kDialixMiscStatus =
    platform::com::OLEMISC_SETCLIENTSITEFIRST | platform::com::OLEMISC_ACTIVATEWHENVISIBLE |
    platform::com::OLEMISC_INSIDEOUT | platform::com::OLEMISC_CANTLINKINSIDE | platform::com::OLEMISC_RECOMPOSEONRESIZE;
static_assert(kDialixMiscStatus == 0x20191);

// The dispatch ids of _DDialix.
enum : platform::com::DISPID {
  DISPID_SetBkBmp = 1,
  DISPID_StartSpin = 2,
  DISPID_SpinTo = 3,
  DISPID_SpinToEx = 4,
  DISPID_GetBmpSize = 5,
};

}  // namespace spindial
