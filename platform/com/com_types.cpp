/*
 * Turns result codes and GUIDs into text, and GUID text back into a GUID. guidToString and
 * guidFromString use the same 38-character form, so what the first writes the second reads back
 * unchanged.
 */
#include "platform/com/com_types.h"

#include <cstdio>

namespace platform::com {

// Searches the table from the top and returns at the first equal value; a code without a row comes
// back as its hexadecimal number alone.
std::string hresultName(HRESULT h) {
  static const struct {
    HRESULT code;
    const char* name;
  } names[] = {
      {S_OK, "S_OK"},
      {S_FALSE, "S_FALSE"},
      {E_NOTIMPL, "E_NOTIMPL"},
      {E_NOINTERFACE, "E_NOINTERFACE"},
      {E_POINTER, "E_POINTER"},
      {E_FAIL, "E_FAIL"},
      {E_UNEXPECTED, "E_UNEXPECTED"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {E_INVALIDARG, "E_INVALIDARG"},
      {STG_E_READFAULT, "STG_E_READFAULT"},
      {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION"},
      {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE"},
      {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG"},
      {CO_E_DLLNOTFOUND, "CO_E_DLLNOTFOUND"},
      {CO_E_ERRORINDLL, "CO_E_ERRORINDLL"},
      {SELFREG_E_TYPELIB, "SELFREG_E_TYPELIB"},
      {SELFREG_E_CLASS, "SELFREG_E_CLASS"},
      {DISP_E_MEMBERNOTFOUND, "DISP_E_MEMBERNOTFOUND"},
      {DISP_E_TYPEMISMATCH, "DISP_E_TYPEMISMATCH"},
      {DISP_E_UNKNOWNNAME, "DISP_E_UNKNOWNNAME"},
      {DISP_E_NONAMEDARGS, "DISP_E_NONAMEDARGS"},
      {DISP_E_BADVARTYPE, "DISP_E_BADVARTYPE"},
      {DISP_E_OVERFLOW, "DISP_E_OVERFLOW"},
      {DISP_E_BADPARAMCOUNT, "DISP_E_BADPARAMCOUNT"},
  };
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(h));
  for (const auto& n : names)
    if (n.code == h) return std::string(n.name) + " (" + hex + ")";
  return hex;
}

std::string guidToString(const GUID& g) {
  // The text takes 38 characters and its terminator, 39 in all.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

std::optional<GUID> guidFromString(std::string_view t) {
  // With the length fixed here, the loop below can index the text without further bounds checks.
  if (t.size() != 38 || t.front() != '{' || t.back() != '}') return std::nullopt;
  auto hexDigit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::uint8_t bytes[16];
  int n = 0;
  for (std::size_t i = 1; i < 37; ++i) {
    // The dashes of the 8-4-4-4-12 grouping; between them stand 32 digits, which fill the 16 bytes
    // exactly.
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (t[i] != '-') return std::nullopt;
      continue;
    }
    int hi = hexDigit(t[i]), lo = hexDigit(t[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[n++] = static_cast<std::uint8_t>(hi * 16 + lo);
    // A pair of digits uses two characters; the loop's own step covers just one.
    ++i;
  }
  GUID g;
  // The first three fields are printed as numbers, highest byte first, so they are put together by
  // shifts: 01 23 45 67 becomes 0x01234567 on any host. Data4 is plain bytes in text order.
  g.Data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
  g.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  g.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
  return g;
}

}  // namespace platform::com
