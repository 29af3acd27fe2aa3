// The scalar types and result codes of this project's small COM layer, and
// GUIDs. The layer is its own: its interfaces are declared from what the
// tools need and are binary-compatible only within this project.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win/types.h"

namespace platform::com {

using platform::win::BOOL;
using platform::win::FALSE;
using platform::win::TRUE;
using platform::win::BYTE;
using platform::win::DWORD;
using platform::win::LONG;
using platform::win::ULONG;
using platform::win::UINT;
using platform::win::WORD;

using HRESULT = std::int32_t;
using SCODE = HRESULT;
using DISPID = LONG;
using LCID = DWORD;
using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
using OLECHAR = char16_t;

// The failure codes have their top bit set and do not fit a positive int32; the cast keeps the
// bits, so 0x80004005 becomes a negative number.
constexpr HRESULT hr(std::uint32_t v) { return static_cast<HRESULT>(v); }
// Tests the sign alone, so S_FALSE counts as success too.
constexpr bool SUCCEEDED(HRESULT h) { return h >= 0; }
constexpr bool FAILED(HRESULT h) { return h < 0; }

inline constexpr HRESULT S_OK = 0;
// A success that carries a "no": IsDirty answers it for a clean control, so a caller has to
// compare with S_OK instead of using SUCCEEDED.
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = hr(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = hr(0x80004002);
inline constexpr HRESULT E_POINTER = hr(0x80004003);
inline constexpr HRESULT E_FAIL = hr(0x80004005);
// ControlBase returns it when Load or InitNew is called on a control that is already initialised.
inline constexpr HRESULT E_UNEXPECTED = hr(0x8000FFFF);
inline constexpr HRESULT E_OUTOFMEMORY = hr(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = hr(0x80070057);
// Also covers a stream that ends early: ControlBase::Load wants the whole state record.
inline constexpr HRESULT STG_E_READFAULT = hr(0x8003001E);
inline constexpr HRESULT STG_E_WRITEFAULT = hr(0x8003001D);
// SetObjectRects answers this while the control has no window to move.
inline constexpr HRESULT OLE_E_NOT_INPLACEACTIVE = hr(0x80040010);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = hr(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hr(0x80040111);
inline constexpr HRESULT REGDB_E_WRITEREGDB = hr(0x80040151);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = hr(0x80040154);
inline constexpr HRESULT CO_E_DLLNOTFOUND = hr(0x8004015F);
inline constexpr HRESULT CO_E_CLASSSTRING = hr(0x800401F3);
inline constexpr HRESULT CO_E_ERRORINDLL = hr(0x800401F9);
inline constexpr HRESULT OLEOBJ_E_INVALIDVERB = hr(0x80040181);
inline constexpr HRESULT SELFREG_E_TYPELIB = hr(0x80040200);
inline constexpr HRESULT SELFREG_E_CLASS = hr(0x80040201);
// The same value as SELFREG_E_TYPELIB. The call that returned it tells which is meant, and one
// switch cannot have a case for both.
inline constexpr HRESULT CONNECT_E_NOCONNECTION = hr(0x80040200);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = hr(0x80040202);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = hr(0x80020003);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = hr(0x80020004);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = hr(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = hr(0x80020006);
inline constexpr HRESULT DISP_E_NONAMEDARGS = hr(0x80020007);
inline constexpr HRESULT DISP_E_BADVARTYPE = hr(0x80020008);
inline constexpr HRESULT DISP_E_OVERFLOW = hr(0x8002000A);
inline constexpr HRESULT DISP_E_BADINDEX = hr(0x8002000B);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = hr(0x8002000E);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = hr(0x8002000F);

// A readable name for a result code ("DISP_E_TYPEMISMATCH (0x80020005)").
std::string hresultName(HRESULT h);

// Three numbers and eight plain bytes. The numbers are in the host's byte order, so the bytes in
// memory need not follow the order of the text form.
struct GUID {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::uint8_t Data4[8] = {};
  bool operator==(const GUID&) const = default;
  // Compares the fields in order of declaration, which sorts GUIDs just as their upper-case text
  // would and lets them serve as keys of ordered containers.
  auto operator<=>(const GUID&) const = default;
};
using IID = GUID;
using CLSID = GUID;
// 4 + 2 + 2 + 8 bytes: the struct has no padding.
static_assert(sizeof(GUID) == 16);

inline constexpr GUID GUID_NULL{};

// "{01234567-89AB-CDEF-0123-456789ABCDEF}", upper case, and back (either case).
std::string guidToString(const GUID& g);
// Gives nullopt unless the text has both braces, the four dashes and 32 hexadecimal digits, with
// no spaces around it.
std::optional<GUID> guidFromString(std::string_view text);

}  // namespace platform::com
