// Sixteen streams of one engine, end to end: two hours of the shared day
// 2023-001 at 30 s epochs, replayed by the real zebreplay binary through the
// real `zeb -nw` into zebreplay's recording caster stand-in. The streams
// cover the formats, both reference systems, system selections and header
// values; two of them differ only in their mountpoint. Each recording is
// decoded and checked against the stream's correction log.

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "decoder.h"
#include "records.h"
#include "standard.h"
#include "testsupport.h"

namespace {

using testsupport::fileBytes;
using testsupport::freePort;
using testsupport::waitUntil;

constexpr double kEnd = 5 * 3600.0;  // [s of week] last epoch of the window
constexpr double kGpsMinusUtc = 18.0;  // [s] on 2023-01-01
constexpr double kMoscowMinusUtc = 10800.0;  // [s]

struct StreamRow {
  const char* format;
  const char* refSys;
  const char* systems;  // systems_N, "" for the default
  const char* extra;    // further keys of the stream ("ssrUra_N=25"), N replaced
  const char* carried;  // systems whose messages the recording holds
};

// Stream N is row N-1. Streams 1 and 2 differ only in the mountpoint.
const StreamRow kStreams[16] = {
    {"RTCM-SSR", "IGS05", "", "", "GRE"},
    {"RTCM-SSR", "IGS05", "", "", "GRE"},
    {"RTCM-SSR", "ETRF2000", "", "", "GRE"},
    {"RTCM-SSR", "IGS05", "G", "", "G"},
    {"IGS-SSR", "IGS05", "", "", "GRE"},
    {"IGS-SSR", "ETRF2000", "", "", "GRE"},
    {"IGS-SSR", "IGS05", "G,E", "", "GE"},
    {"IGS-SSR", "IGS05", "R", "ssrUra_N=25", "R"},
    {"4056", "IGS05", "", "", "GR"},
    {"4056", "ETRF2000", "", "", "GR"},
    {"4056", "IGS05", "G", "", "G"},
    {"4056", "IGS05", "R", "", "R"},
    {"RTCM-SSR", "IGS05", "GR", "ssrSolution_N=2", "GR"},
    {"IGS-SSR", "IGS05", "", "ssrProvider_N=99", "GRE"},
    {"RTCM-SSR", "ETRF2000", "E", "", "E"},
    {"4056", "ETRF2000", "GR", "", "GR"},
};

// One correction of a log line or of an uploaded message.
struct Correction {
  int iod{};
  double clock{}, radial{}, along{}, cross{};  // [m]
};
using Key = std::tuple<int, std::string>;  // [s of week], satellite

std::map<Key, Correction> readLog(const QString& path) {
  std::map<Key, Correction> log;
  for (const QByteArray& line : fileBytes(path).split('\n')) {
    const QList<QByteArray> f = line.simplified().split(' ');
    if (f.size() < 8) continue;
    log[{int(std::lround(f[1].toDouble())), f[2].toStdString()}] = {
        f[3].toInt(), f[4].toDouble(), f[5].toDouble(), f[6].toDouble(), f[7].toDouble()};
  }
  return log;
}

// What a recording holds: the combined corrections by epoch and satellite,
// the message numbers, and the header values seen.
struct Recording {
  std::map<Key, Correction> corrections;
  std::set<int> messages;  // message number (4076: 4076000 + subtype)
  std::set<int> providers, solutions;
  int badFrames{};
};

std::string satName(char system, int id) {
  char text[8];
  std::snprintf(text, sizeof text, "%c%02d", system, id);
  return text;
}

Recording decodeRecording(const QByteArray& bytes) {
  Recording r;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
  size_t at = 0;
  while (at + 6 <= size_t(bytes.size())) {
    if (data[at] != 0xD3) {
      ++r.badFrames;
      ++at;
      continue;
    }
    const size_t length = (size_t(data[at + 1] & 3) << 8 | data[at + 2]) + 6;
    if (at + length > size_t(bytes.size())) break;
    const int number = data[at + 3] << 4 | data[at + 4] >> 4;
    if (number == 4056 || number == 4057) {
      SsrClockOrbit record{};
      if (decodeSsr(&record, nullptr, data + at, length, nullptr) < 0) ++r.badFrames;
      r.messages.insert(number);
      const bool gps = number == 4056;
      const int count = gps ? record.gpsSatCount : record.glonassSatCount;
      for (int i = 0; i < count; ++i) {
        const SsrSatCorrection& s = record.sats[(gps ? 0 : kSsrGlonassOffset) + i];
        const int t = gps ? record.gpsEpochTime : record.glonassEpochTime;  // Sunday: day = week
        r.corrections[{t, satName(gps ? 'G' : 'R', s.id)}] = {s.iod, s.clockC0, s.radial,
                                                              s.alongTrack, s.crossTrack};
      }
    } else {
      SsrStdMessage m;
      if (decodeSsrFrame(data + at, length, m) <= 0) {
        ++r.badFrames;
      } else {
        r.messages.insert(m.igsSubtype ? 4076000 + m.igsSubtype : m.messageNumber);
        r.providers.insert(m.header.providerId);
        r.solutions.insert(m.header.solutionId);
        const char system = m.system == SsrSystem::gps       ? 'G'
                            : m.system == SsrSystem::glonass ? 'R'
                                                             : 'E';
        int t = int(m.header.epochTime);
        if (m.format == SsrFormat::rtcm && system == 'R')
          t = int(std::fmod(t - kMoscowMinusUtc + kGpsMinusUtc + 86400.0, 86400.0));
        if (m.kind == SsrKind::combined)
          for (const SsrSatCorrection& s : m.sats)
            r.corrections[{t, satName(system, s.id)}] = {s.iod, s.clockC0, s.radial,
                                                         s.alongTrack, s.crossTrack};
      }
    }
    at += length;
  }
  return r;
}

class SixteenStreams : public ::testing::Test {
 protected:
  static inline std::unique_ptr<QTemporaryDir> dir;
  static inline QString failure;
  static inline bool skipped{};

  static QString path(const QString& name) { return dir->filePath(name); }
  static QString mount(int n) { return QStringLiteral("STREAM%1").arg(n); }

  static void SetUpTestSuite() {
    testsupport::ensureApplication();
    const QString data = testsupport::dataDir();
    const QString day = data + "/2023-001";
    if (data.isEmpty() || !QFileInfo::exists(day + "/BRDC00IGS_R_20230010000_01D_MN.rnx")) {
      skipped = true;
      return;
    }
    dir = std::make_unique<QTemporaryDir>();
    QProcess caster, replay, zeb;
    caster.setProcessChannelMode(QProcess::MergedChannels);
    caster.start(QStringLiteral(ZEBREPLAY_BINARY),
                 {"caster", "--port", "0", "--port-file", path("caster.port"), "--capture-dir",
                  dir->path(), "--password", "demo"});
    if (!waitUntil([] { return !fileBytes(path("caster.port")).trimmed().isEmpty(); }, testsupport::kReplayStartMs)) {
      failure = QStringLiteral("caster stand-in did not start");
      return;
    }
    const QByteArray casterPort = fileBytes(path("caster.port")).trimmed();
    const quint16 clockPort = freePort();
    replay.setProcessChannelMode(QProcess::MergedChannels);
    replay.start(QStringLiteral(ZEBREPLAY_BINARY),
                 {"--nav", day + "/BRDC00IGS_R_20230010000_01D_MN.rnx", "--sp3",
                  day + "/COD0OPSFIN_20230010000_01D_05M_ORB.SP3", "--start",
                  "2023-01-01 03:00:00", "--end", "2023-01-01 05:00:00", "--interval", "30",
                  "--speed", "20000", "--clock-port", QString::number(clockPort), "--eph-port",
                  "0", "--port-file", path("eph.port"), "--settle", "300", "--pause", "25",
                  "--plain"});
    if (!waitUntil([] { return !fileBytes(path("eph.port")).trimmed().isEmpty(); }, testsupport::kReplayStartMs)) {
      failure = QStringLiteral("replay did not start");
      return;
    }
    QDir(dir->path()).mkpath("Quelm");
    QFile conf(path("Quelm/Quelm_NTRIP_Server.conf"));
    conf.open(QIODevice::WriteOnly);
    QByteArray text = "[General]\nfileAppend=0\nlogFile=" + path("zeb.log").toUtf8() +
                      "\nclkPort=" + QByteArray::number(clockPort) +
                      "\nephHost=127.0.0.1\nephPort=" + fileBytes(path("eph.port")).trimmed() +
                      "\nantexFile=" + data.toUtf8() +
                      "/antennas/igs20-2023001-subset.atx\nssrProvider=7\nssrSolution=1\n";
    for (int n = 1; n <= 16; ++n) {
      const StreamRow& row = kStreams[n - 1];
      const QByteArray N = QByteArray::number(n);
      text += "mountpoint_" + N + "=" + mount(n).toUtf8() + "\noutHost" + N +
              "=127.0.0.1\noutPort" + N + "=" + casterPort + "\npassword" + N +
              "=demo\noutFile_" + N + "=" + path("log" + QString::number(n) + ".txt").toUtf8() +
              "\nformat_" + N + "=" + row.format + "\nrefSys_" + N + "=" + row.refSys + "\n";
      if (*row.systems) text += "systems_" + N + "=" + row.systems + "\n";
      if (*row.extra) text += QByteArray(row.extra).replace("_N", "_" + N) + "\n";
    }
    conf.write(text);
    conf.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.insert("XDG_CONFIG_HOME", dir->path());
    zeb.setProcessEnvironment(env);
    zeb.setProcessChannelMode(QProcess::MergedChannels);
    zeb.start(QStringLiteral(ZEB_BINARY), {"-nw"});
    if (!zeb.waitForStarted(10000)) failure = QStringLiteral("zeb did not start");
    waitUntil([&] { return replay.state() == QProcess::NotRunning; }, 150000);
    const QByteArray last = " " + QByteArray::number(kEnd, 'f', 1) + " ";
    waitUntil([&] { return fileBytes(path("log16.txt")).contains(last); }, 10000);
    QTest::qWait(500);  // the last epoch's frames reach the stand-in
    zeb.terminate();
    if (!zeb.waitForFinished(20000)) zeb.kill();
    caster.terminate();
    caster.waitForFinished(5000);
    if (replay.state() != QProcess::NotRunning) replay.kill();
    replay.waitForFinished(5000);
    if (failure.isEmpty() && replay.exitCode() != 0)
      failure = "replay failed: " + QString::fromLocal8Bit(replay.readAll());
  }
  static void TearDownTestSuite() { dir.reset(); }

  void SetUp() override {
    if (skipped)
      GTEST_SKIP() << "real data 2023-001 not found: set ZEB_TEST_DATA to the shared data folder";
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
  }

  static QByteArray recording(int n) { return fileBytes(path(mount(n) + ".rtcm")); }
};

// Every stream's upload carries exactly the corrections of its correction
// log, and only the systems it was given.
TEST_F(SixteenStreams, EachRecordingEqualsItsCorrectionLog) {
  for (int n = 1; n <= 16; ++n) {
    const StreamRow& row = kStreams[n - 1];
    SCOPED_TRACE("stream " + std::to_string(n) + " " + row.format + " " + row.refSys + " " +
                 row.systems);
    const std::map<Key, Correction> log = readLog(path("log" + QString::number(n) + ".txt"));
    const Recording r = decodeRecording(recording(n));
    EXPECT_EQ(r.badFrames, 0);
    EXPECT_GT(log.size(), 200u * std::strlen(row.carried));  // 241 epochs, several satellites each
    EXPECT_EQ(r.corrections.size(), log.size());
    std::set<char> systems;
    for (const auto& [key, c] : log) systems.insert(std::get<1>(key)[0]);
    EXPECT_EQ(systems, std::set<char>(row.carried, row.carried + std::strlen(row.carried)));
    // The log rounds to 1 mm, 4056/4057 truncate to 1 mm, the standard
    // messages round to 0.1 mm (orbit along and cross 0.4 mm).
    constexpr double kTolerance = 1.5e-3;  // [m]
    int differing = 0;
    std::string first;
    for (const auto& [key, c] : log) {
      const auto up = r.corrections.find(key);
      if (up == r.corrections.end() || up->second.iod != c.iod ||
          std::fabs(up->second.clock - c.clock) > kTolerance ||
          std::fabs(up->second.radial - c.radial) > kTolerance ||
          std::fabs(up->second.along - c.along) > kTolerance ||
          std::fabs(up->second.cross - c.cross) > kTolerance) {
        if (!differing++)
          first = std::to_string(std::get<0>(key)) + " " + std::get<1>(key) + " iod " +
                  std::to_string(c.iod) + " clock " + std::to_string(c.clock) + " radial " +
                  std::to_string(c.radial) +
                  (up == r.corrections.end()
                       ? std::string(" not uploaded")
                       : " uploaded iod " + std::to_string(up->second.iod) + " clock " +
                             std::to_string(up->second.clock) + " radial " +
                             std::to_string(up->second.radial));
      }
    }
    EXPECT_EQ(differing, 0) << first;
  }
}

// The messages of each stream: its systems only, URA messages only where a
// URA is set, its own provider and solution IDs.
TEST_F(SixteenStreams, MessagesFollowEachStreamsSystemsAndHeader) {
  struct Row {
    int stream;
    std::set<int> messages;
    int provider, solution;  // -1: no standard header
  };
  const Row rows[] = {
      {1, {1060, 1066, 1243}, 7, 1},
      {4, {1060}, 7, 1},
      {7, {4076023, 4076063}, 7, 1},
      {8, {4076043, 4076047}, 7, 1},
      {11, {4056}, -1, -1},
      {12, {4057}, -1, -1},
      {13, {1060, 1066}, 7, 2},
      {14, {4076023, 4076043, 4076063}, 99, 1},
      {15, {1243}, 7, 1},
      {16, {4056, 4057}, -1, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stream);
    const Recording r = decodeRecording(recording(row.stream));
    EXPECT_EQ(r.messages, row.messages);
    EXPECT_EQ(r.providers, row.provider < 0 ? std::set<int>{} : std::set<int>{row.provider});
    EXPECT_EQ(r.solutions, row.solution < 0 ? std::set<int>{} : std::set<int>{row.solution});
  }
}

// Streams equal but for their caster carry the same bytes; a stream that
// differs in the reference system alone does not.
TEST_F(SixteenStreams, StreamsEqualButForTheCasterCarryTheSameBytes) {
  ASSERT_FALSE(recording(1).isEmpty());
  EXPECT_EQ(recording(1), recording(2));
  EXPECT_EQ(fileBytes(path("log1.txt")), fileBytes(path("log2.txt")));
  EXPECT_NE(recording(1), recording(3));
  EXPECT_NE(recording(9), recording(10));
  // systems_16 GR is the 4056 default: the same as stream 10.
  EXPECT_EQ(recording(10), recording(16));
}

}  // namespace
