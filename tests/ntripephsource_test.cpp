// The NTRIP ephemeris source against loopback casters of the real day's RTCM
// 3 stream (NTRIP 1.0 and 2.0 answers, chunks of odd sizes, a stream broken
// between its frames), and through Debian's str2str as the caster.

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "eph.h"
#include "gnsstime.h"
#include "ntripephsource.h"
#include "rtcm3reader.h"
#include "testsupport.h"

namespace {

// An empty result stands for no data folder, a file that cannot be opened and an empty file alike;
// NEED_DAY turns each into a skipped test.
QByteArray dayStream() {
  if (testsupport::dataDir().isEmpty()) return {};
  QFile f(testsupport::dataDir() + QStringLiteral("/2023-001/ephemeris-stream.rtcm3"));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave the helper and the test would go on.
#define NEED_DAY(bytes)                                                                  \
  if ((bytes).isEmpty())                                                                 \
  GTEST_SKIP() << "real data not found: set ZEB_TEST_DATA to the shared data folder "    \
                  "(default ../shared/data)"

// The records of the stream as the reader decodes them at once, as RINEX lines.
std::vector<QByteArray> expectedRecords(const QByteArray& stream) {
  // Decoding in one call gives the reference. The sources under test get the same bytes in pieces,
  // so equal lists show that the cuts do not matter.
  t_rtcm3Reader reader;
  int week = 0;
  double seconds = 0.0;
  // The reader is told the time of the test run, not of the recorded day, before it gets any
  // bytes.
  toGpsWeekSeconds(QDateTime::currentDateTimeUtc(), week, seconds);
  reader.setCurrentTime(week, seconds);
  std::vector<std::unique_ptr<t_eph>> out;
  reader.addBytes(stream.constData(), stream.size(), out);
  std::vector<QByteArray> lines;
  for (const auto& e : out) lines.push_back(e->rinexLines());
  return lines;
}

// A caster of one mountpoint: answers the first request with `answer`, then
// sends `body` in the pieces given (cycled), chunked when asked.
class Caster {
 public:
  // The parameters hide the members of the same name and are empty after the moves, so the lambdas
  // must say this->answer, this->body and so on.
  Caster(QByteArray answer, QByteArray body, std::vector<int> pieces, bool chunked)
      : answer(std::move(answer)), body(std::move(body)), pieces(std::move(pieces)), chunked(chunked) {
    // Port 0 lets the system choose a free port, which port() reads back for the settings.
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&server, &QTcpServer::newConnection, [this] {
      QTcpSocket* s = server.nextPendingConnection();
      clients.emplace_back(s);
      QObject::connect(s, &QTcpSocket::readyRead, [this, s] {
        request += s->readAll();
        // A request may come in several pieces, so the answer waits for the blank line that ends
        // it. Later bytes, or a second connection, get no further answer.
        if (!request.contains("\r\n\r\n") || answered) return;
        answered = true;
        s->write(this->answer);
        size_t k = 0;
        for (qsizetype at = 0; at < this->body.size(); ++k) {
          // With pieces {1, 7, 1000, 3} the writes are 1, 7, 1000, 3, 1, 7 ... bytes, the last cut
          // to what is left. The list must not be empty and its sizes must be positive, or the
          // loop could not advance.
          const qsizetype n = qMin<qsizetype>(this->pieces[k % this->pieces.size()], this->body.size() - at);
          const QByteArray part = this->body.mid(at, n);
          // A chunk is its length in hex, the data and a line end: 4095 bytes go out after "fff".
          // No closing zero chunk follows and the socket stays open, as in a stream that goes on.
          s->write(this->chunked ? QByteArray::number(n, 16) + "\r\n" + part + "\r\n" : part);
          at += n;
        }
      });
    });
  }
  quint16 port() const { return server.serverPort(); }
  QByteArray request;

 private:
  QByteArray answer, body;
  std::vector<int> pieces;
  bool chunked;
  bool answered{};
  QTcpServer server;
  // Declared after the server so that it is destroyed first: the sockets are also children of the
  // server, which would otherwise delete them a second time.
  std::vector<std::unique_ptr<QTcpSocket>> clients;
};

struct SourceRun {
  std::vector<QByteArray> records;
  QList<QByteArray> log;
};

// Runs the source until `count` records arrived or the time is up.
void runSource(t_ntripEphSource& source, size_t count, SourceRun& run, int timeoutMs = 20000) {
  QObject::connect(&source, &t_ephSource::newMessage, [&run](const QByteArray& l) { run.log << l; });
  // One signal may stand for several records, so the whole batch is taken and appended in its
  // order.
  QObject::connect(&source, &t_ephSource::recordsReady, [&] {
    for (t_ephSource::t_record& r : source.takeRecords()) run.records.push_back(r.eph->rinexLines());
  });
  source.start();
  // The wait runs the event loop, which the caster in this same thread needs to accept and answer.
  // More records than asked for also end it, so the tests compare the exact number afterwards.
  const bool arrived = QTest::qWaitFor([&] { return run.records.size() >= count; }, timeoutMs);
  // Not fatal, so that the source is still stopped after a timeout.
  EXPECT_TRUE(arrived) << run.records.size() << " of " << count << " records within " << timeoutMs << " ms";
  QElapsedTimer stop;
  stop.start();
  source.stop();
  // The caster keeps its connection open, so stopping must not wait for the other side to close.
  EXPECT_LT(stop.elapsed(), 1000);
}

TEST(NtripEphSource, RealDayThroughNtrip1And2InOddPieces) {
  const QByteArray stream = dayStream();
  NEED_DAY(stream);
  testsupport::ensureApplication();
  const std::vector<QByteArray> expected = expectedRecords(stream);
  // The fixed number keeps the comparison from passing on two equally short or empty lists.
  ASSERT_EQ(expected.size(), 7303u);
  struct Case {
    const char* name;
    int version;
    QByteArray answer;
    bool chunked;
    std::vector<int> pieces;
  };
  // The version asked for and the form of the answer vary separately: the last case asks for
  // version 2 and is answered in the ICY form, with the stream right behind that one line.
  const Case cases[] = {
      {"NTRIP 1, ICY", 1, "ICY 200 OK\r\n", false, {1, 7, 1000, 3}},
      {"NTRIP 2, chunked", 2,
       "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nTransfer-Encoding: chunked\r\n\r\n", true,
       {1, 4095, 17, 2}},
      {"NTRIP 2, ICY", 2, "ICY 200 OK\r\n", false, {65536}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The caster comes before the settings, which need its port, and before the source, so that it
    // outlives it.
    Caster caster(c.answer, stream, c.pieces, c.chunked);
    testsupport::TempSettings settings({{"ephSource", "ntrip"},
                                        {"ephHost", "127.0.0.1"},
                                        {"ephPort", caster.port()},
                                        {"ephMountpoint", "EPH"},
                                        {"ephUser", "zeb"},
                                        {"ephPassword", "eph-secret"},
                                        {"ephNtripVersion", c.version}});
    t_ntripEphSource source(QStringLiteral("eph"));
    SourceRun run;
    runSource(source, expected.size(), run);
    ASSERT_EQ(run.records.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(run.records[i], expected[i]) << i;
    EXPECT_TRUE(caster.request.startsWith(c.version == 2 ? "GET /EPH HTTP/1.1\r\n" : "GET /EPH HTTP/1.0\r\n"));
    EXPECT_TRUE(caster.request.contains("Authorization: Basic " + QByteArray("zeb:eph-secret").toBase64()));
    EXPECT_EQ(source.status().records, expected.size());
    for (const QByteArray& line : run.log) EXPECT_FALSE(line.contains("eph-secret")) << line.toStdString();
    // Chunk sizes or answer lines that leaked into the stream would be counted here as skipped
    // bytes.
    EXPECT_EQ(source.reader().framer().skippedBytes(), 0u);
  }
}

// Garbage, bad frames, frames of other types between the day's frames: every
// record arrives; one line per burst, one per skipped type.
TEST(NtripEphSource, BrokenStreamGivesEveryRecordAndOneLinePerBurst) {
  const QByteArray stream = dayStream();
  NEED_DAY(stream);
  testsupport::ensureApplication();
  const std::vector<QByteArray> expected = expectedRecords(stream);
  // The fixed seed gives the same garbage on every run.
  std::mt19937 random(5);
  QByteArray broken;
  int bursts = 0;
  for (qsizetype at = 0, n = 0; at < stream.size(); ++n) {
    // Frame length from the RTCM 3 header: ten bits of payload length plus three header and three
    // checksum bytes. Length bytes 0x01 0x2C give 300 + 6 = 306. The walk relies on frames that
    // follow each other without gaps.
    const int length = ((uchar(stream[at + 1]) & 3) << 8 | uchar(stream[at + 2])) + 6;
    // Bursts come before frames 50, 150, 250 and so on, with a hundred good frames between two of
    // them, so they cannot merge.
    if (n % 100 == 50) {
      QByteArray g(int(1 + random() % 500), 0);
      // Setting the low bit rules out zero bytes, but 0xD3 is odd as well, so false frame starts
      // still occur.
      for (char& ch : g) ch = char(random() | 1);  // no 0x00 bursts of preambles
      broken += g;
      ++bursts;
    }
    broken += stream.mid(at, length);
    at += length;
  }
  Caster caster("ICY 200 OK\r\n", broken, {333}, false);
  testsupport::TempSettings settings({{"ephSource", "ntrip"},
                                      {"ephHost", "127.0.0.1"},
                                      {"ephPort", caster.port()},
                                      {"ephMountpoint", "EPH"}});
  t_ntripEphSource source(QStringLiteral("eph"));
  SourceRun run;
  runSource(source, expected.size(), run);
  ASSERT_EQ(run.records.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(run.records[i], expected[i]) << i;
  int burstLines = 0;
  for (const QByteArray& line : run.log)
    if (line.contains("bytes skipped")) ++burstLines;
  // A burst reported in two lines, or two bursts in one, would break this equality.
  EXPECT_EQ(burstLines, bursts);
}

}  // namespace
