#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testsupport.h"
#include "zebcaster.h"

namespace {

const QByteArray kOpened = "Broadcaster: Connection opened";
const QByteArray kBroken = "Broadcaster: Connection broken";
const QByteArray kTimeout = "Broadcaster: Connect timeout";
const QByteArray kAgent = "Source-Agent: NTRIP ZEB/1.0\r\n\r\n";

// Every Qt warning of a test run, from any thread: a cross-thread socket
// deletion or a write into a closed device shows up here.
std::mutex warningMutex;
QStringList warnings;
void recordWarning(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  std::lock_guard<std::mutex> lock(warningMutex);
  warnings << text;
}

// Stands in for the engine thread: runs the tasks it is given one after the
// other and has no event loop of its own. A stop request ends the task that
// runs; the thread itself stays until it is destroyed, so that the owner's
// wait() always meets a running thread. (The queue uses std::mutex, which the
// thread sanitizer sees, unlike Qt's own futex-based locks.)
class EngineThread : public QThread {
 public:
  using Done = std::shared_ptr<std::atomic<bool>>;
  ~EngineThread() override {
    ending.store(true);
    requestInterruption();
    wait();
  }
  Done post(std::function<void()> task) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard<std::mutex> lock(mutex);
    tasks.push_back([task = std::move(task), done] {
      task();
      done->store(true);
    });
    return done;
  }
  // Meanwhile the calling thread keeps processing its events: the caster
  // stand-ins live there.
  static bool waitFor(const Done& done, int deadlineMs = 60000) {
    QDeadlineTimer deadline(deadlineMs);
    while (!done->load() && !deadline.hasExpired()) QTest::qWait(1);
    QCoreApplication::processEvents();  // deliver the signals queued by the task
    return done->load();
  }
  bool call(std::function<void()> task) { return waitFor(post(std::move(task))); }

 protected:
  void run() override {
    while (!ending.load()) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (!tasks.empty()) {
          task = std::move(tasks.front());
          tasks.pop_front();
        }
      }
      if (task)
        task();
      else
        msleep(1);
    }
  }

 private:
  std::atomic<bool> ending{false};
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
};

// The lines a caster reports, collected in the test's thread as the engine
// would receive them (queued from the engine thread).
class Lines : public QObject {
 public:
  explicit Lines(t_zebcaster& caster) {
    connect(&caster, &t_zebcaster::error, this, [this](QByteArray m) { errors << m; });
    connect(&caster, &t_zebcaster::newMessage, this, [this](QByteArray m) { messages << m; });
  }
  QList<QByteArray> errors;
  QList<QByteArray> messages;
};

// How a caster stand-in answers an upload request.
struct StandInBehaviour {
  QList<QByteArray> answer{"ICY 200 OK\r\n"};  // pieces, 50 ms apart
  bool closeAtOnce{};       // close on accept, before reading anything
  bool closeAfterAnswer{};
  bool silent{};            // read, never answer
  bool stallAfterAnswer{};  // stop reading once answered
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
  };

  explicit StandIn(Behaviour behaviour = {}) : behaviour(std::move(behaviour)) {
    server.setProxy(QNetworkProxy::NoProxy);
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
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

 private:
  void accept(QTcpSocket* socket) {
    auto u = std::make_unique<Upload>();
    Upload* up = u.get();
    up->socket = socket;
    up->peer = socket->peerAddress();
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

// A helper program of the test, started without fork() (posix_spawn), which
// the thread sanitizer cannot follow in a process that already runs threads.
class ChildProcess {
 public:
  ~ChildProcess() { stop(); }
  bool start(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0;
  }
  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (QDeadlineTimer deadline(5000); waitpid(pid, nullptr, WNOHANG) == 0;) {
      if (deadline.hasExpired()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        break;
      }
      QThread::msleep(5);
    }
    pid = -1;
  }

 private:
  pid_t pid{-1};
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

// Processes this thread's events until condition() holds or timeoutMs pass.
bool eventually(const std::function<bool()>& condition, int timeoutMs = 5000) {
  for (QDeadlineTimer deadline(timeoutMs); !condition();) {
    if (deadline.hasExpired()) return false;
    QTest::qWait(5);
  }
  return true;
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QVariantMap casterSettings(int index, quint16 port, const QString& password = {}) {
  const QString n = QString::number(index);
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
    std::lock_guard<std::mutex> lock(warningMutex);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
  }
  QtMessageHandler previousHandler{};
};

TEST_F(CasterTest, ReferenceSystemAndIndex) {
  struct Case { const char* refSys; int index; bool etrf2000; };
  const Case cases[] = {{"ETRF2000", 1, true}, {"IGS05", 2, false}, {"ETRS89", 1, false},
                        {"etrf2000", 2, false}, {"", 1, false}, {"ETRF2000 ", 2, false}};
  testsupport::TempSettings settings;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refSys);
    const t_zebcaster caster("M", QString(), c.refSys, c.index);
    EXPECT_EQ(caster.transformsToEtrf2000(), c.etrf2000);
    EXPECT_EQ(caster.casterIndex(), c.index);
    EXPECT_FALSE(caster.hasConnection());
  }
}

TEST_F(CasterTest, CorrectionFileAppendsOnlyForTwo) {
  struct Case { QVariant fileAppend; bool appends; };
  const Case cases[] = {{2, true}, {"2", true}, {0, false}, {1, false}, {"yes", false},
                        {QVariant(), false}};
  QTemporaryDir dir;
  // The path is used as given: a variable reference stays literal.
  const QString path = dir.filePath("corrections_${ZEB_NO_SUCH_VARIABLE}.txt");
  const QString line1 = "  1489 325606.0 G31   18      -1.021     0.110   -1.308   -0.120\n";
  const QString line2 = "  1489 325606.0 R04    4       2.000     0.001    0.002    0.003\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileAppend.toString().toStdString());
    testsupport::TempSettings settings;
    if (c.fileAppend.isValid()) settings.set("fileAppend", c.fileAppend);
    {
      QFile old(path);
      ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
      old.write("old line\n");
    }
    t_zebcaster caster(QString(), path, "IGS05", 1);
    const QByteArray before = c.appends ? QByteArray("old line\n") : QByteArray();
    EXPECT_EQ(readFile(path), before);
    caster.writeAsciiLine(line1);
    EXPECT_EQ(readFile(path), before + line1.toLatin1());  // flushed per line
    caster.writeAsciiLine(line2);
    EXPECT_EQ(readFile(path), before + line1.toLatin1() + line2.toLatin1());
  }
}

TEST_F(CasterTest, FileAndUploadAreIndependent) {
  struct Case { const char* mountpoint; bool fileInMissingFolder; int uploads; };
  const Case cases[] = {{"", false, 0}, {"CLCK1", true, 1}};
  QTemporaryDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mountpoint);
    StandIn standIn;
    testsupport::TempSettings settings(casterSettings(1, standIn.port()));
    const QString path = dir.filePath(c.fileInMissingFolder ? "missing/c.txt" : "c.txt");
    t_zebcaster caster(c.mountpoint, path, "IGS05", 1);
    Lines lines(caster);
    EngineThread engine;
    engine.start();
    ASSERT_TRUE(engine.call([&] {
      caster.ensureConnected();
      caster.writeAsciiLine("line\n");
    }));
    EXPECT_EQ(standIn.count(), c.uploads);
    EXPECT_EQ(caster.hasConnection(), c.uploads > 0);
    EXPECT_EQ(readFile(path), c.fileInMissingFolder ? QByteArray() : QByteArray("line\n"));
    EXPECT_TRUE(lines.errors.isEmpty());
    EXPECT_EQ(lines.messages, c.uploads ? QList<QByteArray>{kOpened} : QList<QByteArray>{});
  }
}

TEST_F(CasterTest, RequestBytesAndFrames) {
  struct Case { int index; const char* mountpoint; QString password; QByteArray request; };
  const Case cases[] = {
      {1, "CLCK1", "", "SOURCE  /CLCK1\r\n" + kAgent},
      {2, "CLCK2", "s3cr t!", "SOURCE s3cr t! /CLCK2\r\n" + kAgent},
      // Latin-1 where possible, one "?" per other character.
      {1, "M\u00e4", QString::fromUtf8("p\u00e4ss\u20ac\U0001F600x"),
       "SOURCE p\xe4ss??x /M\xe4\r\n" + kAgent},
  };
  const QByteArray frames("\xd3\x00\x13\x3e\xd7\xd3\x02\x02\x98\x0e\xde\xef\x34\xb4\xbd\x62", 16);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mountpoint);
    StandIn standIn;
    // The other stream's settings point nowhere: the index selects the keys.
    testsupport::TempSettings settings(casterSettings(c.index, standIn.port(), c.password));
    settings.set(QStringLiteral("outPort%1").arg(3 - c.index), QString::number(unusedPort()));
    t_zebcaster caster(c.mountpoint, QString(), "IGS05", c.index);
    Lines lines(caster);
    EngineThread engine;
    engine.start();
    ASSERT_TRUE(engine.call([&] { caster.ensureConnected(); }));
    ASSERT_EQ(standIn.count(), 1);
    EXPECT_TRUE(caster.hasConnection());
    ASSERT_TRUE(engine.call([&] {
      caster.sendBytes(frames.constData(), 10);
      caster.sendBytes(frames.constData() + 10, 6);
      caster.ensureConnected();  // connected: no second attempt
    }));
    ASSERT_TRUE(eventually([&] { return standIn.upload(0).received.size() >= c.request.size() + 16; }));
    EXPECT_EQ(standIn.upload(0).received, c.request + frames);
    EXPECT_EQ(standIn.count(), 1);
    EXPECT_TRUE(lines.errors.isEmpty());
    EXPECT_EQ(lines.messages, QList<QByteArray>{kOpened});  // never the password
  }
}

TEST_F(CasterTest, AnswerRule) {
  struct Case { const char* name; StandIn::Behaviour behaviour; bool accepted; };
  const QByteArray longGarbage(8000, 'x');
  const Case cases[] = {
      {"status line", {{"ICY 200 OK\r\n"}}, true},
      {"OK without line feed, held open", {{"OK"}}, true},
      {"status line in pieces", {{"ICY 20", "0 O", "K\r\n"}}, true},
      {"OK after more text", {{"HTTP/1.0 200 OK\r\nServer: x\r\n\r\n"}}, true},
      {"error line", {{"ERROR - Bad Password\r\n"}, false, true}, false},
      {"error line held open", {{"ERROR - Bad Mountpoint\r\n"}}, false},
      {"OK only on the second line", {{"HTTP/1.0 401 Unauthorized\r\nOK\r\n"}}, false},
      {"lower case", {{"icy 200 ok\r\n"}, false, true}, false},
      {"closed at once", {{}, true}, false},
      {"closed without answer", {{}, false, true}, false},
      {"endless garbage then OK", {{longGarbage, "OK\r\n"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn standIn(c.behaviour);
    testsupport::TempSettings settings(casterSettings(1, standIn.port()));
    t_zebcaster caster("CLCK1", QString(), "IGS05", 1);
    Lines lines(caster);
    EngineThread engine;
    engine.start();
    ASSERT_TRUE(engine.call([&] { caster.ensureConnected(); }));
    EXPECT_EQ(standIn.count(), 1);
    EXPECT_EQ(caster.hasConnection(), c.accepted);
    EXPECT_TRUE(lines.errors.isEmpty());
    EXPECT_EQ(lines.messages, QList<QByteArray>{c.accepted ? kOpened : kBroken});
    ASSERT_TRUE(engine.call([&] { caster.sendBytes("abc", 3); }));  // harmless either way
  }
}

TEST_F(CasterTest, ConnectFailures) {
  StandIn standIn;
  struct Case { const char* name; QVariantMap values; };
  const Case cases[] = {
      {"nobody listening", casterSettings(1, unusedPort())},
      {"port absent", {{"outHost1", "127.0.0.1"}}},
      {"port not a number", {{"outHost1", "127.0.0.1"}, {"outPort1", "80a"}}},
      // Folded into 16 bits this would reach the stand-in.
      {"port beyond 16 bits",
       {{"outHost1", "127.0.0.1"}, {"outPort1", QString::number(standIn.port() + 65536)}}},
      {"host empty", {{"outPort1", QString::number(standIn.port())}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempSettings settings(c.values);
    t_zebcaster caster("CLCK1", QString(), "IGS05", 1);
    Lines lines(caster);
    EngineThread engine;
    engine.start();
    ASSERT_TRUE(engine.call([&] { caster.ensureConnected(); }));
    EXPECT_FALSE(caster.hasConnection());
    EXPECT_EQ(lines.errors, QList<QByteArray>{kTimeout});
    EXPECT_TRUE(lines.messages.isEmpty());
  }
  EXPECT_EQ(standIn.count(), 0);
}

// The waiting time 2^n s counts from the start of the previous attempt, and n
// grows at every call that gets past the connection check, attempt or not.
TEST_F(CasterTest, BackoffRule) {
  struct Case { const char* name; std::vector<int> callsAtMs; int attempts; };
  const Case cases[] = {
      // 0: attempt, n 1. 2200: 2 s have passed, attempt.
      {"call after the waiting time", {0, 2200}, 2},
      // 0: attempt, n 1. 0: 2 > 0, none, n 2. 2200: 4 > 2, none.
      {"calls in between lengthen it", {0, 0, 2200}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn standIn({{"ERROR - Bad Password\r\n"}, false, true});
    testsupport::TempSettings settings(casterSettings(1, standIn.port()));
    t_zebcaster caster("CLCK1", QString(), "IGS05", 1);
    Lines lines(caster);
    EngineThread engine;
    engine.start();
    QElapsedTimer clock;
    clock.start();
    for (const int at : c.callsAtMs) {
      while (clock.elapsed() < at) QTest::qWait(10);
      ASSERT_TRUE(engine.call([&] { caster.ensureConnected(); }));
    }
    EXPECT_EQ(standIn.count(), c.attempts);
    EXPECT_EQ(lines.messages, QList<QByteArray>(c.attempts, kBroken));
    EXPECT_FALSE(caster.hasConnection());
  }
}

TEST_F(CasterTest, LostConnectionReconnectsWithCurrentSettings) {
  StandIn first({{"ICY 200 OK\r\n"}});
  StandIn second({{"ICY 200 OK\r\n"}});
  testsupport::TempSettings settings(casterSettings(2, first.port(), "one"));
  t_zebcaster caster("CLCK2", QString(), "ETRF2000", 2);
  Lines lines(caster);
  EngineThread engine;
  engine.start();
  QElapsedTimer sinceAttempt;
  sinceAttempt.start();
  ASSERT_TRUE(engine.call([&] { caster.ensureConnected(); }));
  ASSERT_EQ(first.count(), 1);

  first.closeAll();  // the caster goes away mid-stream
  settings.set("outPort2", QString::number(second.port()));
  settings.set("password2", "two");
  QTest::qWait(100);
  ASSERT_TRUE(engine.call([&] { caster.sendBytes("lost", 4); }));
  EXPECT_TRUE(caster.hasConnection());  // not noticed before the next epoch

  // An accepted attempt resets the waiting time to 1 s.
  while (sinceAttempt.elapsed() < 1100) QTest::qWait(10);
  ASSERT_TRUE(engine.call([&] {
    caster.ensureConnected();
    caster.sendBytes("frame", 5);
  }));
  ASSERT_EQ(second.count(), 1);
  EXPECT_EQ(first.count(), 1);
  EXPECT_TRUE(caster.hasConnection());
  ASSERT_TRUE(eventually([&] { return second.payload(0).size() >= 5; }));
  EXPECT_EQ(second.payload(0), QByteArray("frame"));
  EXPECT_TRUE(second.upload(0).received.startsWith("SOURCE two /CLCK2\r\n"));
  EXPECT_EQ(lines.messages, (QList<QByteArray>{kOpened, kOpened}));
  EXPECT_TRUE(lines.errors.isEmpty());
}

// Outside the engine's order (casters go after its thread has ended): a
// caster deleted while the thread that owns its connection still runs leaves
// the socket to that thread, which closes it when it ends.
TEST_F(CasterTest, CasterDeletedWhileItsThreadRuns) {
  StandIn standIn;
  testsupport::TempSettings settings(casterSettings(1, standIn.port()));
  auto caster = std::make_unique<t_zebcaster>("CLCK1", QString(), "IGS05", 1);
  auto engine = std::make_unique<EngineThread>();
  engine->start();
  ASSERT_TRUE(engine->call([&] { caster->ensureConnected(); }));
  ASSERT_EQ(standIn.count(), 1);
  caster.reset();
  ASSERT_TRUE(engine->call([] {}));
  EXPECT_FALSE(standIn.upload(0).closed);
  engine.reset();
  EXPECT_TRUE(eventually([&] { return standIn.upload(0).closed; }));
}

// A caster that accepts and then stops reading: the unsent bytes must not
// pile up; the connection is dropped and made again.
TEST_F(CasterTest, StalledCasterIsDropped) {
  StandIn standIn({{"ICY 200 OK\r\n"}, false, false, false, true});
  testsupport::TempSettings settings(casterSettings(1, standIn.port()));
  t_zebcaster caster("CLCK1", QString(), "IGS05", 1);
  Lines lines(caster);
  EngineThread engine;
  engine.start();
  ASSERT_TRUE(engine.call([&] { caster.ensureConnected(); }));
  ASSERT_EQ(standIn.count(), 1);
  QTest::qWait(200);  // the stand-in stops reading

  const QByteArray chunk(64 * 1024, '\xd3');
  ASSERT_TRUE(engine.call([&] {
    for (int i = 0; i < 1024; ++i) caster.sendBytes(chunk.constData(), chunk.size());  // 64 MB
  }));
  QTest::qWait(1100);  // past the 1 s after the accepted attempt
  ASSERT_TRUE(engine.call([&] { caster.ensureConnected(); }));
  EXPECT_EQ(standIn.count(), 2);
  EXPECT_EQ(lines.messages, (QList<QByteArray>{kOpened, kOpened}));
}

// A caster or proxy that never answers: each wait ends at its limit with the
// line of its phase, or promptly and quietly on a stop request.
TEST_F(CasterTest, AttemptEndsOnStopOrLimit) {
  struct Case {
    const char* name;
    bool silentProxy;  // stuck in the connect wait (SOCKS5 greeting unanswered)
    bool stop;
    QList<QByteArray> errors;
    QList<QByteArray> messages;
  };
  const Case cases[] = {
      {"answer wait, stop", false, true, {}, {}},
      {"answer wait, limit", false, false, {}, {kBroken}},
      {"connect wait, stop", true, true, {}, {}},
      {"connect wait, limit", true, false, {kTimeout}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn silentCaster({{}, false, false, true});
    QTcpServer silentProxy;  // accepts, never speaks
    silentProxy.setProxy(QNetworkProxy::NoProxy);
    ASSERT_TRUE(silentProxy.listen(QHostAddress::LocalHost, 0));
    std::unique_ptr<ApplicationProxy> proxy;
    testsupport::TempSettings settings(casterSettings(1, silentCaster.port()));
    if (c.silentProxy) {
      proxy = std::make_unique<ApplicationProxy>(silentProxy.serverPort());
      // The name goes to the proxy unresolved; any name but a loopback one
      // is sent through it.
      settings.set("outHost1", "caster.example.invalid");
    }
    {
      // Declared in the engine's order: the caster goes after its thread.
      t_zebcaster caster("CLCK1", QString(), "IGS05", 1);
      if (!c.stop) caster.setWaitLimits({300, 300, 300});
      Lines lines(caster);
      EngineThread engine;
      engine.start();
      const EngineThread::Done done = engine.post([&] { caster.ensureConnected(); });
      QTest::qWait(500);
      if (c.stop) {
        ASSERT_FALSE(done->load());  // still waiting at the real limits
        QElapsedTimer stopping;
        stopping.start();
        engine.requestInterruption();
        while (!done->load() && stopping.elapsed() < 5000) QThread::usleep(500);
        EXPECT_LT(stopping.elapsed(), 100);
      }
      ASSERT_TRUE(EngineThread::waitFor(done));
      EXPECT_FALSE(caster.hasConnection());
      EXPECT_EQ(lines.errors, c.errors);
      EXPECT_EQ(lines.messages, c.messages);
    }
    EXPECT_EQ(silentCaster.count(), c.silentProxy ? 0 : 1);
  }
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
  t_zebcaster caster("CLCK1", QString(), "IGS05", 1);
  Lines lines(caster);
  EngineThread engine;
  engine.start();
  ASSERT_TRUE(engine.call([&] {
    caster.ensureConnected();
    caster.sendBytes("\xd3\x00\x01", 3);
  }));
  ASSERT_EQ(standIn.count(), 1);
  EXPECT_TRUE(standIn.upload(0).peer.isEqual(QHostAddress("127.0.0.2"),
                                             QHostAddress::ConvertV4MappedToIPv4));
  ASSERT_TRUE(eventually([&] { return standIn.payload(0).size() >= 3; }));
  EXPECT_EQ(standIn.payload(0), QByteArray("\xd3\x00\x01", 3));
  EXPECT_TRUE(standIn.upload(0).received.startsWith("SOURCE pw /CLCK1\r\n"));

  microsocks.stop();
  standIn.closeAll();
  QTest::qWait(1100);  // past the 1 s after the accepted attempt
  ASSERT_TRUE(engine.call([&] { caster.ensureConnected(); }));
  EXPECT_EQ(standIn.count(), 1);
  EXPECT_FALSE(caster.hasConnection());
  EXPECT_EQ(lines.messages, QList<QByteArray>{kOpened});
  EXPECT_EQ(lines.errors, QList<QByteArray>{kTimeout});
}

}  // namespace
