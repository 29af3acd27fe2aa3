/*
 * Formats a double by working on its decimal digits as text. FormatFloat prints the magnitude once
 * in scientific form, splits the 15 digits at the decimal point, cuts the fraction to the
 * picture's length and lets carry push a rounding unit leftwards. The sign is put back last, when
 * it is known whether anything but zeros is left.
 */
#include "ocfrontend/core/format_float.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ferrox {

namespace {

struct Picture {
  int integerDigits = 1;
  int decimals = 2;
};

// Counts the zeros on each side of the first point. A second point or any other character drops
// the counts so far and gives the default of one integer digit and two decimals, while an empty
// picture gives zero for both.
Picture parsePicture(std::string_view picture) {
  Picture p{0, 0};
  bool afterPoint = false;
  for (char c : picture) {
    if (c == '.' && !afterPoint) {
      afterPoint = true;
    } else if (c == '0') {
      (afterPoint ? p.decimals : p.integerDigits)++;
    } else {
      return Picture{};
    }
  }
  return p;
}

// Adds one unit in the last place of a string of decimal digits.
bool carry(std::string& digits) {
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return false;
    }
    *it = '0';
  }
  return true;
}

}  // namespace

std::string FormatFloat(double value, std::string_view picture) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  const Picture p = parsePicture(picture);
  const bool negative = std::signbit(value);

  // The value to 15 significant digits: d.dddddddddddddd e exp.
  char buf[40];
  // The buffer has fixed positions because fabs removes the sign: the first digit at 0, the point
  // at 1, fourteen digits from 2, 'e' at 16 and the signed exponent from 17. This first rounding
  // also turns 1.005, stored slightly below that, into exact digits that then round to 1.01.
  std::snprintf(buf, sizeof buf, "%.14e", std::fabs(value));
  std::string digits;
  digits += buf[0];
  digits.append(buf + 2, 14);
  const int exponent = std::atoi(buf + 17);
  const int point = exponent + 1;  // digits before the point

  std::string integer, fraction;
  // For 0.00123 the exponent is -3 and point is -2, so two zeros go before the digits in the
  // fraction.
  if (point <= 0) {
    integer = "0";
    fraction = std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    integer = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    integer = digits.substr(0, static_cast<std::size_t>(point));
    fraction = digits.substr(static_cast<std::size_t>(point));
  }
  // One digit more than the picture asks for is kept to decide the rounding. With 9.996 and "0.00"
  // the fraction is "996"; the 6 is dropped, "99" carries to "00", the integer "9" to "0", and the
  // inserted 1 gives "10.00".
  fraction.resize(static_cast<std::size_t>(p.decimals) + 1, '0');
  const bool roundUp = fraction.back() >= '5';
  fraction.pop_back();
  if (roundUp && carry(fraction) && carry(integer)) integer.insert(integer.begin(), '1');

  std::size_t first = integer.find_first_not_of('0');
  integer = first == std::string::npos ? "" : integer.substr(first);
  if (integer.size() < static_cast<std::size_t>(p.integerDigits))
    integer.insert(0, static_cast<std::size_t>(p.integerDigits) - integer.size(), '0');
  // A picture without integer zeros or decimals would otherwise give an empty text for a value
  // that rounds to zero.
  if (integer.empty() && fraction.empty()) integer = "0";

  // Tested after rounding, so -0.001 with "0.00" gives "0.00" without a minus.
  const bool zero = integer.find_first_not_of('0') == std::string::npos &&
                    fraction.find_first_not_of('0') == std::string::npos;
  std::string out = negative && !zero ? "-" : "";
  out += integer;
  if (p.decimals > 0) out += "." + fraction;
  return out;
}

std::string IntToStr(std::int64_t value) { return std::to_string(value); }

}  // namespace ferrox
