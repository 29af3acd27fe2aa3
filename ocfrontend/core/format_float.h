// Numbers as the class library formats them for the readouts: FormatFloat
// with a picture of zeros ("0", "0.0", "0.00", "0000.00", "0.0000") and
// IntToStr. A picture's zeros before the point are the least number of
// integer digits, those after it the exact number of decimals; the value is
// taken to 15 significant digits and rounded half away from zero.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ferrox {

// "INF", "-INF" or "NAN" for a value that is not finite (what the readouts
// never draw); a picture that is not made of zeros and one point formats as
// "0.00" would.
std::string FormatFloat(double value, std::string_view picture);
std::string IntToStr(std::int64_t value);

}  // namespace ferrox
