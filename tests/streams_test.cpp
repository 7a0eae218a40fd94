// Sixteen streams of one engine, end to end: two hours of the shared day
// 2023-001 at 30 s epochs, replayed by the real zebreplay binary through the
// real `zeb -nw` into zebreplay's recording caster stand-in. The streams
// cover the formats, both reference systems, system selections and header
// values; two of them differ only in their mountpoint. Each recording is
// decoded and checked against the stream's correction log. A second run has
// three of the sixteen casters fail, each in its own way (silent, refusing,
// restarted mid-run), while the thirteen others receive every epoch.

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <tuple>
#include <vector>
#include <sys/types.h>

#include "decoder.h"
#include "records.h"
#include "standard.h"
#include "testsupport.h"

namespace {

using testsupport::fileBytes;
using testsupport::reservedPort;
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

constexpr double kStart = 3 * 3600.0;  // [s of week] first epoch of the window
constexpr int kStep = 30;              // [s] between epochs

// Every epoch of the window: what a stream that never lost its caster carries.
std::set<int> windowEpochs() {
  std::set<int> epochs;
  for (int t = int(kStart); t <= int(kEnd); t += kStep) epochs.insert(t);
  return epochs;
}

std::set<int> epochsOf(const std::map<Key, Correction>& corrections) {
  std::set<int> epochs;
  for (const auto& [key, c] : corrections) epochs.insert(std::get<0>(key));
  return epochs;
}

// The corrections of log that the upload does not carry as logged: how many,
// and the first one in words.
struct Mismatch {
  int count{};
  std::string first;
};

Mismatch compareWithLog(const std::map<Key, Correction>& log,
                        const std::map<Key, Correction>& uploaded) {
  // The log rounds to 1 mm, 4056/4057 truncate to 1 mm, the standard
  // messages round to 0.1 mm (orbit along and cross 0.4 mm).
  constexpr double kTolerance = 1.5e-3;  // [m]
  Mismatch mismatch;
  for (const auto& [key, c] : log) {
    const auto up = uploaded.find(key);
    if (up != uploaded.end() && up->second.iod == c.iod &&
        std::fabs(up->second.clock - c.clock) <= kTolerance &&
        std::fabs(up->second.radial - c.radial) <= kTolerance &&
        std::fabs(up->second.along - c.along) <= kTolerance &&
        std::fabs(up->second.cross - c.cross) <= kTolerance)
      continue;
    if (!mismatch.count++)
      mismatch.first = std::to_string(std::get<0>(key)) + " " + std::get<1>(key) + " iod " +
                       std::to_string(c.iod) + " clock " + std::to_string(c.clock) + " radial " +
                       std::to_string(c.radial) +
                       (up == uploaded.end()
                            ? std::string(" not uploaded")
                            : " uploaded iod " + std::to_string(up->second.iod) + " clock " +
                                  std::to_string(up->second.clock) + " radial " +
                                  std::to_string(up->second.radial));
  }
  return mismatch;
}

// One run of zeb -nw with sixteen streams over the window: the stand-in,
// the replay and zeb as child processes, all files in one folder.
class ZebRun {
 public:
  static QString mount(int n) { return QStringLiteral("STREAM%1").arg(n); }

  // A run over the shared day 2023-001, with the application it needs; null
  // when the day's data is not there.
  static std::unique_ptr<ZebRun> overRealDay() {
    testsupport::ensureApplication();
    const QString data = testsupport::dataDir();
    if (data.isEmpty() || !QFileInfo::exists(data + "/2023-001/BRDC00IGS_R_20230010000_01D_MN.rnx"))
      return nullptr;
    return std::make_unique<ZebRun>(data);
  }
  // Why a test skips when overRealDay() found no data.
  static constexpr char kNoData[] =
      "real data 2023-001 not found: set ZEB_TEST_DATA to the shared data folder";

  explicit ZebRun(const QString& dataDir) : data(dataDir), day(dataDir + "/2023-001") {}
  ~ZebRun() {
    for (QProcess* p : {&zeb, &replay, &caster}) {
      if (p->state() == QProcess::NotRunning) continue;
      ::kill(pid_t(p->processId()), SIGCONT);
      p->kill();
      p->waitForFinished(5000);
    }
  }

  QString path(const QString& name) const { return dir.filePath(name); }
  QString failure;

  // zebreplay's recording caster stand-in as process, recording into the
  // folder captureDir; port 0: any free one. The port it listens on, empty
  // when it did not start.
  QByteArray startStandIn(QProcess& process, const QString& captureDir, quint16 port,
                          const QString& password) {
    QDir().mkpath(captureDir);
    const QString portFile = captureDir + "/caster.port";
    QFile::remove(portFile);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(ZEBREPLAY_BINARY),
                  {"caster", "--port", QString::number(port), "--port-file", portFile,
                   "--capture-dir", captureDir, "--password", password});
    if (!waitUntil([&] { return !fileBytes(portFile).trimmed().isEmpty(); }, testsupport::kReplayStartMs))
      return {};
    return fileBytes(portFile).trimmed();
  }

  // The stand-in for every stream, the replay, and zeb with sixteen streams
  // whose casters are the stand-in unless casterPort names another one.
  bool start(const std::map<int, QByteArray>& casterPort = {},
             const std::map<int, QByteArray>& password = {}) {
    const QByteArray standIn = startStandIn(caster, dir.path(), 0, "demo");
    if (standIn.isEmpty()) return fail("caster stand-in did not start");
    const quint16 clockPort = reservedPort();
    replay.setProcessChannelMode(QProcess::MergedChannels);
    replay.start(QStringLiteral(ZEBREPLAY_BINARY),
                 {"--nav", day + "/BRDC00IGS_R_20230010000_01D_MN.rnx", "--sp3",
                  day + "/COD0OPSFIN_20230010000_01D_05M_ORB.SP3", "--start",
                  "2023-01-01 03:00:00", "--end", "2023-01-01 05:00:00", "--interval", "30",
                  "--speed", "20000", "--clock-port", QString::number(clockPort), "--eph-port",
                  "0", "--port-file", path("eph.port"), "--settle", "300", "--pause", "25",
                  "--plain"});
    if (!waitUntil([&] { return !fileBytes(path("eph.port")).trimmed().isEmpty(); }, testsupport::kReplayStartMs))
      return fail("replay did not start");
    QDir(dir.path()).mkpath("Quelm");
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
      const auto port = casterPort.find(n);
      const auto secret = password.find(n);
      text += "mountpoint_" + N + "=" + mount(n).toUtf8() + "\noutHost" + N +
              "=127.0.0.1\noutPort" + N + "=" + (port == casterPort.end() ? standIn : port->second) +
              "\npassword" + N + "=" + (secret == password.end() ? "demo" : secret->second) +
              "\noutFile_" + N + "=" + path("log" + QString::number(n) + ".txt").toUtf8() +
              "\nformat_" + N + "=" + row.format + "\nrefSys_" + N + "=" + row.refSys + "\n";
      if (*row.systems) text += "systems_" + N + "=" + row.systems + "\n";
      if (*row.extra) text += QByteArray(row.extra).replace("_N", "_" + N) + "\n";
    }
    conf.write(text);
    conf.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.insert("XDG_CONFIG_HOME", dir.path());
    zeb.setProcessEnvironment(env);
    zeb.setProcessChannelMode(QProcess::MergedChannels);
    zeb.start(QStringLiteral(ZEB_BINARY), {"-nw"});
    if (!zeb.waitForStarted(10000)) return fail("zeb did not start");
    return true;
  }

  // Whether stream n's correction log has reached the epoch t [s of week].
  bool logged(int n, double t) const {
    return fileBytes(path("log" + QString::number(n) + ".txt"))
        .contains(" " + QByteArray::number(t, 'f', 1) + " ");
  }

  // The replay to its end, the last epoch in every correction log and, for
  // the streams in uploaded, in their recordings; then zeb stopped.
  void finish(const std::function<bool()>& uploaded) {
    waitUntil([&] { return replay.state() == QProcess::NotRunning; }, 150000);
    waitUntil([&] { return logged(16, kEnd); }, 10000);
    waitUntil(uploaded, 10000);
    zeb.terminate();
    if (!zeb.waitForFinished(20000)) zeb.kill();
    caster.terminate();
    caster.waitForFinished(5000);
    if (replay.state() != QProcess::NotRunning) replay.kill();
    replay.waitForFinished(5000);
    if (failure.isEmpty() && replay.exitCode() != 0)
      failure = "replay failed: " + QString::fromLocal8Bit(replay.readAll());
  }

  QByteArray recording(int n) const { return fileBytes(path(mount(n) + ".rtcm")); }

  // Whether the recordings of the streams hold the epoch t [s of week].
  bool uploadedTo(const std::vector<int>& streams, double t) const {
    for (const int n : streams)
      if (!epochsOf(decodeRecording(recording(n)).corrections).count(int(t))) return false;
    return true;
  }
  std::map<Key, Correction> log(int n) const { return readLog(path("log" + QString::number(n) + ".txt")); }

  QProcess caster, replay, zeb;

 private:
  bool fail(const QString& why) {
    failure = why;
    return false;
  }
  QTemporaryDir dir;
  QString data, day;
};

class SixteenStreams : public ::testing::Test {
 protected:
  static inline std::unique_ptr<ZebRun> run;  // null: no real data

  static QString path(const QString& name) { return run->path(name); }

  static void SetUpTestSuite() {
    run = ZebRun::overRealDay();
    if (!run || !run->start()) return;
    std::vector<int> all(16);
    std::iota(all.begin(), all.end(), 1);
    run->finish([all] { return run->uploadedTo(all, kEnd); });
  }
  static void TearDownTestSuite() { run.reset(); }

  void SetUp() override {
    if (!run) GTEST_SKIP() << ZebRun::kNoData;
    ASSERT_TRUE(run->failure.isEmpty()) << run->failure.toStdString();
  }

  static QByteArray recording(int n) { return run->recording(n); }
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
    const Mismatch mismatch = compareWithLog(log, r.corrections);
    EXPECT_EQ(mismatch.count, 0) << mismatch.first;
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

// Casters failing independently ////////////////////////////////////////////

// The same sixteen streams; three casters fail, each in its own way, while
// the stand-in of the thirteen others runs throughout: a silent one (takes
// the TCP connection, never answers), a refusing one (answers an error), and
// one killed mid-run and started again on its port. The replay is held
// (SIGSTOP) only at the moments the choreography needs, so that the run does
// not depend on the machine's speed: while the restarted caster is killed,
// and from its new start until zeb is accepted by it again.
class CastersFailingIndependently : public ::testing::Test {
 protected:
  static constexpr int kSilent = 3, kRefusing = 8, kRestarted = 13;
  static constexpr double kKillAt = kStart + 40 * kStep;     // [s of week]
  static constexpr double kRestartAt = kStart + 60 * kStep;  // [s of week]

  static inline std::unique_ptr<ZebRun> run;  // null: no real data
  static inline std::unique_ptr<QProcess> refusing, restarted;
  static inline std::unique_ptr<QTcpServer> silent;
  static inline std::vector<QByteArray> silentReceived;  // per connection
  static inline QByteArray restartedPort, refusingPort;

  static std::vector<int> healthy() {
    std::vector<int> streams;
    for (int n = 1; n <= 16; ++n)
      if (n != kSilent && n != kRefusing && n != kRestarted) streams.push_back(n);
    return streams;
  }
  static QString restartedDir(int instance) { return run->path("restarted" + QString::number(instance)); }
  // What the restarted caster's first or second instance recorded.
  static Recording restartedRecording(int instance) {
    return decodeRecording(fileBytes(restartedDir(instance) + "/" + ZebRun::mount(kRestarted) + ".rtcm"));
  }
  static QByteArray zebLog() { return fileBytes(run->path("zeb.log")); }
  static int lines(const QByteArray& text) { return int(zebLog().count(text)); }
  static void holdReplay(bool hold) { ::kill(pid_t(run->replay.processId()), hold ? SIGSTOP : SIGCONT); }

  static void SetUpTestSuite() {
    run = ZebRun::overRealDay();
    if (!run) return;
    silent = std::make_unique<QTcpServer>();
    silent->listen(QHostAddress::LocalHost, 0);
    QObject::connect(silent.get(), &QTcpServer::newConnection, [] {
      while (QTcpSocket* socket = silent->nextPendingConnection()) {
        const size_t index = silentReceived.size();
        silentReceived.emplace_back();
        QObject::connect(socket, &QTcpSocket::readyRead,
                         [socket, index] { silentReceived[index] += socket->readAll(); });
      }
    });
    refusing = std::make_unique<QProcess>();
    refusingPort = run->startStandIn(*refusing, run->path("refusing"), 0, "other");
    restarted = std::make_unique<QProcess>();
    // Reserved, so that nothing else takes the port while this caster is down.
    restartedPort = run->startStandIn(*restarted, restartedDir(1), reservedPort(), "demo");
    if (refusingPort.isEmpty() || restartedPort.isEmpty()) {
      run->failure = QStringLiteral("the failing casters did not start");
      return;
    }
    if (!run->start({{kSilent, QByteArray::number(silent->serverPort())},
                     {kRefusing, refusingPort},
                     {kRestarted, restartedPort}}))
      return;
    const QByteArray accepted = "Broadcaster: " + ZebRun::mount(kRestarted).toUtf8() + ": upload accepted";
    const auto step = [](bool done, const char* what) {
      if (!done && run->failure.isEmpty()) run->failure = QString::fromLatin1(what);
      return done;
    };
    // Killed while the replay is held, once it has recorded every epoch its
    // stream logged, kKillAt among them: zeb has sent an epoch when it is
    // logged, but the caster may not have read it yet.
    if (!step(waitUntil([] { return run->logged(1, kKillAt); }, 150000), "the kill epoch not reached"))
      return;
    holdReplay(true);
    const auto recordedAll = [] {
      const std::set<int> logged = epochsOf(run->log(kRestarted));
      const Recording r = restartedRecording(1);
      const std::set<int> recorded = epochsOf(r.corrections);
      return r.badFrames == 0 && !recorded.empty() && !logged.empty() &&
             *recorded.rbegin() >= int(kKillAt) && *recorded.rbegin() == *logged.rbegin();
    };
    if (!step(waitUntil(recordedAll, 30000), "the kill epoch not recorded")) return;
    restarted->kill();
    restarted->waitForFinished(5000);
    const QByteArray lost = "Broadcaster: " + ZebRun::mount(kRestarted).toUtf8() + ": upload connection to";
    if (!step(waitUntil([&] { return lines(lost) == 1; }, 30000), "the loss not logged")) return;
    // Epochs while it is down, then started again on its port.
    holdReplay(false);
    if (!step(waitUntil([] { return run->logged(1, kRestartAt); }, 150000), "the restart epoch not reached"))
      return;
    holdReplay(true);
    restarted = std::make_unique<QProcess>();
    if (!step(!run->startStandIn(*restarted, restartedDir(2), quint16(restartedPort.toUInt()), "demo").isEmpty(),
              "the restarted caster did not start"))
      return;
    if (!step(waitUntil([&] { return lines(accepted) == 2; }, 300000), "not accepted again")) return;
    holdReplay(false);
    run->finish([] { return run->uploadedTo(healthy(), kEnd); });
    restarted->terminate();
    restarted->waitForFinished(5000);
    refusing->terminate();
    refusing->waitForFinished(5000);
  }
  static void TearDownTestSuite() {
    if (run && run->replay.state() != QProcess::NotRunning) holdReplay(false);
    refusing.reset();
    restarted.reset();
    run.reset();
    silent.reset();
  }

  void SetUp() override {
    if (!run) GTEST_SKIP() << ZebRun::kNoData;
    ASSERT_TRUE(run->failure.isEmpty()) << run->failure.toStdString() << "\n" << zebLog().constData();
  }
};

// The thirteen others: every epoch of the window, each recording equal to
// its correction log, one accepted connection each that was never lost.
TEST_F(CastersFailingIndependently, TheOthersReceiveEveryEpoch) {
  for (const int n : healthy()) {
    SCOPED_TRACE("stream " + std::to_string(n));
    const std::map<Key, Correction> log = run->log(n);
    const Recording r = decodeRecording(run->recording(n));
    EXPECT_EQ(r.badFrames, 0);
    EXPECT_EQ(epochsOf(log), windowEpochs());
    EXPECT_EQ(epochsOf(r.corrections), windowEpochs());
    EXPECT_EQ(r.corrections.size(), log.size());
    const Mismatch mismatch = compareWithLog(log, r.corrections);
    EXPECT_EQ(mismatch.count, 0) << mismatch.first;
    const QByteArray stream = "Broadcaster: " + ZebRun::mount(n).toUtf8() + ": ";
    EXPECT_EQ(lines(stream + "upload accepted"), 1);
    EXPECT_EQ(lines(stream + "upload connection to"), 0);
  }
}

// A failing caster costs its stream the upload, never the correction log.
TEST_F(CastersFailingIndependently, EveryCorrectionLogIsComplete) {
  for (const int n : {kSilent, kRefusing, kRestarted}) {
    SCOPED_TRACE("stream " + std::to_string(n));
    EXPECT_EQ(epochsOf(run->log(n)), windowEpochs());
  }
}

// The silent caster got the source request and nothing after it: no frame
// goes to a caster that has not accepted the upload.
TEST_F(CastersFailingIndependently, SilentCasterGetsTheRequestOnly) {
  ASSERT_FALSE(silentReceived.empty());
  for (const QByteArray& received : silentReceived) {
    EXPECT_TRUE(received.startsWith("SOURCE demo /" + ZebRun::mount(kSilent).toUtf8() + "\r\n"))
        << received.constData();
    EXPECT_TRUE(received.endsWith("\r\n\r\n")) << received.toHex().constData();
    EXPECT_FALSE(received.contains('\xd3'));
  }
  EXPECT_EQ(lines("Broadcaster: " + ZebRun::mount(kSilent).toUtf8() + ": upload accepted"), 0);
}

// The refusing caster's answer is in the log, and it recorded nothing.
TEST_F(CastersFailingIndependently, RefusalIsLoggedAndNothingSent) {
  const QByteArray stream = "Broadcaster: " + ZebRun::mount(kRefusing).toUtf8() + ": ";
  EXPECT_GE(lines(stream), 1);
  EXPECT_EQ(lines(stream), lines(stream + "127.0.0.1:"));
  EXPECT_GE(lines(stream + "127.0.0.1:" + refusingPort + ": refused: ERROR - Bad Password, next attempt in"), 1);
  EXPECT_EQ(lines(stream + "upload accepted"), 0);
  EXPECT_FALSE(QFile::exists(run->path("refusing/" + ZebRun::mount(kRefusing) + ".rtcm")));
}

// The restarted caster: the epochs up to its kill and from its new start,
// each as logged; none of those in between, which zeb does not keep back.
TEST_F(CastersFailingIndependently, RestartedCasterGetsTheEpochsBeforeAndAfter) {
  const std::map<Key, Correction> log = run->log(kRestarted);
  const Recording before = restartedRecording(1);
  const Recording after = restartedRecording(2);
  EXPECT_EQ(before.badFrames, 0);
  EXPECT_EQ(after.badFrames, 0);
  const std::set<int> first = epochsOf(before.corrections), second = epochsOf(after.corrections);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  // The kill came at kKillAt or an epoch after it, the new start at
  // kRestartAt or later; the epochs in between went nowhere.
  EXPECT_EQ(*first.begin(), int(kStart));
  EXPECT_GE(*first.rbegin(), int(kKillAt));
  EXPECT_GT(*second.begin(), *first.rbegin() + kStep);
  EXPECT_GE(*second.begin(), int(kRestartAt));
  EXPECT_EQ(*second.rbegin(), int(kEnd));
  // Each part carries every epoch of its time, each as logged.
  for (const Recording* part : {&before, &after}) {
    const std::set<int> epochs = epochsOf(part->corrections);
    std::map<Key, Correction> logged;
    for (const auto& [key, c] : log)
      if (std::get<0>(key) >= *epochs.begin() && std::get<0>(key) <= *epochs.rbegin()) logged[key] = c;
    EXPECT_EQ(epochsOf(logged), epochs);
    EXPECT_EQ(part->corrections.size(), logged.size());
    const Mismatch mismatch = compareWithLog(logged, part->corrections);
    EXPECT_EQ(mismatch.count, 0) << mismatch.first;
  }
  const QByteArray stream = "Broadcaster: " + ZebRun::mount(kRestarted).toUtf8() + ": ";
  EXPECT_EQ(lines(stream + "upload accepted"), 2);
  EXPECT_EQ(lines(stream + "upload connection to 127.0.0.1:" + restartedPort + " lost"), 1);
}

}  // namespace
