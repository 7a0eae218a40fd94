// The clock port's number reader against std::from_chars: the same double,
// bit for bit, and the same refusals, for every number of the real day's
// orbit and clock file, for fixed-point text of every length around the
// exact path's limit, and for text that is no plain number; its position
// line reader against a plain split at white space, on every position line of
// the day and on those lines with characters changed, taken out or put in.

#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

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

uint64_t bits(double value) {
  uint64_t b = 0;
  std::memcpy(&b, &value, sizeof b);
  return b;
}

// The position line by the plain rule: split at white space, at most five
// fields, fields 1 to 4 through from_chars ('+' before a digit allowed,
// more than 63 characters or unreadable text 0).
struct Fields {
  std::vector<std::string> text;
  double values[4]{};
};

Fields referenceFields(const std::string& line) {
  Fields f;
  size_t p = 0;
  const auto blank = [](char c) { return std::strchr(" \t\n\v\f\r", c) && c != 0; };
  while (f.text.size() < 5) {
    while (p < line.size() && blank(line[p])) ++p;
    if (p == line.size()) break;
    const size_t start = p;
    while (p < line.size() && !blank(line[p])) ++p;
    f.text.push_back(line.substr(start, p - start));
  }
  for (size_t k = 1; k < f.text.size(); ++k) {
    std::string t = f.text[k];
    if (t.size() > 1 && t[0] == '+' && t[1] != '-') t.erase(0, 1);
    double v = 0.0;
    if (f.text[k].size() <= 63 && reference(t, v)) f.values[k - 1] = v;
  }
  return f;
}

void expectSameFields(const std::string& line) {
  SCOPED_TRACE(line);
  const Fields expected = referenceFields(line);
  const char* starts[5];
  int lengths[5];
  double values[4];
  const int n = positionLineFields(line.data(), int(line.size()), starts, lengths, values);
  ASSERT_EQ(n, int(expected.text.size()));
  for (int k = 0; k < n; ++k) ASSERT_EQ(std::string(starts[k], size_t(lengths[k])), expected.text[size_t(k)]);
  for (int k = 0; k < 4; ++k) ASSERT_EQ(bits(values[k]), bits(expected.values[k])) << "field " << k + 1;
}

// The position lines of the real day after their 'P', line ends kept.
std::vector<std::string> positionLines() {
  const testsupport::Bytes file =
      testsupport::readBytes(testsupport::dayDir() + "COD0OPSFIN_20230010000_01D_05M_ORB.SP3");
  std::vector<std::string> lines;
  size_t p = 0;
  while (p < file.size()) {
    size_t end = p;
    while (end < file.size() && file[end] != '\n') ++end;
    if (file[p] == 'P') lines.emplace_back(file.begin() + long(p) + 1, file.begin() + long(end));
    p = end + 1;
  }
  return lines;
}

}  // namespace

TEST(DecimalField, EveryNumberOfTheRealDay) {
  const testsupport::Bytes file =
      testsupport::readBytes(testsupport::dayDir() + "COD0OPSFIN_20230010000_01D_05M_ORB.SP3");
  if (file.empty()) GTEST_SKIP() << "real data not found: set ZEB_TEST_DATA";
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

TEST(DecimalField, EveryPositionLineOfTheRealDay) {
  const std::vector<std::string> lines = positionLines();
  if (lines.empty()) GTEST_SKIP() << "real data not found: set ZEB_TEST_DATA";
  ASSERT_GT(lines.size(), 22000u);  // 289 epochs of 77 satellites
  for (const std::string& line : lines) {
    expectSameFields(line);
    expectSameFields(line + "\r\n");
    expectSameFields(line.substr(0, 59));  // the stream's own lines end at the clock
    expectSameFields(line.substr(0, 59) + "\n");
  }
}

TEST(DecimalField, PositionLinesWithCharactersChanged) {
  const std::vector<std::string> lines = positionLines();
  if (lines.empty()) GTEST_SKIP() << "real data not found: set ZEB_TEST_DATA";
  std::mt19937_64 random(59945);
  const char kTyped[] = " -+.0951e\tx*";
  for (int k = 0; k < 200000; ++k) {
    std::string line = lines[random() % lines.size()].substr(0, 59 + random() % 3);
    for (int edits = 1 + int(random() % 2); edits > 0; --edits) {
      const size_t at = random() % (line.size() + 1);
      const char c = kTyped[random() % (sizeof kTyped - 1)];
      switch (random() % 3) {
        case 0: if (at < line.size()) line[at] = c; break;
        case 1: if (at < line.size()) line.erase(at, 1); break;
        default: line.insert(at, 1, c); break;
      }
    }
    expectSameFields(line);
  }
  for (const char* line : {"", " ", "G01", "G01  13294.139157", "G01 1 2 3 4 5 6",
                           "G01  13294.139157 -16851.109417  15098.239701    230.219391 x",
                           "G01 +13294.139157 -16851.109417  15098.239701    230.219391",
                           "G01  13294.139157-16851.109417   15098.239701    230.219391",
                           " G01 13294.139157 -16851.109417  15098.239701    230.219391"})
    expectSameFields(line);
}
