#include "zebrinex.h"

#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>
#include <string>

#include "gnsstime.h"

namespace {

constexpr int kClockWidth = 19;     // columns 41-59 of an "AS" record
constexpr int kClockDecimals = 12;
// SP3 writes 999999.999999 us for "no clock value". Clock RINEX has no such
// marker, so an input clock at or beyond it is left out instead of being
// written as a clock of one second.
constexpr double kSp3NoClock = 999999.0e-6;  // [s]

// Header field of columns 1-60 followed by its label.
std::string headerLine(const std::string& field, const char* label) {
  std::string line = field;
  line.resize(60, ' ');
  return line + label;
}

// The clock [s] as written in columns 41-59, or empty when it cannot be
// written there: not a number, the SP3 "no value" clock, or a magnitude whose
// exponent needs three digits. Values below 1e-99 s are written as zero to keep the two-digit
// exponent.
std::string clockField(double seconds) {
  if (!std::isfinite(seconds) || std::fabs(seconds) >= kSp3NoClock) return {};
  if (std::fabs(seconds) < 1.0e-99) seconds = 0.0;
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << std::scientific << std::setprecision(kClockDecimals) << std::setw(kClockWidth)
       << seconds;
  std::string field = text.str();
  const size_t exponent = field.find('e');
  if (field.size() > static_cast<size_t>(kClockWidth) || exponent == std::string::npos ||
      field.size() - exponent != 4)  // "e", sign, two digits
    return {};
  return field;
}

}  // namespace

zebRinex::zebRinex(const QString& prefix, const QString& extension, const QString& path,
                   const QString& interval, int sampling)
    : zeboutf(prefix, extension, path, interval, sampling) {}

int zebRinex::write(int gpsWeek, double gpsSeconds, const QString& satId,
                    const NEWMAT::ColumnVector& state) {
  if (zeboutf::write(gpsWeek, gpsSeconds, satId, state) != 0) return -1;
  normaliseEpoch(gpsWeek, gpsSeconds);  // accepted by the base, so it succeeds

  // A clock that the record cannot hold is left out rather than written as
  // a line that column readers would misread.
  const std::string clock = clockField(state(4));
  if (clock.empty()) return -1;

  const QDateTime epoch = fromGpsWeekSeconds(gpsWeek, gpsSeconds);
  std::string line = "AS ";
  line += satId.toStdString();
  line += epoch.toString(QStringLiteral("  yyyy MM dd hh mm")).toStdString();
  line += fixedField(std::fmod(gpsSeconds, 60.0), 10, 6);
  line += "  1   ";
  line += clock;
  writeLine(line);
  return 0;
}

// RINEX clock format, version 3.00: the header holds only what a reader needs
// to take the "AS" records.
void zebRinex::writeHeader(const QDateTime& epoch) {
  writeLine(headerLine("     3.00           C", "RINEX VERSION / TYPE"));
  std::string program = "ZEB";
  program.resize(40, ' ');
  std::string date = epoch.toString(QStringLiteral("yyyyMMdd hhmmss")).toStdString();
  writeLine(headerLine(program + date, "PGM / RUN BY / DATE"));
  writeLine(headerLine("     1    AS", "# / TYPES OF DATA"));
  writeLine(headerLine(std::string(), "END OF HEADER"));
}
