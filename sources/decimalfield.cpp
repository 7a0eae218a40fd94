#include "decimalfield.h"

#include <charconv>
#include <cstdint>

namespace {

// Below 10^15 every integer is a double (2^53 = 9.007e15), and so is every
// power of ten up to 10^22: the quotient of the two is then one correctly
// rounded IEEE division, the double nearest the decimal text, which is what
// from_chars returns (Clinger's fast path).
constexpr int kMaxExactDigits = 15;
constexpr double kPowersOfTen[kMaxExactDigits + 1] = {
    1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool fromChars(const char* first, const char* last, double& value) {
  double parsed = 0.0;
  const auto result = std::from_chars(first, last, parsed);
  if (result.ec != std::errc() || result.ptr != last) return false;
  value = parsed;
  return true;
}

}  // namespace

bool parseDecimal(const char* first, const char* last, double& value) {
  const char* p = first;
  const bool negative = p < last && *p == '-';
  if (negative) ++p;
  // [-]digits[.digits]: at least one digit on each side of a point.
  uint64_t mantissa = 0;
  int digits = 0;
  while (p < last && isDigit(*p) && digits <= kMaxExactDigits) {
    mantissa = mantissa * 10 + uint64_t(*p - '0');
    ++digits;
    ++p;
  }
  int fraction = 0;
  if (digits > 0 && p < last && *p == '.') {
    ++p;
    while (p < last && isDigit(*p) && digits <= kMaxExactDigits) {
      mantissa = mantissa * 10 + uint64_t(*p - '0');
      ++digits;
      ++fraction;
      ++p;
    }
    if (fraction == 0) return fromChars(first, last, value);
  }
  if (p != last || digits == 0 || digits > kMaxExactDigits) return fromChars(first, last, value);
  const double magnitude = double(mantissa) / kPowersOfTen[fraction];
  value = negative ? -magnitude : magnitude;
  return true;
}
