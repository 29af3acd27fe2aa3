// VARIANT, the value an automation call carries, with the types the tools'
// methods take: integers, BOOL, strings, interfaces and references to longs.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/bstr.h"
#include "platform/com/com_types.h"

namespace platform::com {

struct IUnknown;
struct IDispatch;

inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_NULL = 1;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_R4 = 4;
inline constexpr VARTYPE VT_R8 = 5;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_DISPATCH = 9;
inline constexpr VARTYPE VT_ERROR = 10;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_VARIANT = 12;
inline constexpr VARTYPE VT_UNKNOWN = 13;
inline constexpr VARTYPE VT_I1 = 16;
inline constexpr VARTYPE VT_UI1 = 17;
inline constexpr VARTYPE VT_UI2 = 18;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_INT = 22;
inline constexpr VARTYPE VT_UINT = 23;
inline constexpr VARTYPE VT_VOID = 24;
inline constexpr VARTYPE VT_BYREF = 0x4000;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct VARIANT {
  VARTYPE vt = VT_EMPTY;
  WORD wReserved1 = 0, wReserved2 = 0, wReserved3 = 0;
  union {
    LONG lVal;
    std::int16_t iVal;
    std::int8_t cVal;
    BYTE bVal;
    std::uint16_t uiVal;
    ULONG ulVal;
    std::int32_t intVal;
    UINT uintVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    LONG* plVal;
    VARIANT* pvarVal;
    void* byref;
    std::int64_t llVal = 0;
  };
};
using VARIANTARG = VARIANT;

void VariantInit(VARIANT* v);
// Frees what the variant owns (its string, its interface reference).
HRESULT VariantClear(VARIANT* v);
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// Converts between the integer types, BOOL and (as it stands) BSTR; a
// reference is followed first. Out of range gives DISP_E_OVERFLOW, any other
// pair DISP_E_TYPEMISMATCH, an unknown type DISP_E_BADVARTYPE.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, WORD flags, VARTYPE vt);

// Owns one VARIANT.
class Variant {
 public:
  Variant() { VariantInit(&v_); }
  Variant(LONG l) : Variant() { v_.vt = VT_I4, v_.lVal = l; }
  Variant(std::string_view text) : Variant() { v_.vt = VT_BSTR, v_.bstrVal = bstrFromUtf8(text); }
  Variant(const char* text) : Variant(std::string_view(text)) {}
  Variant(LONG* ref) : Variant() { v_.vt = VT_I4 | VT_BYREF, v_.plVal = ref; }
  static Variant boolean(bool b);
  static Variant i2(std::int16_t v);
  Variant(const Variant& other);
  Variant& operator=(const Variant& other);
  ~Variant() { VariantClear(&v_); }

  VARIANT* get() { return &v_; }
  const VARIANT* get() const { return &v_; }
  VARTYPE vt() const { return v_.vt; }

 private:
  VARIANT v_;
};

}  // namespace platform::com
