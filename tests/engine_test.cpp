// Correction engine: intake over a real loopback socket, client hand-over and
// refusal, log, ephemeris table, epoch corrections and uploads, stop, and the
// headless program under SIGTERM/SIGINT.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QNetworkProxy>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <array>
#include <atomic>
#include <cmath>
#include <clocale>
#include <csignal>
#include <functional>
#include <future>
#include <limits>
#include <locale>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <sys/resource.h>

#include "corrections.h"
#include "decoder.h"
#include "eph.h"
#include "gnsstime.h"
#include "ephgal.h"
#include "ephglo.h"
#include "ephgps.h"
#include "peerfilter.h"
#include "records.h"
#include "rtcm3reader.h"
#include "settings.h"
#include "testsupport.h"
#include "enginecore.h"
#include "epochrecord.h"
#include "ephframer.h"
#include "ephtable.h"
#include "navconverter.h"
#include "processing.h"
#include "sp3reader.h"
#include "zeb.h"

#if defined(__SANITIZE_THREAD__)
// Qt is not built with the thread checker here: its futex mutexes and the
// event queue behind queued connections are invisible to it, so accesses
// made inside Qt would show up as races. Only instrumented code is checked.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif

// Runs f on the engine's run object in the engine thread and waits for it;
// starts the engine first when it does not run yet.
struct t_zebAccess {
  static t_engineCore* core(t_zeb& zeb) {
    if (!zeb.isRunning()) zeb.start();
    return zeb.core();
  }
  static void run(t_zeb& zeb, const std::function<void(t_engineCore&)>& f) {
    t_engineCore* c = core(zeb);
    testsupport::runBlocking(c, [&] { f(*c); });
  }
  // Once the engine thread has begun the run, so the port is open.
  static quint16 clockPort(t_zeb& zeb) {
    run(zeb, [](t_engineCore&) {});
    return zeb.clockPort();
  }
  // Satellite lines as the intake reads them ("G02 x y z clock", km, us).
  static void correctEpoch(t_zeb& zeb, int week, double seconds, const QStringList& lines);
  // Connects every caster before the epochs that must reach it.
  static bool connectCasters(t_zeb& zeb);
};

void t_zebAccess::correctEpoch(t_zeb& zeb, int week, double seconds, const QStringList& lines) {
  t_epochRecord epoch;
  epoch.week = week;
  epoch.seconds = seconds;
  for (const QString& line : lines) {
    const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (f.isEmpty() || f[0].size() != 3 || !f[0][1].isDigit() || !f[0][2].isDigit()) continue;
    t_preciseSat sat;
    sat.system = char(f[0][0].unicode());
    if (systemIndex(sat.system) < 0) continue;
    sat.number = f[0].mid(1).toInt();
    for (int k = 0; k < 3; ++k) sat.position[k] = f.value(k + 1).toDouble() * 1000.0;
    sat.clock = f.value(4).toDouble() * 1.0e-6;
    epoch.sats.push_back(sat);
  }
  run(zeb, [&](t_engineCore& c) { c.processEpoch(epoch); });
}

bool t_zebAccess::connectCasters(t_zeb& zeb) {
  for (int i = 0; i < 1000; ++i) {
    bool accepted = false;
    run(zeb, [&](t_engineCore& c) {
      c.ensureConnected();
      accepted = c.allAccepted();
    });
    if (accepted) return true;
    QThread::msleep(10);
  }
  return false;
}

namespace {

using Vec3 = std::array<double, 3>;

using testsupport::waitUntil;

void pump(int ms) {
  waitUntil([] { return false; }, ms);
}

// Values of an int signal of the engine, received in this thread.
struct IntSignal {
  template <typename Signal>
  IntSignal(const t_engineCore* engine, Signal signal) {
    QObject::connect(engine, signal, &receiver, [this](int n) { values.push_back(n); });
  }
  // The byte counts of one stream.
  IntSignal(const t_engineCore* engine, int stream) {
    QObject::connect(engine, &t_engineCore::newOutBytes, &receiver, [this, stream](int index, int n) {
      if (index == stream) values.push_back(n);
    });
  }
  size_t size() const { return values.size(); }
  int at(size_t i) const { return values.at(i); }
  QObject receiver;
  std::vector<int> values;
};

struct ByteSignal {
  template <typename Signal>
  ByteSignal(const t_engineCore* engine, Signal signal) {
    QObject::connect(engine, signal, &receiver,
                     [this](const QByteArray& m) { values.push_back(m); });
  }
  size_t size() const { return values.size(); }
  QObject receiver;
  std::vector<QByteArray> values;
};

// Waits until everything handed to the engine thread so far has run there.
void settle(t_zeb& engine) {
  t_zebAccess::run(engine, [](t_engineCore&) {});
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList fileLines(const QString& path) {
  return QString::fromLatin1(readFile(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// First four fields of a correction line: "week seconds satellite IOD".
QString lineKey(const QString& line) {
  return line.split(QLatin1Char(' '), Qt::SkipEmptyParts).mid(0, 3).join(QLatin1Char(' '));
}

QStringList lineKeys(const QStringList& lines) {
  QStringList keys;
  for (const QString& line : lines) keys.append(lineKey(line));
  return keys;
}

// Fields of a correction line as numbers: week, seconds, IOD, clock, radial,
// along-track, cross-track (the satellite is field 3 as text).
struct t_line {
  QString sat;
  int iod{};
  double clock{}, radial{}, along{}, cross{};
};

t_line parseLine(const QString& text) {
  const QStringList f = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  t_line line;
  if (f.size() < 8) return line;
  line.sat = f[2];
  line.iod = f[3].toInt();
  line.clock = f[4].toDouble();
  line.radial = f[5].toDouble();
  line.along = f[6].toDouble();
  line.cross = f[7].toDouble();
  return line;
}

// A broadcast ephemeris with a fixed state, counting its live instances so
// that every record can be seen to be deleted exactly once.
std::atomic<int> liveFakes{0};

class FakeEph : public t_eph {
 public:
  FakeEph(const QString& id, int week, double seconds, int iod, const Vec3& r, const Vec3& v,
          double clock = 0.0)
      : iod(iod), r(r), v(v), clock(clock) {
    satIdText = id;
    epochGpsWeek = week;
    epochGpsSeconds = seconds;
    ++liveFakes;
  }
  ~FakeEph() override { --liveFakes; }
  void stateAt(int, double, NEWMAT::ColumnVector& xc, NEWMAT::ColumnVector& vv) override {
    for (int i = 0; i < 3; ++i) {
      xc(i + 1) = r[i];
      vv(i + 1) = v[i];
    }
    xc(4) = clock;
  }
  void parseLines(const QStringList&) override {}
  int issueOfData() const override { return iod; }

 private:
  int iod{};
  Vec3 r{}, v{};  // [m], [m/s] Earth-fixed
  double clock{};  // [s]
};

// A satellite of the fake constellation: broadcast r = (R, 0, 0) rotated so
// that every satellite differs, v normal to it; the precise line puts the
// satellite 1 m above, 2 m ahead and 3 m beside the broadcast position.
constexpr Vec3 kR{20000000.0, 0.0, 0.0};
constexpr Vec3 kV{0.0, 3000.0, 0.0};

FakeEph* fake(const QString& id, int iod = 7, int week = 2243, double seconds = 0.0) {
  return new FakeEph(id, week, seconds, iod, kR, kV);
}

// "P" line with position km and clock us.
QByteArray satLine(const QString& sat, const Vec3& km = {20000.001, 0.002, 0.003},
                   double clockUs = 0.0) {
  return QStringLiteral("P%1 %2 %3 %4 %5\n")
      .arg(sat)
      .arg(km[0], 0, 'f', 6)
      .arg(km[1], 0, 'f', 6)
      .arg(km[2], 0, 'f', 6)
      .arg(clockUs, 0, 'f', 6)
      .toLatin1();
}

// "P" line without the "P", as the intake hands it on.
QString satText(const QString& sat, const Vec3& km = {20000.001, 0.002, 0.003},
                double clockUs = 0.0) {
  return QString::fromLatin1(satLine(sat, km, clockUs).mid(1));
}

const QByteArray kEpoch0 = "*  2023  1  1  0  0  0.00000000\n";    // week 2243, 0 s
const QByteArray kEpoch300 = "*  2023  1  1  0  5  0.00000000\n";  // week 2243, 300 s

// A caster stand-in in its own thread: accepts uploads, answers "ICY 200 OK"
// (or nothing) and records what follows the request. A plain std::thread
// that polls a stop flag, so that its end is a join the thread checker sees.
class FakeCaster {
 public:
  explicit FakeCaster(bool answers = true) : answers(answers), worker([this] { run(); }) {
    while (!portNumber.load()) QThread::msleep(1);
  }
  ~FakeCaster() {
    stop = true;
    worker.join();
  }
  quint16 port() const { return portNumber.load(); }
  QByteArray payload() const {
    std::lock_guard<std::mutex> lock(mutex);
    return data;
  }
  int requests() const {
    std::lock_guard<std::mutex> lock(mutex);
    return requestCount;
  }

 private:
  void run() {
    QEventLoop loop;  // gives this thread an event dispatcher
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
      while (QTcpSocket* socket = server.nextPendingConnection()) {
        auto header = std::make_shared<QByteArray>();
        auto accepted = std::make_shared<bool>(false);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [=] {
          QByteArray in = socket->readAll();
          if (!*accepted) {
            header->append(in);
            const int end = header->indexOf("\r\n\r\n");
            if (end < 0) return;
            {
              std::lock_guard<std::mutex> lock(mutex);
              ++requestCount;
            }
            if (!answers) return;
            socket->write("ICY 200 OK\r\n");
            *accepted = true;
            in = header->mid(end + 4);
          }
          std::lock_guard<std::mutex> lock(mutex);
          data += in;
        });
      }
    });
    portNumber = server.serverPort();
    while (!stop.load()) {
      loop.processEvents(QEventLoop::AllEvents, 5);
      QThread::msleep(1);
    }
  }

  const bool answers;
  std::atomic<bool> stop{false};
  std::atomic<quint16> portNumber{0};
  mutable std::mutex mutex;
  QByteArray data;
  int requestCount{};
  std::thread worker;  // last: starts once the members above exist
};

struct t_frame {
  int type{};
  int moreFollow{};
  SsrClockOrbit record{};
};

std::vector<t_frame> decodeFrames(const QByteArray& bytes) {
  std::vector<t_frame> frames;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
  size_t offset = 0;
  while (offset + 6 <= size_t(bytes.size())) {
    t_frame frame;
    size_t used = 0;
    const int result = decodeSsr(&frame.record, nullptr, data + offset, bytes.size() - offset, &used);
    if (result < 0 || used == 0) break;
    frame.type = (data[offset + 3] << 4) | (data[offset + 4] >> 4);
    frame.moreFollow = result;
    frames.push_back(frame);
    offset += used;
  }
  return frames;
}

// A client of the clock and orbit port, from a chosen local address.
class ClockClient {
 public:
  explicit ClockClient(quint16 port, const QHostAddress& from = QHostAddress::LocalHost) {
    if (from != QHostAddress(QHostAddress::LocalHost)) socket.bind(from, 0);
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.waitForConnected(3000);
  }
  void send(const QByteArray& bytes) {
    socket.write(bytes);
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(1000)) {
    }
  }
  bool closedByPeer() {
    socket.waitForReadyRead(5);
    return socket.state() == QAbstractSocket::UnconnectedState;
  }
  QTcpSocket socket;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::ensureApplication();
    liveFakes = 0;
    qtWarnings = std::make_unique<testsupport::QtWarnings>();
  }
  void TearDown() override {
    stopEngine();
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    // Every part of a run, its stop included, goes without a Qt warning.
    EXPECT_TRUE(qtWarnings->warnings().isEmpty())
        << qtWarnings->warnings().join(QLatin1Char('\n')).toStdString();
    qtWarnings.reset();
  }

  // Settings, with "@" standing for the temporary folder; creates the engine.
  void makeEngine(const std::map<QString, QVariant>& values) {
    settings = std::make_unique<testsupport::TempSettings>();
    for (const auto& [key, value] : values) {
      QVariant v = value;
      if (v.typeId() == QMetaType::QString) v = v.toString().replace(QLatin1Char('@'), settings->path());
      settings->set(key, v);
    }
    engine = std::make_unique<t_zeb>();
  }
  void stopEngine() {
    if (!engine) return;
    engine->requestStop();
    engine->wait();
    engine.reset();
  }
  QString path(const QString& name) const { return settings->path() + QLatin1Char('/') + name; }
  QByteArray log() const { return readFile(path("zeb.log")); }
  bool logHas(const QByteArray& text, int times = 1) const { return log().count(text) >= times; }

  // Starts the engine and connects a client whose connection has reached the
  // engine thread.
  std::unique_ptr<ClockClient> startWithClient() {
    engine->start();
    const quint16 port = t_zebAccess::clockPort(*engine);
    const int accepted = log().count("Connection from 127.0.0.1 accepted");
    auto client = std::make_unique<ClockClient>(port);
    EXPECT_TRUE(waitUntil([&] { return log().count("Connection from 127.0.0.1 accepted") > accepted; }));
    return client;
  }

  std::unique_ptr<testsupport::TempSettings> settings;
  std::unique_ptr<t_zeb> engine;
  std::unique_ptr<testsupport::QtWarnings> qtWarnings;
};

const std::map<QString, QVariant> kFileCaster{{"logFile", "@/zeb.log"},
                                              {"inpEcho", "@/echo.txt"},
                                              {"outFile_1", "@/corr1.txt"}};

}  // namespace

// Peer allow-list /////////////////////////////////////////////////////////////

TEST(PeerFilter, AllowListTable) {
  struct Row {
    const char* allow;
    const char* peer;
    bool allowed;
  };
  const Row rows[] = {
      {"", "127.0.0.1", true},
      {"", "127.0.0.2", true},
      {"", "::1", true},
      {"", "::ffff:127.0.0.1", true},
      {"", "192.168.1.20", false},
      {"*", "203.0.113.9", true},
      {"192.168.1.20", "192.168.1.20", true},
      {"192.168.1.20", "192.168.1.21", false},
      {"192.168.1.20", "127.0.0.1", false},  // an explicit list replaces the loopback default
      {" 10.0.0.0/8 , 192.168.1.20 ", "10.200.3.4", true},
      {"10.0.0.0/8,192.168.1.20", "11.0.0.1", false},
      {"10.0.0.0/8", "::ffff:10.1.1.1", true},
      {"::ffff:10.0.0.0/104", "10.9.9.9", true},
      {"2001:db8::/32", "2001:db8::5", true},
      {"2001:db8::/32", "2001:db9::1", false},
      {"192.0.2.0/24", "127.0.0.1", false},
      {"garbage", "127.0.0.1", false},  // a broken list fails closed
      {"10.0.0.0/33", "10.0.0.1", false},
      {"*", "", false},                 // no address at all
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.allow) + " / " + row.peer);
    EXPECT_EQ(t_peerFilter(QString::fromLatin1(row.allow)).allows(QHostAddress(QString::fromLatin1(row.peer))),
              row.allowed);
  }
  EXPECT_EQ(t_peerFilter(QStringLiteral("10.0.0.1, nonsense,10.0.0.0/40")).invalidEntries(),
            QStringList({"nonsense", "10.0.0.0/40"}));
}

// Correction maths /////////////////////////////////////////////////////////////

namespace {
NEWMAT::ColumnVector vec(const Vec3& a) {
  NEWMAT::ColumnVector v(3);
  v(1) = a[0];
  v(2) = a[1];
  v(3) = a[2];
  return v;
}
}  // namespace

TEST(Corrections, RadialAlongCrossTable) {
  struct Row {
    const char* name;
    Vec3 r, v, d;
    bool valid;
    double radial, along, cross;
  };
  const double nan = std::nan("");
  const Row rows[] = {
      {"1 m out along the radius", kR, kV, {1, 0, 0}, true, 1, 0, 0},
      {"ahead", kR, kV, {0, 2, 0}, true, 0, 2, 0},
      {"beside, along r x v", kR, kV, {0, 0, -3}, true, 0, 0, -3},
      // The along-track direction is v itself, not its part normal to r.
      {"velocity not normal to r", {1e7, 0, 0}, {1000, 1000, 0}, {0, 1, 0}, true, 0,
       1 / std::sqrt(2.0), 0},
      {"zero position (sqrtA 0)", {0, 0, 0}, {0, 0, 0}, {5, 5, 5}, false, 0, 0, 0},
      {"zero velocity", kR, {0, 0, 0}, {5, 5, 5}, false, 0, 0, 0},
      {"velocity along r: no cross direction", kR, {10, 0, 0}, {5, 5, 5}, false, 0, 0, 0},
      {"non-finite position", {nan, 0, 0}, kV, {1, 1, 1}, false, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const t_radialAlongCross rac = toRadialAlongCross(vec(row.r), vec(row.v), vec(row.d));
    EXPECT_EQ(rac.valid, row.valid);
    EXPECT_NEAR(rac.radial, row.radial, 1e-9);
    EXPECT_NEAR(rac.alongTrack, row.along, 1e-9);
    EXPECT_NEAR(rac.crossTrack, row.cross, 1e-9);
  }
}

TEST(Corrections, HelmertWorkedExampleWeek1505) {
  const t_helmertParameters p = etrf2000Parameters(1505);
  EXPECT_NEAR(p.dt, 8.8571364426126, 1e-12);
  EXPECT_NEAR(p.tx, 0.052329, 5e-7);
  EXPECT_NEAR(p.ty, 0.051086, 5e-7);
  EXPECT_NEAR(p.tz, -0.069743, 5e-7);
  EXPECT_NEAR(p.r1, 1.608428, 5e-7);
  EXPECT_NEAR(p.r2, 9.729997, 5e-7);
  EXPECT_NEAR(p.r3, -15.726852, 5e-7);
  EXPECT_NEAR(p.scale - 1.0, 1.108571e-9, 5e-16);

  NEWMAT::ColumnVector x = vec({9913526.202, -14009502.013, 20043508.402});
  applyHelmert(p, x);
  EXPECT_NEAR(x(1), 9913526.143, 1e-3);
  EXPECT_NEAR(x(2), -14009502.890, 1e-3);
  EXPECT_NEAR(x(3), 20043507.778, 1e-3);

  // The member the epoch processing uses gives the same, and only the week
  // counts: the parameters jump at the week boundary.
  testsupport::ensureApplication();
  testsupport::TempSettings settings;
  t_zeb zeb;
  NEWMAT::ColumnVector y = vec({9913526.202, -14009502.013, 20043508.402});
  applyHelmert(etrf2000Parameters(1505), y);
  EXPECT_NEAR(y(1), x(1), 1e-9);
  EXPECT_NEAR(y(2), x(2), 1e-9);
  EXPECT_NEAR(y(3), x(3), 1e-9);
  EXPECT_GT(std::fabs(etrf2000Parameters(1506).tz - p.tz), 1e-5);
}

TEST(Corrections, TextLineWorkedExample) {
  EXPECT_EQ(correctionLine(1489, 325606.0, QStringLiteral("G31"), 18, -1.021, 0.110, -1.308,
                           -0.120),
            QStringLiteral("  1489 325606.0 G31   18      -1.021     0.110   -1.308   -0.120\n"));
}

// A decimal comma in the program's locale must not reach the file format:
// the C++ global locale with a numpunct of its own (always there), and the C
// locale of an installed German or French locale (skipped, visibly, where
// none is installed).
TEST(Corrections, TextLineIgnoresTheCppLocale) {
  struct t_comma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
  };
  const QString expected = QStringLiteral("  1489 325606.0 G31   18   12345.678     0.110   -1.308   -0.120\n");
  const std::locale saved = std::locale::global(std::locale(std::locale::classic(), new t_comma));
  EXPECT_EQ(correctionLine(1489, 325606.0, QStringLiteral("G31"), 18, 12345.678, 0.110, -1.308, -0.120),
            expected);
  std::locale::global(saved);
}

TEST(Corrections, TextLineIgnoresTheCLocale) {
  const QString expected = QStringLiteral("  1489 325606.0 G31   18   12345.678     0.110   -1.308   -0.120\n");
  const std::string savedC = std::setlocale(LC_NUMERIC, nullptr);
  const char* comma = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
    if (std::setlocale(LC_NUMERIC, name)) {
      comma = name;
      break;
    }
  if (!comma) GTEST_SKIP() << "no locale with a decimal comma installed for the C locale case";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  EXPECT_STREQ(probe, "1,5") << comma << " has no decimal comma";
  const QString line = correctionLine(1489, 325606.0, QStringLiteral("G31"), 18, 12345.678, 0.110,
                                      -1.308, -0.120);
  std::setlocale(LC_NUMERIC, savedC.c_str());
  EXPECT_EQ(line, expected);
}

TEST(Corrections, TextLineMatchesPrintfDigitForDigit) {
  // Rounding of halves, the sign of a value that rounds to zero, widths
  // overflowing their columns, and a spread of ordinary magnitudes.
  std::vector<double> values = {0.0,     -0.0,     0.0005,   -0.0005,  1.0005,  2.0015,
                                0.00049999, -0.0004, 123.4565, 524.2875, -524.2885, 999999.9995,
                                3.0e8,   -1.0e12,  12345678.9, 1e-300,
                                // Widest fields: the line must still be whole, newline included.
                                -std::numeric_limits<double>::max(), 1.0e300};
  for (int i = 0; i < 2000; ++i)
    values.push_back(std::ldexp(double((i * 2654435761u) % 1000003) - 500001.0, -(i % 30)));
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  std::setlocale(LC_NUMERIC, "C");  // the reference is printf in the C locale
  for (const double v : values) {
    char expected[2048];
    std::snprintf(expected, sizeof expected, "%c %d %.1f %s  %3d  %10.3f  %8.3f %8.3f %8.3f\n",
                  ' ', 2243, v * 10.0, "R24", 255, v, v, -v, v / 7.0);
    SCOPED_TRACE(expected);
    EXPECT_EQ(correctionLine(2243, v * 10.0, QStringLiteral("R24"), 255, v, v, -v, v / 7.0),
              QString::fromLatin1(expected));
  }
  std::setlocale(LC_NUMERIC, saved.c_str());
}

// The last minute in per-second buckets: what a stream reports as sent.
TEST(MinuteCounter, SumsTheCurrentSecondAndTheFiftyNineBefore) {
  t_minuteCounter counter;
  const qint64 t0 = 1700000000000;  // [ms since 1970]
  counter.add(t0, 2, 100);
  counter.add(t0 + 400, 2, 50);       // same second
  counter.add(t0 + 30000, 1, 10);
  counter.add(t0 + 59999, 1, 1);      // the 59th second after t0
  struct Row {
    const char* what;
    qint64 at;
    int frames;
    int64_t bytes;
  } rows[] = {
      {"at the first second", t0 + 999, 4, 150},
      {"a minute spans 60 buckets", t0 + 59999, 6, 161},
      {"the first second has left", t0 + 60000, 2, 11},
      {"the second after t0 + 30 s has left", t0 + 89999, 2, 11},
      {"only the last one is left", t0 + 90000, 1, 1},
      {"all gone", t0 + 120000, 0, 0},
      {"a clock set back sees nothing ahead of it", t0 - 5000, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    int frames = -1;
    int64_t bytes = -1;
    counter.lastMinute(row.at, frames, bytes);
    EXPECT_EQ(frames, row.frames);
    EXPECT_EQ(bytes, row.bytes);
  }
  // A bucket is reused a minute later, not added to.
  counter.add(t0 + 60000 + 100, 5, 5);
  int frames = 0;
  int64_t bytes = 0;
  counter.lastMinute(t0 + 60500, frames, bytes);
  EXPECT_EQ(frames, 7);
  EXPECT_EQ(bytes, 16);
}

TEST(Corrections, FieldRange) {
  const struct {
    double value;
    bool fits;
  } rows[] = {{0.0, true},     {524.287, true},  {-524.287, true},   {524.2879, true},
              {524.288, false}, {-600.0, false}, {std::nan(""), false}, {HUGE_VAL, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(fitsCorrectionField(row.value), row.fits);
  }
}

// Ephemeris table ////////////////////////////////////////////////////////////

TEST_F(EngineTest, NewestAndPreviousEphemerisEachDeletedOnce) {
  makeEngine(kFileCaster);
  IntSignal bytes(engine->core(), &t_engineCore::newEphBytes);
  const auto iodUsed = [&] {
    t_zebAccess::correctEpoch(*engine, 2243, 3600.0, {satText("G02")});
    const QStringList lines = fileLines(path("corr1.txt"));
    return lines.isEmpty() ? -1 : parseLine(lines.last()).iod;
  };

  struct Step {
    const char* what;
    int week;
    double seconds;
    int iod;
    int liveAfter;
    int iodUsed;
  };
  const Step steps[] = {
      {"first record becomes current", 2243, 0.0, 1, 1, 1},
      {"same epoch again is deleted", 2243, 0.0, 2, 1, 1},
      {"earlier epoch is deleted", 2242, 600000.0, 3, 1, 1},
      {"later record: current becomes previous", 2243, 7200.0, 4, 2, 4},
      {"third record: the old previous is deleted", 2243, 14400.0, 5, 2, 5},
  };
  int emitted = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    engine->slotNewEph(fake(QStringLiteral("G02"), step.iod, step.week, step.seconds), 500 + emitted);
    ++emitted;
    settle(*engine);
    EXPECT_EQ(liveFakes.load(), step.liveAfter);
    EXPECT_EQ(iodUsed(), step.iodUsed);
  }
  ASSERT_TRUE(waitUntil([&] { return bytes.size() == size_t(emitted); }));
  EXPECT_EQ(bytes.at(1), 501);

  // A name that can never be a satellite is not stored.
  engine->slotNewEph(fake(QStringLiteral("G2")), 10);
  settle(*engine);
  EXPECT_EQ(liveFakes.load(), 2);

  // Records still queued when the engine goes are delivered and deleted too.
  for (int i = 0; i < 3; ++i)
    QMetaObject::invokeMethod(engine.get(), "slotNewEph", Qt::QueuedConnection,
                              Q_ARG(t_eph*, fake(QStringLiteral("R0%1").arg(i + 1))), Q_ARG(int, 1));
  EXPECT_EQ(liveFakes.load(), 5);
  engine.reset();
  EXPECT_EQ(liveFakes.load(), 0);
}

// Epoch processing ///////////////////////////////////////////////////////////

TEST_F(EngineTest, WorkedFiguresInTheCorrectionLine) {
  makeEngine(kFileCaster);
  engine->slotNewEph(new FakeEph("G02", 2243, 0.0, 9, kR, kV, 1.0e-6), 1);
  struct Row {
    const char* what;
    Vec3 km;
    double clockUs;
    const char* fields;  // IOD, clock, radial, along, cross as written
  };
  const Row rows[] = {
      {"precise equals broadcast", {20000.0, 0.0, 0.0}, 1.0, "9 0.000 0.000 0.000 0.000"},
      {"1 m farther out along the radius", {20000.001, 0.0, 0.0}, 1.0,
       "9 0.000 1.000 0.000 0.000"},
      {"1 ns clock difference", {20000.0, 0.0, 0.0}, 1.001, "9 0.300 0.000 0.000 0.000"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    t_zebAccess::correctEpoch(*engine, 1505, 601780.0, {satText("G02", row.km, row.clockUs)});
    const QStringList lines = fileLines(path("corr1.txt"));
    ASSERT_EQ(lines.size(), ++n);
    EXPECT_TRUE(lines.last().startsWith("  1505 601780.0 G02"));
    EXPECT_EQ(lines.last().split(' ', Qt::SkipEmptyParts).mid(3).join(' '),
              QString::fromLatin1(row.fields));
  }
}

// An epoch that cannot be a real time (a year 2099, a zero epoch, a year
// 1999 from a week rollover) is counted and logged and touches no state: no
// correction line, no result file of its own date, the newest epoch stays,
// so a broadcast record of 2098 is still refused afterwards. Ahead means
// ahead of the newest good epoch and of the system clock: a feed that comes
// back after more than a day away is taken again.
TEST_F(EngineTest, ImplausibleEpochsTouchNoState) {
  makeEngine({{"logFile", "@/zeb.log"}, {"outFile_1", "@/corr1.txt"}, {"rnxPath", "@/out"},
              {"sp3Path", "@/out"}});
  ASSERT_TRUE(QDir().mkpath(path("out")));
  std::vector<t_engineSummary> summaries;
  QObject receiver;
  QObject::connect(engine->core(), &t_engineCore::newSummary, &receiver,
                   [&](const t_engineSummary& s) { summaries.push_back(s); });
  engine->slotNewEph(new FakeEph("G02", 2243, 0.0, 9, kR, kV, 1.0e-6), 1);
  struct t_gps {
    int week;
    double seconds;
  };
  const auto gpsOf = [](const QDateTime& utc) {
    t_gps t{};
    toGpsWeekSeconds(utc, t.week, t.seconds);
    return t;
  };
  const auto newYear = [&](int year) { return gpsOf(QDateTime(QDate(year, 1, 1), QTime(0, 0), Qt::UTC)); };
  t_zebAccess::correctEpoch(*engine, 2243, 3600.0, {satText("G02")});
  const struct {
    const char* what;
    t_gps at;
  } bad[] = {{"2099", newYear(2099)},
             {"all zero", {0, 0.0}},
             {"1999", newYear(1999)},
             {"two days ahead of the system clock",
              gpsOf(QDateTime::currentDateTimeUtc().addDays(2))}};
  for (const auto& row : bad)
    t_zebAccess::correctEpoch(*engine, row.at.week, row.at.seconds, {satText("G02")});
  t_zebAccess::correctEpoch(*engine, 2243, 3630.0, {satText("G02")});
  engine->slotNewEph(
      new FakeEph("G02", newYear(2098).week, newYear(2098).seconds, 10, kR, kV, 1.0e-6), 1);
  // The kept set once more, as a broadcast stream repeats it: a repeat, not
  // a rejection.
  engine->slotNewEph(new FakeEph("G02", 2243, 0.0, 9, kR, kV, 1.0e-6), 1);
  t_zebAccess::correctEpoch(*engine, 2243, 3660.0, {satText("G02")});
  // Summaries come at most every 250 ms: the one that saw the last epoch.
  ASSERT_TRUE(waitUntil([&] { return !summaries.empty() && summaries.back().lastSeconds == 3660.0; }));

  const QStringList lines = fileLines(path("corr1.txt"));
  ASSERT_EQ(lines.size(), 3) << lines.join('\n').toStdString() << log().constData();
  for (const QString& line : lines) {
    SCOPED_TRACE(line.toStdString());
    const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    ASSERT_GE(f.size(), 4);
    EXPECT_EQ(f[0], "2243");
    EXPECT_TRUE(f[1].startsWith("36"));
    EXPECT_EQ(f[3], "9") << "the record of 2098 was taken";
  }
  EXPECT_EQ(summaries.back().epochsRejected, 4u);
  EXPECT_EQ(summaries.back().ephRejectedBy[size_t(t_ephRejection::futureDated)], 1u);
  EXPECT_EQ(summaries.back().ephRejected, 1u);
  EXPECT_EQ(summaries.back().ephRepeats, 1u);
  EXPECT_EQ(summaries.back().ephRejectedBy[size_t(t_ephRejection::duplicate)], 1u);
  // Once in full, then counted for the minute's report.
  EXPECT_EQ(log().count("Clocks & orbits: epoch "), 1) << log().constData();
  EXPECT_TRUE(logHas("Clocks & orbits: epoch 2099-01-01 00:00:00 lies more than a day ahead"));
  EXPECT_TRUE(logHas("Ephemeris: G02 record of 2098-01-01 00:00:00 lies more than a day ahead"));
  stopEngine();
  const QStringList files = QDir(path("out")).entryList(QDir::Files);
  ASSERT_FALSE(files.isEmpty());
  for (const QString& name : files)
    EXPECT_TRUE(name.contains(QLatin1String("2243"))) << name.toStdString();
}

// A write that does not fit (here: the process's file size limit, as a full
// disk does) leaves no half line in the correction log: the epoch is left
// out whole, said once, and writing goes on once the bytes fit again.
TEST_F(EngineTest, CorrectionLogWithoutRoomGetsNoHalfLine) {
  makeEngine({{"logFile", "@/zeb.log"}, {"outFile_1", "@/corr1.txt"}});
  for (const char* sat : {"G02", "G05", "R04"}) engine->slotNewEph(fake(sat), 1);
  const QStringList sats = {satText("G02"), satText("G05"), satText("R04")};
  double seconds = 0.0;
  for (int i = 0; i < 5; ++i) t_zebAccess::correctEpoch(*engine, 2243, seconds += 30.0, sats);
  const qint64 whole = QFileInfo(path("corr1.txt")).size();
  ASSERT_EQ(fileLines(path("corr1.txt")).size(), 15);

  // Room for half an epoch more; the limit's signal would end the process.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = rlim_t(whole + whole / 10);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  for (int i = 0; i < 3; ++i) t_zebAccess::correctEpoch(*engine, 2243, seconds += 30.0, sats);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(QFileInfo(path("corr1.txt")).size(), whole) << "half an epoch was written";
  t_zebAccess::correctEpoch(*engine, 2243, seconds += 30.0, sats);

  const QByteArray text = readFile(path("corr1.txt"));
  EXPECT_TRUE(text.endsWith('\n'));
  const QStringList lines = fileLines(path("corr1.txt"));
  ASSERT_EQ(lines.size(), 18);
  EXPECT_TRUE(lines.last().contains(" 270.0 R04 ")) << lines.last().toStdString();
  EXPECT_EQ(log().count(": cannot write ("), 1) << log().constData();
  EXPECT_EQ(log().count(": written again"), 1);
}

TEST_F(EngineTest, RecordsSplitIntoMessagesOfAtMost31Satellites) {
  struct Row {
    int gps, glonass;
    std::vector<std::array<int, 3>> frames;  // type, satellites, more-follow
  };
  const Row rows[] = {
      {12, 9, {{4056, 12, 1}, {4057, 9, 0}}},
      {32, 0, {{4056, 31, 1}, {4056, 1, 0}}},
      {0, 25, {{4057, 24, 1}, {4057, 1, 0}}},
      {40, 30, {{4056, 31, 1}, {4057, 24, 1}, {4056, 9, 1}, {4057, 6, 0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.gps << " GPS, " << row.glonass << " GLONASS");
    FakeCaster caster;
    makeEngine({{"outFile_1", "@/corr1.txt"},
                {"mountpoint_1", "ZEB1"},
                {"outHost1", "127.0.0.1"},
                {"outPort1", QString::number(caster.port())}});
    IntSignal out1(engine->core(), 1);
    QStringList lines;
    for (int i = 1; i <= row.gps; ++i) {
      const QString sat = QStringLiteral("G%1").arg(i, 2, 10, QLatin1Char('0'));
      engine->slotNewEph(fake(sat, i), 1);
      lines.append(satText(sat));
    }
    for (int i = 1; i <= row.glonass; ++i) {
      const QString sat = QStringLiteral("R%1").arg(i, 2, 10, QLatin1Char('0'));
      engine->slotNewEph(fake(sat, i), 1);
      lines.append(satText(sat));
    }
    ASSERT_TRUE(t_zebAccess::connectCasters(*engine));
    t_zebAccess::correctEpoch(*engine, 1505, 601780.0, lines);

    ASSERT_TRUE(waitUntil([&] { return out1.size() == 1; }));
    const int sent = out1.at(0);
    ASSERT_TRUE(waitUntil([&] { return caster.payload().size() >= sent; }));
    const std::vector<t_frame> frames = decodeFrames(caster.payload());
    ASSERT_EQ(frames.size(), row.frames.size());
    std::map<int, int> ids;  // id + 100 for GLONASS -> count
    for (size_t k = 0; k < frames.size(); ++k) {
      const t_frame& f = frames[k];
      const bool gps = f.type == 4056;
      EXPECT_EQ(f.type, row.frames[k][0]);
      EXPECT_EQ(gps ? f.record.gpsSatCount : f.record.glonassSatCount, row.frames[k][1]);
      EXPECT_EQ(f.moreFollow, row.frames[k][2]);
      EXPECT_EQ(gps ? f.record.gpsEpochTime : f.record.glonassEpochTime, gps ? 601780 : 83380);
      const int first = gps ? 0 : kSsrGlonassOffset;
      const int count = gps ? f.record.gpsSatCount : f.record.glonassSatCount;
      for (int s = first; s < first + count; ++s) {
        ++ids[f.record.sats[s].id + (gps ? 0 : 100)];
        EXPECT_EQ(f.record.sats[s].iod, f.record.sats[s].id);
        EXPECT_NEAR(f.record.sats[s].radial, 1.0, 1e-3);
        EXPECT_NEAR(f.record.sats[s].alongTrack, 2.0, 1e-3);
        EXPECT_NEAR(f.record.sats[s].crossTrack, 3.0, 1e-3);
      }
    }
    EXPECT_EQ(int(ids.size()), row.gps + row.glonass);  // every satellite once, none dropped
    EXPECT_EQ(fileLines(path("corr1.txt")).size(), row.gps + row.glonass);
    stopEngine();
  }
}

// The byte count of every epoch reaches the observers under the stream's
// own number, whatever it is, and equals what the caster receives.
TEST_F(EngineTest, ByteCountsCarryTheStreamNumber) {
  FakeCaster caster;
  makeEngine({{"mountpoint_7", "SEVEN"},
              {"outHost7", "127.0.0.1"},
              {"outPort7", QString::number(caster.port())}});
  QObject receiver;
  std::vector<std::pair<int, int>> counts;  // stream, bytes
  QObject::connect(engine->core(), &t_engineCore::newOutBytes, &receiver,
                   [&counts](int index, int n) { counts.push_back({index, n}); });
  engine->slotNewEph(fake("G01"), 1);
  ASSERT_TRUE(t_zebAccess::connectCasters(*engine));
  t_zebAccess::correctEpoch(*engine, 2243, 60.0, {satText("G01")});
  ASSERT_TRUE(waitUntil([&] { return counts.size() == 1; }));
  EXPECT_EQ(counts[0].first, 7);
  EXPECT_GT(counts[0].second, 0);
  EXPECT_TRUE(waitUntil([&] { return caster.payload().size() == counts[0].second; }));
}

TEST_F(EngineTest, UnusableSatellitesAndFieldOverflow) {
  FakeCaster caster;
  makeEngine({{"outFile_1", "@/corr1.txt"},
              {"mountpoint_1", "ZEB1"},
              {"outHost1", "127.0.0.1"},
              {"outPort1", QString::number(caster.port())}});
  IntSignal out1(engine->core(), 1);
  std::vector<t_engineSummary> summaries;
  QObject receiver;
  QObject::connect(engine->core(), &t_engineCore::newSummary, &receiver,
                   [&](const t_engineSummary& s) { summaries.push_back(s); });
  engine->slotNewEph(fake("G01"), 1);
  engine->slotNewEph(fake("G03"), 1);
  engine->slotNewEph(fake("G04"), 1);
  engine->slotNewEph(new FakeEph("G05", 2243, 0, 5, {0, 0, 0}, {0, 0, 0}), 1);  // sqrtA 0
  engine->slotNewEph(new FakeEph("G06", 2243, 0, 6, kR, {10, 0, 0}), 1);        // r x v = 0
  engine->slotNewEph(fake("R04"), 1);
  engine->slotNewEph(fake("E11"), 1);
  engine->slotNewEph(fake("G02"), 1);
  engine->slotNewEph(fake("G66"), 1);       // beyond the 6-bit satellite ID: would arrive as G02
  engine->slotNewEph(fake("G08", 300), 1);  // beyond the 8-bit IOD: would name IOD 44
  ASSERT_TRUE(t_zebAccess::connectCasters(*engine));
  t_zebAccess::correctEpoch(*engine, 2243, 60.0,
                            {satText("G01"),
                             satText("G03", {20000.600, 0, 0}),          // radial 600 m
                             satText("G04", {20000.0, 0, 0}, 999999.999999),  // "no value" clock
                             satText("G05"), satText("G06"), satText("R04"),
                             satText("E11"), satText("G2"), satText("G07"),
                             satText("G66"), satText("G08")});

  const QStringList lines = fileLines(path("corr1.txt"));
  EXPECT_EQ(lineKeys(lines), QStringList({"2243 60.0 G01", "2243 60.0 G03", "2243 60.0 G04",
                                          "2243 60.0 R04", "2243 60.0 G66", "2243 60.0 G08"}));
  const QByteArray text = readFile(path("corr1.txt")).toLower();
  EXPECT_FALSE(text.contains("nan") || text.contains("inf"));

  ASSERT_TRUE(waitUntil([&] { return out1.size() == 1; }));
  ASSERT_TRUE(waitUntil([&] { return caster.payload().size() >= out1.at(0); }));
  const std::vector<t_frame> frames = decodeFrames(caster.payload());
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].record.gpsSatCount, 1);  // G03, G04, G66 and G08 would arrive wrapped
  EXPECT_EQ(frames[0].record.sats[0].id, 1);
  EXPECT_EQ(frames[1].record.glonassSatCount, 1);
  EXPECT_EQ(frames[1].record.sats[kSsrGlonassOffset].id, 4);
  // For the metrics: G05, G06 (no usable orbit) and G07 (no record) had no
  // set; G03, G04, G66 and G08 did not fit; E11 is no 4056 system.
  ASSERT_TRUE(waitUntil([&] { return !summaries.empty() && summaries.back().lastSeconds == 60.0; }));
  const t_streamSummary& stream = summaries.back().streams.at(0);
  EXPECT_EQ(stream.leftOut[size_t(t_leftOut::noSet)], 3u);
  EXPECT_EQ(stream.leftOut[size_t(t_leftOut::noAntennaOffset)], 0u);
  EXPECT_EQ(stream.leftOut[size_t(t_leftOut::outOfRange)], 4u);
  EXPECT_EQ(stream.epochsNotUploaded, 0u);
  EXPECT_GT(stream.caster.lastUploadMs, 0);
}

// Outputs on a device that takes nothing (/dev/full): the run goes on, and
// each failed write is counted by file for the metrics.
TEST_F(EngineTest, FailedWritesAreCountedByFile) {
  if (!QFileInfo::exists(QStringLiteral("/dev/full"))) GTEST_SKIP() << "no /dev/full";
  makeEngine({{"logFile", "/dev/full"}, {"inpEcho", "/dev/full"}, {"outFile_1", "/dev/full"}});
  std::vector<t_engineSummary> summaries;
  QObject receiver;
  QObject::connect(engine->core(), &t_engineCore::newSummary, &receiver,
                   [&](const t_engineSummary& s) { summaries.push_back(s); });
  engine->slotNewEph(fake("G02"), 1);
  engine->start();
  ClockClient client(t_zebAccess::clockPort(*engine));  // no log to wait for: it is full
  client.send(kEpoch0 + satLine("G02") + "*  2023  1  1  0  0 30.00000000\n" + satLine("G02"));
  ASSERT_TRUE(waitUntil([&] {
    return !summaries.empty() && summaries.back().epochsProcessed == 2 &&
           summaries.back().writeErrors[size_t(t_outputFile::correctionLog)] == 2;
  }));
  const t_engineSummary& last = summaries.back();
  EXPECT_GE(last.writeErrors[size_t(t_outputFile::activityLog)], 2u);  // the start and the client
  EXPECT_GE(last.writeErrors[size_t(t_outputFile::inputCopy)], 1u);
  EXPECT_EQ(last.writeErrors[size_t(t_outputFile::ephemerisCopy)], 0u);
}

// Epochs while the caster does not answer: counted as not uploaded, no
// frame time; the latency of each (a day of 2023, so beyond every bucket)
// is the wall time minus the epoch time, leap seconds included.
TEST_F(EngineTest, EpochsWhileTheCasterIsDownAndTheirLatency) {
  FakeCaster caster(false);
  makeEngine({{"outFile_1", "@/corr1.txt"},
              {"mountpoint_1", "ZEB1"},
              {"outHost1", "127.0.0.1"},
              {"outPort1", QString::number(caster.port())}});
  std::vector<t_engineSummary> summaries;
  QObject receiver;
  QObject::connect(engine->core(), &t_engineCore::newSummary, &receiver,
                   [&](const t_engineSummary& s) { summaries.push_back(s); });
  engine->slotNewEph(fake("G01"), 1);
  for (const double seconds : {60.0, 90.0, 120.0})
    t_zebAccess::correctEpoch(*engine, 2243, seconds, {satText("G01")});
  const double wall = QDateTime::currentMSecsSinceEpoch() / 1000.0;  // [s since 1970]
  ASSERT_TRUE(waitUntil([&] { return !summaries.empty() && summaries.back().lastSeconds == 120.0; }));
  const t_engineSummary& last = summaries.back();
  EXPECT_EQ(last.streams.at(0).epochsNotUploaded, 3u);
  EXPECT_EQ(last.streams.at(0).caster.lastUploadMs, 0);
  EXPECT_EQ(last.latency.count, 3u);
  for (const uint64_t n : last.latency.buckets) EXPECT_EQ(n, 0u);
  // GPS week 0 began 315964800 s after 1970; GPS runs 18 s ahead of UTC.
  const double expected = 3 * (wall - 315964800.0 + 18.0 - 2243 * 604800.0) - (60.0 + 90.0 + 120.0);
  EXPECT_NEAR(last.latency.sum, expected, 3 * 10.0);
  EXPECT_EQ(fileLines(path("corr1.txt")).size(), 3);
}

TEST_F(EngineTest, TwoCastersDifferOnlyByTheTransformation) {
  FakeCaster caster1, caster2;
  makeEngine({{"outFile_1", "@/corr1.txt"}, {"mountpoint_1", "IGS"}, {"refSys_1", "IGS05"},
              {"outHost1", "127.0.0.1"}, {"outPort1", QString::number(caster1.port())},
              {"outFile_2", "@/corr2.txt"}, {"mountpoint_2", "ETRF"}, {"refSys_2", "ETRF2000"},
              {"outHost2", "127.0.0.1"}, {"outPort2", QString::number(caster2.port())}});
  IntSignal out1(engine->core(), 1);
  IntSignal out2(engine->core(), 2);
  // Broadcast state a few metres off the worked precise position.
  const Vec3 precise{9913526.202, -14009502.013, 20043508.402};
  const Vec3 broadcast{precise[0] - 1.5, precise[1] + 2.0, precise[2] - 0.5};
  const Vec3 velocity{-1200.0, 2500.0, 1300.0};
  engine->slotNewEph(new FakeEph("G02", 1505, 590400.0, 42, broadcast, velocity, 1.7295e-4), 1);
  engine->slotNewEph(new FakeEph("R04", 1505, 590400.0, 18, {9918187.0, 23513478.0, 319847.0},
                                 {-500.0, 200.0, 3500.0}, 1.5155e-4), 1);
  ASSERT_TRUE(t_zebAccess::connectCasters(*engine));
  t_zebAccess::correctEpoch(
      *engine, 1505, 601780.0,
      {"G02   9913.526202 -14009.502013  20043.508402    172.954389\n",
       "R04   9918.187580  23513.478040    319.847487    151.558351\n"});

  const QStringList l1 = fileLines(path("corr1.txt"));
  const QStringList l2 = fileLines(path("corr2.txt"));
  ASSERT_EQ(l1.size(), 2);
  ASSERT_EQ(l2.size(), 2);
  // The transformation's shift of the worked position, projected by hand.
  const Vec3 shift{9913526.143 - precise[0], -14009502.890 - precise[1], 20043507.778 - precise[2]};
  const auto dot = [](const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  const Vec3 c{broadcast[1] * velocity[2] - broadcast[2] * velocity[1],
               broadcast[2] * velocity[0] - broadcast[0] * velocity[2],
               broadcast[0] * velocity[1] - broadcast[1] * velocity[0]};
  const t_line a = parseLine(l1[0]), b = parseLine(l2[0]);
  EXPECT_EQ(a.sat, b.sat);
  EXPECT_EQ(a.iod, b.iod);
  EXPECT_EQ(a.clock, b.clock);
  EXPECT_NEAR(b.radial - a.radial, dot(shift, broadcast) / std::sqrt(dot(broadcast, broadcast)), 2e-3);
  EXPECT_NEAR(b.along - a.along, dot(shift, velocity) / std::sqrt(dot(velocity, velocity)), 2e-3);
  EXPECT_NEAR(b.cross - a.cross, dot(shift, c) / std::sqrt(dot(c, c)), 2e-3);
  EXPECT_GT(std::fabs(b.along - a.along), 0.1);  // the transformation did act
  EXPECT_EQ(parseLine(l1[1]).clock, parseLine(l2[1]).clock);

  ASSERT_TRUE(waitUntil([&] { return out1.size() == 1 && out2.size() == 1; }));
  ASSERT_TRUE(waitUntil([&] {
    return caster1.payload().size() >= out1.at(0) && caster2.payload().size() >= out2.at(0);
  }));
  const std::vector<t_frame> f1 = decodeFrames(caster1.payload());
  const std::vector<t_frame> f2 = decodeFrames(caster2.payload());
  ASSERT_EQ(f1.size(), 2u);
  ASSERT_EQ(f2.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    const int slot = k == 0 ? 0 : kSsrGlonassOffset;
    const SsrSatCorrection& s1 = f1[k].record.sats[slot];
    const SsrSatCorrection& s2 = f2[k].record.sats[slot];
    EXPECT_EQ(s1.id, s2.id);
    EXPECT_EQ(s1.iod, s2.iod);
    EXPECT_EQ(s1.clockC0, s2.clockC0);
  }
  EXPECT_EQ(f1[0].record.gpsEpochTime, 601780);
  EXPECT_EQ(f1[1].record.glonassEpochTime, 83380);
  EXPECT_NEAR(f1[0].record.sats[0].radial, a.radial, 1.5e-3);
  EXPECT_NEAR(f2[0].record.sats[0].crossTrack, b.cross, 1.5e-3);
}

// The set a standard rover would use //////////////////////////////////////

// A GPS record with a fixed standard state: position r, velocity kV, clock 0.
class StandardEph : public t_eph {
 public:
  StandardEph(int number, double toe, int iod, const Vec3& r, bool healthy = true)
      : iod(iod), r(r), healthy(healthy) {
    satIdText = QStringLiteral("G%1").arg(number, 2, 10, QLatin1Char('0'));
    epochGpsWeek = referenceGpsWeek = 2243;
    epochGpsSeconds = referenceGpsSeconds = toe;
  }
  void stateAt(int, double, NEWMAT::ColumnVector&, NEWMAT::ColumnVector&) override {}
  void parseLines(const QStringList&) override {}
  int issueOfData() const override { return iod; }
  bool standardState(int, double, double position[3], double velocity[3], double& clock) override {
    for (int i = 0; i < 3; ++i) {
      position[i] = r[i];
      velocity[i] = kV[i];
    }
    clock = 0.0;
    return true;
  }
  bool isHealthy() const override { return healthy; }

 private:
  int iod{};
  Vec3 r{};  // [m] Earth-fixed
  bool healthy{};
};

TEST(StandardSets, HealthyRecentAndPlausibleOrThePreviousSet) {
  const Vec3 far{kR[0] + 51.0e6, 0.0, 0.0};  // another satellite's orbit
  const Vec3 near{kR[0] + 2.0, 0.0, 0.0};
  struct Row {
    const char* what;
    Vec3 newest;
    bool newestHealthy;
    double newestToe;  // [s] the previous set's toe is 0
    double iodDelay;   // [s]
    int iodUsed;       // -1: no correction
    bool logged;       // one line for the rejected newest set
    int iodLater;      // at 3090 s
    int rejectedAs;    // t_ephRejection of the newest set, counted once; -1: none
    uint64_t tooOld;   // sets past the age limit once both have aged out
  };
  constexpr int kNone = -1;
  const Row rows[] = {
      {"newest set usable", near, true, 3600.0, 0.0, 2, false, 2, kNone, 2},
      {"newest far from the precise orbit", far, true, 3600.0, 0.0, 1, true, 1,
       int(t_ephRejection::implausible), 2},
      {"newest unhealthy", near, false, 3600.0, 0.0, 1, true, 1, int(t_ephRejection::unhealthy), 1},
      {"hold-off keeps the previous set", near, true, 3600.0, 60.0, 1, false, 2, kNone, 2},
      {"newest more than 2 h ahead", near, true, 10330.0, 0.0, 1, false, 1,
       int(t_ephRejection::notYetValid), 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    t_ephTable table;
    t_stateOptions options;
    options.iodDelay = row.iodDelay;
    options.models[size_t(t_broadcastModel::roverChoice)].systems = kAllSystems;
    QList<QByteArray> log;
    const auto logLine = [&](const QByteArray& l) { log << l; };
    t_epochStates states;
    const auto process = [&](double seconds) {
      t_epochRecord epoch;
      epoch.week = 2243;
      epoch.seconds = seconds;
      t_preciseSat sat;
      sat.system = 'G';
      sat.number = 5;
      for (int k = 0; k < 3; ++k) sat.position[k] = kR[k];
      epoch.sats.push_back(sat);
      computeStates(epoch, table, options, states, logLine);
    };
    const auto iodUsed = [&] {
      const t_broadcastState& b = states.sats.at(0).broadcast[size_t(t_broadcastModel::roverChoice)];
      return b.valid ? b.iod : -1;
    };
    // The previous set is sent at 3000 s; the newer one arrives after it.
    table.add(std::make_unique<StandardEph>(5, 0.0, 1, near), gpsTotal(2243, 0.0));
    process(3000.0);
    ASSERT_EQ(iodUsed(), 1);
    table.add(std::make_unique<StandardEph>(5, row.newestToe, 2, row.newest, row.newestHealthy),
              gpsTotal(2243, 3000.0));
    process(3030.0);
    ASSERT_EQ(states.sats.size(), 1u);
    EXPECT_EQ(iodUsed(), row.iodUsed);
    EXPECT_EQ(log.size(), row.logged ? 1 : 0) << (log.isEmpty() ? "" : log[0].constData());
    // The same set is never logged twice; the hold-off ends 60 s after the
    // new set was first seen.
    process(3090.0);
    EXPECT_EQ(log.size(), row.logged ? 1 : 0);
    EXPECT_EQ(iodUsed(), row.iodLater);
    // Each reason once per set, however often the set is passed over.
    for (int r = 0; r < kEphRejectionCount; ++r)
      EXPECT_EQ(table.rejections()[size_t(r)], r == row.rejectedAs ? 1u : 0u) << r;
    // Hours later both sets are too old (an unhealthy one stays unhealthy).
    process(20000.0);
    process(20030.0);
    EXPECT_EQ(iodUsed(), -1);
    EXPECT_EQ(table.rejections()[size_t(t_ephRejection::tooOld)], row.tooOld);
    EXPECT_EQ(log.size(), row.logged ? 1 : 0);
  }
}

// The format rows: the setting names, the IOD each format sends and the
// epoch field of each system.
TEST(StreamFormats, NamesIodsAndEpochFields) {
  struct NameRow {
    const char* setting;
    const char* format;  // null: unknown
  };
  const NameRow names[] = {{"", "4056"},          {"4056", "4056"},    {" rtcm-ssr ", "RTCM-SSR"},
                           {"IGS-SSR", "IGS-SSR"}, {"IGS SSR", nullptr}, {"4057", nullptr}};
  for (const NameRow& row : names) {
    SCOPED_TRACE(row.setting);
    const t_streamFormat* format = findStreamFormat(QString::fromLatin1(row.setting));
    EXPECT_STREQ(format ? format->name : nullptr, row.format);
  }

  const t_streamFormat& legacy = *findStreamFormat("4056");
  const t_streamFormat& rtcm = *findStreamFormat("RTCM-SSR");
  const t_streamFormat& igs = *findStreamFormat("IGS-SSR");
  // Galileo IODnav 10 bits: IGS SSR keeps the low 8.
  EXPECT_EQ(mappedIod(rtcm, 0x3a5), 0x3a5);
  EXPECT_EQ(mappedIod(igs, 0x3a5), 0xa5);
  EXPECT_EQ(mappedIod(legacy, 255), 255);
  EXPECT_FALSE(legacy.carries(kSysGalileo));
  EXPECT_TRUE(rtcm.carries(kSysGalileo) && igs.carries(kSysGalileo));

  struct EpochRow {
    const t_streamFormat* format;
    int system;
    double seconds;  // [s of GPS week]
    double field;    // [s]
  };
  const EpochRow epochs[] = {
      {&legacy, kSysGps, 601780.9, 601780.0},      // truncated
      {&legacy, kSysGlonass, 601780.9, 83380.0},   // GPS day, no time-scale offset
      {&rtcm, kSysGps, 601780.5, 601781.0},        // rounded
      {&rtcm, kSysGps, 604799.6, 0.0},             // rounded into the next week
      {&rtcm, kSysGlonass, 601780.4, 7762.0},      // Moscow day: - 18 s + 3 h
      {&rtcm, kSysGlonass, 100.0, 10882.0},
      {&igs, kSysGlonass, 601780.4, 601780.0},     // GPS seconds of week
      {&igs, kSysGalileo, 601780.4, 601780.0},
  };
  for (const EpochRow& row : epochs) {
    SCOPED_TRACE(std::string(row.format->name) + " system " + std::to_string(row.system) + " " +
                 std::to_string(row.seconds));
    EXPECT_EQ(epochField(row.format->epoch[row.system], row.seconds), row.field);
  }
}

// The day's Galileo records in the order of the IGS merged file: at each
// epoch the F/NAV record comes before the I/NAV ones. Both messages are kept,
// so at 12:05 every satellite's newest healthy I/NAV set is the one the
// standard streams refer to.
TEST(StandardSets, GalileoInavKeptBesideFnavInTheDaysFileOrder) {
  const QString dir = testsupport::dataDir();
  if (dir.isEmpty()) GTEST_SKIP() << "real data not found (set ZEB_TEST_DATA)";
  QFile file(dir + QStringLiteral("/2023-001/BRDC00IGS_R_20230010000_01D_MN.rnx"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  const qsizetype headerEnd = text.indexOf("END OF HEADER");
  ASSERT_GT(headerEnd, 0);
  const qsizetype bodyStart = text.indexOf('\n', headerEnd) + 1;
  const QByteArray header = text.left(bodyStart);

  // Each record through the converter on its own, so the file's order stays.
  const double noon = gpsTotal(2243, 12 * 3600.0 + 300.0);
  t_ephTable table;
  std::map<int, const t_ephGal*> expected;  // newest healthy I/NAV set until then
  std::vector<std::unique_ptr<t_ephGal>> parsed;
  int fnavFirst = 0;
  QByteArray previousStart;
  const QList<QByteArray> lines = text.mid(bodyStart).split('\n');
  for (qsizetype i = 0; i < lines.size();) {
    qsizetype j = i + 1;
    while (j < lines.size() && lines[j].startsWith(' ')) ++j;
    if (lines[i].startsWith('E')) {
      QByteArray record = header;
      for (qsizetype k = i; k < j; ++k) record += lines[k] + '\n';
      QBuffer buffer(&record);
      buffer.open(QIODevice::ReadOnly);
      const t_navFile nav = readNavigation(buffer, -1, "E");
      if (nav.records.size() == 1) {
        auto gal = std::make_unique<t_ephGal>();
        gal->parseLines(QString::fromLatin1(nav.records[0].text).split(QLatin1Char('\n')));
        const double epoch = gpsTotal(gal->epochWeek(), gal->epochSeconds());
        if (epoch <= noon) {
          const int number = gal->satId().mid(1).toInt();
          const QByteArray start = lines[i].left(23);
          if (gal->isFnav() && start != previousStart) ++fnavFirst;
          previousStart = start;
          auto copy = std::make_unique<t_ephGal>(*gal);
          const t_ephGal*& best = expected[number];
          if (gal->isInav() && gal->isHealthy() &&
              (!best || gal->isLaterThan(*best)))
            best = copy.get();
          parsed.push_back(std::move(copy));
          table.add(std::move(gal), noon);
        }
      }
    }
    i = j;
  }
  ASSERT_GT(fnavFirst, 1000) << "the file leads with F/NAV at most epochs";

  int checked = 0;
  for (const auto& [number, best] : expected) {
    if (!best) continue;
    SCOPED_TRACE(best->satId().toStdString());
    // Its own broadcast position stands in for the precise one: the choice
    // is under test here, not the orbit.
    double position[3], velocity[3], clock = 0;
    auto probe = std::make_unique<t_ephGal>(*best);
    ASSERT_TRUE(probe->standardState(2243, 12 * 3600.0 + 300.0, position, velocity, clock));
    const t_chosenSet chosen = table.choose('E', number, 2243, 12 * 3600.0 + 300.0, position, 0.0, {});
    ASSERT_NE(chosen.eph, nullptr);
    EXPECT_EQ(chosen.eph->standardIod(), best->standardIod());
    EXPECT_EQ(chosen.eph->epochSeconds(), best->epochSeconds());
    ++checked;
  }
  EXPECT_GE(checked, 20);
  std::printf("Galileo at 12:05 from the file order: %d satellites on their newest I/NAV set\n", checked);
}

// Streams 1..16 with gaps, each with its systems and header values over the
// global ones; what cannot be used is said once and replaced.
TEST(StreamSettings, NumberingSystemsAndHeaders) {
  testsupport::ensureApplication();
  testsupport::TempSettings settings({
      {"ssrProvider", "7"},
      {"ssrIod", "4"},
      {"mountpoint_1", "ONE"},
      {"format_1", "RTCM-SSR"},
      {"ssrSolution_1", "3"},
      {"outFile_3", "/dev/null"},  // a stream by its correction log alone
      {"systems_3", "E"},          // 4056 carries no Galileo
      {"systems_5", "G"},          // no stream 5
      {"mountpoint_16", "SIXTEEN"},
      {"format_16", "IGS-SSR"},
      {"systems_16", "g, r"},
      {"ssrUra_16", "25"},
      {"ssrIod_16", "x"},
      {"ssrProvider_16", "65536"},
      {"mountpoint_9", "NINE"},
      {"systems_9", "GX"},
      {"mountpoint_17", "BEYOND"},
  });
  const t_engineConfig config = readEngineConfig();
  struct Row {
    int index;
    const char* format;
    unsigned systems;
    int provider, solution, iod, ura;
  };
  const Row rows[] = {
      {1, "RTCM-SSR", kAllSystems, 7, 3, 4, 0},
      {3, "4056", 0u, 7, 0, 4, 0},
      {9, "4056", kGpsGlonass, 7, 0, 4, 0},
      {16, "IGS-SSR", kGpsGlonass, 7, 0, 4, 25},
  };
  ASSERT_EQ(config.streams.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    const t_streamConfig& stream = config.streams[i];
    SCOPED_TRACE(row.index);
    EXPECT_EQ(stream.index, row.index);
    EXPECT_STREQ(stream.format->name, row.format);
    EXPECT_EQ(stream.systems, row.systems);
    EXPECT_EQ(stream.ssrProvider, row.provider);
    EXPECT_EQ(stream.ssrSolution, row.solution);
    EXPECT_EQ(stream.ssrIod, row.iod);
    EXPECT_EQ(stream.ssrUra, row.ura);
  }
  const QList<QByteArray> expected = {
      "Settings: systems_3 E: 4056 carries none of these systems, the stream sends no corrections",
      "Settings: systems_9 GX is not a list of G, R, E; every system of 4056 used",
      "Settings: ssrProvider_16 65536 is not 0-65535, 7 used",
      "Settings: ssrIod_16 x is not 0-15, 4 used",
  };
  for (const QByteArray& note : expected) EXPECT_TRUE(config.notes.contains(note)) << note.constData();
  EXPECT_EQ(config.notes.size(), expected.size());
}

// Two streams of a settings file of today, the whole shared day through the
// engine in one thread with the records handed in at their availability
// times: every upload, correction log and result file byte for byte (MD5).
// The 4056 pair and the result files are those of the engine before its
// epoch processing became one pipeline of format rows; the standard pair is
// that engine's but for 198 Galileo lines, where it referred to an F/NAV
// record's IODnav before the table kept I/NAV beside F/NAV.
TEST(RealDay, TwoStreamsByteForByte) {
  const QString data = testsupport::dataDir();
  const QString day = data + "/2023-001";
  if (data.isEmpty() || !QFileInfo::exists(day + "/BRDC00IGS_R_20230010000_01D_MN.rnx"))
    GTEST_SKIP() << "real data not found (set ZEB_TEST_DATA)";
  testsupport::ensureApplication();
  const t_navFile nav = readNavigationFile(day + "/BRDC00IGS_R_20230010000_01D_MN.rnx");
  const t_sp3File sp3 =
      interpolateSp3(readSp3File(day + "/COD0OPSFIN_20230010000_01D_05M_ORB.SP3"), 30.0);
  ASSERT_GT(sp3.epochs.size(), 2800);

  struct Row {
    const char* what;
    QVariantMap keys;
    std::map<QString, QByteArray> digests;  // output file -> MD5 (hex)
  };
  const QString antex = data + "/antennas/igs20-2023001-subset.atx";
  const Row rows[] = {
      {"4056 IGS05 and ETRF2000",
       {{"format_1", "4056"}, {"refSys_1", "IGS05"}, {"format_2", ""}, {"refSys_2", "ETRF2000"}},
       {{"ONE.rtcm", "75ad4fcb9e0aa98af0fcc391bbbe8d52"},
        {"TWO.rtcm", "4a44fb18f4946b2ab0178f623eefbc00"},
        {"log1.txt", "7645d4764911d7d1e194d46b385440b3"},
        {"log2.txt", "63872e2477ad30f99934b470f52f74f0"},
        {"rnx/ZEB22430.clk", "6b163dcc073ad01987bbdc58de069adb"},
        {"sp3/ZEB22430.sp3", "e2ba1c0dd3be6a72e5b10c99f30bc54e"}}},
      {"RTCM-SSR IGS05, IGS-SSR ETRF2000, URA, hold-off",
       {{"format_1", "RTCM-SSR"}, {"refSys_1", "IGS05"}, {"format_2", "IGS-SSR"},
        {"refSys_2", "ETRF2000"}, {"ssrUra", "25"}, {"iodDelay", "60"}, {"ssrProvider", "7"},
        {"ssrSolution", "3"}, {"ssrIod", "5"}, {"antexFile", antex}},
       {{"ONE.rtcm", "381c4805aa08e9ddbbf6f024a3fa88d2"},
        {"TWO.rtcm", "7a10004ecd4c5f726606693b5560021e"},
        {"log1.txt", "8b25cc34acc952922ab93e4b102ec821"},
        {"log2.txt", "1f422d3f3fc056843fd55a8ec1bb0a96"},
        {"rnx/ZEB22430.clk", "6b163dcc073ad01987bbdc58de069adb"},
        {"sp3/ZEB22430.sp3", "e2ba1c0dd3be6a72e5b10c99f30bc54e"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("rnx");
    QDir(dir.path()).mkpath("sp3");
    // The caster: accepts each upload and records what follows its header.
    QTcpServer caster;
    ASSERT_TRUE(caster.listen(QHostAddress::LocalHost, 0));
    std::map<QTcpSocket*, QByteArray> received;
    QObject::connect(&caster, &QTcpServer::newConnection, [&] {
      while (QTcpSocket* socket = caster.nextPendingConnection())
        QObject::connect(socket, &QTcpSocket::readyRead, [&, socket] {
          QByteArray& bytes = received[socket];
          const bool accepted = bytes.contains("\r\n\r\n");
          bytes += socket->readAll();
          if (!accepted && bytes.contains("\r\n\r\n")) socket->write("ICY 200 OK\r\n");
        });
    });
    QVariantMap keys = row.keys;
    keys["rnxPath"] = dir.filePath("rnx");
    keys["rnxIntr"] = "1 day";
    keys["sp3Path"] = dir.filePath("sp3");
    keys["sp3Intr"] = "1 day";
    keys["clkPort"] = "-1";
    for (const int n : {1, 2}) {
      const QString N = QString::number(n);
      keys["mountpoint_" + N] = n == 1 ? "ONE" : "TWO";
      keys["outHost" + N] = "127.0.0.1";
      keys["outPort" + N] = QString::number(caster.serverPort());
      keys["password" + N] = "demo";
      keys["outFile_" + N] = dir.filePath("log" + N + ".txt");
    }
    testsupport::TempSettings settings(keys);
    auto core = std::make_unique<t_engineCore>(readEngineConfig());
    core->begin();
    ASSERT_TRUE(waitUntil([&] { return core->allAccepted(); }));

    qsizetype next = 0;
    t_ephFramer framer;
    for (const t_sp3Epoch& e : sp3.epochs) {
      // Every record available by the epoch, in the order of availability.
      for (; next < nav.records.size() &&
             gpsTimeOf(nav.records[next].availableWeek, nav.records[next].availableSeconds) <=
                 gpsTimeOf(e.week, e.seconds);
           ++next)
        for (const QByteArray& line : nav.records[next].text.split('\n')) {
          if (line.isEmpty() || !framer.addLine(line + '\n').complete) continue;
          std::unique_ptr<t_eph> eph;
          if (framer.system() == 'G') eph = std::make_unique<t_ephGPS>();
          if (framer.system() == 'R') eph = std::make_unique<t_ephGlo>();
          if (framer.system() == 'E') eph = std::make_unique<t_ephGal>();
          eph->parseLines(framer.lines());
          core->takeEph(std::move(eph), framer.bytes());
        }
      t_epochRecord epoch;
      epoch.week = e.week;
      epoch.seconds = e.seconds;
      for (const t_sp3Position& p : readPositionLines(e.text)) {
        t_preciseSat sat;
        sat.system = p.satellite[0];
        sat.number = p.satellite.mid(1).toInt();
        if (!p.hasPosition || !p.hasClock || systemIndex(sat.system) < 0) continue;
        for (int k = 0; k < 3; ++k) sat.position[k] = p.xyz[k] * 1000.0;
        sat.clock = p.clock * 1e-6;
        epoch.sats.push_back(sat);
      }
      core->processEpoch(epoch);
      QCoreApplication::processEvents();
    }
    core->finish();
    pump(500);
    core.reset();
    for (const auto& [socket, bytes] : received) {
      const qsizetype start = bytes.indexOf("\r\n\r\n") + 4;
      const QByteArray mount = bytes.left(start).contains("/ONE") ? "ONE" : "TWO";
      QFile file(dir.filePath(mount + ".rtcm"));
      file.open(QIODevice::WriteOnly);
      file.write(bytes.mid(start));
    }
    for (const auto& [name, digest] : row.digests) {
      SCOPED_TRACE(name.toStdString());
      const QByteArray bytes = readFile(dir.filePath(name));
      EXPECT_FALSE(bytes.isEmpty());
      EXPECT_EQ(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toStdString(),
                digest.toStdString());
    }
  }
}

// Intake over a loopback connection ///////////////////////////////////////////

TEST_F(EngineTest, IntakeEpochEndsPausesAndOddLines) {
  const QByteArray comment = "# produced by the test\n";
  struct Row {
    const char* what;
    std::vector<QByteArray> bursts;  // a pause well beyond the settle time after each
    QStringList processed;           // week seconds satellite of each correction line
  };
  const QByteArray g02 = satLine("G02"), g05 = satLine("G05"), r04 = satLine("R04");
  const Row rows[] = {
      {"one burst per epoch",
       {kEpoch0 + g02 + r04, kEpoch300 + g02 + r04},
       {"2243 0.0 G02", "2243 0.0 R04", "2243 300.0 G02", "2243 300.0 R04"}},
      {"two epochs in one burst: both, in order",
       {kEpoch0 + g02 + kEpoch300 + g05 + r04},
       {"2243 0.0 G02", "2243 300.0 G05", "2243 300.0 R04"}},
      {"epoch line, pause, its satellites",
       {kEpoch0, g02 + g05},
       {"2243 0.0 G02", "2243 0.0 G05"}},
      {"a comment after the epoch line",
       {kEpoch0 + comment, g02 + g05, kEpoch300 + r04},
       {"2243 0.0 G02", "2243 0.0 G05", "2243 300.0 R04"}},
      {"second half after a long pause goes on under its epoch",
       {kEpoch0 + g02, g05 + r04},
       {"2243 0.0 G02", "2243 0.0 G05", "2243 0.0 R04"}},
      {"velocity and comment lines are ignored",
       {kEpoch0 + g02 + "VG02 1.0 2.0 3.0\n" + comment + r04},
       {"2243 0.0 G02", "2243 0.0 R04"}},
      {"satellite lines before any epoch",
       {g02 + g05, kEpoch0 + r04},
       {"2243 0.0 R04"}},
      {"a satellite twice in one epoch: its last line",
       {kEpoch0 + g02 + r04 + satLine("G02", {20000.0, 0.002, 0.003})},
       {"2243 0.0 G02", "2243 0.0 R04"}},
      // A year beyond any calendar counts as 0 (0000-01-01, week -103312): an
      // epoch before 2000 is not used, the next one is.
      {"unreadable year",
       {"* -2147483648  1  1  0  0  0.0\n" + g02 + kEpoch300 + r04},
       {"2243 300.0 R04"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    makeEngine(kFileCaster);
    for (const char* sat : {"G02", "G05", "R04"}) engine->slotNewEph(fake(sat), 1);
    IntSignal counts(engine->core(), &t_engineCore::newClkBytes);
    auto client = startWithClient();
    QByteArray sent;
    for (const QByteArray& burst : row.bursts) {
      client->send(burst);
      sent += burst;
      ASSERT_TRUE(waitUntil([&] { return readFile(path("echo.txt")) == sent; }));
      pump(60);
    }
    ASSERT_TRUE(waitUntil([&] { return fileLines(path("corr1.txt")).size() >= row.processed.size(); }));
    pump(50);
    EXPECT_EQ(lineKeys(fileLines(path("corr1.txt"))), row.processed);
    int total = 0;
    for (int n : counts.values) total += n;
    EXPECT_EQ(total, sent.size());  // every byte read is counted once
    client.reset();
    stopEngine();
  }
}

TEST_F(EngineTest, IntakeSettleKeepsASplitEpochWhole) {
  makeEngine({{"logFile", "@/zeb.log"}, {"outFile_1", "@/corr1.txt"}, {"clkSettle", "20"}});
  for (const char* sat : {"G02", "G05", "R04"}) engine->slotNewEph(fake(sat), 1);
  std::vector<t_engineSummary> summaries;
  QObject receiver;
  QObject::connect(engine->core(), &t_engineCore::newSummary, &receiver,
                   [&](const t_engineSummary& s) { summaries.push_back(s); });
  auto client = startWithClient();
  client->send(kEpoch0 + satLine("G02"));
  QThread::msleep(5);  // two TCP segments with a gap under the settle time
  client->send(satLine("G05") + satLine("R04") + satLine("G02"));
  ASSERT_TRUE(waitUntil([&] { return !summaries.empty() && summaries.back().epochsProcessed > 0; }));
  pump(400);  // a second part would be handed on and summarised by now
  const t_engineSummary& last = summaries.back();
  EXPECT_EQ(last.epochsProcessed, 1u) << "the epoch was cut in two";
  EXPECT_EQ(last.epochsMerged, 0u);
  EXPECT_EQ(last.duplicateLines, 1u);
  EXPECT_EQ(last.streams.at(0).corrections.size(), 3u);
  EXPECT_EQ(fileLines(path("corr1.txt")).size(), 3);
}

// A record that comes once an epoch's settle pause is over belongs after
// that epoch, even when the engine thread, held up, handles the record before
// the settle timer: here the thread is held while the pause runs out and the
// record is queued behind it.
TEST_F(EngineTest, RecordAfterTheSettlePauseCountsFromTheNextEpoch) {
  makeEngine({{"logFile", "@/zeb.log"}, {"inpEcho", "@/echo.txt"}, {"outFile_1", "@/corr1.txt"},
              {"clkSettle", "1000"}});
  engine->slotNewEph(fake("G02"), 1);
  auto client = startWithClient();
  const QByteArray epoch0 = kEpoch0 + satLine("G02") + satLine("G05");
  client->send(epoch0);
  // Read by the intake: its settle timer runs.
  ASSERT_TRUE(waitUntil([&] { return readFile(path("echo.txt")) == epoch0; }));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  QMetaObject::invokeMethod(engine->core(), [released] { released.wait(); }, Qt::QueuedConnection);
  QThread::msleep(1100);  // the pause is over while the engine thread is held
  engine->slotNewEph(fake("G05"), 1);
  release.set_value();
  ASSERT_TRUE(waitUntil([&] { return !fileLines(path("corr1.txt")).isEmpty(); }));
  client->send(kEpoch300 + satLine("G02") + satLine("G05"));
  ASSERT_TRUE(waitUntil([&] { return fileLines(path("corr1.txt")).size() >= 3; }));
  pump(50);
  EXPECT_EQ(lineKeys(fileLines(path("corr1.txt"))).join(" | ").toStdString(),
            "2243 0.0 G02 | 2243 300.0 G02 | 2243 300.0 G05");
}

// Epochs as fast as they come: summaries at most every 250 ms, and the last
// one tells the whole count.
TEST_F(EngineTest, SummariesDoNotFollowEveryEpoch) {
  makeEngine(kFileCaster);
  engine->slotNewEph(fake("G02"), 1);
  std::vector<t_engineSummary> summaries;
  QObject receiver;
  QObject::connect(engine->core(), &t_engineCore::newSummary, &receiver,
                   [&](const t_engineSummary& s) { summaries.push_back(s); });
  auto client = startWithClient();
  QElapsedTimer clock;
  clock.start();
  QByteArray burst;
  const int epochs = 500;
  for (int i = 0; i < epochs; ++i)
    burst += "*  2023  1  1  0  0 " + QByteArray::number(i) + ".00000000\n" + satLine("G02");
  client->send(burst);
  ASSERT_TRUE(waitUntil([&] {
    return !summaries.empty() && summaries.back().epochsProcessed == uint64_t(epochs);
  }));
  const qint64 elapsed = clock.elapsed();
  EXPECT_LE(summaries.size(), size_t(3 + elapsed / 250)) << elapsed << " ms";
  EXPECT_EQ(fileLines(path("corr1.txt")).size(), epochs);
}

TEST_F(EngineTest, HostileInputKeepsMemoryBoundedAndTheEngineRunning) {
  makeEngine(kFileCaster);
  engine->slotNewEph(fake("G02"), 1);
  auto client = startWithClient();
  const auto rssKb = [] {
    const QList<QByteArray> f = readFile("/proc/self/statm").split(' ');
    return f.size() > 1 ? f[1].toLongLong() * 4 : 0;
  };
  [[maybe_unused]] const qint64 before = rssKb();  // unused where sanitizers skip the check

  QByteArray garbage(4096, '\0');
  for (int i = 0; i < garbage.size(); ++i) garbage[i] = char((i * 7919) & 0xff);
  client->send(garbage);
  // 32 MB in one line without a newline, then its end.
  const QByteArray chunk(64 * 1024, 'x');
  for (int i = 0; i < 512; ++i) client->send(chunk);
  client->send("\n");
  // A flood of epochs in one burst, then a last epoch after a pause.
  QByteArray flood;
  for (int i = 0; i < 2000; ++i) flood += kEpoch0 + satLine("G02");
  client->send(flood);
  pump(200);
  client->send(kEpoch300 + satLine("G02", {20000.0, 0.0, 0.0}));

  ASSERT_TRUE(waitUntil([&] {
    const QStringList lines = fileLines(path("corr1.txt"));
    return !lines.isEmpty() && lineKey(lines.last()) == "2243 300.0 G02";
  }, 20000));
  EXPECT_TRUE(engine->isRunning());
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // (The sanitizers keep freed memory in quarantine, so RSS says nothing there.)
  EXPECT_LT(rssKb() - before, 16 * 1024) << "the 32 MB line was buffered";
#endif
  EXPECT_LT(readFile(path("echo.txt")).size(), 1024 * 1024);
}

// Clients ////////////////////////////////////////////////////////////////////

TEST_F(EngineTest, NewerClientReplacesTheCurrentOne) {
  makeEngine(kFileCaster);
  engine->slotNewEph(fake("G02"), 1);
  auto first = startWithClient();
  first->send(kEpoch0 + satLine("G02"));
  ASSERT_TRUE(waitUntil([&] { return fileLines(path("corr1.txt")).size() == 1; }));

  ClockClient second(t_zebAccess::clockPort(*engine));
  ASSERT_TRUE(waitUntil([&] { return log().count("Connection from 127.0.0.1 accepted") == 2; }));
  EXPECT_TRUE(waitUntil([&] { return first->closedByPeer(); }));
  second.send(kEpoch300 + satLine("G02"));
  ASSERT_TRUE(waitUntil([&] { return fileLines(path("corr1.txt")).size() == 2; }));
  EXPECT_EQ(lineKeys(fileLines(path("corr1.txt"))), QStringList({"2243 0.0 G02", "2243 300.0 G02"}));
  EXPECT_EQ(log().count("Clocks & orbits port: Waiting for client to connect"), 2);
  EXPECT_EQ(log().count("Clocks & orbits port: Connection from 127.0.0.1 accepted"), 2);
}

TEST_F(EngineTest, RefusedPeerIsClosedAndNeverReplacesTheClient) {
  struct Row {
    const char* allow;
    const char* from;
    bool accepted;
  };
  const Row rows[] = {
      {"", "127.0.0.2", true},  // loopback by default
      {"127.0.0.1", "127.0.0.2", false},
      {"192.0.2.0/24", "127.0.0.2", false},
      {"*", "127.0.0.2", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.allow);
    // The current client always comes from 127.0.0.1, allowed by each list
    // but the TEST-NET one; there the current client is refused as well.
    const bool firstAllowed = std::string(row.allow) != "192.0.2.0/24";
    makeEngine({{"logFile", "@/zeb.log"}, {"outFile_1", "@/corr1.txt"}, {"clkAllow", row.allow}});
    engine->slotNewEph(fake("G02"), 1);
    engine->start();
    ClockClient first(t_zebAccess::clockPort(*engine));
    if (firstAllowed)
      ASSERT_TRUE(waitUntil([&] { return logHas("Connection from 127.0.0.1 accepted"); }));
    else
      ASSERT_TRUE(waitUntil([&] { return logHas("Connection from 127.0.0.1 refused"); }));

    ClockClient other(t_zebAccess::clockPort(*engine), QHostAddress(QString::fromLatin1(row.from)));
    const QByteArray verdict = QByteArray("Connection from ") + row.from +
                               (row.accepted ? " accepted" : " refused");
    ASSERT_TRUE(waitUntil([&] { return logHas(verdict); }));
    if (!row.accepted) {
      EXPECT_TRUE(waitUntil([&] { return other.closedByPeer(); }));
      if (firstAllowed) {
        first.send(kEpoch0 + satLine("G02"));
        EXPECT_TRUE(waitUntil([&] { return fileLines(path("corr1.txt")).size() == 1; }));
      }
      EXPECT_FALSE(log().contains(QByteArray("Connection from ") + row.from + " accepted"));
    }
    stopEngine();
  }
}

// Log, files, proxy //////////////////////////////////////////////////////////

TEST_F(EngineTest, LogLinesCarryAStampErrorLinesDoNot) {
  makeEngine({{"logFile", "@/zeb.log"}});
  QList<QByteArray> messages;  // received in this thread, whichever thread emitted
  QObject receiver;
  QObject::connect(engine->core(), &t_engineCore::newMessage, &receiver,
                   [&](const QByteArray& m) { messages.append(m); });
  ByteSignal errors(engine->core(), &t_engineCore::error);
  engine->start();
  ASSERT_TRUE(waitUntil([&] { return logHas("============ Start ZEB ============"); }));
  engine->slotMessage("Broadcaster: Connection opened");
  engine->slotError("Broadcaster: Connect timeout");
  ASSERT_TRUE(waitUntil([&] { return logHas("Broadcaster: Connect timeout"); }));
  const QStringList lines = fileLines(path("zeb.log"));
  const QRegularExpression stamped(QStringLiteral(R"(^\d\d-\d\d-\d\d \d\d:\d\d:\d\d (.*)$)"));
  const auto find = [&](const QString& text) {
    for (const QString& l : lines)
      if (l.endsWith(text)) return l;
    return QString();
  };
  const QString banner = find("============ Start ZEB ============");
  EXPECT_EQ(stamped.match(banner).captured(1), "============ Start ZEB ============");
  EXPECT_TRUE(stamped.match(find("Broadcaster: Connection opened")).hasMatch());
  EXPECT_EQ(find("Broadcaster: Connect timeout"), "Broadcaster: Connect timeout");
  EXPECT_TRUE(waitUntil([&] { return messages.contains("============ Start ZEB ============"); }));
  EXPECT_TRUE(waitUntil([&] { return messages.contains("Broadcaster: Connection opened"); }));
  ASSERT_TRUE(waitUntil([&] { return errors.size() == 1; }));
  EXPECT_EQ(errors.values.at(0), "Broadcaster: Connect timeout");
  // The stamp is UTC.
  QDateTime stamp = QDateTime::fromString("20" + banner.left(17), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
  stamp.setTimeSpec(Qt::UTC);
  EXPECT_LT(std::abs(stamp.secsTo(QDateTime::currentDateTimeUtc())), 120);
}

TEST_F(EngineTest, FilesAppendOnlyWithFileAppend2) {
  const struct {
    QVariant fileAppend;
    bool keeps;
  } rows[] = {{0, false}, {1, false}, {"two", false}, {2, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fileAppend.toString().toStdString());
    settings = std::make_unique<testsupport::TempSettings>();
    // The correction log is named as given: a variable reference stays literal.
    const char* correctionLog = "corr_${ZEB_NO_SUCH_VARIABLE}.txt";
    for (const char* name : {"zeb.log", "echo.txt", correctionLog}) {
      QFile old(path(name));
      ASSERT_TRUE(old.open(QIODevice::WriteOnly));
      old.write("old line\n");
    }
    settings->set("logFile", path("zeb.log"));
    settings->set("inpEcho", path("echo.txt"));
    settings->set("outFile_1", path(correctionLog));
    settings->set("fileAppend", row.fileAppend);
    engine = std::make_unique<t_zeb>();
    engine->slotNewEph(fake("G02"), 1);
    auto client = startWithClient();
    client->send(kEpoch0 + satLine("G02"));
    engine->slotMessage("next");
    ASSERT_TRUE(waitUntil([&] { return readFile(path("zeb.log")).contains(" next\n"); }));
    // One correction line after the old one, or alone.
    ASSERT_TRUE(waitUntil([&] { return fileLines(path(correctionLog)).size() == (row.keeps ? 2 : 1); }));
    client.reset();
    engine.reset();
    EXPECT_EQ(readFile(path("zeb.log")).startsWith("old line\n"), row.keeps);
    EXPECT_EQ(readFile(path("echo.txt")).startsWith("old line\n"), row.keeps);
    const QStringList corrections = fileLines(path(correctionLog));
    EXPECT_EQ(corrections.first() == "old line", row.keeps);
    EXPECT_TRUE(corrections.last().contains(" G02 ")) << corrections.last().toStdString();
    EXPECT_TRUE(readFile(path("zeb.log")).contains(" next\n"));
  }
}

TEST_F(EngineTest, PasswordNeverLoggedPlainStoreSaidOnce) {
  makeEngine({{"logFile", "@/zeb.log"}, {"mountpoint_1", "ZEB1"}, {"password1", "s3cret-pw"}});
  settle(*engine);
  engine->slotMessage("after construction");
  ASSERT_TRUE(waitUntil([&] { return logHas("after construction"); }));
  const QByteArray text = log();
  EXPECT_FALSE(text.contains("s3cret-pw"));
  EXPECT_EQ(text.count("plain settings store"), zebSettings::credentialStoreAvailable() ? 0 : 1);
}

TEST_F(EngineTest, ClockPortStaysDirectBehindASocksProxy) {
  // Nothing listens on the proxy port: anything that went through it fails.
  makeEngine({{"logFile", "@/zeb.log"}, {"outFile_1", "@/corr1.txt"},
              {"proxyHost", "127.0.0.1"}, {"proxyPort", "1"}});
  EXPECT_EQ(QNetworkProxy::applicationProxy().type(), QNetworkProxy::Socks5Proxy);
  EXPECT_EQ(QNetworkProxy::applicationProxy().port(), 1);
  engine->slotNewEph(fake("G02"), 1);
  ASSERT_NE(t_zebAccess::clockPort(*engine), 0);
  auto client = startWithClient();
  client->send(kEpoch0 + satLine("G02"));
  EXPECT_TRUE(waitUntil([&] { return fileLines(path("corr1.txt")).size() == 1; }));
}

// Reader and stop ////////////////////////////////////////////////////////////

TEST_F(EngineTest, ErrorLineStopsTheEphemerisReader) {
  QTcpServer ephServer;
  ASSERT_TRUE(ephServer.listen(QHostAddress::LocalHost, 0));
  makeEngine({{"logFile", "@/zeb.log"}, {"ephHost", "127.0.0.1"},
              {"ephPort", QString::number(ephServer.serverPort())}});
  IntSignal ephBytes(engine->core(), &t_engineCore::newEphBytes);
  ByteSignal errors(engine->core(), &t_engineCore::error);
  engine->start();
  ASSERT_TRUE(waitUntil([&] { return ephServer.hasPendingConnections(); }));
  QTcpSocket* peer = ephServer.nextPendingConnection();
  const QByteArray record = testsupport::kGpsG32Record;
  peer->write(record);
  ASSERT_TRUE(waitUntil([&] { return ephBytes.size() == 1; }));
  EXPECT_EQ(ephBytes.at(0), record.size());

  engine->slotError("Broadcaster: Connect timeout");
  EXPECT_TRUE(waitUntil([&] { return errors.size() == 1; }));
  EXPECT_TRUE(waitUntil([&] {
    peer->waitForReadyRead(5);
    return peer->state() == QAbstractSocket::UnconnectedState;
  }));
  peer->write(record);
  pump(300);
  EXPECT_EQ(ephBytes.size(), 1);
  EXPECT_FALSE(ephServer.hasPendingConnections());  // and it does not come back
  EXPECT_TRUE(fileLines(path("zeb.log")).contains("Broadcaster: Connect timeout"));
}

TEST_F(EngineTest, ReaderGoesOnAfterAnErrorWithoutAnOwnerThatRestarts) {
  QTcpServer ephServer;
  ASSERT_TRUE(ephServer.listen(QHostAddress::LocalHost, 0));
  makeEngine({{"ephHost", "127.0.0.1"}, {"ephPort", QString::number(ephServer.serverPort())}});
  engine->setStopReaderOnError(false);
  IntSignal ephBytes(engine->core(), &t_engineCore::newEphBytes);
  engine->start();
  ASSERT_TRUE(waitUntil([&] { return ephServer.hasPendingConnections(); }));
  QTcpSocket* peer = ephServer.nextPendingConnection();
  engine->slotError("Broadcaster: Connect timeout");
  const QByteArray record =
      "R04 2008 07 22 08 15 14  4.76110726595e-05  0.00000000000e+00  2.88600000000e+04\n"
      " -1.76267827148e+04 -4.64202880859e-01  1.86264514923e-09  0.00000000000e+00\n"
      " -1.79631489258e+04 -3.41343879700e-01 -2.79396772385e-09  6.00000000000e+00\n"
      " -4.20270556641e+03  3.50097942352e+00  0.00000000000e+00  0.00000000000e+00\n";
  peer->write(record);
  EXPECT_TRUE(waitUntil([&] { return ephBytes.size() == 1; }));
}

TEST_F(EngineTest, StopEndsEveryWaitPromptly) {
  struct Row {
    const char* what;
    bool client;
    bool pendingCaster;
  };
  const Row rows[] = {
      {"idle", false, false},
      {"client connected, inside an epoch", true, false},
      {"caster that never answers the upload request", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FakeCaster silent(false);
    std::map<QString, QVariant> values = kFileCaster;
    if (row.pendingCaster) {
      values["mountpoint_1"] = "ZEB1";
      values["outHost1"] = "127.0.0.1";
      values["outPort1"] = QString::number(silent.port());
    }
    makeEngine(values);
    engine->slotNewEph(fake("G02"), 1);
    std::unique_ptr<ClockClient> client;
    if (row.client) {
      client = startWithClient();
      client->send(row.pendingCaster ? kEpoch0 + satLine("G02") : kEpoch0);
      if (row.pendingCaster) ASSERT_TRUE(waitUntil([&] { return silent.requests() == 1; }));
      else ASSERT_TRUE(waitUntil([&] { return readFile(path("echo.txt")) == kEpoch0; }));
    } else {
      engine->start();
      ASSERT_TRUE(waitUntil([&] { return logHas("Start ZEB"); }));
    }
    QElapsedTimer timer;
    timer.start();
    engine->requestStop();
    // The design stops every thread within 10 ms; twice that is the bound.
    EXPECT_TRUE(engine->wait(20)) << "still running after " << timer.elapsed() << " ms";
    std::printf("[ stop      ] %s: %lld ms\n", row.what, static_cast<long long>(timer.elapsed()));
    engine.reset();
  }
}

// Headless program ///////////////////////////////////////////////////////////

TEST(Headless, TerminationSignalsEndInOrderWithStatus0) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    testsupport::TempSettings settings;
    const QString logFile = settings.path() + QStringLiteral("/zeb.log");
    settings.set("logFile", logFile);
    settings.set("ephHost", "127.0.0.1");
    settings.set("ephPort", "1");
    QProcess zeb;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), settings.path());
#if defined(__SANITIZE_THREAD__)
    env.insert(QStringLiteral("TSAN_OPTIONS"), QStringLiteral("ignore_noninstrumented_modules=1"));
#endif
    zeb.setProcessEnvironment(env);
    zeb.start(QString::fromUtf8(ZEB_BINARY), {QStringLiteral("-nw")});
    ASSERT_TRUE(zeb.waitForStarted(5000));
    ASSERT_TRUE(waitUntil([&] { return readFile(logFile).contains("============ Start ZEB ============"); },
                        10000))
        << zeb.readAllStandardError().constData();
    ::kill(pid_t(zeb.processId()), signal);
    ASSERT_TRUE(zeb.waitForFinished(10000));
    EXPECT_EQ(zeb.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(zeb.exitCode(), 0);
    EXPECT_TRUE(readFile(logFile).contains("============ Start ZEB ============"));
  }
}

TEST(Headless, UnansweredCredentialStoreCountsAsUnreachable) {
  // A session bus that accepts and never answers: the credential store probe
  // runs into its time limit, and the password stays in the plain store.
  testsupport::ensureApplication();
  testsupport::TempSettings settings;
  QLocalServer silentBus;
  ASSERT_TRUE(silentBus.listen(settings.path() + QStringLiteral("/bus")));
  std::vector<std::unique_ptr<QLocalSocket>> held;
  QObject::connect(&silentBus, &QLocalServer::newConnection, [&] {
    while (QLocalSocket* s = silentBus.nextPendingConnection()) held.emplace_back(s);
  });
  const QString logFile = settings.path() + QStringLiteral("/zeb.log");
  settings.set("logFile", logFile);
  settings.set("mountpoint_1", "ZEB1");
  settings.set("password1", "s3cret-pw");
  QProcess zeb;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), settings.path());
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
             QStringLiteral("unix:path=") + silentBus.fullServerName());
#if defined(__SANITIZE_THREAD__)
  env.insert(QStringLiteral("TSAN_OPTIONS"), QStringLiteral("ignore_noninstrumented_modules=1"));
#endif
  zeb.setProcessEnvironment(env);
  zeb.start(QString::fromUtf8(ZEB_BINARY), {QStringLiteral("-nw")});
  ASSERT_TRUE(zeb.waitForStarted(5000));
  ASSERT_TRUE(waitUntil([&] { return readFile(logFile).contains("============ Start ZEB ============"); },
                      20000))
      << zeb.readAllStandardError().constData();
  ::kill(pid_t(zeb.processId()), SIGTERM);
  ASSERT_TRUE(waitUntil([&] { return zeb.state() == QProcess::NotRunning; }, 10000));
  const QByteArray text = readFile(logFile);
  EXPECT_EQ(text.count("upload password kept in the plain settings store"), 1) << text.constData();
  EXPECT_FALSE(text.contains("s3cret-pw"));
}

// Real data //////////////////////////////////////////////////////////////////

namespace {

// Records of the ephemeris stream with the GPS time they become available.
struct t_streamRecord {
  double available{};  // [s of week 2243]
  QStringList lines;
};

std::vector<t_streamRecord> readEphemerisStream(const QString& dir) {
  std::vector<t_streamRecord> records;
  const QStringList stream = QString::fromLatin1(readFile(dir + "/ephemeris-stream.txt")).split('\n');
  const QStringList schedule =
      QString::fromLatin1(readFile(dir + "/ephemeris-schedule.txt")).split('\n', Qt::SkipEmptyParts);
  int line = 0;
  for (const QString& entry : schedule) {
    const QStringList f = entry.split(' ', Qt::SkipEmptyParts);
    if (f.size() < 2 || line >= stream.size()) break;
    t_streamRecord record;
    record.available = (f[0].toInt() - 2243) * 604800.0 + f[1].toDouble();
    const int count = stream[line].split(' ', Qt::SkipEmptyParts).value(0).contains('R') ? 4 : 8;
    record.lines = stream.mid(line, count);
    line += count;
    records.push_back(record);
  }
  return records;
}

}  // namespace

TEST_F(EngineTest, RealDayCorrectionsAreMetres) {
  const QString dir = testsupport::dataDir();
  if (dir.isEmpty()) GTEST_SKIP() << "real GNSS data not found (set ZEB_TEST_DATA)";
  const QString day = dir + "/2023-001";
  const std::vector<t_streamRecord> records = readEphemerisStream(day);
  ASSERT_GT(records.size(), 1000u);
  // The SP3 epochs of the first two hours, as the real-time engine sends them.
  std::vector<std::pair<double, QByteArray>> epochs;
  for (const QByteArray& line : readFile(day + "/COD0OPSFIN_20230010000_01D_05M_ORB.SP3").split('\n')) {
    if (line.startsWith("* ")) {
      if (epochs.size() == 25) break;
      const QList<QByteArray> f = line.simplified().split(' ');
      epochs.push_back({f[4].toInt() * 3600.0 + f[5].toInt() * 60.0, line + '\n'});
    } else if (line.startsWith('P') && !epochs.empty()) {
      epochs.back().second += line + '\n';
    }
  }
  ASSERT_EQ(epochs.size(), 25u);

  makeEngine(kFileCaster);
  auto client = startWithClient();
  size_t next = 0;
  for (const auto& [seconds, text] : epochs) {
    for (; next < records.size() && records[next].available <= seconds; ++next) {
      t_eph* eph = records[next].lines[0].startsWith('R') ? static_cast<t_eph*>(new t_ephGlo)
                                                          : static_cast<t_eph*>(new t_ephGPS);
      eph->parseLines(records[next].lines);
      engine->slotNewEph(eph, 1);
    }
    const int before = fileLines(path("corr1.txt")).size();
    client->send(text);
    ASSERT_TRUE(waitUntil([&] { return fileLines(path("corr1.txt")).size() > before; }));
    pump(30);  // the rest of the epoch's lines
  }

  std::map<char, std::array<double, 5>> sums;  // n, clock^2, radial^2, along^2, cross^2
  for (const QString& text : fileLines(path("corr1.txt"))) {
    const t_line l = parseLine(text);
    auto& s = sums[l.sat.at(0).toLatin1()];
    s[0] += 1;
    s[1] += l.clock * l.clock;
    s[2] += l.radial * l.radial;
    s[3] += l.along * l.along;
    s[4] += l.cross * l.cross;
  }
  const auto rms = [&](char system, int k) { return std::sqrt(sums[system][k] / sums[system][0]); };
  EXPECT_GE(sums['G'][0], 25 * 28);
  EXPECT_GE(sums['R'][0], 25 * 15);
  std::printf("[ real day  ] GPS rms clock %.2f radial %.2f along %.2f cross %.2f m; "
              "GLONASS rms clock %.2f radial %.2f along %.2f cross %.2f m\n",
              rms('G', 1), rms('G', 2), rms('G', 3), rms('G', 4), rms('R', 1), rms('R', 2),
              rms('R', 3), rms('R', 4));
  // About twice the figures measured on this window (GPS 4.77, 1.20, 0.77,
  // 0.57 m; GLONASS 12.29, 2.02, 2.02, 1.16 m), so that a fault of a metre
  // in the orbit or of a few metres in the clock shows.
  const char* names[] = {"", "clock", "radial", "along", "cross"};
  const std::map<char, std::array<double, 5>> bounds = {{'G', {0, 10.0, 2.5, 1.6, 1.2}},
                                                        {'R', {0, 25.0, 4.0, 4.0, 2.4}}};
  for (const auto& [system, bound] : bounds)
    for (int k = 1; k <= 4; ++k) {
      SCOPED_TRACE(std::string(1, system) + " " + names[k]);
      EXPECT_LT(rms(system, k), bound[size_t(k)]);
    }
}

// One set from two sources: the RINEX server's record and the RTCM 3
// message of the same set are one set (kept once); the same IOD and epoch
// with another clock is a conflict, and the first is kept.
TEST(EphemerisTable, SameSetFromTwoSourcesIsKeptOnce) {
  const QString dir = testsupport::dataDir();
  if (dir.isEmpty()) GTEST_SKIP() << "real data not found (set ZEB_TEST_DATA)";
  QFile rtcmFile(dir + QStringLiteral("/2023-001/ephemeris-stream.rtcm3"));
  QFile textFile(dir + QStringLiteral("/2023-001/ephemeris-stream.txt"));
  ASSERT_TRUE(rtcmFile.open(QIODevice::ReadOnly) && textFile.open(QIODevice::ReadOnly));
  t_rtcm3Reader reader;
  reader.setCurrentTime(2242, 597584.0);
  std::vector<std::unique_ptr<t_eph>> decoded;
  const QByteArray rtcm = rtcmFile.readAll();
  reader.addBytes(rtcm.constData(), rtcm.size(), decoded);
  ASSERT_EQ(decoded.size(), 7303u);
  // The stream file's first GPS record (G21) and first GLONASS record (R01)
  // are the sets of the first 1019 and 1020 frames.
  const QStringList lines = QString::fromLatin1(textFile.readAll()).split(QLatin1Char('\n'));
  QStringList g21 = lines.mid(0, 8);
  qsizetype r = 0;
  while (r < lines.size() && !lines[r].startsWith(QLatin1String("R01 "))) ++r;
  if (r == lines.size()) r = -1;
  ASSERT_GT(r, 0);
  QStringList r01 = lines.mid(r, 4);
  auto find = [&](const char* id) -> t_eph* {
    for (const auto& e : decoded)
      if (e->satId() == QLatin1String(id)) return e.get();
    return nullptr;
  };
  struct Case {
    const char* id;
    QStringList rinex;
  };
  for (const Case& c : {Case{"G21", g21}, Case{"R01", r01}}) {
    SCOPED_TRACE(c.id);
    std::unique_ptr<t_eph> fromRinex;
    if (c.id[0] == 'G') fromRinex = std::make_unique<t_ephGPS>();
    else fromRinex = std::make_unique<t_ephGlo>();
    fromRinex->parseLines(c.rinex);
    t_eph* message = find(c.id);
    ASSERT_NE(message, nullptr);
    const double now = gpsTotal(fromRinex->epochWeek(), fromRinex->epochSeconds());
    t_ephTable table;
    ASSERT_EQ(table.add(std::move(fromRinex), now), t_ephTable::t_added::stored);
    auto copyOf = [](const t_eph& e) -> std::unique_ptr<t_eph> {
      if (auto* g = dynamic_cast<const t_ephGPS*>(&e)) return std::make_unique<t_ephGPS>(*g);
      return std::make_unique<t_ephGlo>(dynamic_cast<const t_ephGlo&>(e));
    };
    EXPECT_EQ(table.add(copyOf(*message), now), t_ephTable::t_added::duplicate);
    std::unique_ptr<t_eph> other = copyOf(*message);
    if (auto* g = dynamic_cast<t_ephGPS*>(other.get())) g->af0 += 1e-9;  // 30 cm
    else dynamic_cast<t_ephGlo*>(other.get())->tauN += 1e-9;
    EXPECT_EQ(table.add(std::move(other), now), t_ephTable::t_added::conflict);
    const auto& rejected = table.rejections();
    EXPECT_EQ(rejected[size_t(t_ephRejection::duplicate)], 1u);
    EXPECT_EQ(rejected[size_t(t_ephRejection::conflict)], 1u);
    t_eph* kept = table.newest(c.id[0], QString::fromLatin1(c.id + 1).toInt());
    ASSERT_NE(kept, nullptr);
    double p[3], v[3], clock = 0.0;
    ASSERT_TRUE(kept->standardState(kept->referenceWeek(), kept->referenceSeconds(), p, v, clock));
    double q[3], w[3], clock2 = 0.0;
    ASSERT_TRUE(message->standardState(kept->referenceWeek(), kept->referenceSeconds(), q, w, clock2));
    EXPECT_NEAR(clock, clock2, 1e-12);  // the first, not the conflicting one
  }
}

namespace {

// An NTRIP caster stand-in for one download: answers the first request with
// "ICY 200 OK" and then sends what the test gives it.
class UpstreamCaster {
 public:
  UpstreamCaster() {
    server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
      while (QTcpSocket* s = server.nextPendingConnection()) {
        client = s;
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
          request += s->readAll();
          if (!answered && request.contains("\r\n\r\n")) {
            s->write("ICY 200 OK\r\n");
            answered = true;
          }
        });
      }
    });
  }
  quint16 port() const { return server.serverPort(); }
  void send(const QByteArray& bytes) {
    if (client) client->write(bytes);
  }

  QTcpServer server;
  QTcpSocket* client{};
  QByteArray request;
  bool answered{};
};

// The decoded corrections of the upstream file: "G05" at GPS seconds -> values.
using UpstreamValues = std::map<std::pair<QString, double>, SsrSatCorrection>;

}  // namespace

// The real day's IGS SSR upstream stream (centre of mass) downloaded over
// NTRIP, rebuilt into precise orbits and clocks and corrected again into an
// IGS-SSR stream: its correction log carries the upstream's own corrections
// back, within the log's millimetre, for every satellite whose set the engine
// chooses as the upstream did. Galileo, for which no ephemeris is given, is
// left out and counted; the stream starts in the middle of a frame.
TEST_F(EngineTest, UpstreamStreamRebuiltAndCorrectedAgain) {
  const QString dir = testsupport::dataDir();
  if (dir.isEmpty()) GTEST_SKIP() << "real GNSS data not found (set ZEB_TEST_DATA)";
  const QString day = dir + "/2023-001";
  const std::vector<t_streamRecord> records = readEphemerisStream(day);
  const QByteArray stream = readFile(day + "/ssr-upstream-igs-com.rtcm3");
  ASSERT_FALSE(stream.isEmpty());
  // Frames of the first 20 epochs (10 min), six per epoch.
  constexpr int kEpochs = 20;
  std::vector<QByteArray> epochBytes(kEpochs);
  UpstreamValues upstream;
  int at = 0;
  for (int frame = 0; frame < 6 * kEpochs; ++frame) {
    const int size = ((uint8_t(stream[at + 1]) & 3) << 8 | uint8_t(stream[at + 2])) + 6;
    epochBytes[size_t(frame / 6)] += stream.mid(at, size);
    SsrStdMessage m;
    ASSERT_TRUE(decodeSsrPayload(reinterpret_cast<const unsigned char*>(stream.constData()) + at + 3,
                                 size_t(size - 6), m));
    const char letter = m.system == SsrSystem::gps ? 'G' : m.system == SsrSystem::glonass ? 'R' : 'E';
    for (const SsrSatCorrection& s : m.sats) {
      SsrSatCorrection& v = upstream[{QStringLiteral("%1%2").arg(letter).arg(s.id, 2, 10, QLatin1Char('0')),
                                      double(m.header.epochTime)}];
      if (m.kind == SsrKind::orbit) {
        v.iod = s.iod;
        v.radial = s.radial;
        v.alongTrack = s.alongTrack;
        v.crossTrack = s.crossTrack;
      } else {
        v.clockC0 = s.clockC0;
      }
    }
    at += size;
  }

  UpstreamCaster caster;
  makeEngine({{"logFile", "@/zeb.log"},
              {"outFile_1", "@/corr1.txt"},
              {"format_1", "IGS-SSR"},
              {"preciseSource", "ntrip"},
              {"preciseHost", "127.0.0.1"},
              {"precisePort", QString::number(caster.port())},
              {"preciseMountpoint", "SSRA00ZEB0"}});
  engine->start();
  t_zebAccess::run(*engine, [](t_engineCore&) {});
  ASSERT_TRUE(waitUntil([&] { return caster.answered; }));
  EXPECT_TRUE(caster.request.startsWith("GET /SSRA00ZEB0 HTTP/1.0\r\n"));

  // A connection joined in the middle of a frame: noise and the head of a
  // frame come before the first whole one.
  caster.send(QByteArrayLiteral("noise") + epochBytes[1].left(40));
  size_t next = 0;
  for (int k = 0; k < kEpochs; ++k) {
    for (; next < records.size() && records[next].available <= 30.0 * k; ++next) {
      t_eph* eph = records[next].lines[0].startsWith('R') ? static_cast<t_eph*>(new t_ephGlo)
                                                          : static_cast<t_eph*>(new t_ephGPS);
      eph->parseLines(records[next].lines);
      engine->slotNewEph(eph, 1);
    }
    const int before = fileLines(path("corr1.txt")).size();
    caster.send(epochBytes[size_t(k)]);
    ASSERT_TRUE(waitUntil([&] { return fileLines(path("corr1.txt")).size() > before; })) << k;
  }

  int compared = 0, sameSet = 0;
  double worst = 0.0;
  for (const QString& text : fileLines(path("corr1.txt"))) {
    const t_line l = parseLine(text);
    const double seconds = text.split(QLatin1Char(' '), Qt::SkipEmptyParts).value(1).toDouble();
    const auto found = upstream.find({l.sat, seconds});
    ASSERT_NE(found, upstream.end()) << text.toStdString();
    ++compared;
    if (found->second.iod != l.iod) continue;  // the engine chose another set
    ++sameSet;
    for (const double d : {l.radial - found->second.radial, l.along - found->second.alongTrack,
                           l.cross - found->second.crossTrack, l.clock - found->second.clockC0})
      worst = std::max(worst, std::fabs(d));
  }
  std::printf("[ upstream  ] %d corrections, %d of the upstream's set, %.4f m at worst\n",
              compared, sameSet, worst);
  EXPECT_GE(compared, kEpochs * 45);
  EXPECT_GE(sameSet, compared * 95 / 100);
  EXPECT_LE(worst, 0.0011);
  // The clock port stays closed: the upstream is the precise source.
  EXPECT_EQ(engine->clockPort(), 0);
}
