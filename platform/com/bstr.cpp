/*
 * Allocates, measures and frees length-prefixed UTF-16 strings, and converts them from and to
 * UTF-8; callers hold a pointer to the first character, four bytes into the malloc block.
 */
#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/win/text.h"

namespace platform::com {

BSTR SysAllocStringLen(const OLECHAR* text, UINT chars) {
  // Keeps the byte count, prefix and terminator within 32 bits.
  if (chars > (std::numeric_limits<std::uint32_t>::max() - 8) / 2) return nullptr;
  auto* block = static_cast<std::uint8_t*>(std::malloc(4 + (std::size_t{chars} + 1) * 2));
  if (!block) return nullptr;
  std::uint32_t bytes = chars * 2;
  std::memcpy(block, &bytes, 4);
  auto* s = reinterpret_cast<OLECHAR*>(block + 4);
  if (text) std::memcpy(s, text, std::size_t{chars} * 2);
  else std::memset(s, 0, std::size_t{chars} * 2);
  s[chars] = 0;
  return s;
}

void SysFreeString(BSTR s) {
  // Steps back over the prefix to the address malloc gave.
  if (s) std::free(reinterpret_cast<std::uint8_t*>(s) - 4);
}

UINT SysStringLen(BSTR s) {
  if (!s) return 0;
  std::uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<std::uint8_t*>(s) - 4, 4);
  // Taken from the prefix, so embedded zero characters count.
  return bytes / 2;
}

BSTR bstrFromUtf8(std::string_view utf8) {
  std::u16string w = platform::win::utf8ToUtf16(utf8);
  return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

std::string bstrToUtf8(BSTR s) {
  if (!s) return {};
  return platform::win::utf16ToUtf8(std::u16string_view(s, SysStringLen(s)));
}

}  // namespace platform::com
