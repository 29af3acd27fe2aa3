// BSTR: a UTF-16 string with its length in bytes stored in the four bytes
// before the first character, and a terminator after the last. A null BSTR is
// the empty string.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/com_types.h"

namespace platform::com {

using BSTR = OLECHAR*;

BSTR SysAllocStringLen(const OLECHAR* text, UINT chars);  // text may be null: zeros
void SysFreeString(BSTR s);
UINT SysStringLen(BSTR s);

// Conveniences: a new BSTR of UTF-8 text, and a BSTR as the control's 8-bit
// string (UTF-8 here: the file system's own narrow encoding).
BSTR bstrFromUtf8(std::string_view utf8);
std::string bstrToUtf8(BSTR s);

// Owns one BSTR.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::string_view utf8) : s_(bstrFromUtf8(utf8)) {}
  ~Bstr() { SysFreeString(s_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return s_; }
  BSTR release() {
    BSTR s = s_;
    s_ = nullptr;
    return s;
  }

 private:
  BSTR s_ = nullptr;
};

}  // namespace platform::com
