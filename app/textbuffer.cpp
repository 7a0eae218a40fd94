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
// two digits per step; returns what is left of v (v / 10^count).
unsigned long long writeDigits(char* end, unsigned long long v, int count) {
  while (count >= 2) {
    const unsigned pair = unsigned(v % 100);
    v /= 100;
    end -= 2;
    end[0] = kDigitPairs[2 * pair];
    end[1] = kDigitPairs[2 * pair + 1];
    count -= 2;
  }
  if (count > 0) {
    *--end = char('0' + v % 10);
    v /= 10;
  }
  return v;
}

// Digits before the point of units / 10^decimals, at least one.
int integralDigits(unsigned long long units, int decimals) {
  int n = decimals + 1;
  while (n < int(std::size(kIntegerPowers)) && units >= kIntegerPowers[n]) ++n;
  return n - decimals;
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
  const int digits = ::integralDigits(units, decimals);
  const int length = int(negative) + digits + (decimals > 0 ? decimals + 1 : 0);
  const int pad = width > length ? width - length : 0;
  char* p = extend(std::size_t(pad + length));
  for (int i = 0; i < pad; ++i) *p++ = ' ';
  if (negative) *p++ = '-';
  const unsigned long long integral =
      decimals > 0 ? writeDigits(p + digits + 1 + decimals, units, decimals) : units;
  if (decimals > 0) p[digits] = '.';
  writeDigits(p + digits, integral, digits);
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
  if (decimals > 60) decimals = 60;
  char digits[96];
  const auto r = std::to_chars(digits, digits + sizeof digits, value,
                               std::chars_format::scientific, decimals);
  if (r.ec != std::errc()) return;
  padded(digits, int(r.ptr - digits), width);
}
