/*
 * Turns small constant tables into a matching pair of inputs: a broadcast navigation file, and an
 * SP3 file that differs from it by known amounts. Each table row becomes RINEX text, and that same
 * text goes both into the navigation file and through asZebSees, whose parsed ephemeris later
 * gives the satellite's state. The epoch loop of writeSyntheticInput picks the set on the air,
 * adds the errors of kErrors through orbitDifferenceFor and prints the sum. Times are continuous
 * GPS seconds inside and become labels, or week and seconds, only where a format or an ephemeris
 * needs them.
 */
#include "synthetic.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTextStream>
#include <cmath>
#include <map>
#include <memory>
#include <newmat/newmat.h>
#include <vector>

#include "ephglo.h"
#include "ephgps.h"
#include "gnsstime.h"
#include "navconverter.h"

namespace {

constexpr double kGlonassRadius = 25510000.0;   // [m] nominal semi-major axis, GLONASS ICD
constexpr double kGlonassInclination = 64.8 * kPi / 180.0;  // [rad]
constexpr double kGpsRecordSpacing = 7200.0;    // [s] a new GPS set every 2 h
constexpr double kGpsTocOffset = -16.0;         // [s] sets start just before the even hour, as real ones do
constexpr double kGlonassRecordSpacing = 1800.0;  // [s] a new GLONASS set every 30 min

// The plane shifts more than the node: gpsRecord also derives sqrtA, the inclination, Crs and the
// IODE from it, so G02 and G24 share those values.
struct t_gpsSat {
  const char* id;
  int plane;        // 0..5, 60 degrees apart
  double m0;        // [rad] mean anomaly at the first toe
  double ecc;
  double omega;     // [rad] argument of perigee
  double af0;       // [s]
  double af1;       // [s/s]
};

constexpr t_gpsSat kGpsSats[] = {
    {"G02", 0, 0.3, 0.0121, -1.92, 2.302e-4, -5.0e-12},
    {"G05", 1, 1.9, 0.0057, 0.84, -1.184e-4, 3.4e-12},
    {"G07", 2, -2.2, 0.0143, 2.61, 4.073e-4, -9.8e-12},
    {"G12", 3, 0.8, 0.0089, -0.37, -3.226e-4, 1.1e-12},
    {"G15", 4, -0.5, 0.0031, 1.45, 7.29e-6, 6.8e-13},
    {"G19", 5, 2.7, 0.0102, -2.77, 2.580e-4, -2.3e-12},
    {"G24", 0, -1.6, 0.0068, 0.12, -9.81e-5, 4.6e-12},
    {"G30", 2, 1.1, 0.0046, -1.05, 1.531e-4, -7.7e-12},
};

// gammaN is used twice: it is written into each record, and writeSyntheticInput moves clockBias on
// with it from set to set.
struct t_glonassSat {
  const char* id;
  int plane;              // 0..2, 120 degrees apart
  double latitude;        // [rad] argument of latitude at the first epoch
  int frequencyNumber;
  double clockBias;       // [s] -TauN as written in RINEX
  double gammaN;
};

constexpr t_glonassSat kGlonassSats[] = {
    {"R03", 0, 0.4, 5, 2.0483e-5, 0.0},
    {"R07", 0, 2.0, 5, -1.1273e-5, 1.8e-12},
    {"R14", 1, -1.2, -7, 4.4931e-5, 0.0},
    {"R21", 2, 2.9, 4, -6.517e-6, -9.1e-13},
};

struct t_errorRow {
  const char* satId;
  double radial, along, cross, clock;  // [m]
};

// A satellite added to the constellation tables needs a row here. Without one the lookup in
// writeSyntheticInput makes an all-zero entry, and injected.txt does not list the satellite.
constexpr t_errorRow kErrors[] = {
    {"G02", 0.412, -1.250, 0.333, 1.870},  {"G05", -0.287, 0.946, -0.512, -2.415},
    {"G07", 0.155, 1.732, 0.268, 0.652},   {"G12", -0.530, -0.418, 0.905, -1.108},
    {"G15", 0.078, 2.104, -0.347, 3.021},  {"G19", 0.361, -1.587, -0.129, -0.744},
    {"G24", -0.194, 0.623, 0.711, 2.236},  {"G30", 0.249, -0.971, -0.856, -1.593},
    {"R03", 0.512, 1.845, -0.633, 4.210},  {"R07", -0.376, -2.208, 0.447, -3.125},
    {"R14", 0.231, 0.934, 1.102, 1.678},   {"R21", -0.458, -1.371, -0.289, -2.547},
};

// Exactly the 19 columns of a RINEX number: -62.5 becomes -6.250000000000E+01, and a positive
// value gets a leading blank that keeps neighbouring fields apart.
QString field(double v) { return QString::asprintf("%19.12E", v); }

// The label must start in column 61, so the content is padded with blanks or cut to 60 characters.
QString headerLine(const QString& content, const char* label) {
  return content.leftJustified(60, QLatin1Char(' '), true) + QLatin1String(label) +
         QLatin1Char('\n');
}

// The result lies between -pi and pi: 4.0 becomes about -2.283.
double wrapAngle(double a) { return std::remainder(a, 2.0 * kPi); }

// The label is in GPS time, without leap seconds; glonassRecord subtracts them itself. An exact
// week boundary falls on second 0 of the new week.
QDateTime labelOf(double gpsTime) {
  const int week = int(std::floor(gpsTime / kSecondsPerWeek));
  return fromGpsWeekSeconds(week, gpsTime - week * kSecondsPerWeek);
}

double gpsTimeOfLabel(const QDateTime& label) {
  int week = 0;
  double seconds = 0;
  toGpsWeekSeconds(label, week, seconds);
  return gpsTimeOf(week, seconds);
}

// One RINEX 3.04 GPS record at clock reference time toc (GPS time).
QString gpsRecord(const t_gpsSat& sat, int k, double toc, double firstToc) {
  const double sqrtA = 5153.62 + 0.03 * sat.plane;
  const double a = sqrtA * sqrtA;
  const double deltaN = 4.6e-9;
  const double n = std::sqrt(kGpsGM / (a * a * a)) + deltaN;
  const int week = int(std::floor(toc / kSecondsPerWeek));
  const double toe = toc - week * kSecondsPerWeek;
  // Later sets continue the first one: the mean anomaly advances by n * dt and the clock by af1 *
  // dt. For G02 one set later, af0 goes from 2.302e-4 to 2.30164e-4 s.
  const double dt = toc - firstToc;
  // Changes from each set to the next, so that neighbouring sets of a satellite can be told apart.
  // Plane 1 with k = 2 gives 37 + 10 + 11 = 58.
  const int iode = (sat.plane * 37 + k * 5 + 11) % 256;
  // Row 0 holds the clock terms of the epoch line, the other rows the orbit lines in RINEX order.
  // The same iode serves as IODE and IODC. The transmission time in the last row is 30 s before
  // toe, but held at 0 where it would fall into the previous week.
  const double values[8][4] = {
      {sat.af0 + sat.af1 * dt, sat.af1, 0.0, 0.0},
      {double(iode), -62.5 + 4.0 * sat.plane, deltaN, wrapAngle(sat.m0 + n * dt)},
      {-3.3e-6, sat.ecc, 8.4e-6, sqrtA},
      {toe, -2.0e-8, wrapAngle(-2.9 + sat.plane * kPi / 3.0), 1.45e-7},
      {0.9599 + 0.002 * sat.plane, 230.8, sat.omega, -8.0e-9},
      {-1.46e-10, 1.0, double(week), 0.0},
      {2.0, 0.0, 4.656612873077e-9, double(iode)},
      {toe - 30.0 < 0 ? 0.0 : toe - 30.0, 4.0, 0.0, 0.0},
  };
  QString text = QString::fromLatin1(sat.id) + labelOf(toc).toString(QStringLiteral(" yyyy MM dd hh mm ss")) +
                 field(values[0][0]) + field(values[0][1]) + field(values[0][2]) + QLatin1Char('\n');
  for (int line = 1; line < 8; ++line) {
    text += QStringLiteral("    ");
    // The last orbit line has only the transmission time and the fit interval; its two zeros in
    // the table are padding and are not written.
    const int count = line == 7 ? 2 : 4;
    for (int i = 0; i < count; ++i) text += field(values[line][i]);
    text += QLatin1Char('\n');
  }
  return text;
}

// One RINEX 3.04 GLONASS record; its epoch is written in UTC.
QString glonassRecord(const t_glonassSat& sat, double epochGps, int leapSeconds,
                      const double state[6], double clockBias) {
  // With 18 leap seconds, an epoch of 11:45:18 GPS time is written as 11:45:00.
  const QDateTime utc = labelOf(epochGps).addSecs(-leapSeconds);
  int week = 0;
  double sow = 0;
  toGpsWeekSeconds(utc, week, sow);
  // 15 minutes before the epoch, in seconds of the UTC week. The added week keeps the result from
  // going negative: 42300 gives 41400, and 0 gives 603900.
  const double frameTime = std::fmod(sow + kSecondsPerWeek - 900.0, kSecondsPerWeek);
  QString text = QString::fromLatin1(sat.id) + utc.toString(QStringLiteral(" yyyy MM dd hh mm ss")) +
                 field(clockBias) + field(sat.gammaN) + field(frameTime) + QLatin1Char('\n');
  const double extra[3] = {0.0, double(sat.frequencyNumber), 0.0};  // health, k, age
  // One line per axis. RINEX wants km and km/s where state is in metres, and the acceleration
  // column is zero.
  for (int i = 0; i < 3; ++i)
    text += QStringLiteral("    ") + field(state[i] / 1000.0) + field(state[i + 3] / 1000.0) +
            field(0.0) + field(extra[i]) + QLatin1Char('\n');
  return text;
}

// Earth-fixed state of a circular GLONASS orbit [m, m/s].
void glonassInitialState(const t_glonassSat& sat, double epochGps, double state[6]) {
  const double node = sat.plane * 2.0 * kPi / 3.0 + 0.35;
  const double u = sat.latitude;
  const double ci = std::cos(kGlonassInclination), si = std::sin(kGlonassInclination);
  const double cn = std::cos(node), sn = std::sin(node), cu = std::cos(u), su = std::sin(u);
  const double r = kGlonassRadius;
  // Speed of a circular orbit at this radius, about 3953 m/s. vi below is the derivative of xi
  // along the orbit, scaled to this speed.
  const double speed = std::sqrt(kPz90GM / r);
  const double xi[3] = {r * (cu * cn - su * ci * sn), r * (cu * sn + su * ci * cn), r * su * si};
  const double vi[3] = {speed * (-su * cn - cu * ci * sn), speed * (-su * sn + cu * ci * cn),
                        speed * cu * si};
  // Earth rotation angle: any value makes a valid orbit; this one follows the clock.
  const double theta = std::fmod(epochGps, 86164.0905) / 86164.0905 * 2.0 * kPi;
  const double ct = std::cos(theta), st = std::sin(theta);
  state[0] = ct * xi[0] + st * xi[1];
  state[1] = -st * xi[0] + ct * xi[1];
  state[2] = xi[2];
  // In the rotating frame the velocity loses omega x r, up to about 1860 m/s here. The term uses
  // the rotated position, so state[0] and state[1] must be set before this.
  state[3] = ct * vi[0] + st * vi[1] + kPz90Omega * state[1];
  state[4] = -st * vi[0] + ct * vi[1] - kPz90Omega * state[0];
  state[5] = vi[2];
}

// The same header goes before each single record in asZebSees and before the whole file, so both
// are read with the same leap seconds. The creation date comes from the caller, not from the
// system clock.
QString rinexHeader(int leapSeconds, const QDateTime& created) {
  return headerLine(QStringLiteral("     3.04           N: GNSS NAV DATA    M: MIXED"),
                    "RINEX VERSION / TYPE") +
         headerLine(QStringLiteral("zebreplay           ZEB synthetic       ") +
                        created.toString(QStringLiteral("yyyyMMdd hhmmss")) + QStringLiteral(" UTC"),
                    "PGM / RUN BY / DATE") +
         headerLine(QStringLiteral("%1").arg(leapSeconds, 6), "LEAP SECONDS") +
         headerLine(QString(), "END OF HEADER");
}

// The record exactly as ZEB will hold it: through the converter (stream
// form, rounded to 12 digits) and ZEB's own parser.
bool asZebSees(const QString& header, const QString& record, t_navRecord& out,
               std::unique_ptr<t_eph>& eph) {
  // The state is taken from the text and not from the numbers behind it; otherwise the rounding in
  // the file would appear as an extra error in the corrections.
  QByteArray text = (header + record).toLatin1();
  QBuffer buffer(&text);
  buffer.open(QIODevice::ReadOnly);
  const t_navFile file = readNavigation(buffer);
  // Exactly one record must come back. Otherwise out and eph stay untouched and the caller gives
  // up.
  if (!file.error.isEmpty() || file.records.size() != 1) return false;
  out = file.records.first();
  if (out.satId.startsWith(QLatin1Char('R')))
    eph = std::make_unique<t_ephGlo>();
  else
    eph = std::make_unique<t_ephGPS>();
  eph->parseLines(QString::fromLatin1(out.text).split(QLatin1Char('\n'), Qt::SkipEmptyParts));
  return true;
}

// Can be moved but not copied, because it owns its ephemeris. The record tells from when the set
// is on the air, the ephemeris where the satellite is.
struct t_satRecord {
  t_navRecord record;
  std::unique_ptr<t_eph> eph;  // used only for the truth, in time order as ZEB does
};

}  // namespace

// Both the SP3 epochs and injected.txt take their values from here, so the two cannot drift apart.
// The initialiser relies on the member order of t_injectedError.
QVector<t_injectedError> syntheticErrors() {
  QVector<t_injectedError> out;
  for (const t_errorRow& e : kErrors)
    out.append({QString::fromLatin1(e.satId), e.radial, e.along, e.cross, e.clock});
  return out;
}

bool orbitDifferenceFor(const double r[3], const double v[3], double radial, double along,
                        double cross, double d[3]) {
  const double c[3] = {r[1] * v[2] - r[2] * v[1], r[2] * v[0] - r[0] * v[2],
                       r[0] * v[1] - r[1] * v[0]};
  const auto norm = [](const double* x) { return std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]); };
  const double nr = norm(r), nv = norm(v), nc = norm(c);
  // Written as a negated test so that NaN input is refused too.
  if (!(nr > 0 && nv > 0 && nc > 0)) return false;
  // Rows: the three unit directions; solve m d = b by Cramer's rule (the
  // along-track direction is the velocity, not quite normal to r).
  const double m[3][3] = {{r[0] / nr, r[1] / nr, r[2] / nr},
                          {v[0] / nv, v[1] / nv, v[2] / nv},
                          {c[0] / nc, c[1] / nc, c[2] / nc}};
  const double b[3] = {radial, along, cross};
  const auto det = [](const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
           a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  const double dm = det(m);
  // The rows are unit vectors and c is normal to r and v, so dm is the sine of the angle between r
  // and v: close to 1 for a nearly circular orbit, near 0 when they are almost parallel.
  if (std::fabs(dm) < 1e-9) return false;
  // Simply adding the three components along their directions would not do: if r and v are 0.01
  // rad off a right angle, 2 m along-track would leak 2 cm into the radial projection.
  for (int col = 0; col < 3; ++col) {
    double mc[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) mc[i][j] = j == col ? b[i] : m[i][j];
    d[col] = det(mc) / dm;
  }
  return true;
}

// Stops at the first failure with the reason in error. Files written before that point stay in
// dir.
bool writeSyntheticInput(const QString& dir, const t_syntheticOptions& options, QString& error) {
  if (options.epochs < 1 || options.intervalSeconds < 1 || !options.start.isValid()) {
    error = QStringLiteral("synthetic input needs a valid start, at least one epoch and an interval");
    return false;
  }
  if (!QDir().mkpath(dir)) {
    error = QStringLiteral("cannot create %1").arg(dir);
    return false;
  }
  const double start = gpsTimeOfLabel(options.start);
  // The time of the last epoch itself, hence one interval less than there are epochs: 120 epochs
  // of 30 s span 3570 s.
  const double end = start + double(options.epochs - 1) * options.intervalSeconds;
  // One value, taken at the start, serves the whole run, including the UTC epochs of later GLONASS
  // sets.
  const int leap = leapSecondsAt(options.start);
  const QString header = rinexHeader(leap, options.start);

  // The map's sorted order is used for both the SP3 satellite list and the lines of each epoch.
  std::map<QString, std::vector<t_satRecord>> records;
  QString body;

  // GPS: a set every 2 h, each on the air 2 h before its toc.
  const double firstToc = start + kGpsTocOffset;
  for (const t_gpsSat& sat : kGpsSats) {
    // Sets are made as long as they come on the air before the run ends. With the default options
    // and a lead of 2 h these are the tocs 11:59:44 and 13:59:44; the next would start at
    // 13:59:44, after the last epoch.
    for (int k = 0; firstToc + k * kGpsRecordSpacing - kGpsAvailabilityLead <= end; ++k) {
      const QString text = gpsRecord(sat, k, firstToc + k * kGpsRecordSpacing, firstToc);
      t_satRecord r;
      if (!asZebSees(header, text, r.record, r.eph)) {
        error = QStringLiteral("internal: GPS record of %1 does not convert").arg(QLatin1String(sat.id));
        return false;
      }
      body += text;
      records[QString::fromLatin1(sat.id)].push_back(std::move(r));
    }
  }

  // GLONASS: a set every 30 min at quarter past and quarter to (UTC), each
  // integrated on from the one before, on the air 15 min before its epoch.
  const double firstGlonass = start - 900.0 + leap;
  for (const t_glonassSat& sat : kGlonassSats) {
    double state[6];
    glonassInitialState(sat, firstGlonass, state);
    for (int k = 0; firstGlonass + k * kGlonassRecordSpacing - kGlonassAvailabilityLead <= end; ++k) {
      const double epoch = firstGlonass + k * kGlonassRecordSpacing;
      // Follows the clock line of the previous record, so the clock does not jump between sets:
      // for R07 it grows by 1.8e-12 * 1800 s = 3.24e-9 s each time.
      const double bias = sat.clockBias + sat.gammaN * (epoch - firstGlonass);
      const QString text = glonassRecord(sat, epoch, leap, state, bias);
      t_satRecord r;
      // A second ephemeris from the same text does the step to the next set. r.eph is thus first
      // evaluated in the epoch loop, in the time order that t_satRecord asks for.
      std::unique_ptr<t_eph> chain;
      t_navRecord unused;
      if (!asZebSees(header, text, r.record, r.eph) || !asZebSees(header, text, unused, chain)) {
        error = QStringLiteral("internal: GLONASS record of %1 does not convert").arg(QLatin1String(sat.id));
        return false;
      }
      body += text;
      records[QString::fromLatin1(sat.id)].push_back(std::move(r));
      // The next set carries the state this one predicts.
      const double next = epoch + kGlonassRecordSpacing;
      const int week = int(std::floor(next / kSecondsPerWeek));
      // NEWMAT counts from 1: xc(1) to xc(3) are the position and xc(4) the clock, while state
      // counts from 0.
      NEWMAT::ColumnVector xc(4), vv(3);
      chain->stateAt(week, next - week * kSecondsPerWeek, xc, vv);
      for (int i = 0; i < 3; ++i) {
        state[i] = xc(i + 1);
        state[i + 3] = vv(i + 1);
      }
    }
  }

  QFile nav(QDir(dir).filePath(QStringLiteral("synthetic.rnx")));
  if (!nav.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    error = QStringLiteral("cannot write %1").arg(nav.fileName());
    return false;
  }
  nav.write((header + body).toLatin1());
  nav.close();

  // The "precise" epochs: the broadcast state of the set that ZEB uses at
  // that moment (the newest set on the air) plus the injected error.
  std::map<QString, t_injectedError> errors;
  for (const t_injectedError& e : syntheticErrors()) errors[e.satId] = e;
  QString sp3;
  const QDateTime first = labelOf(start);
  int mjd = 0;
  double fraction = 0;
  // For the second SP3 header line: 2024-03-10 12:00 gives day 60379 and fraction 0.5.
  toMjdAndFraction(first, mjd, fraction);
  const int startWeek = int(std::floor(start / kSecondsPerWeek));
  sp3 += QString::asprintf("#dP%4d %2d %2d %2d %2d %11.8f %7d ORBIT IGS20 HLM  ZEB\n",
                           first.date().year(), first.date().month(), first.date().day(),
                           first.time().hour(), first.time().minute(), double(first.time().second()),
                           options.epochs);
  sp3 += QString::asprintf("## %4d %15.8f %14.8f %5d %15.13f\n", startWeek,
                           start - startWeek * kSecondsPerWeek, double(options.intervalSeconds),
                           mjd, fraction);
  QString satList;
  for (const auto& entry : records) satList += entry.first;
  // One such line has room for 17 satellites; the 12 of the tables fit.
  sp3 += QString::asprintf("+   %2d   ", int(records.size())) + satList + QLatin1Char('\n');
  // Declares GPS as the time system, which is what the epoch labels below use.
  sp3 += QStringLiteral("%c M  cc GPS ccc cccc cccc cccc cccc ccccc ccccc ccccc ccccc\n");
  sp3 += QStringLiteral("%c cc cc ccc ccc cccc cccc cccc cccc ccccc ccccc ccccc ccccc\n");
  sp3 += QStringLiteral("%f  1.2500000  1.025000000  0.00000000000  0.000000000000000\n");
  sp3 += QStringLiteral("%i    0    0    0    0      0      0      0      0         0\n");
  sp3 += QStringLiteral("/* Synthetic constellation of zebreplay: broadcast orbits and\n");
  sp3 += QStringLiteral("/* clocks plus the errors listed in injected.txt\n");

  for (int i = 0; i < options.epochs; ++i) {
    const double t = start + double(i) * options.intervalSeconds;
    const int week = int(std::floor(t / kSecondsPerWeek));
    const double sow = t - week * kSecondsPerWeek;
    const QDateTime label = labelOf(t);
    sp3 += QString::asprintf("*  %4d %2d %2d %2d %2d %11.8f\n", label.date().year(),
                             label.date().month(), label.date().day(), label.time().hour(),
                             label.time().minute(), std::fmod(sow, 60.0));
    for (auto& entry : records) {
      // Must end up as the same set that ZEB picks. Otherwise the difference between two sets
      // would come on top of the injected errors.
      t_satRecord* current = nullptr;
      for (t_satRecord& r : entry.second) {
        // A set counts from the very second it goes on the air. With the default start and a
        // GLONASS lead of 15 min, the second set begins at 12:00:18, so the epoch 12:00:00 still
        // uses the first and 12:00:30 the second.
        if (gpsTimeOf(r.record.availableWeek, r.record.availableSeconds) > t) continue;
        if (!current || r.eph->isLaterThan(*current->eph)) current = &r;
      }
      if (!current) continue;
      NEWMAT::ColumnVector xc(4), vv(3);
      current->eph->stateAt(week, sow, xc, vv);
      const double r[3] = {xc(1), xc(2), xc(3)};
      const double v[3] = {vv(1), vv(2), vv(3)};
      const t_injectedError& e = errors[entry.first];
      double d[3];
      if (!orbitDifferenceFor(r, v, e.radial, e.alongTrack, e.crossTrack, d)) continue;
      // The injected clock error is in metres: 1.870 m for G02 is about 6.24 ns. SP3 takes
      // microseconds, and its six decimals resolve 1 mm in position and about 0.3 mm in clock.
      const double clock = xc(4) + e.clock / kSpeedOfLight;
      sp3 += QStringLiteral("P") + entry.first +
             QString::asprintf("%14.6f%14.6f%14.6f%14.6f\n", (r[0] + d[0]) / 1000.0,
                               (r[1] + d[1]) / 1000.0, (r[2] + d[2]) / 1000.0, clock * 1e6);
    }
  }
  sp3 += QStringLiteral("EOF\n");

  QFile sp3File(QDir(dir).filePath(QStringLiteral("synthetic.sp3")));
  if (!sp3File.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    error = QStringLiteral("cannot write %1").arg(sp3File.fileName());
    return false;
  }
  sp3File.write(sp3.toLatin1());
  sp3File.close();

  QFile injected(QDir(dir).filePath(QStringLiteral("injected.txt")));
  if (!injected.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    error = QStringLiteral("cannot write %1").arg(injected.fileName());
    return false;
  }
  QString table = QStringLiteral(
      "# Errors injected into the synthetic precise orbits and clocks:\n"
      "# precise minus broadcast [m]; along-track is along the velocity.\n"
      "# sat   radial    along    cross    clock\n");
  // Three decimals hold the values of kErrors exactly. A finer value would be rounded here but not
  // in the SP3 file.
  for (const t_injectedError& e : syntheticErrors())
    table += QString::asprintf("%s  %7.3f  %7.3f  %7.3f  %7.3f\n", e.satId.toLatin1().constData(),
                               e.radial, e.alongTrack, e.crossTrack, e.clock);
  injected.write(table.toLatin1());
  return true;
}

// A file that cannot be opened gives an empty list, just like one without usable lines.
QVector<t_injectedError> readInjectedErrors(const QString& path) {
  QVector<t_injectedError> out;
  QFile in(path);
  if (!in.open(QIODevice::ReadOnly)) return out;
  // The limit counts comments and blank lines too, so the loop ends even on a file of the wrong
  // kind.
  for (int n = 0; n < 1000 && !in.atEnd(); ++n) {
    const QByteArray line = in.readLine(1024).trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    const QList<QByteArray> t = line.simplified().split(' ');
    if (t.size() < 5) continue;
    t_injectedError e;
    e.satId = QString::fromLatin1(t[0]);
    bool ok[4];
    e.radial = t[1].toDouble(&ok[0]);
    e.alongTrack = t[2].toDouble(&ok[1]);
    e.crossTrack = t[3].toDouble(&ok[2]);
    e.clock = t[4].toDouble(&ok[3]);
    // A line with a bad number is dropped whole; columns after the fifth are ignored.
    if (ok[0] && ok[1] && ok[2] && ok[3]) out.append(e);
  }
  return out;
}
