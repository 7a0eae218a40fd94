// The clock port's number reader against std::from_chars: the same double,
// bit for bit, and the same refusals, for every number of the real day's
// orbit and clock file, for fixed-point text of every length around the
// exact path's limit, and for text that is no plain number.

#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "decimalfield.h"
#include "testdata.h"

namespace {

// What from_chars makes of the whole text: false where it fails or stops early.
bool reference(const std::string& text, double& value) {
  value = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// Same verdict, same bits.
void expectSame(const std::string& text) {
  SCOPED_TRACE(text);
  double expected = 0.0;
  double got = 0.0;
  const bool expectedOk = reference(text, expected);
  const bool ok = parseDecimal(text.data(), text.data() + text.size(), got);
  ASSERT_EQ(ok, expectedOk);
  if (!ok) return;
  uint64_t a = 0, b = 0;
  std::memcpy(&a, &expected, sizeof a);
  std::memcpy(&b, &got, sizeof b);
  ASSERT_EQ(a, b) << got << " against " << expected;
}

}  // namespace

TEST(DecimalField, EveryNumberOfTheRealDay) {
  const testsupport::Bytes file =
      testsupport::readBytes(testsupport::dayDir() + "COD0OPSFIN_20230010000_01D_05M_ORB.SP3");
  ASSERT_GT(file.size(), 1000000u);
  size_t numbers = 0;
  const char* p = reinterpret_cast<const char*>(file.data());
  const char* const end = p + file.size();
  while (p < end) {
    const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    if (!lineEnd) lineEnd = end;
    if (*p == 'P' || *p == '*') {
      // The fields after the satellite name or the epoch marker.
      const char* q = p + (*p == 'P' ? 4 : 1);
      while (q < lineEnd) {
        while (q < lineEnd && (*q == ' ' || *q == '\r')) ++q;
        const char* start = q;
        while (q < lineEnd && *q != ' ' && *q != '\r') ++q;
        if (q > start) {
          expectSame(std::string(start, q));
          ++numbers;
        }
      }
    }
    p = lineEnd + 1;
  }
  EXPECT_GT(numbers, 90000u);  // 289 epochs of 77 satellites, 4 numbers each
}

TEST(DecimalField, FixedPointAroundTheExactLimit) {
  std::mt19937_64 random(20230101);
  // 1 to 18 digits with 0 to 17 of them after the point: the exact path
  // below 16 digits, from_chars above.
  for (int digits = 1; digits <= 18; ++digits)
    for (int fraction = 0; fraction < digits; ++fraction)
      for (int k = 0; k < 400; ++k) {
        std::string text = (k & 1) ? "-" : "";
        for (int d = 0; d < digits; ++d) {
          if (d == digits - fraction && fraction > 0) text += '.';
          text += char('0' + random() % 10);
        }
        expectSame(text);
      }
  // The stream's own layout at every magnitude of an orbit [km] and a clock [us].
  char buffer[64];
  std::uniform_real_distribution<double> km(-60000.0, 60000.0);
  for (int k = 0; k < 200000; ++k) {
    std::snprintf(buffer, sizeof buffer, "%.6f", km(random));
    expectSame(buffer);
  }
}

TEST(DecimalField, TextThatIsNoPlainNumber) {
  for (const char* text :
       {"", "-", ".", "-.", "5.", ".5", "-.5", "-5.", "00012.5000", "-0", "-0.000000", "0.0",
        "+1", "--1", "1-", "1.2.3", "1e5", "1E-5", "-1.5e+3", "1e", "e5", "inf", "-inf", "nan",
        "infinity", "0x10", "1,5", " 1", "1 ", "999999.999999", "9007199254740993",
        "123456789012345", "1234567890123456", "0.000000000000001", "0.0000000000000001",
        "1e400", "1e-400", "00000000000000000001"})
    expectSame(text);
}
