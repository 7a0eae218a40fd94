#include "sp3reader.h"

#include <QDateTime>
#include <QFile>
#include <cmath>

#include "gnsstime.h"
#include "navconverter.h"
#include "textlines.h"

namespace {

constexpr int kMaxSatellitesPerEpoch = 300;  // all systems together have fewer
constexpr int kMaxEpochs = 1000000;          // a week at 1 s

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
    if (line.startsWith("%c") && ++percentC == 1 && hasTimeSystem) {
      const QByteArray system = line.mid(9, 3).trimmed();
      if (!system.isEmpty() && system != "ccc") file.timeSystem = system;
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
      if (!readEpochLine(line, epoch, second)) {
        ++file.skippedEpochs;
        continue;
      }
      double offset = 0;
      offsetToGps(file.timeSystem, epoch, offset);
      const int y = epoch.date().year(), mo = epoch.date().month(), d = epoch.date().day();
      calendarToGpsWeekSeconds(y, mo, d, epoch.time().hour(), epoch.time().minute(),
                               second + offset, current.week, current.seconds);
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
