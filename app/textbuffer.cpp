#include "textbuffer.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace {

constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
// Scaled values at or beyond this take the exact path: below it the scaled
// value and its integer part fit a long long with room to spare.
constexpr double kFastLimit = 1.0e15;
// Relative error of one rounded multiplication, doubled for margin (2^-52).
constexpr double kProductError = 2.220446049250313e-16;

// "%.*f" of value when the result is certain from one multiplication: the
// product |value| x 10^decimals is within kProductError of the exact one, so
// when its fraction is further than that from one half, the exact value
// rounds to the same integer. Returns the length, or -1 where to_chars has to
// decide (ties, near-ties, large values, NaN and infinities).
int fastFixed(double value, int decimals, char* out) {
  if (decimals < 0 || decimals >= int(std::size(kPowersOfTen))) return -1;
  const double scaled = std::fabs(value) * kPowersOfTen[decimals];
  if (!(scaled < kFastLimit)) return -1;
  const double whole = std::floor(scaled);
  const double fraction = scaled - whole;  // exact
  if (std::fabs(fraction - 0.5) <= scaled * kProductError) return -1;
  long long units = static_cast<long long>(whole) + (fraction > 0.5 ? 1 : 0);
  char reversed[32];
  int count = 0;
  for (int i = 0; i < decimals; ++i, units /= 10) reversed[count++] = char('0' + units % 10);
  if (decimals > 0) reversed[count++] = '.';
  do {
    reversed[count++] = char('0' + units % 10);
    units /= 10;
  } while (units > 0);
  int n = 0;
  if (std::signbit(value)) out[n++] = '-';
  while (count > 0) out[n++] = reversed[--count];
  return n;
}

}  // namespace

void t_textBuffer::latin1(const QString& s) {
  for (const QChar c : s) buf.push_back(c.unicode() < 0x100 ? char(c.unicode()) : '?');
}

void t_textBuffer::padded(const char* s, int count, int width, char fill) {
  if (fill == '0' && count > 0 && s[0] == '-') {
    buf.push_back('-');
    ++s;
    --count;
    --width;
  }
  if (width > count) buf.append(static_cast<std::size_t>(width - count), fill);
  buf.append(s, static_cast<std::size_t>(count));
}

void t_textBuffer::integer(long long value, int width, char fill) {
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, value);
  padded(digits, int(r.ptr - digits), width, fill == '0' ? '0' : ' ');
}

void t_textBuffer::fixed(double value, int decimals, int width) {
  if (decimals < 0) decimals = 0;
  char fast[40];
  if (const int n = fastFixed(value, decimals, fast); n >= 0) {
    padded(fast, n, width);
    return;
  }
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
