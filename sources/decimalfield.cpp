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

constexpr int kMaxField = 63;  // longest text read as a number [characters]

// SP3 position line columns after the 'P': the satellite, then x, y, z and
// the clock in %14.6f.
constexpr int kNameWidth = 3;
constexpr int kFieldWidth = 14;
constexpr int kPositionFields = 4;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool fromChars(const char* first, const char* last, double& value) {
  double parsed = 0.0;
  const auto result = std::from_chars(first, last, parsed);
  if (result.ec != std::errc() || result.ptr != last) return false;
  value = parsed;
  return true;
}

// One fixed-column field of [p, p + kFieldWidth): a blank, blanks, then
// [-]digits[.digits] up to its end. The number's start in start.
bool fixedField(const char* p, double& value, const char*& start) {
  const char* const end = p + kFieldWidth;
  if (*p != ' ') return false;
  while (p < end && *p == ' ') ++p;
  start = p;
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  uint64_t mantissa = 0;
  int digits = 0;
  while (p < end && isDigit(*p)) {
    mantissa = mantissa * 10 + uint64_t(*p - '0');
    ++digits;
    ++p;
  }
  if (digits == 0) return false;
  int fraction = 0;
  if (p < end && *p == '.') {
    ++p;
    while (p < end && isDigit(*p)) {
      mantissa = mantissa * 10 + uint64_t(*p - '0');
      ++fraction;
      ++p;
    }
    if (fraction == 0) return false;
  }
  if (p != end) return false;
  // At most 13 digits in 14 columns: always the exact path of parseDecimal.
  const double magnitude = double(mantissa) / kPowersOfTen[fraction];
  value = negative ? -magnitude : magnitude;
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

double decimalField(const char* text, int length) {
  if (length <= 0 || length > kMaxField) return 0.0;
  const char* first = text;
  if (*first == '+' && length > 1 && first[1] != '-') ++first;
  double value = 0.0;
  return parseDecimal(first, text + length, value) ? value : 0.0;
}

int splitFields(const char* begin, const char* end, const char** starts, int* lengths, int max) {
  int n = 0;
  const char* p = begin;
  while (n < max) {
    while (p < end && isBlank(*p)) ++p;
    if (p == end) break;
    const char* start = p;
    while (p < end && !isBlank(*p)) ++p;
    starts[n] = start;
    lengths[n] = int(p - start);
    ++n;
  }
  return n;
}

int positionLineFields(const char* text, int length, const char* starts[5], int lengths[5],
                       double values[4]) {
  constexpr int kFixedLength = kNameWidth + kPositionFields * kFieldWidth;
  // The fixed columns: the satellite without blanks, each field ending where
  // the next begins with its blank, the last one followed by a blank or the
  // end of the line; the fields are then exactly what splitFields finds.
  if (length >= kFixedLength && (length == kFixedLength || isBlank(text[kFixedLength]))) {
    bool fixed = !isBlank(text[0]) && !isBlank(text[1]) && !isBlank(text[2]);
    for (int k = 0; fixed && k < kPositionFields; ++k) {
      const char* field = text + kNameWidth + k * kFieldWidth;
      fixed = fixedField(field, values[k], starts[k + 1]);
      lengths[k + 1] = int(field + kFieldWidth - starts[k + 1]);
    }
    if (fixed) {
      starts[0] = text;
      lengths[0] = kNameWidth;
      return kPositionFields + 1;
    }
  }
  const int n = splitFields(text, text + length, starts, lengths, kPositionFields + 1);
  for (int k = 0; k < kPositionFields; ++k)
    values[k] = k + 1 < n ? decimalField(starts[k + 1], lengths[k + 1]) : 0.0;
  return n;
}
