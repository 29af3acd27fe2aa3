// The number parsing and formatting of query descriptors, independent of the
// user's locale: the program runs under whatever locale the user has (a
// decimal comma included), and descriptor texts are written with '.'.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lpx {

// The whole text (blanks around it allowed) as an unsigned number of the
// given base; "0x" may lead a hexadecimal one. Anything else gives 0.
std::uint32_t parseUnsigned(std::string_view text, int base);
// The whole text as a 32-bit float; anything else, or a value that is not
// finite, gives nullopt.
std::optional<float> parseFloat(std::string_view text);

// A printf-style format holding literal text, "%%" and at most one
// conversion, applied to one value. The conversion must suit the value:
// f, F, e, E, g, G, a or A for a double; d, i, u, x, X, o or c for an
// integer. A 64-bit value prints whole with an "ll" or "I64" length, and as
// its low 32 bits without one, as the 32-bit caller's argument list gave it.
// '*' widths, "%n", "%s" and any other conversion are refused (nullopt), so a
// format can never read more arguments than it is given. The text is cut to
// kMaxFormattedChars characters. '.' is the decimal point in every locale.
inline constexpr std::size_t kMaxFormattedChars = 259;
std::optional<std::string> formatDouble(std::string_view format, double value);
std::optional<std::string> formatUnsigned32(std::string_view format, std::uint32_t value);
std::optional<std::string> formatUnsigned64(std::string_view format, std::uint64_t value);

}  // namespace lpx
