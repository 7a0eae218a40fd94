#include "navconverter.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QTime>
#include <algorithm>
#include <charconv>
#include <cmath>

#include "gnsstime.h"
#include "textlines.h"

namespace {

// RINEX 3 navigation layout: the first line holds the satellite, the epoch
// (columns 1-23) and three D19.12 fields; every further line four fields
// after 4 blanks (RINEX 3.04, Table A4 ff.).
constexpr int kFieldWidth = 19;
constexpr int kFirstLineFields[] = {23, 42, 61};
constexpr int kContinuationFields[] = {4, 23, 42, 61};

constexpr int kGpsLines = 8;      // IS-GPS-200 set: 8 lines in RINEX 3
constexpr int kGlonassLines = 4;  // 4 lines up to RINEX 3.04; 3.05 adds a fifth, not sent
constexpr int kGalileoLines = 8;  // Galileo OS SIS ICD set: 8 lines in RINEX 3
constexpr int kGpsLastLineFields = 2;  // transmission time and fit interval; spares are not sent
constexpr int kGalileoLastLineFields = 1;  // transmission time; spares are not sent
constexpr int kGalileoWeekLine = 5;        // IDOT, data sources, GAL week, spare
constexpr int kGalileoWeekField = 2;
constexpr double kGalileoEarliestLead = 7200.0;  // [s] before the epoch, as for GPS

constexpr int kMaxHeaderLines = 5000;
constexpr int kMaxRecordLines = 10;     // longest record of any system has 8 (3.05: BeiDou 8, GLONASS 5)
constexpr int kMaxRecords = 2000000;    // far above a daily merged file (~30000 records)

struct t_field {
  bool present{};
  double value{};
};

// One fixed-width field: blank is "not present"; "D" exponents of the
// Fortran tradition are read like "E".
bool readField(const QByteArray& line, int start, t_field& field) {
  field = t_field{};
  if (start >= line.size()) return true;
  QByteArray text = line.mid(start, kFieldWidth).trimmed();
  if (text.isEmpty()) return true;
  text.replace('D', 'E').replace('d', 'e');
  bool ok = false;
  const double value = text.toDouble(&ok);
  if (!ok || !std::isfinite(value)) return false;
  field.present = true;
  field.value = value;
  return true;
}

// "%19.11e" of C, independent of the locale: correctly rounded from the
// binary value (exact ties to even) and keeping the sign of a negative zero,
// as published streams have them; QString::asprintf does neither.
QString formatNumber(double v) {
  char buffer[40];
  const std::to_chars_result r =
      std::to_chars(buffer, buffer + sizeof(buffer), v, std::chars_format::scientific, 11);
  return QString::fromLatin1(buffer, int(r.ptr - buffer)).rightJustified(kFieldWidth);
}

QString formatValues(const QVector<t_field>& fields) {
  int last = int(fields.size()) - 1;
  while (last >= 0 && !fields[last].present) --last;  // trailing blanks are left out
  QString out;
  for (int i = 0; i <= last; ++i) out += formatNumber(fields[i].value);
  return out;
}

bool readLineFields(const QByteArray& line, const int* starts, int count, int keep,
                    QVector<t_field>& fields) {
  fields.clear();
  for (int i = 0; i < count && i < keep; ++i) {
    t_field f;
    if (!readField(line, starts[i], f)) return false;
    fields.append(f);
  }
  return true;
}

bool readEpoch(const QByteArray& line, QString& satId, QDateTime& epoch) {
  const QList<QByteArray> tokens = line.left(23).simplified().split(' ');
  if (tokens.size() != 7) return false;
  QByteArray id = line.left(3);
  id.replace(' ', '0');  // "G 1" of older writers
  if (id.size() != 3 || !(id[1] >= '0' && id[1] <= '9') || !(id[2] >= '0' && id[2] <= '9'))
    return false;
  int v[6];
  for (int i = 0; i < 6; ++i) {
    bool ok = false;
    v[i] = tokens[i + 1].toInt(&ok);
    if (!ok) return false;
  }
  const QDate date(v[0], v[1], v[2]);
  const QTime time(v[3], v[4], v[5]);
  if (!date.isValid() || !time.isValid()) return false;
  satId = QString::fromLatin1(id);
  epoch = QDateTime(date, time, Qt::UTC);
  return true;
}

void splitGpsTime(double total, int& week, double& seconds) {
  week = int(std::floor(total / kSecondsPerWeek));
  seconds = total - week * kSecondsPerWeek;
}

class t_recordBuilder {
 public:
  t_recordBuilder(t_navFile& file, const QByteArray& systems)
      : navFile(file), wantedSystems(systems) {}

  void add(const QVector<QByteArray>& lines, int leapSeconds) {
    if (lines.isEmpty()) return;
    const char system = lines[0].at(0);
    if ((system != 'G' && system != 'R' && system != 'E') || !wantedSystems.contains(system)) {
      ++navFile.otherSystemRecords;
      return;
    }
    const int needed = system == 'R' ? kGlonassLines : system == 'E' ? kGalileoLines : kGpsLines;
    t_navRecord record;
    if (lines.size() < needed || !build(lines, needed, system, leapSeconds, record)) {
      ++navFile.skippedRecords;
      return;
    }
    if (navFile.records.size() < kMaxRecords) navFile.records.append(record);
  }

 private:
  bool build(const QVector<QByteArray>& lines, int needed, char system, int leapSeconds,
             t_navRecord& record) const {
    QDateTime epoch;
    if (!readEpoch(lines[0], record.satId, epoch)) return false;
    // GLONASS broadcasts its epoch in UTC(SU); the server speaks GPS time.
    if (system == 'R') epoch = epoch.addSecs(leapSeconds);

    QVector<t_field> fields;
    if (!readLineFields(lines[0], kFirstLineFields, 3, 3, fields)) return false;
    QString text = record.satId + epoch.toString(QStringLiteral(" yyyy MM dd hh mm ss")) +
                   formatValues(fields) + QLatin1Char('\n');
    t_field galWeek;
    t_field transmission;
    for (int i = 1; i < needed; ++i) {
      int keep = 4;
      if (system == 'G' && i == kGpsLines - 1) keep = kGpsLastLineFields;
      if (system == 'E' && i == kGalileoLines - 1) keep = kGalileoLastLineFields;
      if (!readLineFields(lines[i], kContinuationFields, 4, keep, fields)) return false;
      if (system == 'E' && i == kGalileoWeekLine && fields.size() > kGalileoWeekField)
        galWeek = fields[kGalileoWeekField];
      if (system == 'E' && i == kGalileoLines - 1 && !fields.isEmpty()) transmission = fields[0];
      text += QStringLiteral("   ") + formatValues(fields) + QLatin1Char('\n');
    }
    record.text = text.toLatin1();

    toGpsWeekSeconds(epoch, record.epochWeek, record.epochSeconds);
    const double epochTime = gpsTimeOf(record.epochWeek, record.epochSeconds);
    double available = epochTime - (system == 'G' ? kGpsAvailabilityLead : kGlonassAvailabilityLead);
    if (system == 'E') available = galileoTransmission(galWeek, transmission, epochTime);
    splitGpsTime(available, record.availableWeek, record.availableSeconds);
    return true;
  }

  // A Galileo set is first on the air at its transmission time (seconds of
  // the GAL week of the sixth line, aligned with the GPS week; RINEX 3.04,
  // A8), taken in the week nearest to the epoch. Without a plausible value
  // (merged files hold a few that lie hours, even negative seconds, before
  // the epoch): the epoch itself.
  static double galileoTransmission(const t_field& week, const t_field& seconds, double epochTime) {
    // Seconds beyond the week's end occur (a set of toe 604200 s sent at
    // 604900 s): they count on into the next week.
    if (!week.present || !seconds.present || !(std::fabs(seconds.value) <= 2.0 * kSecondsPerWeek) ||
        !(week.value >= 0.0) || !(week.value < 1e5))
      return epochTime;
    double t = gpsTimeOf(int(week.value), seconds.value);
    if (t - epochTime > kSecondsPerWeek / 2.0) t -= kSecondsPerWeek;
    if (epochTime - t > kSecondsPerWeek / 2.0) t += kSecondsPerWeek;
    return t >= epochTime - kGalileoEarliestLead && t <= epochTime + kSecondsPerDay ? t : epochTime;
  }

  t_navFile& navFile;
  QByteArray wantedSystems;
};

QByteArray headerLabel(const QByteArray& line) { return line.mid(60).trimmed(); }

}  // namespace

t_navFile readNavigation(QIODevice& in, int leapSecondsOverride, const QByteArray& systems) {
  t_navFile file;
  QByteArray line;

  if (!readTextLine(in, line) || headerLabel(line) != "RINEX VERSION / TYPE") {
    file.error = QStringLiteral("no RINEX header (first line must be RINEX VERSION / TYPE)");
    return file;
  }
  bool ok = false;
  const double version = line.left(9).trimmed().toDouble(&ok);
  if (!ok || version < 3.0 || version >= 4.0) {
    file.error = QStringLiteral("RINEX version %1 is not 3.0x")
                     .arg(QString::fromLatin1(line.left(9).trimmed()));
    return file;
  }
  if (line.size() < 21 || line.at(20) != 'N') {
    file.error = QStringLiteral("not a navigation file (file type must be N)");
    return file;
  }

  int headerLeap = -1;
  bool endOfHeader = false;
  for (int n = 0; n < kMaxHeaderLines && readTextLine(in, line); ++n) {
    const QByteArray label = headerLabel(line);
    if (label == "LEAP SECONDS") {
      const int value = line.left(6).trimmed().toInt(&ok);
      if (ok) headerLeap = value;
    } else if (label == "END OF HEADER") {
      endOfHeader = true;
      break;
    }
  }
  if (!endOfHeader) {
    file.error = QStringLiteral("no END OF HEADER");
    return file;
  }

  // Records: a line that begins with the system letter starts one, lines
  // that begin with a blank continue it.
  QVector<QVector<QByteArray>> raw;
  QVector<QByteArray> current;
  while (readTextLine(in, line)) {
    if (line.trimmed().isEmpty()) continue;
    if (line.at(0) != ' ') {
      if (!current.isEmpty()) raw.append(current);
      current.clear();
      if (raw.size() >= kMaxRecords) break;
      current.append(line);
    } else if (!current.isEmpty() && current.size() < kMaxRecordLines) {
      current.append(line);
    }
  }
  if (!current.isEmpty()) raw.append(current);

  if (leapSecondsOverride >= 0) {
    file.leapSeconds = leapSecondsOverride;
    file.leapSecondsFromHeader = false;
  } else if (headerLeap >= 0) {
    file.leapSeconds = headerLeap;
    file.leapSecondsFromHeader = true;
  }

  t_recordBuilder builder(file, systems);
  for (const QVector<QByteArray>& lines : raw) {
    int leap = file.leapSeconds;
    if (leapSecondsOverride < 0 && headerLeap < 0) {
      // No header value: the table, at the record's own (UTC) epoch.
      QString id;
      QDateTime epoch;
      leap = readEpoch(lines[0], id, epoch) ? leapSecondsAt(epoch) : 0;
      file.leapSeconds = leap;
    }
    builder.add(lines, leap);
  }

  std::stable_sort(file.records.begin(), file.records.end(),
                   [](const t_navRecord& a, const t_navRecord& b) {
                     return gpsTimeOf(a.availableWeek, a.availableSeconds) <
                            gpsTimeOf(b.availableWeek, b.availableSeconds);
                   });
  return file;
}

t_navFile readNavigationFile(const QString& path, int leapSecondsOverride,
                             const QByteArray& systems) {
  QFile in(path);
  if (!in.open(QIODevice::ReadOnly)) {
    t_navFile file;
    file.error = QStringLiteral("cannot open %1: %2").arg(path, in.errorString());
    return file;
  }
  return readNavigation(in, leapSecondsOverride, systems);
}

QByteArray scheduleLine(const t_navRecord& record) {
  const int firstLineEnd = record.text.indexOf('\n');
  return QByteArray::number(record.availableWeek) + ' ' +
         QByteArray::number(qint64(std::floor(record.availableSeconds))) + ' ' +
         record.text.left(qMin(23, firstLineEnd < 0 ? 23 : firstLineEnd));
}
