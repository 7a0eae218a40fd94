/*
 * Checks how broadcast ephemeris records of GPS, GLONASS and Galileo are parsed, and which
 * satellite positions, velocities and clocks come out of them. Small helpers split record text
 * into lines, parse it into a record object and ask that object for its state at a GPS week and
 * second, through stateAt or standardState. A GLONASS record keeps its integrated state between
 * calls, so the order of requests matters there, and tests take a fresh record or a copy when they
 * need a clean start. Expected values come from fixed numbers, closed formulas, a second
 * integration, and files of real data. The stream of real records is parsed once and shared; tests
 * that need it are skipped when it cannot be opened.
 */
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "ephgal.h"
#include "ephglo.h"
#include "ephgps.h"
#include "glonassorbit.h"
#include "gnsstime.h"
#include "navconverter.h"
#include "testsupport.h"

namespace {

using NEWMAT::ColumnVector;

// Example records in the layout the ephemeris server sends (RINEX 3
// navigation records without header), GPS PRN 32 and GLONASS slot 4 of
// 2008-07-22.
const char* const kGpsRecord = testsupport::kGpsG32Record;

const char* const kGloRecord = testsupport::kGloR04Record;

// Week 1489 begins on Sunday 2008-07-20. Tuesday noon is therefore 2 * 86400 + 43200 = 216000 s,
// and 08:15:14 on the same day is 2 * 86400 + 29714 = 202514 s.
constexpr int kWeek = 1489;
constexpr double kGpsToe = 216000.0;
constexpr double kGloEpoch = 202514.0;  // 08:15:14 on Tuesday

// Lines with their newline characters still attached, as the reader hands
// them over.
QStringList recordLines(const QString& text) {
  QStringList lines;
  qsizetype start = 0;
  while (start < text.size()) {
    qsizetype end = text.indexOf(QLatin1Char('\n'), start);
    // One past the newline, so that it stays with its line and start moves on by at least one
    // character, which ends the loop. Without a final newline the rest of the text is the last
    // line.
    end = end < 0 ? text.size() : end + 1;
    lines << text.mid(start, end - start);
    start = end;
  }
  return lines;
}

// The default argument is evaluated anew at each call, so a plain gpsRecord() parses the example
// record afresh and tests cannot disturb one another.
t_ephGPS gpsRecord(const QStringList& lines = recordLines(QString::fromLatin1(kGpsRecord))) {
  t_ephGPS eph;
  eph.parseLines(lines);
  return eph;
}

// Takes the text in one piece rather than as lines, because the callers overwrite the epoch at
// fixed columns before it is split. Each call returns a record of its own, still at its epoch and
// not yet integrated anywhere.
std::unique_ptr<t_ephGlo> gloRecord(const QString& text = QString::fromLatin1(kGloRecord)) {
  auto eph = std::make_unique<t_ephGlo>();
  eph->parseLines(recordLines(text));
  return eph;
}

// The example GPS record with line n (1-based) replaced.
QStringList gpsWithLine(int n, const QString& line) {
  QStringList lines = recordLines(QString::fromLatin1(kGpsRecord));
  lines[n - 1] = line;
  return lines;
}

// Rows count from 1, as usual in NEWMAT: xc holds x, y, z in rows 1 to 3 and the clock in row 4,
// vv holds the velocity. The sizes are those stateAt fills, so no resizing happens on this path.
struct State {
  ColumnVector xc{4};
  ColumnVector vv{3};
};

// Works on a copy, which lets a const record be used and keeps the caller's record untouched by
// the call.
State gpsStateAt(const t_ephGPS& record, int week, double seconds) {
  t_ephGPS eph = record;
  State s;
  eph.stateAt(week, seconds, s.xc, s.vv);
  return s;
}

// The comparison is exact on purpose. NaN compares unequal to zero and so fails here, while a
// negative zero passes.
void expectZero(const State& s) {
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(s.xc(i), 0.0) << "xc row " << i;
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(s.vv(i), 0.0) << "vv row " << i;
}

// ---------------------------------------------------------------- parsing

TEST(EphParse, GpsExampleRecord) {
  const t_ephGPS eph = gpsRecord();
  EXPECT_EQ(eph.satId(), QStringLiteral("G32"));
  EXPECT_EQ(eph.epochWeek(), kWeek);
  EXPECT_EQ(eph.epochSeconds(), kGpsToe);
  EXPECT_EQ(eph.issueOfData(), 11);
  // A table with names, so that a failure tells which field is wrong. The order follows the
  // record, four numbers to a line after the first, which helps when a value turns up one place
  // off.
  struct Field { const char* name; double value; double expected; };
  const Field fields[] = {
      {"toc", eph.toc, 216000.0},          {"af0", eph.af0, 3.08818183839e-04},
      {"af1", eph.af1, 2.72848410532e-12}, {"af2", eph.af2, 0.0},
      {"IODE", eph.IODE, 11.0},            {"Crs", eph.Crs, -4.00312500000e+01},
      {"deltaN", eph.deltaN, 4.63269297026e-09}, {"M0", eph.M0, 9.74027926504e-01},
      {"Cuc", eph.Cuc, -2.19419598579e-06}, {"ecc", eph.ecc, 1.39143558918e-02},
      {"Cus", eph.Cus, 8.25151801109e-06}, {"sqrtA", eph.sqrtA, 5153.81674576},
      {"toe", eph.toe, 216000.0},          {"Cic", eph.Cic, -8.56816768646e-08},
      {"OMEGA0", eph.OMEGA0, -3.26801342873e-02}, {"Cis", eph.Cis, -2.94297933578e-07},
      {"i0", eph.i0, 9.68688494953e-01},   {"Crc", eph.Crc, 2.30468750000e+02},
      {"omega", eph.omega, -1.30607654294e+00}, {"OMEGADOT", eph.OMEGADOT, -8.26105839196e-09},
      {"IDOT", eph.IDOT, -3.62872257943e-10}, {"TGD", eph.TGD, -2.79396772385e-09},
      {"IODC", eph.IODC, 11.0},            {"tot", eph.tot, 0.0},
  };
  for (const Field& f : fields) EXPECT_DOUBLE_EQ(f.value, f.expected) << f.name;
}

TEST(EphParse, GlonassExampleRecord) {
  const auto eph = gloRecord();
  EXPECT_EQ(eph->satId(), QStringLiteral("R04"));
  EXPECT_EQ(eph->epochWeek(), kWeek);
  EXPECT_EQ(eph->epochSeconds(), kGloEpoch);
  // Parsing also sets the starting point of the integration: the time the state vector belongs to
  // must equal the record's epoch, or the first request would integrate over a wrong interval.
  EXPECT_EQ(eph->stateSeconds, kGloEpoch);
  EXPECT_EQ(eph->issueOfData(), 18);  // second of day 29714 AND 31
  EXPECT_DOUBLE_EQ(eph->tauN, -4.76110726595e-05);
  EXPECT_EQ(eph->gammaN, 0.0);
  EXPECT_DOUBLE_EQ(eph->xPos, -1.76267827148e+04);
  EXPECT_DOUBLE_EQ(eph->yVel, -3.41343879700e-01);
  EXPECT_DOUBLE_EQ(eph->zAcc, 0.0);
  EXPECT_DOUBLE_EQ(eph->xAcc, 1.86264514923e-09);
  EXPECT_EQ(eph->health, 0.0);
  EXPECT_EQ(eph->frequencyNumber, 6.0);
  EXPECT_EQ(eph->ageE, 0.0);
  // The state vector is in metres and metres per second, while the fields such as xPos stay in the
  // record's kilometres: -1.76267827148e+04 km becomes -17626782.7148 m. Changing one unit without
  // the other breaks the integration.
  const double expected[6] = {-17626782.7148, -17963148.9258, -4202705.56641,
                              -464.202880859, -341.343879700, 3500.97942352};
  // Stops the test on a wrong size, as the loop below reads rows 1 to 6.
  ASSERT_EQ(eph->stateVector.Nrows(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(eph->stateVector(i + 1), expected[i], 1e-6) << i;
}

// One token at the head of the second GPS line, followed by three good ones:
// a readable token gives its value and the rest of the line is read; an
// unreadable one zeroes it and the rest of the line, never the next line.
TEST(EphParse, NumberTokens) {
  // For an unreadable token the expected value is 0, so one comparison serves both kinds. Two
  // limits are easily mixed up: "1e-400" underflows to 0 but counts as readable, so the rest of
  // its line is still read, while "1e999" overflows and counts as unreadable. The digit string at
  // the end is refused although a double could hold its size, about 1.2e64.
  struct Case { const char* token; bool readable; double value; };
  const Case cases[] = {
      {"1.10000000000e+01", true, 11.0}, {"11", true, 11.0},
      {"+11", true, 11.0},               {"-4.0e-1", true, -0.4},
      {"1.5E2", true, 150.0},            {".5", true, 0.5},
      {"5.", true, 5.0},                 {"-0.00000000000e+00", true, 0.0},
      {"7e+0003", true, 7000.0},         {"1e-400", true, 0.0},
      {"-2.5e-320", true, -2.5e-320},    {"1e308", true, 1e308},
      {"1.1D+01", false, 0},             {"1.1d+01", false, 0},
      {"abc", false, 0},                 {"1e", false, 0},
      {"1e+", false, 0},                 {"nan", false, 0},
      {"inf", false, 0},                 {"-inf", false, 0},
      {"0x10", false, 0},                {"+-1", false, 0},
      {"--1", false, 0},                 {"1.0.0", false, 0},
      {".", false, 0},                   {"-", false, 0},
      {"1e999", false, 0},               {"1,5", false, 0},
      {"\xef\xbc\x91", false, 0},        // full-width digit one
      {"12345678901234567890123456789012345678901234567890123456789012345", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    // The second line carries IODE, Crs, deltaN and M0, so a readable token leaves Crs = 2.5 and
    // M0 = 4.5. The conversion must be from UTF-8: the full-width digit is three bytes but one
    // character, and Latin-1 would turn it into three others.
    const QString line = QString::fromUtf8(c.token) + QStringLiteral(" 2.5 3.5 4.5\n");
    const t_ephGPS eph = gpsRecord(gpsWithLine(2, line));
    EXPECT_DOUBLE_EQ(eph.IODE, c.value);
    EXPECT_EQ(eph.Crs, c.readable ? 2.5 : 0.0);
    EXPECT_EQ(eph.M0, c.readable ? 4.5 : 0.0);
    EXPECT_DOUBLE_EQ(eph.sqrtA, 5153.81674576);  // next line unaffected
  }
}

TEST(EphParse, UnreadableTokenZeroesRestOfLine) {
  // The third line carries Cuc, ecc, Cus and sqrtA. In "1 x 3 4" the readable 3 and 4 are dropped
  // too, because a number behind a bad token can no longer be trusted to stand in its place. In "1
  // 2 3 4D0" just the last field is lost.
  struct Case { const char* line; double cuc, ecc, cus, sqrtA; };
  const Case cases[] = {
      {"1 2 3 4", 1, 2, 3, 4},
      {"1 x 3 4", 1, 0, 0, 0},
      {"1 2 3", 1, 2, 3, 0},          // missing token at the end
      {"", 0, 0, 0, 0},
      {"1 2 3 4D0", 1, 2, 3, 0},
      {"\t1\t2   3\r\n", 1, 2, 3, 0},  // tabs and CR are white space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const t_ephGPS eph = gpsRecord(gpsWithLine(3, QString::fromLatin1(c.line)));
    EXPECT_EQ(eph.Cuc, c.cuc);
    EXPECT_EQ(eph.ecc, c.ecc);
    EXPECT_EQ(eph.Cus, c.cus);
    EXPECT_EQ(eph.sqrtA, c.sqrtA);
    // toe is the first number of the fourth line. It must come out right even when the third line
    // is short or empty, which shows that missing numbers are not filled from the line below.
    EXPECT_EQ(eph.toe, 216000.0);
  }
}

TEST(EphParse, EpochForms) {
  // Seconds are cut, not rounded: 59.9 gives 216059, not 216060. 2022-12-31 is a Saturday, so
  // 23:59:44 is 6 * 86400 + 86384 = 604784 s of week 2242, and the next midnight is second 0 of
  // week 2243. With "xx" as the minute the 30 behind it is dropped as well, which leaves 12:00:00
  // and a zero af0.
  struct Case { const char* first; int week; double seconds; double af0; };
  const Case cases[] = {
      {"G32 2008 07 22 12 00 00 1.5", 1489, 216000, 1.5},
      {"G32 08 07 22 12 00 00 1.5", 1489, 216000, 1.5},        // two-digit year
      {"G32 8 7 22 12 0 0.0 1.5", 1489, 216000, 1.5},
      {"G32 2008 07 22 12 00 59.9 1.5", 1489, 216059, 1.5},    // fraction dropped
      {"G32 2008.7 07 22 12 00 00 1.5", 1489, 216000, 1.5},
      {"G32 2023 01 01 00 00 00 1.5", 2243, 0, 1.5},
      {"G21 2022 12 31 23 59 44 1.5", 2242, 604784, 1.5},
      {"G32\t2008 07 22 12 00 00\t1.5\r\n", 1489, 216000, 1.5},
      {"  G32 2008 07 22 12 00 00 1.5", 1489, 216000, 1.5},
      {"G32 2008 07 22 12 xx 30 1.5", 1489, 216000, 0},         // minute and later 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    const t_ephGPS eph = gpsRecord(gpsWithLine(1, QString::fromLatin1(c.first)));
    EXPECT_EQ(eph.epochWeek(), c.week);
    EXPECT_EQ(eph.epochSeconds(), c.seconds);
    // toc follows from the same calendar fields as the epoch, so the two have to agree in each of
    // these forms.
    EXPECT_EQ(eph.toc, c.seconds);
    EXPECT_EQ(eph.af0, c.af0);
  }
  // The name is found behind leading blanks even when the date after it breaks off.
  EXPECT_EQ(gpsRecord(gpsWithLine(1, QStringLiteral("  G32 2008 07 22"))).satId(),
            QStringLiteral("G32"));
}

TEST(EphParse, OtherSystemReadWithGpsLayout) {
  QString text = QString::fromLatin1(kGpsRecord);
  // Three characters replace three, so the columns of the line stay as they were. The record is
  // still read by the GPS class here; sqrtA and TGD stand on the third and seventh lines and show
  // that the whole layout was followed.
  text.replace(0, 3, QStringLiteral("E11"));
  const t_ephGPS eph = gpsRecord(recordLines(text));
  EXPECT_EQ(eph.satId(), QStringLiteral("E11"));
  EXPECT_DOUBLE_EQ(eph.sqrtA, 5153.81674576);
  EXPECT_DOUBLE_EQ(eph.TGD, -2.79396772385e-09);
}

// Short, garbled and oversized records still give a record with zeros for
// what is missing; a second parse leaves nothing of the first.
TEST(EphParse, DamagedRecords) {
  QString noise;
  // The remainder is at most 0xD7FE, so the characters run from 1 to 0xD7FF: no null character and
  // none of the surrogates, which begin at 0xD800.
  for (int i = 0; i < 5000; ++i) noise += QChar(ushort((i * 7919) % 0xD7FF + 1));
  const QString endless = QString(200000, QLatin1Char('9'));
  const QStringList cases[] = {
      {},
      {QStringLiteral("\n")},
      {QStringLiteral("G01 1e300 -1e300 1e300 1e300 -1e300 1e300\n")},
      {QStringLiteral("G01 -2147483649 13 32 25 61 61\n")},
      {noise, noise, noise, noise, noise, noise, noise, noise, noise},
      {endless, endless},
      {QStringLiteral("G32 2008 07 22 12 00 00 1 2 3\n"), QStringLiteral("11 1 2 3\n")},
  };
  for (const QStringList& lines : cases) {
    SCOPED_TRACE(lines.value(0).left(40).toStdString());
    // Starts from a good record on purpose. After the second parse a sqrtA other than zero would
    // be the 5153.8 left over from the first.
    t_ephGPS gps = gpsRecord();
    gps.parseLines(lines);
    EXPECT_EQ(gps.sqrtA, 0.0);
    EXPECT_EQ(gps.tot, 0.0);
    State s;
    gps.stateAt(kWeek, kGpsToe, s.xc, s.vv);
    // With sqrtA at zero the elements describe no orbit, and the request has to end in zeros
    // whatever epoch the garbled line produced.
    expectZero(s);

    auto glo = gloRecord();
    glo->parseLines(lines);
    EXPECT_EQ(glo->zPos, 0.0);
    EXPECT_EQ(glo->ageE, 0.0);
    // The garbled epoch may be nearly anything, yet the integration time has to follow it. If it
    // kept the 202514 s of the first parse, state and epoch would no longer belong together.
    EXPECT_EQ(glo->stateSeconds, glo->epochSeconds());
    const int iod = glo->issueOfData();
    // Only the range can be demanded of a garbled epoch: the value is the low five bits of the
    // second of day, so it must stay within 0 to 31 even if the epoch is odd or negative.
    EXPECT_TRUE(iod >= 0 && iod <= 31) << iod;
  }
}

TEST(EphParse, IsLaterThan) {
  struct Case { const char* a; const char* b; bool later; };
  // The week has to be compared before the seconds. 2008-07-27 00:00:00 is second 0 of week 1490
  // and 2008-07-26 23:59:59 is second 604799 of week 1489, so the seconds alone would give the
  // opposite answer. Equal epochs count as not later, in either direction.
  const Case cases[] = {
      {"G01 2008 07 22 12 00 00", "G01 2008 07 22 12 00 00", false},
      {"G01 2008 07 22 12 00 01", "G01 2008 07 22 12 00 00", true},
      {"G01 2008 07 22 12 00 00", "G01 2008 07 22 12 00 01", false},
      {"G01 2008 07 27 00 00 00", "G01 2008 07 26 23 59 59", true},  // next week
      {"G01 2008 07 26 23 59 59", "G01 2008 07 27 00 00 00", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const t_ephGPS a = gpsRecord(gpsWithLine(1, QString::fromLatin1(c.a)));
    const t_ephGPS b = gpsRecord(gpsWithLine(1, QString::fromLatin1(c.b)));
    EXPECT_EQ(a.isLaterThan(b), c.later);
  }
  const auto glo = gloRecord();
  const t_ephGPS gps = gpsRecord();
  EXPECT_TRUE(gps.isLaterThan(*glo));  // 12:00 after 08:15:14, across classes
  EXPECT_FALSE(glo->isLaterThan(gps));
}

TEST(EphParse, GlonassIssueOfData) {
  struct Case { const char* time; int iod; };
  // The expected value is the low five bits of the second of day: 29714 = 928 * 32 + 18 gives 18,
  // 86399 gives 31 and 918 gives 22. As 86400 is itself a multiple of 32, the second of week has
  // the same low bits.
  const Case cases[] = {
      {"2008 07 22 08 15 14", 18},  // 29714 s of day
      {"2008 07 20 00 00 00", 0},
      {"2008 07 20 00 00 31", 31},
      {"2008 07 26 23 59 59", 86399 & 31},
      {"2023 01 01 00 15 18", 918 & 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    QString text = QString::fromLatin1(kGloRecord);
    // The epoch occupies 19 characters behind the name and a blank. The replacement strings must
    // have exactly that length, or the numbers after them would shift or merge.
    text.replace(4, 19, QString::fromLatin1(c.time));
    EXPECT_EQ(gloRecord(text)->issueOfData(), c.iod);
  }
}

// ---------------------------------------------------------------- GPS orbit

TEST(GpsOrbit, ExampleRecordAtToe) {
  const State s = gpsStateAt(gpsRecord(), kWeek, kGpsToe);
  EXPECT_NEAR(s.xc(1), -24696089.750, 1e-3);
  EXPECT_NEAR(s.xc(2), 6422941.604, 1e-3);
  EXPECT_NEAR(s.xc(3), -6602103.618, 1e-3);
  // At this moment toc, toe and the request coincide, so the clock polynomial is just af0 =
  // 3.08818184e-04. The expected value is about 26.6 ns lower, and that difference is the
  // relativistic term of the eccentric orbit.
  EXPECT_NEAR(s.xc(4), 3.0879162e-04, 5e-12);  // half a unit of the 8th digit
  EXPECT_NEAR(s.vv(1), -916.329, 1e-3);
  EXPECT_NEAR(s.vv(2), -198.507, 1e-3);
  EXPECT_NEAR(s.vv(3), 3053.632, 1e-3);
}

TEST(GpsOrbit, WeekCrossingGivesSameState) {
  const t_ephGPS eph = gpsRecord();
  // One moment is named in three ways. For an offset of 5400 s these are second 221400 of week
  // 1489, second -383400 of week 1490 and second 826200 of week 1488. The numbers are whole, so
  // doubles hold them exactly and the results can be compared without a tolerance.
  for (const double offset : {0.0, 5400.0, -7200.0}) {
    SCOPED_TRACE(offset);
    const State a = gpsStateAt(eph, kWeek, kGpsToe + offset);
    const State b = gpsStateAt(eph, kWeek + 1, kGpsToe + offset - 604800.0);
    const State c = gpsStateAt(eph, kWeek - 1, kGpsToe + offset + 604800.0);
    for (int i = 1; i <= 4; ++i) {
      EXPECT_EQ(a.xc(i), b.xc(i)) << i;
      EXPECT_EQ(a.xc(i), c.xc(i)) << i;
    }
    for (int i = 1; i <= 3; ++i) {
      EXPECT_EQ(a.vv(i), b.vv(i)) << i;
      EXPECT_EQ(a.vv(i), c.vv(i)) << i;
    }
  }
}

// The two positions lie exactly 1 s apart, half a second on either side, so their plain difference
// is already a velocity in m/s and needs no division. This ties the velocity formula to the
// position formula without any outside numbers.
TEST(GpsOrbit, VelocityMatchesPositionDifference) {
  const t_ephGPS eph = gpsRecord();
  for (double dt = -7200.0; dt <= 7200.0; dt += 1800.0) {
    SCOPED_TRACE(dt);
    const State s = gpsStateAt(eph, kWeek, kGpsToe + dt);
    const State before = gpsStateAt(eph, kWeek, kGpsToe + dt - 0.5);
    const State after = gpsStateAt(eph, kWeek, kGpsToe + dt + 0.5);
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(s.vv(i), after.xc(i) - before.xc(i), 1e-3) << i;
  }
}

// Vectors keep a larger size (zeros beyond the filled rows) and grow when
// smaller than needed.
TEST(GpsOrbit, OutputVectorSizes) {
  t_ephGPS eph = gpsRecord();
  struct Case { int xcRows, vvRows, xcAfter, vvAfter; };
  const Case cases[] = {{4, 3, 4, 3}, {6, 5, 6, 5}, {2, 0, 4, 3}, {0, 1, 4, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.xcRows << "/" << c.vvRows);
    ColumnVector xc(c.xcRows), vv(c.vvRows);
    // A value the calculation would not produce by itself, so that rows left unwritten show up as
    // 7 in the checks below.
    xc = 7.0;
    vv = 7.0;
    eph.stateAt(kWeek, kGpsToe, xc, vv);
    ASSERT_EQ(xc.Nrows(), c.xcAfter);
    ASSERT_EQ(vv.Nrows(), c.vvAfter);
    EXPECT_NEAR(xc(1), -24696089.750, 1e-3);
    EXPECT_NEAR(vv(3), 3053.632, 1e-3);
    // Begins behind the filled rows, so it does nothing for a vector of 4. Here the extra rows are
    // cleared, unlike with GLONASS, where they keep their contents.
    for (int i = 5; i <= xc.Nrows(); ++i) EXPECT_EQ(xc(i), 0.0);
    for (int i = 4; i <= vv.Nrows(); ++i) EXPECT_EQ(vv(i), 0.0);
  }
}

// Elements that describe no orbit end in zeros and, above all, return: the
// Kepler iteration is capped.
TEST(GpsOrbit, UnusableElementsGiveZeros) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  using Change = std::pair<double t_ephGPS::*, double>;
  // Each case starts from the good example and changes just the listed fields, through pointers to
  // members, so a failure points to those fields. The flag separates elements without an orbit,
  // which give zeros, from extreme but usable ones, which must still give finite numbers.
  struct Case { const char* name; std::vector<Change> changes; bool zero; };
  // In the two cases with a huge A the eccentric anomaly cannot be resolved to the limit. For A =
  // 1e14 it lies near 8.15, where neighbouring doubles are 1.8e-15 apart, which makes 0.18 m on
  // the orbit. For A = 1e13 it lies near 2.1 with a spacing of 4.4e-16, or 4.4 mm. Both exceed 1
  // mm, so the loop may end by its cap.
  const Case cases[] = {
      {"sqrtA 0", {{&t_ephGPS::sqrtA, 0.0}}, true},
      {"ecc 1", {{&t_ephGPS::ecc, 1.0}}, true},
      {"ecc 1.5", {{&t_ephGPS::ecc, 1.5}}, true},
      {"ecc -0.1", {{&t_ephGPS::ecc, -0.1}}, true},
      {"ecc NaN", {{&t_ephGPS::ecc, nan}}, true},
      {"sqrtA NaN", {{&t_ephGPS::sqrtA, nan}}, true},
      {"M0 inf", {{&t_ephGPS::M0, inf}}, true},
      {"ecc 0.999999", {{&t_ephGPS::ecc, 0.999999}}, false},
      {"toe 1e18", {{&t_ephGPS::toe, 1e18}}, false},
      // Kepler iteration that never settles: A * ulp(E) exceeds the 1 mm limit.
      {"A 1e14", {{&t_ephGPS::sqrtA, 1e7}, {&t_ephGPS::ecc, 0.01}, {&t_ephGPS::M0, 8.141}}, false},
      {"A 1e13", {{&t_ephGPS::sqrtA, 3162277.66}, {&t_ephGPS::ecc, 0.3}, {&t_ephGPS::M0, 1.851}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t_ephGPS eph = gpsRecord();
    for (const Change& change : c.changes) eph.*change.first = change.second;
    const State s = gpsStateAt(eph, kWeek, kGpsToe);
    if (c.zero) {
      expectZero(s);
    } else {
      for (int i = 1; i <= 4; ++i) EXPECT_TRUE(std::isfinite(s.xc(i))) << i;
      for (int i = 1; i <= 3; ++i) EXPECT_TRUE(std::isfinite(s.vv(i))) << i;
      // Reaching the cap must not be treated as a failure: a position is still delivered, not the
      // zeros of an unusable record.
      EXPECT_NE(s.xc(1), 0.0);
    }
  }
}

// ---------------------------------------------------------------- GLONASS orbit

ColumnVector vec(std::initializer_list<double> values) {
  ColumnVector v(int(values.size()));
  int i = 1;
  for (double x : values) v(i++) = x;
  return v;
}

// Derivatives of t^3 and t^2, which ignore the state, so the result depends on the time arguments
// alone. The function below it does the opposite and ignores the time, and the third returns one
// row whatever the size of the state.
ColumnVector cubicRates(double t, const ColumnVector&) { return vec({3 * t * t, 2 * t}); }
ColumnVector growth(double, const ColumnVector& y) { return y; }
ColumnVector wrongLength(double, const ColumnVector&) { return vec({1.0}); }

TEST(GlonassOrbit, Rk4StepKnownAnswers) {
  // Simpson's rule is exact for cubics: the time argument must be t, t+h/2, t+h.
  const ColumnVector cubic = rk4Step(1.0, vec({10.0, 20.0}), 0.5, cubicRates);
  ASSERT_EQ(cubic.Nrows(), 2);
  // The step runs from t = 1 to 1.5, so t^3 grows from 1 to 3.375 and the result is 10 + 2.375 =
  // 12.375. The second row gives 20 + 2.25 - 1 = 21.25. A step that passed a constant time would
  // miss both.
  EXPECT_DOUBLE_EQ(cubic(1), 10.0 + 1.5 * 1.5 * 1.5 - 1.0);
  EXPECT_DOUBLE_EQ(cubic(2), 20.0 + 1.5 * 1.5 - 1.0);
  // y' = y: one step is the Taylor polynomial of exp to fourth order.
  for (const double h : {0.1, -0.2}) {
    SCOPED_TRACE(h);
    const ColumnVector y = rk4Step(0.0, vec({1.0, 2.0, -3.0}), h, growth);
    // For h = 0.1 this is 1.10517083, while exp(0.1) is 1.10517092. Comparing with the polynomial
    // and not with exp allows a tolerance near rounding error and so checks the weights of the
    // four stages.
    const double factor = 1 + h + h * h / 2 + h * h * h / 6 + h * h * h * h / 24;
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(y(i), factor * vec({1.0, 2.0, -3.0})(i), 1e-15);
  }
  // A derivative of the wrong length or none at all leaves the state as it was.
  EXPECT_EQ(rk4Step(0.0, vec({4.0, 5.0}), 1.0, wrongLength)(2), 5.0);
  EXPECT_EQ(rk4Step(0.0, vec({4.0, 5.0}), 1.0, nullptr)(1), 4.0);
}

TEST(GlonassOrbit, DerivativesKnownForms) {
  // The states are in metres and m/s in a frame that turns with the Earth, which is why a body at
  // rest still feels w2 * r outwards and a moving one the twoW terms. c is negative, so at the
  // equator it strengthens the pull, and at the pole, where it enters as -2c, it weakens it. For
  // the first case the sum is -0.61300 - 0.00006 + 0.13560, or about -0.4775 m/s2.
  const double gm = 398600440000000.0, c = -2.633277576645831e25;
  const double w2 = 5.3174941173225e-9, twoW = 0.0001458423;
  const double r = 25.5e6;
  struct Case { const char* name; ColumnVector state; double expected[6]; };
  const Case cases[] = {
      {"equator at rest", vec({r, 0, 0, 0, 0, 0}),
       {0, 0, 0, -gm / (r * r) + c / (r * r * r * r) + w2 * r, 0, 0}},
      {"pole at rest", vec({0, 0, r, 0, 0, 0}),
       {0, 0, 0, 0, 0, -gm / (r * r) - 2 * c / (r * r * r * r)}},
      {"equator moving", vec({0, -r, 0, 3000, 200, -1000}),
       {3000, 200, -1000, twoW * 200, (gm / (r * r) - c / (r * r * r * r) - w2 * r) - twoW * 3000, 0}},
      {"geocentre", vec({0, 0, 0, 1, 2, 3}), {1, 2, 3, twoW * 2, -twoW * 1, 0}},
      {"too short", vec({r, 0, 0}), {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const ColumnVector d = glonassDerivatives(0.0, k.state);
    // Six rows are expected even for the state that is too short. At the geocentre the terms
    // divided by the radius have to be left out, or the result would be NaN; velocity and rotation
    // terms remain.
    ASSERT_EQ(d.Nrows(), 6);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(d(i + 1), k.expected[i], 1e-12 * (1 + std::fabs(k.expected[i]))) << i;
  }
}

// Takes the record itself, not a copy as gpsStateAt does, because a request moves stateVector and
// stateSeconds forward to the requested time. The continuation tests depend on that; a test that
// wants a fresh start has to bring a new record.
State gloStateAt(t_ephGlo& eph, int week, double seconds) {
  State s;
  eph.stateAt(week, seconds, s.xc, s.vv);
  return s;
}

TEST(GlonassOrbit, ExampleRecordAtEpochAndAfter900s) {
  auto eph = gloRecord();
  const State s0 = gloStateAt(*eph, kWeek, kGloEpoch);
  // Three positions, the clock, then three velocities, hence the index 4 + i for the latter. The
  // clock is the tauN field with its sign turned: -4.76e-05 in the record gives +4.76e-05 here.
  const double atEpoch[7] = {-17626782.7148, -17963148.9258, -4202705.56641, 4.76110726595e-05,
                             -464.202880859, -341.3438797, 3500.97942352};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(s0.xc(i + 1), atEpoch[i], i < 3 ? 1e-4 : 1e-15) << i;
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(s0.vv(i + 1), atEpoch[4 + i], 1e-6) << i;

  // A second, unused record, so that the 900 s are integrated in one go from the epoch. The
  // temporary lives until the end of the statement, long enough for the call.
  const State s = gloStateAt(*gloRecord(), kWeek, kGloEpoch + 900.0);
  EXPECT_NEAR(s.xc(1), -17923373.652, 1e-3);
  EXPECT_NEAR(s.xc(2), -18111588.929, 1e-3);
  EXPECT_NEAR(s.xc(3), -1021221.807, 1e-3);
  EXPECT_NEAR(s.xc(4), 4.76110726595e-05, 1e-15);
  EXPECT_NEAR(s.vv(1), -186.345, 1e-3);
  EXPECT_NEAR(s.vv(2), 5.920, 1e-3);
  EXPECT_NEAR(s.vv(3), 3557.533, 1e-3);
}

// Continuing from an earlier request, forwards or backwards, or across a
// week boundary, lands within 1 mm of the direct request.
TEST(GlonassOrbit, ContinuationMatchesDirectRequest) {
  // The list holds requests made beforehand on the same record, in seconds from the epoch. They
  // change how the way to the target is divided into steps, so the positions agree within a
  // tolerance and not bit for bit.
  struct Case { const char* name; std::vector<double> before; int week; double target; };
  const Case cases[] = {
      {"450 then 900", {450}, kWeek, 900},
      {"900 then 450 (backwards)", {900}, kWeek, 450},
      {"per 5 s epoch", {5, 10, 15, 20, 25, 30, 35, 40, 45, 50}, kWeek, 600},
      {"before the epoch", {-600}, kWeek, -300},
      {"next week", {}, kWeek + 1, 900 - 604800.0},
      {"450, then 900 in next week", {450}, kWeek + 1, 900 - 604800.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Brings a request from the next week back to the record's own week for the direct
    // calculation. There 900 - 604800 s in week 1490 becomes plain 900 s after the epoch in week
    // 1489.
    const double offset = c.week == kWeek ? 0.0 : 604800.0;
    const State direct = gloStateAt(*gloRecord(), kWeek, kGloEpoch + c.target + offset);
    auto eph = gloRecord();
    for (const double t : c.before) gloStateAt(*eph, kWeek, kGloEpoch + t);
    const State s = gloStateAt(*eph, c.week, kGloEpoch + c.target);
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(s.xc(i), direct.xc(i), 1e-3) << i;
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(s.vv(i), direct.vv(i), 1e-6) << i;
    EXPECT_EQ(s.xc(4), direct.xc(4));
    // The integration time is kept in seconds of the record's own week, however the request was
    // worded: a request for second -401386 of week 1490 leaves 203414 here.
    EXPECT_NEAR(eph->stateSeconds, kGloEpoch + c.target + offset, 1e-6);
  }
}

// The interval is cut into floor(|d| / 10) + 1 equal steps: the integrated
// state equals rk4Step applied that many times and no other count.
TEST(GlonassOrbit, StepPartition) {
  // The rule gives 10 / 10 + 1 = 2 steps of 5 s for an interval of exactly 10 s, but one step for
  // 9.9 s. An interval of 900 s takes 91 steps of about 9.89 s, and a negative interval is divided
  // by its size alone.
  struct Case { double interval; int steps; };
  const Case cases[] = {{10.0, 2}, {9.9, 1}, {-10.0, 2}, {25.0, 3}, {0.0, 1}, {900.0, 91}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval);
    auto eph = gloRecord();
    // Copied before the request, since the request replaces the record's state vector with the
    // integrated one.
    const ColumnVector start = eph->stateVector;
    const State s = gloStateAt(*eph, kWeek, kGloEpoch + c.interval);
    // In doubles 202514 + 9.9 - 202514 is not exactly 9.9. The comparison below is bit for bit, so
    // the reference has to start from the same rounded interval.
    const double interval = (kGloEpoch + c.interval) - kGloEpoch;  // as rounded in the request
    // The right count must reproduce the state exactly, and one step more must not, which shows
    // that the comparison can tell them apart. An interval of 0 is the exception: there the state
    // stays as it is for either count.
    for (const int steps : {c.steps, c.steps + 1}) {
      ColumnVector state = start;
      // The time handed over is 0.0 throughout, so an exact match also requires the derivatives
      // not to depend on it.
      for (int i = 0; i < steps; ++i) state = rk4Step(0.0, state, interval / steps, glonassDerivatives);
      const bool same = state(1) == s.xc(1) && state(2) == s.xc(2) && state(3) == s.xc(3) &&
                        state(4) == s.vv(1) && state(5) == s.vv(2) && state(6) == s.vv(3);
      EXPECT_EQ(same, steps == c.steps || c.interval == 0.0) << steps << " steps";
    }
  }
}

TEST(GlonassOrbit, ClockFromRecordEpoch) {
  auto eph = gloRecord();
  // The example record has a gammaN of 0, with which the clock would be the same at any time and
  // the test would prove nothing.
  eph->gammaN = 1e-11;
  const double expected = 1e-11 * 900.0 + 4.76110726595e-05;
  // Moves the integration time to 450 s first. A clock counted from there would gain 4.5e-9 s at
  // the next request, where 9e-9 s, counted from the record's epoch, is expected.
  gloStateAt(*eph, kWeek, kGloEpoch + 450.0);
  EXPECT_NEAR(gloStateAt(*eph, kWeek, kGloEpoch + 900.0).xc(4), expected, 1e-18);
  EXPECT_NEAR(gloStateAt(*eph, kWeek + 1, kGloEpoch + 900.0 - 604800.0).xc(4), expected, 1e-18);
}

TEST(GlonassOrbit, OutputVectorSizes) {
  auto eph = gloRecord();
  ColumnVector xc(6), vv(5);
  xc = 7.0;
  vv = 7.0;
  eph->stateAt(kWeek, kGloEpoch, xc, vv);
  ASSERT_EQ(xc.Nrows(), 6);
  ASSERT_EQ(vv.Nrows(), 5);
  EXPECT_NEAR(xc(1), -17626782.7148, 1e-4);
  // Rows behind the filled ones keep what the caller had in them, here the 7.0, in contrast to the
  // GPS calculation, which sets them to zero.
  EXPECT_EQ(xc(5), 7.0);
  EXPECT_EQ(vv(4), 7.0);
  // Two rows must grow to four, and a vector created without a size must grow to three.
  ColumnVector small(2), none;
  eph->stateAt(kWeek, kGloEpoch, small, none);
  ASSERT_EQ(small.Nrows(), 4);
  ASSERT_EQ(none.Nrows(), 3);
  EXPECT_NEAR(none(3), 3500.97942352, 1e-6);
}

// Requests no orbit can answer return at once with zeros and leave the
// integration state where it was; a zero state stays finite.
TEST(GlonassOrbit, UnusableRequestsGiveZeros) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case { const char* name; int week; double seconds; };
  // The extreme weeks test the arithmetic: 2000000000 * 604800 does not fit a 32-bit integer, and
  // neither does the smallest int less 1489. The request of 1e12 s would mean about 1e11
  // integration steps if it were carried out.
  const Case cases[] = {
      {"NaN seconds", kWeek, nan},
      {"infinite seconds", kWeek, std::numeric_limits<double>::infinity()},
      {"1e12 s later", kWeek, 1e12},
      {"far week", 2000000000, kGloEpoch},
      {"most negative week", std::numeric_limits<int>::min(), kGloEpoch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto eph = gloRecord();
    // A valid request first, so that the record stands 60 s past its epoch. A refused request that
    // reset the state to the epoch would otherwise go unnoticed.
    gloStateAt(*eph, kWeek, kGloEpoch + 60.0);
    const double x = eph->stateVector(1);
    const double at = eph->stateSeconds;
    expectZero(gloStateAt(*eph, c.week, c.seconds));
    EXPECT_EQ(eph->stateSeconds, at);
    EXPECT_EQ(eph->stateVector(1), x);
  }
  // Four lines, of which three are blank, give a record at the geocentre. Dividing by its radius
  // would turn the 91 steps to NaN.
  auto zero = gloRecord(QStringLiteral("R09 2008 07 22 08 15 14 0 0 0\n\n\n\n"));
  const State s = gloStateAt(*zero, kWeek, kGloEpoch + 900.0);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(s.xc(i), 0.0) << i;
}

// ---------------------------------------------------------------- real data

struct StreamRecords {
  std::vector<std::unique_ptr<t_ephGPS>> gps;
  std::vector<std::unique_ptr<t_ephGlo>> glo;
  bool found{};
};

// Records of the stream file, split by the reader's rule: a first token with
// a capital R starts a GLONASS record of 4 lines, anything else a GPS record
// of 8 lines.
const StreamRecords& streamRecords() {
  // The file is read at the first call and kept for the whole run. The const does not reach
  // through the unique_ptr, so the compiler would accept a request on a shared GLONASS record and
  // that would move its state for later tests; take a copy first, as the tests below do.
  static const StreamRecords records = [] {
    StreamRecords r;
    QFile file(testsupport::dataDir() + QStringLiteral("/2023-001/ephemeris-stream.txt"));
    // Without a data folder the path would begin at the root directory, so the attempt to open it
    // is skipped.
    if (testsupport::dataDir().isEmpty() || !file.open(QIODevice::ReadOnly)) return r;
    r.found = true;
    while (!file.atEnd()) {
      QStringList lines{QString::fromLatin1(file.readLine())};
      // simplified() removes leading blanks and joins tabs and runs of blanks, so section 0 really
      // is the first token, however the line is indented.
      const bool glonass = lines[0].simplified().section(QLatin1Char(' '), 0, 0).contains(QLatin1Char('R'));
      // Starts at 1 because the first line has been read already, so 3 or 7 more follow. A record
      // cut off by the end of the file is parsed with the lines it has.
      for (int i = 1; i < (glonass ? 4 : 8) && !file.atEnd(); ++i) lines << QString::fromLatin1(file.readLine());
      if (glonass) {
        r.glo.push_back(std::make_unique<t_ephGlo>());
        r.glo.back()->parseLines(lines);
      } else {
        r.gps.push_back(std::make_unique<t_ephGPS>());
        r.gps.back()->parseLines(lines);
      }
    }
    return r;
  }();
  return records;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in. Inside a
// helper it would leave just the helper and the test would run on.
#define REQUIRE_STREAM()                                                                  \
  if (!streamRecords().found)                                                             \
  GTEST_SKIP() << "real data not found: set ZEB_TEST_DATA to the folder holding "         \
                  "2023-001/ephemeris-stream.txt (default ../shared/data)"

TEST(EphRealData, StreamRecordsCountsNamesAndSample) {
  REQUIRE_STREAM();
  const StreamRecords& r = streamRecords();
  // The counts guard the splitting above: a single record taken with the wrong number of lines
  // would shift those behind it, and counts, names and orbit sizes would no longer fit.
  EXPECT_EQ(r.gps.size(), 436u);
  EXPECT_EQ(r.glo.size(), 1198u);
  QSet<QString> gpsNames, gloNames;
  const QRegularExpression gpsName(QStringLiteral("^G\\d\\d$")), gloName(QStringLiteral("^R\\d\\d$"));
  for (const auto& e : r.gps) {
    EXPECT_TRUE(gpsName.match(e->satId()).hasMatch()) << e->satId().toStdString();
    EXPECT_GT(e->sqrtA, 5150.0);
    EXPECT_LT(e->ecc, 0.03);
    EXPECT_EQ(e->toc, e->epochSeconds());
    gpsNames << e->satId();
  }
  for (const auto& e : r.glo) {
    EXPECT_TRUE(gloName.match(e->satId()).hasMatch()) << e->satId().toStdString();
    // The position fields are in kilometres, so the limit below means an orbit radius of 25300 to
    // 25700 km.
    const double radius = std::sqrt(e->xPos * e->xPos + e->yPos * e->yPos + e->zPos * e->zPos);
    EXPECT_NEAR(radius, 25500.0, 200.0) << e->satId().toStdString();  // [km]
    gloNames << e->satId();
  }
  EXPECT_EQ(gpsNames.size(), 31);
  EXPECT_EQ(gloNames.size(), 25);

  const t_ephGPS& g = *r.gps.front();  // G21 2022-12-31 23:59:44
  EXPECT_EQ(g.satId(), QStringLiteral("G21"));
  EXPECT_EQ(g.epochWeek(), 2242);
  EXPECT_EQ(g.epochSeconds(), 604784.0);
  EXPECT_DOUBLE_EQ(g.af0, 1.53089873493e-04);
  EXPECT_DOUBLE_EQ(g.toe, 604784.0);
  EXPECT_DOUBLE_EQ(g.sqrtA, 5153.67360687);
  EXPECT_DOUBLE_EQ(g.TGD, -1.02445483208e-08);
  EXPECT_EQ(g.issueOfData(), 11);
  EXPECT_DOUBLE_EQ(g.tot, 597618.0);

  const t_ephGlo& c = *r.glo.front();  // R01 2022-12-31 23:45:18 GPS time
  EXPECT_EQ(c.satId(), QStringLiteral("R01"));
  EXPECT_EQ(c.epochWeek(), 2242);
  // Saturday is day 6 of the week, and 23:45:18 is second 85518 of the day.
  EXPECT_EQ(c.epochSeconds(), 6 * 86400.0 + 85518.0);
  EXPECT_DOUBLE_EQ(c.tauN, -2.04825773835e-05);
  EXPECT_DOUBLE_EQ(c.yPos, -5.82534033203e+03);
  EXPECT_DOUBLE_EQ(c.zAcc, 2.79396772385e-09);
  EXPECT_EQ(c.frequencyNumber, 1.0);
  // Row 4 is the x velocity in m/s, the record's km/s times 1000.
  EXPECT_NEAR(c.stateVector(4), 2693.70269775, 1e-8);
  EXPECT_EQ(c.issueOfData(), 85518 & 31);
}

TEST(EphRealData, GpsVelocityMatchesPositionDifference) {
  REQUIRE_STREAM();
  // The largest deviation is collected and checked once at the end, so that a wrong formula gives
  // one failure and not thousands.
  double worst = 0.0;
  for (const auto& e : streamRecords().gps) {
    for (double dt = -7200.0; dt <= 7200.0; dt += 1200.0) {
      const double t = e->toe + dt;
      const State s = gpsStateAt(*e, e->epochWeek(), t);
      const State before = gpsStateAt(*e, e->epochWeek(), t - 0.5);
      const State after = gpsStateAt(*e, e->epochWeek(), t + 0.5);
      for (int i = 1; i <= 3; ++i)
        worst = std::max(worst, std::fabs(s.vv(i) - (after.xc(i) - before.xc(i))));
      // Guards against a hollow success: if requests returned zeros, velocity and position
      // difference would agree perfectly.
      ASSERT_GT(std::fabs(s.vv(1)) + std::fabs(s.vv(2)) + std::fabs(s.vv(3)), 1000.0)
          << e->satId().toStdString();
    }
  }
  EXPECT_LT(worst, 1e-3);
}

// Time runs as one count of seconds, week * 604800 + second of week, so that differences between
// epochs need no care at the week boundary.
struct PreciseEpoch {
  double time{};                         // [s since the GPS epoch]
  std::map<QString, std::vector<double>> positions;  // x, y, z [m], clock [s] or NaN
};

// Reads an SP3 file, in which a line starting with "* " opens an epoch and lines starting with P
// give one satellite each. With everyNth = 4 the epochs 0, 4, 8 and so on are kept. everyNth must
// not be 0. If the file cannot be opened the result is empty, and the callers have to check the
// size.
std::vector<PreciseEpoch> preciseOrbits(int everyNth) {
  std::vector<PreciseEpoch> epochs;
  QFile file(testsupport::dataDir() + QStringLiteral("/2023-001/COD0OPSFIN_20230010000_01D_05M_ORB.SP3"));
  if (!file.open(QIODevice::ReadOnly)) return epochs;
  int n = -1;
  // False until the first epoch line has been seen, so that no position line can reach
  // epochs.back() while the list is still empty.
  bool keep = false;
  while (!file.atEnd()) {
    const QString line = QString::fromLatin1(file.readLine());
    const QStringList t = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (line.startsWith(QLatin1String("* ")) && t.size() >= 7) {
      // The counter moves on for skipped epochs too. keep then stays false, and the position lines
      // of the skipped epoch are passed over.
      keep = (++n % everyNth) == 0;
      if (!keep) continue;
      int week = 0;
      double sow = 0.0;
      calendarToGpsWeekSeconds(t[1].toInt(), t[2].toInt(), t[3].toInt(), t[4].toInt(), t[5].toInt(),
                               t[6].toDouble(), week, sow);
      epochs.push_back({week * 604800.0 + sow, {}});
    } else if (keep && line.startsWith(QLatin1Char('P')) && t.size() >= 5) {
      const double x = t[1].toDouble(), y = t[2].toDouble(), z = t[3].toDouble(), clk = t[4].toDouble();
      // Three zeros are the SP3 way of saying that no position is known; kept, they would count as
      // an error of a whole orbit radius.
      if (x == 0.0 && y == 0.0 && z == 0.0) continue;
      // "PG01" gives the name "G01". Kilometres become metres and microseconds become seconds. A
      // clock of 999999.999999 means that none is known and turns into NaN, which users must
      // filter out.
      epochs.back().positions[t[0].mid(1, 3)] = {x * 1000.0, y * 1000.0, z * 1000.0,
                                                  clk > 999999.0 ? std::nan("") : clk * 1e-6};
    }
  }
  return epochs;
}

// Sorts its own copy, so the caller's order is kept. With an even count the upper of the two
// middle values is taken: 1, 2, 3, 4 gives 3. An empty list gives 0, which would pass an upper
// limit, so callers check the size beforehand.
double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Broadcast against precise orbits of the same day (SP3 in km, GPS time),
// with the record nearest in time: metres apart, not kilometres.
TEST(EphRealData, BroadcastAgreesWithPreciseOrbit) {
  REQUIRE_STREAM();
  const std::vector<PreciseEpoch> epochs = preciseOrbits(4);  // every 20 min
  ASSERT_GT(epochs.size(), 70u);
  const StreamRecords& r = streamRecords();
  // Serves both record types and returns a pointer into the shared records, or null if none of
  // this satellite lies within the limit. The gap counts in both directions in time, so the record
  // may be younger than the moment asked for. On equal gaps the later one in the file wins because
  // of the <=.
  auto nearest = [](const auto& records, const QString& sat, double time, double limit) {
    decltype(records.front().get()) best = nullptr;
    double bestGap = limit;
    for (const auto& e : records) {
      const double gap = std::fabs(e->epochWeek() * 604800.0 + e->epochSeconds() - time);
      if (e->satId() == sat && gap <= bestGap) {
        best = e.get();
        bestGap = gap;
      }
    }
    return best;
  };
  std::vector<double> gpsPos, gloPos, gpsClk, gloClk;
  for (const PreciseEpoch& epoch : epochs) {
    // Splits the running time back into week and second of week, with the second between 0 and
    // 604800.
    const int week = int(epoch.time / 604800.0);
    const double sow = epoch.time - week * 604800.0;
    for (const auto& [sat, p] : epoch.positions) {
      State s;
      if (sat.startsWith(QLatin1Char('G'))) {
        const t_ephGPS* e = nearest(r.gps, sat, epoch.time, 7200.0);
        if (!e) continue;
        s = gpsStateAt(*e, week, sow);
      } else if (sat.startsWith(QLatin1Char('R'))) {
        const t_ephGlo* e = nearest(r.glo, sat, epoch.time, 900.0);
        if (!e) continue;
        // A copy for each request: stateAt moves the state of a GLONASS record, and the shared one
        // has to stay as it was parsed.
        t_ephGlo fresh = *e;
        fresh.stateAt(week, sow, s.xc, s.vv);
      } else {
        continue;
      }
      const double d = std::sqrt(std::pow(s.xc(1) - p[0], 2) + std::pow(s.xc(2) - p[1], 2) +
                                 std::pow(s.xc(3) - p[2], 2));
      const bool gps = sat.startsWith(QLatin1Char('G'));
      (gps ? gpsPos : gloPos).push_back(d);
      // Without this test a single NaN would spoil the sorting in median() and the limits below.
      if (!std::isnan(p[3])) (gps ? gpsClk : gloClk).push_back(s.xc(4) - p[3]);
      EXPECT_LT(d, gps ? 8.0 : 15.0) << sat.toStdString() << " at " << epoch.time;
    }
  }
  // Enough samples must have been compared. With empty lists the medians would be 0 and pass, and
  // the maxima in the printout would be read from nowhere.
  ASSERT_GT(gpsPos.size(), 1500u);
  ASSERT_GT(gloPos.size(), 1000u);
  EXPECT_LT(median(gpsPos), 3.0);
  EXPECT_LT(median(gloPos), 5.0);
  EXPECT_LT(std::fabs(median(gpsClk)), 10e-9);
  // The GLONASS clocks are compared around a common offset of 39 ns, so the median may lie between
  // 9 and 69 ns. The GPS median has to be within 10 ns of zero.
  EXPECT_LT(std::fabs(median(gloClk) - 39e-9), 30e-9);
  for (const double c : gpsClk) ASSERT_LT(std::fabs(c), 100e-9);
  for (const double c : gloClk) ASSERT_LT(std::fabs(c), 1e-6);
  std::printf("broadcast - precise: GPS median %.2f m max %.2f m, GLONASS median %.2f m max %.2f m; "
              "clock medians %.1f ns / %.1f ns\n",
              median(gpsPos), *std::max_element(gpsPos.begin(), gpsPos.end()), median(gloPos),
              *std::max_element(gloPos.begin(), gloPos.end()), median(gpsClk) * 1e9,
              median(gloClk) * 1e9);
}


// ------------------------------------------------- standard broadcast model

// Galileo I/NAV records of 2023-01-01 (data sources 517), in the server's
// layout.
const char* const kGalileoE03 =
    "E03 2023 01 01 09 10 00 -6.35545409750e-04 -3.79429820896e-12  0.00000000000e+00\n"
    "     5.50000000000e+01 -2.42500000000e+01  3.62979405264e-09  6.00914915775e-02\n"
    "    -1.02072954178e-06  2.26290663704e-04  5.47617673874e-06  5.44061405563e+03\n"
    "     3.30000000000e+04  7.45058059692e-08  6.24161592527e-01  3.35276126862e-08\n"
    "     9.57715684794e-01  2.20375000000e+02  1.10060946464e+00 -5.81309928177e-09\n"
    "     1.02147111980e-10  5.17000000000e+02  2.24300000000e+03  0.00000000000e+00\n"
    "     3.12000000000e+00  0.00000000000e+00  3.25962901115e-09  3.72529029846e-09\n"
    "     3.36550000000e+04\n";
// On the sixth line the number behind IDOT gives the data sources, here 517, followed by the week.
// The seventh holds SISA, health and the two group delays. The health test further down replaces
// exactly these two lines.
const char* const kGalileoE13 =
    "E13 2023 01 01 10 00 00  4.30155138020e-04 -1.13686837722e-13  0.00000000000e+00\n"
    "     6.00000000000e+01 -9.94062500000e+01  2.50260424351e-09 -2.90200465249e+00\n"
    "    -4.66033816338e-06  3.06005356833e-04  6.64032995701e-06  5.44060646820e+03\n"
    "     3.60000000000e+04 -1.86264514923e-09 -1.47435219870e+00  2.79396772385e-08\n"
    "     9.98675095695e-01  2.13593750000e+02 -1.29015912088e+00 -5.39951062558e-09\n"
    "    -9.50039572962e-11  5.17000000000e+02  2.24300000000e+03  0.00000000000e+00\n"
    "     3.11999988556e+00  0.00000000000e+00  6.98491930962e-10  2.32830643654e-10\n"
    "     3.66940000000e+04\n";
const char* const kGalileoE26 =
    "E26 2023 01 01 09 20 00 -1.86441792175e-03  1.12123643703e-11  0.00000000000e+00\n"
    "     5.60000000000e+01 -1.19000000000e+02  2.54832043349e-09  2.74777938861e+00\n"
    "    -5.73322176933e-06  3.12814721838e-04  7.46734440327e-06  5.44061090088e+03\n"
    "     3.36000000000e+04  4.28408384323e-08 -1.47204977045e+00  1.67638063431e-08\n"
    "     9.91980931782e-01  1.93250000000e+02 -1.77040858019e+00 -5.48237121991e-09\n"
    "    -1.21790787361e-10  5.17000000000e+02  2.24300000000e+03  0.00000000000e+00\n"
    "     3.11999988556e+00  0.00000000000e+00 -4.19095158577e-09 -4.65661287308e-09\n"
    "     3.42640000000e+04\n";

std::unique_ptr<t_ephGal> galRecord(const QString& text) {
  auto eph = std::make_unique<t_ephGal>();
  eph->parseLines(recordLines(text));
  return eph;
}

// A satellite position of the rover's trace (rnx2rtkp -x 4, single point,
// broadcast only): GPS time printed to 1 us, position to 1 mm.
struct TracePosition {
  double seconds;  // [s of GPS week 2243]
  double x, y, z;  // [m]
};

// Distance from the trace position once the part that the printed time can
// explain (at most 0.5 us along the velocity) is taken out [m].
double traceResidual(const double p[3], const double v[3], const TracePosition& t) {
  double d[3] = {p[0] - t.x, p[1] - t.y, p[2] - t.z};
  const double vv = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  // The time shift that brings the two points closest is the projection of the difference on the
  // velocity, divided by the speed. At 3000 m/s a lag of 1.2 mm gives 0.4 us and vanishes; one of
  // 2.1 mm gives 0.7 us, is cut to 0.5 us and leaves 0.6 mm. The velocity must not be zero, so
  // callers first make sure that a state was found.
  const double tau = std::clamp((d[0] * v[0] + d[1] * v[1] + d[2] * v[2]) / vv, -0.5e-6, 0.5e-6);
  for (int i = 0; i < 3; ++i) d[i] -= tau * v[i];
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

constexpr int kTraceWeek = 2243;

TEST(StandardModel, GalileoRecordParsedWithFlags) {
  const auto e = galRecord(QString::fromLatin1(kGalileoE13));
  EXPECT_EQ(e->system(), 'E');
  EXPECT_EQ(e->satId(), QStringLiteral("E13"));
  EXPECT_EQ(e->epochWeek(), 2243);
  EXPECT_EQ(e->epochSeconds(), 36000.0);
  EXPECT_EQ(e->referenceWeek(), 2243);
  EXPECT_EQ(e->referenceSeconds(), 36000.0);
  // For Galileo both numbers are the record's own 60. For GLONASS the two differ: the 2008 example
  // has an issueOfData of 18 but a standardIod of 45.
  EXPECT_EQ(e->standardIod(), 60);
  EXPECT_EQ(e->issueOfData(), 60);
  EXPECT_DOUBLE_EQ(e->af0, 4.30155138020e-04);
  EXPECT_DOUBLE_EQ(e->sqrtA, 5.44060646820e+03);
  EXPECT_DOUBLE_EQ(e->IDOT, -9.50039572962e-11);
  EXPECT_EQ(e->dataSources(), 517);
  EXPECT_DOUBLE_EQ(e->galWeek, 2243);
  EXPECT_DOUBLE_EQ(e->SISA, 3.11999988556);
  EXPECT_DOUBLE_EQ(e->BGDe5aE1, 6.98491930962e-10);
  EXPECT_DOUBLE_EQ(e->BGDe5bE1, 2.32830643654e-10);
  EXPECT_DOUBLE_EQ(e->tot, 36694.0);
  EXPECT_TRUE(e->isInav());
  EXPECT_FALSE(e->isFnav());
  EXPECT_TRUE(e->isHealthy());
}

// Data sources and health bits as the shared day has them (RINEX 3.04,
// Table A8): which signals' bits count depends on the clock's pair.
TEST(StandardModel, GalileoSourcesAndHealth) {
  struct Case { int sources; int health; bool inav; bool fnav; bool healthy; };
  // The sources are sums of bits: 517 = 512 + 4 + 1, 513 = 512 + 1 and 516 = 512 + 4 count as
  // I/NAV, 258 = 256 + 2 as F/NAV. 5 = 4 + 1 has neither 256 nor 512 and so is neither, and not
  // healthy although its health is 0. The health value 130 is 128 + 2: it rules out an I/NAV
  // record and leaves an F/NAV record usable.
  const Case cases[] = {
      {517, 0, true, false, true},    {513, 0, true, false, true},
      {516, 0, true, false, true},    {258, 0, false, true, true},
      {517, 130, true, false, false},  // E1-B and E5b status 'out of service' bits
      {517, 1, true, false, false},    // E1-B data validity
      {517, 64, true, false, false},   // E5b data validity
      {517, 8, true, false, true},     // E5a validity is no concern of I/NAV
      {258, 16, false, true, false},   // E5a status
      {258, 8, false, true, false},    // E5a data validity
      {258, 130, false, true, true},   // E1-B/E5b bits are not in F/NAV
      {5, 0, false, false, false},     // no clock pair: not usable
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QStringLiteral("sources %1 health %2").arg(c.sources).arg(c.health).toStdString());
    QStringList lines = recordLines(QString::fromLatin1(kGalileoE13));
    // The rest of the record stays that of E13, so the flags depend on the second number of these
    // two lines alone.
    lines[5] = QStringLiteral("    -9.5e-11 %1 2243 0\n").arg(c.sources);
    lines[6] = QStringLiteral("     3.12 %1 0 0\n").arg(c.health);
    t_ephGal e;
    e.parseLines(lines);
    EXPECT_EQ(e.isInav(), c.inav);
    EXPECT_EQ(e.isFnav(), c.fnav);
    EXPECT_EQ(e.isHealthy(), c.healthy);
  }
}

// Known answers: the rover's own satellite positions for these records.
TEST(StandardModel, GalileoMatchesTheRoversPositions) {
  struct Case { const char* record; TracePosition at; };
  // Two moments for each record, about 3030 and 3240 s after toe for E03, 90 and 300 s for E13,
  // 2550 and 2760 s for E26. Near toe the angles of the record count, further away its rates do as
  // well.
  const Case cases[] = {
      {kGalileoE03, {36029.912905, 15026892.133, -8052041.880, 24190106.234}},
      {kGalileoE03, {36239.912598, 15243945.859, -7590680.881, 24203559.843}},
      {kGalileoE13, {36089.922187, -2810571.700, -20201973.134, 21463253.837}},
      {kGalileoE13, {36299.922205, -2573051.897, -20583487.780, 21127868.291}},
      {kGalileoE26, {36149.914479, -17424562.919, -2181507.527, 23839744.270}},
      {kGalileoE26, {36359.914774, -17134401.186, -2593904.802, 24008179.171}},
  };
  for (const Case& c : cases) {
    const auto e = galRecord(QString::fromLatin1(c.record));
    SCOPED_TRACE(e->satId().toStdString() + " at " + std::to_string(c.at.seconds));
    double p[3], v[3], clock = 0.0;
    // Ends the test if there is no state, because the residual divides by the square of the speed.
    ASSERT_TRUE(e->standardState(kTraceWeek, c.at.seconds, p, v, clock));
    EXPECT_LT(traceResidual(p, v, c.at), 1e-3);
    // Clock polynomial without the relativistic term.
    const double tc = c.at.seconds - e->toc;
    // Plain subtraction is enough for the time since toc, as record and request lie in the same
    // week.
    EXPECT_DOUBLE_EQ(clock, e->af0 + e->af1 * tc + e->af2 * tc * tc);
  }
}

// Galileo's own mu: the GPS value moves the satellite by metres over hours.
TEST(StandardModel, GalileoUsesItsOwnGravityConstant) {
  const auto gal = galRecord(QString::fromLatin1(kGalileoE13));
  t_ephGPS asGps;
  // The same numbers read as a GPS record, by changing just the letter in front of the satellite
  // number.
  asGps.parseLines(recordLines(QString::fromLatin1(kGalileoE13).replace(0, 1, QLatin1Char('G'))));
  double p[3], v[3], c, q[3], w[3], d;
  // The gravity constant enters through the mean motion, so at toe the two orbits coincide and
  // drift apart with time. Three hours make the gap large enough for the limit of 1 m.
  ASSERT_TRUE(gal->standardState(kTraceWeek, 36000.0 + 3 * 3600.0, p, v, c));
  ASSERT_TRUE(asGps.standardState(kTraceWeek, 36000.0 + 3 * 3600.0, q, w, d));
  EXPECT_GT(std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]), 1.0);
}

// The 4056/4057 path of a Galileo record: the same orbit, the clock with
// -2 sqrt(mu A) e sin E / c^2 added; the rover's "dts" of the trace.
TEST(StandardModel, GalileoStateAtAddsRelativity) {
  const auto e = galRecord(QString::fromLatin1(kGalileoE13));
  ColumnVector xc(4), vv(3);
  e->stateAt(kTraceWeek, 36089.922187, xc, vv);
  double p[3], v[3], clock = 0.0;
  ASSERT_TRUE(e->standardState(kTraceWeek, 36089.922187, p, v, clock));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(xc(i + 1), p[i]);
  // The polynomial gives 430155.138 - 0.010 = 430155.128 ns. The remaining 0.183 ns is the
  // relativistic term, small because the orbit of E13 has an eccentricity of just 0.0003, yet far
  // above the tolerance.
  EXPECT_NEAR(xc(4) * 1e9, 430155.311, 0.001);  // [ns] the rover's dts for E13 at 10:01:29.922187
}

TEST(StandardModel, KeplerVelocityMatchesPositionDifference) {
  // Held as pointers to the base class, so both systems go through the same virtual interface,
  // with times taken relative to each record's own reference time.
  std::vector<std::unique_ptr<t_eph>> records;
  records.push_back(galRecord(QString::fromLatin1(kGalileoE26)));
  records.push_back(std::make_unique<t_ephGPS>(gpsRecord()));
  for (const auto& e : records) {
    for (const double dt : {-7200.0, -600.0, 0.0, 3000.0, 14400.0}) {
      SCOPED_TRACE(e->satId().toStdString() + " " + std::to_string(dt));
      const double t = e->referenceSeconds() + dt;
      double p[3], v[3], before[3], after[3], w[3], c;
      ASSERT_TRUE(e->standardState(e->referenceWeek(), t, p, v, c));
      ASSERT_TRUE(e->standardState(e->referenceWeek(), t - 0.5, before, w, c));
      ASSERT_TRUE(e->standardState(e->referenceWeek(), t + 0.5, after, w, c));
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], after[i] - before[i], 1e-3) << i;
      // Rules out agreement between zeros, which would satisfy the comparison above.
      EXPECT_GT(std::hypot(v[0], v[1], v[2]), 2500.0);
    }
  }
}

// GPS: the standard state is the same Kepler orbit as stateAt (which differs
// only in its Kepler tolerance, below 1 mm), clock without relativity.
TEST(StandardModel, GpsMatchesStateAtWithoutRelativity) {
  t_ephGPS e = gpsRecord();
  EXPECT_EQ(e.system(), 'G');
  EXPECT_EQ(e.standardIod(), 11);
  EXPECT_TRUE(e.isHealthy());
  EXPECT_EQ(e.referenceWeek(), 1489);
  EXPECT_EQ(e.referenceSeconds(), 216000.0);
  for (const double dt : {-3600.0, 0.0, 1800.0, 7200.0}) {
    SCOPED_TRACE(dt);
    ColumnVector xc(4), vv(3);
    e.stateAt(1489, 216000.0 + dt, xc, vv);
    double p[3], v[3], clock;
    ASSERT_TRUE(e.standardState(1489, 216000.0 + dt, p, v, clock));
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(p[i], xc(i + 1), 1e-3);
      EXPECT_NEAR(v[i], vv(i + 1), 1e-6);
    }
    EXPECT_DOUBLE_EQ(clock, e.af0 + e.af1 * dt + e.af2 * dt * dt);
    // At least 0.1 ns has to separate the two clocks. If standardState included the relativistic
    // term, they would agree and a user adding the term himself would count it twice.
    EXPECT_GT(std::fabs(clock - xc(4)), 1e-10);  // G32's e = 0.014: relativity is ns
  }
}

TEST(StandardModel, UnusableRecordsAndTimes) {
  // Records that were created but not parsed have to answer with false instead of a position.
  t_ephGPS zeroGps;
  t_ephGal zeroGal;
  t_ephGlo zeroGlo;
  std::vector<t_eph*> records = {&zeroGps, &zeroGal, &zeroGlo};
  for (t_eph* e : records) {
    SCOPED_TRACE(e->system());
    // Filled with ones, so the zeros below prove that a refused request writes its outputs and
    // does not leave old numbers behind for a caller who ignores the result.
    double p[3] = {1, 1, 1}, v[3] = {1, 1, 1}, c = 1;
    EXPECT_FALSE(e->standardState(0, 0.0, p, v, c));
    EXPECT_EQ(p[0], 0.0);
    EXPECT_EQ(v[2], 0.0);
    EXPECT_EQ(c, 0.0);
  }
  const auto gal = galRecord(QString::fromLatin1(kGalileoE13));
  auto glo = gloRecord();
  // An interval of 1e300 s could not be stepped through by the GLONASS integration, so such a time
  // has to be refused before any stepping.
  for (const double t : {std::nan(""), std::numeric_limits<double>::infinity(), 1e300}) {
    SCOPED_TRACE(t);
    double p[3], v[3], c;
    EXPECT_FALSE(gal->standardState(kTraceWeek, t, p, v, c));
    EXPECT_FALSE(glo->standardState(1489, t, p, v, c));
  }
}

// The rover's IOD of a RINEX GLONASS record (layouts file, section F): the
// nearest 15-minute slot of the epoch in Moscow time (UTC + 3 h). The
// stream's epochs are GPS time: 18 s after UTC on these dates.
TEST(StandardModel, GlonassIodIsTheMoscowSlot) {
  // 10:15:18 less 18 s is 10:15:00 UTC, 13:15 in Moscow or 47700 s, and 47700 / 900 = 53. Shortly
  // before midnight the rounding may reach 96: 23:55 is 86100 s, or 95.67 slots. It is not wrapped
  // to 0, which belongs to midnight itself, while 23:51:42 gives 95.45 and stays at 95.
  struct Case { const char* epoch; int iod; };
  const Case cases[] = {
      {"2023 01 01 10 15 18", 53},  // 13:15 Moscow
      {"2023 01 01 20 45 18", 95},  // 23:45 Moscow
      {"2023 01 01 21 00 18", 0},   // Moscow midnight
      {"2023 01 01 20 55 18", 96},  // 7.5 min or less before Moscow midnight
      {"2023 01 01 20 52 00", 95},  // 23:51:42 Moscow
      {"2022 12 31 23 45 18", 11},  // 02:45 Moscow
      {"2008 07 22 08 15 14", 45},  // GPS - UTC = 14 s in 2008
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.epoch);
    QString text = QString::fromLatin1(kGloRecord);
    text.replace(4, 19, QString::fromLatin1(c.epoch));
    auto e = gloRecord(text);
    EXPECT_EQ(e->standardIod(), c.iod);
    EXPECT_EQ(e->system(), 'R');
  }
  auto e = gloRecord();
  EXPECT_EQ(e->frequencyChannel(), 6);
  EXPECT_TRUE(e->isHealthy());
  EXPECT_EQ(e->referenceSeconds(), e->epochSeconds());
}

// Looks for a record of the trace week by name and exact epoch; the exact comparison works because
// epochs are whole seconds. The result points into the shared records or is null, and callers copy
// it before asking for a state.
const t_ephGlo* streamGlonass(const QString& sat, double epochSeconds) {
  for (const auto& e : streamRecords().glo)
    if (e->satId() == sat && e->epochWeek() == kTraceWeek && e->epochSeconds() == epochSeconds)
      return e.get();
  return nullptr;
}

// The complete model with the lunisolar terms against the rover's own
// positions, before and after tb (R05, R21 of 10:15:18 GPS time).
TEST(StandardModel, GlonassMatchesTheRoversPositions) {
  REQUIRE_STREAM();
  struct Case { const char* sat; double tb; TracePosition at; };
  // The requests lie between 888 s before tb and 762 s after it, so the integration is tested in
  // both directions.
  const Case cases[] = {
      {"R05", 36918.0, {36029.930487, 6170330.296, -9029022.729, 23054804.061}},
      {"R05", 36918.0, {36299.929949, 6773476.258, -8425546.748, 23113142.236}},
      {"R05", 36918.0, {36569.929396, 7390923.080, -7834639.545, 23131064.321}},
      {"R05", 36918.0, {37529.927329, 9681025.015, -5854796.431, 22867626.830}},
      {"R05", 38718.0, {37859.926590, 10493888.824, -5224421.681, 22659854.945}},
      {"R21", 36918.0, {36149.934034, -7285732.251, -10905455.443, 21879758.622}},
      {"R21", 36918.0, {36689.934704, -6950099.466, -12463372.148, 21143219.795}},
      {"R21", 36918.0, {37679.935625, -6548698.114, -15192659.535, 19413002.555}},
      {"R21", 38718.0, {38009.935834, -6473638.081, -16053475.797, 18732575.377}},
  };
  // The first pass gives each request a fresh copy. The second keeps one copy per record, so that
  // later requests continue from what earlier ones left, and the same limits must hold.
  for (const bool oneRecord : {false, true}) {
    std::map<std::pair<QString, double>, t_ephGlo> used;  // one copy per record: calls in time order
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.sat) + " at " + std::to_string(c.at.seconds) +
                   (oneRecord ? ", continued" : ", fresh"));
      const t_ephGlo* stream = streamGlonass(QString::fromLatin1(c.sat), c.tb);
      ASSERT_NE(stream, nullptr);
      t_ephGlo fresh = *stream;
      // try_emplace copies the stream's record just when the key is new and otherwise returns the
      // one already used. The reference stays valid, since a map does not move its elements.
      t_ephGlo& e = oneRecord ? used.try_emplace({QString::fromLatin1(c.sat), c.tb}, *stream).first->second : fresh;
      double p[3], v[3], clock;
      ASSERT_TRUE(e.standardState(kTraceWeek, c.at.seconds, p, v, clock));
      EXPECT_LT(traceResidual(p, v, c.at), 1e-3);
      EXPECT_DOUBLE_EQ(clock, -e.tauN + e.gammaN * (c.at.seconds - c.tb));
    }
  }
}

// Over the whole interval a rover uses the record (+-30 min), at times in
// any order: continuing from the kept 60 s nodes gives exactly what a fresh
// record gives, and both stay within the 60 s method's own error (about
// 1 mm after 30 min) of an independent integration in 1 s steps.
TEST(StandardModel, GlonassAgreesWithFineIntegrationOverThirtyMinutes) {
  REQUIRE_STREAM();
  const t_ephGlo* stream = streamGlonass(QStringLiteral("R05"), 36918.0);
  ASSERT_NE(stream, nullptr);
  constexpr double gm = 3.9860044e14, j2 = 1.0826257e-3, ae = 6378136.0, we = 7.292115e-5;
  const double acc[3] = {stream->xAcc * 1e3, stream->yAcc * 1e3, stream->zAcc * 1e3};
  // Accelerations in the frame that turns with the Earth: central attraction, the flattening term
  // k, the rotation terms and the constant lunisolar part. The z axis is the axis of rotation, so
  // its row has no we terms, and its flattening factor is 3 - 5 zz where x and y have 1 - 5 zz.
  // Written separately from the tested code, so that a slip there is not repeated here.
  auto derivative = [&](const std::vector<double>& s) {
    const double r = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    const double k = 1.5 * j2 * gm * ae * ae / std::pow(r, 5);
    const double zz = s[2] * s[2] / (r * r);
    return std::vector<double>{
        s[3], s[4], s[5],
        -gm / std::pow(r, 3) * s[0] - k * s[0] * (1 - 5 * zz) + we * we * s[0] + 2 * we * s[4] + acc[0],
        -gm / std::pow(r, 3) * s[1] - k * s[1] * (1 - 5 * zz) + we * we * s[1] - 2 * we * s[3] + acc[1],
        -gm / std::pow(r, 3) * s[2] - k * s[2] * (3 - 5 * zz) + acc[2]};
  };
  auto fine = [&](double dt) {
    std::vector<double> s = {stream->xPos * 1e3, stream->yPos * 1e3, stream->zPos * 1e3,
                             stream->xVel * 1e3, stream->yVel * 1e3, stream->zVel * 1e3};
    // Steps of at most 1 s that end exactly at dt and keep its sign: -1799.9 gives 1800 steps of
    // -0.99994 s. For dt = 0 there are no steps, and h is set to 0 to avoid dividing by n.
    const int n = int(std::ceil(std::fabs(dt)));
    const double h = n ? dt / n : 0.0;
    for (int i = 0; i < n; ++i) {
      // Takes the state by value, so the stages are built on a copy and s stays at the start of
      // the step until the four slopes are combined.
      auto add = [](std::vector<double> a, const std::vector<double>& b, double f) {
        for (size_t j = 0; j < a.size(); ++j) a[j] += f * b[j];
        return a;
      };
      const auto k1 = derivative(s);
      const auto k2 = derivative(add(s, k1, h / 2));
      const auto k3 = derivative(add(s, k2, h / 2));
      const auto k4 = derivative(add(s, k3, h));
      for (size_t j = 0; j < 6; ++j) s[j] += h / 6 * (k1[j] + 2 * k2[j] + 2 * k3[j] + k4[j]);
    }
    return s;
  };
  t_ephGlo e = *stream;
  double worst = 0.0;
  double p[3], v[3], q[3], w[3], c;
  // The order is chosen to jump: across a 60 s node, exactly onto one, back from 1800 to 300 s and
  // to the other side of tb. Continuing from a wrong node, or from a rounded time, would break the
  // exact equality with the fresh copy.
  for (const double dt : {0.0, 59.5, 60.0, 900.2, 1800.0, 300.0, -1.0, -1799.9, -60.0, 1234.567, -900.0}) {
    SCOPED_TRACE(dt);
    ASSERT_TRUE(e.standardState(kTraceWeek, 36918.0 + dt, p, v, c));
    t_ephGlo fresh = *stream;
    ASSERT_TRUE(fresh.standardState(kTraceWeek, 36918.0 + dt, q, w, c));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(p[i], q[i]);
      EXPECT_EQ(v[i], w[i]);
    }
    const auto s = fine(dt);
    const double d = std::hypot(p[0] - s[0], p[1] - s[1], p[2] - s[2]);
    worst = std::max(worst, d);
    EXPECT_LT(d, 2e-3);
    EXPECT_LT(std::hypot(v[0] - s[3], v[1] - s[4], v[2] - s[5]), 1e-5);
  }
  // Without the lunisolar terms the orbit is decimetres off after 30 min.
  t_ephGlo withoutAcc = *stream;
  withoutAcc.xAcc = withoutAcc.yAcc = withoutAcc.zAcc = 0.0;
  ASSERT_TRUE(withoutAcc.standardState(kTraceWeek, 36918.0 + 1800.0, p, v, c));
  ASSERT_TRUE(e.standardState(kTraceWeek, 36918.0 + 1800.0, q, w, c));
  EXPECT_GT(std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]), 0.05);
  std::printf("GLONASS 60 s nodes vs 1 s integration: %.2e m at worst\n", worst);
}

// Galileo broadcast (I/NAV, healthy, toe before t and within 4 h, as the
// rover selects) against CODE's precise orbits over the shared day. The SP3
// refers to the centre of mass and the broadcast orbit to the antenna phase
// centre: the difference is dominated by Galileo's ~0.8 m offset, radially.
TEST(StandardModel, GalileoBroadcastAgreesWithPreciseOrbit) {
  const QString dir = testsupport::dataDir();
  if (dir.isEmpty()) GTEST_SKIP() << "real data not found (set ZEB_TEST_DATA)";
  const t_navFile nav = readNavigationFile(dir + QStringLiteral("/2023-001/BRDC00IGS_R_20230010000_01D_MN.rnx"));
  // An empty error text is the sign that the file was read.
  ASSERT_TRUE(nav.error.isEmpty());
  std::map<QString, std::vector<std::unique_ptr<t_ephGal>>> records;
  int count = 0;
  for (const t_navRecord& r : nav.records) {
    if (!r.satId.startsWith(QLatin1Char('E'))) continue;
    // Each record's text is parsed again by the Galileo class and filed under its satellite, so
    // the search below has to look at that satellite's records alone.
    records[r.satId].push_back(galRecord(QString::fromLatin1(r.text)));
    ++count;
  }
  ASSERT_EQ(count, 11125);
  const std::vector<PreciseEpoch> epochs = preciseOrbits(1);
  std::vector<double> distance, radial;
  for (const PreciseEpoch& epoch : epochs) {
    const int week = int(epoch.time / 604800.0);
    const double sow = epoch.time - week * 604800.0;
    for (const auto& [sat, p] : epoch.positions) {
      if (!sat.startsWith(QLatin1Char('E'))) continue;
      t_ephGal* best = nullptr;
      // Starts at the 4 h limit and shrinks to the age of the best record so far, so the search
      // ends with the youngest usable one. On equal ages the later record in the file wins. A
      // record whose toe is at or after the moment asked for is left out, even if it would be
      // nearer.
      double bestAge = 14400.0;
      for (const auto& e : records[sat]) {
        const double age = epoch.time - (e->referenceWeek() * 604800.0 + e->referenceSeconds());
        if (!e->isInav() || !e->isHealthy() || age <= 0.0 || age > bestAge) continue;
        best = e.get();
        bestAge = age;
      }
      if (!best) continue;
      double b[3], v[3], c;
      ASSERT_TRUE(best->standardState(week, sow, b, v, c));
      const double d[3] = {b[0] - p[0], b[1] - p[1], b[2] - p[2]};
      const double r = std::hypot(p[0], p[1], p[2]);
      distance.push_back(std::hypot(d[0], d[1], d[2]));
      // The part of the difference along the line from the Earth's centre to the satellite. A
      // negative value means that the broadcast point lies nearer to the Earth.
      radial.push_back((d[0] * p[0] + d[1] * p[1] + d[2] * p[2]) / r);
    }
  }
  // Comes before the maximum is taken, which needs at least one element.
  ASSERT_GT(distance.size(), 6000u);
  const double worst = *std::max_element(distance.begin(), distance.end());
  // A lower limit as well: the two orbits refer to different points of the satellite, so a median
  // near zero would not fit either.
  EXPECT_GT(median(distance), 0.3);
  EXPECT_LT(median(distance), 1.0);
  EXPECT_LT(worst, 2.0);
  EXPECT_NEAR(median(radial), -0.8, 0.15);
  std::printf("Galileo broadcast - precise: %zu positions, median %.3f m, max %.3f m, radial median %.3f m\n",
              distance.size(), median(distance), worst, median(radial));
}

}  // namespace
