// Which broadcast set each kind of stream refers to, end to end: two hours of
// the shared day 2023-001 at 30 s epochs, replayed by the real zebreplay
// binary through the real `zeb -nw` with one RTCM-SSR and one 4056 stream,
// from a copy of the broadcast file with planted faults. What the streams
// carry is read from their correction logs and checked against the planted
// records themselves.

#include <QDeadlineTimer>
#include <QDir>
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
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

using testsupport::fileBytes;
using testsupport::waitUntil;

// The replayed window: 2023-01-01 03:00 to 05:00 GPS time, 30 s epochs.
constexpr int kWeek = 2243;
constexpr double kStart = 3 * 3600.0;  // [s of week]
constexpr double kEnd = 5 * 3600.0;    // [s of week]
constexpr double kInterval = 30.0;     // [s]
constexpr int kEpochs = int((kEnd - kStart) / kInterval) + 1;
constexpr double kGpsAgeLimit = 7200.0;      // [s] a standard rover's limit
constexpr double kGlonassAgeLimit = 1800.0;  // [s]
constexpr double kGpsMinusUtc = 18.0;        // [s] on 2023-01-01
// The replay sends a record this long before its epoch (as a receiver
// would first have it): GPS 2 h, GLONASS 15 min.
constexpr double kGpsLead = 7200.0, kGlonassLead = 900.0;  // [s]

// The planted faults.
const char* const kHole = "G05";           // no records from 02:00 (exclusive) to 07:00
const char* const kUnhealthy = "G07";      // its 04:00 record flagged unhealthy
const char* const kWrongOrbit = "R09";     // its 04:15 UTC record carries R11's orbit
const char* const kOrbitDonor = "R11";
const char* const kFuture = "G02";         // one extra record dated 2099
constexpr int kFutureIode = 255;

// A navigation record: its lines as in the file.
struct NavRecord {
  QList<QByteArray> lines;
  QByteArray sat() const { return lines[0].left(3); }
  QByteArray epochText() const { return lines[0].mid(4, 19); }  // "2023 01 01 04 00 00"
  // Seconds of the GPS week 2243 (GLONASS epochs are UTC in the file).
  double seconds() const {
    const QList<QByteArray> f = lines[0].mid(4, 19).split(' ');
    double s = (f[2].toInt() - 1) * 86400.0 + f[3].toInt() * 3600.0 + f[4].toInt() * 60.0 +
               f[5].toInt();
    if (sat().startsWith('R')) s += kGpsMinusUtc;
    return s;
  }
  // Field k (0..3) of continuation line n, fixed 19-column layout.
  double field(int n, int k) const {
    QByteArray text = lines[n].mid(4 + 19 * k, 19).trimmed();
    text.replace('D', 'E');
    return text.toDouble();
  }
};

struct NavFile {
  QList<QByteArray> header;
  std::vector<NavRecord> records;
};

NavFile readNav(const QString& path) {
  NavFile nav;
  const QList<QByteArray> lines = fileBytes(path).split('\n');
  bool inHeader = true;
  for (const QByteArray& line : lines) {
    if (inHeader) {
      nav.header << line;
      if (line.contains("END OF HEADER")) inHeader = false;
      continue;
    }
    if (line.isEmpty()) continue;
    if (line[0] != ' ')
      nav.records.push_back(NavRecord{{line}});
    else if (!nav.records.empty())
      nav.records.back().lines << line;
  }
  return nav;
}

bool writeNav(const NavFile& nav, const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  for (const QByteArray& line : nav.header) f.write(line + '\n');
  for (const NavRecord& r : nav.records)
    for (const QByteArray& line : r.lines) f.write(line + '\n');
  return true;
}

const NavRecord* findRecord(const NavFile& nav, const char* sat, const char* epoch) {
  for (const NavRecord& r : nav.records)
    if (r.sat() == sat && r.epochText() == epoch) return &r;
  return nullptr;
}

// The faults that a copy of the file can carry (the 2099 record cannot: the
// replay sends a record at its epoch less the lead, which would be 2099).
QString plantFaults(const NavFile& original, NavFile& planted, const QString& dir) {
  planted = original;
  const NavRecord* donor = findRecord(original, kOrbitDonor, "2023 01 01 04 15 00");
  if (!donor) return QStringLiteral("no donor record");
  std::vector<NavRecord> kept;
  bool unhealthy = false, swapped = false;
  for (NavRecord r : planted.records) {
    if (r.sat() == kHole && r.seconds() > 2 * 3600.0 && r.seconds() <= 7 * 3600.0) continue;
    if (r.sat() == kUnhealthy && r.epochText() == "2023 01 01 04 00 00") {
      // BROADCAST ORBIT 6, field 2: SV health (RINEX 3.04, A6).
      r.lines[6].replace(4 + 19, 19, " 1.000000000000E+00");
      unhealthy = true;
    }
    if (r.sat() == kWrongOrbit && r.epochText() == "2023 01 01 04 15 00") {
      for (int n = 1; n < 4; ++n) r.lines[n] = donor->lines[n];
      swapped = true;
    }
    kept.push_back(r);
  }
  planted.records = kept;
  if (!unhealthy || !swapped) return QStringLiteral("records to plant not found");
  const QString path = dir + QStringLiteral("/planted.rnx");
  return writeNav(planted, path) ? path : QStringLiteral("cannot write ") + path;
}

// Between the replay's ephemeris server and ZEB: forwards every byte and
// adds, after the first record of kFuture, a copy of it dated 2099 with the
// IODE kFutureIode (the server form: 8 lines for GPS).
class FutureRecordProxy {
 public:
  bool listen(quint16 upstreamPort) {
    upstream = upstreamPort;
    QObject::connect(&server, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* s = server.nextPendingConnection()) {
        if (zeb) {
          s->deleteLater();
          continue;
        }
        zeb.reset(s);
        replay = std::make_unique<QTcpSocket>();
        QObject::connect(replay.get(), &QTcpSocket::readyRead, [this] { forward(); });
        QObject::connect(zeb.get(), &QTcpSocket::readyRead,
                         [this] { replay->write(zeb->readAll()); });
        replay->connectToHost(QHostAddress::LocalHost, upstream);
      }
    });
    return server.listen(QHostAddress::LocalHost, 0);
  }
  quint16 port() const { return server.serverPort(); }
  bool injected() const { return done; }

 private:
  void forward() {
    pending += replay->readAll();
    int end;
    while ((end = pending.indexOf('\n')) >= 0) {
      const QByteArray line = pending.left(end + 1);
      pending.remove(0, end + 1);
      zeb->write(line);
      if (done) continue;
      if (line.startsWith(kFuture)) {
        copy.clear();
        copying = true;
      }
      if (!copying) continue;
      copy << line;
      if (copy.size() == 8) {
        copying = false;
        done = true;
        copy[0].replace(4, 4, "2099");
        QList<QByteArray> f = copy[1].simplified().split(' ');
        f[0] = QByteArray::number(double(kFutureIode), 'e', 11);
        copy[1] = "    " + f.join(' ') + '\n';
        for (const QByteArray& l : copy) zeb->write(l);
      }
    }
  }

  QTcpServer server;
  quint16 upstream{};
  std::unique_ptr<QTcpSocket> zeb, replay;
  QByteArray pending;
  QList<QByteArray> copy;
  bool copying{}, done{};
};

// One correction log line.
struct Line {
  int iod{};
  double radial{};  // [m]
};
// Satellite -> seconds of week -> line.
using Log = std::map<std::string, std::map<double, Line>>;

Log readLog(const QString& path) {
  Log log;
  for (const QByteArray& text : fileBytes(path).split('\n')) {
    const QList<QByteArray> f = text.simplified().split(' ');
    if (f.size() < 8 || f[0].toInt() != kWeek) continue;
    log[f[2].toStdString()][f[1].toDouble()] = Line{f[3].toInt(), f[5].toDouble()};
  }
  return log;
}

// One run of zeb and the replay; several can run side by side.
struct ZebRun {
  QTemporaryDir dir;
  QProcess replay, zeb;
  FutureRecordProxy proxy;
  QString failure;
  Log standard, legacy;  // RTCM-SSR and 4056 stream

  QString path(const QString& name) const { return dir.filePath(name); }

  void start(const QString& nav, const QString& sp3, const QString& antex, int iodDelay) {
    const QString zebBinary = QStringLiteral(ZEB_BINARY);
    if (!QFileInfo(zebBinary).isExecutable()) {
      failure = QStringLiteral("zeb binary not built");
      return;
    }
    const quint16 clockPort = testsupport::reservedPort();
    replay.setProcessChannelMode(QProcess::MergedChannels);
    replay.start(QStringLiteral(ZEBREPLAY_BINARY),
                 {"--nav", nav, "--sp3", sp3, "--start", "2023-01-01 03:00:00", "--end",
                  "2023-01-01 05:00:00", "--interval", QString::number(kInterval), "--speed",
                  "20000", "--clock-port", QString::number(clockPort), "--eph-port", "0",
                  "--port-file", path("eph.port"), "--settle", "300", "--pause", "25",
                  "--processed-log", path("legacy.txt"), "--eph-echo", path("eph.echo"),
                  "--plain"});
    if (!replay.waitForStarted(10000) ||
        !waitUntil([&] { return !fileBytes(path("eph.port")).trimmed().isEmpty(); }, testsupport::kReplayStartMs)) {
      failure = QStringLiteral("replay did not start");
      return;
    }
    if (!proxy.listen(quint16(fileBytes(path("eph.port")).trimmed().toUInt()))) {
      failure = QStringLiteral("proxy cannot listen");
      return;
    }
    // The settings store of this run alone.
    QDir(dir.path()).mkpath("Quelm");
    QFile conf(path("Quelm/Quelm_NTRIP_Server.conf"));
    conf.open(QIODevice::WriteOnly);
    conf.write("[General]\nfileAppend=0\nlogFile=" + path("zeb.log").toUtf8() +
               "\nclkPort=" + QByteArray::number(clockPort) +
               "\nephHost=127.0.0.1\nephPort=" + QByteArray::number(proxy.port()) +
               "\nephEcho=" + path("eph.echo").toUtf8() +
               "\niodDelay=" + QByteArray::number(iodDelay) + "\nantexFile=" + antex.toUtf8() +
               "\nformat_1=RTCM-SSR\noutFile_1=" + path("standard.txt").toUtf8() +
               "\nformat_2=4056\noutFile_2=" + path("legacy.txt").toUtf8() + "\n");
    conf.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.insert("XDG_CONFIG_HOME", dir.path());
    zeb.setProcessEnvironment(env);
    zeb.setProcessChannelMode(QProcess::MergedChannels);
    zeb.start(zebBinary, {"-nw"});
    if (!zeb.waitForStarted(10000)) failure = QStringLiteral("zeb did not start");
  }

  bool replayDone() const { return replay.state() == QProcess::NotRunning; }

  void finish() {
    if (qEnvironmentVariableIsSet("CHOICE_KEEP")) dir.setAutoRemove(false);
    if (failure.isEmpty() && replay.exitCode() != 0)
      failure = QStringLiteral("replay failed: ") + QString::fromLocal8Bit(replay.readAll());
    // The last epoch is on its way when the replay ends.
    const QByteArray last = QByteArray::number(kEnd, 'f', 1);
    waitUntil([&] { return fileBytes(path("legacy.txt")).contains(" " + last + " "); }, 10000);
    QTest::qWait(300);
    zeb.terminate();
    if (!zeb.waitForFinished(20000)) {
      zeb.kill();
      zeb.waitForFinished(5000);
    }
    if (replay.state() != QProcess::NotRunning) {
      replay.kill();
      replay.waitForFinished(5000);
    }
    standard = readLog(path("standard.txt"));
    legacy = readLog(path("legacy.txt"));
    if (failure.isEmpty() && (standard.empty() || legacy.empty()))
      failure = QStringLiteral("no corrections logged: ") +
                QString::fromLocal8Bit(fileBytes(path("zeb.log")).right(2000));
  }
};

// The epochs of the window.
std::vector<double> epochs() {
  std::vector<double> t;
  for (int k = 0; k < kEpochs; ++k) t.push_back(kStart + k * kInterval);
  return t;
}

// The first epoch of the grid at or after t, and the last one before t.
double epochFrom(double t) { return std::ceil(t / kInterval) * kInterval; }
double epochBefore(double t) { return epochFrom(t) - kInterval; }

int iodAt(const Log& log, const char* sat, double t) {
  const auto s = log.find(sat);
  if (s == log.end()) return -1;
  const auto l = s->second.find(t);
  return l == s->second.end() ? -1 : l->second.iod;
}

class SetChoiceEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const QString data = testsupport::dataDir();
    const QString navPath = data + QStringLiteral("/2023-001/BRDC00IGS_R_20230010000_01D_MN.rnx");
    const QString sp3Path =
        data + QStringLiteral("/2023-001/COD0OPSFIN_20230010000_01D_05M_ORB.SP3");
    if (data.isEmpty() || !QFile::exists(navPath) || !QFile::exists(sp3Path)) return;
    testsupport::ensureApplication();
    folder = std::make_unique<QTemporaryDir>();
    original = std::make_unique<NavFile>(readNav(navPath));
    planted = std::make_unique<NavFile>();
    const QString plantedPath = plantFaults(*original, *planted, folder->path());
    if (!plantedPath.endsWith(QStringLiteral(".rnx"))) {
      setupFailure = plantedPath;
      return;
    }
    immediate = std::make_unique<ZebRun>();
    delayed = std::make_unique<ZebRun>();
    const QString antex = data + QStringLiteral("/antennas/igs20-2023001-subset.atx");
    immediate->start(plantedPath, sp3Path, antex, 0);
    delayed->start(plantedPath, sp3Path, antex, 60);
    waitUntil([] { return immediate->replayDone() && delayed->replayDone(); }, 150000);
    immediate->finish();
    delayed->finish();
  }
  static void TearDownTestSuite() {
    immediate.reset();
    delayed.reset();
    planted.reset();
    original.reset();
    folder.reset();
  }
  void SetUp() override {
    if (!original)
      GTEST_SKIP() << "real data 2023-001 not found: set ZEB_TEST_DATA to the shared data folder";
    ASSERT_TRUE(setupFailure.isEmpty()) << setupFailure.toStdString();
    ASSERT_TRUE(immediate->failure.isEmpty()) << immediate->failure.toStdString();
    ASSERT_TRUE(delayed->failure.isEmpty()) << delayed->failure.toStdString();
  }

  // IODE of a GPS record (BROADCAST ORBIT 1, field 1).
  static int iode(const char* sat, const char* epoch) {
    const NavRecord* r = findRecord(*planted, sat, epoch);
    return r ? int(r->field(1, 0)) : -1;
  }

  static std::unique_ptr<QTemporaryDir> folder;
  static std::unique_ptr<NavFile> original, planted;
  static std::unique_ptr<ZebRun> immediate, delayed;  // iodDelay 0 and 60 s
  static QString setupFailure;
};

std::unique_ptr<QTemporaryDir> SetChoiceEndToEnd::folder;
std::unique_ptr<NavFile> SetChoiceEndToEnd::original, SetChoiceEndToEnd::planted;
std::unique_ptr<ZebRun> SetChoiceEndToEnd::immediate, SetChoiceEndToEnd::delayed;
QString SetChoiceEndToEnd::setupFailure;

// A record with another satellite's orbit: the standard stream goes on with
// the set before it for as long as a rover accepts that one (30 min around
// its epoch); the 4056 stream follows the newest record, kilometres off.
TEST_F(SetChoiceEndToEnd, RecordWithAnotherSatellitesOrbit) {
  const NavRecord* bad = findRecord(*planted, kWrongOrbit, "2023 01 01 04 15 00");
  const NavRecord* previous = findRecord(*planted, kWrongOrbit, "2023 01 01 03 45 00");
  const NavRecord* next = findRecord(*planted, kWrongOrbit, "2023 01 01 04 45 00");
  ASSERT_TRUE(bad && previous && next);
  const double badArrives = bad->seconds() - kGlonassLead;
  const double nextArrives = next->seconds() - kGlonassLead;
  const int iodBefore = iodAt(immediate->standard, kWrongOrbit, epochBefore(badArrives));
  const int badIod = iodAt(immediate->legacy, kWrongOrbit, epochFrom(badArrives));
  ASSERT_GE(iodBefore, 0) << "the satellite is corrected before the faulty record";
  int held = 0, legacyFar = 0;
  for (const double t : epochs()) {
    if (t < badArrives || t >= nextArrives) continue;
    SCOPED_TRACE(t);
    const int standard = iodAt(immediate->standard, kWrongOrbit, t);
    if (std::fabs(t - previous->seconds()) <= kGlonassAgeLimit) {
      EXPECT_EQ(standard, iodBefore) << "the previous set, without a gap";
      ++held;
    } else {
      EXPECT_EQ(standard, -1) << "the previous set is beyond the rover's limit";
    }
    const Line& l = immediate->legacy.at(kWrongOrbit).at(t);
    EXPECT_EQ(l.iod, badIod);
    if (std::fabs(l.radial) > 1000.0) ++legacyFar;
  }
  EXPECT_GT(held, 20);
  EXPECT_GT(legacyFar, 20) << "the 4056 stream refers to the faulty record";
  // After the next good record both streams are back on it.
  const double after = epochFrom(nextArrives);
  EXPECT_GE(iodAt(immediate->standard, kWrongOrbit, after), 0);
  EXPECT_NE(iodAt(immediate->standard, kWrongOrbit, after), iodBefore);
  EXPECT_LT(std::fabs(immediate->legacy.at(kWrongOrbit).at(after).radial), 10.0);
}

// A record dated 2099: neither stream refers to it; the later good records
// are used as if it had never come.
TEST_F(SetChoiceEndToEnd, RecordDatedFarAheadIsNeverUsed) {
  ASSERT_TRUE(immediate->proxy.injected() && delayed->proxy.injected());
  // ZEB says so once.
  const QByteArray said = QByteArray(kFuture) + " record of 2099";
  EXPECT_EQ(fileBytes(immediate->path("zeb.log")).count(said), 1);
  for (const Log* log : {&immediate->standard, &immediate->legacy, &delayed->standard,
                         &delayed->legacy})
    for (const auto& [t, l] : log->at(kFuture)) EXPECT_NE(l.iod, kFutureIode) << t;
  // The last good record before the window's end arrives inside it.
  const NavRecord* later = findRecord(*planted, kFuture, "2023 01 01 05 59 44");
  ASSERT_TRUE(later);
  const int laterIode = int(later->field(1, 0));
  const double arrives = later->seconds() - kGpsLead;
  ASSERT_GT(arrives, kStart);
  for (const Log* log : {&immediate->standard, &immediate->legacy})
    EXPECT_EQ(iodAt(*log, kFuture, kEnd), laterIode);
  EXPECT_EQ(iodAt(immediate->legacy, kFuture, epochFrom(arrives)), laterIode);
  EXPECT_NE(iodAt(immediate->legacy, kFuture, epochBefore(arrives)), laterIode);
}

// A 5 h hole: the standard stream stops once the last set is older than the
// rover's 2 h; the 4056 stream keeps the old set to the end.
TEST_F(SetChoiceEndToEnd, HoleOfFiveHours) {
  const NavRecord* last = nullptr;
  for (const NavRecord& r : planted->records)
    if (r.sat() == kHole && r.seconds() - kGpsLead <= kEnd &&
        (!last || r.seconds() > last->seconds()))
      last = &r;
  ASSERT_TRUE(last);
  const double toe = last->field(3, 0);  // [s of week]
  const int lastIode = int(last->field(1, 0));
  ASSERT_GT(toe + kGpsAgeLimit, kStart);
  ASSERT_LT(toe + kGpsAgeLimit, kEnd);
  int standardLines = 0;
  for (const double t : epochs()) {
    SCOPED_TRACE(t);
    const bool usable = t - toe <= kGpsAgeLimit;
    EXPECT_EQ(iodAt(immediate->standard, kHole, t), usable ? lastIode : -1);
    EXPECT_EQ(iodAt(immediate->legacy, kHole, t), lastIode);
    standardLines += usable;
  }
  EXPECT_GT(standardLines, 0);
}

// An unhealthy record: the standard stream never refers to it (nor, while it
// is the newest, to anything beyond the rover's limit); the 4056 stream does.
TEST_F(SetChoiceEndToEnd, UnhealthyRecordIsNoStandardReference) {
  const NavRecord* sick = findRecord(*planted, kUnhealthy, "2023 01 01 04 00 00");
  const NavRecord* before = findRecord(*planted, kUnhealthy, "2023 01 01 02 00 00");
  ASSERT_TRUE(sick && before);
  ASSERT_NE(sick->field(6, 1), 0.0);
  const int sickIode = int(sick->field(1, 0));
  ASSERT_NE(sickIode, int(before->field(1, 0)));
  int legacySick = 0, standardBefore = 0;
  for (const double t : epochs()) {
    SCOPED_TRACE(t);
    const int standard = iodAt(immediate->standard, kUnhealthy, t);
    EXPECT_NE(standard, sickIode);
    if (standard == int(before->field(1, 0))) {
      ++standardBefore;
      EXPECT_LE(t - before->field(3, 0), kGpsAgeLimit);
    }
    legacySick += iodAt(immediate->legacy, kUnhealthy, t) == sickIode;
  }
  EXPECT_GT(standardBefore, 0) << "the healthy set before it is used";
  EXPECT_GT(legacySick, 0) << "the 4056 stream follows the newest record";
}

// The switches of the standard stream with iodDelay 0 that a hold-off of
// 60 s can delay: a satellite corrected against one set at t - 30 s and
// against another from t to t + 60 s.
struct Switch {
  std::string sat;
  double t{};  // [s of week]
  int before{}, after{};
};

std::vector<Switch> switchesOf(const Log& standard) {
  std::vector<Switch> found;
  for (const auto& [sat, lines] : standard)
    for (const double t : epochs()) {
      const int now = iodAt(standard, sat.c_str(), t);
      const int before = iodAt(standard, sat.c_str(), t - kInterval);
      if (now < 0 || before < 0 || now == before || t + 2 * kInterval > kEnd) continue;
      if (iodAt(standard, sat.c_str(), t + kInterval) != now ||
          iodAt(standard, sat.c_str(), t + 2 * kInterval) != now)
        continue;
      found.push_back({sat, t, before, now});
    }
  return found;
}

// The hold-off touches nothing but the epochs right after a switch of the
// standard stream; the 4056 stream has none.
TEST_F(SetChoiceEndToEnd, HoldOffChangesOnlyTheEpochsAfterASwitch) {
  std::map<std::string, std::vector<double>> near;  // satellite -> epochs of a new IOD
  for (const auto& [sat, lines] : immediate->standard)
    for (const auto& [t, line] : lines) {
      const int before = iodAt(immediate->standard, sat.c_str(), t - kInterval);
      if (before >= 0 && before != line.iod) near[sat].push_back(t);
    }
  EXPECT_GT(near.size(), 20u);
  int differing = 0;
  for (const auto& [sat, lines] : immediate->standard)
    for (const auto& [t, line] : lines) {
      const int delayedIod = iodAt(delayed->standard, sat.c_str(), t);
      if (delayedIod == line.iod) continue;
      ++differing;
      bool afterSwitch = false;
      for (const double s : near[sat]) afterSwitch |= t >= s && t < s + 60.0;
      EXPECT_TRUE(afterSwitch) << sat << " at " << t << ": " << line.iod << " / " << delayedIod;
    }
  EXPECT_GT(differing, 20) << "the hold-off has an effect";
  EXPECT_EQ(fileBytes(immediate->path("legacy.txt")), fileBytes(delayed->path("legacy.txt")));
}

// Wherever the standard stream with iodDelay 0 switches a satellite from one
// set to another, with 60 s it still sends the old IOD at that epoch and the
// next one (+30 s), and the new one from +60 s on.
TEST_F(SetChoiceEndToEnd, HoldOffKeepsThePreviousIodForExactlyTheDelay) {
  const std::vector<Switch> switches = switchesOf(immediate->standard);
  EXPECT_GT(switches.size(), 20u);
  for (const Switch& s : switches) {
    SCOPED_TRACE(s.sat + " at " + std::to_string(s.t));
    // A GPS set that is beyond the rover's limit at +30 s cannot be held.
    bool expires = false;
    for (const NavRecord& r : planted->records)
      if (s.sat[0] == 'G' && r.sat() == s.sat.c_str() && int(r.field(1, 0)) == s.before &&
          s.t + kInterval - r.field(3, 0) > kGpsAgeLimit)
        expires = true;
    if (expires) continue;
    // A switch within the hold-off of the one before it: the delayed stream
    // still holds the set it sent before both, which the immediate one
    // never sent again.
    const int older = iodAt(immediate->standard, s.sat.c_str(), s.t - 2 * kInterval);
    if (older >= 0 && older != s.before) {
      EXPECT_EQ(iodAt(delayed->standard, s.sat.c_str(), s.t),
                iodAt(delayed->standard, s.sat.c_str(), s.t - kInterval));
      continue;
    }
    EXPECT_EQ(iodAt(delayed->standard, s.sat.c_str(), s.t), s.before);
    EXPECT_EQ(iodAt(delayed->standard, s.sat.c_str(), s.t + kInterval), s.before);
    EXPECT_EQ(iodAt(delayed->standard, s.sat.c_str(), s.t + 2 * kInterval), s.after);
  }
}

}  // namespace
