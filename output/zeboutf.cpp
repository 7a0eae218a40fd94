#include "zeboutf.h"

#include <QDir>
#include <QTime>
#include <algorithm>
#include <cmath>

#include "gnsstime.h"
#include "outputfile.h"
#include "utilities.h"

namespace {

// Weeks beyond 9999 (year 2171) no longer fit the four-digit week field of
// the SP3 header; such epochs come only from damaged input.
constexpr int kMaxGpsWeek = 9999;
// Seconds of week further than this from the week are damaged input too;
// the bound keeps every later integer conversion in range.
constexpr double kMaxSecondsOffset = 1.0e9;  // [s]

// Slot length of a minute interval: the number before "min" ("15 min",
// "15min"). 0 when the text names no minute interval or the number is not
// within 1..60.
int slotMinutes(const QString& interval) {
  const int at = interval.indexOf(QLatin1String("min"));
  if (at < 0) return 0;
  bool ok = false;
  const int k = interval.left(at).trimmed().toInt(&ok, 10);
  return ok && k >= 1 && k <= 60 ? k : 0;
}

}  // namespace

zeboutf::zeboutf(const QString& prefix, const QString& extension, const QString& path,
                 const QString& interval, int sampling)
    : sampling(sampling),
      path(path),
      interval(interval),
      extension(extension),
      prefix(prefix) {
  resolvePathVariables(this->path);
  const QChar separator = QDir::separator();
  if (!this->path.isEmpty() && !this->path.endsWith(separator)) this->path += separator;
  text.reserve(8192);  // an epoch of some 90 satellites, with a header
}

zeboutf::~zeboutf() { zeboutf::closeFile(); }

bool zeboutf::normaliseEpoch(int& gpsWeek, double& gpsSeconds) {
  if (!std::isfinite(gpsSeconds) || std::fabs(gpsSeconds) > kMaxSecondsOffset) return false;
  double weeks = std::floor(gpsSeconds / kSecondsPerWeek);
  double seconds = gpsSeconds - weeks * kSecondsPerWeek;
  if (seconds >= kSecondsPerWeek) {  // a tiny negative value rounds up to a full week
    seconds -= kSecondsPerWeek;
    weeks += 1.0;
  }
  if (seconds < 0.0) seconds = 0.0;
  const long long week = static_cast<long long>(gpsWeek) + static_cast<long long>(weeks);
  if (week < 0 || week > kMaxGpsWeek) return false;
  gpsWeek = static_cast<int>(week);
  gpsSeconds = seconds;
  return true;
}

void zeboutf::appendDate(t_textBuffer& line, const QDateTime& epoch) {
  const QDate date = epoch.date();
  const QTime time = epoch.time();
  line.integer(date.year(), 4, '0');
  line.character(' ');
  line.integer(date.month(), 2, '0');
  line.character(' ');
  line.integer(date.day(), 2, '0');
  line.character(' ');
  line.integer(time.hour(), 2, '0');
  line.character(' ');
  line.integer(time.minute(), 2, '0');
}

void zeboutf::flushText() {
  if (file && !text.empty() && file->write(text.data(), qint64(text.size())) != qint64(text.size()))
    ++failedWrites;
  text.clear();
}

int zeboutf::writeEpoch(int gpsWeek, double gpsSeconds, const std::vector<t_preciseRecord>& sats) {
  if (!normaliseEpoch(gpsWeek, gpsSeconds)) return -1;

  // A skipped epoch neither opens nor rotates a file.
  if (sampling != 0 && std::fmod(gpsSeconds, static_cast<double>(sampling)) != 0.0) return -1;
  if (sats.empty()) return 0;

  const QDateTime epoch = fromGpsWeekSeconds(gpsWeek, gpsSeconds);
  text.clear();

  if (nextBoundary.isValid() && epoch >= nextBoundary) {
    closeFile();
    headerWritten = false;
  }

  if (!headerWritten) {
    buildFileName(gpsWeek, epoch);
    // fileAppend is read at every opening, so a change saved during a run
    // applies from the next file on. A file that cannot be opened loses every
    // record until the next boundary, when the next name is tried.
    bool continued = false;
    file = openOutputFile(QFile::decodeName(fileName), &continued);
    if (file && !continued) writeHeader(epoch, sats);
    headerWritten = true;
  }

  const int written = formatEpoch(gpsWeek, gpsSeconds, epoch, sats);
  flushText();
  return written;
}

void zeboutf::closeFile() {
  flushText();
  file.reset();
}

void zeboutf::buildFileName(int gpsWeek, const QDateTime& epoch) {
  const QString suffix = intervalSuffix(epoch, interval, nextBoundary);
  const int dayOfWeek = epoch.date().dayOfWeek() % 7;  // Qt: Monday 1 .. Sunday 7
  const QString name = path + prefix + QString::number(gpsWeek) + QString::number(dayOfWeek) +
                       suffix + extension;
  fileName = QFile::encodeName(name);
}

// Slots of a minute interval of k minutes start at the full hour and every
// k minutes after it; when k does not divide 60 the last slot of the hour is
// shorter (60 mod k minutes), so "7 min" gives slots at 00, 07, ... 49 and a
// last one at 56 that ends with the hour. A minute count that is unreadable
// or outside 1..60 ("0 min", "x min", "90 min") gives daily files, as does
// any text other than "1 hour". The boundary always lies after the epoch.
QString zeboutf::intervalSuffix(const QDateTime& epoch, const QString& interval,
                                QDateTime& nextBoundary) const {
  const QDate day = epoch.date();
  const int hour = epoch.time().hour();
  const QChar hourLetter(QLatin1Char(static_cast<char>('A' + hour)));
  const QDateTime hourStart(day, QTime(hour, 0), Qt::UTC);

  if (const int k = slotMinutes(interval); k > 0) {
    const int start = (epoch.time().minute() / k) * k;
    const int end = std::min(start + k, 60);
    nextBoundary = hourStart.addSecs(end * 60);
    return QStringLiteral("_%1%2").arg(hourLetter).arg(start, 2, 10, QLatin1Char('0'));
  }
  if (interval == QLatin1String("1 hour")) {
    nextBoundary = hourStart.addSecs(3600);
    return QStringLiteral("_%1").arg(hourLetter);
  }
  nextBoundary = QDateTime(day.addDays(1), QTime(0, 0), Qt::UTC);
  return QString();
}
