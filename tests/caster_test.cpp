#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "secrets.h"
#include "testsupport.h"
#include "uploadsupport.h"
#include "zebcaster.h"

namespace {

using uploadtest::ChildProcess;
using uploadtest::EngineThread;
using uploadtest::eventually;
using uploadtest::Lines;

const QByteArray kOpened = "Broadcaster: Connection opened";
const QByteArray kBroken = "Broadcaster: Connection broken";
const QByteArray kTimeout = "Broadcaster: Connect timeout";
const QByteArray kAgent = "Source-Agent: NTRIP ZEB/1.0\r\n\r\n";
// Short limits for tests where the real ones do not matter [ms].
const t_zebcaster::WaitLimits kShort{300, 300, 300};

// Every Qt warning of a test run, from any thread: a cross-thread socket
// deletion or a write into a closed device shows up here.
std::mutex warningMutex;
QStringList warnings;
void recordWarning(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  std::lock_guard<std::mutex> lock(warningMutex);
  warnings << text;
}

// A monotonic clock shared by the stand-ins and the tests [ms].
qint64 nowMs() {
  static QElapsedTimer clock;
  if (!clock.isValid()) clock.start();
  return clock.elapsed();
}

// How a caster stand-in answers an upload request.
struct StandInBehaviour {
  QList<QByteArray> answer{"ICY 200 OK\r\n"};  // pieces, 50 ms apart
  bool closeAtOnce{};       // close on accept, before reading anything
  bool closeAfterAnswer{};
  bool silent{};            // read, never answer
  bool stallAfterAnswer{};  // stop reading once answered
  // As casters built on RTKLIB: "ERROR - Bad Mountpoint" to "SOURCE pw /M".
  bool bareMountpointOnly{};
};

// Caster stand-in on 127.0.0.1: records every upload connection and answers
// its request as told. Direct connections only, whatever proxy the test set.
class StandIn : public QObject {
 public:
  using Behaviour = StandInBehaviour;
  struct Upload {
    QTcpSocket* socket{};
    QByteArray received;
    QHostAddress peer;
    bool closed{};
    qint64 atMs{};  // [ms] when the connection came (nowMs)
  };

  explicit StandIn(Behaviour behaviour = {}, quint16 atPort = 0) : behaviour(std::move(behaviour)) {
    server.setProxy(QNetworkProxy::NoProxy);
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost, atPort));
    connect(&server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server.nextPendingConnection()) accept(socket);
    });
  }
  quint16 port() const { return server.serverPort(); }
  int count() const { return int(uploads.size()); }
  Upload& upload(int i) { return *uploads.at(size_t(i)); }
  QByteArray payload(int i) {  // what came after the request
    const QByteArray& all = upload(i).received;
    const int end = all.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : all.mid(end + 4);
  }
  void closeAll() {
    for (auto& u : uploads) u->socket->close();
  }
  void shutDown() {  // the caster goes down: no listening, no connections
    server.close();
    closeAll();
  }

 private:
  void accept(QTcpSocket* socket) {
    auto u = std::make_unique<Upload>();
    Upload* up = u.get();
    up->socket = socket;
    up->peer = socket->peerAddress();
    up->atMs = nowMs();
    uploads.push_back(std::move(u));
    connect(socket, &QTcpSocket::disconnected, this, [up] { up->closed = true; });
    if (behaviour.closeAtOnce) {
      socket->close();
      return;
    }
    auto answered = std::make_shared<bool>(false);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, up, answered] {
      up->received += socket->readAll();
      if (*answered || behaviour.silent || !up->received.contains("\r\n\r\n")) return;
      *answered = true;
      const QByteArray first = up->received.left(up->received.indexOf("\r\n"));
      if (behaviour.bareMountpointOnly && first.startsWith("SOURCE ") && first.contains(" /")) {
        socket->write("ERROR - Bad Mountpoint\r\n");
        socket->disconnectFromHost();
        return;
      }
      for (int i = 0; i < behaviour.answer.size(); ++i)
        QTimer::singleShot(50 * i, socket, [socket, piece = behaviour.answer[i]] {
          socket->write(piece);
        });
      QTimer::singleShot(50 * int(behaviour.answer.size()), socket, [this, socket] {
        if (behaviour.closeAfterAnswer) socket->disconnectFromHost();
        if (behaviour.stallAfterAnswer) {
          socket->setReadBufferSize(1);
          socket->disconnect(this);
        }
      });
    });
  }

  Behaviour behaviour;
  std::vector<std::unique_ptr<Upload>> uploads;
  QTcpServer server;  // after uploads: its sockets report into them until they go
};

// Sets the process-wide proxy for one test and switches it off again.
// (Asking Qt for the proxy in force would start the system proxy lookup.)
class ApplicationProxy {
 public:
  explicit ApplicationProxy(quint16 port) {
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), port));
  }
  ~ApplicationProxy() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }
};


quint16 unusedPort() {
  QTcpServer probe;
  probe.setProxy(QNetworkProxy::NoProxy);
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();  // free again once probe is gone
}

// Qt never sends connections to "localhost" or a loopback address through the
// application proxy, so proxy tests name the caster by this machine's name.
QString proxiedHostName() {
  const QString name = QHostInfo::localHostName();
  if (name.isEmpty() || name.startsWith(QLatin1String("localhost"))) return QString();
  return QHostInfo::fromName(name).addresses().isEmpty() ? QString() : name;
}

// Every password a test used: no caster line may hold one.
QList<QByteArray>& passwordsUsed() {
  static QList<QByteArray> used;
  return used;
}

QVariantMap casterSettings(int index, quint16 port, const QString& password = {}) {
  const QString n = QString::number(index);
  if (password.size() >= 3) passwordsUsed() << password.toUtf8();
  return {{"outHost" + n, "127.0.0.1"}, {"outPort" + n, QString::number(port)},
          {"password" + n, password}};
}

class CasterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::ensureApplication();
    {
      std::lock_guard<std::mutex> lock(warningMutex);
      warnings.clear();
    }
    previousHandler = qInstallMessageHandler(recordWarning);
  }
  void TearDown() override {
    qInstallMessageHandler(previousHandler);
    for (const QByteArray& line : uploadtest::everyLine())
      for (const QByteArray& password : passwordsUsed())
        EXPECT_FALSE(line.contains(password)) << line.toStdString();
    uploadtest::everyLine().clear();
    std::lock_guard<std::mutex> lock(warningMutex);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
  }
  QtMessageHandler previousHandler{};
};

// Without a mountpoint the stream never connects; with one the first call
// connects, later calls cost nothing.
TEST_F(CasterTest, UploadOnlyWithAMountpoint) {
  struct Case { const char* mountpoint; int uploads; };
  const Case cases[] = {{"", 0}, {"CLCK1", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mountpoint);
    StandIn standIn;
    testsupport::TempSettings settings(casterSettings(1, standIn.port()));
    EngineThread engine;
    t_zebcaster* caster = engine.add(c.mountpoint, 1);
    Lines lines(caster);
    EXPECT_FALSE(engine.accepted(caster));
    EXPECT_EQ(engine.status(caster).state, t_casterState::off);
    engine.call([&] {
      caster->ensureConnected();
      caster->ensureConnected();
    });
    if (c.uploads) {
      ASSERT_TRUE(eventually([&] { return engine.accepted(caster); }));
    }
    QTest::qWait(50);
    EXPECT_EQ(standIn.count(), c.uploads);
    EXPECT_EQ(engine.status(caster).state, c.uploads ? t_casterState::accepted : t_casterState::off);
    EXPECT_TRUE(lines.errors.isEmpty());
    EXPECT_EQ(lines.count(kOpened), c.uploads);
  }
}

// The request of each version byte for byte, one epoch per sendBytes (NTRIP
// 2.0: one chunk), and the terminating chunk when the upload is closed.
TEST_F(CasterTest, RequestBytesFramesAndClose) {
  const QByteArray post2 =
      "POST /CLCK2 HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\nNtrip-Version: Ntrip/2.0\r\n"
      "User-Agent: NTRIP ZEB/" ZEB_VERSION "\r\nAuthorization: Basic " +
      QByteArray("zeb-user:s3cr t!").toBase64() +
      "\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    int index;
    int version;
    const char* mountpoint;
    QString password;
    QByteArray request;
    QByteArray framing;  // of the two epochs, then the close
  };
  // Two frames (RTCM v3: 0xD3, length, payload, CRC) in the first epoch, one in the second.
  const QByteArray epoch1("\xd3\x00\x01\x42\x01\x02\x03\xd3\x00\x00\x47\xea\x4b", 13);
  const QByteArray epoch2("\xd3\x00\x02\x11\x22\x33\x44\x55", 8);
  const Case cases[] = {
      {"v1, empty password", 1, 1, "CLCK1", "", "SOURCE  /CLCK1\r\n" + kAgent, epoch1 + epoch2},
      // Latin-1 where possible, one "?" per other character.
      {"v1, Latin-1", 1, 1, "M\u00e4", QString::fromUtf8("p\u00e4ss\u20ac\U0001F600x"),
       "SOURCE p\xe4ss??x /M\xe4\r\n" + kAgent, epoch1 + epoch2},
      {"v2", 2, 2, "CLCK2", "s3cr t!", post2,
       "d\r\n" + epoch1 + "\r\n8\r\n" + epoch2 + "\r\n0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn standIn(c.version == 2 ? StandIn::Behaviour{{"HTTP/1.1 200 OK\r\n\r\n"}}
                                   : StandIn::Behaviour{});
    // The other stream's settings point nowhere: the index selects the keys.
    testsupport::TempSettings settings(casterSettings(c.index, standIn.port(), c.password));
    settings.set(QStringLiteral("outPort%1").arg(3 - c.index), QString::number(unusedPort()));
    settings.set(QStringLiteral("ntripVersion_%1").arg(c.index), c.version);
    settings.set(QStringLiteral("user_%1").arg(c.index), "zeb-user");
    EngineThread engine;
    t_zebcaster* caster = engine.add(c.mountpoint, c.index);
    Lines lines(caster);
    engine.call([&] { caster->ensureConnected(); });
    ASSERT_TRUE(eventually([&] { return engine.accepted(caster); }));
    const t_casterStatus before = engine.status(caster);
    EXPECT_EQ(before.lastUploadMs, 0);
    EXPECT_EQ(before.downSinceMs, 0);  // accepted: up
    EXPECT_EQ(before.lastFailure, t_casterFailure::none);
    const qint64 sentFrom = QDateTime::currentMSecsSinceEpoch();
    engine.call([&] {
      caster->sendBytes(epoch1.constData(), int(epoch1.size()));
      caster->sendBytes(epoch2.constData(), int(epoch2.size()));
      caster->ensureConnected();  // accepted: no second attempt
    });
    const t_casterStatus status = engine.status(caster);
    EXPECT_EQ(status.framesSent, 3u);
    EXPECT_EQ(status.bytesSent, uint64_t(epoch1.size() + epoch2.size()));
    EXPECT_EQ(status.attempts, 1u);
    EXPECT_GE(status.lastUploadMs, sentFrom);  // wall clock, for "last upload N s ago"
    EXPECT_LE(status.lastUploadMs, QDateTime::currentMSecsSinceEpoch());
    EXPECT_EQ(uploadtest::noDelayTowards(standIn.port()), 1);  // one write per epoch leaves at once
    engine.call([&] { caster->closeUpload(); });
    EXPECT_FALSE(engine.accepted(caster));
    QByteArray request = c.request;
    request.replace("%PORT%", QByteArray::number(standIn.port()));
    ASSERT_TRUE(eventually([&] { return standIn.upload(0).closed; }));
    EXPECT_EQ(standIn.upload(0).received, request + c.framing);
    EXPECT_EQ(standIn.count(), 1);
    EXPECT_TRUE(lines.errors.isEmpty());
    EXPECT_EQ(lines.count(kOpened), 1);
    EXPECT_TRUE(lines.has("Broadcaster: " + QByteArray(c.mountpoint).left(1)));
  }
}

// What the first answer line (NTRIP 1.0) or the answer header (NTRIP 2.0)
// must hold; bad answers end with a line naming the stream and the reason.
TEST_F(CasterTest, AnswerRule) {
  struct Case {
    const char* name;
    int version;
    StandIn::Behaviour behaviour;
    bool accepted;
    QByteArray why;  // part of the stream's line
    t_casterFailure failure;  // as the status gives it
  };
  const QByteArray longGarbage(8000, 'x');
  const QByteArray tenMegabytes(10 << 20, 'y');
  QByteArray endlessHeader = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 2000; ++i) endlessHeader += "X-Filler: " + QByteArray::number(i) + "\r\n";
  QByteArray longLines;
  for (int i = 0; i < 10; ++i) longLines += "X-Long: " + QByteArray(4000, 'z') + "\r\n";
  const Case cases[] = {
      {"v1 status line", 1, {{"ICY 200 OK\r\n"}}, true, "accepted by 127.0.0.1", t_casterFailure::none},
      {"v1 OK without line feed, held open", 1, {{"OK"}}, false,
       "no complete answer within 300 ms after \"OK\"", t_casterFailure::timeout},
      {"v1 status line in pieces", 1, {{"ICY 20", "0 O", "K\r\n"}}, true, "", t_casterFailure::none},
      {"v1 HTTP answer", 1, {{"HTTP/1.0 200 OK\r\nServer: x\r\n\r\n"}}, true, "", t_casterFailure::none},
      {"v1 error line", 1, {{"ERROR - Bad Password\r\n"}, false, true}, false,
       ": CLCK1: 127.0.0.1:%PORT%: refused: ERROR - Bad Password, next attempt in 1 s", t_casterFailure::answer},
      {"v1 error line held open", 1, {{"ERROR - Bad Password\r\n"}}, false, "ERROR - Bad Password", t_casterFailure::answer},
      // Lines that hold "OK" without being an acceptance.
      {"v1 token error", 1, {{"ERROR - INVALID TOKEN\r\n"}}, false, "refused: ERROR - INVALID TOKEN", t_casterFailure::answer},
      {"v1 source table", 1, {{"SOURCETABLE 200 OK\r\n"}}, false, "refused: SOURCETABLE 200 OK", t_casterFailure::answer},
      {"v1 ICY with more", 1, {{"ICY 200 OKAY\r\n"}}, false, "refused: ICY 200 OKAY", t_casterFailure::answer},
      {"v1 OK only on the second line", 1, {{"HTTP/1.0 401 Unauthorized\r\nOK\r\n"}}, false,
       "refused: HTTP/1.0 401 Unauthorized", t_casterFailure::answer},
      {"v1 lower case", 1, {{"icy 200 ok\r\n"}, false, true}, false, "icy 200 ok", t_casterFailure::answer},
      {"v1 closed at once", 1, {{}, true}, false, "closed by the caster without an answer, next attempt",
       t_casterFailure::closed},
      {"v1 endless garbage then OK", 1, {{longGarbage, "OK\r\n"}}, false,
       "answer line longer than 4096 bytes after \"xxxx", t_casterFailure::answer},
      {"v1 caster echoes the password", 1, {{"ERROR - Bad Password s3cr3t-pw\r\n"}}, false,
       "refused: " + ntrip::t_secrets::withheld(), t_casterFailure::answer},
      {"v2 caster echoes the Basic credentials", 2,
       {{"HTTP/1.1 401 Unauthorized " + QByteArray(":s3cr3t-pw").toBase64() + "\r\n\r\n"}}, false,
       "refused: " + ntrip::t_secrets::withheld(), t_casterFailure::answer},
      {"v2 interim 100 Continue", 2, {{"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 200 OK\r\n\r\n"}},
       true, "NTRIP 2.0", t_casterFailure::none},
      {"v2 200 with headers", 2, {{"HTTP/1.1 200 OK\r\nServer: c\r\nNtrip-Version: Ntrip/2.0\r\n\r\n"}},
       true, "NTRIP 2.0", t_casterFailure::none},
      {"v2 200 in pieces", 2, {{"HTTP/1.1 2", "00 OK\r\nDate: x\r", "\n\r\n"}}, true, "", t_casterFailure::none},
      {"v2 HTTP/1.0 200, bare LF", 2, {{"HTTP/1.0 200\n\n"}}, true, "", t_casterFailure::none},
      {"v2 401", 2, {{"HTTP/1.1 401 Unauthorized\r\n\r\n"}, false, true}, false,
       "refused: HTTP/1.1 401 Unauthorized", t_casterFailure::answer},
      {"v2 409", 2, {{"HTTP/1.1 409 Conflict\r\n\r\n"}}, false, "refused: HTTP/1.1 409 Conflict", t_casterFailure::answer},
      {"v2 ICY", 2, {{"ICY 200 OK\r\n"}}, false, "refused: ICY 200 OK", t_casterFailure::answer},
      {"v2 non-numeric status", 2, {{"HTTP/1.1 2OO OK\r\n\r\n"}}, false, "refused: HTTP/1.1 2OO OK", t_casterFailure::answer},
      {"v2 status 2000", 2, {{"HTTP/1.1 2000 OK\r\n\r\n"}}, false, "refused: HTTP/1.1 2000", t_casterFailure::answer},
      {"v2 endless header", 2, {{endlessHeader}}, false, "answer header of more than 64 lines", t_casterFailure::answer},
      {"v2 header of long lines", 2, {{"HTTP/1.1 200 OK\r\n", longLines}}, false,
       "answer header longer than 16384 bytes", t_casterFailure::answer},
      {"v2 header without blank line, closed", 2, {{"HTTP/1.1 200 OK\r\nServer: c\r\n"}, false, true},
       false, "127.0.0.1:%PORT%: closed by the caster, next attempt", t_casterFailure::closed},
      {"v2 header without blank line, held open", 2, {{"HTTP/1.1 200 OK\r\n"}}, false,
       "no complete answer within 300 ms after \"HTTP/1.1 200 OK\"", t_casterFailure::timeout},
      {"v2 10 MB line", 2, {{tenMegabytes}}, false, "answer line longer than 4096 bytes", t_casterFailure::answer},
      {"v2 silent", 2, {{}, false, false, true}, false, "no complete answer within 300 ms", t_casterFailure::timeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn standIn(c.behaviour);
    testsupport::TempSettings settings(casterSettings(1, standIn.port(), "s3cr3t-pw"));
    settings.set("ntripVersion_1", c.version);
    EngineThread engine;
    t_zebcaster* caster = engine.add("CLCK1", 1, kShort);
    Lines lines(caster);
    engine.call([&] { caster->ensureConnected(); });
    ASSERT_TRUE(eventually([&] {
      return c.accepted ? lines.count(kOpened) == 1 : lines.has(", next attempt in 1 s");
    })) << lines.text().toStdString();
    QTest::qWait(30);
    EXPECT_EQ(standIn.count(), 1);
    EXPECT_EQ(engine.accepted(caster), c.accepted);
    EXPECT_TRUE(lines.errors.isEmpty());
    // A connection that broke before any answer says so; a refusal has
    // only its own line.
    const bool broken = QByteArray(c.why).contains("closed by the caster");
    EXPECT_EQ(lines.count(kBroken), broken ? 1 : 0) << lines.text().toStdString();
    QByteArray why = c.why;
    why.replace("%PORT%", QByteArray::number(standIn.port()));
    EXPECT_TRUE(lines.has(why)) << lines.text().toStdString();
    const t_casterStatus status = engine.status(caster);
    EXPECT_EQ(status.state, c.accepted ? t_casterState::accepted : t_casterState::waiting);
    EXPECT_EQ(status.refusals, c.accepted ? 0u : 1u);
    EXPECT_EQ(status.lastFailure, c.failure);
    // Counted under its reason for the metrics, once.
    for (int r = 0; r < kCasterFailureCount; ++r)
      EXPECT_EQ(status.failures[size_t(r)],
                c.failure != t_casterFailure::none && r == int(c.failure) ? 1u : 0u) << r;
    EXPECT_EQ(status.downSinceMs > 0, !c.accepted);
    EXPECT_EQ(status.attemptsDown, c.accepted ? 0u : 1u);
    // The reason is the one the stream's line gives.
    EXPECT_TRUE(lines.has(status.lastFailureText.toLatin1())) << status.lastFailureText.toStdString();
    EXPECT_EQ(status.lastFailureText.isEmpty(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(status.waitSeconds, 1);
      // The status keeps the same shown line as the log.
      EXPECT_TRUE(lines.has(status.lastAnswer.toLatin1())) << status.lastAnswer.toStdString();
      EXPECT_FALSE(status.lastAnswer.contains("s3cr3t"));
    }
    engine.call([&] { caster->sendBytes("abc", 3); });  // harmless either way
  }
}

// A listening socket whose accept queue is full: a backlog of 0 (one
// pending connection on Linux) taken by connections it never accepts.
struct FullAcceptQueue {
  int server{-1};
  std::vector<int> clients;
  quint16 listen() {
    server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(server, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(server, 0) != 0 ||
        ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return 0;
    for (int i = 0; i < 3; ++i) {
      const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(client, reinterpret_cast<sockaddr*>(&address), length);  // in progress or queued
      clients.push_back(client);
    }
    return ntohs(address.sin_port);
  }
  ~FullAcceptQueue() {
    for (const int client : clients) ::close(client);
    if (server >= 0) ::close(server);
  }
};

// Each attempt that made no connection gives one error line that says how it
// failed: "Connect timeout" only when the time ran out.
TEST_F(CasterTest, ConnectFailures) {
  FullAcceptQueue fullAcceptQueue;
  StandIn standIn;
  QTcpServer silentProxy;  // accepts, never speaks: the connection is never made
  silentProxy.setProxy(QNetworkProxy::NoProxy);
  ASSERT_TRUE(silentProxy.listen(QHostAddress::LocalHost, 0));
  // A caster too busy to take connections: its accept queue is full, so the
  // kernel drops the SYN and the connection is never made.
  const quint16 busyPort = fullAcceptQueue.listen();
  ASSERT_NE(busyPort, 0);
  const QByteArray refused = "Broadcaster: Connection refused";
  const QByteArray failed = "Broadcaster: Connection failed";
  struct Case {
    const char* name;
    QVariantMap values;
    bool viaSilentProxy;
    QByteArray error;
    QByteArray why;
    t_casterFailure failure;
  };
  const QString beyond = QString::number(standIn.port() + 65536);
  const Case cases[] = {
      {"nobody listening", casterSettings(1, unusedPort()), false, refused, "refused", t_casterFailure::refused},
      {"no connection in time", {{"outHost1", "caster.example.invalid"}, {"outPort1", "2101"}}, true,
       kTimeout, "caster.example.invalid:2101: no connection within 300 ms", t_casterFailure::timeout},
      {"accept queue full", casterSettings(1, busyPort), false, kTimeout,
       "127.0.0.1:" + QByteArray::number(busyPort) + ": no connection within 300 ms", t_casterFailure::timeout},
      {"port absent", {{"outHost1", "127.0.0.1"}}, false, failed,
       "no caster host or port set (outHost1, outPort1)", t_casterFailure::other},
      {"port not a number", {{"outHost1", "127.0.0.1"}, {"outPort1", "80a"}}, false, failed,
       "no caster host", t_casterFailure::other},
      // Folded into 16 bits this would reach the stand-in; the port rule says why not.
      {"port beyond 16 bits", {{"outHost1", "127.0.0.1"}, {"outPort1", beyond}}, false, failed,
       "Broadcaster: CLCK1: outPort1: " + beyond.toLatin1() + " is not a port number (1-65535), ignored",
       t_casterFailure::other},
      {"host empty", {{"outPort1", QString::number(standIn.port())}}, false, failed, "no caster host",
       t_casterFailure::other},
      {"host unknown", {{"outHost1", "caster.example.invalid"}, {"outPort1", "2101"}}, false, failed,
       "caster.example.invalid:2101: ", t_casterFailure::other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempSettings settings(c.values);
    std::unique_ptr<ApplicationProxy> proxy;
    if (c.viaSilentProxy) proxy = std::make_unique<ApplicationProxy>(silentProxy.serverPort());
    EngineThread engine;
    t_zebcaster* caster = engine.add("CLCK1", 1, kShort);
    Lines lines(caster);
    engine.call([&] { caster->ensureConnected(); });
    ASSERT_TRUE(eventually([&] { return !lines.errors.isEmpty() && lines.has("next attempt in"); }));
    EXPECT_FALSE(engine.accepted(caster));
    EXPECT_EQ(lines.errors, QList<QByteArray>{c.error});
    EXPECT_EQ(lines.count(kBroken), 0);
    EXPECT_TRUE(lines.has("Broadcaster: CLCK1: ")) << lines.text().toStdString();
    EXPECT_TRUE(lines.has(c.why)) << lines.text().toStdString();
    const t_casterStatus status = engine.status(caster);
    EXPECT_EQ(status.state, t_casterState::waiting);
    EXPECT_EQ(status.lastFailure, c.failure);
    // Counted under its reason for the metrics, once.
    for (int r = 0; r < kCasterFailureCount; ++r)
      EXPECT_EQ(status.failures[size_t(r)],
                c.failure != t_casterFailure::none && r == int(c.failure) ? 1u : 0u) << r;
    EXPECT_TRUE(lines.has(status.lastFailureText.toLatin1())) << status.lastFailureText.toStdString();
    EXPECT_GT(status.downSinceMs, 0);
    EXPECT_EQ(status.attemptsDown, 1u);
  }
  EXPECT_EQ(standIn.count(), 0);
}

// Waits of 1, 2, 4 ... s per failed attempt, whatever the calls in between;
// the attempts are the caster's own, driven by its timer.
TEST_F(CasterTest, BackoffDoublesPerFailedAttempt) {
  StandIn standIn({{"ERROR - Bad Password\r\n"}, false, true});
  testsupport::TempSettings settings(casterSettings(1, standIn.port()));
  EngineThread engine;
  t_zebcaster* caster = engine.add("CLCK1", 1);
  Lines lines(caster);
  // Epochs at 10 Hz: each one calls ensureConnected, as the engine does.
  QTimer epochs;
  QObject::connect(&epochs, &QTimer::timeout, [&] { engine.call([&] { caster->ensureConnected(); }); });
  epochs.start(100);
  ASSERT_TRUE(eventually([&] { return standIn.count() == 3; }, 6000));
  epochs.stop();
  const qint64 first = standIn.upload(1).atMs - standIn.upload(0).atMs;
  const qint64 second = standIn.upload(2).atMs - standIn.upload(1).atMs;
  EXPECT_GE(first, 1000);
  EXPECT_LT(first, 1400);
  EXPECT_GE(second, 2000);
  EXPECT_LT(second, 2400);
  ASSERT_TRUE(eventually([&] { return lines.has("next attempt in 4 s"); }));
  EXPECT_EQ(lines.count(kBroken), 0);  // refusals, not broken connections
  const t_casterStatus status = engine.status(caster);
  EXPECT_EQ(status.state, t_casterState::waiting);
  EXPECT_EQ(status.waitSeconds, 4);
  EXPECT_EQ(status.attempts, 3u);
  EXPECT_EQ(status.refusals, 3u);
  EXPECT_EQ(status.lastAnswer, QStringLiteral("ERROR - Bad Password"));
  EXPECT_TRUE(lines.has("next attempt in 4 s"));
}

// A connection that was accepted and then lost is made again at once, with
// the settings of that moment; one lost right after its acceptance counts as
// a failed attempt, so a caster that accepts and closes is not hammered.
TEST_F(CasterTest, LostConnection) {
  struct Case { const char* name; int holdMs; qint64 minRetryMs; qint64 maxRetryMs; };
  const Case cases[] = {
      {"held 1.2 s: at once", 1200, 0, 300},
      {"held 0.1 s: after 1 s", 100, 900, 1400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn first;
    StandIn second;
    testsupport::TempSettings settings(casterSettings(2, first.port(), "one-pw"));
    EngineThread engine;
    t_zebcaster* caster = engine.add("CLCK2", 2);
    Lines lines(caster);
    engine.call([&] { caster->ensureConnected(); });
    ASSERT_TRUE(eventually([&] { return engine.accepted(caster); }));
    QTest::qWait(c.holdMs);
    settings.set("outPort2", QString::number(second.port()));
    settings.set("password2", "two-pw");
    const qint64 lostAt = nowMs();
    // Before the close: the engine thread may see the loss before this
    // thread runs its next line.
    const qint64 lostWall = QDateTime::currentMSecsSinceEpoch();
    first.closeAll();  // the caster goes away mid-stream
    ASSERT_TRUE(eventually([&] { return lines.has("lost: closed by the caster"); }));
    EXPECT_TRUE(lines.has("Broadcaster: CLCK2: upload connection to 127.0.0.1:"));
    const t_casterStatus down = engine.status(caster);
    if (down.state != t_casterState::accepted) {  // else already up again
      EXPECT_EQ(down.lastFailure, t_casterFailure::closed);
      EXPECT_EQ(down.lastFailureText, QStringLiteral("closed by the caster"));
      EXPECT_GE(down.downSinceMs, lostWall);
    }
    ASSERT_TRUE(eventually([&] { return second.count() == 1; }));
    const qint64 retry = second.upload(0).atMs - lostAt;
    EXPECT_GE(retry, c.minRetryMs);
    EXPECT_LT(retry, c.maxRetryMs);
    ASSERT_TRUE(eventually([&] { return engine.accepted(caster); }));
    engine.call([&] { caster->sendBytes("frame", 5); });
    ASSERT_TRUE(eventually([&] { return second.payload(0).size() >= 5; }));
    EXPECT_EQ(second.payload(0), QByteArray("frame"));
    EXPECT_TRUE(second.upload(0).received.startsWith("SOURCE two-pw /CLCK2\r\n"));
    EXPECT_EQ(first.count(), 1);
    EXPECT_EQ(lines.count(kOpened), 2);
    EXPECT_TRUE(lines.errors.isEmpty());
    const t_casterStatus up = engine.status(caster);
    EXPECT_EQ(up.downSinceMs, 0);
    EXPECT_EQ(up.attemptsDown, 0u);
  }
}

// A caster restarted with 5 s down time: the attempts at 0, 1 and 3 s after
// the loss fail, the one at 7 s succeeds, 2 s after its return.
TEST_F(CasterTest, RestartedCasterResumesWithinFourSeconds) {
  auto standIn = std::make_unique<StandIn>();
  const quint16 port = standIn->port();
  testsupport::TempSettings settings(casterSettings(1, port));
  EngineThread engine;
  t_zebcaster* caster = engine.add("CLCK1", 1);
  Lines lines(caster);
  engine.call([&] { caster->ensureConnected(); });
  ASSERT_TRUE(eventually([&] { return engine.accepted(caster); }));
  QTest::qWait(1100);
  standIn->shutDown();
  standIn.reset();
  QTest::qWait(5000);
  standIn = std::make_unique<StandIn>(StandIn::Behaviour{}, port);
  const qint64 back = nowMs();
  ASSERT_TRUE(eventually([&] { return engine.accepted(caster); }, 6000));
  EXPECT_LT(nowMs() - back, 4000);
  EXPECT_TRUE(eventually([&] { return lines.count(kOpened) == 2; }));
  EXPECT_EQ(engine.status(caster).attempts, 5u);
}

// A caster that accepts and never answers, or one that accepts and stops
// reading: the live one beside it gets every epoch at once, in the same thread.
TEST_F(CasterTest, FaultyCasterDoesNotDelayALiveOne) {
  struct Case { const char* name; StandIn::Behaviour behaviour; bool faultyAccepted; };
  const Case cases[] = {
      {"silent", {{}, false, false, true}, false},
      {"stops reading", {{"ICY 200 OK\r\n"}, false, false, false, true}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn faultyCaster(c.behaviour);
    StandIn live;
    testsupport::TempSettings settings(casterSettings(1, faultyCaster.port()));
    for (const auto& [key, value] : casterSettings(2, live.port()).toStdMap()) settings.set(key, value);
    EngineThread engine;
    t_zebcaster* faulty = engine.add("FAULTY", 1);
    t_zebcaster* good = engine.add("LIVE", 2);
    Lines lines(good);
    engine.call([&] {
      faulty->ensureConnected();
      good->ensureConnected();
    });
    ASSERT_TRUE(eventually([&] { return engine.accepted(good) && faultyCaster.count() == 1; }));
    QTest::qWait(100);
    const QByteArray epoch(60000, '\x5a');
    std::vector<qint64> latency;
    for (int i = 1; i <= 20; ++i) {
      const qint64 sent = nowMs();
      engine.call([&] {
        faulty->ensureConnected();
        faulty->sendBytes(epoch.constData(), int(epoch.size()));
        good->ensureConnected();
        good->sendBytes(epoch.constData(), int(epoch.size()));
      });
      ASSERT_TRUE(eventually([&] { return live.payload(0).size() >= i * epoch.size(); }, 2000));
      latency.push_back(nowMs() - sent);
      QTest::qWait(20);
    }
    for (const qint64 ms : latency) EXPECT_LT(ms, 100);
    EXPECT_EQ(live.payload(0).size(), 20 * epoch.size());
    EXPECT_EQ(engine.accepted(faulty), c.faultyAccepted);
    EXPECT_EQ(engine.status(good).framesSent, 0u);  // no RTCM frames in these bytes
    EXPECT_EQ(engine.status(good).bytesSent, uint64_t(20 * epoch.size()));
    EXPECT_EQ(lines.count(kOpened), 1);
  }
}

// A caster that accepts and then stops reading: the unsent bytes must not
// pile up; the connection is dropped as lost and made again.
TEST_F(CasterTest, StalledCasterIsDropped) {
  StandIn standIn({{"ICY 200 OK\r\n"}, false, false, false, true});
  testsupport::TempSettings settings(casterSettings(1, standIn.port()));
  EngineThread engine;
  t_zebcaster* caster = engine.add("CLCK1", 1);
  Lines lines(caster);
  engine.call([&] { caster->ensureConnected(); });
  ASSERT_TRUE(eventually([&] { return engine.accepted(caster); }));
  QTest::qWait(1100);  // the stand-in has stopped reading; the connection is stable
  const QByteArray chunk(64 * 1024, '\xd3');
  engine.call([&] {
    for (int i = 0; i < 1024; ++i) caster->sendBytes(chunk.constData(), int(chunk.size()));  // 64 MB
  });
  EXPECT_TRUE(lines.has("lost: the caster stopped reading (256 KiB unsent)") ||
              eventually([&] { return lines.has("lost: the caster stopped reading"); }));
  ASSERT_TRUE(eventually([&] { return standIn.count() == 2 && engine.accepted(caster); }));
  EXPECT_LT(engine.status(caster).bytesSent, uint64_t(16 << 20));  // of 64 MB handed over
  EXPECT_TRUE(eventually([&] { return lines.count(kOpened) == 2; }));
}

// The thread that drives a caster ends within 10 ms in every state of the
// caster, a live NTRIP 2.0 upload ending with its terminating chunk.
TEST_F(CasterTest, StopInEveryState) {
  struct Case { const char* name; t_casterState state; bool silentProxy; StandIn::Behaviour behaviour; int version; };
  const Case cases[] = {
      {"connecting (proxy silent)", t_casterState::attempting, true, {}, 2},
      {"waiting for the answer", t_casterState::attempting, false, {{}, false, false, true}, 2},
      {"accepted", t_casterState::accepted, false, {{"HTTP/1.1 200 OK\r\n\r\n"}}, 2},
      {"accepted, NTRIP 1.0", t_casterState::accepted, false, {{"ICY 200 OK\r\n"}}, 1},
      {"back-off wait", t_casterState::waiting, false, {{"HTTP/1.1 401 Unauthorized\r\n\r\n"}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn standIn(c.behaviour);
    QTcpServer silentProxy;  // accepts, never speaks
    silentProxy.setProxy(QNetworkProxy::NoProxy);
    ASSERT_TRUE(silentProxy.listen(QHostAddress::LocalHost, 0));
    std::unique_ptr<ApplicationProxy> proxy;
    testsupport::TempSettings settings(casterSettings(1, standIn.port()));
    settings.set("ntripVersion_1", c.version);
    if (c.silentProxy) {
      proxy = std::make_unique<ApplicationProxy>(silentProxy.serverPort());
      settings.set("outHost1", "caster.example.invalid");  // sent to the proxy unresolved
    }
    EngineThread engine;
    t_zebcaster* caster = engine.add("CLCK1", 1);
    Lines lines(caster);
    engine.call([&] { caster->ensureConnected(); });
    QTest::qWait(300);
    ASSERT_EQ(engine.status(caster).state, c.state);
    const double stopMs = engine.stop();
    EXPECT_LT(stopMs, 10.0);
    if (c.state == t_casterState::accepted) {
      ASSERT_TRUE(eventually([&] { return standIn.upload(0).closed; }));
      if (c.version == 2) {
        EXPECT_TRUE(standIn.upload(0).received.endsWith("\r\n\r\n0\r\n\r\n"));
      }
    }
    // ZEB's own stop is no loss of the connection.
    QTest::qWait(50);
    EXPECT_FALSE(lines.has("lost")) << lines.text().toStdString();
    EXPECT_EQ(lines.count(kBroken), 0);
  }
}

// A caster deleted in another thread while the thread that drives it still
// runs, in every state: its thread ends the upload as on a stop (NTRIP 2.0
// with the terminating chunk), no attempt follows, and the thread goes on
// driving its other casters.
TEST_F(CasterTest, CasterDeletedWhileItsThreadRuns) {
  struct Case { const char* name; t_casterState state; StandIn::Behaviour behaviour; int version; };
  const Case cases[] = {
      {"waiting for the answer", t_casterState::attempting, {{}, false, false, true}, 2},
      {"accepted", t_casterState::accepted, {{"HTTP/1.1 200 OK\r\n\r\n"}}, 2},
      {"accepted, NTRIP 1.0", t_casterState::accepted, {{"ICY 200 OK\r\n"}}, 1},
      {"back-off wait", t_casterState::waiting, {{"HTTP/1.1 401 Unauthorized\r\n\r\n"}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn standIn(c.behaviour);
    StandIn other;
    testsupport::TempSettings settings(casterSettings(1, standIn.port()));
    settings.set("ntripVersion_1", c.version);
    for (const auto& [key, value] : casterSettings(2, other.port()).toStdMap()) settings.set(key, value);
    EngineThread engine;
    std::unique_ptr<t_zebcaster> caster;
    t_zebcaster* stays = engine.add("CLCK2", 2);
    engine.call([&] {
      caster = std::make_unique<t_zebcaster>("CLCK1", 1);
      caster->ensureConnected();
      stays->ensureConnected();
    });
    Lines lines(caster.get());
    ASSERT_TRUE(eventually([&] {
      t_casterState state{};
      engine.call([&] { state = caster->status().state; });
      return state == c.state && standIn.count() > 0 &&
             standIn.upload(0).received.contains("\r\n\r\n") && engine.accepted(stays);
    }));
    caster.reset();
    ASSERT_TRUE(eventually([&] { return standIn.upload(standIn.count() - 1).closed; }));
    if (c.state == t_casterState::accepted && c.version == 2) {
      EXPECT_TRUE(standIn.upload(0).received.endsWith("\r\n\r\n0\r\n\r\n"));
    }
    const int uploads = standIn.count();
    engine.call([&] { stays->sendBytes("after", 5); });
    ASSERT_TRUE(eventually([&] { return other.payload(0).endsWith("after"); }));
    QTest::qWait(1200);  // past the first back-off wait (1 s)
    EXPECT_EQ(standIn.count(), uploads);
    EXPECT_FALSE(lines.has("lost")) << lines.text().toStdString();
    EXPECT_EQ(lines.count(kBroken), 0);
    EXPECT_TRUE(engine.accepted(stays));
  }
}

// Deleted from another thread after its thread has ended, the caster closes
// what that thread left.
TEST_F(CasterTest, CasterDeletedAfterItsThreadEnded) {
  StandIn standIn;
  testsupport::TempSettings settings(casterSettings(1, standIn.port()));
  std::unique_ptr<t_zebcaster> caster;
  {
    EngineThread engine;
    engine.call([&] {
      caster = std::make_unique<t_zebcaster>("CLCK1", 1);
      caster->ensureConnected();
    });
    ASSERT_TRUE(eventually([&] { return engine.accepted(caster.get()); }));
  }
  caster.reset();
  EXPECT_TRUE(eventually([&] { return standIn.upload(0).closed; }));
}

// NTRIP 1.0 casters built on RTKLIB compare the mountpoint without the
// slash: after their "ERROR - Bad Mountpoint" the bare form is tried at once,
// said in one line, and kept for the run once accepted.
TEST_F(CasterTest, BareMountpointAfterBadMountpoint) {
  StandIn::Behaviour rtklibLike;
  rtklibLike.bareMountpointOnly = true;
  StandIn standIn(rtklibLike);
  testsupport::TempSettings settings(casterSettings(1, standIn.port(), "pw-bare"));
  EngineThread engine;
  t_zebcaster* caster = engine.add("CLCK1", 1);
  Lines lines(caster);
  engine.call([&] { caster->ensureConnected(); });
  ASSERT_TRUE(eventually([&] { return engine.accepted(caster); })) << lines.text().toStdString();
  ASSERT_EQ(standIn.count(), 2);
  EXPECT_TRUE(standIn.upload(0).received.startsWith("SOURCE pw-bare /CLCK1\r\n"));
  EXPECT_TRUE(standIn.upload(1).received.startsWith("SOURCE pw-bare CLCK1\r\n"));
  const QByteArray switched = "Broadcaster: CLCK1: 127.0.0.1:" + QByteArray::number(standIn.port()) +
                              ": refused /CLCK1 (ERROR - Bad Mountpoint), trying the mountpoint "
                              "without the leading slash";
  EXPECT_EQ(lines.count(switched), 1) << lines.text().toStdString();
  EXPECT_TRUE(lines.errors.isEmpty());
  // Lost after a while: the next connection names it bare straight away.
  QTest::qWait(1100);
  standIn.closeAll();
  ASSERT_TRUE(eventually([&] { return standIn.count() == 3 && engine.accepted(caster); }));
  EXPECT_TRUE(standIn.upload(2).received.startsWith("SOURCE pw-bare CLCK1\r\n"));
  EXPECT_TRUE(eventually([&] { return lines.count(kOpened) == 2; }));
  EXPECT_EQ(lines.count(switched), 1);
}

// ZEB's own words are never altered, whatever the password; a caster's text
// that repeats the credentials in any form that went on the wire is not
// shown, neither in the line nor in the status.
TEST_F(CasterTest, CredentialsNeverShownOwnTextsNeverMasked) {
  struct Case {
    const char* name;
    int version;
    QString password;
    QByteArray echo;  // the caster's refusal, empty: accepted
  };
  const QString umlaut = QString::fromUtf8("p\u00e4sswort-lang");
  const Case cases[] = {
      {"password p, accepted", 1, "p", ""},
      {"password 1, accepted", 1, "1", ""},
      {"password 1, refused", 1, "1", "ERROR - Bad Password"},
      {"Latin-1 echo", 1, umlaut, "ERROR - Bad Password p\xe4sswort-lang"},
      {"UTF-8 echo", 1, umlaut, "ERROR - Bad Password " + umlaut.toUtf8()},
      {"echo cut by the length limit", 1, umlaut, QByteArray(110, '-') + "p\xe4sswort-lang"},
      {"Basic echo", 2, umlaut,
       "HTTP/1.1 401 Unauthorized " + ("zeb:" + umlaut).toUtf8().toBase64()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn standIn(c.echo.isEmpty() ? StandIn::Behaviour{}
                                     : StandIn::Behaviour{{c.echo + "\r\n\r\n"}, false, true});
    testsupport::TempSettings settings(casterSettings(1, standIn.port(), c.password));
    settings.set("ntripVersion_1", c.version);
    settings.set("user_1", "zeb");
    EngineThread engine;
    t_zebcaster* caster = engine.add("CLCK1", 1);
    Lines lines(caster);
    engine.call([&] { caster->ensureConnected(); });
    const QByteArray at = "127.0.0.1:" + QByteArray::number(standIn.port());
    if (c.echo.isEmpty()) {
      ASSERT_TRUE(eventually([&] { return engine.accepted(caster); }));
      EXPECT_TRUE(eventually([&] { return lines.has("Broadcaster: CLCK1: upload accepted by " + at + " (NTRIP 1.0)"); }))
          << lines.text().toStdString();
      continue;
    }
    ASSERT_TRUE(eventually([&] { return lines.has("next attempt in 1 s"); })) << lines.text().toStdString();
    const t_casterStatus status = engine.status(caster);
    const bool repeats = c.echo.contains("sswort") || c.echo.contains(("zeb:" + umlaut).toUtf8().toBase64());
    const QByteArray shown = repeats ? ntrip::t_secrets::withheld() : c.echo;
    EXPECT_EQ(status.lastAnswer.toLatin1(), shown);
    EXPECT_TRUE(lines.has("Broadcaster: CLCK1: " + at + ": refused: " + shown + ", next attempt in 1 s"))
        << lines.text().toStdString();
    for (const QByteArray& piece : {QByteArray("sswort"), QByteArray("?sswort"), QByteArray("lang")})
      EXPECT_FALSE(lines.text().contains(piece) || status.lastAnswer.contains(piece));
  }
}

// A minimal SOCKS5 server (RFC 1928) that holds the connection request until
// released, then plays the caster itself: the request it receives is the one
// ZEB wrote for that connection.
class HeldProxy : public QObject {
 public:
  HeldProxy() {
    server.setProxy(QNetworkProxy::NoProxy);
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    connect(&server, &QTcpServer::newConnection, this, [this] {
      socket = server.nextPendingConnection();
      connect(socket, &QTcpSocket::readyRead, this, [this] {
        received += socket->readAll();
        if (stage == 0 && received.size() >= 3) {  // greeting: version 5, methods
          socket->write(QByteArray("\x05\x00", 2));  // no authentication
          received.clear();
          stage = 1;
        }
        if (stage == 1 && received.size() >= 7) stage = 2;  // the CONNECT request: held
        if (stage == 3 && received.contains("\r\n\r\n") && !answered) {
          answered = true;
          socket->write("HTTP/1.1 200 OK\r\n\r\n");
        }
      });
    });
  }
  quint16 port() const { return server.serverPort(); }
  bool holding() const { return stage == 2; }
  void release() {
    received.clear();
    stage = 3;
    socket->write(QByteArray("\x05\x00\x00\x01\x7f\x00\x00\x01\x08\x35", 10));
  }
  QByteArray request() const { return received; }

 private:
  QTcpServer server;
  QTcpSocket* socket{};  // child of the server
  QByteArray received;
  int stage{};
  bool answered{};
};

// The settings of one attempt are read once, when it starts: settings saved
// while the connection is being made do not reach its request.
TEST_F(CasterTest, AttemptReadsItsSettingsOnce) {
  HeldProxy proxy;
  ApplicationProxy useProxy(proxy.port());
  testsupport::TempSettings settings({{"outHost1", "caster.example.invalid"}, {"outPort1", "2101"},
                                      {"password1", "first-pw"}, {"user_1", "first"},
                                      {"ntripVersion_1", 2}});
  passwordsUsed() << "first-pw" << "second-pw";
  EngineThread engine;
  t_zebcaster* caster = engine.add("CLCK1", 1);
  Lines lines(caster);
  engine.call([&] { caster->ensureConnected(); });
  ASSERT_TRUE(eventually([&] { return proxy.holding(); }));
  settings.set("outHost1", "other.example.invalid");
  settings.set("outPort1", "2102");
  settings.set("user_1", "second");
  settings.set("password1", "second-pw");
  proxy.release();
  ASSERT_TRUE(eventually([&] { return engine.accepted(caster); })) << lines.text().toStdString();
  const QByteArray request = proxy.request();
  EXPECT_TRUE(request.contains("\r\nHost: caster.example.invalid:2101\r\n")) << request.toStdString();
  EXPECT_TRUE(request.contains("Authorization: Basic " + QByteArray("first:first-pw").toBase64()));
  EXPECT_TRUE(eventually([&] { return lines.has("upload accepted by caster.example.invalid:2101 (NTRIP 2.0)"); }));
}

// The upload through a real SOCKS5 server (Debian's microsocks). It binds its
// outgoing connections to 127.0.0.2, so the stand-in sees where a connection
// came from; with the proxy down the caster cannot connect at all.
TEST_F(CasterTest, UploadPassesThroughSocks5Proxy) {
  const QString program = QStringLiteral("/usr/bin/microsocks");
  if (!QFile::exists(program)) GTEST_SKIP() << "microsocks is not installed (apt install microsocks)";
  const QString proxied = proxiedHostName();
  if (proxied.isEmpty()) GTEST_SKIP() << "this machine's name does not resolve";

  const quint16 proxyPort = unusedPort();
  ChildProcess microsocks;
  ASSERT_TRUE(microsocks.start({program.toStdString(), "-i", "127.0.0.1", "-p",
                                std::to_string(proxyPort), "-b", "127.0.0.2"}));
  bool listening = false;
  for (QDeadlineTimer deadline(5000); !listening && !deadline.hasExpired();) {
    QTcpSocket probe;
    probe.setProxy(QNetworkProxy::NoProxy);
    probe.connectToHost(QHostAddress::LocalHost, proxyPort);
    listening = probe.waitForConnected(100);
    if (!listening) QTest::qWait(20);
  }
  ASSERT_TRUE(listening);

  StandIn standIn({{"ICY 200 OK\r\n"}});
  testsupport::TempSettings settings(casterSettings(1, standIn.port(), "pw"));
  settings.set("outHost1", proxied);
  ApplicationProxy proxy(proxyPort);
  EngineThread engine;
  t_zebcaster* caster = engine.add("CLCK1", 1);
  Lines lines(caster);
  engine.call([&] { caster->ensureConnected(); });
  ASSERT_TRUE(eventually([&] { return engine.accepted(caster); }));
  engine.call([&] { caster->sendBytes("\xd3\x00\x01", 3); });
  ASSERT_EQ(standIn.count(), 1);
  EXPECT_TRUE(standIn.upload(0).peer.isEqual(QHostAddress("127.0.0.2"),
                                             QHostAddress::ConvertV4MappedToIPv4));
  ASSERT_TRUE(eventually([&] { return standIn.payload(0).size() >= 3; }));
  EXPECT_EQ(standIn.payload(0), QByteArray("\xd3\x00\x01", 3));
  EXPECT_TRUE(standIn.upload(0).received.startsWith("SOURCE pw /CLCK1\r\n"));
  // Nagle off on the connection to the proxy, which carries the upload.
  EXPECT_EQ(uploadtest::noDelayTowards(proxyPort), 1);

  microsocks.stop();
  QTest::qWait(1100);  // a stable connection: its loss is retried at once
  standIn.closeAll();
  ASSERT_TRUE(eventually([&] { return !lines.errors.isEmpty(); }));
  EXPECT_EQ(standIn.count(), 1);
  EXPECT_FALSE(engine.accepted(caster));
  EXPECT_EQ(lines.count(kOpened), 1);
  EXPECT_EQ(lines.errors, QList<QByteArray>{"Broadcaster: Connection refused"});
}

}  // namespace
