#include "eph.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <charconv>
#include <climits>
#include <cmath>

#include "gnsstime.h"

namespace {

// Longest token taken as a number [characters]. RINEX 3 navigation fields
// are 19 characters wide (D19.12); anything much longer is not a navigation
// value, and the cap keeps the conversion buffer on the stack.
constexpr int kMaxNumberLength = 64;

// Strict decimal number: [+|-] digits [. digits] [(E|e) [+|-] digits], with
// at least one mantissa digit and the whole token used. No "D" exponents, no
// "inf"/"nan", no hexadecimal.
bool readNumber(QStringView token, double& value) {
  const qsizetype n = token.size();
  if (n == 0 || n > kMaxNumberLength) return false;
  char buffer[kMaxNumberLength];
  qsizetype k = 0;
  qsizetype i = 0;
  const auto at = [&](qsizetype j) { return token[j].unicode(); };
  if (at(i) == '+' || at(i) == '-') {
    if (at(i) == '-') buffer[k++] = '-';  // from_chars takes no '+'
    ++i;
  }
  int mantissaDigits = 0;
  while (i < n && at(i) >= '0' && at(i) <= '9') { buffer[k++] = char(at(i++)); ++mantissaDigits; }
  if (i < n && at(i) == '.') {
    buffer[k++] = '.';
    ++i;
    while (i < n && at(i) >= '0' && at(i) <= '9') { buffer[k++] = char(at(i++)); ++mantissaDigits; }
  }
  if (mantissaDigits == 0) return false;
  bool negativeExponent = false;
  if (i < n && (at(i) == 'E' || at(i) == 'e')) {
    buffer[k++] = 'e';
    ++i;
    if (i < n && (at(i) == '+' || at(i) == '-')) {
      negativeExponent = at(i) == '-';
      buffer[k++] = char(at(i++));
    }
    int exponentDigits = 0;
    while (i < n && at(i) >= '0' && at(i) <= '9') { buffer[k++] = char(at(i++)); ++exponentDigits; }
    if (exponentDigits == 0) return false;
  }
  if (i != n) return false;
  const auto result = std::from_chars(buffer, buffer + k, value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    // With at most 64 mantissa characters only a negative exponent can take
    // the value below the double range: that is 0. Beyond the range above
    // there is no value to read.
    if (!negativeExponent) return false;
    value = 0.0;
    return true;
  }
  return result.ec == std::errc() && result.ptr == buffer + k;
}

}  // namespace

bool t_eph::isLaterThan(const t_eph& other) const {
  return epochGpsWeek > other.epochGpsWeek ||
         (epochGpsWeek == other.epochGpsWeek && epochGpsSeconds > other.epochGpsSeconds);
}

t_eph::t_lineReader::t_lineReader(const QString& line)
    : cursor(line.constData()), lineEnd(line.constData() + line.size()) {}

QStringView t_eph::t_lineReader::nextToken() {
  while (cursor != lineEnd && cursor->isSpace()) ++cursor;
  const QChar* begin = cursor;
  while (cursor != lineEnd && !cursor->isSpace()) ++cursor;
  return QStringView(begin, cursor - begin);
}

double t_eph::t_lineReader::nextNumber() {
  if (failed) return 0.0;
  double value = 0.0;
  if (!readNumber(nextToken(), value)) {
    failed = true;
    return 0.0;
  }
  return value;
}

char t_eph::system() const {
  return satIdText.isEmpty() ? '\0' : char(satIdText.front().toLatin1());
}

bool t_eph::standardState(int, double, double position[3], double velocity[3], double& clock) {
  for (int i = 0; i < 3; ++i) position[i] = velocity[i] = 0.0;
  clock = 0.0;
  return false;
}

void t_eph::setReferenceFromToe(double toe) {
  referenceGpsWeek = epochGpsWeek;
  referenceGpsSeconds = toe;
  const double halfWeek = kSecondsPerWeek / 2.0;
  if (toe - epochGpsSeconds > halfWeek) --referenceGpsWeek;
  if (toe - epochGpsSeconds < -halfWeek) ++referenceGpsWeek;
}

const QString& t_eph::recordLine(const QStringList& lines, int i) {
  static const QString empty;
  return i < lines.size() ? lines[i] : empty;
}

int t_eph::truncateToInt(double value) {
  if (std::isnan(value)) return 0;
  if (value >= double(INT_MAX)) return INT_MAX;
  if (value <= double(INT_MIN)) return INT_MIN;
  return static_cast<int>(value);
}

int t_eph::resolveWeek(int sent, int modulus, double toe, int referenceWeek,
                       double referenceSeconds) {
  if (modulus <= 0) return sent;
  const int offset = ((referenceWeek - sent) % modulus + modulus) % modulus;  // 0..modulus-1
  int week = referenceWeek - offset;
  if (offset > modulus / 2) week += modulus;
  const double halfWeek = kSecondsPerWeek / 2.0;
  const double apart = (double(week) - referenceWeek) * kSecondsPerWeek + toe - referenceSeconds;
  const auto within = [halfWeek](double t) { return t >= -halfWeek && t <= halfWeek; };
  if (apart > halfWeek && within(apart - kSecondsPerWeek)) return week - 1;
  if (apart < -halfWeek && within(apart + kSecondsPerWeek)) return week + 1;
  return week;
}

int t_eph::nearWeek(int week, double t, double t0) {
  const double halfWeek = kSecondsPerWeek / 2.0;
  if (t - t0 > halfWeek) return week - 1;
  if (t - t0 < -halfWeek) return week + 1;
  return week;
}

QString t_eph::satelliteId(char system, int number) {
  return QLatin1Char(system) + QString::number(number).rightJustified(2, QLatin1Char('0'));
}

namespace {

// "%19.11e" of C, locale-free, correctly rounded, keeping the sign of a
// negative zero (the layout of the ephemeris server's records).
void appendNumber(QByteArray& out, double v) {
  constexpr int kFieldWidth = 19;
  char buffer[40];
  const std::to_chars_result r =
      std::to_chars(buffer, buffer + sizeof(buffer), v, std::chars_format::scientific, 11);
  const int length = int(r.ptr - buffer);
  if (length < kFieldWidth) out.append(kFieldWidth - length, ' ');
  out.append(buffer, length);
}

}  // namespace

QByteArray t_eph::rinexFirstLine(std::initializer_list<double> values) const {
  const QDateTime epoch = fromGpsWeekSeconds(epochGpsWeek, epochGpsSeconds);
  QByteArray out =
      satIdText.toLatin1() + epoch.toString(QStringLiteral(" yyyy MM dd hh mm ss")).toLatin1();
  for (const double v : values) appendNumber(out, v);
  out.append('\n');
  return out;
}

QByteArray t_eph::rinexLine(std::initializer_list<double> values) {
  QByteArray out("   ");
  for (const double v : values) appendNumber(out, v);
  out.append('\n');
  return out;
}

void t_eph::readIdAndEpoch(t_lineReader& line) {
  satIdText = line.nextToken().toString();
  int year = truncateToInt(line.nextNumber());
  const int month = truncateToInt(line.nextNumber());
  const int day = truncateToInt(line.nextNumber());
  const int hour = truncateToInt(line.nextNumber());
  const int minute = truncateToInt(line.nextNumber());
  const int second = truncateToInt(line.nextNumber());
  if (year < 100) year += 2000;
  // A calendar label of GPS time: UTC time-spec so that no local-time
  // conversion applies. Impossible dates give Qt's invalid values, which
  // toGpsWeekSeconds turns into week 0.
  const QDateTime epoch(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
  toGpsWeekSeconds(epoch, epochGpsWeek, epochGpsSeconds);
}
