/*
 * Manages what a VARIANT owns and converts between its types. The type tag decides which union
 * member is read and whether clearing frees a string, releases an interface or does nothing, so a
 * by-reference value is merely borrowed. Conversion follows a reference, widens integers to 64
 * bits, checks the target's range and builds the result aside before it replaces the destination.
 * The Variant class wraps these functions so that its copies own their contents.
 */
#include "platform/com/variant.h"

#include <limits>

#include "platform/com/interfaces.h"

namespace platform::com {

// Overwrites without freeing, so it suits fresh storage or a value whose contents have already
// been released.
void VariantInit(VARIANT* v) {
  v->vt = VT_EMPTY;
  v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
  v->llVal = 0;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  switch (v->vt) {
    case VT_BSTR: SysFreeString(v->bstrVal); break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      if (v->punkVal) v->punkVal->Release();
      break;
    default: break;
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  // Clearing the destination first would destroy the source when both are the same.
  if (dest == src) return S_OK;
  VariantClear(dest);
  *dest = *src;
  if (src->vt == VT_BSTR && src->bstrVal) {
    dest->bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
    if (!dest->bstrVal) {
      // The struct copy left the source's string pointer in dest; keeping it would have both
      // variants free one string.
      VariantInit(dest);
      return E_OUTOFMEMORY;
    }
  } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal) {
    src->punkVal->AddRef();
  }
  return S_OK;
}

namespace {

// The integer a variant of an integer type or BOOL holds.
std::optional<std::int64_t> integerOf(const VARIANT& v) {
  switch (v.vt) {
    case VT_I1: return v.cVal;
    case VT_I2: return v.iVal;
    case VT_I4: return v.lVal;
    case VT_INT: return v.intVal;
    case VT_UI1: return v.bVal;
    case VT_UI2: return v.uiVal;
    case VT_UI4: return v.ulVal;
    case VT_UINT: return v.uintVal;
    // VARIANT_TRUE is -1, so true converts to -1 as a long and overflows as VT_UI1.
    case VT_BOOL: return v.boolVal;
    default: return std::nullopt;
  }
}

bool known(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_BSTR:
    case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_VARIANT: case VT_UNKNOWN: case VT_I1:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_INT: case VT_UINT:
      return true;
    default: return false;
  }
}

// The value a reference points at, as a by-value variant (no ownership taken).
std::optional<VARIANT> dereference(const VARIANT& v) {
  if (!(v.vt & VT_BYREF)) return v;
  if (!v.byref) return std::nullopt;
  VARIANT out;
  VariantInit(&out);
  VARTYPE base = v.vt & ~VT_BYREF;
  out.vt = base;
  switch (base) {
    case VT_I1: out.cVal = *static_cast<std::int8_t*>(v.byref); break;
    case VT_I2: out.iVal = *static_cast<std::int16_t*>(v.byref); break;
    case VT_I4: case VT_INT: out.lVal = *static_cast<LONG*>(v.byref); break;
    case VT_UI1: out.bVal = *static_cast<BYTE*>(v.byref); break;
    case VT_UI2: out.uiVal = *static_cast<std::uint16_t*>(v.byref); break;
    case VT_UI4: case VT_UINT: out.ulVal = *static_cast<ULONG*>(v.byref); break;
    case VT_BOOL: out.boolVal = *static_cast<VARIANT_BOOL*>(v.byref); break;
    case VT_BSTR: out.bstrVal = *static_cast<BSTR*>(v.byref); break;
    // The variant pointed at may itself hold a reference, so it is followed too.
    case VT_VARIANT: return dereference(*static_cast<VARIANT*>(v.byref));
    default: return std::nullopt;
  }
  return out;
}

}  // namespace

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, WORD, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  // The mask is taken off the source but not off the target, so a target with VT_BYREF is refused
  // as an unknown type.
  if (!known(static_cast<VARTYPE>(src->vt & ~VT_BYREF)) || !known(vt)) return DISP_E_BADVARTYPE;
  auto value = dereference(*src);
  if (!value) return DISP_E_TYPEMISMATCH;
  VARIANT out;
  VariantInit(&out);
  out.vt = vt;
  if (vt == VT_BSTR) {
    if (value->vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
    out.bstrVal = value->bstrVal ? SysAllocStringLen(value->bstrVal, SysStringLen(value->bstrVal)) : nullptr;
  } else {
    auto n = integerOf(*value);
    if (!n) return DISP_E_TYPEMISMATCH;
    // At 64 bits, signed and unsigned sources compare without wrapping: -1 stays below 0 and is
    // refused for VT_UI4.
    auto fits = [&](std::int64_t lo, std::int64_t hi) { return *n >= lo && *n <= hi; };
    switch (vt) {
      case VT_I1: if (!fits(-128, 127)) return DISP_E_OVERFLOW; out.cVal = static_cast<std::int8_t>(*n); break;
      case VT_I2: if (!fits(-32768, 32767)) return DISP_E_OVERFLOW; out.iVal = static_cast<std::int16_t>(*n); break;
      case VT_I4:
      case VT_INT:
        if (!fits(std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max())) return DISP_E_OVERFLOW;
        out.lVal = static_cast<LONG>(*n);
        break;
      case VT_UI1: if (!fits(0, 255)) return DISP_E_OVERFLOW; out.bVal = static_cast<BYTE>(*n); break;
      case VT_UI2: if (!fits(0, 65535)) return DISP_E_OVERFLOW; out.uiVal = static_cast<std::uint16_t>(*n); break;
      case VT_UI4:
      case VT_UINT:
        if (!fits(0, std::numeric_limits<ULONG>::max())) return DISP_E_OVERFLOW;
        out.ulVal = static_cast<ULONG>(*n);
        break;
      case VT_BOOL: out.boolVal = *n ? VARIANT_TRUE : VARIANT_FALSE; break;
      default: return DISP_E_TYPEMISMATCH;
    }
  }
  // The result is complete by now, so a failed conversion leaves dest as it was, and dest may be
  // the same variant as src.
  VariantClear(dest);
  *dest = out;
  return S_OK;
}

Variant Variant::boolean(bool b) {
  Variant v;
  v.v_.vt = VT_BOOL;
  v.v_.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

Variant Variant::i2(std::int16_t value) {
  Variant v;
  v.v_.vt = VT_I2;
  v.v_.iVal = value;
  return v;
}

// Starts empty because VariantCopy clears its destination, which must hold a valid tag by then. If
// the string can't be allocated, the copy is VT_EMPTY.
Variant::Variant(const Variant& other) : Variant() { VariantCopy(&v_, &other.v_); }

Variant& Variant::operator=(const Variant& other) {
  if (this != &other) VariantCopy(&v_, &other.v_);
  return *this;
}

}  // namespace platform::com
