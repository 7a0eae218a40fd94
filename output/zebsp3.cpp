#include "zebsp3.h"

#include <QTime>
#include <cmath>
#include <cstring>
#include <string_view>

#include "gnsstime.h"

namespace {

constexpr int kFieldWidth = 14;  // F14.6 of the position record
constexpr int kFieldDecimals = 6;
// SP3 markers of a missing value: a position component of 0.000000 and a
// clock of 999999.999999 (SP3 format description, position record).
constexpr double kNoPosition = 0.0;       // [km]
constexpr double kNoClock = 999999.999999;  // [us]

// Satellite list of header lines 3 to 7: 17 identifiers per line, five
// lines (SP3 "a" to "c" layouts).
constexpr int kIdsPerLine = 17;
constexpr int kListLines = 5;
constexpr int kMaxListed = kIdsPerLine * kListLines;  // 85
constexpr int kGpsListed = 32;                        // G01 to G32, always
constexpr int kMaxGalileo = 36;                       // E01 to E36

// Lines 8 to 22 of the header: accuracy 0 ("unknown") for every listed
// satellite and the fixed type, float, integer and comment lines.
constexpr const char* kConstantHeader[] = {
    "++         0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0",
    "++         0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0",
    "++         0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0",
    "++         0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0",
    "++         0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0",
    "%c cc cc ccc ccc cccc cccc cccc cccc ccccc ccccc ccccc ccccc",
    "%c cc cc ccc ccc cccc cccc cccc cccc ccccc ccccc ccccc ccccc",
    "%f  0.0000000  0.000000000  0.00000000000  0.000000000000000",
    "%f  0.0000000  0.000000000  0.00000000000  0.000000000000000",
    "%i    0    0    0    0      0      0      0      0         0",
    "%i    0    0    0    0      0      0      0      0         0",
    "/*                                                          ",
    "/*                                                          ",
    "/*                                                          ",
    "/*                                                          ",
};

// Galileo number of "E01".."E36", 0 for any other identifier.
int galileoNumber(const char* satId) {
  if (satId[0] != 'E' || satId[1] < '0' || satId[1] > '9' || satId[2] < '0' || satId[2] > '9' ||
      satId[3] != '\0')
    return 0;
  const int number = (satId[1] - '0') * 10 + (satId[2] - '0');
  return number >= 1 && number <= kMaxGalileo ? number : 0;
}

// Columns 5-60 of a P record: X, Y, Z [km] and clock [us] in F14.6. A value
// that is not a number or needs more than its 14 columns is written as the
// format's missing-value marker, so that the fields after it stay where
// column readers expect them.
void positionField(t_textBuffer& line, double value, double missing) {
  const std::size_t start = line.size();
  if (std::isfinite(value)) {
    line.fixed(value, kFieldDecimals, kFieldWidth);
    if (line.size() - start <= std::size_t(kFieldWidth)) return;
    line.truncate(start);
  }
  line.fixed(missing, kFieldDecimals, kFieldWidth);
}

}  // namespace

zebSP3::zebSP3(const QString& prefix, const QString& extension, const QString& path,
               const QString& interval, int sampling)
    : zeboutf(prefix, extension, path, interval, sampling) {}

int zebSP3::formatEpoch(int gpsWeek, double gpsSeconds, const QDateTime& epoch,
                        const std::vector<t_preciseRecord>& sats) {
  if (gpsWeek != lastGpsWeek || gpsSeconds != lastGpsSeconds) {
    lastGpsWeek = gpsWeek;
    lastGpsSeconds = gpsSeconds;
    text.text("*  ");
    appendDate(text, epoch);
    text.fixed(std::fmod(gpsSeconds, 60.0), 8, 12);
    text.character('\n');
  }
  for (const t_preciseRecord& sat : sats) {
    text.character('P');
    text.text(std::string_view(sat.satId, strnlen(sat.satId, sizeof sat.satId)));
    positionField(text, sat.x / 1000.0, kNoPosition);
    positionField(text, sat.y / 1000.0, kNoPosition);
    positionField(text, sat.z / 1000.0, kNoPosition);
    positionField(text, sat.clock * 1.0e6, kNoClock);
    text.character('\n');
  }
  return int(sats.size());
}

// SP3 version "a" header. Lines 1 and 2 depend on the epoch. The satellite
// list announces G01 to G32, whatever the file will hold, and after them the
// Galileo satellites of the epoch that opens the file, in number order: the
// header is on disk before later epochs are known, so a Galileo satellite
// that first appears later in the file is not listed. GLONASS satellites are
// written as P records without being listed. The list never exceeds the 85
// places of lines 3 to 7; every line keeps its 60 columns.
void zebSP3::writeHeader(const QDateTime& epoch, const std::vector<t_preciseRecord>& sats) {
  const QTime time = epoch.time();
  const double secondOfMinute = time.second() + time.msec() / 1000.0;
  text.text("#aP");
  appendDate(text, epoch);
  text.fixed(secondOfMinute, 8, 12);
  text.text("      96 ORBIT IGS05 HLM  IGS\n");

  int week = 0;
  double seconds = 0.0;
  toGpsWeekSeconds(epoch, week, seconds);
  int mjd = 0;
  double fraction = 0.0;
  toMjdAndFraction(epoch, mjd, fraction);
  text.text("## ");
  text.integer(week, 4);
  text.fixed(seconds, 8, 16);
  text.fixed(sampling, 8, 15);
  text.integer(mjd, 6);
  text.fixed(fraction, 13, 16);
  text.character('\n');

  bool galileo[kMaxGalileo + 1] = {};
  for (const t_preciseRecord& sat : sats) galileo[galileoNumber(sat.satId)] = true;
  char listed[kMaxListed][3];
  int count = 0;
  for (int prn = 1; prn <= kGpsListed; ++prn, ++count) {
    listed[count][0] = 'G';
    listed[count][1] = char('0' + prn / 10);
    listed[count][2] = char('0' + prn % 10);
  }
  for (int number = 1; number <= kMaxGalileo && count < kMaxListed; ++number) {
    if (!galileo[number]) continue;
    listed[count][0] = 'E';
    listed[count][1] = char('0' + number / 10);
    listed[count][2] = char('0' + number % 10);
    ++count;
  }
  for (int line = 0; line < kListLines; ++line) {
    if (line == 0) {
      text.text("+  ");
      text.integer(count, 3);
      text.blanks(3);
    } else {
      text.text("+        ");
    }
    for (int i = line * kIdsPerLine; i < (line + 1) * kIdsPerLine; ++i) {
      if (i < count)
        text.text(std::string_view(listed[i], 3));
      else
        text.text("  0");
    }
    text.character('\n');
  }

  for (const char* line : kConstantHeader) {
    text.text(line);
    text.character('\n');
  }
}

void zebSP3::closeFile() {
  if (file) text.text("EOF\n");
  zeboutf::closeFile();
}
