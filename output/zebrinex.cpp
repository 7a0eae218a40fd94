#include "zebrinex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

namespace {

constexpr int kClockWidth = 19;     // columns 41-59 of an "AS" record
constexpr int kClockDecimals = 12;
// SP3 writes 999999.999999 us for "no clock value". Clock RINEX has no such
// marker, so an input clock at or beyond it is left out instead of being
// written as a clock of one second.
constexpr double kSp3NoClock = 999999.0e-6;  // [s]

// Header field of columns 1-60 followed by its label.
void headerLine(t_textBuffer& text, std::string_view field, std::string_view label) {
  text.text(field);
  text.blanks(60 - int(field.size()));
  text.text(label);
  text.character('\n');
}

// Appends the clock [s] as columns 41-59, or nothing and false when it
// cannot be written there: not a number, the SP3 "no value" clock, or a
// magnitude whose exponent needs three digits. Values below 1e-99 s are
// written as zero to keep the two-digit exponent.
bool clockField(t_textBuffer& line, double seconds) {
  if (!std::isfinite(seconds) || std::fabs(seconds) >= kSp3NoClock) return false;
  if (std::fabs(seconds) < 1.0e-99) seconds = 0.0;
  const std::size_t start = line.size();
  line.scientific(seconds, kClockDecimals, kClockWidth);
  const std::string_view field = line.view().substr(start);
  const std::size_t exponent = field.find('e');
  if (field.size() > std::size_t(kClockWidth) || exponent == std::string_view::npos ||
      field.size() - exponent != 4) {  // "e", sign, two digits
    line.truncate(start);
    return false;
  }
  return true;
}

}  // namespace

zebRinex::zebRinex(const QString& prefix, const QString& extension, const QString& path,
                   const QString& interval, int sampling)
    : zeboutf(prefix, extension, path, interval, sampling) {}

int zebRinex::formatEpoch(int /*gpsWeek*/, double gpsSeconds, const QDateTime& epoch,
                          const std::vector<t_preciseRecord>& sats) {
  // Columns 7-40 are the same for every record of the epoch.
  t_textBuffer& out = text;
  const std::size_t before = out.size();
  out.text("  ");
  appendDate(out, epoch);
  out.fixed(std::fmod(gpsSeconds, 60.0), 6, 10);
  out.text("  1   ");
  char fields[64];
  const std::string_view built = out.view().substr(before);
  const std::size_t fieldsSize = std::min(built.size(), sizeof fields);
  std::memcpy(fields, built.data(), fieldsSize);
  const std::string_view epochFields(fields, fieldsSize);
  out.truncate(before);

  int written = 0;
  for (const t_preciseRecord& sat : sats) {
    // A clock that the record cannot hold is left out rather than written as
    // a line that column readers would misread.
    const std::size_t lineStart = out.size();
    out.text("AS ");
    out.text(std::string_view(sat.satId, strnlen(sat.satId, sizeof sat.satId)));
    out.text(epochFields);
    if (!clockField(out, sat.clock)) {
      out.truncate(lineStart);
      continue;
    }
    out.character('\n');
    ++written;
  }
  return written;
}

// RINEX clock format, version 3.00: the header holds only what a reader needs
// to take the "AS" records.
void zebRinex::writeHeader(const QDateTime& epoch, const std::vector<t_preciseRecord>& /*sats*/) {
  headerLine(text, "     3.00           C", "RINEX VERSION / TYPE");
  t_textBuffer field;
  field.text("ZEB");
  field.blanks(37);
  field.integer(epoch.date().year(), 4, '0');
  field.integer(epoch.date().month(), 2, '0');
  field.integer(epoch.date().day(), 2, '0');
  field.character(' ');
  field.integer(epoch.time().hour(), 2, '0');
  field.integer(epoch.time().minute(), 2, '0');
  field.integer(epoch.time().second(), 2, '0');
  headerLine(text, field.view(), "PGM / RUN BY / DATE");
  headerLine(text, "     1    AS", "# / TYPES OF DATA");
  headerLine(text, "", "END OF HEADER");
}
