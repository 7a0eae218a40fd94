// The replay tool (navigation converter, SP3 reader, the replayed peers, the
// synthetic constellation, caster stand-in and summary) and end-to-end runs
// of the real zeb binary, fed by the real zebreplay binary over loopback.

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "casterstub.h"
#include "encoder.h"
#include "exposition.h"
#include "gnsstime.h"
#include "navconverter.h"
#include "records.h"
#include "sp3reader.h"
#include "summary.h"
#include "synthetic.h"
#include "testsupport.h"

namespace {

// Gives the full path of a file of the 2023-001 day, or an empty string both when the data folder
// is absent and when that one file is. Callers therefore need a single isEmpty() test. A path
// passed on without that test makes fileBytes() return nothing, so a missing companion file shows
// up as a failed comparison and not as a skip.
QString dayFile(const QString& name) {
  const QString dir = testsupport::dataDir();
  // Built before the folder is checked, so with an empty dir it would point to /2023-001 at the
  // root of the file system. The dir.isEmpty() test in the return statement keeps such a path from
  // being used.
  const QString path = dir + QStringLiteral("/2023-001/") + name;
  return !dir.isEmpty() && QFile::exists(path) ? path : QString();
}

// GTEST_SKIP() returns from the function it stands in, so this works only directly in a test body
// or another function returning void, not in a helper that returns a value. The macro ends without
// a semicolon and holds a bare if: the caller adds the semicolon, and an else placed after it
// would bind to this if.
#define REQUIRE_DAY_FILE(path)                                                          \
  if ((path).isEmpty())                                                                 \
  GTEST_SKIP() << "real data 2023-001 not found: set ZEB_TEST_DATA to the shared data " \
                  "folder"

using testsupport::fileBytes;
using testsupport::reservedPort;
using testsupport::waitUntil;

// Builds one RINEX header line: the content is padded or cut to exactly 60 columns so that the
// label starts in column 61, where the format expects it. "    14" has 6 characters and gets 54
// blanks. The cut matters as much as the padding, since a longer content would push the label out
// of its columns.
QByteArray header(const char* content, const char* label) {
  return QByteArray(content).leftJustified(60, ' ', true) + label + '\n';
}

// The smallest header the navigation tests need. A null leap drops the LEAP SECONDS line
// altogether, which is a different case from a line holding 0: the first makes the reader look up
// its own table, the second is a value it has to use.
QByteArray navHeader(const char* version = "     3.04           N: GNSS NAV DATA    M: MIXED",
                     const char* leap = "    14") {
  QByteArray h = header(version, "RINEX VERSION / TYPE");
  if (leap) h += header(leap, "LEAP SECONDS");
  return h + header("", "END OF HEADER");
}

// The text is taken by value because QBuffer needs a writable QByteArray that outlives it, and
// callers pass temporaries. A leapOverride of -1 means no override, so the header or the table
// decides; 0 or more replaces both.
t_navFile navFromText(QByteArray text, int leapOverride = -1,
                      const QByteArray& systems = kServerSystems) {
  QBuffer buffer(&text);
  buffer.open(QIODevice::ReadOnly);
  return readNavigation(buffer, leapOverride, systems);
}

t_sp3File sp3FromText(QByteArray text) {
  QBuffer buffer(&text);
  buffer.open(QIODevice::ReadOnly);
  return readSp3(buffer);
}

// The two example records of the ephemeris format, as a published RINEX 3
// file has them: fixed columns, "D" exponents, negative numbers touching
// their neighbour, the GLONASS epoch in UTC (GPS - UTC = 14 s in 2008).
const QByteArray kPublishedG32 =
    "G32 2008 07 22 12 00 00 3.088181838390D-04 2.728484105320D-12 0.000000000000D+00\n"
    "     1.100000000000D+01-4.003125000000D+01 4.632692970260D-09 9.740279265040D-01\n"
    "    -2.194195985790D-06 1.391435589180D-02 8.251518011090D-06 5.153816745760D+03\n"
    "     2.160000000000D+05-8.568167686460D-08-3.268013428730D-02-2.942979335780D-07\n"
    "     9.686884949530D-01 2.304687500000D+02-1.306076542940D+00-8.261058391960D-09\n"
    "    -3.628722579430D-10 1.000000000000D+00 1.489000000000D+03 0.000000000000D+00\n"
    "     2.000000000000D+00 0.000000000000D+00-2.793967723850D-09 1.100000000000D+01\n"
    "     0.000000000000D+00 4.000000000000D+00 0.000000000000D+00 0.000000000000D+00\n";
// Published form of kStreamR04. Between the two, the epoch moves from 08:15:00 to 08:15:14 and
// each number loses one decimal, e.g. -1.762678271484E+04 becomes -1.76267827148e+04. The last
// number of the first line, 28860, is a time as well but is carried over without the 14 s.
const QByteArray kPublishedR04 =
    "R04 2008 07 22 08 15 00 4.761107265950E-05 0.000000000000E+00 2.886000000000E+04\n"
    "    -1.762678271484E+04-4.642028808594E-01 1.862645149231E-09 0.000000000000E+00\n"
    "    -1.796314892578E+04-3.413438796997E-01-2.793967723846E-09 6.000000000000E+00\n"
    "    -4.202705566406E+03 3.500979423523E+00 0.000000000000E+00 0.000000000000E+00\n";
// What the converter must make of kPublishedG32: a blank between all fields, lower-case e
// exponents with 11 decimals, and a last line cut from four numbers to two.
// testsupport::kGpsG32Record cannot stand in for it, because its last number is 0 where this one
// is 4.
const QByteArray kStreamG32 =
    "G32 2008 07 22 12 00 00  3.08818183839e-04  2.72848410532e-12  0.00000000000e+00\n"
    "     1.10000000000e+01 -4.00312500000e+01  4.63269297026e-09  9.74027926504e-01\n"
    "    -2.19419598579e-06  1.39143558918e-02  8.25151801109e-06  5.15381674576e+03\n"
    "     2.16000000000e+05 -8.56816768646e-08 -3.26801342873e-02 -2.94297933578e-07\n"
    "     9.68688494953e-01  2.30468750000e+02 -1.30607654294e+00 -8.26105839196e-09\n"
    "    -3.62872257943e-10  1.00000000000e+00  1.48900000000e+03  0.00000000000e+00\n"
    "     2.00000000000e+00  0.00000000000e+00 -2.79396772385e-09  1.10000000000e+01\n"
    "     0.00000000000e+00  4.00000000000e+00\n";
// The same record as the ephemeris server sends it.
const QByteArray kStreamR04 = testsupport::kGloR04Record;

// Records of systems that are not sent, and RINEX 3.05's fifth GLONASS line.
const QByteArray kPublishedE11 =
    "E11 2008 07 22 12 00 00 1.000000000000E-04 0.000000000000E+00 0.000000000000E+00\n"
    "     1.000000000000E+00 1.000000000000E+00 1.000000000000E+00 1.000000000000E+00\n"
    "     1.000000000000E+00 1.000000000000E+00 1.000000000000E+00 1.000000000000E+00\n"
    "     1.000000000000E+00 1.000000000000E+00 1.000000000000E+00 1.000000000000E+00\n"
    "     1.000000000000E+00 1.000000000000E+00 1.000000000000E+00 1.000000000000E+00\n"
    "     1.000000000000E+00 1.000000000000E+00 1.000000000000E+00 1.000000000000E+00\n"
    "     1.000000000000E+00 1.000000000000E+00 1.000000000000E+00 1.000000000000E+00\n"
    "     1.000000000000E+00\n";
// An SBAS record has four lines, as a GLONASS one does, while the Galileo record above has eight.
// With both in one input, a reader that stepped over foreign records by a fixed number of lines
// would lose its place.
const QByteArray kPublishedS20 =
    "S20 2008 07 22 12 00 00 1.000000000000E-04 0.000000000000E+00 0.000000000000E+00\n"
    "     1.000000000000E+00 1.000000000000E+00 1.000000000000E+00 1.000000000000E+00\n"
    "     1.000000000000E+00 1.000000000000E+00 1.000000000000E+00 1.000000000000E+00\n"
    "     1.000000000000E+00 1.000000000000E+00 1.000000000000E+00 1.000000000000E+00\n";

// Joins the records in the order the converter sorted them. Each text ends in its own newline, so
// nothing is put between them and the result can be compared with a stream file byte for byte.
QByteArray allText(const t_navFile& file) {
  QByteArray out;
  for (const t_navRecord& r : file.records) out += r.text;
  return out;
}

// ---------------------------------------------------------------------------
// Navigation converter

TEST(NavConverter, ReproducesTheServerStreamOfARealDay) {
  const QString nav = dayFile(QStringLiteral("BRDC00IGS_R_20230010000_01D_MN.rnx"));
  REQUIRE_DAY_FILE(nav);
  const t_navFile file = readNavigationFile(nav, -1, "GR");  // the shared stream file's systems
  ASSERT_TRUE(file.error.isEmpty()) << file.error.toStdString();
  EXPECT_EQ(file.leapSeconds, 18);
  EXPECT_TRUE(file.leapSecondsFromHeader);
  EXPECT_EQ(file.skippedRecords, 0);
  int gps = 0, glonass = 0;
  // The conditional yields one of the two counters itself, which is then incremented. Counting
  // everything that is not R as GPS is correct here because the file was read for the systems "GR"
  // only.
  for (const t_navRecord& r : file.records) (r.satId.startsWith(QLatin1Char('R')) ? glonass : gps)++;
  EXPECT_EQ(gps, 436);
  EXPECT_EQ(glonass, 1198);

  // Neither side is trimmed before the split: both end in a newline and so both get the same empty
  // last element. The sizes are compared first because the loop indexes expected with the length
  // of produced.
  const QList<QByteArray> expected =
      fileBytes(dayFile(QStringLiteral("ephemeris-stream.txt"))).split('\n');
  const QList<QByteArray> produced = allText(file).split('\n');
  ASSERT_EQ(produced.size(), expected.size());
  for (int i = 0; i < produced.size(); ++i)
    ASSERT_EQ(produced[i].toStdString(), expected[i].toStdString()) << "stream line " << i + 1;

  // Trimmed, unlike the stream above, because the number of lines must equal the number of records
  // and a final newline would add an empty one. The schedule is compared in order, so two records
  // swapped in the sort fail here even if their texts are right.
  const QList<QByteArray> schedule =
      fileBytes(dayFile(QStringLiteral("ephemeris-schedule.txt"))).trimmed().split('\n');
  ASSERT_EQ(schedule.size(), file.records.size());
  for (int i = 0; i < schedule.size(); ++i)
    ASSERT_EQ(scheduleLine(file.records[i]).toStdString(), schedule[i].trimmed().toStdString())
        << "schedule line " << i + 1;
}

// Galileo records of the real day: all sent, 8 lines each, each available
// from its transmission time (last line, seconds of the GAL week), unless
// that lies more than 2 h before the epoch (4 records of the merged file):
// then from the epoch.
TEST(NavConverter, GalileoRecordsFromTheirTransmissionTime) {
  const QString nav = dayFile(QStringLiteral("BRDC00IGS_R_20230010000_01D_MN.rnx"));
  REQUIRE_DAY_FILE(nav);
  const t_navFile file = readNavigationFile(nav);
  ASSERT_TRUE(file.error.isEmpty()) << file.error.toStdString();
  int galileo = 0;
  int fromEpoch = 0;
  for (const t_navRecord& r : file.records) {
    if (!r.satId.startsWith(QLatin1Char('E'))) continue;
    ++galileo;
    const QList<QByteArray> lines = r.text.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 8) << r.text.toStdString();
    const QList<QByteArray> week = lines[5].simplified().split(' ');
    ASSERT_GE(week.size(), 3);
    const double sent = gpsTimeOf(int(week[2].toDouble()), lines[7].trimmed().toDouble());
    const double epoch = gpsTimeOf(r.epochWeek, r.epochSeconds);
    // The two-hour limit seen from the test's side: a set sent 2 h before its epoch or later
    // counts from its transmission time, one sent earlier counts from its epoch. The four
    // exceptions are counted as well, so that a converter which ignored the transmission time
    // could not pass on the fallback alone.
    const bool plausible = sent >= epoch - 7200.0;
    fromEpoch += plausible ? 0 : 1;
    EXPECT_DOUBLE_EQ(gpsTimeOf(r.availableWeek, r.availableSeconds), plausible ? sent : epoch)
        << r.text.toStdString();
  }
  EXPECT_EQ(galileo, 11125);
  EXPECT_EQ(fromEpoch, 4);
  // Points into file.records. This is valid because file is const, so the list neither detaches
  // nor grows while the pointer is in use. The expected 603740 is Saturday's start 6 * 86400 =
  // 518400 plus 23:42:20 = 85340.
  const t_navRecord* first = nullptr;
  for (const t_navRecord& r : file.records)
    if (r.satId == QLatin1String("E01") && !first) first = &r;
  ASSERT_NE(first, nullptr);  // E01 2022-12-31 23:30, sent at 23:42:20
  EXPECT_EQ(scheduleLine(*first).toStdString(), "2242 603740 E01 2022 12 31 23 30 00");
}

// Puts records of four systems through a reader asked for GPS and GLONASS. The Galileo and SBAS
// records are counted as other systems and not as skipped: skippedRecords is kept for records that
// were wanted but could not be read.
TEST(NavConverter, ReadsPublishedColumnsIntoTheServerForm) {
  const t_navFile file = navFromText(navHeader() + kPublishedG32 + kPublishedE11 + kPublishedR04 +
                                     "     9.000000000000E+00\n" + kPublishedS20, -1, "GR");
  ASSERT_TRUE(file.error.isEmpty()) << file.error.toStdString();
  EXPECT_EQ(file.otherSystemRecords, 2);
  EXPECT_EQ(file.skippedRecords, 0);
  ASSERT_EQ(file.records.size(), 2);
  // Ordered by availability: R04 at its epoch - 15 min comes before G32 at
  // its epoch - 2 h, although the file lists G32 first.
  EXPECT_EQ(file.records[0].text.toStdString(), kStreamR04.toStdString());
  EXPECT_EQ(file.records[1].text.toStdString(), kStreamG32.toStdString());
  // 2008-07-22 is the Tuesday of week 1489 and starts at second 172800. R04 has its epoch at
  // 172800 + 29714 = 202514, less 900 gives 201614. G32 has it at 216000, less 7200 gives 208800,
  // although the transmission time in its last line is 0.
  EXPECT_EQ(scheduleLine(file.records[0]).toStdString(), "1489 201614 R04 2008 07 22 08 15 14");
  EXPECT_EQ(scheduleLine(file.records[1]).toStdString(), "1489 208800 G32 2008 07 22 12 00 00");
  EXPECT_EQ(file.records[1].epochWeek, 1489);
  EXPECT_DOUBLE_EQ(file.records[1].epochSeconds, 216000);
}

// The value added to the GLONASS epoch comes from the option if there is one, else from the
// header, else from the table for the record's date. The cases walk down that order. The calls of
// leapSecondsAt() at the end check the table alone.
TEST(NavConverter, MovesGlonassEpochsToGpsTimeWithTheLeapSeconds) {
  struct Case {
    const char* name;
    const char* leapHeader;
    int override;
    const char* firstLine;
  };
  // The epoch in the file is 08:15:00 UTC, so the seconds of the expected line are the leap
  // seconds that were applied: 14, 17, 14 and 0. The override of 17 is wrong for 2008 on purpose,
  // so it cannot be mistaken for the header or the table value.
  const Case cases[] = {
      {"header value", "    14", -1, "R04 2008 07 22 08 15 14"},
      {"option overrides header", "    14", 17, "R04 2008 07 22 08 15 17"},
      {"no header value: table for 2008", nullptr, -1, "R04 2008 07 22 08 15 14"},
      {"zero crosses no day", "     0", -1, "R04 2008 07 22 08 15 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const t_navFile file =
        navFromText(navHeader("     3.04           N: GNSS NAV DATA    M: MIXED", c.leapHeader) +
                        kPublishedR04,
                    c.override);
    ASSERT_EQ(file.records.size(), 1);
    // The first 23 characters are the satellite and the epoch, "R04 2008 07 22 08 15 14". The
    // numbers after them do not depend on the leap seconds.
    EXPECT_EQ(file.records[0].text.left(23).toStdString(), c.firstLine);
  }
  // Both sides of a step: 23:59:59 on the last day of 2016 still has 17 s, midnight has 18 s. On
  // the first day of GPS time the difference is 0.
  EXPECT_EQ(leapSecondsAt(QDateTime(QDate(2016, 12, 31), QTime(23, 59, 59), Qt::UTC)), 17);
  EXPECT_EQ(leapSecondsAt(QDateTime(QDate(2017, 1, 1), QTime(0, 0), Qt::UTC)), 18);
  EXPECT_EQ(leapSecondsAt(QDateTime(QDate(1980, 1, 6), QTime(0, 0), Qt::UTC)), 0);
}

// Damages one record at a time and puts an intact one beside it. A broken record costs itself
// only: the reader has to find the start of the next one again and count the loss in
// skippedRecords.
TEST(NavConverter, SkipsRecordsItCannotReadAndKeepsTheRest) {
  // Cut before the sixth line, so five of the eight lines remain. The R04 line that follows must
  // end the broken record and start a new one; taken as its sixth line, it would be lost as well.
  QByteArray truncatedGps = kPublishedG32.left(kPublishedG32.indexOf("    -3.6287"));
  QByteArray badNumber = kPublishedG32;
  badNumber.replace("1.391435589180D-02", "1.3914355X9180D-02");
  QByteArray badDate = kPublishedG32;
  badDate.replace("G32 2008 07 22", "G32 2008 13 22");
  QByteArray badId = kPublishedG32;
  badId.replace("G32 2008", "GXY 2008");
  const QByteArray endless(200000, 'x');
  struct Case {
    const char* name;
    QByteArray body;
    int records;
    int skipped;
  };
  // Noise between records is not counted as a skipped record: neither the endless line, the blank
  // lines nor the garbage starts like a satellite line. R04 cut to 200 bytes keeps two lines of 81
  // bytes and part of the third. The garbage needs its length of 10 spelled out, because it holds
  // a zero byte at which a plain C string would end.
  const Case cases[] = {
      {"GPS record cut after 5 lines", truncatedGps + kPublishedR04, 1, 1},
      {"unreadable number", badNumber + kPublishedR04, 1, 1},
      {"impossible date", badDate + kPublishedR04, 1, 1},
      {"satellite without number", badId + kPublishedR04, 1, 1},
      {"GLONASS record cut at the end", kPublishedG32 + kPublishedR04.left(200), 1, 1},
      {"endless line among records", kPublishedG32 + " " + endless + "\n" + kPublishedR04, 2, 0},
      {"blank lines between records", kPublishedG32 + "\n\n" + kPublishedR04, 2, 0},
      {"binary garbage", QByteArray("\x01\xff\x00\xd3 G\n\n\x7f\n", 10) + kPublishedR04, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const t_navFile file = navFromText(navHeader() + c.body);
    EXPECT_TRUE(file.error.isEmpty());
    EXPECT_EQ(file.records.size(), c.records);
    EXPECT_EQ(file.skippedRecords, c.skipped);
    // A record that survives must be equal to the intact form as a whole. This rules out a text
    // put together from the lines of two records, which the counts alone would not show.
    for (const t_navRecord& r : file.records)
      EXPECT_TRUE(r.text == kStreamG32 || r.text == kStreamR04) << r.text.toStdString();
  }
}

// An input is refused by a text in error together with an empty record list. Both are checked,
// since a caller that looked at the records only must not get part of a file that was rejected.
TEST(NavConverter, RefusesWhatIsNoRinex3NavigationFile) {
  const QByteArray endless(100000, 'A');
  struct Case {
    const char* name;
    QByteArray text;
  };
  // Each entry fails at a different point: nothing to read, the major version below or above 3,
  // the file type, a header that never ends, and a first line without a newline. The case without
  // END OF HEADER carries an intact record, which must not be read as data.
  const Case cases[] = {
      {"empty", QByteArray()},
      {"RINEX 2", navHeader("     2.11           N: GPS NAV DATA")},
      {"RINEX 4", navHeader("     4.01           N: GNSS NAV DATA    M: MIXED")},
      {"observation file", navHeader("     3.04           OBSERVATION DATA    M: MIXED")},
      {"no end of header", header("     3.04           N: GNSS NAV DATA    M: MIXED", "RINEX VERSION / TYPE") +
                               kPublishedG32},
      {"endless first line", endless},
      {"SP3 file", "#dP2023  1  1  0  0  0.00000000     289 d+D   IGS20 FIT AIUB\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const t_navFile file = navFromText(c.text);
    EXPECT_FALSE(file.error.isEmpty());
    EXPECT_TRUE(file.records.isEmpty());
  }
  EXPECT_FALSE(readNavigationFile(QStringLiteral("/nonexistent/nav.rnx")).error.isEmpty());
}

// ---------------------------------------------------------------------------
// SP3 reader

TEST(Sp3Reader, ReadsARealDayEpochByEpoch) {
  const QString path = dayFile(QStringLiteral("COD0OPSFIN_20230010000_01D_05M_ORB.SP3"));
  REQUIRE_DAY_FILE(path);
  const t_sp3File file = readSp3File(path);
  ASSERT_TRUE(file.error.isEmpty()) << file.error.toStdString();
  EXPECT_EQ(file.timeSystem, "GPS");
  // Five-minute epochs from 00:00 to 24:00 with both ends included: 24 * 12 + 1 = 289. The day is
  // a Sunday, the first of week 2243, so its midnight is second 0 and the last epoch is second
  // 86400 of the same week.
  ASSERT_EQ(file.epochs.size(), 289);
  EXPECT_EQ(file.epochs.first().week, 2243);
  EXPECT_DOUBLE_EQ(file.epochs.first().seconds, 0);
  EXPECT_EQ(file.epochs.last().week, 2243);
  EXPECT_DOUBLE_EQ(file.epochs.last().seconds, 86400);
  // Every epoch is exactly the file's own "*" line and "P" lines.
  const QList<QByteArray> lines = fileBytes(path).split('\n');
  // Rebuilds what the epochs must add up to, from the raw file and without the reader: the lines
  // starting with * or P, in file order. Header lines and the final EOF drop out.
  QByteArray body;
  for (const QByteArray& l : lines)
    if (l.startsWith('*') || l.startsWith('P')) body += l + '\n';
  QByteArray replayed;
  for (const t_sp3Epoch& e : file.epochs) {
    EXPECT_EQ(e.satellites, 77);
    replayed += e.text;
  }
  // Compared inside EXPECT_TRUE, so a failure reports just that the two differ and does not print
  // a whole day of positions twice.
  EXPECT_TRUE(replayed == body);
}

// Covers the time system named in the %c line and the epochs the reader drops. The text of an
// epoch in GPS time is passed on as it is, while a UTC epoch gets a newly written line: the two
// formats differ in the expected values, "1  1" against "01 01".
TEST(Sp3Reader, TakesEpochsToGpsTimeAndSkipsBrokenOnes) {
  const QByteArray head = "#dP2023  1  1  0  0  0.00000000       3 ORBIT IGS20 FIT  XYZ\n"
                          "## 2243      0.00000000   300.00000000 59945 0.0000000000000\n";
  const QByteArray pLine = "PG01  13294.139157 -16851.109417  15098.239701    230.219391\n";
  struct Case {
    const char* name;
    QByteArray text;
    int epochs;
    int skipped;
    const char* firstEpochLine;
    double firstSeconds;
  };
  // In the third case the epochs 00:05 and 00:20 remain. The three skipped ones are 00:00, which
  // lies before its predecessor, 00:10, which has no P line, and 00:15, whose day reads 1x. In the
  // UTC case midnight becomes second 18, by the leap seconds valid in 2023.
  const Case cases[] = {
      {"GPS time, V and EP lines ignored",
       head + "%c M  cc GPS ccc cccc\n*  2023  1  1  0  0  0.00000000\n" + pLine +
           "EP  1 2 3\nVG01  1 2 3 4\n*  2023  1  1  0  5  0.00000000\n" + pLine + "EOF\n",
       2, 0, "*  2023  1  1  0  0  0.00000000", 0},
      {"UTC epochs moved by the leap seconds",
       head + "%c M  cc UTC ccc cccc\n*  2023  1  1  0  0  0.00000000\n" + pLine,
       1, 0, "*  2023 01 01 00 00 18.00000000", 18},
      {"epoch out of order, epoch without satellites, unreadable epoch",
       head + "*  2023  1  1  0  5  0.00000000\n" + pLine + "*  2023  1  1  0  0  0.00000000\n" +
           pLine + "*  2023  1  1  0 10  0.00000000\n*  2023  1 1x  0 15  0.00000000\n" + pLine +
           "*  2023  1  1  0 20  0.00000000\n" + pLine,
       2, 3, "*  2023  1  1  0  5  0.00000000", 300},
      {"endless line after an epoch",
       head + "*  2023  1  1  0  0  0.00000000\n" + QByteArray(300000, 'P') + "\n" + pLine,
       1, 0, "*  2023  1  1  0  0  0.00000000", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const t_sp3File file = sp3FromText(c.text);
    ASSERT_TRUE(file.error.isEmpty()) << file.error.toStdString();
    ASSERT_EQ(file.epochs.size(), c.epochs);
    EXPECT_EQ(file.skippedEpochs, c.skipped);
    EXPECT_EQ(file.epochs[0].text.left(file.epochs[0].text.indexOf('\n')).toStdString(),
              c.firstEpochLine);
    EXPECT_DOUBLE_EQ(file.epochs[0].seconds, c.firstSeconds);
    // Bounds the text of an epoch at 2148 bytes. With the line of 300000 P characters in the
    // input, this shows that an overlong line is not stored although it starts like a satellite
    // line.
    for (const t_sp3Epoch& e : file.epochs) EXPECT_LE(e.text.size(), 2 * 1024 + 100);
  }
  // Inputs that yield no usable file: empty, without the SP3 first line, with a time system the
  // reader cannot convert, and with a header but no epoch. They have to set error, not return an
  // empty list that looks like success.
  for (const QByteArray& bad : {QByteArray(), QByteArray("not an SP3 file\n"),
                                head + "%c M  cc XYZ ccc\n*  2023  1  1  0  0  0.00000000\n" + pLine,
                                head + "EOF\n"}) {
    SCOPED_TRACE(bad.left(40).toStdString());
    EXPECT_FALSE(sp3FromText(bad).error.isEmpty());
  }
}

// ---------------------------------------------------------------------------
// SP3 interpolation

const t_sp3Position* findSatellite(const QVector<t_sp3Position>& lines, const char* satellite) {
  // The result points into the vector that was passed in, so it must not be kept longer than that
  // vector. Null means that the satellite has no line in the epoch, which is how the tests below
  // recognise one left out.
  for (const t_sp3Position& p : lines)
    if (p.satellite == satellite) return &p;
  return nullptr;
}

// Looks an epoch up by time because its index differs between a file with a gap and one without.
// The tolerance is needed for doubles of this size: at about 1.36e9 s neighbouring values lie
// 2.4e-7 s apart, so 1e-6 allows a few steps of rounding and is far below any epoch spacing.
const t_sp3Epoch* epochAt(const t_sp3File& file, double gpsTime) {
  for (const t_sp3Epoch& e : file.epochs)
    if (std::fabs(gpsTimeOf(e.week, e.seconds) - gpsTime) < 1e-6) return &e;
  return nullptr;
}

TEST(Sp3Interpolation, KeepsTheFileEpochsAndFillsTheGridBetweenThem) {
  const QString path = dayFile(QStringLiteral("COD0OPSFIN_20230010000_01D_05M_ORB.SP3"));
  REQUIRE_DAY_FILE(path);
  const t_sp3File file = readSp3File(path);
  ASSERT_EQ(file.epochs.size(), 289);
  const t_sp3File dense = interpolateSp3(file, 30);
  ASSERT_TRUE(dense.error.isEmpty());
  ASSERT_EQ(dense.epochs.size(), 2881);  // 00:00 to 24:00 every 30 s
  // Ten steps of 30 s make one 5-minute interval, so epoch i of the file is epoch 10 * i of the
  // dense one. Its text has to be the same to the byte: epochs of the file are passed through and
  // not computed again.
  for (int i = 0; i < file.epochs.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(dense.epochs[10 * i].text == file.epochs[i].text);
  }
  const double t0 = gpsTimeOf(2243, 0);
  for (int k = 0; k < dense.epochs.size(); ++k) {
    const t_sp3Epoch& e = dense.epochs[k];
    ASSERT_DOUBLE_EQ(gpsTimeOf(e.week, e.seconds), t0 + 30.0 * k);
    ASSERT_EQ(e.satellites, 77) << k;
    // One epoch line and 77 satellite lines make 78 newlines. Together with the satellites member
    // this checks that the count and the text agree.
    ASSERT_EQ(e.text.count('\n'), 78) << k;
  }
  EXPECT_TRUE(dense.epochs[1].text.startsWith("*  2023  1  1  0  0 30.00000000\nPG01 "));
  EXPECT_TRUE(dense.epochs[2879].text.startsWith("*  2023  1  1 23 59 30.00000000\n"));
  // Clock: linear between the neighbours, to the field's 1e-6 microseconds.
  const QVector<t_sp3Position> a = readPositionLines(file.epochs[100].text);
  const QVector<t_sp3Position> b = readPositionLines(file.epochs[101].text);
  // Epoch 1005 lies at 1005 * 30 = 30150 s, halfway between the epochs 100 (30000 s) and 101
  // (30300 s) of the file. A linear clock is therefore the plain mean of the two neighbours there.
  const QVector<t_sp3Position> mid = readPositionLines(dense.epochs[1005].text);
  ASSERT_EQ(mid.size(), a.size());
  for (int s = 0; s < a.size(); ++s) {
    SCOPED_TRACE(a[s].satellite.toStdString());
    ASSERT_EQ(mid[s].satellite, a[s].satellite);
    EXPECT_NEAR(mid[s].clock, 0.5 * (a[s].clock + b[s].clock), 1.1e-6);
  }
}

// Largest 3D distance between two epochs over their satellites; the coordinates are in km, hence
// the factor 1000. Satellites are paired by index, so both epochs must list the same ones in the
// same order. The checks are EXPECTs because an ASSERT cannot be used in a function that returns a
// value, and the loop stops at the shorter list.
double worstDifference(const t_sp3Epoch& a, const t_sp3Epoch& b) {  // [m]
  const QVector<t_sp3Position> pa = readPositionLines(a.text);
  const QVector<t_sp3Position> pb = readPositionLines(b.text);
  EXPECT_EQ(pa.size(), pb.size());
  double worst = 0;
  for (int s = 0; s < pa.size() && s < pb.size(); ++s) {
    EXPECT_EQ(pa[s].satellite, pb[s].satellite);
    double d2 = 0;
    for (int c = 0; c < 3; ++c) d2 += std::pow((pa[s].xyz[c] - pb[s].xyz[c]) * 1000, 2);
    worst = std::max(worst, std::sqrt(d2));
  }
  return worst;
}

// A node left out of the file is recovered from the others (GPS, GLONASS
// and Galileo; the window then spans 50 min instead of 45).
TEST(Sp3Interpolation, RecoversALeftOutEpochToAFewMillimetres) {
  const QString path = dayFile(QStringLiteral("COD0OPSFIN_20230010000_01D_05M_ORB.SP3"));
  REQUIRE_DAY_FILE(path);
  const t_sp3File file = readSp3File(path);
  ASSERT_EQ(file.epochs.size(), 289);
  for (const int left : {50, 144, 250}) {
    SCOPED_TRACE(left);
    // A copy, because the untouched file supplies the true position for the comparison. The copy
    // loses one epoch, and interpolating it at 300 s, the file's own spacing, puts a computed
    // epoch back into the gap.
    t_sp3File holed = file;
    holed.epochs.removeAt(left);
    const t_sp3File dense = interpolateSp3(holed, 300);
    ASSERT_EQ(dense.epochs.size(), 289);
    const t_sp3Epoch* e = epochAt(dense, gpsTimeOf(file.epochs[left].week, file.epochs[left].seconds));
    ASSERT_NE(e, nullptr);
    const double worst = worstDifference(*e, file.epochs[left]);
    EXPECT_LT(worst, 0.008) << "worst 3D difference " << worst << " m";  // measured 2.5 to 5.6 mm
    // A difference of exactly 0 would mean that the left-out epoch came from somewhere else than
    // the interpolation, so this lower limit belongs to the check as much as the upper one.
    EXPECT_GT(worst, 0.0);  // interpolated, not copied from a neighbour
  }
}

// At the edges of a file the window moves inwards: a file cut to 00:50 to
// 16:40 against the centred window of the whole day, in the first two and
// the last interval.
TEST(Sp3Interpolation, KeepsTheWindowInsideTheFileAtItsEdges) {
  const QString path = dayFile(QStringLiteral("COD0OPSFIN_20230010000_01D_05M_ORB.SP3"));
  REQUIRE_DAY_FILE(path);
  const t_sp3File file = readSp3File(path);
  ASSERT_EQ(file.epochs.size(), 289);
  t_sp3File cut = file;
  // Epochs 10 to 200, that is 00:50 to 16:40. At 150 s, 191 epochs have 190 intervals of two steps
  // each, hence 381 epochs below, the odd indexes being the interpolated ones.
  cut.epochs = file.epochs.mid(10, 191);
  const t_sp3File whole = interpolateSp3(file, 150);
  const t_sp3File edged = interpolateSp3(cut, 150);
  ASSERT_EQ(edged.epochs.size(), 381);
  struct Case {
    int index;         // epoch of the cut, interpolated
    double tolerance;  // [m]; measured 2.1 cm, 5.3 mm
  };
  // Index 1 lies in the first interval, 3 in the second and 379 in the last. In the outermost
  // intervals all but one of the epochs used lie on the same side, where a polynomial is weakest,
  // so 3 cm is allowed there and 8 mm one interval further in.
  for (const Case& c : {Case{1, 0.03}, Case{3, 0.008}, Case{379, 0.03}}) {
    SCOPED_TRACE(c.index);
    const t_sp3Epoch& e = edged.epochs[c.index];
    const t_sp3Epoch* reference = epochAt(whole, gpsTimeOf(e.week, e.seconds));
    ASSERT_NE(reference, nullptr);
    const double worst = worstDifference(e, *reference);
    EXPECT_LT(worst, c.tolerance) << "worst 3D difference " << worst << " m";
    EXPECT_GT(worst, 0.0);
  }
}

// Real lines with a no-value clock (G05 at the file's epoch 100) and a
// no-value position (R03 at epoch 200): every interpolated epoch whose window
// holds that epoch leaves the satellite out, the epochs of the file stay as
// they are, and the rest of the day is untouched.
TEST(Sp3Interpolation, DoesNotInterpolateAcrossNoValueEntries) {
  const QString path = dayFile(QStringLiteral("COD0OPSFIN_20230010000_01D_05M_ORB.SP3"));
  REQUIRE_DAY_FILE(path);
  t_sp3File file = readSp3File(path);
  ASSERT_EQ(file.epochs.size(), 289);
  // Replaces everything after the satellite name in one line of one epoch. The replacement must
  // bring the full width of the four 14-column fields. Only the text of the epoch changes, which
  // is what the interpolation and readPositionLines() are checked on here.
  const auto blank = [&file](int epoch, const char* sat, const QByteArray& replacement) {
    QList<QByteArray> lines = file.epochs[epoch].text.split('\n');
    for (QByteArray& l : lines)
      if (l.startsWith(QByteArray("P") + sat)) l = QByteArray("P") + sat + replacement;
    file.epochs[epoch].text = lines.join('\n');
  };
  blank(100, "G05", "  13294.139157 -16851.109417  15098.239701 999999.999999");
  blank(200, "R03", "      0.000000      0.000000      0.000000    230.219391");
  const t_sp3File dense = interpolateSp3(file, 60);
  ASSERT_EQ(dense.epochs.size(), 1441);
  const double t0 = gpsTimeOf(2243, 0);
  for (const t_sp3Epoch& e : dense.epochs) {
    const double t = gpsTimeOf(e.week, e.seconds) - t0;
    SCOPED_TRACE(t);
    const QVector<t_sp3Position> lines = readPositionLines(e.text);
    // An exact comparison with 0 is right here: the times are whole multiples of 60 s, which a
    // double holds without rounding.
    const bool node = std::fmod(t, 300.0) == 0;
    // The interval from epoch b to b + 1 uses the epochs b - 4 to b + 5.
    const int b = int(t / 300);
    // Solving b - 4 <= 100 <= b + 5 gives b from 95 to 104. For b = 95 the window is 91 to 100,
    // for b = 104 it is 100 to 109, so both ends just touch the blanked epoch. R03 follows in the
    // same way from epoch 200.
    const bool g05Gone = !node && b >= 95 && b <= 104;
    const bool r03Gone = !node && b >= 195 && b <= 204;
    ASSERT_EQ(findSatellite(lines, "G05") == nullptr, g05Gone);
    ASSERT_EQ(findSatellite(lines, "R03") == nullptr, r03Gone);
    ASSERT_EQ(lines.size(), 77 - int(g05Gone) - int(r03Gone));
    if (node) {
      ASSERT_TRUE(e.text == file.epochs[b].text);
    }
  }
  // In the file's own epochs the two satellites keep their lines, and it is the flags that tell
  // the missing value. The pointer refers to a temporary vector, which lives until the end of this
  // statement.
  EXPECT_FALSE(findSatellite(readPositionLines(file.epochs[100].text), "G05")->hasClock);
  EXPECT_FALSE(findSatellite(readPositionLines(file.epochs[200].text), "R03")->hasPosition);
}

// Works on a made-up satellite with linear motion, so expected values can be written down
// directly. The rule checked is that an interval is filled if it is at most twice the usual
// spacing: 600 s is, 900 s is not.
TEST(Sp3Interpolation, BridgesOneMissingEpochButNoLongerGap) {
  const QByteArray head = "#dP2023  1  1  0  0  0.00000000       3 ORBIT IGS20 FIT  XYZ\n";
  QByteArray text = head;
  // A satellite moving 1 km per 300 s in x, its clock 1 microsecond per 300 s.
  for (const int minute : {0, 5, 10, 15, 25, 30, 45, 50}) {
    text += QString::asprintf("*  2023  1  1  0 %2d  0.00000000\n", minute).toLatin1();
    text += QString::asprintf("PG01%14.6f%14.6f%14.6f%14.6f\n", 1000 + minute / 5.0, 2000.0, 3000.0,
                              minute / 5.0)
                .toLatin1();
  }
  const t_sp3File file = sp3FromText(text);
  ASSERT_EQ(file.epochs.size(), 8);
  const t_sp3File dense = interpolateSp3(file, 150);
  QStringList times;
  for (const t_sp3Epoch& e : dense.epochs) times << QString::number(e.seconds - 0);
  // 15 to 25 min (one missing epoch) is bridged, 30 to 45 min is not.
  EXPECT_EQ(times.join(' ').toStdString(),
            "0 150 300 450 600 750 900 1050 1200 1350 1500 1650 1800 2700 2850 3000");
  // Minute 20 is the epoch missing from the input, so this value is computed and not copied.
  // Minute 20 means 20 / 5 = 4 steps: x is 1000 + 4 = 1004 km and the clock 4 microseconds.
  const QVector<t_sp3Position> at1200 = readPositionLines(epochAt(dense, gpsTimeOf(2243, 1200))->text);
  ASSERT_EQ(at1200.size(), 1);
  EXPECT_NEAR(at1200[0].xyz[0], 1004.0, 1e-6);
  EXPECT_NEAR(at1200[0].clock, 4.0, 1e-6);
  // An interval of 0 yields no epochs at all, which keeps a grid without a step from being walked.
  // With 3000 s the grid has two points, at 0 and 3000 s. Both are epochs of the file, so the gap
  // between them does not matter.
  EXPECT_TRUE(interpolateSp3(file, 0).epochs.isEmpty());
  EXPECT_EQ(interpolateSp3(file, 3000).epochs.size(), 2);  // 00:00 and 00:50, both of the file
}

// ---------------------------------------------------------------------------
// Synthetic constellation

TEST(Synthetic, OrbitDifferenceProjectsOntoTheRequestedComponents) {
  // A case gives a position, a velocity and the three components that the difference vector must
  // show. Along-track is measured along the velocity itself. Where the velocity has a radial part,
  // that direction is not at right angles to the radius, and simply adding up three scaled unit
  // vectors would miss the requested values.
  struct Case {
    double r[3], v[3], radial, along, cross;
  };
  const Case cases[] = {
      {{26560e3, 0, 0}, {0, 3874, 0}, 1.0, 0.0, 0.0},
      {{26560e3, 0, 0}, {0, 3874, 0}, 0.412, -1.25, 0.333},
      // Earth-fixed velocity with a radial part (eccentric orbit, rotating frame).
      {{13294139.157, -16851109.417, 15098239.701}, {1320.4, 1953.7, 1012.9}, -0.53, 2.104, -0.856},
      {{-17626782.715, -17963148.926, -4202705.566}, {-464.2, -341.3, 3500.9}, 0.0, 0.0, -2.547},
  };
  for (const Case& c : cases) {
    double d[3];
    ASSERT_TRUE(orbitDifferenceFor(c.r, c.v, c.radial, c.along, c.cross, d));
    // Cross product of position and velocity, the normal of the orbit plane. It is computed here
    // independently of orbitDifferenceFor(), so a sign error in that function cannot cancel out.
    const double cr[3] = {c.r[1] * c.v[2] - c.r[2] * c.v[1], c.r[2] * c.v[0] - c.r[0] * c.v[2],
                          c.r[0] * c.v[1] - c.r[1] * c.v[0]};
    const auto proj = [&d](const double* e) {
      return (d[0] * e[0] + d[1] * e[1] + d[2] * e[2]) /
             std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    };
    EXPECT_NEAR(proj(c.r), c.radial, 1e-9);
    EXPECT_NEAR(proj(c.v), c.along, 1e-9);
    EXPECT_NEAR(proj(cr), c.cross, 1e-9);
  }
  // Two geometries without an answer: a position of zero has no radial direction, and a velocity
  // parallel to the position spans no orbit plane. Both must be reported as false instead of
  // giving a vector from a division by zero.
  const double zero[3] = {0, 0, 0}, r[3] = {26560e3, 0, 0}, parallel[3] = {10, 0, 0};
  double d[3];
  EXPECT_FALSE(orbitDifferenceFor(zero, r, 1, 1, 1, d));
  EXPECT_FALSE(orbitDifferenceFor(r, parallel, 1, 1, 1, d));
}

// Writes the synthetic input and reads it back with the same readers the replay uses, so writer
// and readers are checked against each other. The third file, injected.txt, carries the errors
// that the end-to-end test looks for.
TEST(Synthetic, WritesFilesTheReplayReads) {
  QTemporaryDir dir;
  t_syntheticOptions options;
  options.epochs = 10;
  options.intervalSeconds = 60;
  QString error;
  ASSERT_TRUE(writeSyntheticInput(dir.path(), options, error)) << error.toStdString();
  const t_navFile nav = readNavigationFile(dir.filePath(QStringLiteral("synthetic.rnx")));
  ASSERT_TRUE(nav.error.isEmpty()) << nav.error.toStdString();
  EXPECT_EQ(nav.skippedRecords, 0);
  // Sets, because a satellite may have several records in the navigation file and the satellites
  // are to be counted, not the records. The 8 GPS and 4 GLONASS satellites make the 12 expected in
  // each SP3 epoch.
  std::set<QString> gps, glonass;
  for (const t_navRecord& r : nav.records)
    (r.satId.startsWith(QLatin1Char('R')) ? glonass : gps).insert(r.satId);
  EXPECT_EQ(gps.size(), 8u);
  EXPECT_EQ(glonass.size(), 4u);
  const t_sp3File sp3 = readSp3File(dir.filePath(QStringLiteral("synthetic.sp3")));
  ASSERT_TRUE(sp3.error.isEmpty()) << sp3.error.toStdString();
  ASSERT_EQ(sp3.epochs.size(), 10);
  EXPECT_EQ(sp3.epochs[0].week, 2305);
  EXPECT_DOUBLE_EQ(sp3.epochs[1].seconds - sp3.epochs[0].seconds, 60);
  for (const t_sp3Epoch& e : sp3.epochs) EXPECT_EQ(e.satellites, 12);
  const QVector<t_injectedError> injected =
      readInjectedErrors(dir.filePath(QStringLiteral("injected.txt")));
  ASSERT_EQ(injected.size(), syntheticErrors().size());
  for (int i = 0; i < injected.size(); ++i) {
    EXPECT_EQ(injected[i].satId, syntheticErrors()[i].satId);
    // The errors went through a text file, so half a millimetre of rounding is allowed, and not
    // more.
    EXPECT_NEAR(injected[i].alongTrack, syntheticErrors()[i].alongTrack, 5e-4);
  }
}

// ---------------------------------------------------------------------------
// Caster stand-in

struct CasterExchange {
  QByteArray answer;
  // Also true when the connection never came up; the answer is then empty. A test that relies on
  // closed must therefore look at the answer as well.
  bool closed{};
};

// Sends the bytes to the stand-in and collects its answer until it closes
// or the deadline passes.
CasterExchange talkToCaster(quint16 port, const QByteArray& bytes, int waitMs = 500) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  QDeadlineTimer connectDeadline(5000);
  while (socket.state() != QAbstractSocket::ConnectedState && !connectDeadline.hasExpired())
    QTest::qWait(5);
  socket.write(bytes);
  CasterExchange out;
  QDeadlineTimer deadline(waitMs);
  while (!deadline.hasExpired() && socket.state() == QAbstractSocket::ConnectedState) {
    QTest::qWait(5);
    out.answer += socket.readAll();
  }
  // Picks up the bytes that arrived together with the close. The loop above ends as soon as the
  // state changes, so without this read a short error answer could be lost.
  out.answer += socket.readAll();
  out.closed = socket.state() != QAbstractSocket::ConnectedState;
  return out;
}

TEST(CasterStub, AcceptsASourceUploadAndRecordsWhatFollows) {
  testsupport::ensureApplication();
  QTemporaryDir dir;
  t_casterStub caster(dir.path(), QStringLiteral("secret"));
  QString error;
  ASSERT_TRUE(caster.listen(QHostAddress::LocalHost, 0, error)) << error.toStdString();
  const QByteArray frames("\xd3\x00\x01\x42\x01\x02\x03", 7);
  const CasterExchange ex = talkToCaster(
      caster.port(), "SOURCE secret /ZEB1\r\nSource-Agent: NTRIP ZEB/1.0\r\n\r\n" + frames);
  EXPECT_EQ(ex.answer.toStdString(), "ICY 200 OK\r\n");
  // An accepted source stays connected, so talkToCaster() runs into its 500 ms limit in this test.
  // The limit is kept short for that reason.
  EXPECT_FALSE(ex.closed);
  EXPECT_TRUE(waitUntil(
      [&] { return fileBytes(dir.filePath(QStringLiteral("ZEB1.rtcm"))) == frames; }, 5000));
  // The slash and the blank become underscores and one more underscore is put in front. The
  // mountpoint comes from the peer, and a name without a slash cannot lead out of the capture
  // folder.
  EXPECT_EQ(t_casterStub::captureFileName(QStringLiteral("../x y")).toStdString(), "_.._x_y.rtcm");
}

TEST(CasterStub, RefusesWhatIsNoValidSourceUpload) {
  testsupport::ensureApplication();
  QTemporaryDir dir;
  t_casterStub caster(dir.path(), QStringLiteral("secret"));
  QString error;
  ASSERT_TRUE(caster.listen(QHostAddress::LocalHost, 0, error));
  struct Case {
    const char* name;
    QByteArray request;
    const char* answer;
  };
  const Case cases[] = {
      {"client request", "GET /ZEB1 HTTP/1.0\r\n\r\n", "ERROR - Bad Request\r\n"},
      {"wrong password", "SOURCE guess /ZEB1\r\nSource-Agent: NTRIP ZEB/1.0\r\n\r\n",
       "ERROR - Bad Password\r\n"},
      {"no mountpoint", "SOURCE secret\r\n\r\n", "ERROR - Bad Request\r\n"},
      {"endless request", "SOURCE secret /ZEB1\r\n" + QByteArray(20000, 'x'), "ERROR - Bad Request\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CasterExchange ex = talkToCaster(caster.port(), c.request, 3000);
    EXPECT_EQ(ex.answer.toStdString(), c.answer);
    EXPECT_TRUE(ex.closed);
  }
  // A refused source must not leave a capture file behind, not even an empty one.
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

// ---------------------------------------------------------------------------
// Summary: uploaded frames against the correction log

SsrClockOrbit epochRecord(int sow) {
  // One epoch with two GPS satellites and one GLONASS satellite. The array is split by system: GPS
  // starts at index 0 and GLONASS at index 32, whatever the number of GPS satellites. Clearing the
  // struct first leaves the unused entries at zero.
  SsrClockOrbit r{};
  r.gpsEpochTime = sow;
  r.glonassEpochTime = sow % 86400;
  r.hasClockData = r.hasOrbitData = 1;
  r.orbitIndicator1 = 1;
  r.gpsSatCount = 2;
  // The values have four decimals on purpose, while logOfEpoch() rounds to three: 0.4129 is
  // uploaded and 0.413 is logged. The comparison has to accept such a rounding difference and
  // still report a true error of 2 mm.
  r.sats[0] = {5, 79, 0.4129, -1.2501, 0.3339, 0, 0, 0, 0, 0, 0, 1.8709, 0, 0};
  r.sats[1] = {12, 3, -0.5301, -0.4189, 0.9051, 0, 0, 0, 0, 0, 0, -1.1081, 0, 0};
  r.glonassSatCount = 1;
  r.sats[32] = {21, 9, -0.4589, -1.3711, -0.2891, 0, 0, 0, 0, 0, 0, -2.5471, 0, 0};
  return r;
}

// One call writes the GPS message 4056 and the GLONASS message 4057 one after the other; n covers
// both. Two epochs thus give the two frames of each type counted at the end of the Summary test.
QByteArray encodedEpoch(int sow) {
  unsigned char buffer[2048];
  const size_t n = encodeClockOrbit(epochRecord(sow), 0, 0, buffer, sizeof(buffer));
  return QByteArray(reinterpret_cast<const char*>(buffer), int(n));
}

// The log lines that belong to epochRecord(), one for each filled slot: 0 and 1 for GPS, 32 for
// GLONASS. Slots below 32 get the letter G, the others R. Adding a satellite to epochRecord()
// requires adding its slot here.
QVector<t_correctionLine> logOfEpoch(int sow) {
  const SsrClockOrbit r = epochRecord(sow);
  QVector<t_correctionLine> log;
  for (int slot : {0, 1, 32}) {
    const SsrSatCorrection& s = r.sats[slot];
    log.append({2243, double(sow), QString::asprintf("%c%02d", slot < 32 ? 'G' : 'R', s.id), s.iod,
                std::round(s.clockC0 * 1000) / 1000, std::round(s.radial * 1000) / 1000,
                std::round(s.alongTrack * 1000) / 1000, std::round(s.crossTrack * 1000) / 1000});
  }
  return log;
}

// Starts from an upload and a log that agree in six lines, two epochs of three satellites, and
// changes one thing at a time. The expected numbers tell apart a value that differs, a log line
// without an upload, and a line that could not have been uploaded.
TEST(Summary, ChecksEveryUploadedCorrectionAgainstItsLogLine) {
  const QByteArray upload = encodedEpoch(3600) + encodedEpoch(3900);
  const QVector<t_correctionLine> log = logOfEpoch(3600) + logOfEpoch(3900);
  QByteArray flipped = upload;
  // The flipped bit breaks the checksum, so the whole frame is dropped. It held the two GPS
  // corrections of the first epoch, which leaves 4 matches and 2 missing lines; nothing is
  // reported as a mismatch.
  flipped[20] = char(flipped[20] ^ 0x10);  // inside the first 4056 frame

  struct Case {
    const char* name;
    QByteArray upload;
    std::function<void(QVector<t_correctionLine>&)> editLog;
    // A badFrames of -1 stands for at least one. After a damaged frame the decoder searches on
    // inside it and may count further false starts, so an exact number would depend on the data.
    int matched, mismatched, missing, badFrames;
  };
  // In the two cases with G30 the log has a line more than the upload. With ordinary values it
  // counts as missing. With a clock of 600 m, which the message cannot hold, it is expected to be
  // absent and counts as nothing.
  const Case cases[] = {
      {"identical", upload, [](QVector<t_correctionLine>&) {}, 6, 0, 0, 0},
      {"radial 2 mm off", upload, [](QVector<t_correctionLine>& l) { l[1].radial += 0.002; }, 5, 1, 0, 0},
      {"other IOD", upload, [](QVector<t_correctionLine>& l) { l[2].iod = 10; }, 5, 1, 0, 0},
      {"a logged satellite never uploaded", upload,
       [](QVector<t_correctionLine>& l) { l.append({2243, 3600.0, "G30", 1, 0, 0, 0, 0}); }, 6, 0, 1, 0},
      {"a logged value too large for the message", upload,
       [](QVector<t_correctionLine>& l) { l.append({2243, 3600.0, "G30", 1, 600.0, 0, 0, 0}); }, 6, 0, 0, 0},
      {"garbage between frames", QByteArray("\x00\x11zz", 4) + encodedEpoch(3600) + "noise" +
                                     encodedEpoch(3900),
       [](QVector<t_correctionLine>&) {}, 6, 0, 0, 0},
      {"one bit flipped", flipped, [](QVector<t_correctionLine>&) {}, 4, 0, 2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QVector<t_correctionLine> edited = log;
    c.editLog(edited);
    const t_uploadCapture capture = decodeUpload(c.upload);
    const t_comparison cmp = compareUploadWithLog(capture.corrections, edited);
    EXPECT_EQ(cmp.matched, c.matched) << cmp.firstProblem.toStdString();
    EXPECT_EQ(cmp.mismatched, c.mismatched) << cmp.firstProblem.toStdString();
    EXPECT_EQ(cmp.missing, c.missing);
    if (c.badFrames >= 0) {
      EXPECT_EQ(capture.badFrames, c.badFrames);
    } else {
      EXPECT_GE(capture.badFrames, 1);
    }
  }
  const t_uploadCapture clean = decodeUpload(upload);
  EXPECT_EQ(clean.framesByType.value(4056), 2);
  EXPECT_EQ(clean.framesByType.value(4057), 2);
  // The last frame has 44 bytes. With 3 cut off, the remaining 41 cannot form a frame and are
  // reported as trailing, not as a bad frame: this is what a recording looks like when it stops in
  // the middle of a frame.
  EXPECT_EQ(decodeUpload(upload.left(upload.size() - 3)).trailingBytes, 44 - 3);
}

// ---------------------------------------------------------------------------
// Running processes

QString replayBinary() { return QStringLiteral(ZEBREPLAY_BINARY); }

// Records (SP3 "*" line first) in the order of the ephemeris stream file.
QList<QByteArray> streamRecords(const QByteArray& text) {
  // A line that does not start with a blank opens a new record, since continuation lines are
  // indented. The very first line opens one in either case, so last() has something to append to.
  // Empty lines are dropped, and the newline that split() removed is put back.
  QList<QByteArray> records;
  for (const QByteArray& line : text.split('\n')) {
    if (line.isEmpty()) continue;
    if (line[0] != ' ' || records.isEmpty()) records.append(QByteArray());
    records.last() += line + '\n';
  }
  return records;
}

// The replay alone, against stand-ins for ZEB's two ends: a clock port that
// opens late and drops the connection once, and two ephemeris clients, one
// of them joining late.
TEST(ReplayTool, PlaysBothPeersAgainstOneClockAndSurvivesALostConnection) {
  const QString nav = dayFile(QStringLiteral("BRDC00IGS_R_20230010000_01D_MN.rnx"));
  const QString sp3 = dayFile(QStringLiteral("COD0OPSFIN_20230010000_01D_05M_ORB.SP3"));
  REQUIRE_DAY_FILE(nav);
  REQUIRE_DAY_FILE(sp3);
  testsupport::ensureApplication();
  QTemporaryDir dir;
  // The replay is told this port long before the test listens on it. A merely free port could be
  // given to another process in between.
  const quint16 clockPort = reservedPort();
  const int epochs = 8;

  QProcess replay;
  replay.setProcessChannelMode(QProcess::MergedChannels);
  replay.start(replayBinary(),
               {"--nav", nav, "--sp3", sp3, "--start", "2023-01-01 00:00:00", "--epochs",
                QString::number(epochs), "--speed", "3000", "--clock-port", QString::number(clockPort),
                "--eph-port", "0", "--port-file", dir.filePath("eph.port"), "--settle", "100", "--plain"});
  ASSERT_TRUE(replay.waitForStarted(10000));
  // With --eph-port 0 the replay picks the port itself and writes it to the port file. Waiting for
  // content and not just for the file avoids reading it between its creation and the write.
  ASSERT_TRUE(waitUntil([&] { return !fileBytes(dir.filePath("eph.port")).trimmed().isEmpty(); }, 10000));
  const quint16 ephPort = quint16(fileBytes(dir.filePath("eph.port")).trimmed().toInt());

  QTcpSocket early, late;
  early.connectToHost(QHostAddress::LocalHost, ephPort);
  QByteArray earlyData, lateData;
  QObject::connect(&early, &QTcpSocket::readyRead, [&] { earlyData += early.readAll(); });
  QObject::connect(&late, &QTcpSocket::readyRead, [&] { lateData += late.readAll(); });

  // The clock port opens only after the replay has tried a few times.
  QTest::qWait(1200);
  QTcpServer clock;
  ASSERT_TRUE(clock.listen(QHostAddress::LocalHost, clockPort));
  // Holds every connection until the end of the test. The handler aborts a socket from within that
  // socket's own signal, so the object must not be destroyed at that point. The list is declared
  // after clock and is thus destroyed first, before the server that is the parent of the sockets.
  std::vector<std::unique_ptr<QTcpSocket>> connections;
  QByteArray received;
  int dropped = 0;
  QObject::connect(&clock, &QTcpServer::newConnection, [&] {
    connections.emplace_back(clock.nextPendingConnection());
    QTcpSocket* s = connections.back().get();
    // The socket is captured by value because s is a local of the outer handler, everything else
    // by reference. Each epoch has one *, so counting it in the data received so far tells how
    // many epochs have arrived on both connections together.
    QObject::connect(s, &QTcpSocket::readyRead, [&, s] {
      received += s->readAll();
      if (received.count('*') == 3 && dropped == 0) {
        ++dropped;
        s->abort();  // ZEB goes away after the third epoch
      }
      // The late client joins after two epochs but is later held to the same stream as the early
      // one. The replay must therefore send a new client all that was due before it joined.
      if (received.count('*') == 2 && late.state() == QAbstractSocket::UnconnectedState)
        late.connectToHost(QHostAddress::LocalHost, ephPort);
    });
  });

  ASSERT_TRUE(waitUntil([&] { return replay.state() == QProcess::NotRunning; }, 60000))
      << replay.readAll().toStdString();
  // The process is gone, but its last bytes may still wait in the sockets of this thread. Handling
  // events once more delivers them before the comparison.
  QTest::qWait(100);
  const QByteArray output = replay.readAll();
  EXPECT_EQ(replay.exitCode(), 0) << output.toStdString();
  EXPECT_EQ(dropped, 1);
  EXPECT_GE(connections.size(), 2u);

  // Every epoch exactly once, whole and in order, across both connections.
  const t_sp3File file = readSp3File(sp3);
  QByteArray expected;
  for (int i = 0; i < epochs; ++i) expected += file.epochs[i].text;
  EXPECT_TRUE(received == expected) << received.left(300).toStdString();

  // Both clients get the stream of the real server up to the last epoch:
  // everything available by 00:35, in the schedule's order.
  const QList<QByteArray> records =
      streamRecords(fileBytes(dayFile(QStringLiteral("ephemeris-stream.txt"))));
  const QList<QByteArray> schedule =
      fileBytes(dayFile(QStringLiteral("ephemeris-schedule.txt"))).trimmed().split('\n');
  ASSERT_EQ(records.size(), schedule.size());
  QByteArray expectedStream;
  for (int i = 0; i < schedule.size(); ++i) {
    const QList<QByteArray> t = schedule[i].split(' ');
    // The first two fields of a schedule line are week and second of availability. Eight epochs of
    // 300 s from 00:00 end at 7 * 300 = 2100 s, which is the limit used here.
    if (gpsTimeOf(t[0].toInt(), t[1].toDouble()) <= gpsTimeOf(2243, 2100)) expectedStream += records[i];
  }
  // Guards the comparison itself: with an empty or nearly empty expectation, two clients that
  // received nothing would pass.
  EXPECT_GT(expectedStream.size(), 50000);
  // The shared stream file holds GPS and GLONASS; the replay also sends
  // Galileo records, which are compared apart from it.
  auto withoutGalileo = [](const QByteArray& data, int& galileo) {
    QByteArray out;
    galileo = 0;
    for (const QByteArray& r : streamRecords(data)) {
      if (r.startsWith('E')) ++galileo;
      else out += r;
    }
    return out;
  };
  int earlyGalileo = 0, lateGalileo = 0;
  EXPECT_TRUE(withoutGalileo(earlyData, earlyGalileo) == expectedStream) << earlyData.size() << " of " << expectedStream.size();
  EXPECT_TRUE(withoutGalileo(lateData, lateGalileo) == expectedStream) << lateData.size() << " of " << expectedStream.size();
  EXPECT_GT(earlyGalileo, 0);
  // The Galileo records have no reference file, so the two clients are compared with each other:
  // the one that joined late must have received as many as the early one.
  EXPECT_EQ(earlyGalileo, lateGalileo);
  EXPECT_TRUE(output.contains("replay finished: 8 epochs")) << output.toStdString();
}

// Counts the epochs that reach the clock port and looks at the first one, for different ways to
// state the span. Clock data alone is of interest, so no ephemeris client connects and the replay
// is told --no-wait.
TEST(ReplayTool, SendsTheEpochsOfTheRequestedSpan) {
  const QString nav = dayFile(QStringLiteral("BRDC00IGS_R_20230010000_01D_MN.rnx"));
  const QString sp3 = dayFile(QStringLiteral("COD0OPSFIN_20230010000_01D_05M_ORB.SP3"));
  REQUIRE_DAY_FILE(nav);
  REQUIRE_DAY_FILE(sp3);
  testsupport::ensureApplication();
  struct Case {
    QStringList span;
    const char* firstEpoch;
    int epochs;
    const char* alsoSent{};
  };
  // Both ends of a span are included: 00:50 to 01:00 gives 3 epochs at 5 min and 600 / 30 + 1 = 21
  // at 30 s. A start between two epochs moves on to the next one, 10:02 to 10:05. Without --end or
  // --epochs the replay runs to the last epoch of the file, 24:00, hence 2 epochs from 23:55.
  const Case cases[] = {
      {{"--start", "2023-01-01 00:50:00", "--end", "2023-01-01 01:00:00"}, "*  2023  1  1  0 50", 3},
      {{"--epochs", "2"}, "*  2023  1  1  0  0", 2},
      {{"--start", "2023-01-01T23:55:00"}, "*  2023  1  1 23 55", 2},
      {{"--start", "2023-01-01 10:02", "--epochs", "1"}, "*  2023  1  1 10  5", 1},
      {{"--interval", "30", "--start", "2023-01-01 00:50:00", "--end", "2023-01-01 01:00:00"},
       "*  2023  1  1  0 50  0.00000000\nPG01 ", 21, "\n*  2023  1  1  0 59 30.00000000\nPG01 "},
      {{"--interval", "30", "--start", "2023-01-01 23:59:00"}, "*  2023  1  1 23 59  0.00000000", 3},
      {{"--interval", "60", "--start", "2023-01-01 00:00:30", "--epochs", "2"}, "*  2023  1  1  0  1  0.00000000", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.span.join(' ').toStdString());
    QTcpServer clock;
    ASSERT_TRUE(clock.listen(QHostAddress::LocalHost, 0));
    std::unique_ptr<QTcpSocket> connection;
    QByteArray received;
    QObject::connect(&clock, &QTcpServer::newConnection, [&] {
      connection.reset(clock.nextPendingConnection());
      QObject::connect(connection.get(), &QTcpSocket::readyRead, [&] { received += connection->readAll(); });
    });
    QProcess replay;
    replay.start(replayBinary(), QStringList{"--nav", nav, "--sp3", sp3, "--speed", "30000", "--no-wait",
                                             "--settle", "0", "--plain", "--clock-port",
                                             QString::number(clock.serverPort())} + c.span);
    // waitUntil() keeps this thread's events going, which the clock server above depends on.
    // QProcess::waitForFinished() would block them, and nothing would be accepted or read.
    ASSERT_TRUE(waitUntil([&] { return replay.state() == QProcess::NotRunning; }, 60000));
    QTest::qWait(50);
    EXPECT_EQ(replay.exitCode(), 0) << replay.readAllStandardError().toStdString();
    EXPECT_EQ(received.count('*'), c.epochs);
    EXPECT_TRUE(received.startsWith(c.firstEpoch)) << received.left(40).toStdString();
    if (c.alsoSent) {
      EXPECT_TRUE(received.contains(c.alsoSent));
    }
  }
}

// A chunked body (RFC 9112, 7.1) without its chunk framing; false when the
// framing is broken.
bool dechunk(const QByteArray& body, QByteArray& out) {
  // Walks through the body from chunk to chunk: a hexadecimal size, CRLF, the data, CRLF. For "5",
  // CRLF, "hello", CRLF the size line ends at 1, the data starts at 3 and the next chunk at 1 + 2
  // + 5 + 2 = 10. On false, out holds what was read up to the break.
  out.clear();
  qsizetype at = 0;
  while (at < body.size()) {
    const qsizetype lineEnd = body.indexOf("\r\n", at);
    if (lineEnd < 0) return false;
    bool ok = false;
    const qsizetype size = body.mid(at, lineEnd - at).toLongLong(&ok, 16);
    // Checks that the data and its closing CRLF lie inside the body before they are read. A stream
    // cut in the middle of a chunk ends here.
    if (!ok || lineEnd + 2 + size + 2 > body.size()) return false;
    if (size == 0) return true;
    out += body.mid(lineEnd + 2, size);
    if (body.mid(lineEnd + 2 + size, 2) != "\r\n") return false;
    at = lineEnd + 2 + size + 2;
  }
  // Reached when the body ends right behind a complete chunk without the final one of size 0. That
  // counts as success, because an endless stream may stop this way when the server goes away.
  return true;
}

// The replay as an NTRIP caster of the day's RTCM 3 frames: version 1 and 2
// clients with the right credentials get every frame due by the last epoch,
// in the schedule's order; an unknown mountpoint gets the sourcetable, wrong
// credentials a 401.
TEST(ReplayTool, ServesRtcm3FramesAsAnNtripCaster) {
  const QString stream = dayFile(QStringLiteral("ephemeris-stream.rtcm3"));
  const QString schedule = dayFile(QStringLiteral("ephemeris-stream-rtcm3-schedule.txt"));
  const QString sp3 = dayFile(QStringLiteral("COD0OPSFIN_20230010000_01D_05M_ORB.SP3"));
  REQUIRE_DAY_FILE(stream);
  REQUIRE_DAY_FILE(sp3);
  testsupport::ensureApplication();
  QTemporaryDir dir;
  QFile secret(dir.filePath(QStringLiteral("password")));
  ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
  // The newline is part of the file but not of the password: the clients below log in with s3cret
  // alone, so the replay has to strip it.
  secret.write("s3cret\n");
  secret.close();
  const quint16 clockPort = reservedPort();
  QProcess replay;
  replay.setProcessChannelMode(QProcess::MergedChannels);
  replay.start(replayBinary(),
               {"--rtcm3", stream, "--rtcm3-schedule", schedule, "--mountpoint", "EPH", "--ntrip-user",
                "zeb", "--ntrip-password-file", secret.fileName(), "--sp3", sp3, "--start",
                "2023-01-01 00:00:00", "--epochs", "8", "--speed", "3000", "--clock-port",
                QString::number(clockPort), "--port-file", dir.filePath("eph.port"), "--settle", "300",
                "--plain"});
  ASSERT_TRUE(replay.waitForStarted(10000));
  ASSERT_TRUE(waitUntil([&] { return !fileBytes(dir.filePath("eph.port")).trimmed().isEmpty(); }, 10000));
  const quint16 port = quint16(fileBytes(dir.filePath("eph.port")).trimmed().toInt());

  const QByteArray auth = "Authorization: Basic " + QByteArray("zeb:s3cret").toBase64() + "\r\n";
  struct Client {
    const char* name;
    QByteArray request;
    const char* answer;
    bool data;
    QByteArray received;
    std::unique_ptr<QTcpSocket> socket;
  };
  // The received data and the socket start empty and are filled in the loop below. Version 1 is
  // answered with a bare status line, version 2 with a full HTTP header; the other two requests
  // test the mountpoint and the login separately, each with the other part correct.
  Client clients[] = {
      {"version 1", "GET /EPH HTTP/1.0\r\nUser-Agent: NTRIP test\r\n" + auth + "\r\n", "ICY 200 OK\r\n", true, {}, {}},
      {"version 2", "GET /EPH HTTP/1.1\r\nHost: localhost\r\nNtrip-Version: Ntrip/2.0\r\n" + auth +
                        "Connection: close\r\n\r\n", "HTTP/1.1 200 OK\r\n", true, {}, {}},
      {"unknown mountpoint", "GET /NONE HTTP/1.0\r\n" + auth + "\r\n", "SOURCETABLE 200 OK\r\n", false, {}, {}},
      {"wrong password", "GET /EPH HTTP/1.0\r\nAuthorization: Basic " + QByteArray("zeb:guess").toBase64() +
                             "\r\n\r\n", "HTTP/1.1 401", false, {}, {}},
  };
  // All clients join before the clock port opens further down. The replay holds its first epoch
  // until it has a clock connection, so none of them can miss a frame. The handlers keep a
  // reference to the array element, which is allowed because the array does not move.
  for (Client& c : clients) {
    c.socket = std::make_unique<QTcpSocket>();
    QTcpSocket* s = c.socket.get();
    QObject::connect(s, &QTcpSocket::readyRead, [&c, s] { c.received += s->readAll(); });
    s->connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(s->waitForConnected(5000));
    s->write(c.request);
  }
  QTcpServer clock;
  ASSERT_TRUE(clock.listen(QHostAddress::LocalHost, clockPort));
  std::vector<std::unique_ptr<QTcpSocket>> connections;
  QObject::connect(&clock, &QTcpServer::newConnection, [&] {
    connections.emplace_back(clock.nextPendingConnection());
    QTcpSocket* s = connections.back().get();
    // The clock data is of no interest here, but it has to be read: left unread, it would pile up
    // in the socket.
    QObject::connect(s, &QTcpSocket::readyRead, [s] { s->readAll(); });
  });
  ASSERT_TRUE(waitUntil([&] { return replay.state() == QProcess::NotRunning; }, 60000))
      << replay.readAll().toStdString();
  QTest::qWait(200);
  const QByteArray output = replay.readAll();
  EXPECT_EQ(replay.exitCode(), 0) << output.toStdString();

  // Every frame available by the last epoch (00:35), in order.
  const QByteArray frames = fileBytes(stream);
  QByteArray expected;
  for (const QByteArray& line : fileBytes(schedule).trimmed().split('\n')) {
    const QList<QByteArray> t = line.split(' ');
    // The same limit of 2100 s as for the text stream. Fields 5 and 6 of this schedule are the
    // position and the length of the frame in the stream file, so the expected bytes are cut out
    // of the file without decoding any frame.
    if (gpsTimeOf(t[0].toInt(), t[1].toDouble()) <= gpsTimeOf(2243, 2100))
      expected += frames.mid(t[5].toLongLong(), t[6].toLongLong());
  }
  EXPECT_GT(expected.size(), 20000);
  for (Client& c : clients) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.received.startsWith(c.answer)) << c.received.left(80).toStdString();
    const qsizetype headerEnd = c.received.indexOf("\r\n\r\n");
    // The clients for the sourcetable and the 401 get their answer and are then disconnected by
    // the replay; there is no stream to compare.
    if (!c.data) {
      EXPECT_EQ(c.socket->state(), QAbstractSocket::UnconnectedState);
      continue;
    }
    // For version 1 the data follows directly on the CRLF of the status line, without an empty
    // line. The position in headerEnd therefore means nothing there, as the frames could contain
    // those four bytes by chance. It is used for version 2 alone.
    QByteArray body = c.received.mid(qsizetype(strlen(c.answer)));
    if (c.request.contains("Ntrip/2.0")) {
      ASSERT_GT(headerEnd, 0);
      EXPECT_TRUE(c.received.left(headerEnd).contains("Transfer-Encoding: chunked"));
      QByteArray plain;
      ASSERT_TRUE(dechunk(c.received.mid(headerEnd + 4), plain));
      body = plain;
    }
    EXPECT_TRUE(body == expected) << body.size() << " of " << expected.size();
  }
  EXPECT_FALSE(output.contains("s3cret"));
}

// The exit code tells two kinds of failure apart: 2 for arguments that cannot be used, 1 for files
// that cannot be read or that lack the requested data.
TEST(ReplayTool, RefusesBadArgumentsAndFiles) {
  testsupport::ensureApplication();
  const QString nav = dayFile(QStringLiteral("BRDC00IGS_R_20230010000_01D_MN.rnx"));
  const QString sp3 = dayFile(QStringLiteral("COD0OPSFIN_20230010000_01D_05M_ORB.SP3"));
  QTemporaryDir dir;
  QFile garbage(dir.filePath("garbage"));
  garbage.open(QIODevice::WriteOnly);
  garbage.write(QByteArray(100000, '\xff'));
  garbage.close();
  const QString g = garbage.fileName();
  struct Case {
    const char* name;
    QStringList args;
    int exitCode;
    bool needsData;
  };
  // Several cases combine a wrong option with a garbage file and still expect 2: the arguments are
  // checked before any file is opened. The same garbage with valid options gives 1.
  const Case cases[] = {
      {"no arguments", {}, 2, false},
      {"unknown command", {"frobnicate"}, 2, false},
      {"no clock port", {"--nav", g, "--sp3", g}, 2, false},
      {"speed 0", {"--nav", g, "--sp3", g, "--clock-port", "1", "--speed", "0"}, 2, false},
      {"port out of range", {"--nav", g, "--sp3", g, "--clock-port", "70000"}, 2, false},
      {"garbage navigation file", {"--nav", g, "--sp3", g, "--clock-port", "1"}, 1, false},
      {"missing SP3 file", {"--nav", nav, "--sp3", "/nonexistent.sp3", "--clock-port", "1"}, 1, true},
      {"navigation file as SP3", {"--nav", nav, "--sp3", nav, "--clock-port", "1"}, 1, true},
      {"start after the data", {"--nav", nav, "--sp3", sp3, "--clock-port", "1", "--start", "2030-01-01"}, 1, true},
      {"interval 0", {"--nav", nav, "--sp3", sp3, "--clock-port", "1", "--interval", "0"}, 2, true},
      {"interval not a number", {"--nav", nav, "--sp3", sp3, "--clock-port", "1", "--interval", "30s"}, 2, true},
      {"synthetic without folder", {"synthetic"}, 2, false},
      {"summary of nothing", {"summary", "--log", "/nonexistent.txt"}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves out the cases that need the real day and still runs the others, where
    // REQUIRE_DAY_FILE would skip the whole test.
    if (c.needsData && (nav.isEmpty() || sp3.isEmpty())) continue;
    QProcess p;
    p.start(replayBinary(), c.args);
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), c.exitCode) << p.readAllStandardError().toStdString();
  }
}

// ---------------------------------------------------------------------------
// End to end: the real zeb binary, fed by the real zebreplay binary, uploading
// to recording casters in this process.

// Records one upload: the request up to its empty line, then every byte.
class RecordingCaster {
 public:
  // Call it once, and do not move the object afterwards, since the handlers keep this. It listens
  // on a port chosen by the system, which port() returns from then on. Everything runs on the
  // events of the calling thread, so nothing is recorded while that thread blocks.
  bool listen() {
    QObject::connect(&server, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* s = server.nextPendingConnection()) {
        sockets.emplace_back(s);
        ++connections;
        QObject::connect(s, &QTcpSocket::readyRead, [this, s] {
          // The state belongs to the caster and not to a connection. If zeb connected a second
          // time, its new request would be appended to upload and get no answer. The tests
          // therefore also check that connections is 1.
          if (!accepted) {
            pending += s->readAll();
            // The request may arrive in pieces, so it is collected until its empty line is there.
            // What follows that line in the same read is already upload data and must not be lost.
            const int end = pending.indexOf("\r\n\r\n");
            if (end < 0) return;
            request = pending.left(end + 4);
            upload += pending.mid(end + 4);
            accepted = true;
            s->write("ICY 200 OK\r\n");
            return;
          }
          upload += s->readAll();
        });
      }
    });
    return server.listen(QHostAddress::LocalHost, 0);
  }
  quint16 port() const { return server.serverPort(); }

  QByteArray request;
  QByteArray upload;
  int connections{};

 private:
  QTcpServer server;
  // Declared after server so that it is destroyed before it. Each socket is a child of the server,
  // which would delete it a second time if the server went first.
  std::vector<std::unique_ptr<QTcpSocket>> sockets;
  QByteArray pending;
  bool accepted{};
};

struct ZebRun;

// Filled by position in several tests, in the order nav, sp3, start, epochs, etrfCaster, writers,
// interval, metrics. A new member belongs at the end; one inserted in between would silently shift
// the flags, as bool and int convert into each other.
struct ZebRunSetup {
  QString nav, sp3;
  QString start;
  int epochs{};
  bool etrfCaster{};  // a second stream in ETRF2000
  bool writers{};     // Clock RINEX and SP3 files, one per hour
  int interval{};     // [s] between epochs (replay --interval); 0: the SP3 file's
  bool metrics{};     // the metrics endpoint on a free port (ZebRun::metricsPort)
  // A third stream, IGS-SSR to its correction log only (corrections-3.txt):
  // the rover's choice of sets runs, with its activity lines.
  bool standardLog{};
  // How ZEB gets its ephemeris: "rinex" (the server, from nav), "ntrip" (the
  // day's RTCM 3 frames from the replay as NTRIP caster, mountpoint EPH),
  // "str2str" (the same frames through Debian's str2str as the caster).
  QString ephFeed{QStringLiteral("rinex")};
  // Called once every epoch has been uploaded, before zeb is stopped.
  std::function<void(ZebRun&)> whileRunning{};
};

// One run: settings in a temporary store, casters listening, the replay
// started first (it waits for ZEB), then zeb -nw; zeb is stopped with
// SIGTERM once every epoch has been uploaded.
struct ZebRun {
  // The first member, so it is the last to be destroyed: the settings and casters that refer to
  // files in this folder are gone before it is removed.
  QTemporaryDir dir;
  // Stays alive after runZeb() returns, so XDG_CONFIG_HOME points to this run's store for as long
  // as the ZebRun exists.
  std::unique_ptr<testsupport::TempSettings> settings;
  RecordingCaster igs, etrf;
  quint16 metricsPort{};
  QByteArray replayOutput, zebOutput;
  // Stays -1 when zeb never started, crashed or had to be killed. Any other value is the code of a
  // normal exit.
  int zebExitCode{-1};
  // Empty after a run that went through. The first failure is kept: the checks at the end of
  // runZeb() write here only while it is still empty.
  QString failure;

  QString path(const QString& name) const { return dir.filePath(name); }
  QByteArray correctionLog(int stream) const {
    return fileBytes(path(QStringLiteral("corrections-%1.txt").arg(stream)));
  }
};

// Counts different epochs and not frames, so an epoch spread over several 4056 messages counts
// once. The whole upload is decoded at each call, which makes it usable as a condition while data
// still comes in: an incomplete frame at the end is just not counted yet.
int uploadedGpsEpochs(const QByteArray& upload) {
  std::set<int> epochs;
  for (const t_uploadedCorrection& c : decodeUpload(upload).corrections)
    if (c.messageType == 4056) epochs.insert(c.epochTime);
  return int(epochs.size());
}

// Reports problems through run.failure and not by assertions, so a caller can decide whether to
// skip or to fail, also from a test suite's set-up. Up to the start of zeb a failure returns at
// once, after ending the replay if it was started. After that the function goes on to the end in
// each case, because zeb has to be stopped and its output collected.
void runZeb(const ZebRunSetup& setup, ZebRun& run) {
  const QString zeb = QStringLiteral(ZEB_BINARY);
  if (!QFileInfo(zeb).isExecutable()) {
    run.failure = QStringLiteral("zeb binary not built: ") + zeb;
    return;
  }
  testsupport::ensureApplication();
  // The casters must listen before the settings are written, because their ports are chosen by the
  // system and go into the keys below.
  if (!run.igs.listen() || (setup.etrfCaster && !run.etrf.listen())) {
    run.failure = QStringLiteral("test casters cannot listen");
    return;
  }
  const quint16 clockPort = reservedPort();
  QVariantMap keys{
      {"fileAppend", 0},
      {"logFile", run.path("zeb.log")},
      {"clkPort", QString::number(clockPort)},
      {"ephHost", "127.0.0.1"},
      {"mountpoint_1", "ZEBIGS"},
      {"outHost1", "127.0.0.1"},
      {"outPort1", QString::number(run.igs.port())},
      {"password1", "pw1"},
      {"outFile_1", run.path("corrections-1.txt")},
      {"refSys_1", "IGS05"},
  };
  if (setup.etrfCaster) {
    keys.insert("mountpoint_2", "ZEBETRF");
    keys.insert("outHost2", "127.0.0.1");
    keys.insert("outPort2", QString::number(run.etrf.port()));
    keys.insert("password2", "pw2");
    keys.insert("outFile_2", run.path("corrections-2.txt"));
    keys.insert("refSys_2", "ETRF2000");
  }
  if (setup.standardLog) {
    keys.insert("outFile_3", run.path("corrections-3.txt"));
    keys.insert("format_3", "IGS-SSR");
  }
  if (setup.metrics) {
    run.metricsPort = reservedPort();
    keys.insert("metricsPort", QString::number(run.metricsPort));
  }
  if (setup.writers) {
    QDir(run.dir.path()).mkpath("rinex");
    QDir(run.dir.path()).mkpath("sp3");
    keys.insert("rnxPath", run.path("rinex"));
    keys.insert("rnxIntr", "1 hour");
    keys.insert("rnxSampl", 0);
    keys.insert("sp3Path", run.path("sp3"));
    keys.insert("sp3Intr", "1 hour");
    keys.insert("sp3Sampl", 0);
  }
  // Has to precede the copy of the environment made for zeb further down: this call sets
  // XDG_CONFIG_HOME for the test process, and zeb finds the temporary store only if it inherits
  // that value.
  run.settings = std::make_unique<testsupport::TempSettings>(keys);

  QProcess replay;
  replay.setProcessChannelMode(QProcess::MergedChannels);
  QStringList replayArguments{
      "--sp3", setup.sp3, "--start", setup.start, "--epochs",
      QString::number(setup.epochs), "--speed", "3000", "--clock-port",
      QString::number(clockPort), "--eph-port", "0", "--port-file", run.path("eph.port"),
      "--settle", "300", "--pause", "100", "--plain"};
  // With "rinex" the replay acts as the ephemeris server and no ephSource is set. The other two
  // feeds read RTCM frames and switch zeb to NTRIP. With "ntrip" the replay serves the mountpoint
  // itself; with "str2str" it sends bare frames, and the relay adds the mountpoint.
  if (setup.ephFeed == QLatin1String("rinex")) {
    replayArguments << "--nav" << setup.nav;
  } else {
    replayArguments << "--rtcm3" << dayFile(QStringLiteral("ephemeris-stream.rtcm3")) << "--rtcm3-schedule"
                    << dayFile(QStringLiteral("ephemeris-stream-rtcm3-schedule.txt"));
    // A relay passes on only what comes after a client joined: the replay
    // repeats the newest sets, as casters' ephemeris streams do.
    if (setup.ephFeed == QLatin1String("str2str")) replayArguments << "--repeat" << "300";
    else replayArguments << "--mountpoint" << "EPH";
    run.settings->set("ephSource", "ntrip");
    run.settings->set("ephMountpoint", "EPH");
  }
  if (setup.interval > 0) replayArguments << "--interval" << QString::number(setup.interval);
  replay.start(replayBinary(), replayArguments);
  if (!replay.waitForStarted(10000) ||
      !waitUntil([&] { return !fileBytes(run.path("eph.port")).trimmed().isEmpty(); }, testsupport::kReplayStartMs)) {
    run.failure = QStringLiteral("replay did not start: ") + QString::fromLocal8Bit(replay.readAll());
    replay.kill();
    replay.waitForFinished(5000);
    return;
  }
  // The replay chose this port itself, so it is known only now. It must be in the store before zeb
  // starts and reads its settings.
  run.settings->set("ephPort", QString(fileBytes(run.path("eph.port")).trimmed()));
  QProcess relay;
  if (setup.ephFeed == QLatin1String("str2str")) {
    const quint16 casterPort = reservedPort();
    relay.setProcessChannelMode(QProcess::MergedChannels);
    relay.start(QStringLiteral("str2str"),
                {"-in", "tcpcli://127.0.0.1:" + QString(fileBytes(run.path("eph.port")).trimmed()),
                 "-out", QStringLiteral("ntripc://:%1/EPH").arg(casterPort)});
    if (!relay.waitForStarted(10000)) {
      run.failure = QStringLiteral("str2str did not start");
      replay.kill();
      replay.waitForFinished(5000);
      return;
    }
    // Replaces the port set above: zeb must connect to the relay, while the replay's own port is
    // used by the relay alone.
    run.settings->set("ephPort", QString::number(casterPort));
  }

  QProcess zebProcess;
  zebProcess.setProcessChannelMode(QProcess::MergedChannels);
  // No session bus: ZEB keeps to the temporary store for the passwords too.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("DBUS_SESSION_BUS_ADDRESS");
  zebProcess.setProcessEnvironment(env);
  zebProcess.start(zeb, {"-nw"});
  if (!zebProcess.waitForStarted(10000)) {
    run.failure = QStringLiteral("zeb did not start");
    replay.kill();
    replay.waitForFinished(5000);
    return;
  }

  // Waiting with waitUntil() is what lets the recording casters work during the replay, since they
  // live in this thread. A timeout or a bad exit code is noted, but the run still goes on to stop
  // zeb.
  const bool replayed = waitUntil([&] { return replay.state() == QProcess::NotRunning; }, 120000);
  run.replayOutput = replay.readAll();
  if (!replayed) {
    replay.kill();
    replay.waitForFinished(5000);
    run.failure = QStringLiteral("replay did not finish");
  } else if (replay.exitCode() != 0) {
    run.failure = QStringLiteral("replay failed");
  }
  // The last epoch's frames are on their way when the replay ends.
  waitUntil([&] {
    return uploadedGpsEpochs(run.igs.upload) >= setup.epochs &&
           (!setup.etrfCaster || uploadedGpsEpochs(run.etrf.upload) >= setup.epochs);
  }, 20000);
  // Runs between the last upload and SIGTERM, the time in which zeb is idle but still serves its
  // metrics. If zeb has already ended, the callback is left out, and the exit code tells why.
  if (setup.whileRunning && zebProcess.state() == QProcess::Running) setup.whileRunning(run);

  zebProcess.terminate();  // SIGTERM
  // A process that ignores SIGTERM for 20 s is killed and noted as a failure. After a crash
  // zebExitCode keeps its -1, because exitCode() has no meaning without a normal exit.
  if (!waitUntil([&] { return zebProcess.state() == QProcess::NotRunning; }, 20000)) {
    zebProcess.kill();
    zebProcess.waitForFinished(5000);
    if (run.failure.isEmpty()) run.failure = QStringLiteral("zeb did not end on SIGTERM");
  } else if (zebProcess.exitStatus() == QProcess::NormalExit) {
    run.zebExitCode = zebProcess.exitCode();
  }
  run.zebOutput = zebProcess.readAll();
  // The relay does not end by itself when the replay closes, so it is stopped here. The second
  // wait follows a possible kill(), so that the process is gone before its QProcess is destroyed.
  if (relay.state() != QProcess::NotRunning) {
    relay.terminate();
    if (!relay.waitForFinished(5000)) relay.kill();
    relay.waitForFinished(5000);
  }
  // A sanitizer build reports its findings on the output.
  if (run.failure.isEmpty() && (run.zebOutput.contains("runtime error") ||
                                run.zebOutput.contains("Sanitizer")))
    run.failure = QStringLiteral("zeb reported: ") + QString::fromLocal8Bit(run.zebOutput);
}

// The precise input of a replay: X, Y, Z [m] and clock [s] per epoch and satellite.
struct PreciseState {
  double x[3]{};
  double clock{};
};
using PreciseInput = std::map<double, std::map<QString, PreciseState>>;  // GPS time -> sat -> state

// Converts km to m and microseconds to seconds. No-value entries are kept as they stand: a clock
// of 999999.999999 becomes almost 1 s and a missing position becomes 0, 0, 0, and users have to
// filter both. The map is keyed by a double, which is exact for the whole seconds used here.
PreciseInput preciseInput(const QString& sp3Path) {
  PreciseInput out;
  for (const t_sp3Epoch& e : readSp3File(sp3Path).epochs) {
    auto& epoch = out[gpsTimeOf(e.week, e.seconds)];
    for (const QByteArray& line : e.text.split('\n')) {
      if (!line.startsWith('P')) continue;
      const QList<QByteArray> t = line.mid(4).simplified().split(' ');
      if (t.size() < 4) continue;
      PreciseState s;
      for (int i = 0; i < 3; ++i) s.x[i] = t[i].toDouble() * 1000.0;
      s.clock = t[3].toDouble() * 1e-6;
      epoch[QString::fromLatin1(line.mid(1, 3))] = s;
    }
  }
  return out;
}

// ITRF2005 -> ETRF2000 with the published 14 parameters (values at 2000.0 and
// rates per year), at the GPS week's epoch in years since 2000.0.
void itrf2005ToEtrf2000(int week, const double in[3], double out[3]) {
  // The rates count in years since 2000.0, with the week number as time, so all epochs of a week
  // share one set of parameters. Week 2243 gives dt = 1200.14 * 7 / 365.2422 = 23.0 years. The
  // third angle is then -8.712 - 0.792 * 23.0 = -26.9 mas, which moves a point 26560 km out by up
  // to 3.5 m.
  constexpr double kMasToRad = 1.0 / 1000.0 / 206264.80624709636;
  const double dt = (week - 1042.857142857143) / 365.2422 * 7.0;
  const double t[3] = {0.0541 - 0.0002 * dt, 0.0502 + 0.0001 * dt, -0.0538 - 0.0018 * dt};
  const double r1 = (0.891 + 0.081 * dt) * kMasToRad, r2 = (5.390 + 0.490 * dt) * kMasToRad,
               r3 = (-8.712 - 0.792 * dt) * kMasToRad;
  const double s = 1.0000000004 + 0.00000000008 * dt;
  out[0] = s * (in[0] - r3 * in[1] + r2 * in[2]) + t[0];
  out[1] = s * (r3 * in[0] + in[1] - r1 * in[2]) + t[1];
  out[2] = s * (-r2 * in[0] + r1 * in[1] + in[2]) + t[2];
}

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A few hours of the real day through zeb with two casters and all outputs,
// with two SP3 "no value" entries planted at 01:00 (G05's clock 999999.999999,
// G07's position 0.000000).
// The same window of the real day through zeb -nw fed from the ephemeris
// server (RINEX records) and from the day's RTCM 3 stream (the replay as
// NTRIP caster; Debian's str2str relaying it): every GPS and GLONASS
// correction of the 4056 stream agrees within 1 mm wherever both runs refer
// to the same set, and the RTCM-fed runs leave no satellite out.
TEST(EphemerisFeeds, RtcmStreamGivesTheCorrectionsOfTheRinexServer) {
  const QString nav = dayFile(QStringLiteral("BRDC00IGS_R_20230010000_01D_MN.rnx"));
  const QString sp3 = dayFile(QStringLiteral("COD0OPSFIN_20230010000_01D_05M_ORB.SP3"));
  REQUIRE_DAY_FILE(nav);
  REQUIRE_DAY_FILE(sp3);
  const bool haveStr2str = QProcess::execute(QStringLiteral("sh"), {"-c", "command -v str2str >/dev/null"}) == 0;
  std::map<QString, std::map<std::pair<double, QString>, t_correctionLine>> logs;
  for (const QString& feed : {QStringLiteral("rinex"), QStringLiteral("ntrip"), QStringLiteral("str2str")}) {
    SCOPED_TRACE(feed.toStdString());
    if (feed == QLatin1String("str2str") && !haveStr2str) {
      // Counts as a failure but does not end the test, so the other two feeds are still run and
      // compared. The relay's log then stays empty and is passed over in the comparison.
      ADD_FAILURE() << "str2str (Debian package rtklib) not installed: tools/install-deps.sh";
      continue;
    }
    ZebRunSetup setup;
    setup.nav = nav;
    setup.sp3 = sp3;
    setup.start = QStringLiteral("2023-01-01 00:00:00");
    setup.epochs = 25;  // 00:00 to 02:00
    setup.ephFeed = feed;
    ZebRun run;
    runZeb(setup, run);
    ASSERT_TRUE(run.failure.isEmpty()) << run.failure.toStdString() << "\n" << run.replayOutput.toStdString();
    EXPECT_EQ(run.zebExitCode, 0) << run.zebOutput.toStdString();
    const QByteArray log = fileBytes(run.path("zeb.log"));
    if (feed != QLatin1String("rinex")) {
      EXPECT_TRUE(log.contains("Ephemeris NTRIP: connected to 127.0.0.1:")) << log.left(3000).toStdString();
      EXPECT_FALSE(log.contains("bad CRC")) << log.left(3000).toStdString();
    }
    // Keyed by time and satellite, so the runs can be compared line by line even if the order
    // within an epoch differs.
    for (const t_correctionLine& l : readCorrectionLog(run.path("corrections-1.txt")))
      logs[feed][{gpsTimeOf(l.week, l.seconds), l.satId}] = l;
    // At least 40 corrections per epoch on average. A run that logged next to nothing is caught
    // here, before its few lines are found to agree.
    EXPECT_GT(logs[feed].size(), 25u * 40u);
  }
  const auto& rinex = logs[QStringLiteral("rinex")];
  for (const QString& feed : {QStringLiteral("ntrip"), QStringLiteral("str2str")}) {
    SCOPED_TRACE(feed.toStdString());
    const auto& rtcm = logs[feed];
    if (rtcm.empty()) continue;
    int same = 0, missing = 0, apart = 0;
    for (const auto& [key, a] : rinex) {
      const auto it = rtcm.find(key);
      if (it == rtcm.end()) {
        // Names the first five gaps only, while missing goes on counting, so a satellite lost for
        // the whole run does not flood the output. The comparison below limits its messages in the
        // same way.
        if (missing++ < 5) ADD_FAILURE() << "no correction of " << key.second.toStdString() << " at " << a.seconds;
        continue;
      }
      const t_correctionLine& b = it->second;
      // Corrections refer to a broadcast set, so values for two different sets may differ by
      // metres and still both be right. Such pairs are left out, and the check at the end demands
      // that more than nine tenths of the lines did refer to the same set.
      if (a.iod != b.iod) continue;
      ++same;
      const double worst = std::max({std::fabs(a.radial - b.radial), std::fabs(a.alongTrack - b.alongTrack),
                                     std::fabs(a.crossTrack - b.crossTrack), std::fabs(a.clock - b.clock)});
      // Two logged values that differ by one printed millimetre can come out slightly above 0.001
      // as doubles, so a tiny margin is added.
      if (worst > 0.001 + 1e-9 && apart++ < 5)  // the log prints millimetres
        ADD_FAILURE() << key.second.toStdString() << " at " << a.seconds << ": " << worst << " m";
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(apart, 0);
    // Together with missing == 0 this also excludes the opposite case, a satellite that appears
    // only in the run fed with RTCM.
    EXPECT_EQ(rtcm.size(), rinex.size());
    EXPECT_GT(same, int(rinex.size()) * 9 / 10);
  }
}

// Two NTRIP ephemeris sources, each through its own str2str relay of the
// replay's caster. The first relay is killed after 10 epochs and started
// again after 16: every epoch has the satellites of the run fed from the
// RINEX server, the first source is connected again, and no set arrives as
// a conflict.
TEST(EphemerisFeeds, TwoSourcesOneKilledAndRestartedLoseNoSatellite) {
  const QString nav = dayFile(QStringLiteral("BRDC00IGS_R_20230010000_01D_MN.rnx"));
  const QString sp3 = dayFile(QStringLiteral("COD0OPSFIN_20230010000_01D_05M_ORB.SP3"));
  REQUIRE_DAY_FILE(nav);
  REQUIRE_DAY_FILE(sp3);
  ASSERT_EQ(QProcess::execute(QStringLiteral("sh"), {"-c", "command -v str2str >/dev/null"}), 0)
      << "str2str (Debian package rtklib) not installed: tools/install-deps.sh";
  constexpr int kEpochs = 37;  // 00:00 to 03:00
  ZebRunSetup reference;
  reference.nav = nav;
  reference.sp3 = sp3;
  reference.start = QStringLiteral("2023-01-01 00:00:00");
  reference.epochs = kEpochs;
  // The reference run must be finished before the second zeb is set up. Its settings object stays
  // alive, but the one created below takes over the environment and, being destroyed first, gives
  // it back in the right order.
  ZebRun rinex;
  runZeb(reference, rinex);
  ASSERT_TRUE(rinex.failure.isEmpty()) << rinex.failure.toStdString();
  std::map<double, std::set<QString>> expected;
  for (const t_correctionLine& l : readCorrectionLog(rinex.path("corrections-1.txt")))
    expected[gpsTimeOf(l.week, l.seconds)].insert(l.satId);
  ASSERT_EQ(expected.size(), size_t(kEpochs));

  QTemporaryDir dir;
  RecordingCaster caster;
  ASSERT_TRUE(caster.listen());
  // All three ports are written into settings or command lines before anything listens on them.
  // portA is used twice, by the first relay and by its replacement, so that zeb finds the
  // restarted source at the address it knows.
  const quint16 clockPort = reservedPort(), portA = reservedPort(), portB = reservedPort();
  testsupport::TempSettings settings({{"fileAppend", 0},
                                      {"logFile", dir.filePath("zeb.log")},
                                      {"clkPort", QString::number(clockPort)},
                                      {"ephSource", "ntrip"},
                                      {"ephHost", "127.0.0.1"},
                                      {"ephPort", QString::number(portA)},
                                      {"ephMountpoint", "EPH"},
                                      {"eph2Source", "ntrip"},
                                      {"eph2Host", "127.0.0.1"},
                                      {"eph2Port", QString::number(portB)},
                                      {"eph2Mountpoint", "EPH"},
                                      {"mountpoint_1", "ZEBIGS"},
                                      {"outHost1", "127.0.0.1"},
                                      {"outPort1", QString::number(caster.port())},
                                      {"password1", "pw1"},
                                      {"outFile_1", dir.filePath("corrections-1.txt")},
                                      {"refSys_1", "IGS05"}});
  QProcess replay;
  replay.setProcessChannelMode(QProcess::MergedChannels);
  // Runs at a lower speed than the other replays, 500 instead of 3000, so that the kill after 10
  // epochs and the restart after 16 fall well within the run.
  replay.start(replayBinary(),
               {"--rtcm3", dayFile(QStringLiteral("ephemeris-stream.rtcm3")), "--rtcm3-schedule",
                dayFile(QStringLiteral("ephemeris-stream-rtcm3-schedule.txt")), "--mountpoint", "EPH",
                "--repeat", "300", "--sp3", sp3, "--start", "2023-01-01 00:00:00", "--epochs",
                QString::number(kEpochs), "--speed", "500", "--clock-port", QString::number(clockPort),
                "--port-file", dir.filePath("eph.port"), "--settle", "300", "--pause", "100", "--plain"});
  ASSERT_TRUE(replay.waitForStarted(10000));
  ASSERT_TRUE(waitUntil([&] { return !fileBytes(dir.filePath("eph.port")).trimmed().isEmpty(); }, 20000));
  const QString upstream = "ntrip://127.0.0.1:" + QString(fileBytes(dir.filePath("eph.port")).trimmed()) + "/EPH";
  auto relay = [&](QProcess& p, quint16 port) {
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("str2str"), {"-in", upstream, "-out", QStringLiteral("ntripc://:%1/EPH").arg(port)});
    return p.waitForStarted(10000);
  };
  QProcess relayA, relayB, relayA2;
  ASSERT_TRUE(relay(relayA, portA));
  ASSERT_TRUE(relay(relayB, portB));
  QProcess zebProcess;
  zebProcess.setProcessChannelMode(QProcess::MergedChannels);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("DBUS_SESSION_BUS_ADDRESS");
  zebProcess.setProcessEnvironment(env);
  zebProcess.start(QStringLiteral(ZEB_BINARY), {"-nw"});
  ASSERT_TRUE(zebProcess.waitForStarted(10000));

  // The steps are tied to the epochs that have been uploaded and not to the clock, so they happen
  // at the same point of the data on a slow machine as on a fast one.
  EXPECT_TRUE(waitUntil([&] { return uploadedGpsEpochs(caster.upload) >= 10; }, 60000));
  relayA.kill();
  relayA.waitForFinished(5000);
  EXPECT_TRUE(waitUntil([&] { return uploadedGpsEpochs(caster.upload) >= 16; }, 60000));
  EXPECT_TRUE(relay(relayA2, portA));
  EXPECT_TRUE(waitUntil([&] { return replay.state() == QProcess::NotRunning; }, 120000));
  // The result is not used: an epoch that never arrives shows up below as a difference between got
  // and expected, with its time.
  waitUntil([&] { return uploadedGpsEpochs(caster.upload) >= kEpochs; }, 20000);
  zebProcess.terminate();
  EXPECT_TRUE(zebProcess.waitForFinished(20000));
  for (QProcess* p : {&relayA2, &relayB}) {
    p->terminate();
    if (!p->waitForFinished(5000)) p->kill();
    p->waitForFinished(5000);
  }

  std::map<double, std::set<QString>> got;
  for (const t_correctionLine& l : readCorrectionLog(dir.filePath("corrections-1.txt")))
    got[gpsTimeOf(l.week, l.seconds)].insert(l.satId);
  EXPECT_EQ(got.size(), expected.size());
  for (const auto& [time, satellites] : expected) {
    SCOPED_TRACE(time);
    // An epoch that is missing altogether gets an empty set from operator[], so it is reported as
    // a difference like any other.
    EXPECT_EQ(got[time], satellites);
  }
  const QByteArray log = fileBytes(dir.filePath("zeb.log"));
  EXPECT_TRUE(log.contains("Ephemeris NTRIP: lost 127.0.0.1:")) << log.toStdString();
  // The first source must have connected twice, before the kill and after the restart. Lines of
  // the second source read "NTRIP 2:" and are not counted by this text.
  EXPECT_GE(log.count("Ephemeris NTRIP: connected to"), 2) << log.toStdString();
  EXPECT_GE(log.count("Ephemeris NTRIP 2: connected to"), 1);
  EXPECT_FALSE(log.contains("another orbit or clock"));
}

// One run of zeb serves all tests of this fixture. It is made once before the first test and then
// only read, so the tests may run in any order, but none of them may change run.
class RealDayEndToEnd : public ::testing::Test {
 protected:
  static constexpr int kEpochs = 37;  // 00:00 to 03:00
  // 01:00 on the first day of week 2243, that is 1356566400 + 3600 s of GPS time. Whole seconds of
  // this size are exact in a double, so poisoned() can compare with ==.
  static constexpr double kPoisoned = 2243 * 604800.0 + 3600.0;

  static void SetUpTestSuite() {
    const QString nav = dayFile(QStringLiteral("BRDC00IGS_R_20230010000_01D_MN.rnx"));
    const QString sp3 = dayFile(QStringLiteral("COD0OPSFIN_20230010000_01D_05M_ORB.SP3"));
    if (nav.isEmpty() || sp3.isEmpty()) return;
    run = new ZebRun;
    QByteArray text = fileBytes(sp3);
    const int epoch = text.indexOf("*  2023  1  1  1  0  0.00000000");
    // Both searches start at the epoch line of 01:00, since each satellite name occurs in every
    // epoch. The two positions stay valid through the replacements below because those keep the
    // length of the text.
    const int g05 = text.indexOf("PG05", epoch), g07 = text.indexOf("PG07", epoch);
    // A P line has 4 characters for the name, then three coordinates and the clock in 14 columns
    // each. The clock thus starts at 4 + 42 = 46, and the coordinates fill the 42 characters from
    // 4 on.
    text.replace(g05 + 46, 14, " 999999.999999");
    text.replace(g07 + 4, 42, QByteArray("      0.000000").repeated(3));
    QFile poisoned(run->path("input.sp3"));
    poisoned.open(QIODevice::WriteOnly);
    poisoned.write(text);
    poisoned.close();
    inputPath = poisoned.fileName();
    runZeb({nav, inputPath, "2023-01-01 00:00:00", kEpochs, true, true}, *run);
  }
  static void TearDownTestSuite() {
    // Removes the temporary folder with the logs and the altered SP3 file and restores the
    // settings environment. The tests of the fixture must have read what they need by then.
    delete run;
    run = nullptr;
  }
  void SetUp() override {
    // A missing run means that the data was not there; an unbuilt zeb is a skip as well. Any other
    // failure is fatal here, which keeps the test body from running on incomplete files, and
    // prints the output of both processes.
    if (!run) GTEST_SKIP() << "real data 2023-001 not found: set ZEB_TEST_DATA to the shared data folder";
    if (run->failure.startsWith(QStringLiteral("zeb binary not built"))) GTEST_SKIP() << run->failure.toStdString();
    ASSERT_TRUE(run->failure.isEmpty()) << run->failure.toStdString() << "\nreplay:\n"
                                        << run->replayOutput.toStdString() << "\nzeb:\n"
                                        << run->zebOutput.toStdString();
  }
  static QVector<t_correctionLine> log(int stream) {
    return readCorrectionLog(run->path(QStringLiteral("corrections-%1.txt").arg(stream)));
  }
  static bool poisoned(const t_correctionLine& l) {
    return gpsTimeOf(l.week, l.seconds) == kPoisoned && (l.satId == "G05" || l.satId == "G07");
  }

  static ZebRun* run;
  static QString inputPath;
};
ZebRun* RealDayEndToEnd::run = nullptr;
QString RealDayEndToEnd::inputPath;

TEST_F(RealDayEndToEnd, EveryUploadedFrameEqualsItsCorrectionLogLine) {
  EXPECT_EQ(run->zebExitCode, 0) << "zeb exits with 0 on SIGTERM\n" << run->zebOutput.toStdString();
  struct Stream {
    int index;
    const RecordingCaster& caster;
    const char* request;
  };
  const Stream streams[] = {
      {1, run->igs, "SOURCE pw1 /ZEBIGS\r\nSource-Agent: NTRIP ZEB/1.0\r\n\r\n"},
      {2, run->etrf, "SOURCE pw2 /ZEBETRF\r\nSource-Agent: NTRIP ZEB/1.0\r\n\r\n"},
  };
  for (const Stream& s : streams) {
    SCOPED_TRACE(s.index);
    EXPECT_EQ(s.caster.request.toStdString(), s.request);
    EXPECT_EQ(s.caster.connections, 1);
    // Starts at -1, so the check for 0 also shows that readCorrectionLog() has set it.
    int bad = -1;
    const QVector<t_correctionLine> lines =
        readCorrectionLog(run->path(QStringLiteral("corrections-%1.txt").arg(s.index)), &bad);
    EXPECT_EQ(bad, 0);
    // 31 GPS and 20 GLONASS satellites in every epoch, all with ephemeris.
    EXPECT_EQ(lines.size(), kEpochs * 51);
    const t_uploadCapture capture = decodeUpload(s.caster.upload);
    EXPECT_EQ(capture.badFrames, 0);
    EXPECT_EQ(capture.trailingBytes, 0);
    EXPECT_EQ(capture.framesByType.value(4056), kEpochs);
    EXPECT_EQ(capture.framesByType.value(4057), kEpochs);
    const t_comparison cmp = compareUploadWithLog(capture.corrections, lines);
    EXPECT_EQ(cmp.mismatched, 0) << cmp.firstProblem.toStdString();
    EXPECT_EQ(cmp.missing, 0) << cmp.firstProblem.toStdString();
    // 37 epochs of 51 satellites are 1887 log lines. The two planted entries do not fit the
    // message and were not sent, so 1885 lines must have their equal in the upload, and none may
    // be missing or different.
    EXPECT_EQ(cmp.matched, kEpochs * 51 - 2);
  }
}

TEST_F(RealDayEndToEnd, NoValueEntriesAreLoggedButLeftOutOfTheUpload) {
  int seen = 0;
  for (const t_correctionLine& l : log(1)) {
    // fitsUpload() has to be false for exactly the two planted entries and true for all others. A
    // limit set too tight would leave out good corrections, one set too wide would send the
    // planted ones.
    if (!poisoned(l)) {
      EXPECT_TRUE(fitsUpload(l)) << l.satId.toStdString() << " at " << l.seconds;
      continue;
    }
    ++seen;
    EXPECT_FALSE(fitsUpload(l)) << l.satId.toStdString();
  }
  EXPECT_EQ(seen, 2);
  for (const t_uploadedCorrection& u : decodeUpload(run->igs.upload).corrections)
    EXPECT_FALSE(u.messageType == 4056 && u.epochTime == 3600 && (u.satId == "G05" || u.satId == "G07"));
}

TEST_F(RealDayEndToEnd, GpsCorrectionsArePhysicallySound) {
  // Broadcast orbits are good to 1-2 m (radial: the antenna offset of the
  // broadcast orbit against the centre of mass of SP3); the broadcast clock
  // holds the periodic relativistic term, which SP3 clocks leave out.
  double sum[4] = {};
  int n = 0;
  for (const t_correctionLine& l : log(1)) {
    if (!l.satId.startsWith('G') || poisoned(l)) continue;
    const double v[4] = {l.radial, l.alongTrack, l.crossTrack, l.clock};
    // Sums squares per component; the order radial, along, cross, clock must be the same as in
    // limits below.
    for (int i = 0; i < 4; ++i) sum[i] += v[i] * v[i];
    ++n;
  }
  ASSERT_EQ(n, kEpochs * 31 - 2);
  const double limits[4] = {2.5, 2.5, 2.5, 8.0};  // radial, along, cross, clock [m]
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const double rms = std::sqrt(sum[i] / n);
    EXPECT_LT(rms, limits[i]);
    // A lower limit too: corrections that are all close to zero would pass the first check,
    // although they would mean that nothing had been computed.
    EXPECT_GT(rms, 0.01);
  }
}

TEST_F(RealDayEndToEnd, EtrfStreamDiffersByTheTransformationOnly) {
  const PreciseInput input = preciseInput(inputPath);
  std::map<QString, t_correctionLine> igs;
  // Seconds of the week are enough as part of the key because the run stays within one week.
  for (const t_correctionLine& l : log(1)) igs[l.satId + QString::number(l.seconds)] = l;
  const QVector<t_correctionLine> etrf = log(2);
  ASSERT_EQ(etrf.size(), int(igs.size()));
  int compared = 0;
  double shift = 0;
  for (const t_correctionLine& e : etrf) {
    const auto it = igs.find(e.satId + QString::number(e.seconds));
    ASSERT_NE(it, igs.end()) << e.satId.toStdString();
    const t_correctionLine& i = it->second;
    EXPECT_EQ(e.iod, i.iod);
    // Compared without tolerance: the change of frame concerns positions alone, so both streams
    // must log the same clock and refer to the same broadcast set.
    EXPECT_EQ(e.clock, i.clock);
    if (poisoned(e)) continue;
    // Directions from the precise orbit: the position, and the velocity by
    // a five-point difference of the 300 s epochs (error ~1e-7 of it).
    const double t = gpsTimeOf(e.week, e.seconds);
    const auto at = [&](double dt) -> const PreciseState* {
      const auto ep = input.find(t + dt);
      if (ep == input.end()) return nullptr;
      const auto sat = ep->second.find(e.satId);
      if (sat == ep->second.end()) return nullptr;
      const PreciseState& s = sat->second;
      // The planted clock reads as almost 1 s, far more than a real satellite clock here, so 0.5 s
      // separates the two. An epoch whose neighbours include a no-value entry is dropped as well,
      // since its velocity could not be formed.
      const bool noValue = (s.x[0] == 0 && s.x[1] == 0 && s.x[2] == 0) || s.clock > 0.5;
      return noValue ? nullptr : &s;
    };
    const PreciseState *p = at(0), *m2 = at(-600), *m1 = at(-300), *p1 = at(300), *p2 = at(600);
    if (!p || !m2 || !m1 || !p1 || !p2) continue;
    double v[3], c[3], moved[3], d[3];
    // The five-point formula divides by 12 steps, 12 * 300 = 3600 s. It needs two epochs on either
    // side. The input holds the whole day, so only the first two epochs of the run, 00:00 and
    // 00:05, lack them.
    for (int k = 0; k < 3; ++k) v[k] = (m2->x[k] - 8 * m1->x[k] + 8 * p1->x[k] - p2->x[k]) / 3600.0;
    c[0] = p->x[1] * v[2] - p->x[2] * v[1];
    c[1] = p->x[2] * v[0] - p->x[0] * v[2];
    c[2] = p->x[0] * v[1] - p->x[1] * v[0];
    itrf2005ToEtrf2000(e.week, p->x, moved);
    for (int k = 0; k < 3; ++k) d[k] = moved[k] - p->x[k];
    shift += std::sqrt(dot(d, d));
    SCOPED_TRACE(e.satId.toStdString() + " at " + std::to_string(e.seconds));
    // The expected difference is the shift of the position projected onto each direction. Both
    // logs round to a millimetre, so their difference can be off by up to 1 mm from rounding
    // alone; 1.1 mm is allowed.
    EXPECT_NEAR(e.radial - i.radial, dot(d, p->x) / std::sqrt(dot(p->x, p->x)), 0.0011);
    EXPECT_NEAR(e.alongTrack - i.alongTrack, dot(d, v) / std::sqrt(dot(v, v)), 0.0011);
    EXPECT_NEAR(e.crossTrack - i.crossTrack, dot(d, c) / std::sqrt(dot(c, c)), 0.0011);
    ++compared;
  }
  // A lower limit on the comparisons, 33 * 50 = 1650, since the loop passes over epochs without
  // neighbours and could otherwise succeed without having compared much.
  EXPECT_GT(compared, (kEpochs - 4) * 50);
  EXPECT_GT(shift / compared, 0.5) << "the transformation moves the orbits by metres in 2023";
}

TEST_F(RealDayEndToEnd, ClockRinexAndSp3FilesEqualTheReplayedInput) {
  const PreciseInput input = preciseInput(inputPath);
  std::map<double, std::map<QString, double>> rinexClocks;
  std::map<double, std::map<QString, PreciseState>> sp3States;
  // Turns the calendar fields of a line into the same GPS time that keys the replayed input. The
  // seconds are passed separately because they have decimals, while the other five fields are
  // whole numbers.
  const auto epochOf = [](const QByteArray& fields, double seconds) {
    const QList<QByteArray> t = fields.simplified().split(' ');
    int week = 0;
    double sow = 0;
    calendarToGpsWeekSeconds(t[0].toInt(), t[1].toInt(), t[2].toInt(), t[3].toInt(), t[4].toInt(),
                             seconds, week, sow);
    return gpsTimeOf(week, sow);
  };
  const QStringList clkFiles = QDir(run->path("rinex")).entryList({"*.clk"}, QDir::Files, QDir::Name);
  const QStringList sp3Files = QDir(run->path("sp3")).entryList({"*.sp3"}, QDir::Files, QDir::Name);
  // The epochs run from 00:00 to 03:00 with both ends included, so the last epoch alone opens a
  // fourth file with the letter D.
  EXPECT_EQ(clkFiles, QStringList({"ZEB22430_A.clk", "ZEB22430_B.clk", "ZEB22430_C.clk", "ZEB22430_D.clk"}));
  EXPECT_EQ(sp3Files, QStringList({"ZEB22430_A.sp3", "ZEB22430_B.sp3", "ZEB22430_C.sp3", "ZEB22430_D.sp3"}));
  for (const QString& name : clkFiles)
    for (const QByteArray& line : fileBytes(run->path("rinex/" + name)).split('\n'))
      if (line.startsWith("AS "))
        rinexClocks[epochOf(line.mid(6, 18), line.mid(24, 10).toDouble())][QString::fromLatin1(line.mid(3, 3))] =
            line.mid(40).toDouble();
  for (const QString& name : sp3Files) {
    double epoch = 0;
    const QByteArray text = fileBytes(run->path("sp3/" + name));
    EXPECT_TRUE(text.startsWith("#aP2023 01 01 0")) << name.toStdString();
    // Finished files end in EOF. The file of the hour that was still open when zeb was stopped
    // must lack it.
    EXPECT_EQ(text.endsWith("EOF\n"), name != sp3Files.last()) << name.toStdString();
    for (const QByteArray& line : text.split('\n')) {
      if (line.startsWith("*  ")) epoch = epochOf(line.mid(3, 16), line.mid(19).toDouble());
      if (!line.startsWith('P')) continue;
      PreciseState s;
      const QList<QByteArray> t = line.mid(4).simplified().split(' ');
      for (int k = 0; k < 3; ++k) s.x[k] = t.value(k).toDouble() * 1000.0;
      s.clock = t.value(3).toDouble() * 1e-6;
      sp3States[epoch][QString::fromLatin1(line.mid(1, 3))] = s;
    }
  }

  ASSERT_EQ(rinexClocks.size(), size_t(kEpochs));
  ASSERT_EQ(sp3States.size(), size_t(kEpochs));
  // Walks through the input in step with the files. Both maps are ordered by time and the run
  // starts with the first epoch of the input, so the times must be equal at each step.
  auto inputEpoch = input.begin();
  for (const auto& [t, clocks] : rinexClocks) {
    ASSERT_EQ(inputEpoch->first, t);
    const auto& states = sp3States.at(t);
    // Counts the satellites that must be in the files and those that may be. The number written
    // then has to lie between usable and usable + noValue, which also catches satellites that are
    // in the files but not in the input.
    int usable = 0, noValue = 0;
    for (const auto& [sat, in] : inputEpoch->second) {
      SCOPED_TRACE(sat.toStdString() + " at " + std::to_string(t));
      if (sat.startsWith('E')) {
        // Galileo is written once its first record has arrived, as received.
        if (!clocks.count(sat)) continue;
        ++noValue;
        EXPECT_NEAR(clocks.at(sat), in.clock, 1e-12 + 1e-15);
        ASSERT_EQ(states.count(sat), 1u);
        EXPECT_NEAR(states.at(sat).x[0], in.x[0], 0.001 + 1e-6);
        continue;
      }
      if (!sat.startsWith('G') && !sat.startsWith('R')) continue;
      // A planted "no value" may be left out of the files; if written, it
      // is written as received.
      if (t == kPoisoned && (sat == "G05" || sat == "G07")) {
        ++noValue;
        if (clocks.count(sat)) {
          EXPECT_NEAR(clocks.at(sat), in.clock, 1e-12 + 1e-15);
        }
        if (states.count(sat)) {
          EXPECT_NEAR(states.at(sat).x[0], in.x[0], 0.001 + 1e-6);
        }
        continue;
      }
      ++usable;
      ASSERT_EQ(clocks.count(sat), 1u);
      // Both file types keep a clock to 1e-12 s. The added 1e-15 covers the error of reading
      // decimal text into a double; the position limits below are built in the same way from 1 mm.
      EXPECT_NEAR(clocks.at(sat), in.clock, 1e-12 + 1e-15);
      ASSERT_EQ(states.count(sat), 1u);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(states.at(sat).x[k], in.x[k], 0.001 + 1e-6);
      EXPECT_NEAR(states.at(sat).clock, in.clock, 1e-12 + 1e-15);
    }
    EXPECT_GE(int(clocks.size()), usable);
    EXPECT_LE(int(clocks.size()), usable + noValue);
    EXPECT_GE(int(states.size()), usable);
    EXPECT_LE(int(states.size()), usable + noValue);
    ++inputEpoch;
  }
}

// The demo's scenario: ZEB must give back the errors injected into the
// synthetic constellation, epoch by epoch.
TEST(SyntheticEndToEnd, ZebRecoversTheInjectedErrors) {
  ZebRun run;
  t_syntheticOptions options;
  // The same number goes to the writer of the files and to the replay, so the replay sends each
  // synthetic epoch. The start time handed to runZeb() has to match the one the synthetic files
  // begin with.
  options.epochs = 20;
  QString error;
  ASSERT_TRUE(writeSyntheticInput(run.path("input"), options, error)) << error.toStdString();
  runZeb({run.path("input/synthetic.rnx"), run.path("input/synthetic.sp3"), "2024-03-10 12:00:00",
          options.epochs, false, false},
         run);
  if (run.failure.startsWith(QStringLiteral("zeb binary not built"))) GTEST_SKIP() << run.failure.toStdString();
  ASSERT_TRUE(run.failure.isEmpty()) << run.failure.toStdString() << "\n" << run.replayOutput.toStdString();
  EXPECT_EQ(run.zebExitCode, 0) << run.zebOutput.toStdString();

  std::map<QString, t_injectedError> injected;
  for (const t_injectedError& e : syntheticErrors()) injected[e.satId] = e;
  const QVector<t_correctionLine> lines = readCorrectionLog(run.path("corrections-1.txt"));
  // One line per epoch and satellite, so no satellite of the constellation may be missing in any
  // epoch.
  ASSERT_EQ(lines.size(), options.epochs * int(injected.size()));
  for (const t_correctionLine& l : lines) {
    SCOPED_TRACE(l.satId.toStdString() + " at " + std::to_string(l.seconds));
    ASSERT_EQ(injected.count(l.satId), 1u);
    const t_injectedError& e = injected[l.satId];
    // SP3 keeps 1 mm of position and 1 ps of clock, the log 1 mm.
    EXPECT_NEAR(l.radial, e.radial, 0.002);
    EXPECT_NEAR(l.alongTrack, e.alongTrack, 0.002);
    EXPECT_NEAR(l.crossTrack, e.crossTrack, 0.002);
    EXPECT_NEAR(l.clock, e.clock, 0.0015);
  }
  const t_comparison cmp = compareUploadWithLog(decodeUpload(run.igs.upload).corrections, lines);
  EXPECT_EQ(cmp.matched, lines.size());
  EXPECT_EQ(cmp.mismatched + cmp.missing, 0) << cmp.firstProblem.toStdString();
}

// Sends request to the metrics port and reads until the server closes the
// connection (or timeoutMs); closed tells whether it did.
QByteArray httpExchange(quint16 port, const QByteArray& request, bool& closed,
                        int timeoutMs = 4000) {
  // Uses blocking calls, unlike talkToCaster(): the metrics server runs in the zeb process and
  // does not need this thread's events. The recording casters of this process, however, stand
  // still meanwhile, so the time limit should remain short.
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  closed = false;
  if (!socket.waitForConnected(2000)) return QByteArray();
  socket.write(request);
  QByteArray answer;
  QDeadlineTimer deadline(timeoutMs);
  while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
    // Waits in short steps so that the deadline is checked in between. The read after the loop
    // collects what came together with the close.
    socket.waitForReadyRead(50);
    answer += socket.readAll();
  }
  answer += socket.readAll();
  closed = socket.state() != QAbstractSocket::ConnectedState;
  return answer;
}

// promtool (Debian's prometheus package) on an exposition: its complaints,
// empty when it has none.
QString promtoolComplaints(const QByteArray& exposition) {
  QProcess promtool;
  promtool.setProcessChannelMode(QProcess::MergedChannels);
  promtool.start(QStringLiteral("promtool"), {"check", "metrics"});
  // A missing promtool is returned as a complaint and not as an empty string, so a test that
  // expects none fails instead of passing without the check.
  if (!promtool.waitForStarted(10000))
    return QStringLiteral("promtool not found (tools/install-deps.sh installs it)");
  promtool.write(exposition);
  // promtool reads its input to the end before it answers. Without closing the channel it would
  // wait for more and run into the time limit.
  promtool.closeWriteChannel();
  if (!promtool.waitForFinished(30000)) {
    promtool.kill();
    promtool.waitForFinished(5000);
    return QStringLiteral("promtool did not finish");
  }
  const QString output = QString::fromLocal8Bit(promtool.readAll()).trimmed();
  if (promtool.exitStatus() == QProcess::NormalExit && promtool.exitCode() == 0) return QString();
  return QStringLiteral("exit %1: %2").arg(promtool.exitCode()).arg(output);
}

// A short window of the real day through zeb -nw with the metrics endpoint
// on: after the replay, /metrics must tell what the correction log, the
// activity log and the caster's recording tell, in a form promtool accepts.
TEST(MetricsEndToEnd, CountersAgreeWithTheCorrectionLogAndTheUpload) {
  const QString nav = dayFile(QStringLiteral("BRDC00IGS_R_20230010000_01D_MN.rnx"));
  const QString sp3 = dayFile(QStringLiteral("COD0OPSFIN_20230010000_01D_05M_ORB.SP3"));
  REQUIRE_DAY_FILE(nav);
  REQUIRE_DAY_FILE(sp3);
  constexpr int kEpochs = 12;  // 01:00:00 to 01:05:30 at 30 s
  // Twelve epochs 30 s apart, although the SP3 file has one every 300 s: the replay interpolates
  // the others. The last true switches on the metrics endpoint.
  ZebRunSetup setup{nav, sp3, "2023-01-01 01:00:00", kEpochs, false, false, 30, true};
  setup.standardLog = true;
  QByteArray scrape, overlongAnswer;
  bool scrapeClosed = false, overlongClosed = false;
  // The scraping has to happen here, because the endpoint is gone once zeb has been stopped. The
  // results go into variables of the test and are judged after the run.
  setup.whileRunning = [&](ZebRun& run) {
    const QByteArray request = "GET /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n";
    // The summary of the last epoch follows its frames by a moment.
    waitUntil([&] {
      scrape = httpExchange(run.metricsPort, request, scrapeClosed);
      return scrape.contains("\nzeb_epochs_processed_total " + QByteArray::number(kEpochs) + "\n");
    }, 5000);
    QElapsedTimer timer;
    timer.start();
    // A request line of more than 9000 bytes must be cut off without an answer. The limit of 3 s
    // lies below the 4 s of httpExchange(), so a server that merely lets the connection hang is
    // caught.
    overlongAnswer = httpExchange(
        run.metricsPort, "GET /metrics?" + QByteArray(9000, 'a') + " HTTP/1.1\r\n\r\n",
        overlongClosed);
    EXPECT_LT(timer.elapsed(), 3000) << "closed at once, not by the idle limit";
  };
  ZebRun run;
  // Taken before and after the run, the two times enclose each timestamp that zeb may report about
  // itself.
  const double runStart = QDateTime::currentMSecsSinceEpoch() / 1000.0;  // [s since 1970]
  runZeb(setup, run);
  const double runEnd = QDateTime::currentMSecsSinceEpoch() / 1000.0;
  if (run.failure.startsWith(QStringLiteral("zeb binary not built"))) GTEST_SKIP() << run.failure.toStdString();
  ASSERT_TRUE(run.failure.isEmpty()) << run.failure.toStdString() << "\n"
                                     << run.replayOutput.toStdString() << "\n"
                                     << run.zebOutput.toStdString();
  EXPECT_EQ(run.zebExitCode, 0) << run.zebOutput.toStdString();

  EXPECT_TRUE(overlongClosed);
  EXPECT_TRUE(overlongAnswer.isEmpty()) << overlongAnswer.left(200).toStdString();

  ASSERT_TRUE(scrapeClosed);
  ASSERT_TRUE(scrape.startsWith("HTTP/1.1 200 OK\r\n")) << scrape.left(300).toStdString();
  const qsizetype bodyAt = scrape.indexOf("\r\n\r\n");
  ASSERT_GT(bodyAt, 0);
  const exposition::t_parsed metrics = exposition::parseExposition(scrape.mid(bodyAt + 4));
  for (const std::string& e : metrics.errors) ADD_FAILURE() << e;
  EXPECT_EQ(promtoolComplaints(scrape.mid(bodyAt + 4)), QString());
  // A missing sample is reported with its name and yields -1, a value no counter can have, so the
  // comparison around it fails too. The keys must be spelled as the parser forms them, with empty
  // braces where there are no labels.
  auto value = [&](const std::string& key) {
    const auto it = metrics.samples.find(key);
    EXPECT_NE(it, metrics.samples.end()) << key;
    return it == metrics.samples.end() ? -1.0 : it->second;
  };

  // The correction log: its epochs, and the lines of its last one per system.
  const QVector<t_correctionLine> lines = readCorrectionLog(run.path("corrections-1.txt"));
  ASSERT_FALSE(lines.isEmpty());
  std::set<double> epochs;
  for (const t_correctionLine& l : lines) epochs.insert(gpsTimeOf(l.week, l.seconds));
  ASSERT_EQ(int(epochs.size()), kEpochs);
  // Lines per system in the latest epoch of the log. A system without lines is read as 0 through
  // operator[], which is then also what the gauge has to show.
  std::map<QChar, int> lastEpoch;
  for (const t_correctionLine& l : lines)
    if (gpsTimeOf(l.week, l.seconds) == *epochs.rbegin()) ++lastEpoch[l.satId.at(0)];
  ASSERT_GT(lastEpoch['G'], 20);
  ASSERT_GT(lastEpoch['R'], 10);

  EXPECT_EQ(value("zeb_epochs_received_total{}"), kEpochs);
  EXPECT_EQ(value("zeb_epochs_processed_total{}"), kEpochs);
  EXPECT_EQ(value("zeb_epochs_lost_total{}"), 0);
  EXPECT_EQ(value("zeb_epochs_merged_total{}"), 0);
  const std::string stream = "index=\"1\",mountpoint=\"ZEBIGS\"";
  EXPECT_EQ(value("zeb_stream_accepted{" + stream + "}"), 1);
  EXPECT_EQ(value("zeb_stream_attempts_total{" + stream + "}"), 1);
  // Each reason must be present with the value 0, not absent, since value() reports a sample that
  // does not exist.
  for (const char* reason : {"refused", "connection_refused", "timeout", "tls", "closed", "other"})
    EXPECT_EQ(value("zeb_stream_failed_attempts_total{" + stream + ",reason=\"" + reason + "\"}"), 0)
        << reason;
  EXPECT_EQ(value("zeb_stream_epochs_not_uploaded_total{" + stream + "}"), 0);
  const double lastFrame = value("zeb_stream_last_frame_timestamp_seconds{" + stream + "}");
  EXPECT_GE(lastFrame, runStart);
  EXPECT_LE(lastFrame, runEnd);
  EXPECT_EQ(value("zeb_stream_satellites{" + stream + ",system=\"GPS\"}"), lastEpoch['G']);
  EXPECT_EQ(value("zeb_stream_satellites{" + stream + ",system=\"GLONASS\"}"), lastEpoch['R']);
  EXPECT_EQ(value("zeb_stream_satellites{" + stream + ",system=\"Galileo\"}"), lastEpoch['E']);

  // The caster's recording: every byte and every frame that was sent.
  const t_uploadCapture capture = decodeUpload(run.igs.upload);
  EXPECT_EQ(capture.badFrames, 0);
  EXPECT_EQ(capture.trailingBytes, 0);
  int frames = 0;
  for (int n : capture.framesByType) frames += n;
  EXPECT_GE(frames, 2 * kEpochs) << "4056 and 4057 in every epoch";
  // Sent frames and bytes are compared with what arrived at the caster, measured on the other side
  // of the connection, and not with another counter of zeb. The bytes count the upload alone,
  // without the request.
  EXPECT_EQ(value("zeb_stream_frames_sent_total{" + stream + "}"), frames);
  EXPECT_EQ(value("zeb_stream_bytes_sent_total{" + stream + "}"), double(run.igs.upload.size()));
  EXPECT_EQ(uploadedGpsEpochs(run.igs.upload), kEpochs);
  // Lines of the correction log whose values no 4056 field holds are left
  // out of the upload, and counted; the stream refers to the centre of mass.
  EXPECT_EQ(value("zeb_stream_corrections_left_out_total{" + stream + ",reason=\"out_of_range\"}"),
            double(lines.size()) - double(capture.corrections.size()));
  EXPECT_EQ(value("zeb_stream_corrections_left_out_total{" + stream +
                  ",reason=\"no_antenna_offset\"}"),
            0);
  EXPECT_GE(value("zeb_stream_corrections_left_out_total{" + stream + ",reason=\"no_set\"}"), 0);

  // The process and the build.
  std::string buildInfo;
  // The commit in the labels is not known here, so the sample is found by its prefix. The check
  // then compares the version and that a commit label follows it.
  for (const auto& [key, v] : metrics.samples)
    if (key.rfind("zeb_build_info{", 0) == 0 && v == 1.0) buildInfo = key;
  EXPECT_EQ(buildInfo.rfind("zeb_build_info{version=\"" ZEB_TEST_VERSION "\",commit=\"", 0), 0u)
      << buildInfo;
  const double started = value("process_start_time_seconds{}");
  EXPECT_GE(started, runStart - 1.0);  // the boot time is in whole seconds
  EXPECT_LE(started, runEnd);
  EXPECT_GT(value("process_cpu_seconds_total{}"), 0.0);
  const double lastArrival = value("zeb_last_epoch_timestamp_seconds{}");
  EXPECT_GE(lastArrival, runStart);
  EXPECT_LE(lastArrival, runEnd);
  // Epochs of 2023 are years old: every one beyond the last bucket.
  EXPECT_EQ(value("zeb_epoch_latency_seconds_count{}"), kEpochs);
  EXPECT_EQ(value("zeb_epoch_latency_seconds_bucket{le=\"300\"}"), 0);
  EXPECT_EQ(value("zeb_epoch_latency_seconds_bucket{le=\"+Inf\"}"), kEpochs);
  EXPECT_EQ(value("zeb_clock_client_refusals_total{}"), 0);
  for (const char* file :
       {"activity_log", "correction_log", "input_copy", "ephemeris_copy", "clock_rinex", "sp3"})
    EXPECT_EQ(value("zeb_file_write_errors_total{file=\"" + std::string(file) + "\"}"), 0) << file;

  // The sets not used, by reason, as many as the activity log reports.
  const QByteArray log = fileBytes(run.path("zeb.log"));
  // Counts how often a text occurs in the activity log. The texts used below have to match zeb's
  // messages word for word, so a change of such a message shows up here as a counter that
  // disagrees.
  const auto logged = [&](const char* text) { return double(log.count(text)); };
  // The replay's server opened once; it closes when the replay ends, which
  // the scrape may or may not have seen yet.
  EXPECT_EQ(value("zeb_ephemeris_connects_total{}"), 1);
  EXPECT_EQ(logged("Ephemeris server: Connection opened to "), 1);
  EXPECT_LE(value("zeb_ephemeris_losses_total{}"), logged("Ephemeris server: Connection to "));
  EXPECT_EQ(value("zeb_ephemeris_rejected_total{reason=\"unhealthy\"}"), logged(" not used: unhealthy"));
  // Two different messages share the one reason "implausible", so their counts are added.
  EXPECT_EQ(value("zeb_ephemeris_rejected_total{reason=\"implausible\"}"),
            logged(" not used: no usable orbit") +
                logged(" not used: broadcast orbit far from the precise one"));
  EXPECT_EQ(value("zeb_ephemeris_rejected_total{reason=\"conflict\"}"),
            logged(" arrived again with the same IOD and another orbit or clock"));
  EXPECT_EQ(value("zeb_ephemeris_rejected_total{reason=\"future_dated\"}"),
            logged(" lies more than a day ahead, not used"));
  // E14 and E18 send unhealthy sets that day.
  EXPECT_GT(value("zeb_ephemeris_rejected_total{reason=\"unhealthy\"}"), 0);
}

}  // namespace
