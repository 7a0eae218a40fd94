#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <string>

#include "casterstub.h"
#include "testsupport.h"
#include "uploadsupport.h"

namespace {

using uploadtest::Certificates;
using uploadtest::ChildProcess;
using uploadtest::EngineThread;
using uploadtest::eventually;
using uploadtest::Lines;

// A file that cannot be opened reads as empty, so a poll may start before the recording exists and
// simply does not match yet.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Port 0 lets the system choose. The probe closes when it goes out of scope, which frees the
// number for a helper program that must be told its port on the command line.
quint16 unusedPort() {
  QTcpServer probe;
  probe.setProxy(QNetworkProxy::NoProxy);
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// The key patterns differ: index 1 gives outHost1, outPort1 and password1, but ntripVersion_1 and
// user_1. The index must be the one later passed to EngineThread::add().
void setStream(testsupport::TempSettings& s, int index, const QString& host, quint16 port,
               int version, const QString& user, const QString& password) {
  const QString n = QString::number(index);
  s.set("outHost" + n, host);
  s.set("outPort" + n, QString::number(port));
  s.set("ntripVersion_" + n, version);
  s.set("user_" + n, user);
  s.set("password" + n, password);
}

// Three epochs of RTCM v3 frames.
const QByteArray kEpochs[] = {QByteArray("\xd3\x00\x01\x42\x01\x02\x03", 7),
                              QByteArray("\xd3\x00\x02\x11\x22\x33\x44\x55", 8),
                              QByteArray("\xd3\x00\x00\x47\xea\x4b", 6)};

bool noLineHolds(const Lines& lines, const QByteArray& secret) { return !lines.text().contains(secret); }

// One stream NTRIP 1.0, one NTRIP 2.0, into the stand-in: both recordings are
// the same bytes; a wrong password and a mountpoint in use are refused with
// the caster's status line.
TEST(Upload, VersionOneAndTwoRecordTheSamePayload) {
  testsupport::ensureApplication();
  QTemporaryDir dir;
  t_casterStub stub(dir.path(), "pw-secret", nullptr, "zeb");
  QString error;
  ASSERT_TRUE(stub.listen(QHostAddress::LocalHost, 0, error)) << error.toStdString();
  testsupport::TempSettings settings;
  setStream(settings, 1, "127.0.0.1", stub.port(), 1, "", "pw-secret");
  setStream(settings, 2, "127.0.0.1", stub.port(), 2, "zeb", "pw-secret");
  EngineThread engine;
  t_zebcaster* v1 = engine.add("ONE", 1);
  t_zebcaster* v2 = engine.add("TWO", 2);
  // The casters live in the engine thread, so they are driven there. call() returns after the task
  // has run, which is why the lambdas here can capture locals by reference.
  engine.call([&] {
    v1->ensureConnected();
    v2->ensureConnected();
  });
  ASSERT_TRUE(eventually([&] { return engine.accepted(v1) && engine.accepted(v2); }));
  // Grows to 7 + 8 + 6 = 21 bytes, the exact content expected in both files: a lost or reordered
  // epoch, or any framing of the transfer left in a recording, fails the comparison.
  QByteArray all;
  for (const QByteArray& epoch : kEpochs) {
    engine.call([&] {
      v1->sendBytes(epoch.constData(), int(epoch.size()));
      v2->sendBytes(epoch.constData(), int(epoch.size()));
    });
    all += epoch;
  }
  engine.call([&] {
    v1->closeUpload();
    v2->closeUpload();
  });
  const QString one = QDir(dir.path()).filePath("ONE.rtcm");
  const QString two = QDir(dir.path()).filePath("TWO.rtcm");
  ASSERT_TRUE(eventually([&] { return readFile(one) == all && readFile(two) == all; }))
      << readFile(two).toHex().toStdString();

  struct Case { const char* name; const char* user; const char* password; QByteArray status; };
  // Each row has one thing wrong, so the status has one possible cause; the last row has the right
  // user and password and meets only the occupied mountpoint.
  const Case refusals[] = {
      {"wrong password", "zeb", "guess-pw", "HTTP/1.1 401 Unauthorized"},
      {"wrong user", "other", "pw-secret", "HTTP/1.1 401 Unauthorized"},
      {"mountpoint in use", "zeb", "pw-secret", "HTTP/1.1 409 Conflict"},
  };
  testsupport::TempSettings holderSettings;
  setStream(holderSettings, 1, "127.0.0.1", stub.port(), 2, "zeb", "pw-secret");
  // Keeps BUSY occupied for the whole loop: the upload closes when this engine is destroyed, after
  // the last case.
  EngineThread holderEngine;
  t_zebcaster* holder = holderEngine.add("BUSY", 1);
  holderEngine.call([&] { holder->ensureConnected(); });
  // The holder must be in before the loop starts, otherwise the 409 case could itself take the
  // mountpoint.
  ASSERT_TRUE(eventually([&] { return holderEngine.accepted(holder); }));
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    // Rewrites stream 2 in each round; the holder runs on stream 1, whose entries stay as they
    // are.
    setStream(holderSettings, 2, "127.0.0.1", stub.port(), 2, c.user, c.password);
    EngineThread other;
    // The expected status also picks the mountpoint: 409 goes to the held BUSY, the 401 rows to
    // FREE, where nothing but the login can be refused.
    t_zebcaster* caster = other.add(c.status.contains("409") ? "BUSY" : "FREE", 2);
    // Attached before ensureConnected(), so that the first line the caster reports is not missed.
    Lines lines(caster);
    other.call([&] { caster->ensureConnected(); });
    // Waits for the refusal itself, since accepted() is false from the start and would prove
    // nothing before the answer is in.
    ASSERT_TRUE(eventually([&] { return lines.has("refused: " + c.status); })) << lines.text().toStdString();
    EXPECT_FALSE(other.accepted(caster));
    EXPECT_EQ(other.status(caster).lastAnswer, QString::fromLatin1(c.status));
    EXPECT_TRUE(noLineHolds(lines, c.password));
    // Basic authentication carries user and password in base64, which the search for the plain
    // password would not find; the header's name gives it away.
    EXPECT_TRUE(noLineHolds(lines, "Authorization"));
  }
}

// A real TLS server (socat) in front of the stand-in: the own CA given in
// tlsCaFile_1 is trusted; a self-signed certificate, another host name and
// an expired certificate are refused with their reason, and nothing reaches
// the stand-in.
TEST(Upload, TlsVerifiesThePeer) {
  testsupport::ensureApplication();
  if (!QFile::exists("/usr/bin/socat") || !QFile::exists(Certificates::kOpenssl))
    GTEST_SKIP() << "socat and openssl are needed (tools/install-deps.sh)";
  Certificates certs;
  ASSERT_TRUE(certs.make());
  // tls: the switch as written; anything but 0 and 1 is TLS and logged, so a
  // mistyped switch never sends the password in the clear.
  struct Case { const char* name; const char* cert; int version; QByteArray why; const char* tls; };
  // An empty why expects acceptance. Each refused certificate fails on one point: "self" names
  // localhost but is not signed by the CA, "other" is signed but for another name, "expired" is
  // signed for localhost but its dates have passed.
  const Case cases[] = {
      {"own CA, NTRIP 2.0", "good", 2, "", "1"},
      {"own CA, NTRIP 1.0", "good", 1, "", "1"},
      {"own CA, the switch written yes", "good", 2, "", "yes"},
      {"self-signed, not in the file", "self", 2, "certificate refused: untrusted", "1"},
      {"host name mismatch", "other", 2, "certificate refused: host name mismatch", "1"},
      {"expired", "expired", 1, "certificate refused: expired", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so a SECURE.rtcm from an earlier one cannot satisfy the
    // comparison below.
    QTemporaryDir capture;
    t_casterStub stub(capture.path(), "pw-secret");
    QString error;
    ASSERT_TRUE(stub.listen(QHostAddress::LocalHost, 0, error));
    int uploads = 0;
    QObject::connect(&stub, &t_casterStub::message, [&](const QString& line) {
      if (line.contains("accepted")) ++uploads;
    });
    const quint16 tlsPort = unusedPort();
    const std::string cert = certs.path(c.cert).toStdString();
    ChildProcess socat;
    // socat ends the TLS connection and passes the plain bytes on to the stub. With fork it serves
    // each connection in a child and keeps listening, which the probes below need; verify=0 asks
    // the client for no certificate. The program is given by its full path because posix_spawn
    // does not search PATH.
    ASSERT_TRUE(socat.start({"/usr/bin/socat",
                             "OPENSSL-LISTEN:" + std::to_string(tlsPort) + ",bind=127.0.0.1,reuseaddr,fork,cert=" +
                                 cert + ".pem,key=" + cert + ".key,verify=0",
                             "TCP:127.0.0.1:" + std::to_string(stub.port())}));
    // start() returns once the process is spawned, not once it listens, so connections are tried
    // until one succeeds.
    ASSERT_TRUE(eventually([&] {
      QTcpSocket probe;
      probe.setProxy(QNetworkProxy::NoProxy);
      probe.connectToHost(QHostAddress::LocalHost, tlsPort);
      return probe.waitForConnected(100);
    }));
    testsupport::TempSettings settings;
    setStream(settings, 1, "localhost", tlsPort, c.version, "zeb", "pw-secret");
    settings.set("tls_1", QString::fromLatin1(c.tls));
    settings.set("tlsCaFile_1", certs.path("ca.pem"));
    EngineThread engine;
    t_zebcaster* caster = engine.add("SECURE", 1);
    Lines lines(caster);
    engine.call([&] { caster->ensureConnected(); });
    if (c.why.isEmpty()) {
      ASSERT_TRUE(eventually([&] { return engine.accepted(caster); })) << lines.text().toStdString();
      // accepted() asks the caster directly while its lines arrive queued, so the line may come a
      // little later.
      EXPECT_TRUE(eventually([&] { return lines.has(", TLS)"); }));
      // Compares two truths: the line must be there for "yes" and absent for "1".
      EXPECT_EQ(lines.has("Settings: tls_1 \"yes\" is not 0 or 1: TLS used"), std::string(c.tls) == "yes")
          << lines.text().toStdString();
      // The probe sockets are gone by now, so the connection found towards this port is the
      // caster's; -1 for none would fail as well.
      EXPECT_EQ(uploadtest::noDelayTowards(tlsPort), 1);
      engine.call([&] { caster->sendBytes(kEpochs[0].constData(), int(kEpochs[0].size())); });
      EXPECT_TRUE(eventually(
          [&] { return readFile(QDir(capture.path()).filePath("SECURE.rtcm")) == kEpochs[0]; }));
    } else {
      ASSERT_TRUE(eventually([&] { return lines.has(c.why); })) << lines.text().toStdString();
      // The list is compared whole, so the reason found above came as a message, not as a second
      // error.
      EXPECT_EQ(lines.errors, QList<QByteArray>{"Broadcaster: Connection failed"});
      EXPECT_FALSE(engine.accepted(caster));
      // Leaves time, with events processed, for an upload that wrongly got through to be counted;
      // checked at once, zero would say little.
      QTest::qWait(100);
      EXPECT_EQ(uploads, 0);
      const t_casterStatus status = engine.status(caster);
      EXPECT_EQ(status.state, t_casterState::waiting);
      EXPECT_EQ(status.lastFailure, t_casterFailure::tls);
      // The two counters are compared with each other, not with a fixed number, as the caster may
      // have retried meanwhile.
      EXPECT_EQ(status.failures[size_t(t_casterFailure::tls)], status.refusals);
      EXPECT_TRUE(status.lastFailureText.startsWith(QString::fromLatin1(c.why)))
          << status.lastFailureText.toStdString();
    }
    EXPECT_TRUE(noLineHolds(lines, "pw-secret"));
  }
}

// Debian's RTKLIB as the peer. Its str2str caster (ntripc://) serves clients
// only: an upload's request, with or without the slash, NTRIP 1.0 or 2.0, is
// closed without an answer, which the line says. Its NTRIP server
// (ntrips://) names the mountpoint bare: a caster that takes only the request
// RTKLIB's own server sends (and answers "ERROR - Bad Mountpoint" to any
// other) accepts ZEB's upload after the one fall-back to the bare name.
TEST(Upload, RtklibCasterAndServer) {
  testsupport::ensureApplication();
  const std::string str2str = "/usr/bin/str2str";
  if (!QFile::exists(QString::fromStdString(str2str)))
    GTEST_SKIP() << "str2str is not installed (Debian package rtklib, tools/install-deps.sh)";

  // The relay caster of the README: -in tcpcli:// (nothing to read here)
  // -out ntripc://:Q/MOUNT.
  QTcpServer source;
  source.setProxy(QNetworkProxy::NoProxy);
  ASSERT_TRUE(source.listen(QHostAddress::LocalHost, 0));
  const quint16 casterPort = unusedPort();
  ChildProcess relay;
  ASSERT_TRUE(relay.start({str2str, "-in", "tcpcli://127.0.0.1:" + std::to_string(source.serverPort()),
                           "-out", "ntripc://:" + std::to_string(casterPort) + "/MOUNT"}));
  ASSERT_TRUE(eventually([&] {
    QTcpSocket probe;
    probe.setProxy(QNetworkProxy::NoProxy);
    probe.connectToHost(QHostAddress::LocalHost, casterPort);
    return probe.waitForConnected(100);
  }));
  for (const int version : {1, 2}) {
    SCOPED_TRACE(version);
    testsupport::TempSettings settings;
    setStream(settings, 1, "127.0.0.1", casterPort, version, "zeb", "pw-rtk");
    EngineThread engine;
    t_zebcaster* caster = engine.add("MOUNT", 1);
    Lines lines(caster);
    engine.call([&] { caster->ensureConnected(); });
    ASSERT_TRUE(eventually([&] { return lines.has("next attempt in"); })) << lines.text().toStdString();
    EXPECT_TRUE(lines.has("Broadcaster: MOUNT: 127.0.0.1:" + QByteArray::number(casterPort) +
                          ": closed by the caster without an answer, next attempt in 1 s"))
        << lines.text().toStdString();
    // Only an answer such as "ERROR - Bad Mountpoint" below leads to the bare name; a connection
    // closed in silence must not.
    EXPECT_FALSE(lines.has("without the leading slash"));
    EXPECT_FALSE(engine.accepted(caster));
    EXPECT_TRUE(lines.errors.isEmpty());
  }

  // RTKLIB's NTRIP server: the request it sends, then ZEB against a caster
  // that takes that request only.
  QTcpServer caster;
  caster.setProxy(QNetworkProxy::NoProxy);
  ASSERT_TRUE(caster.listen(QHostAddress::LocalHost, 0));
  // The order matters: RTKLIB's request comes first, then those of ZEB.
  QList<QByteArray> requests;  // the first line of each request
  QByteArray rtklibRequest;
  QObject::connect(&caster, &QTcpServer::newConnection, [&] {
    while (QTcpSocket* socket = caster.nextPendingConnection()) {
      // One buffer per connection, as a request may arrive in pieces; it is deleted together with
      // its socket.
      auto* received = new QByteArray;
      QObject::connect(socket, &QObject::destroyed, [received] { delete received; });
      QObject::connect(socket, &QTcpSocket::readyRead, [&, socket, received] {
        // Whatever follows the completed header is payload: read and dropped, so that a request is
        // listed once.
        if (received->contains("\r\n\r\n")) {
          socket->readAll();
          return;
        }
        *received += socket->readAll();
        if (!received->contains("\r\n\r\n")) return;
        const QByteArray line = received->left(received->indexOf("\r\n"));
        requests << line;
        // The first request seen becomes the accepted one, so RTKLIB's server has to connect
        // before ZEB. With "SOURCE pw-rtk MOUNT" learnt, "SOURCE pw-rtk /MOUNT" gets the error and
        // is closed, and the bare form gets "ICY 200 OK".
        if (rtklibRequest.isEmpty()) rtklibRequest = line;
        socket->write(line == rtklibRequest ? "ICY 200 OK\r\n" : "ERROR - Bad Mountpoint\r\n");
        // disconnectFromHost() sends pending data before it closes, so the error line still goes
        // out.
        if (line != rtklibRequest) socket->disconnectFromHost();
      });
    }
  });
  const quint16 inputPort = unusedPort();
  ChildProcess server;
  // Nothing connects to the input port; the test needs the request alone, no data.
  ASSERT_TRUE(server.start({str2str, "-in", "tcpsvr://:" + std::to_string(inputPort), "-out",
                            "ntrips://:pw-rtk@127.0.0.1:" + std::to_string(caster.serverPort()) + "/MOUNT"}));
  ASSERT_TRUE(eventually([&] { return !rtklibRequest.isEmpty(); }, 20000));
  // Stopped before ZEB starts, so that no reconnect of str2str mixes into the requests compared
  // below.
  server.stop();
  EXPECT_EQ(rtklibRequest, "SOURCE pw-rtk MOUNT");
  testsupport::TempSettings settings;
  // Version 1, because the learnt request is a SOURCE line, which holds a password but no user.
  setStream(settings, 1, "127.0.0.1", caster.serverPort(), 1, "", "pw-rtk");
  EngineThread engine;
  t_zebcaster* zeb = engine.add("MOUNT", 1);
  Lines lines(zeb);
  engine.call([&] { zeb->ensureConnected(); });
  ASSERT_TRUE(eventually([&] { return engine.accepted(zeb); })) << lines.text().toStdString();
  // mid(1) skips RTKLIB's own request; what remains must be exactly two attempts, with the slash
  // and then without.
  EXPECT_EQ(requests.mid(1), (QList<QByteArray>{"SOURCE pw-rtk /MOUNT", "SOURCE pw-rtk MOUNT"}));
  EXPECT_EQ(lines.text().count("trying the mountpoint without the leading slash"), 1);
}

}  // namespace
