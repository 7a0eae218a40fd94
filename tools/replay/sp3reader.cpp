/*
 * Turns SP3 text into epochs labelled in GPS time, and can fill in further epochs between them.
 * Reading goes line by line: an epoch line opens an epoch, position lines are appended to its
 * text, and the next epoch line or the end of the input closes it, when it is either kept or
 * counted as skipped. Interpolation parses the text of the kept epochs back into numbers and
 * writes its results in the same columns. It relies on strictly increasing times.
 */
#include "sp3reader.h"

#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <cmath>

#include "gnsstime.h"
#include "navconverter.h"
#include "textlines.h"

namespace {

constexpr int kMaxSatellitesPerEpoch = 300;  // all systems together have fewer
constexpr int kMaxEpochs = 1000000;          // a week at 1 s

// Splits the fields at blanks, not at columns. The second is returned apart from the date and
// time, since QTime resolves only milliseconds, and may reach just below 61 to admit a leap
// second.
bool readEpochLine(const QByteArray& line, QDateTime& epoch, double& second) {
  const QList<QByteArray> tokens = line.mid(1).simplified().split(' ');
  if (tokens.size() < 6) return false;
  int v[5];
  for (int i = 0; i < 5; ++i) {
    bool ok = false;
    v[i] = tokens[i].toInt(&ok);
    if (!ok) return false;
  }
  bool ok = false;
  second = tokens[5].toDouble(&ok);
  if (!ok || !(second >= 0.0 && second < 61.0)) return false;
  const QDate date(v[0], v[1], v[2]);
  if (!date.isValid() || v[3] < 0 || v[3] > 23 || v[4] < 0 || v[4] > 59) return false;
  epoch = QDateTime(date, QTime(v[3], v[4]), Qt::UTC);
  return true;
}

// Offset to add to an epoch of the file's time system to get GPS time [s].
// UTC and GLONASS time need the leap seconds; TAI and BeiDou time are fixed
// offsets (IGS SP3-c/d format description, time system field).
bool offsetToGps(const QByteArray& system, const QDateTime& epoch, double& offset) {
  if (system == "GPS" || system == "GAL" || system == "QZS" || system == "IRN") offset = 0;
  else if (system == "UTC" || system == "GLO") offset = leapSecondsAt(epoch);
  else if (system == "TAI") offset = -19;
  else if (system == "BDT") offset = 14;
  else return false;
  return true;
}

}  // namespace

t_sp3File readSp3(QIODevice& in) {
  t_sp3File file;
  QByteArray line;
  if (!readTextLine(in, line) || line.size() < 3 || line.at(0) != '#' ||
      !(line.at(1) >= 'a' && line.at(1) <= 'd')) {
    file.error = QStringLiteral("no SP3 header (first line must start with #a .. #d)");
    return file;
  }
  const bool hasTimeSystem = line.at(1) >= 'c';
  file.timeSystem = "GPS";
  int percentC = 0;

  t_sp3Epoch current;
  bool inEpoch = false;
  double lastTime = -1e300;
  // Closes the open epoch, if there is one. The comparison with the last kept time is what keeps
  // the epochs strictly increasing: a repeated or earlier epoch is counted as skipped.
  const auto finish = [&] {
    if (!inEpoch) return;
    inEpoch = false;
    const double t = gpsTimeOf(current.week, current.seconds);
    if (current.satellites == 0 || t <= lastTime || file.epochs.size() >= kMaxEpochs) {
      ++file.skippedEpochs;
      return;
    }
    lastTime = t;
    file.epochs.append(current);
  };

  while (readTextLine(in, line)) {
    // Only the first %c line is used for the time system, in columns 9 to 11 counted from 0. A
    // blank field or the placeholder ccc leaves GPS.
    if (line.startsWith("%c") && ++percentC == 1 && hasTimeSystem) {
      const QByteArray system = line.mid(9, 3).trimmed();
      if (!system.isEmpty() && system != "ccc") file.timeSystem = system;
      // No epoch is known yet, so this call only asks whether the system is supported and the
      // offset is thrown away. Passing here is why the later call can ignore its result.
      QDateTime probe;
      double unused = 0;
      if (!offsetToGps(file.timeSystem, probe, unused)) {
        file.error = QStringLiteral("time system %1 is not supported")
                         .arg(QString::fromLatin1(file.timeSystem));
        return file;
      }
      continue;
    }
    if (line.startsWith("EOF")) break;
    if (line.startsWith('*')) {
      finish();
      QDateTime epoch;
      double second = 0;
      // finish() has already closed the epoch before, so the position lines under an unreadable
      // epoch line are dropped too.
      if (!readEpochLine(line, epoch, second)) {
        ++file.skippedEpochs;
        continue;
      }
      double offset = 0;
      offsetToGps(file.timeSystem, epoch, offset);
      const int y = epoch.date().year(), mo = epoch.date().month(), d = epoch.date().day();
      calendarToGpsWeekSeconds(y, mo, d, epoch.time().hour(), epoch.time().minute(),
                               second + offset, current.week, current.seconds);
      // The offset can push the label over a week boundary: 604804 s becomes 4 s of the next week,
      // and -19 s becomes 604781 s of the week before.
      while (current.seconds >= kSecondsPerWeek) {
        current.seconds -= kSecondsPerWeek;
        ++current.week;
      }
      while (current.seconds < 0) {
        current.seconds += kSecondsPerWeek;
        --current.week;
      }
      if (offset == 0) {
        current.text = line + '\n';
      } else {
        // Rewritten in GPS time, in the layout of the epoch line.
        const QDateTime gps = fromGpsWeekSeconds(current.week, current.seconds);
        const double s = std::fmod(current.seconds, 60.0);
        current.text = (gps.toString(QStringLiteral("*  yyyy MM dd hh mm")) +
                        QString::asprintf("%12.8f", s))
                           .toLatin1() +
                       '\n';
      }
      current.satellites = 0;
      inEpoch = true;
      continue;
    }
    if (inEpoch && line.startsWith('P') && line.size() >= 4 &&
        current.satellites < kMaxSatellitesPerEpoch) {
      current.text += line + '\n';
      ++current.satellites;
    }
  }
  // The last epoch has no epoch line after it, so it is closed here.
  finish();
  if (file.epochs.isEmpty() && file.error.isEmpty())
    file.error = QStringLiteral("no epoch with position records");
  return file;
}

t_sp3File readSp3File(const QString& path) {
  QFile in(path);
  if (!in.open(QIODevice::ReadOnly)) {
    t_sp3File file;
    file.error = QStringLiteral("cannot open %1: %2").arg(path, in.errorString());
    return file;
  }
  return readSp3(in);
}

namespace {

constexpr double kNoClock = 999999.0;  // SP3: 999999.999999 marks a clock without value [microseconds]
constexpr int kLagrangePoints = 10;
constexpr int kMaxInterpolatedEpochs = 1000000;  // a week at 1 s
constexpr double kSameTime = 1e-6;               // [s]

bool readField(const QByteArray& line, int column, double& value) {
  const QByteArray field = line.mid(column, 14).trimmed();
  if (field.isEmpty()) return false;
  bool ok = false;
  value = field.toDouble(&ok);
  return ok;
}

// The date type resolves milliseconds at best, so only the whole seconds go through it and the
// fraction is added back: 30.5 gives second 30 plus 0.5.
QByteArray epochLine(int week, double seconds) {
  const QDateTime label = fromGpsWeekSeconds(week, std::floor(seconds));
  const QDate d = label.date();
  const QTime t = label.time();
  return QString::asprintf("*  %4d %2d %2d %2d %2d %11.8f\n", d.year(), d.month(), d.day(), t.hour(),
                           t.minute(), t.second() + (seconds - std::floor(seconds)))
      .toLatin1();
}

// Lagrange polynomial through (times[i], values[i]) at t; times relative to t
// keep the products small.
double lagrange(const double* times, const double* values, int n, double t) {
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    // Each weight is 1 at its own time and 0 at the others. With times -450 and 450 and t = 0 both
    // weights are 0.5, so values 10 and 20 give 15. Two equal times would divide by zero.
    double weight = 1;
    for (int j = 0; j < n; ++j)
      if (j != i) weight *= (t - times[j]) / (times[i] - times[j]);
    sum += weight * values[i];
  }
  return sum;
}

}  // namespace

QVector<t_sp3Position> readPositionLines(const QByteArray& epochText) {
  QVector<t_sp3Position> out;
  for (const QByteArray& line : epochText.split('\n')) {
    if (!line.startsWith('P') || line.size() < 4) continue;
    t_sp3Position p;
    p.satellite = line.mid(1, 3);
    // Fixed columns of the SP3-c/d position record: x, y, z [km], clock [microseconds].
    bool all = true;
    // readField stands before && so that y and z are still read after x has failed. The clock
    // follows as the fourth field, at 4 + 14 * 3 = 46.
    for (int k = 0; k < 3; ++k) all = readField(line, 4 + 14 * k, p.xyz[k]) && all;
    p.hasPosition = all && !(p.xyz[0] == 0 && p.xyz[1] == 0 && p.xyz[2] == 0);
    p.hasClock = readField(line, 46, p.clock) && std::fabs(p.clock) < kNoClock;
    out.append(p);
  }
  return out;
}

t_sp3File interpolateSp3(const t_sp3File& file, double intervalSeconds) {
  t_sp3File out;
  out.timeSystem = file.timeSystem;
  out.skippedEpochs = file.skippedEpochs;
  out.error = file.error;
  const int n = file.epochs.size();
  if (n == 0 || !(intervalSeconds > 0)) return out;

  QVector<double> times(n);
  QVector<QVector<t_sp3Position>> nodes(n);
  for (int i = 0; i < n; ++i) {
    times[i] = gpsTimeOf(file.epochs[i].week, file.epochs[i].seconds);
    nodes[i] = readPositionLines(file.epochs[i].text);
  }
  QVector<double> spacings;
  for (int i = 1; i < n; ++i) spacings.append(times[i] - times[i - 1]);
  std::sort(spacings.begin(), spacings.end());
  // The median, so that a few gaps do not shift it: spacings of 300, 300, 300 and 1200 give 300,
  // and the 1200 s gap then exceeds the limit of 600. A file with one epoch gets 0, but the loop
  // ends before using it.
  const double usualSpacing = spacings.isEmpty() ? 0 : spacings[spacings.size() / 2];

  const auto find = [&nodes](int epoch, const QByteArray& satellite) -> const t_sp3Position* {
    for (const t_sp3Position& p : nodes[epoch])
      if (p.satellite == satellite) return &p;
    return nullptr;
  };

  int before = 0;  // last epoch of the file at or before t
  for (qint64 k = 0; k < kMaxInterpolatedEpochs; ++k) {
    const double t = times[0] + double(k) * intervalSeconds;
    if (t > times[n - 1] + kSameTime) break;
    while (before + 1 < n && times[before + 1] <= t + kSameTime) ++before;
    if (std::fabs(t - times[before]) <= kSameTime) {
      out.epochs.append(file.epochs[before]);
      continue;
    }
    const int after = before + 1;  // exists: t lies before the last epoch
    if (times[after] - times[before] > 2 * usualSpacing + kSameTime) continue;

    const int points = qMin(kLagrangePoints, n);
    // Puts five epochs on each side of t where the file allows: of 96 epochs, before = 50 gives 46
    // to 55, before = 1 gives 0 to 9 and before = 94 gives 86 to 95. The window contains both
    // before and after in each case, which the indices into clocks below depend on.
    const int first = qBound(0, before - (points / 2 - 1), n - points);
    double nodeTimes[kLagrangePoints];
    for (int j = 0; j < points; ++j) nodeTimes[j] = times[first + j] - t;

    t_sp3Epoch epoch;
    epoch.week = int(std::floor(t / kSecondsPerWeek));
    epoch.seconds = t - epoch.week * kSecondsPerWeek;
    epoch.text = epochLine(epoch.week, epoch.seconds);
    for (const t_sp3Position& p : nodes[before]) {
      double values[3][kLagrangePoints];
      double clocks[kLagrangePoints];
      bool usable = true;
      for (int j = 0; j < points && usable; ++j) {
        const t_sp3Position* q = find(first + j, p.satellite);
        usable = q && q->hasPosition && q->hasClock;
        if (!usable) break;
        for (int c = 0; c < 3; ++c) values[c][j] = q->xyz[c];
        clocks[j] = q->clock;
      }
      if (!usable) continue;
      // The share runs from 0 to 1: 300 s into a spacing of 900 s it is 1/3, so clocks of 10 and
      // 16 give 12.
      const double share = (t - times[before]) / (times[after] - times[before]);
      const double clock = clocks[before - first] + share * (clocks[after - first] - clocks[before - first]);
      // The satellite in columns 1 to 3 and fields of 14 characters from column 4 are the layout
      // that readPositionLines expects. The polynomial is evaluated at 0 because nodeTimes are
      // relative to t.
      epoch.text += QString::asprintf("P%-3s%14.6f%14.6f%14.6f%14.6f\n", p.satellite.constData(),
                                      lagrange(nodeTimes, values[0], points, 0),
                                      lagrange(nodeTimes, values[1], points, 0),
                                      lagrange(nodeTimes, values[2], points, 0), clock)
                        .toLatin1();
      ++epoch.satellites;
    }
    if (epoch.satellites > 0) out.epochs.append(epoch);
  }
  return out;
}
