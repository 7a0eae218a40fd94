#include "zebsp3.h"

#include <QTime>
#include <cmath>
#include <string>

#include "gnsstime.h"

namespace {

constexpr int kFieldWidth = 14;  // F14.6 of the position record
constexpr int kFieldDecimals = 6;
// SP3 markers of a missing value: a position component of 0.000000 and a
// clock of 999999.999999 (SP3 format description, position record).
constexpr double kNoPosition = 0.0;       // [km]
constexpr double kNoClock = 999999.999999;  // [us]

// Lines 3 to 22 of the header: 32 GPS satellites of accuracy 0 and the
// fixed type, float, integer and comment lines.
constexpr const char* kConstantHeader[] = {
    "+   32   G01G02G03G04G05G06G07G08G09G10G11G12G13G14G15G16G17",
    "+        G18G19G20G21G22G23G24G25G26G27G28G29G30G31G32  0  0",
    "+          0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0",
    "+          0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0",
    "+          0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0",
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

std::string integerField(int value, int width) {
  std::string text = std::to_string(value);
  if (text.size() < static_cast<size_t>(width)) text.insert(0, width - text.size(), ' ');
  return text;
}

}  // namespace

zebSP3::zebSP3(const QString& prefix, const QString& extension, const QString& path,
               const QString& interval, int sampling)
    : zeboutf(prefix, extension, path, interval, sampling) {}

int zebSP3::write(int gpsWeek, double gpsSeconds, const QString& satId,
                  const NEWMAT::ColumnVector& state) {
  if (zeboutf::write(gpsWeek, gpsSeconds, satId, state) != 0) return -1;
  normaliseEpoch(gpsWeek, gpsSeconds);  // accepted by the base, so it succeeds

  if (gpsWeek != lastGpsWeek || gpsSeconds != lastGpsSeconds) {
    lastGpsWeek = gpsWeek;
    lastGpsSeconds = gpsSeconds;
    const QDateTime epoch = fromGpsWeekSeconds(gpsWeek, gpsSeconds);
    writeLine(epoch.toString(QStringLiteral("*  yyyy MM dd hh mm")).toStdString() +
              fixedField(std::fmod(gpsSeconds, 60.0), 12, 8));
  }

  // A value that is not a number or needs more than its 14 columns is
  // written as the format's missing-value marker, so that the fields after
  // it stay where column readers expect them.
  const auto field = [](double value, double missing) {
    if (std::isfinite(value)) {
      std::string text = fixedField(value, kFieldWidth, kFieldDecimals);
      if (text.size() <= static_cast<size_t>(kFieldWidth)) return text;
    }
    return fixedField(missing, kFieldWidth, kFieldDecimals);
  };
  std::string line = "P";
  line += satId.toStdString();
  line += field(state(1) / 1000.0, kNoPosition);
  line += field(state(2) / 1000.0, kNoPosition);
  line += field(state(3) / 1000.0, kNoPosition);
  line += field(state(4) * 1.0e6, kNoClock);
  writeLine(line);
  return 0;
}

// SP3 version "a" header. Only lines 1 and 2 depend on the epoch; the rest
// announces 96 epochs and G01 to G32 whatever the file will hold.
void zebSP3::writeHeader(const QDateTime& epoch) {
  const QTime time = epoch.time();
  const double secondOfMinute = time.second() + time.msec() / 1000.0;
  writeLine("#aP" + epoch.toString(QStringLiteral("yyyy MM dd hh mm")).toStdString() +
            fixedField(secondOfMinute, 12, 8) + "      96 ORBIT IGS05 HLM  IGS");

  int week = 0;
  double seconds = 0.0;
  toGpsWeekSeconds(epoch, week, seconds);
  int mjd = 0;
  double fraction = 0.0;
  toMjdAndFraction(epoch, mjd, fraction);
  writeLine("## " + integerField(week, 4) + fixedField(seconds, 16, 8) +
            fixedField(sampling, 15, 8) + integerField(mjd, 6) + fixedField(fraction, 16, 13));

  for (const char* line : kConstantHeader) writeLine(line);
}

void zebSP3::closeFile() {
  writeLine("EOF");
  zeboutf::closeFile();
}
