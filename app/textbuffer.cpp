#include "textbuffer.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace {

// 10^0 .. 10^15: exact as doubles and as integers.
constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
constexpr unsigned long long kIntegerPowers[] = {1ull,
                                                 10ull,
                                                 100ull,
                                                 1000ull,
                                                 10000ull,
                                                 100000ull,
                                                 1000000ull,
                                                 10000000ull,
                                                 100000000ull,
                                                 1000000000ull,
                                                 10000000000ull,
                                                 100000000000ull,
                                                 1000000000000ull,
                                                 10000000000000ull,
                                                 100000000000000ull,
                                                 1000000000000000ull,
                                                 10000000000000000ull};
// 10^0 .. 10^22: every power of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kExactPowers = int(std::size(kExactPowersOfTen)) - 1;
// Scaled values at or beyond this take the exact path: below it the scaled
// value and its integer part fit a long long with room to spare.
constexpr double kFastLimit = 1.0e15;
// Relative error of one rounded multiplication, doubled for margin (2^-52).
constexpr double kProductError = 2.220446049250313e-16;

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The count lowest decimal digits of v, zero-filled, ending just before end,
// two digits per step from the pair table. Blocks of eight digits are split
// off with one 64-bit division by a constant, so that the pairs are taken
// with 32-bit arithmetic.
inline void writeDigits(char* end, unsigned long long v, int count) {
  while (count > 8) {
    const unsigned long long high = v / 100000000ull;
    unsigned block = unsigned(v - high * 100000000ull);
    for (int i = 0; i < 4; ++i) {
      const unsigned pair = block % 100;
      block /= 100;
      end -= 2;
      std::memcpy(end, kDigitPairs + 2 * pair, 2);
    }
    v = high;
    count -= 8;
  }
  // At most eight digits are left, and the callers' v has no more digits
  // than count: it fits 32 bits.
  unsigned w = unsigned(v);
  while (count >= 2) {
    const unsigned pair = w % 100;
    w /= 100;
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * pair, 2);
    count -= 2;
  }
  if (count > 0) *--end = char('0' + w % 10);
}

// Decimal digits of v, at least one.
int digitCount(unsigned long long v) {
  int n = 1;
  while (n < int(std::size(kIntegerPowers)) && v >= kIntegerPowers[n]) ++n;
  return n;
}

}  // namespace

// "%.*f" of value when the result is certain from one multiplication: the
// product |value| x 10^decimals is within kProductError of the exact one, so
// when its fraction is further than that from one half, the exact value
// rounds to the same integer. That integer is split once into the whole part
// and the decimals, and the field is written in place. False where to_chars
// has to decide (ties, near-ties, large values, NaN and infinities).
bool t_textBuffer::fastFixed(double value, int decimals, int width) {
  if (decimals < 0 || decimals >= int(std::size(kPowersOfTen))) return false;
  const double scaled = std::fabs(value) * kPowersOfTen[decimals];
  if (!(scaled < kFastLimit)) return false;
  // Truncation is the floor here: scaled is neither negative nor beyond 2^53.
  const unsigned long long truncated = static_cast<unsigned long long>(scaled);
  const double fraction = scaled - double(truncated);  // exact
  if (std::fabs(fraction - 0.5) <= scaled * kProductError) return false;
  const unsigned long long units = truncated + (fraction > 0.5 ? 1 : 0);
  const bool negative = std::signbit(value);
  const unsigned long long whole = units / kIntegerPowers[decimals];
  const int digits = ::digitCount(whole);
  const int length = int(negative) + digits + (decimals > 0 ? decimals + 1 : 0);
  const int pad = width > length ? width - length : 0;
  char* p = extend(std::size_t(pad + length));
  spaces(p, pad);
  p += pad;
  if (negative) *p++ = '-';
  ::writeDigits(p + digits, whole, digits);
  if (decimals > 0) {
    p[digits] = '.';
    ::writeDigits(p + digits + 1 + decimals, units - whole * kIntegerPowers[decimals], decimals);
  }
  return true;
}

// "%.*e" of value when, as for fastFixed, one multiplication by an exact
// power of ten settles every digit: |value| x 10^(decimals - exponent) is
// brought into [10^decimals, 10^(decimals+1)) and rounded to an integer.
// A rounding that carries into one more digit (9.9...95e-05) gives
// 1.0...0e-04, as printf does. False for zero, ties and near-ties, and
// exponents whose power of ten is not exact as a double.
bool t_textBuffer::fastScientific(double value, int decimals, int width) {
  // The scaled value keeps every digit below 2^53 for up to 15 digits.
  if (decimals < 0 || decimals > 14) return false;
  const double magnitude = std::fabs(value);
  unsigned long long bits = 0;
  std::memcpy(&bits, &magnitude, sizeof bits);
  const int biased = int(bits >> 52);  // the sign bit is clear
  // Zero, subnormals, infinities and NaN take the general path.
  if (biased == 0 || biased == 0x7ff) return false;
  // magnitude >= 2^(biased - 1023), so floor((biased - 1023) log10 2) is the
  // decimal exponent or one less; 78913 / 2^18 is log10 2 closely enough
  // for the exponents that this path takes (an estimate off by one more
  // only sends the value to the general path). The shift floors.
  int exponent = ((biased - 1023) * 78913) >> 18;
  const unsigned long long lowest = kIntegerPowers[decimals];
  const unsigned long long beyond = kIntegerPowers[decimals + 1];
  unsigned long long units = 0;
  for (int attempt = 0;; ++attempt) {
    const int shift = decimals - exponent;
    if (shift < 0 || shift > kExactPowers) return false;
    const double scaled = magnitude * kExactPowersOfTen[shift];
    const unsigned long long truncated = static_cast<unsigned long long>(scaled);
    if (truncated >= beyond) {
      if (attempt > 0) return false;
      ++exponent;
      continue;
    }
    if (truncated < lowest) return false;  // not expected after the estimate
    const double fraction = scaled - double(truncated);  // exact
    if (std::fabs(fraction - 0.5) <= scaled * kProductError) return false;
    units = truncated + (fraction > 0.5 ? 1 : 0);
    break;
  }
  if (units == beyond) {  // 9.99...95 rounded up
    units = lowest;
    ++exponent;
  }
  const bool negative = std::signbit(value);
  const int absExponent = exponent < 0 ? -exponent : exponent;
  if (absExponent > 99) return false;
  const int length = int(negative) + 1 + (decimals > 0 ? decimals + 1 : 0) + 4;
  const int pad = width > length ? width - length : 0;
  char* p = extend(std::size_t(pad + length));
  spaces(p, pad);
  p += pad;
  if (negative) *p++ = '-';
  const unsigned lead = unsigned(units / lowest);
  *p++ = char('0' + lead);
  if (decimals > 0) {
    *p++ = '.';
    ::writeDigits(p + decimals, units - lead * lowest, decimals);
    p += decimals;
  }
  p[0] = 'e';
  p[1] = exponent < 0 ? '-' : '+';
  std::memcpy(p + 2, kDigitPairs + 2 * absExponent, 2);
  return true;
}

void t_textBuffer::grow(std::size_t needed) {
  // Doubling keeps appends amortised constant; an epoch's lines settle the
  // size after the first epochs.
  std::size_t size = room < 64 ? 64 : room;
  while (size < needed) size *= 2;
  std::unique_ptr<char[]> bigger(new char[size]);
  if (length > 0) std::memcpy(bigger.get(), storage.get(), length);
  storage = std::move(bigger);
  room = size;
}

void t_textBuffer::latin1(const QString& s) {
  char* p = extend(std::size_t(s.size()));
  for (const QChar c : s) *p++ = c.unicode() < 0x100 ? char(c.unicode()) : '?';
}

void t_textBuffer::padded(const char* s, int count, int width, char fill) {
  if (fill == '0' && count > 0 && s[0] == '-') {
    character('-');
    ++s;
    --count;
    --width;
  }
  if (width > count) std::memset(extend(std::size_t(width - count)), fill, std::size_t(width - count));
  if (count > 0) std::memcpy(extend(std::size_t(count)), s, std::size_t(count));
}

void t_textBuffer::integer(long long value, int width, char fill) {
  if (value >= 0 && value < 100000000) {  // counts, weeks, dates, IODs
    const int digits = ::digitCount(static_cast<unsigned long long>(value));
    const int pad = width > digits ? width - digits : 0;
    char* p = extend(std::size_t(pad + digits));
    if (fill == '0')
      std::memset(p, '0', std::size_t(pad));
    else
      spaces(p, pad);
    ::writeDigits(p + pad + digits, static_cast<unsigned long long>(value), digits);
    return;
  }
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, value);
  padded(digits, int(r.ptr - digits), width, fill == '0' ? '0' : ' ');
}

void t_textBuffer::fixed(double value, int decimals, int width) {
  if (decimals < 0) decimals = 0;
  if (fastFixed(value, decimals, width)) return;
  // The widest double in "%f" has 309 digits before the point.
  char digits[400];
  if (decimals > 60) decimals = 60;
  const auto r = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed,
                               decimals);
  if (r.ec != std::errc()) return;
  padded(digits, int(r.ptr - digits), width);
}

void t_textBuffer::scientific(double value, int decimals, int width) {
  if (decimals < 0) decimals = 0;
  if (fastScientific(value, decimals, width)) return;
  if (decimals > 60) decimals = 60;
  char digits[96];
  const auto r = std::to_chars(digits, digits + sizeof digits, value,
                               std::chars_format::scientific, decimals);
  if (r.ec != std::errc()) return;
  padded(digits, int(r.ptr - digits), width);
}
