#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "antex.h"
#include "gnsstime.h"
#include "sunposition.h"
#include "testsupport.h"

namespace {

using NEWMAT::ColumnVector;

constexpr double kDeg = kPi / 180.0;
constexpr double kAu = 149597870700.0;  // [m]

ColumnVector vec(double x, double y, double z) {
  ColumnVector v(3);
  v(1) = x;
  v(2) = y;
  v(3) = z;
  return v;
}
double dot(const ColumnVector& a, const ColumnVector& b) {
  return a(1) * b(1) + a(2) * b(2) + a(3) * b(3);
}
double length(const ColumnVector& a) { return std::sqrt(dot(a, a)); }
ColumnVector crossProduct(const ColumnVector& a, const ColumnVector& b) {
  return vec(a(2) * b(3) - a(3) * b(2), a(3) * b(1) - a(1) * b(3), a(1) * b(2) - a(2) * b(1));
}
double angleDeg(const ColumnVector& a, const ColumnVector& b) {
  return std::atan2(length(crossProduct(a, b)), dot(a, b)) / kDeg;
}

void gpsTime(int y, int mo, int d, int h, int mi, double s, int& week, double& sow) {
  calendarToGpsWeekSeconds(y, mo, d, h, mi, s, week, sow);
}

QString sharedAntex() {
  const QString dir = testsupport::dataDir();
  return dir.isEmpty() ? QString() : dir + QStringLiteral("/antennas/igs20-2023001-subset.atx");
}

// ANTEX 1.4 lines: 60 columns of data, then the label in columns 61-80.
std::string rec(const std::string& data, const std::string& label) {
  std::string line = data;
  line.resize(60, ' ');
  return line + label + "\n";
}

std::string header() {
  return rec("     1.4            M", "ANTEX VERSION / SYST") + rec("A", "PCV TYPE / REFANT") +
         rec("", "END OF HEADER");
}

std::string frequency(const std::string& code, const std::string& neu) {
  return rec("   " + code, "START OF FREQUENCY") + rec(neu, "NORTH / EAST / UP") +
         "   NOAZI    1.00    2.00    3.00\n" + rec("   " + code, "END OF FREQUENCY");
}

// A two-frequency GPS satellite entry; the validity lines are given whole.
std::string gpsEntry(const std::string& sat, const std::string& validity,
                     const std::string& neu1, const std::string& neu2) {
  return rec("", "START OF ANTENNA") +
         rec("BLOCK IIF           " + sat + "                 G063      2011-036A",
             "TYPE / SERIAL NO") +
         rec("     0.0", "DAZI") + rec("     0.0  17.0   1.0", "ZEN1 / ZEN2 / DZEN") +
         rec("     2", "# OF FREQUENCIES") + validity + frequency("G01", neu1) +
         frequency("G02", neu2) + rec("", "END OF ANTENNA");
}

std::string validFrom(const std::string& date) { return rec(date, "VALID FROM"); }
std::string validUntil(const std::string& date) { return rec(date, "VALID UNTIL"); }

const std::string kFrom2011 = validFrom("  2011     7    16     0     0    0.0000000");

bool writeFile(const QString& path, const std::string& text) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  return f.write(text.data(), static_cast<qint64>(text.size())) ==
         static_cast<qint64>(text.size());
}

// 2023-01-01 12:00 GPS: week 2243, Sunday.
constexpr int kWeek = 2243;
constexpr double kNoon = 43200.0;

// Known entries of the shared file, typed from its text.
TEST(AntexFile, KnownEntriesOfTheSharedFile) {
  const QString path = sharedAntex();
  if (path.isEmpty()) GTEST_SKIP() << "no shared data";
  t_antex antex;
  ASSERT_TRUE(antex.load(path));
  // 31 GPS, 24 GLONASS and 28 Galileo satellites; the two receiver entries
  // (NOV750.R4 NONE / NOVS) are not satellites and not faults.
  EXPECT_EQ(antex.satellites().size(), 83u);
  EXPECT_EQ(antex.skippedEntries(), 0);

  struct Row {
    char system;
    int number;
    char freqSystem;
    int freq;
    double x, y, z;  // [m]
  };
  const Row rows[] = {
      {'G', 1, 'G', 1, 0.39400, 0.0, 1.42147},   {'G', 1, 'G', 2, 0.39400, 0.0, 1.42147},
      {'G', 2, 'G', 1, 0.00130, -0.00110, 0.68186}, {'G', 20, 'G', 1, 0.00100, -0.00320, 1.26244},
      {'R', 1, 'R', 2, -0.54500, 0.0, 2.00087},  {'E', 11, 'E', 1, -0.16937, 0.02963, 0.96750},
      {'E', 11, 'E', 5, -0.16980, 0.02585, 0.94758}, {'E', 11, 'E', 7, -0.17011, 0.02701, 0.95368},
      {'E', 11, 'E', 8, -0.16995, 0.02642, 0.94859},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(1, row.system) + std::to_string(row.number) + " " +
                 row.freqSystem + std::to_string(row.freq));
    const auto o = antex.frequencyOffset(row.system, row.number, row.freqSystem, row.freq,
                                         kWeek, kNoon);
    ASSERT_TRUE(o.has_value());
    EXPECT_NEAR(o->x, row.x, 1e-9);
    EXPECT_NEAR(o->y, row.y, 1e-9);
    EXPECT_NEAR(o->z, row.z, 1e-9);
  }
  EXPECT_FALSE(antex.frequencyOffset('G', 1, 'G', 5, kWeek, kNoon)) << "G01 has no L5 block";
  EXPECT_FALSE(antex.frequencyOffset('C', 1, 'C', 1, kWeek, kNoon)) << "no BeiDou entries";
}

// The ionosphere-free combination against the coefficients of the standard
// pairs given to four decimals (GPS L1/L2 2.5457 / -1.5457, Galileo E1/E5b
// 2.4220 / -1.4220, GLONASS G1/G2 81/32 / -49/32 on every channel).
TEST(AntexFile, IonosphereFreeOffsets) {
  const QString path = sharedAntex();
  if (path.isEmpty()) GTEST_SKIP() << "no shared data";
  t_antex antex;
  ASSERT_TRUE(antex.load(path));

  struct Row {
    char system;
    int number;
    int channel;
    double x, y, z;  // [m]
    double tol;      // [m]
  };
  const double e11x = 2.4220 * -0.16937 - 1.4220 * -0.17011;
  const double e11y = 2.4220 * 0.02963 - 1.4220 * 0.02701;
  const double e11z = 2.4220 * 0.96750 - 1.4220 * 0.95368;
  const Row rows[] = {
      // Equal L1 and L2 offsets combine to themselves.
      {'G', 1, 0, 0.39400, 0.0, 1.42147, 1e-9},
      {'R', 1, -7, -0.54500, 0.0, 2.00087, 1e-9},
      {'R', 1, 6, -0.54500, 0.0, 2.00087, 1e-9},
      {'E', 11, 0, e11x, e11y, e11z, 1e-4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(1, row.system) + std::to_string(row.number) + " channel " +
                 std::to_string(row.channel));
    const auto o = antex.ionosphereFreeOffset(row.system, row.number, kWeek, kNoon, row.channel);
    ASSERT_TRUE(o.has_value());
    EXPECT_NEAR(o->x, row.x, row.tol);
    EXPECT_NEAR(o->y, row.y, row.tol);
    EXPECT_NEAR(o->z, row.z, row.tol);
  }
  // E11 E1 and E5b differ by 14 mm in up: combining E1 with E5a (or with
  // zero) would be centimetres to metres off.
  EXPECT_NEAR(e11z, 0.98715, 1e-4);

  const auto gps = ionosphereFreeCoefficients(1575.42e6, 1227.60e6);
  EXPECT_NEAR(gps.c1, 2.5457, 1e-4);
  EXPECT_NEAR(gps.c2, -1.5457, 1e-4);
  for (int k = -7; k <= 6; ++k) {
    SCOPED_TRACE(k);
    const auto glo = ionosphereFreeCoefficients(1602.0e6 + k * 0.5625e6, 1246.0e6 + k * 0.4375e6);
    EXPECT_NEAR(glo.c1, 81.0 / 32.0, 1e-12);
    EXPECT_NEAR(glo.c2, -49.0 / 32.0, 1e-12);
  }
  EXPECT_FALSE(antex.ionosphereFreeOffset('R', 1, kWeek, kNoon, 7)) << "no channel +7";
  EXPECT_FALSE(antex.ionosphereFreeOffset('R', 1, kWeek, kNoon, -8)) << "no channel -8";
  EXPECT_FALSE(antex.ionosphereFreeOffset('C', 1, kWeek, kNoon)) << "no BeiDou pair";
}

// G01's entry runs from 2011-07-16 00:00 to 2024-04-11 23:59:59.9999999.
TEST(AntexFile, ValidityWindowOfTheSharedFile) {
  const QString path = sharedAntex();
  if (path.isEmpty()) GTEST_SKIP() << "no shared data";
  t_antex antex;
  ASSERT_TRUE(antex.load(path));
  struct Row {
    int y, mo, d, h, mi;
    double s;
    bool valid;
  };
  const Row rows[] = {
      {2011, 7, 15, 23, 59, 59.0, false}, {2011, 7, 16, 0, 0, 0.0, true},
      {2024, 4, 11, 23, 59, 59.0, true},  {2024, 4, 12, 0, 0, 1.0, false},
      {2030, 1, 1, 0, 0, 0.0, false},
  };
  for (const Row& row : rows) {
    int week = 0;
    double sow = 0.0;
    gpsTime(row.y, row.mo, row.d, row.h, row.mi, row.s, week, sow);
    SCOPED_TRACE(std::to_string(row.y) + "-" + std::to_string(row.mo) + "-" +
                 std::to_string(row.d));
    EXPECT_EQ(antex.ionosphereFreeOffset('G', 1, week, sow).has_value(), row.valid);
  }
  // G02 has no VALID UNTIL: open-ended.
  int week = 0;
  double sow = 0.0;
  gpsTime(2040, 1, 1, 0, 0, 0.0, week, sow);
  EXPECT_TRUE(antex.ionosphereFreeOffset('G', 2, week, sow).has_value());
}

// A satellite with two consecutive entries (a new calibration) gets the one
// valid at the epoch.
TEST(AntexReader, ConsecutiveEntriesOfOneSatellite) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("two.atx"));
  ASSERT_TRUE(writeFile(
      path, header() +
                gpsEntry("G05", kFrom2011 + validUntil("  2020     1     1     0     0    0.0000000"),
                         "    100.00      0.00   1000.00", "    100.00      0.00   1000.00") +
                gpsEntry("G05", validFrom("  2020     1     1     0     0    0.0000001"),
                         "    200.00      0.00   2000.00", "    200.00      0.00   2000.00")));
  t_antex antex;
  ASSERT_TRUE(antex.load(path));
  int week = 0;
  double sow = 0.0;
  gpsTime(2019, 12, 31, 23, 0, 0.0, week, sow);
  auto o = antex.ionosphereFreeOffset('G', 5, week, sow);
  ASSERT_TRUE(o.has_value());
  EXPECT_NEAR(o->z, 1.0, 1e-9);
  gpsTime(2020, 1, 1, 1, 0, 0.0, week, sow);
  o = antex.ionosphereFreeOffset('G', 5, week, sow);
  ASSERT_TRUE(o.has_value());
  EXPECT_NEAR(o->z, 2.0, 1e-9);
  gpsTime(2010, 1, 1, 0, 0, 0.0, week, sow);
  EXPECT_FALSE(antex.ionosphereFreeOffset('G', 5, week, sow).has_value());
}

// Each broken entry sits between two good ones (G03 before, G04 after): it
// alone is skipped, counted, and never leaks values into its neighbours.
TEST(AntexReader, MalformedEntriesAreSkipped) {
  const std::string neu = "    100.00     20.00   1000.00";
  const std::string good3 = gpsEntry("G03", kFrom2011, neu, neu);
  const std::string good4 = gpsEntry("G04", kFrom2011, neu, neu);
  const std::string ok7 = gpsEntry("G07", kFrom2011, neu, neu);
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = ok7;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  auto without = [&](const std::string& label, int occurrence) {
    std::string text = ok7;
    size_t at = 0;
    for (int i = 0; i <= occurrence; ++i) at = text.find(label, i == 0 ? 0 : at + 1);
    const size_t begin = text.rfind('\n', at) + 1;
    text.erase(begin, text.find('\n', at) + 1 - begin);
    return text;
  };
  struct Row {
    const char* name;
    std::string entry;
  };
  const std::string badNeu = "    100.00     xx.00   1000.00";
  const Row rows[] = {
      {"non-numeric offset", gpsEntry("G07", kFrom2011, neu, badNeu)},
      {"offset line cut short", gpsEntry("G07", kFrom2011, neu, "    100.00")},
      {"bad month in VALID FROM",
       gpsEntry("G07", validFrom("  2011    13    16     0     0    0.0000000"), neu, neu)},
      {"VALID UNTIL before VALID FROM",
       gpsEntry("G07", kFrom2011 + validUntil("  2010     1     1     0     0    0.0000000"), neu,
                neu)},
      {"END OF FREQUENCY of another frequency", replaced("   G02      ", "   G05      ")},
      {"no END OF FREQUENCY", without("END OF FREQUENCY", 0)},
      {"no NORTH / EAST / UP", without("NORTH / EAST / UP", 1)},
      {"no END OF ANTENNA", without("END OF ANTENNA", 0)},
      {"frequency listed twice", gpsEntry("G07", kFrom2011, neu, neu).insert(
                                     gpsEntry("G07", kFrom2011, neu, neu).find("   G02"),
                                     frequency("G01", neu))},
      {"overlong line",
       replaced("   NOAZI    1.00", "   NOAZI" + std::string(t_antex::kMaxLineLength * 3, ' '))},
  };
  QTemporaryDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const QString path = dir.filePath(QStringLiteral("bad.atx"));
    ASSERT_TRUE(writeFile(path, header() + good3 + row.entry + good4));
    t_antex antex;
    ASSERT_TRUE(antex.load(path));
    EXPECT_EQ(antex.skippedEntries(), 1);
    EXPECT_FALSE(antex.ionosphereFreeOffset('G', 7, kWeek, kNoon).has_value());
    ASSERT_EQ(antex.satellites().size(), 2u);
    for (int prn : {3, 4}) {
      const auto o = antex.ionosphereFreeOffset('G', prn, kWeek, kNoon);
      ASSERT_TRUE(o.has_value()) << prn;
      EXPECT_NEAR(o->y, 0.02, 1e-9) << prn;
    }
  }
  // The untouched entry itself loads: the edits above are what breaks them.
  const QString path = dir.filePath(QStringLiteral("good.atx"));
  ASSERT_TRUE(writeFile(path, header() + good3 + ok7 + good4));
  t_antex antex;
  ASSERT_TRUE(antex.load(path));
  EXPECT_EQ(antex.skippedEntries(), 0);
  EXPECT_TRUE(antex.ionosphereFreeOffset('G', 7, kWeek, kNoon).has_value());
}

TEST(AntexReader, TruncatedAndMissingFiles) {
  const std::string neu = "    100.00     20.00   1000.00";
  const std::string full = header() + gpsEntry("G03", kFrom2011, neu, neu) +
                           gpsEntry("G04", kFrom2011, neu, neu);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("cut.atx"));
  // Cut inside the second entry at every line: the first survives, the cut
  // one is counted as skipped.
  const size_t secondStart = full.find("START OF ANTENNA", full.find("G03")) - 60;
  for (size_t cut = full.find('\n', secondStart) + 1; cut < full.size() - 1;
       cut = full.find('\n', cut) + 1) {
    SCOPED_TRACE(cut);
    ASSERT_TRUE(writeFile(path, full.substr(0, cut)));
    t_antex antex;
    ASSERT_TRUE(antex.load(path));
    EXPECT_EQ(antex.satellites().size(), 1u);
    EXPECT_EQ(antex.skippedEntries(), 1);
    EXPECT_TRUE(antex.ionosphereFreeOffset('G', 3, kWeek, kNoon).has_value());
    EXPECT_FALSE(antex.ionosphereFreeOffset('G', 4, kWeek, kNoon).has_value());
  }
  t_antex antex;
  ASSERT_TRUE(writeFile(path, header()));
  EXPECT_FALSE(antex.load(path)) << "no satellite entry";
  EXPECT_FALSE(antex.load(dir.filePath(QStringLiteral("absent.atx"))));
  EXPECT_TRUE(antex.satellites().empty());
  ASSERT_TRUE(writeFile(path, std::string(100000, 'x')));
  EXPECT_FALSE(antex.load(path)) << "one endless line";
}

// Sun ///////////////////////////////////////////////////////////////////////

// Greenwich mean sidereal time, Meeus, Astronomical Algorithms (2nd ed.),
// examples 12.a and 12.b: 1987 April 10 at 0h UT, 13h10m46.3668s; at
// 19h21m00s UT, 8h34m57.0896s.
TEST(SunPosition, SiderealTimeKnownAnswers) {
  struct Row {
    double jd;
    double hours;
  };
  const Row rows[] = {{2446895.5, 13.0 + 10.0 / 60 + 46.3668 / 3600},
                      {2446895.5 + (19.0 + 21.0 / 60) / 24, 8.0 + 34.0 / 60 + 57.0896 / 3600}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.jd);
    const double t = (row.jd - 2451545.0) / 36525.0;
    EXPECT_NEAR(greenwichMeanSiderealTime(t) / kDeg, row.hours * 15.0, 1e-5);  // 0.002 s
  }
}

// Right ascension and declination [deg] of the Sun from the Earth-fixed
// vector, with the sidereal time checked above.
void raDec(const ColumnVector& ecef, int week, double sow, double gpsMinusUtc, double& ra,
           double& dec) {
  const double theta = greenwichMeanSiderealTime(julianCenturiesJ2000(week, sow, -gpsMinusUtc));
  const double x = std::cos(theta) * ecef(1) - std::sin(theta) * ecef(2);
  const double y = std::sin(theta) * ecef(1) + std::cos(theta) * ecef(2);
  ra = std::atan2(y, x) / kDeg;
  if (ra < 0) ra += 360.0;
  dec = std::atan2(ecef(3), std::hypot(x, y)) / kDeg;
}

// Meeus, example 25.a: 1992 October 13.0 TD, apparent right ascension
// 198.38083 deg, declination -7.78507 deg, distance 0.99766 AU. GPS = TT -
// 51.184 s; GPS - UTC was 7 s then.
TEST(SunPosition, MeeusExample) {
  int week = 0;
  double sow = 0.0;
  gpsTime(1992, 10, 12, 23, 59, 60.0 - 51.184, week, sow);
  const ColumnVector sun = sunPositionEcef(week, sow, 7.0);
  double ra = 0.0;
  double dec = 0.0;
  raDec(sun, week, sow, 7.0, ra, dec);
  EXPECT_NEAR((ra - 198.38083) * std::cos(dec * kDeg), 0.0, 0.01);
  EXPECT_NEAR(dec, -7.78507, 0.01);
  EXPECT_NEAR(length(sun) / kAu, 0.99766, 1e-4);
}

// The Astronomical Almanac's times of the 2023 equinox (March 20, 21:24 UT)
// and solstice (June 21, 14:58 UT): declination 0 and the obliquity of date
// (23.4362 deg), right ascension 0 h and 6 h. The declination needs no
// Earth rotation, so it checks the solar part alone.
TEST(SunPosition, EquinoxAndSolstice2023) {
  struct Row {
    int mo, d, h, mi;
    double ra, dec;
  };
  const Row rows[] = {{3, 20, 21, 24, 0.0, 0.0}, {6, 21, 14, 58, 90.0, 23.4362}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mo);
    int week = 0;
    double sow = 0.0;
    gpsTime(2023, row.mo, row.d, row.h, row.mi, 18.0, week, sow);
    const ColumnVector sun = sunPositionEcef(week, sow);
    double ra = 0.0;
    double dec = 0.0;
    raDec(sun, week, sow, 18.0, ra, dec);
    EXPECT_NEAR(dec, row.dec, 0.01);
    EXPECT_NEAR(std::remainder(ra - row.ra, 360.0), 0.0, 0.02);
  }
}

// Against an independent formula: Meeus, Astronomical Algorithms (2nd ed.),
// chapter 25, the Sun of lower accuracy (geometric longitude to the mean
// equinox of date, 0.01 deg) with the aberration (-20.4898" / R) that the
// Almanac's mean longitude includes, mean obliquity of date (22.2), rotated
// to Earth-fixed with the sidereal time checked above.
TEST(SunPosition, AgreesWithMeeus) {
  const int dates[][4] = {{2000, 1, 1, 12}, {2010, 5, 17, 3},  {2017, 1, 1, 0},
                          {2023, 1, 1, 0},  {2023, 1, 1, 13},  {2023, 8, 30, 19},
                          {2031, 11, 2, 7}, {2049, 12, 31, 23}};
  for (const auto& date : dates) {
    SCOPED_TRACE(std::to_string(date[0]) + "-" + std::to_string(date[1]) + "-" +
                 std::to_string(date[2]) + " " + std::to_string(date[3]) + "h");
    int week = 0;
    double sow = 0.0;
    gpsTime(date[0], date[1], date[2], date[3], 0, 0.0, week, sow);
    const double t = julianCenturiesJ2000(week, sow, 51.184);
    const double l0 = 280.46646 + 36000.76983 * t + 0.0003032 * t * t;
    const double mDeg = 357.52911 + 35999.05029 * t - 0.0001537 * t * t;
    const double m = mDeg * kDeg;
    const double e = 0.016708634 - 0.000042037 * t - 0.0000001267 * t * t;
    const double c = (1.914602 - 0.004817 * t - 0.000014 * t * t) * std::sin(m) +
                     (0.019993 - 0.000101 * t) * std::sin(2 * m) + 0.000289 * std::sin(3 * m);
    const double nu = (mDeg + c) * kDeg;
    const double r = 1.000001018 * (1 - e * e) / (1 + e * std::cos(nu)) * kAu;
    const double lambda = (l0 + c - 20.4898 / 3600.0 / (r / kAu)) * kDeg;
    const double eps = (23.0 + 26.0 / 60 + 21.448 / 3600 - 46.8150 / 3600 * t) * kDeg;
    const double theta = greenwichMeanSiderealTime(julianCenturiesJ2000(week, sow, -18.0));
    const double xq = r * std::cos(lambda);
    const double yq = r * std::cos(eps) * std::sin(lambda);
    const ColumnVector expected = vec(std::cos(theta) * xq + std::sin(theta) * yq,
                                      -std::sin(theta) * xq + std::cos(theta) * yq,
                                      r * std::sin(eps) * std::sin(lambda));
    const ColumnVector sun = sunPositionEcef(week, sow);
    EXPECT_LT(angleDeg(sun, expected), 0.02);
    EXPECT_NEAR(length(sun) / length(expected), 1.0, 1e-4);
  }
}

// Satellite frame ///////////////////////////////////////////////////////////

TEST(SatelliteFrame, OrthonormalRightHandedTowardEarth) {
  int week = 0;
  double sow = 0.0;
  gpsTime(2023, 1, 1, 0, 0, 0.0, week, sow);
  const ColumnVector sun = sunPositionEcef(week, sow);
  // SP3 positions of 2023-01-01 00:00 (G01, R01, E11) [km], and points of
  // a GPS orbit all round the Earth.
  std::vector<ColumnVector> positions = {vec(13294.139157e3, -16851.109417e3, 15098.239701e3),
                                         vec(16345.075140e3, -5243.590556e3, -18866.529695e3),
                                         vec(12888.081917e3, -20827.493430e3, 16611.004177e3)};
  for (int k = 0; k < 12; ++k) {
    const double a = k * 30.0 * kDeg;
    positions.push_back(vec(26.56e6 * std::cos(a), 26.56e6 * std::sin(a) * 0.5,
                            26.56e6 * std::sin(a) * 0.866));
  }
  for (const ColumnVector& r : positions) {
    SCOPED_TRACE(std::to_string(r(1)) + " " + std::to_string(r(2)) + " " + std::to_string(r(3)));
    const auto frame = satelliteFrame(r, sun);
    ASSERT_TRUE(frame.has_value());
    const ColumnVector toSun = (sun - r) * (1.0 / length(sun - r));
    EXPECT_NEAR(length(frame->ex), 1.0, 1e-12);
    EXPECT_NEAR(length(frame->ey), 1.0, 1e-12);
    EXPECT_NEAR(length(frame->ez), 1.0, 1e-12);
    EXPECT_NEAR(dot(frame->ex, frame->ey), 0.0, 1e-12);
    EXPECT_NEAR(dot(frame->ey, frame->ez), 0.0, 1e-12);
    EXPECT_NEAR(dot(frame->ez, frame->ex), 0.0, 1e-12);
    EXPECT_LT(length(crossProduct(frame->ex, frame->ey) - frame->ez), 1e-12) << "right-handed";
    EXPECT_NEAR(dot(frame->ez, r), -length(r), 1e-3) << "e_z toward the Earth's centre";
    EXPECT_NEAR(dot(frame->ey, toSun), 0.0, 1e-12) << "e_y normal to the Sun";
    EXPECT_GE(dot(frame->ex, toSun), 0.0) << "the Sun on the +x side";
  }
  // Degenerate: no satellite position, or the Sun exactly behind the Earth.
  EXPECT_FALSE(satelliteFrame(vec(0, 0, 0), sun).has_value());
  EXPECT_FALSE(satelliteFrame(sun * (-26.56e6 / length(sun)), sun).has_value());
  EXPECT_FALSE(satelliteFrame(vec(NAN, 0, 0), sun).has_value());
}

// G01 at its SP3 position: offset (0.394, 0, 1.42147) m. In ECEF it keeps its
// length, points 1.42147 m toward the Earth's centre and 0.394 m along the
// Sun's side of the satellite.
TEST(SatelliteFrame, PhaseCentreOffsetOfG01) {
  const QString path = sharedAntex();
  if (path.isEmpty()) GTEST_SKIP() << "no shared data";
  t_antex antex;
  ASSERT_TRUE(antex.load(path));
  int week = 0;
  double sow = 0.0;
  gpsTime(2023, 1, 1, 0, 0, 0.0, week, sow);
  const ColumnVector r = vec(13294.139157e3, -16851.109417e3, 15098.239701e3);
  const auto d = phaseCentreOffsetEcef(antex, 'G', 1, 0, r, week, sow);
  ASSERT_TRUE(d.has_value());
  EXPECT_NEAR(length(*d), std::hypot(0.394, 1.42147), 1e-9);
  EXPECT_NEAR(dot(*d, r) / length(r), -1.42147, 1e-9);
  const ColumnVector sun = sunPositionEcef(week, sow);
  const ColumnVector toSun = sun - r;
  const ColumnVector ez = r * (-1.0 / length(r));
  ColumnVector inPlane = toSun - ez * dot(toSun, ez);
  inPlane = inPlane * (1.0 / length(inPlane));
  EXPECT_NEAR(dot(*d, inPlane), 0.394, 1e-9);
  EXPECT_FALSE(phaseCentreOffsetEcef(antex, 'G', 1, 0, vec(0, 0, 0), week, sow).has_value());
  EXPECT_FALSE(phaseCentreOffsetEcef(antex, 'G', 33, 0, r, week, sow).has_value());

  // The plain-array form gives the same bits, and none where the other does.
  const double rr[3] = {r(1), r(2), r(3)};
  const double ss[3] = {sun(1), sun(2), sun(3)};
  double plain[3] = {};
  ASSERT_TRUE(phaseCentreOffsetEcef(antex, 'G', 1, 0, rr, ss, week, sow, plain));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(plain[i], (*d)(i + 1)) << i;
  const double zero[3] = {};
  EXPECT_FALSE(phaseCentreOffsetEcef(antex, 'G', 1, 0, zero, ss, week, sow, plain));
  EXPECT_FALSE(phaseCentreOffsetEcef(antex, 'G', 33, 0, rr, ss, week, sow, plain));
}

// Every entry of the shared file is found by its own satellite in the middle
// of its window, and only there; codes outside the file's systems and
// numbers find nothing.
TEST(AntexFile, EveryEntryFoundBySatellite) {
  const QString path = sharedAntex();
  if (path.isEmpty()) GTEST_SKIP() << "no shared data";
  t_antex antex;
  ASSERT_TRUE(antex.load(path));
  ASSERT_GE(antex.satellites().size(), 80u);
  int week = 0;
  double sow = 0.0;
  gpsTime(2023, 1, 1, 12, 0, 0.0, week, sow);
  const double noon = week * kSecondsPerWeek + sow;
  for (const t_antexSatellite& s : antex.satellites()) {
    SCOPED_TRACE(std::string(1, s.system) + std::to_string(s.number));
    const double from = std::isfinite(s.validFrom) ? s.validFrom : noon - 1e9;
    const double until = std::isfinite(s.validUntil) ? s.validUntil : noon + 1e9;
    const t_antexSatellite* found = antex.entryAt(s.system, s.number, (from + until) / 2);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->system, s.system);
    EXPECT_EQ(found->number, s.number);
    if (std::isfinite(s.validFrom)) {
      EXPECT_EQ(antex.entryAt(s.system, s.number, from - 1), nullptr);
    }
  }
  struct Row {
    char system;
    int number;
  };
  for (const Row& row : {Row{'G', 0}, Row{'G', 99}, Row{'G', 100}, Row{'G', -1}, Row{'X', 1},
                         Row{'\0', 1}, Row{'C', 1}}) {
    SCOPED_TRACE(std::string(1, row.system) + std::to_string(row.number));
    EXPECT_EQ(antex.entryAt(row.system, row.number, noon), nullptr);
  }
}

}  // namespace
