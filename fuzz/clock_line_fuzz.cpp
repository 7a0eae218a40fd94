// The clock and orbit port's number reading over arbitrary bytes, checked
// against the plain reading it stands in for:
//   - parseDecimal of any text gives what std::from_chars gives when that
//     consumes the whole text, bit for bit, and refuses the rest;
//   - positionLineFields of any line gives the fields and values of the split
//     at white space followed by decimalField of each, whether or not the
//     line takes the fixed SP3 column path.
// A difference aborts; ASan and UBSan catch reads beyond the line.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decimalfield.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void checkDecimal(const char* first, const char* last) {
  double expected = 0.0;
  const auto result = std::from_chars(first, last, expected);
  const bool whole = result.ec == std::errc() && result.ptr == last;
  double value = 0.0;
  const bool parsed = parseDecimal(first, last, value);
  check(parsed == whole);
  if (whole) check(sameBits(value, expected));
}

void checkPositionLine(const char* text, int length) {
  const char* starts[5] = {};
  int lengths[5] = {};
  double values[4] = {};
  const int n = positionLineFields(text, length, starts, lengths, values);

  const char* plainStarts[5] = {};
  int plainLengths[5] = {};
  const int plain = splitFields(text, text + length, plainStarts, plainLengths, 5);
  check(n == plain);
  for (int k = 0; k < n; ++k) {
    check(starts[k] == plainStarts[k] && lengths[k] == plainLengths[k]);
    check(starts[k] >= text && starts[k] + lengths[k] <= text + length);
  }
  for (int k = 0; k < 4; ++k) {
    const double expected = k + 1 < plain ? decimalField(plainStarts[k + 1], plainLengths[k + 1]) : 0.0;
    check(sameBits(values[k], expected));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each line on its own heap copy, so that a read past its end is caught.
  const char* p = reinterpret_cast<const char*>(data);
  const char* const end = p + size;
  while (p <= end) {
    const char* newline = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    const char* lineEnd = newline ? newline : end;
    const std::vector<char> line(p, lineEnd);
    const char* text = line.data();
    const int length = int(line.size());
    checkDecimal(text, text + length);
    checkPositionLine(text, length);
    if (!newline) break;
    p = newline + 1;
  }
  return 0;
}
