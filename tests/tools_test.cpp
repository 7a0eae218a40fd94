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
#include "gnsstime.h"
#include "navconverter.h"
#include "records.h"
#include "sp3reader.h"
#include "summary.h"
#include "synthetic.h"
#include "testsupport.h"

namespace {

QString dayFile(const QString& name) {
  const QString dir = testsupport::dataDir();
  const QString path = dir + QStringLiteral("/2023-001/") + name;
  return !dir.isEmpty() && QFile::exists(path) ? path : QString();
}

#define REQUIRE_DAY_FILE(path)                                                          \
  if ((path).isEmpty())                                                                 \
  GTEST_SKIP() << "real data 2023-001 not found: set ZEB_TEST_DATA to the shared data " \
                  "folder"

QByteArray fileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray header(const char* content, const char* label) {
  return QByteArray(content).leftJustified(60, ' ', true) + label + '\n';
}

QByteArray navHeader(const char* version = "     3.04           N: GNSS NAV DATA    M: MIXED",
                     const char* leap = "    14") {
  QByteArray h = header(version, "RINEX VERSION / TYPE");
  if (leap) h += header(leap, "LEAP SECONDS");
  return h + header("", "END OF HEADER");
}

t_navFile navFromText(QByteArray text, int leapOverride = -1) {
  QBuffer buffer(&text);
  buffer.open(QIODevice::ReadOnly);
  return readNavigation(buffer, leapOverride);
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
const QByteArray kPublishedR04 =
    "R04 2008 07 22 08 15 00 4.761107265950E-05 0.000000000000E+00 2.886000000000E+04\n"
    "    -1.762678271484E+04-4.642028808594E-01 1.862645149231E-09 0.000000000000E+00\n"
    "    -1.796314892578E+04-3.413438796997E-01-2.793967723846E-09 6.000000000000E+00\n"
    "    -4.202705566406E+03 3.500979423523E+00 0.000000000000E+00 0.000000000000E+00\n";
const QByteArray kStreamG32 =
    "G32 2008 07 22 12 00 00  3.08818183839e-04  2.72848410532e-12  0.00000000000e+00\n"
    "     1.10000000000e+01 -4.00312500000e+01  4.63269297026e-09  9.74027926504e-01\n"
    "    -2.19419598579e-06  1.39143558918e-02  8.25151801109e-06  5.15381674576e+03\n"
    "     2.16000000000e+05 -8.56816768646e-08 -3.26801342873e-02 -2.94297933578e-07\n"
    "     9.68688494953e-01  2.30468750000e+02 -1.30607654294e+00 -8.26105839196e-09\n"
    "    -3.62872257943e-10  1.00000000000e+00  1.48900000000e+03  0.00000000000e+00\n"
    "     2.00000000000e+00  0.00000000000e+00 -2.79396772385e-09  1.10000000000e+01\n"
    "     0.00000000000e+00  4.00000000000e+00\n";
const QByteArray kStreamR04 =
    "R04 2008 07 22 08 15 14  4.76110726595e-05  0.00000000000e+00  2.88600000000e+04\n"
    "    -1.76267827148e+04 -4.64202880859e-01  1.86264514923e-09  0.00000000000e+00\n"
    "    -1.79631489258e+04 -3.41343879700e-01 -2.79396772385e-09  6.00000000000e+00\n"
    "    -4.20270556641e+03  3.50097942352e+00  0.00000000000e+00  0.00000000000e+00\n";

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
const QByteArray kPublishedS20 =
    "S20 2008 07 22 12 00 00 1.000000000000E-04 0.000000000000E+00 0.000000000000E+00\n"
    "     1.000000000000E+00 1.000000000000E+00 1.000000000000E+00 1.000000000000E+00\n"
    "     1.000000000000E+00 1.000000000000E+00 1.000000000000E+00 1.000000000000E+00\n"
    "     1.000000000000E+00 1.000000000000E+00 1.000000000000E+00 1.000000000000E+00\n";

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
  const t_navFile file = readNavigationFile(nav);
  ASSERT_TRUE(file.error.isEmpty()) << file.error.toStdString();
  EXPECT_EQ(file.leapSeconds, 18);
  EXPECT_TRUE(file.leapSecondsFromHeader);
  EXPECT_EQ(file.skippedRecords, 0);
  int gps = 0, glonass = 0;
  for (const t_navRecord& r : file.records) (r.satId.startsWith(QLatin1Char('R')) ? glonass : gps)++;
  EXPECT_EQ(gps, 436);
  EXPECT_EQ(glonass, 1198);

  const QList<QByteArray> expected =
      fileBytes(dayFile(QStringLiteral("ephemeris-stream.txt"))).split('\n');
  const QList<QByteArray> produced = allText(file).split('\n');
  ASSERT_EQ(produced.size(), expected.size());
  for (int i = 0; i < produced.size(); ++i)
    ASSERT_EQ(produced[i].toStdString(), expected[i].toStdString()) << "stream line " << i + 1;

  const QList<QByteArray> schedule =
      fileBytes(dayFile(QStringLiteral("ephemeris-schedule.txt"))).trimmed().split('\n');
  ASSERT_EQ(schedule.size(), file.records.size());
  for (int i = 0; i < schedule.size(); ++i)
    ASSERT_EQ(scheduleLine(file.records[i]).toStdString(), schedule[i].trimmed().toStdString())
        << "schedule line " << i + 1;
}

TEST(NavConverter, ReadsPublishedColumnsIntoTheServerForm) {
  const t_navFile file = navFromText(navHeader() + kPublishedG32 + kPublishedE11 + kPublishedR04 +
                                     "     9.000000000000E+00\n" + kPublishedS20);
  ASSERT_TRUE(file.error.isEmpty()) << file.error.toStdString();
  EXPECT_EQ(file.otherSystemRecords, 2);
  EXPECT_EQ(file.skippedRecords, 0);
  ASSERT_EQ(file.records.size(), 2);
  // Ordered by availability: R04 at its epoch - 15 min comes before G32 at
  // its epoch - 2 h, although the file lists G32 first.
  EXPECT_EQ(file.records[0].text.toStdString(), kStreamR04.toStdString());
  EXPECT_EQ(file.records[1].text.toStdString(), kStreamG32.toStdString());
  EXPECT_EQ(scheduleLine(file.records[0]).toStdString(), "1489 201614 R04 2008 07 22 08 15 14");
  EXPECT_EQ(scheduleLine(file.records[1]).toStdString(), "1489 208800 G32 2008 07 22 12 00 00");
  EXPECT_EQ(file.records[1].epochWeek, 1489);
  EXPECT_DOUBLE_EQ(file.records[1].epochSeconds, 216000);
}

TEST(NavConverter, MovesGlonassEpochsToGpsTimeWithTheLeapSeconds) {
  struct Case {
    const char* name;
    const char* leapHeader;
    int override;
    const char* firstLine;
  };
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
    EXPECT_EQ(file.records[0].text.left(23).toStdString(), c.firstLine);
  }
  EXPECT_EQ(leapSecondsAt(QDateTime(QDate(2016, 12, 31), QTime(23, 59, 59), Qt::UTC)), 17);
  EXPECT_EQ(leapSecondsAt(QDateTime(QDate(2017, 1, 1), QTime(0, 0), Qt::UTC)), 18);
  EXPECT_EQ(leapSecondsAt(QDateTime(QDate(1980, 1, 6), QTime(0, 0), Qt::UTC)), 0);
}

TEST(NavConverter, SkipsRecordsItCannotReadAndKeepsTheRest) {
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
    for (const t_navRecord& r : file.records)
      EXPECT_TRUE(r.text == kStreamG32 || r.text == kStreamR04) << r.text.toStdString();
  }
}

TEST(NavConverter, RefusesWhatIsNoRinex3NavigationFile) {
  const QByteArray endless(100000, 'A');
  struct Case {
    const char* name;
    QByteArray text;
  };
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
  ASSERT_EQ(file.epochs.size(), 289);
  EXPECT_EQ(file.epochs.first().week, 2243);
  EXPECT_DOUBLE_EQ(file.epochs.first().seconds, 0);
  EXPECT_EQ(file.epochs.last().week, 2243);
  EXPECT_DOUBLE_EQ(file.epochs.last().seconds, 86400);
  // Every epoch is exactly the file's own "*" line and "P" lines.
  const QList<QByteArray> lines = fileBytes(path).split('\n');
  QByteArray body;
  for (const QByteArray& l : lines)
    if (l.startsWith('*') || l.startsWith('P')) body += l + '\n';
  QByteArray replayed;
  for (const t_sp3Epoch& e : file.epochs) {
    EXPECT_EQ(e.satellites, 77);
    replayed += e.text;
  }
  EXPECT_TRUE(replayed == body);
}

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
    for (const t_sp3Epoch& e : file.epochs) EXPECT_LE(e.text.size(), 2 * 1024 + 100);
  }
  for (const QByteArray& bad : {QByteArray(), QByteArray("not an SP3 file\n"),
                                head + "%c M  cc XYZ ccc\n*  2023  1  1  0  0  0.00000000\n" + pLine,
                                head + "EOF\n"}) {
    SCOPED_TRACE(bad.left(40).toStdString());
    EXPECT_FALSE(sp3FromText(bad).error.isEmpty());
  }
}

// ---------------------------------------------------------------------------
// Synthetic constellation

TEST(Synthetic, OrbitDifferenceProjectsOntoTheRequestedComponents) {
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
  const double zero[3] = {0, 0, 0}, r[3] = {26560e3, 0, 0}, parallel[3] = {10, 0, 0};
  double d[3];
  EXPECT_FALSE(orbitDifferenceFor(zero, r, 1, 1, 1, d));
  EXPECT_FALSE(orbitDifferenceFor(r, parallel, 1, 1, 1, d));
}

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
    EXPECT_NEAR(injected[i].alongTrack, syntheticErrors()[i].alongTrack, 5e-4);
  }
}

// ---------------------------------------------------------------------------
// Caster stand-in

struct CasterExchange {
  QByteArray answer;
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
  EXPECT_FALSE(ex.closed);
  QTRY_VERIFY_WITH_TIMEOUT(fileBytes(dir.filePath(QStringLiteral("ZEB1.rtcm"))) == frames, 5000);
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
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

// ---------------------------------------------------------------------------
// Summary: uploaded frames against the correction log

SsrClockOrbit epochRecord(int sow) {
  SsrClockOrbit r{};
  r.gpsEpochTime = sow;
  r.glonassEpochTime = sow % 86400;
  r.hasClockData = r.hasOrbitData = 1;
  r.orbitIndicator1 = 1;
  r.gpsSatCount = 2;
  r.sats[0] = {5, 79, 0.4129, -1.2501, 0.3339, 0, 0, 0, 0, 0, 0, 1.8709, 0, 0};
  r.sats[1] = {12, 3, -0.5301, -0.4189, 0.9051, 0, 0, 0, 0, 0, 0, -1.1081, 0, 0};
  r.glonassSatCount = 1;
  r.sats[32] = {21, 9, -0.4589, -1.3711, -0.2891, 0, 0, 0, 0, 0, 0, -2.5471, 0, 0};
  return r;
}

QByteArray encodedEpoch(int sow) {
  unsigned char buffer[2048];
  const size_t n = encodeClockOrbit(epochRecord(sow), 0, 0, buffer, sizeof(buffer));
  return QByteArray(reinterpret_cast<const char*>(buffer), int(n));
}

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

TEST(Summary, ChecksEveryUploadedCorrectionAgainstItsLogLine) {
  const QByteArray upload = encodedEpoch(3600) + encodedEpoch(3900);
  const QVector<t_correctionLine> log = logOfEpoch(3600) + logOfEpoch(3900);
  QByteArray flipped = upload;
  flipped[20] = char(flipped[20] ^ 0x10);  // inside the first 4056 frame

  struct Case {
    const char* name;
    QByteArray upload;
    std::function<void(QVector<t_correctionLine>&)> editLog;
    int matched, mismatched, missing, badFrames;
  };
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
  EXPECT_EQ(decodeUpload(upload.left(upload.size() - 3)).trailingBytes, 44 - 3);
}

// ---------------------------------------------------------------------------
// Running processes

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QTest::qWait(5);
  }
  return true;
}

quint16 freePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::Any, 0);
  return probe.serverPort();
}

QString replayBinary() { return QStringLiteral(ZEBREPLAY_BINARY); }

// Records (SP3 "*" line first) in the order of the ephemeris stream file.
QList<QByteArray> streamRecords(const QByteArray& text) {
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
  const quint16 clockPort = freePort();
  const int epochs = 8;

  QProcess replay;
  replay.setProcessChannelMode(QProcess::MergedChannels);
  replay.start(replayBinary(),
               {"--nav", nav, "--sp3", sp3, "--start", "2023-01-01 00:00:00", "--epochs",
                QString::number(epochs), "--speed", "3000", "--clock-port", QString::number(clockPort),
                "--eph-port", "0", "--port-file", dir.filePath("eph.port"), "--settle", "100", "--plain"});
  ASSERT_TRUE(replay.waitForStarted(10000));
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
  std::vector<std::unique_ptr<QTcpSocket>> connections;
  QByteArray received;
  int dropped = 0;
  QObject::connect(&clock, &QTcpServer::newConnection, [&] {
    connections.emplace_back(clock.nextPendingConnection());
    QTcpSocket* s = connections.back().get();
    QObject::connect(s, &QTcpSocket::readyRead, [&, s] {
      received += s->readAll();
      if (received.count('*') == 3 && dropped == 0) {
        ++dropped;
        s->abort();  // ZEB goes away after the third epoch
      }
      if (received.count('*') == 2 && late.state() == QAbstractSocket::UnconnectedState)
        late.connectToHost(QHostAddress::LocalHost, ephPort);
    });
  });

  ASSERT_TRUE(waitUntil([&] { return replay.state() == QProcess::NotRunning; }, 60000))
      << replay.readAll().toStdString();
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
    if (gpsTimeOf(t[0].toInt(), t[1].toDouble()) <= gpsTimeOf(2243, 2100)) expectedStream += records[i];
  }
  EXPECT_GT(expectedStream.size(), 50000);
  EXPECT_TRUE(earlyData == expectedStream) << earlyData.size() << " of " << expectedStream.size();
  EXPECT_TRUE(lateData == expectedStream) << lateData.size() << " of " << expectedStream.size();
  EXPECT_TRUE(output.contains("replay finished: 8 epochs")) << output.toStdString();
}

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
      {"synthetic without folder", {"synthetic"}, 2, false},
      {"summary of nothing", {"summary", "--log", "/nonexistent.txt"}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsData && (nav.isEmpty() || sp3.isEmpty())) continue;
    QProcess p;
    p.start(replayBinary(), c.args);
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), c.exitCode) << p.readAllStandardError().toStdString();
  }
}

}  // namespace
