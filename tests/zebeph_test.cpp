#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

#include "eph.h"
#include "ephgal.h"
#include "ephglo.h"
#include "ephgps.h"
#include "testsupport.h"
#include "utilities.h"
#include "zebeph.h"

namespace {

// Records as the ephemeris server sends them (RINEX 3 navigation lines).
const QByteArray kGpsRecord = testsupport::kGpsG32Record;
const QByteArray kGloRecord = testsupport::kGloR04Record;

// Starts of the reader's lines; host, port and reason follow.
const QByteArray kOpened = "Ephemeris server: Connection opened to ";
const QByteArray kTimeout = "Ephemeris server: Connection timeout: ";
const QByteArray kFailed = "Ephemeris server: Connection failed: ";

QList<QByteArray> linesOf(const QByteArray& text) {
  QList<QByteArray> lines;
  for (int start = 0; start < text.size();) {
    int end = text.indexOf('\n', start);
    end = end < 0 ? text.size() : end + 1;
    lines << text.mid(start, end - start);
    start = end;
  }
  return lines;
}

QByteArray joined(const QList<QByteArray>& lines, int from, int to) {
  QByteArray out;
  for (int i = from; i < to; ++i) out += lines[i];
  return out;
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

quint16 closedPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();  // closed again when probe goes
}

// The "ephemeris server": a loopback listener in the test's thread.
class Server {
 public:
  Server() { EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0)); }
  quint16 port() const { return server.serverPort(); }

  // The next client of the reader, or nullptr after timeoutMs.
  QTcpSocket* nextClient(int timeoutMs = 5000) {
    if (!QTest::qWaitFor([this] { return server.hasPendingConnections(); }, timeoutMs))
      return nullptr;
    QTcpSocket* client = server.nextPendingConnection();
    client->setSocketOption(QAbstractSocket::LowDelayOption, 1);  // one write, one segment
    return client;
  }

  QTcpServer server;
};

bool send(QTcpSocket* client, const QByteArray& data) {
  client->write(data);
  return QTest::qWaitFor([client] { return client->bytesToWrite() == 0; }, 30000);
}

// A listener whose accept queue is full, so that a further connect neither
// succeeds nor fails: the reader sits in its connection wait.
class StalledListener {
 public:
  StalledListener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(fd, 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    filler.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(filler.waitForConnected(2000));
  }
  ~StalledListener() { ::close(fd); }
  int fd{-1};
  quint16 port{};
  QTcpSocket filler;
};

// One reader with its own settings store. Its emissions arrive queued in the
// test's thread; the records are owned (and finally deleted) here.
class ReaderRun {
 public:
  explicit ReaderRun(const QVariantMap& settings) : store(settings) {
    reader = std::make_unique<t_zebeph>();
    clock.start();
    QObject::connect(reader.get(), &t_ephSource::recordsReady, &context, [this] { take(); });
    QObject::connect(reader.get(), &t_zebeph::newMessage, &context, [this](const QByteArray& msg) {
      messages << msg;
      messageTimes << clock.elapsed();
    });
  }
  ~ReaderRun() { stop(); }

  void start() { reader->start(); }

  // Elapsed time of the stop [ms]; pending emissions are delivered afterwards.
  qint64 stop() {
    if (!reader) return 0;
    QElapsedTimer timer;
    timer.start();
    reader->stop();
    const qint64 elapsed = timer.elapsed();
    QCoreApplication::sendPostedEvents();
    take();
    return elapsed;
  }

  void take() {
    if (!reader) return;
    for (t_ephSource::t_record& record : reader->takeRecords()) {
      records.push_back(std::move(record.eph));
      bytes.push_back(record.bytes);
    }
  }

  bool waitForRecords(size_t n, int timeoutMs = 10000) {
    return QTest::qWaitFor([&] { return records.size() >= n; }, timeoutMs);
  }
  // Lines that start with the text.
  int count(const QByteArray& start) const {
    int n = 0;
    for (const QByteArray& m : messages) n += m.startsWith(start) ? 1 : 0;
    return n;
  }

  template <class T>
  const T* record(size_t i) const {
    return i < records.size() ? dynamic_cast<const T*>(records[i].get()) : nullptr;
  }

  testsupport::TempSettings store;
  QObject context;
  std::unique_ptr<t_zebeph> reader;
  std::vector<std::unique_ptr<t_eph>> records;
  std::vector<int> bytes;
  QList<QByteArray> messages;
  QList<qint64> messageTimes;  // [ms since construction]
  QElapsedTimer clock;
};

QVariantMap serverSettings(quint16 port) {
  return {{"ephHost", "127.0.0.1"}, {"ephPort", port}};
}

TEST(EphReader, RecordsInArrivalOrderWithByteCounts) {
  testsupport::ensureApplication();
  for (const bool closeAfterSending : {false, true}) {
    SCOPED_TRACE(closeAfterSending ? "server closes at once" : "server stays");
    Server server;
    ReaderRun run(serverSettings(server.port()));
    run.start();
    QTcpSocket* client = server.nextClient();
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(send(client, kGpsRecord + kGloRecord));
    if (closeAfterSending) client->disconnectFromHost();
    ASSERT_TRUE(run.waitForRecords(2));
    QTest::qWait(50);
    ASSERT_EQ(run.records.size(), 2u);

    const auto* gps = run.record<t_ephGPS>(0);
    const auto* glo = run.record<t_ephGlo>(1);
    ASSERT_NE(gps, nullptr);
    ASSERT_NE(glo, nullptr);
    EXPECT_EQ(run.bytes[0], kGpsRecord.size());
    EXPECT_EQ(run.bytes[1], kGloRecord.size());
    EXPECT_EQ(gps->satId(), "G32");
    EXPECT_EQ(gps->epochWeek(), 1489);
    EXPECT_DOUBLE_EQ(gps->epochSeconds(), 216000);
    EXPECT_DOUBLE_EQ(gps->TGD, -2.79396772385e-09);
    EXPECT_EQ(glo->satId(), "R04");
    EXPECT_DOUBLE_EQ(glo->epochSeconds(), 202514);
    EXPECT_DOUBLE_EQ(glo->zPos, -4.20270556641e+03);
    EXPECT_EQ(run.count(kOpened), 1);
    EXPECT_EQ(run.messages.value(0), kOpened + "127.0.0.1:" + QByteArray::number(server.port()));
    EXPECT_EQ(run.count(kTimeout) + run.count(kFailed), 0);
  }
}

TEST(EphReader, RecordSplitAcrossSegmentsIsEmittedOnceComplete) {
  testsupport::ensureApplication();
  const QByteArray data = kGpsRecord + kGloRecord;
  for (const int segment : {1, 3, 64, 81, 200}) {
    SCOPED_TRACE(segment);
    Server server;
    ReaderRun run(serverSettings(server.port()));
    run.start();
    QTcpSocket* client = server.nextClient();
    ASSERT_NE(client, nullptr);
    for (int at = 0; at < data.size(); at += segment) {
      ASSERT_TRUE(send(client, data.mid(at, segment)));
      QThread::usleep(200);
    }
    ASSERT_TRUE(run.waitForRecords(2));
    QTest::qWait(50);
    ASSERT_EQ(run.records.size(), 2u);
    EXPECT_EQ(run.bytes[0], kGpsRecord.size());
    EXPECT_EQ(run.bytes[1], kGloRecord.size());
    ASSERT_NE(run.record<t_ephGPS>(0), nullptr);
    ASSERT_NE(run.record<t_ephGlo>(1), nullptr);
    EXPECT_DOUBLE_EQ(run.record<t_ephGPS>(0)->IODC, 11);
    EXPECT_DOUBLE_EQ(run.record<t_ephGlo>(1)->zPos, -4.20270556641e+03);
  }
}

// A record starts with G, R or E, two digits and the six epoch numbers; the
// system letter decides its length. Lines that start no record and are not
// part of one are skipped, a burst reported once with its count (and the
// later bursts of the minute in one count line).
TEST(EphReader, RecordStartsAndSkippedLines) {
  testsupport::ensureApplication();
  const QByteArray filler = "     0.00000000000e+00\n";
  const QByteArray gal = "E11 2008 07 22 12 00 00  1.0e-04  0.0e+00  0.0e+00\n" + filler.repeated(7);
  struct Case {
    const char* name;
    QByteArray before;  // sent ahead of the GLONASS record
    int records;        // records emitted from `before`
    int skipped;        // lines reported skipped
    int bursts;         // activity lines about them
    char firstSystem;
  };
  const Case cases[] = {
      {"blank line", "\n", 0, 1, 1, 0},
      {"white space only", " \t\r\n", 0, 1, 1, 0},
      {"Galileo record: 8 lines", gal, 1, 0, 0, 'E'},
      {"lower-case r", "r04 2008 07 22 08 15 14  1.0e-05\n" + filler.repeated(3), 0, 4, 1, 0},
      {"R inside the token", "  xR7 2008 07 22 08 15 14  1.0e-05\n", 0, 1, 1, 0},
      {"identifier without epoch", "G05 R 2008\n" + filler.repeated(7), 0, 8, 1, 0},
      {"BeiDou record", "C05 2008 07 22 12 00 00  1.0e-04  0.0e+00  0.0e+00\n" + filler.repeated(7), 0, 8, 1, 0},
      {"record cut by text", kGpsRecord.left(200) + "junk\n", 0, 3, 1, 0},
      {"record cut by a record", joined(linesOf(kGpsRecord), 0, 5) + kGpsRecord, 1, 5, 1, 'G'},
      // The second burst within the minute only counts for the minute's report.
      {"two bursts", "a\nb\n" + kGpsRecord + "c\n", 1, 2, 1, 'G'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server server;
    ReaderRun run(serverSettings(server.port()));
    run.start();
    QTcpSocket* client = server.nextClient();
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(send(client, c.before + kGloRecord));
    ASSERT_TRUE(run.waitForRecords(size_t(c.records) + 1));
    QTest::qWait(50);
    ASSERT_EQ(run.records.size(), size_t(c.records) + 1);
    if (c.records > 0) {
      EXPECT_EQ(run.records[0]->system(), c.firstSystem);
    }
    const t_eph& last = *run.records.back();
    EXPECT_EQ(last.satId(), "R04");
    EXPECT_EQ(run.bytes.back(), kGloRecord.size());
    int reported = 0;
    int bursts = 0;
    for (const QByteArray& m : run.messages) {
      if (!m.endsWith(" lines skipped (no record)")) continue;
      ++bursts;
      reported += m.mid(18).split(' ').first().toInt();
    }
    EXPECT_EQ(reported, c.skipped);
    EXPECT_EQ(bursts, c.bursts);
  }
}

TEST(EphReader, RecordCutByLostConnectionIsDroppedAndReaderReconnects) {
  testsupport::ensureApplication();
  Server server;
  QTemporaryDir dir;
  const QString echo = dir.filePath("eph.txt");
  QVariantMap settings = serverSettings(server.port());
  settings["ephEcho"] = echo;
  ReaderRun run(settings);
  run.start();

  QTcpSocket* first = server.nextClient();
  ASSERT_NE(first, nullptr);
  const QByteArray cut = joined(linesOf(kGpsRecord), 0, 3);
  ASSERT_TRUE(send(first, cut));
  first->disconnectFromHost();

  QTcpSocket* second = server.nextClient();
  ASSERT_NE(second, nullptr);
  QTest::qWait(50);
  EXPECT_TRUE(run.records.empty());
  EXPECT_EQ(readFile(echo), cut);

  ASSERT_TRUE(send(second, kGpsRecord));
  ASSERT_TRUE(run.waitForRecords(1));
  EXPECT_EQ(run.bytes[0], kGpsRecord.size());
  EXPECT_EQ(run.records[0]->satId(), "G32");
  EXPECT_EQ(run.count(kTimeout), 0);
  // Two connections made, one lost; the stop is no loss.
  const t_sourceStatus status = run.reader->status();
  EXPECT_EQ(status.connects, 2u);
  EXPECT_EQ(status.losses, 1u);
  run.stop();
  EXPECT_EQ(run.reader->status().losses, 1u);
}

TEST(EphReader, EchoFileAppendsOnlyWhenFileAppendIsTwo) {
  testsupport::ensureApplication();
  // A line that is not valid UTF-8 (and no record): the echo must still be
  // byte-exact.
  const QByteArray sent = "\xe9t\xe9\r\n" + kGpsRecord + kGloRecord;
  const QByteArray old = "old line\n";
  for (const int fileAppend : {2, 0, 1}) {
    SCOPED_TRACE(fileAppend);
    QTemporaryDir dir;
    const QString echo = dir.filePath("eph.txt");
    {
      QFile file(echo);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(old);
    }
    Server server;
    QVariantMap settings = serverSettings(server.port());
    settings["ephEcho"] = echo;
    settings["fileAppend"] = fileAppend;
    ReaderRun run(settings);
    const QByteArray kept = fileAppend == 2 ? old : QByteArray();
    EXPECT_EQ(readFile(echo), kept);  // decided at construction

    run.start();
    QTcpSocket* client = server.nextClient();
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(send(client, sent));
    ASSERT_TRUE(run.waitForRecords(2));
    EXPECT_EQ(readFile(echo), kept + sent);  // flushed while the reader runs
  }
}

TEST(EphReader, SettingsChangeTakesEffectAtNextAttempt) {
  testsupport::ensureApplication();
  Server before;
  Server after;
  ReaderRun run({{"ephPort", before.port()}});  // no ephHost: "localhost"
  run.start();
  QTcpSocket* client = before.nextClient();
  ASSERT_NE(client, nullptr);

  run.store.set("ephHost", "127.0.0.1");
  run.store.set("ephPort", after.port());
  client->disconnectFromHost();

  QTcpSocket* moved = after.nextClient();
  ASSERT_NE(moved, nullptr);
  ASSERT_TRUE(send(moved, kGloRecord));
  ASSERT_TRUE(run.waitForRecords(1));
  EXPECT_EQ(run.records[0]->satId(), "R04");
  EXPECT_FALSE(before.server.hasPendingConnections());
}

// A down server: one line per attempt with host, port and reason, and the
// casters' back-off between the attempts.
TEST(EphReader, NoServerBacksOffWithOneLinePerAttempt) {
  testsupport::ensureApplication();
  const quint16 port = closedPort();
  ReaderRun run(serverSettings(port));
  run.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return run.count(kFailed) >= 3; }, 15000));
  run.stop();
  const QByteArray head = kFailed + "127.0.0.1:" + QByteArray::number(port) + ": ";
  ASSERT_GE(run.messages.size(), 3);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(run.messages[i].constData());
    EXPECT_TRUE(run.messages[i].startsWith(head));
    EXPECT_TRUE(run.messages[i].contains("refused"));
    EXPECT_TRUE(run.messages[i].endsWith(", next attempt in " + QByteArray::number(1 << i) + " s"));
  }
  EXPECT_EQ(run.count(kFailed), run.messages.size());
  EXPECT_EQ(run.count(kOpened), 0);
  EXPECT_TRUE(run.records.empty());
}

// Servers that hammer a reader retrying at once: one that writes a byte and
// closes, one that sends its backlog of whole records and closes. Neither
// connection proved good (a whole record and kStableMs up), so each counts
// as a failed attempt: three connections, then a wait of 4 s.
TEST(EphReader, ShortConnectionsBackOff) {
  testsupport::ensureApplication();
  struct Case {
    const char* name;
    QByteArray sent;
    size_t records;  // per connection
  };
  const Case cases[] = {
      {"one byte and close", "G", 0},
      {"backlog and close", kGpsRecord + kGloRecord + kGpsRecord, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server server;
    int connections = 0;
    QObject::connect(&server.server, &QTcpServer::newConnection, &server.server, [&] {
      while (QTcpSocket* client = server.server.nextPendingConnection()) {
        ++connections;
        client->write(c.sent);
        client->disconnectFromHost();
      }
    });
    ReaderRun run(serverSettings(server.port()));
    run.start();
    const QByteArray lost = "Ephemeris server: Connection to 127.0.0.1:" +
                            QByteArray::number(server.port()) + " lost: ";
    ASSERT_TRUE(QTest::qWaitFor([&] { return run.count(lost) >= 3; }, 15000));
    run.stop();
    EXPECT_EQ(connections, 3);
    EXPECT_EQ(run.records.size(), 3 * c.records);
    QList<QByteArray> lines;
    for (const QByteArray& m : run.messages)
      if (m.startsWith(lost)) lines << m;
    ASSERT_EQ(lines.size(), 3);
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(lines[i].endsWith(", next attempt in " + QByteArray::number(1 << i) + " s"))
          << lines[i].constData();
  }
}

// A copy on a device that takes nothing (/dev/full): the records still come,
// and each failed write is counted.
TEST(EphReader, FailedEchoWritesAreCounted) {
  testsupport::ensureApplication();
  if (!QFileInfo::exists(QStringLiteral("/dev/full"))) GTEST_SKIP() << "no /dev/full";
  Server server;
  QVariantMap settings = serverSettings(server.port());
  settings["ephEcho"] = QStringLiteral("/dev/full");
  ReaderRun run(settings);
  run.start();
  QTcpSocket* client = server.nextClient();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(send(client, kGpsRecord));
  ASSERT_TRUE(run.waitForRecords(1));
  // One write per record (more only if the record came in several reads).
  EXPECT_GE(run.reader->echoWriteErrors(), 1u);
  EXPECT_LE(run.reader->echoWriteErrors(), uint64_t(linesOf(kGpsRecord).size()));
}

// A connection that delivered a record and stayed up for kStableMs was good:
// its loss is retried at once and the wait starts again at 1 s.
TEST(EphReader, GoodConnectionResetsTheWait) {
  testsupport::ensureApplication();
  Server server;
  ReaderRun run(serverSettings(server.port()));
  run.start();
  const QByteArray lost =
      "Ephemeris server: Connection to 127.0.0.1:" + QByteArray::number(server.port()) + " lost: ";
  QTcpSocket* first = server.nextClient();
  ASSERT_NE(first, nullptr);
  first->disconnectFromHost();
  QTcpSocket* good = server.nextClient();
  ASSERT_NE(good, nullptr);
  ASSERT_TRUE(send(good, kGpsRecord));
  ASSERT_TRUE(run.waitForRecords(1));
  QTest::qWait(int(t_zebeph::kStableMs) + 200);
  good->disconnectFromHost();
  QTcpSocket* third = server.nextClient();
  ASSERT_NE(third, nullptr);
  third->disconnectFromHost();
  ASSERT_TRUE(QTest::qWaitFor([&] { return run.count(lost) >= 3; }, 5000));
  QList<QByteArray> lines;
  for (const QByteArray& m : run.messages)
    if (m.startsWith(lost)) lines << m;
  ASSERT_GE(lines.size(), 3);
  EXPECT_TRUE(lines[0].endsWith(", next attempt in 1 s")) << lines[0].constData();
  EXPECT_FALSE(lines[1].contains("next attempt")) << lines[1].constData();
  EXPECT_TRUE(lines[2].endsWith(", next attempt in 1 s")) << lines[2].constData();
}

// The design's 10 ms for a stop; twice that under ThreadSanitizer, whose
// instrumented build runs several times slower beside the whole suite (a stop
// there once took 12 ms).
#if defined(__SANITIZE_THREAD__)
constexpr qint64 kStopMs = 20;
#else
constexpr qint64 kStopMs = 10;
#endif

TEST(EphReader, StopsWithin10Milliseconds) {
  testsupport::ensureApplication();
  enum class Phase { connectedIdle, insideRecord, streaming, garbage, refused, connectPending };
  struct Case { const char* name; Phase phase; };
  const Case cases[] = {
      {"connected, idle", Phase::connectedIdle},
      {"connected, inside a record", Phase::insideRecord},
      {"connected, streaming", Phase::streaming},
      {"connected, skipping garbage", Phase::garbage},
      {"pause after a refused attempt", Phase::refused},
      {"connection attempt pending", Phase::connectPending},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server server;
    std::unique_ptr<StalledListener> stalled;
    quint16 port = server.port();
    if (c.phase == Phase::refused) port = closedPort();
    if (c.phase == Phase::connectPending) {
      stalled = std::make_unique<StalledListener>();
      port = stalled->port;
    }
    ReaderRun run(serverSettings(port));
    run.start();

    QTimer stream;
    QTcpSocket* client = nullptr;
    if (c.phase != Phase::refused && c.phase != Phase::connectPending) {
      client = server.nextClient();
      ASSERT_NE(client, nullptr);
      QTest::qWait(50);  // the reader now waits for a line
    }
    if (c.phase == Phase::insideRecord) {
      ASSERT_TRUE(send(client, joined(linesOf(kGpsRecord), 0, 3)));
      QTest::qWait(50);
    }
    if (c.phase == Phase::streaming) {
      QObject::connect(&stream, &QTimer::timeout, client, [client] { client->write(kGpsRecord); });
      stream.start(1);
      ASSERT_TRUE(run.waitForRecords(10));
    }
    if (c.phase == Phase::garbage) {
      const QByteArray junk = QByteArray("no record here\n").repeated(4000);
      QObject::connect(&stream, &QTimer::timeout, client, [client, junk] { client->write(junk); });
      stream.start(1);
      QTest::qWait(100);
    }
    if (c.phase == Phase::refused) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return run.count(kFailed) >= 1; }, 5000));
      QTest::qWait(100);  // well inside the 1 s pause
    }
    if (c.phase == Phase::connectPending) {
      QTest::qWait(300);
    }

    EXPECT_LT(run.stop(), kStopMs);
    const size_t delivered = run.records.size();
    QTest::qWait(30);
    EXPECT_EQ(run.records.size(), delivered);
    if (c.phase == Phase::connectPending) {
      EXPECT_EQ(run.count(kTimeout), 0);
    }
  }
}

// An owner that deletes the reader without stopping it first (or gave up
// waiting) must not take the process down.
TEST(EphReader, DestroyingARunningReaderStopsIt) {
  testsupport::ensureApplication();
  Server server;
  ReaderRun run(serverSettings(server.port()));
  run.start();
  QTcpSocket* client = server.nextClient();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(send(client, joined(linesOf(kGpsRecord), 0, 5)));
  QTest::qWait(20);
  QElapsedTimer timer;
  timer.start();
  run.reader.reset();
  EXPECT_LT(timer.elapsed(), 20);  // the design's 10 ms, twice
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(run.records.empty());
}

// A line without end is cut at kMaxLineLength: a record start padded with
// 8 MiB of blanks is emitted with the capped length, an endless line of text
// is skipped.
TEST(EphReader, EndlessLineIsCapped) {
  testsupport::ensureApplication();
  const QList<QByteArray> gps = linesOf(kGpsRecord);
  struct Case { const char* name; QByteArray head; char fill; bool record; };
  const Case cases[] = {
      {"record start", gps[0].chopped(1), ' ', true},
      {"text", "x", 'x', false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server server;
    ReaderRun run(serverSettings(server.port()));
    run.start();
    QTcpSocket* client = server.nextClient();
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(send(client, c.head));
    const QByteArray chunk(64 * 1024, c.fill);
    for (int i = 0; i < 128; ++i) ASSERT_TRUE(send(client, chunk));  // 8 MiB
    const QByteArray rest = "\n" + joined(gps, 1, 8);
    ASSERT_TRUE(send(client, rest + kGloRecord));
    const size_t expected = c.record ? 2 : 1;
    ASSERT_TRUE(run.waitForRecords(expected, 60000));
    QTest::qWait(50);
    ASSERT_EQ(run.records.size(), expected);
    if (c.record) {
      EXPECT_EQ(run.bytes[0], kMaxLineLength + rest.size() - 1);
      EXPECT_EQ(run.records[0]->satId(), "G32");
    }
    EXPECT_EQ(run.bytes.back(), kGloRecord.size());
    EXPECT_EQ(run.records.back()->satId(), "R04");
  }
}

TEST(EphReader, BinaryNoiseDoesNotStopTheReader) {
  testsupport::ensureApplication();
  Server server;
  ReaderRun run(serverSettings(server.port()));
  run.start();
  QTcpSocket* noisy = server.nextClient();
  ASSERT_NE(noisy, nullptr);
  std::mt19937 random(20230101);
  QByteArray noise(1 << 20, '\0');
  for (char& b : noise) b = static_cast<char>(random());
  ASSERT_TRUE(send(noisy, noise));
  noisy->disconnectFromHost();

  QTcpSocket* clean = server.nextClient(15000);
  ASSERT_NE(clean, nullptr);
  ASSERT_TRUE(send(clean, kGpsRecord));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !run.records.empty() && run.records.back()->satId() == "G32"; }, 10000));
  EXPECT_EQ(run.bytes.back(), kGpsRecord.size());
  for (const int n : run.bytes) EXPECT_LE(n, 8 * kMaxLineLength);
}

// Every record of a real day's stream, sent at once, arrives exactly once and
// in order.
TEST(EphReader, RealStreamEveryRecordOnce) {
  testsupport::ensureApplication();
  const QString dataDir = testsupport::dataDir();
  if (dataDir.isEmpty()) GTEST_SKIP() << "real GNSS data folder not found (set ZEB_TEST_DATA)";
  const QByteArray stream = readFile(dataDir + "/2023-001/ephemeris-stream.txt");
  if (stream.isEmpty()) GTEST_SKIP() << "2023-001/ephemeris-stream.txt missing in " << dataDir.toStdString();

  // Expected records: each starts with a line whose first column is not blank.
  QStringList names;
  std::vector<int> sizes;
  for (const QByteArray& line : linesOf(stream)) {
    if (!line.startsWith(' ')) {
      names << QString::fromLatin1(line.left(3));
      sizes.push_back(0);
    }
    if (!sizes.empty()) sizes.back() += line.size();
  }
  ASSERT_EQ(names.size(), 436 + 1198);

  Server server;
  ReaderRun run(serverSettings(server.port()));
  run.start();
  QTcpSocket* client = server.nextClient();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(send(client, stream));
  ASSERT_TRUE(run.waitForRecords(names.size(), 120000)) << run.records.size();
  QTest::qWait(100);
  ASSERT_EQ(run.records.size(), size_t(names.size()));

  int gps = 0;
  int glo = 0;
  QSet<QString> gpsSats;
  QSet<QString> gloSats;
  qint64 total = 0;
  for (size_t i = 0; i < run.records.size(); ++i) {
    SCOPED_TRACE(i);
    const t_eph& eph = *run.records[i];
    EXPECT_EQ(eph.satId(), names[int(i)]);
    EXPECT_EQ(run.bytes[i], sizes[i]);
    total += run.bytes[i];
    if (run.record<t_ephGlo>(i)) {
      ++glo;
      gloSats << eph.satId();
    } else if (run.record<t_ephGPS>(i)) {
      ++gps;
      gpsSats << eph.satId();
    }
  }
  EXPECT_EQ(gps, 436);
  EXPECT_EQ(glo, 1198);
  EXPECT_EQ(gpsSats.size(), 31);
  EXPECT_EQ(gloSats.size(), 25);
  EXPECT_EQ(total, stream.size());

  // First GPS record: G21 2022 12 31 23 59 44, a Saturday of week 2242.
  const auto* g21 = run.record<t_ephGPS>(0);
  ASSERT_NE(g21, nullptr);
  EXPECT_EQ(g21->satId(), "G21");
  EXPECT_EQ(g21->epochWeek(), 2242);
  EXPECT_DOUBLE_EQ(g21->epochSeconds(), 604784);
  EXPECT_DOUBLE_EQ(g21->af0, 1.53089873493e-04);
  EXPECT_DOUBLE_EQ(g21->IODE, 11);
  EXPECT_DOUBLE_EQ(g21->sqrtA, 5.15367360687e+03);
  EXPECT_DOUBLE_EQ(g21->toe, 6.04784000000e+05);
  EXPECT_DOUBLE_EQ(g21->IDOT, -4.38589697593e-10);
  EXPECT_DOUBLE_EQ(g21->tot, 5.97618000000e+05);

  // First GLONASS record: R01 2022 12 31 23 45 18 (GPS time).
  const int r01Index = names.indexOf("R01");
  const auto* r01 = run.record<t_ephGlo>(size_t(r01Index));
  ASSERT_NE(r01, nullptr);
  EXPECT_EQ(r01->epochWeek(), 2242);
  EXPECT_DOUBLE_EQ(r01->epochSeconds(), 603918);
  EXPECT_DOUBLE_EQ(r01->tauN, -2.04825773835e-05);
  EXPECT_DOUBLE_EQ(r01->frequencyNumber, 1);
  EXPECT_NEAR(r01->stateVector(1), 14037248.5352, 1e-6);
  EXPECT_NEAR(r01->stateVector(4), 2693.70269775, 1e-9);
  EXPECT_NEAR(r01->stateVector(3), -20485228.0273, 1e-6);

  // Last record: R24 2023 01 01 23 45 18.
  const auto* r24 = run.record<t_ephGlo>(run.records.size() - 1);
  ASSERT_NE(r24, nullptr);
  EXPECT_EQ(r24->satId(), "R24");
  EXPECT_EQ(r24->epochWeek(), 2243);
  EXPECT_DOUBLE_EQ(r24->epochSeconds(), 85518);
  EXPECT_DOUBLE_EQ(r24->frequencyNumber, 2);
}


// 1 MB of garbage (random bytes, text, lone continuation lines, cut records)
// between good records on one connection: every good record arrives, once,
// and the skipped lines are reported in one activity line.
TEST(EphReader, GarbageBetweenRecordsOnOneConnection) {
  testsupport::ensureApplication();
  std::mt19937 random(14);
  QByteArray garbage;
  while (garbage.size() < (1 << 20)) {
    switch (random() % 4) {
      case 0: for (int i = 0; i < 300; ++i) garbage += char(random()); break;
      case 1: garbage += "    -2.19419598579e-06  1.39143558918e-02\n"; break;
      case 2: garbage += joined(linesOf(kGpsRecord), 0, 1 + int(random() % 7)) + "%%\n"; break;
      default: garbage += "R99 is not a record\n"; break;
    }
  }
  garbage += '\n';
  const QByteArray gal = kGpsRecord.mid(1).prepend('E');
  QByteArray sent;
  const int rounds = 6;
  for (int i = 0; i < rounds; ++i)
    sent += kGpsRecord + garbage.mid(i * 1000, 200000) + "\n" + kGloRecord + gal;
  Server server;
  ReaderRun run(serverSettings(server.port()));
  run.start();
  QTcpSocket* client = server.nextClient();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(send(client, sent));
  ASSERT_TRUE(run.waitForRecords(3 * rounds, 30000));
  QTest::qWait(100);
  ASSERT_EQ(run.records.size(), size_t(3 * rounds));
  for (int i = 0; i < rounds; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(run.records[3 * i]->satId(), "G32");
    EXPECT_EQ(run.bytes[3 * i], kGpsRecord.size());
    EXPECT_EQ(run.records[3 * i + 1]->satId(), "R04");
    EXPECT_EQ(run.records[3 * i + 2]->satId(), "E32");
    EXPECT_NE(run.record<t_ephGal>(3 * i + 2), nullptr);
  }
  // Many bursts (each ends where a record, here also a cut one inside the
  // garbage, starts), but the first is logged and the rest only counted.
  int bursts = 0;
  for (const QByteArray& m : run.messages)
    if (m.endsWith(" lines skipped (no record)")) ++bursts;
  EXPECT_EQ(bursts, 1) << "one line, then a count a minute";
  EXPECT_EQ(server.server.hasPendingConnections(), false);  // never reconnected
}

// A server that accepts and then says nothing: after ephTimeout the reader
// closes, says so, and connects again; records then flow.
TEST(EphReader, SilentServerReconnectsAfterTimeout) {
  testsupport::ensureApplication();
  Server server;
  QVariantMap settings = serverSettings(server.port());
  settings["ephTimeout"] = "0.3";
  ReaderRun run(settings);
  run.start();
  QTcpSocket* silent = server.nextClient();
  ASSERT_NE(silent, nullptr);
  QElapsedTimer clock;
  clock.start();
  QTcpSocket* second = server.nextClient(3000);
  ASSERT_NE(second, nullptr);
  EXPECT_GE(clock.elapsed(), 250);
  EXPECT_EQ(run.count("Ephemeris server: No data for 0.3 s, reconnecting"), 1);
  QTRY_COMPARE_WITH_TIMEOUT(silent->state(), QAbstractSocket::UnconnectedState, 2000);
  // Bytes keep the connection: a record every 0.1 s for 1 s.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(send(second, kGloRecord));
    QTest::qWait(100);
  }
  EXPECT_EQ(run.records.size(), 10u);
  EXPECT_EQ(run.count("Ephemeris server: No data for 0.3 s, reconnecting"), 1);
  EXPECT_FALSE(server.server.hasPendingConnections());
}

// Galileo records through the reader: I/NAV, F/NAV, unhealthy and one dated
// far in the future are all parsed and handed on with their flags; the
// choice is the table's.
TEST(EphReader, GalileoRecordsWithTheirFlags) {
  testsupport::ensureApplication();
  const QByteArray inav =
      "E11 2023 01 01 10 00 00  2.65246897470e-04  1.70686575984e-10 -1.73472347598e-18\n"
      "     6.00000000000e+01 -1.49187500000e+02  2.46081678861e-09 -1.31049633445e+00\n"
      "    -6.84149563313e-06  2.33807950281e-04  6.49504363537e-06  5.44060917854e+03\n"
      "     3.60000000000e+04  2.98023223877e-08 -1.47217196800e+00 -2.23517417908e-08\n"
      "     9.95550712295e-01  2.15468750000e+02  2.23008585203e-01 -5.44986986610e-09\n"
      "    -1.49649090628e-10  5.17000000000e+02  2.24300000000e+03\n"
      "     3.12000000000e+00  0.00000000000e+00 -1.35041773319e-08 -1.46683305502e-08\n"
      "     3.66650000000e+04\n";
  QByteArray fnav = inav;
  fnav.replace("5.17000000000e+02", "2.58000000000e+02");
  QByteArray sick = inav;
  sick.replace("3.12000000000e+00  0.00000000000e+00", "3.12000000000e+00  1.30000000000e+02");
  QByteArray future = inav;
  future.replace("E11 2023 01 01", "E11 2099 01 01");
  Server server;
  ReaderRun run(serverSettings(server.port()));
  run.start();
  QTcpSocket* client = server.nextClient();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(send(client, inav + fnav + sick + future));
  ASSERT_TRUE(run.waitForRecords(4));
  struct Expect { bool inav; bool fnav; bool healthy; int week; };
  const Expect expected[] = {{true, false, true, 2243}, {false, true, true, 2243},
                             {true, false, false, 2243}, {true, false, true, 6208}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const auto* e = run.record<t_ephGal>(i);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(run.bytes[i], inav.size());
    EXPECT_EQ(e->satId(), "E11");
    EXPECT_EQ(e->system(), 'E');
    EXPECT_EQ(e->standardIod(), 60);
    EXPECT_EQ(e->isInav(), expected[i].inav);
    EXPECT_EQ(e->isFnav(), expected[i].fnav);
    EXPECT_EQ(e->isHealthy(), expected[i].healthy);
    EXPECT_EQ(e->epochWeek(), expected[i].week);
  }
}

}  // namespace
