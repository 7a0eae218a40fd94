/*
 * Tests the Prometheus text made from an engine summary and the HTTP server that hands it out. The
 * parser is tested first because the later checks read the text through it: prometheusText() turns
 * a summary and the process figures into text, and parseExposition() turns that into a map of
 * samples to compare. The fixture runs t_metricsServer in its own thread, so the tests reach it
 * through blocking calls into that thread and through real loopback sockets. A test calls start()
 * before it connects, and stop() deletes the server before its thread ends. The log lines are
 * shared between the two threads under a mutex.
 */
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "exposition.h"
#include "metricsserver.h"
#include "status.h"
#include "testsupport.h"

namespace {

using exposition::parseExposition;
using exposition::t_parsed;

// The parser itself, on text with the faults it must catch.
TEST(ExpositionParser, CatchesFormatFaults) {
  // The label value holds the three escapes of the text format, for a quote, a backslash and a
  // newline. The sample key below carries them unescaped, so the expected keys throughout these
  // tests are written with the raw characters.
  const QByteArray good =
      "# HELP a_total A.\n# TYPE a_total counter\na_total{x=\"q\\\"\\\\\\n\"} 3\n";
  const t_parsed ok = parseExposition(good);
  EXPECT_TRUE(ok.errors.empty());
  EXPECT_EQ(ok.samples.at("a_total{x=\"q\"\\\n\"}"), 3.0);
  // A histogram is declared once as h, yet its samples are called h_bucket, h_sum and h_count. The
  // parser must assign these to h and not report them as undeclared.
  const t_parsed histogram = parseExposition(
      "# HELP h H.\n# TYPE h histogram\nh_bucket{le=\"+Inf\"} 2\nh_sum 0.5\nh_count 2\n");
  EXPECT_TRUE(histogram.errors.empty());
  EXPECT_EQ(histogram.samples.at("h_bucket{le=\"+Inf\"}"), 2.0);
  // One fault per text, in this order: sample before its description, counter without _total,
  // family split by another one, unknown escape, unterminated label value, value that is no
  // number, missing final newline, sample given twice, _bucket on a gauge, and histogram split by
  // another family.
  const char* const bad[] = {
      "a_total 3\n# HELP a_total A.\n# TYPE a_total counter\n",
      "# HELP a A.\n# TYPE a counter\na 3\n",
      "# HELP a A.\n# TYPE a gauge\na{x=\"1\"} 3\n# HELP b B.\n# TYPE b gauge\nb 1\na{x=\"2\"} 3\n",
      "# HELP a A.\n# TYPE a gauge\na{x=\"\\q\"} 3\n",
      "# HELP a A.\n# TYPE a gauge\na{x=\"1} 3\n",
      "# HELP a A.\n# TYPE a gauge\na three\n",
      "# HELP a A.\n# TYPE a gauge\na 3",
      "# HELP a A.\n# TYPE a gauge\na 3\na 4\n",
      "# HELP a A.\n# TYPE a gauge\na_bucket{le=\"1\"} 3\n",
      "# HELP h H.\n# TYPE h histogram\nh_count 1\n# HELP b B.\n# TYPE b gauge\nb 1\nh_sum 2\n",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseExposition(text).errors.empty());
  }
}

// The input for the expected table below and for the server tests. The figures mostly differ from
// one another, so a metric filled from the wrong field shows up as a wrong value. Changing a
// number here means changing the table as well.
t_engineSummary sampleSummary(int64_t now) {
  t_engineSummary s;
  // The summary is 2 s old at the time now. Ages stored in it must therefore grow by 2 s in the
  // output, while ages worked out from a wall time must not.
  s.wallMs = now - 2000;
  s.clockClient = QStringLiteral("127.0.0.1");
  s.epochsReceived = 1201;
  s.epochsProcessed = 1187;
  s.epochsMerged = 9;
  s.epochsLost = 5;
  s.duplicateLines = 2;
  s.epochsRejected = 4;
  s.lastWeek = 2243;
  s.lastSeconds = 3600.0;
  s.lastEpochWallMs = now - 4500;
  s.ephConnected = true;
  s.ephRecords = 1634;
  // Each reason gets 100 plus its index, which ties the order of the reasons to the label names:
  // index 0 must come out as unhealthy with 100, index 9 as unnamed with 109.
  for (int r = 0; r < kEphRejectionCount; ++r) s.ephRejectedBy[size_t(r)] = 100 + uint64_t(r);
  s.ephRejected = 7;  // the window's figure; the metric has the reasons
  // In the order GPS, GLONASS, Galileo. The negative age stands for no ephemeris, and its sample
  // must be left out instead of showing a negative number.
  s.newestEphAge = {{120.5, 30.0, -1.0}};
  s.ephConnects = 3;
  s.ephLosses = 2;
  s.clockRefusals = 6;
  s.writeErrors = {{11, 12, 13, 14, 15, 16}};
  // The values hit the edges of the histogram: 0.1 lies exactly on a bucket's bound and belongs
  // inside it, 1000 exceeds the last finite bound, and -2 counts as 0. The sum is thus 0.05 + 0.1
  // + 0.3 + 7 + 1000 + 0 = 1007.45.
  for (const double latency : {0.05, 0.1, 0.3, 7.0, 1000.0, -2.0}) s.latency.observe(latency);
  t_streamSummary a;
  a.index = 1;
  a.mountpoint = QStringLiteral("ZEB\"1\\x");  // quote and backslash to escape
  a.format = QStringLiteral("RTCM-SSR");
  a.caster.state = t_casterState::accepted;
  a.caster.attempts = 3;
  // Differs on purpose from the count under the reason "refused", which is 1 for this stream: the
  // failure metric is expected to come from the failures array, not from this field.
  a.caster.refusals = 2;
  a.caster.failures = {{0, 0, 0, 0, 1, 1, 0}};  // by t_casterFailure: none first
  a.caster.framesSent = 4400;
  // Too large for 32 bits and for the few digits of a default floating-point format, so a
  // truncated or rounded output fails the comparison. A double still holds it exactly.
  a.caster.bytesSent = 1234567890123ULL;
  a.satellites = {{31, 22, 24}};
  a.caster.lastUploadMs = now - 1500;
  a.epochsNotUploaded = 17;
  a.leftOut = {{21, 22, 23}};
  // A stream that has never uploaded: lastUploadMs and the counters not set here keep their
  // defaults, and the table expects 0 for them, including the time of the last frame.
  t_streamSummary b;
  b.index = 2;
  b.mountpoint = QStringLiteral("ZEB2");
  b.caster.state = t_casterState::waiting;
  b.caster.attempts = 11;
  b.caster.refusals = 11;
  b.caster.failures = {{0, 3, 4, 1, 1, 2, 5}};
  b.satellites = {{0, 0, 0}};
  s.streams = {a, b};
  return s;
}

// Every metric against the summary it was made from.
TEST(Exposition, ValuesOfTheSummary) {
  // A fixed time makes the ages and timestamps exact. The last epoch lies 4.5 s earlier, which
  // gives the timestamp 1700000000 - 4.5 = 1699999995.5.
  const int64_t now = 1700000000000;
  const QByteArray text =
      prometheusText(sampleSummary(now), now, t_processFigures{52428800, 1699990000.25, 12.5});
  const t_parsed p = parseExposition(text);
  for (const std::string& e : p.errors) ADD_FAILURE() << e;
  // The label part of the keys of both streams, unescaped as the parser returns it. Further labels
  // such as reason or system are appended after these two.
  const std::string s1 = "index=\"1\",mountpoint=\"ZEB\"1\\x\"";
  const std::string s2 = "index=\"2\",mountpoint=\"ZEB2\"";
  // The complete set of samples, since the size is compared too: a metric added to
  // prometheusText() needs its entry here. A sample without labels has the key name{}. Histogram
  // buckets are cumulative, so their counts never fall from one bound to the next.
  const std::map<std::string, double> expected = {
      {"zeb_epochs_received_total{}", 1201},
      {"zeb_epochs_processed_total{}", 1187},
      {"zeb_epochs_merged_total{}", 9},
      {"zeb_epochs_lost_total{}", 5},
      {"zeb_duplicate_lines_total{}", 2},
      {"zeb_epochs_rejected_total{}", 4},
      {"zeb_clock_client_connected{}", 1},
      {"zeb_clock_client_refusals_total{}", 6},
      {"zeb_last_epoch_age_seconds{}", 4.5},
      {"zeb_last_epoch_timestamp_seconds{}", 1699999995.5},
      // 0.05, 0.1 and -2 (as 0) within 0.1 s, 0.3, 7, and 1000 beyond 300 s.
      {"zeb_epoch_latency_seconds_bucket{le=\"0.1\"}", 3},
      {"zeb_epoch_latency_seconds_bucket{le=\"0.25\"}", 3},
      {"zeb_epoch_latency_seconds_bucket{le=\"0.5\"}", 4},
      {"zeb_epoch_latency_seconds_bucket{le=\"1\"}", 4},
      {"zeb_epoch_latency_seconds_bucket{le=\"2\"}", 4},
      {"zeb_epoch_latency_seconds_bucket{le=\"5\"}", 4},
      {"zeb_epoch_latency_seconds_bucket{le=\"10\"}", 5},
      {"zeb_epoch_latency_seconds_bucket{le=\"30\"}", 5},
      {"zeb_epoch_latency_seconds_bucket{le=\"60\"}", 5},
      {"zeb_epoch_latency_seconds_bucket{le=\"300\"}", 5},
      {"zeb_epoch_latency_seconds_bucket{le=\"+Inf\"}", 6},
      {"zeb_epoch_latency_seconds_sum{}", 1007.45},
      {"zeb_epoch_latency_seconds_count{}", 6},
      {"zeb_ephemeris_connected{}", 1},
      {"zeb_ephemeris_connects_total{}", 3},
      {"zeb_ephemeris_losses_total{}", 2},
      {"zeb_ephemeris_records_total{}", 1634},
      {"zeb_ephemeris_rejected_total{reason=\"unhealthy\"}", 100},
      {"zeb_ephemeris_rejected_total{reason=\"too_old\"}", 101},
      {"zeb_ephemeris_rejected_total{reason=\"not_yet_valid\"}", 102},
      {"zeb_ephemeris_rejected_total{reason=\"implausible\"}", 103},
      {"zeb_ephemeris_rejected_total{reason=\"future_dated\"}", 104},
      {"zeb_ephemeris_rejected_total{reason=\"fnav\"}", 105},
      {"zeb_ephemeris_rejected_total{reason=\"duplicate\"}", 106},
      {"zeb_ephemeris_rejected_total{reason=\"conflict\"}", 107},
      {"zeb_ephemeris_rejected_total{reason=\"older\"}", 108},
      {"zeb_ephemeris_rejected_total{reason=\"unnamed\"}", 109},
      // The summary's ages plus the 2 s since it was made.
      {"zeb_ephemeris_newest_age_seconds{system=\"GPS\"}", 122.5},
      {"zeb_ephemeris_newest_age_seconds{system=\"GLONASS\"}", 32.0},
      {"zeb_stream_accepted{" + s1 + "}", 1},
      {"zeb_stream_accepted{" + s2 + "}", 0},
      {"zeb_stream_attempts_total{" + s1 + "}", 3},
      {"zeb_stream_attempts_total{" + s2 + "}", 11},
      {"zeb_stream_failed_attempts_total{" + s1 + ",reason=\"refused\"}", 1},
      {"zeb_stream_failed_attempts_total{" + s1 + ",reason=\"connection_refused\"}", 0},
      {"zeb_stream_failed_attempts_total{" + s1 + ",reason=\"timeout\"}", 0},
      {"zeb_stream_failed_attempts_total{" + s1 + ",reason=\"tls\"}", 0},
      {"zeb_stream_failed_attempts_total{" + s1 + ",reason=\"closed\"}", 1},
      {"zeb_stream_failed_attempts_total{" + s1 + ",reason=\"other\"}", 0},
      {"zeb_stream_failed_attempts_total{" + s2 + ",reason=\"refused\"}", 2},
      {"zeb_stream_failed_attempts_total{" + s2 + ",reason=\"connection_refused\"}", 3},
      {"zeb_stream_failed_attempts_total{" + s2 + ",reason=\"timeout\"}", 4},
      {"zeb_stream_failed_attempts_total{" + s2 + ",reason=\"tls\"}", 1},
      {"zeb_stream_failed_attempts_total{" + s2 + ",reason=\"closed\"}", 1},
      {"zeb_stream_failed_attempts_total{" + s2 + ",reason=\"other\"}", 5},
      {"zeb_stream_last_frame_timestamp_seconds{" + s1 + "}", 1699999998.5},
      {"zeb_stream_last_frame_timestamp_seconds{" + s2 + "}", 0},
      {"zeb_stream_epochs_not_uploaded_total{" + s1 + "}", 17},
      {"zeb_stream_epochs_not_uploaded_total{" + s2 + "}", 0},
      {"zeb_stream_corrections_left_out_total{" + s1 + ",reason=\"no_set\"}", 21},
      {"zeb_stream_corrections_left_out_total{" + s1 + ",reason=\"no_antenna_offset\"}", 22},
      {"zeb_stream_corrections_left_out_total{" + s1 + ",reason=\"out_of_range\"}", 23},
      {"zeb_stream_corrections_left_out_total{" + s2 + ",reason=\"no_set\"}", 0},
      {"zeb_stream_corrections_left_out_total{" + s2 + ",reason=\"no_antenna_offset\"}", 0},
      {"zeb_stream_corrections_left_out_total{" + s2 + ",reason=\"out_of_range\"}", 0},
      {"zeb_stream_frames_sent_total{" + s1 + "}", 4400},
      {"zeb_stream_frames_sent_total{" + s2 + "}", 0},
      {"zeb_stream_bytes_sent_total{" + s1 + "}", 1234567890123.0},
      {"zeb_stream_bytes_sent_total{" + s2 + "}", 0},
      {"zeb_stream_satellites{" + s1 + ",system=\"GPS\"}", 31},
      {"zeb_stream_satellites{" + s1 + ",system=\"GLONASS\"}", 22},
      {"zeb_stream_satellites{" + s1 + ",system=\"Galileo\"}", 24},
      {"zeb_stream_satellites{" + s2 + ",system=\"GPS\"}", 0},
      {"zeb_stream_satellites{" + s2 + ",system=\"GLONASS\"}", 0},
      {"zeb_stream_satellites{" + s2 + ",system=\"Galileo\"}", 0},
      {"zeb_file_write_errors_total{file=\"activity_log\"}", 11},
      {"zeb_file_write_errors_total{file=\"correction_log\"}", 12},
      {"zeb_file_write_errors_total{file=\"input_copy\"}", 13},
      {"zeb_file_write_errors_total{file=\"ephemeris_copy\"}", 14},
      {"zeb_file_write_errors_total{file=\"clock_rinex\"}", 15},
      {"zeb_file_write_errors_total{file=\"sp3\"}", 16},
      {"zeb_build_info{version=\"" + std::string(t_metricsServer::kVersion) + "\",commit=\"" +
           t_metricsServer::kCommit + "\"}",
       1},
      {"process_start_time_seconds{}", 1699990000.25},
      {"process_cpu_seconds_total{}", 12.5},
      {"process_resident_memory_bytes{}", 52428800},
  };
  for (const auto& [key, value] : expected) {
    SCOPED_TRACE(key);
    // Checked before at(), which throws on a missing key. ASSERT ends the test at the first one
    // that is missing.
    ASSERT_EQ(p.samples.count(key), 1u);
    EXPECT_DOUBLE_EQ(p.samples.at(key), value);
  }
  // With every expected key found above, equal sizes mean that there is no sample beyond the
  // table.
  EXPECT_EQ(p.samples.size(), expected.size()) << "no Galileo ephemeris age: no sample";
  EXPECT_EQ(p.types.at("zeb_stream_accepted"), "gauge");
  EXPECT_EQ(p.types.at("zeb_epochs_lost_total"), "counter");
  EXPECT_EQ(p.types.at("zeb_epoch_latency_seconds"), "histogram");
  EXPECT_NE(std::string(t_metricsServer::kVersion), "");
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^([0-9a-f]{12}|unknown)$"))
                  .match(QString::fromLatin1(t_metricsServer::kCommit))
                  .hasMatch())
      << t_metricsServer::kCommit;

  // Before anything happened: every family still described, no age samples,
  // the last epoch's time 0 so that an alert on it fires.
  const t_parsed empty = parseExposition(prometheusText(t_engineSummary{}, now, t_processFigures{}));
  for (const std::string& e : empty.errors) ADD_FAILURE() << e;
  // Families must not come and go with their samples: a summary without streams or epochs still
  // declares the same names and types as the full one.
  EXPECT_EQ(empty.types, p.types);
  EXPECT_EQ(empty.samples.count("zeb_last_epoch_age_seconds{}"), 0u);
  EXPECT_EQ(empty.samples.at("zeb_last_epoch_timestamp_seconds{}"), 0.0);
  EXPECT_EQ(empty.samples.at("zeb_epoch_latency_seconds_count{}"), 0.0);
  EXPECT_EQ(empty.samples.at("zeb_ephemeris_rejected_total{reason=\"unhealthy\"}"), 0.0);
  // Process figures left at their defaults give no sample at all, unlike the counters, which start
  // at 0. A reader can so tell an unknown figure from a real zero.
  for (const char* absent : {"process_resident_memory_bytes{}", "process_start_time_seconds{}",
                             "process_cpu_seconds_total{}"})
    EXPECT_EQ(empty.samples.count(absent), 0u) << absent;
  EXPECT_EQ(empty.samples.at("zeb_clock_client_connected{}"), 0.0);
}

// Taken when the test program was loaded, after the process started [ms
// since 1970].
const int64_t kLoadedMs = QDateTime::currentMSecsSinceEpoch();

// The start lies before the program was loaded (the boot time of proc(5)
// is given in whole seconds, so up to 1 s late) and not minutes before it;
// the CPU time grows with work done.
TEST(Exposition, StartAndCpuTimeOfThisProcess) {
  const t_processFigures before = processFigures();
  EXPECT_LE(before.startSeconds, kLoadedMs / 1000.0 + 1.0);
  EXPECT_GT(before.startSeconds, kLoadedMs / 1000.0 - 60.0);
  ASSERT_GE(before.cpuSeconds, 0.0);
  // volatile keeps the compiler from dropping the loop, whose result is not used otherwise.
  volatile double x = 0.0;
  bool grew = false;
  // Works until the CPU time has risen by 0.05 s, so a fast machine does more rounds and a slow
  // one fewer. The limit of 1000 rounds turns a figure that stands still into a failure instead of
  // an endless loop.
  for (int round = 0; round < 1000 && !grew; ++round) {
    for (int i = 0; i < 1000000; ++i) x = x + std::sqrt(double(i));
    grew = processFigures().cpuSeconds >= before.cpuSeconds + 0.05;
  }
  EXPECT_TRUE(grew);
}

TEST(Exposition, ResidentMemoryOfThisProcess) {
  // Plausible limits of 1 MiB and 16 GiB, which would catch a figure given in pages or kilobytes
  // in many cases. The second shift needs the 64-bit operand, as 1 << 34 does not fit an int.
  const int64_t bytes = residentMemoryBytes();
  EXPECT_GT(bytes, 1 << 20);
  EXPECT_LT(bytes, int64_t(1) << 34);
  // 64 MiB touched shows up.
  std::vector<char> block(64 << 20, 1);
  // Only 48 of the 64 MiB are demanded, which leaves room for other memory of the process being
  // given back meanwhile. Filling the block with ones writes to its pages, without which they need
  // not be resident.
  EXPECT_GT(residentMemoryBytes(), bytes + (48 << 20));
  // Reading the block after the measurement keeps it in use until then.
  EXPECT_EQ(block[12345], 1);
}

// The server in a thread of its own, as in the engine; the log lines are
// collected under a lock.
class MetricsServer : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::ensureApplication(); }
  void TearDown() override { stop(); }

  // The server is created inside its thread because a QObject belongs to the thread that creates
  // it, and its sockets must be used from there. The anchor, moved to that thread beforehand, is
  // the object through which functions are run in it.
  void start(const QString& allow) {
    thread = std::make_unique<QThread>();
    anchor = std::make_unique<QObject>();
    anchor->moveToThread(thread.get());
    thread->start();
    testsupport::runBlocking(
        anchor.get(),
        [this, allow] {
          server = new t_metricsServer(freePort(), allow);
          // Connected before server->start(), so that lines logged while starting are collected.
          // The lambda runs in the server's thread, whereas the tests read the log from their own,
          // hence the lock.
          QObject::connect(server, &t_metricsServer::newMessage, server,
                           [this](const QByteArray& line) {
                             QMutexLocker lock(&logMutex);
                             log << line;
                           });
          // A failure here leaves only the lambda, not start(). The check of port after the
          // blocking call is there to notice it.
          ASSERT_TRUE(server->start());
          port = server->serverPort();
        });
    ASSERT_NE(port, 0);
  }
  // The order matters: the server is deleted in its own thread while the event loop still runs,
  // and only then is the loop ended and the thread joined. Returns at once without a thread, so a
  // test may call it itself before TearDown() does.
  void stop() {
    if (!thread) return;
    testsupport::runBlocking(anchor.get(), [this] { delete server; });
    thread->quit();
    thread->wait();
    thread.reset();
  }
  // Blocks until the server's thread has taken the summary, so a request sent afterwards sees it.
  // The time this call takes also shows whether that thread is held up.
  void setSummary(const t_engineSummary& s) {
    testsupport::runBlocking(anchor.get(), [this, s] { server->setSummary(s); });
  }
  // Returns a copy taken under the lock, as the server's thread may append a line at any moment.
  QList<QByteArray> logLines() {
    QMutexLocker lock(&logMutex);
    return log;
  }
  // Lets the system choose a port and releases it again when the probe goes out of scope. Port 0
  // can't be passed to the server itself, where it means off.
  static quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
  }

  std::unique_ptr<QTcpSocket> connectClient() {
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, port);
    // Being connected here doesn't mean that the server has accepted: the system completes the
    // handshake on its own. Tests that depend on the server's state therefore wait or exchange
    // data first.
    EXPECT_TRUE(socket->waitForConnected(2000));
    return socket;
  }
  // Sends request, then reads until the server closes (or timeoutMs); closed
  // tells whether it did.
  QByteArray exchange(QTcpSocket& socket, const QByteArray& request, int timeoutMs,
                      bool& closed) {
    // An empty request sends nothing and only waits for the server to answer or close.
    if (!request.isEmpty()) {
      socket.write(request);
      socket.waitForBytesWritten(2000);
    }
    QByteArray answer;
    QElapsedTimer timer;
    timer.start();
    while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < timeoutMs) {
      // The time may run out between the loop's check and this line. At least 1 ms is passed,
      // because a negative timeout would make Qt wait without limit.
      socket.waitForReadyRead(std::max<int>(1, timeoutMs - int(timer.elapsed())));
      answer += socket.readAll();
    }
    // Picks up what is still buffered once the loop has ended.
    answer += socket.readAll();
    closed = socket.state() != QAbstractSocket::ConnectedState;
    return answer;
  }
  // One request on a fresh connection. The server must close it after the answer, even for
  // HTTP/1.1, and within 3 s, which is less than its idle limit, so the close can't come from
  // that.
  QByteArray get(const QByteArray& request) {
    auto socket = connectClient();
    bool closed = false;
    const QByteArray answer = exchange(*socket, request, 3000, closed);
    EXPECT_TRUE(closed);
    return answer;
  }

  std::unique_ptr<QThread> thread;
  std::unique_ptr<QObject> anchor;
  // Owned by the fixture but deleted in stop(), within the server's thread. A smart pointer would
  // delete it from the test's thread.
  t_metricsServer* server{};
  quint16 port{};
  QMutex logMutex;
  QList<QByteArray> log;
};

// What follows the first blank line, or nothing if the header never ended.
QByteArray bodyOf(const QByteArray& answer) {
  const qsizetype at = answer.indexOf("\r\n\r\n");
  return at < 0 ? QByteArray() : answer.mid(at + 4);
}

TEST_F(MetricsServer, ServesTheLastSummary) {
  start(QString());
  const int64_t now = QDateTime::currentMSecsSinceEpoch();
  setSummary(sampleSummary(now));
  // Three accepted forms: a plain request, one with a query and HTTP/1.0, and one with an empty
  // line in front and bare line feeds as line ends.
  for (const char* request : {"GET /metrics HTTP/1.1\r\nHost: localhost\r\nAccept: */*\r\n\r\n",
                              "GET /metrics?name[]=x HTTP/1.0\r\n\r\n",
                              "\r\nGET /metrics HTTP/1.1\n\n"}) {
    SCOPED_TRACE(request);
    const QByteArray answer = get(request);
    ASSERT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n")) << answer.left(200).toStdString();
    EXPECT_TRUE(answer.contains("\r\nContent-Type: text/plain; version=0.0.4"));
    const QByteArray body = bodyOf(answer);
    EXPECT_TRUE(answer.contains("\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n"));
    const t_parsed p = parseExposition(body);
    for (const std::string& e : p.errors) ADD_FAILURE() << e;
    EXPECT_EQ(p.samples.at("zeb_epochs_processed_total{}"), 1187);
    EXPECT_EQ(p.samples.at("zeb_stream_bytes_sent_total{index=\"1\",mountpoint=\"ZEB\"1\\x\"}"),
              1234567890123.0);
    // The age is worked out when the request is answered, not when the summary was set, so it has
    // grown somewhat beyond 4.5 s by then.
    EXPECT_NEAR(p.samples.at("zeb_last_epoch_age_seconds{}"), 4.5, 3.0);
    EXPECT_GT(p.samples.at("process_resident_memory_bytes{}"), 1 << 20);
  }
  // A later summary replaces the earlier one.
  t_engineSummary later = sampleSummary(now);
  later.epochsProcessed = 1188;
  setSummary(later);
  EXPECT_EQ(parseExposition(bodyOf(get("GET /metrics HTTP/1.1\r\n\r\n")))
                .samples.at("zeb_epochs_processed_total{}"),
            1188);
  EXPECT_TRUE(logLines().contains("Metrics port: Connection from 127.0.0.1 accepted"));
}

// Only GET /metrics is served: another method on it is not allowed (with
// the one that is), another path is not found, and what is no HTTP/1.x
// request line is a bad request; none of them carries a metric, and a
// HEAD answer has no body.
TEST_F(MetricsServer, AnythingElseIsRefusedWithItsStatus) {
  start(QString());
  setSummary(sampleSummary(QDateTime::currentMSecsSinceEpoch()));
  // body tells whether the answer carries its text; it is false for the HEAD requests.
  struct Row {
    const char* request;
    const char* status;
    bool body;
  };
  const char* const k400 = "HTTP/1.1 400 Bad Request\r\n";
  const char* const k404 = "HTTP/1.1 404 Not Found\r\n";
  const char* const k405 = "HTTP/1.1 405 Method Not Allowed\r\n";
  const Row rows[] = {
      {"HEAD /metrics HTTP/1.1\r\n\r\n", k405, false},
      {"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", k405, true},
      {"PUT /metrics?x=1 HTTP/1.0\r\n\r\n", k405, true},
      {"DELETE /metrics HTTP/1.1\r\n\r\n", k405, true},
      {"get /metrics HTTP/1.1\r\n\r\n", k405, true},  // methods are case-sensitive
      {"GET / HTTP/1.1\r\n\r\n", k404, true},
      {"GET /metricsx HTTP/1.1\r\n\r\n", k404, true},
      {"GET /metrics/ HTTP/1.1\r\n\r\n", k404, true},
      {"HEAD / HTTP/1.1\r\n\r\n", k404, false},
      {"GET /metrics\r\n\r\n", k400, true},
      {"GET /metrics HTTP/1.1 x\r\n\r\n", k400, true},
      {"GET /metrics SMTP/1.0\r\n\r\n", k400, true},
      {"G(T /metrics HTTP/1.1\r\n\r\n", k400, true},
      {"\x16\x03\x01 binary\r\n\r\n", k400, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    const QByteArray answer = get(row.request);
    EXPECT_TRUE(answer.startsWith(row.status)) << answer.toStdString();
    // Compares pointers, not text. This works because the rows use the very constants declared
    // above; a status written out as a literal in a row would break it.
    EXPECT_EQ(answer.contains("\r\nAllow: GET\r\n"), row.status == k405);
    EXPECT_FALSE(answer.contains("zeb_"));
    const QByteArray body = bodyOf(answer);
    // The body repeats the reason phrase: mid(13) drops "HTTP/1.1 404 " and chopped(2) the line
    // end, which leaves "Not Found" plus a newline.
    const QByteArray text = QByteArray(row.status).mid(13).chopped(2) + '\n';
    EXPECT_EQ(body, row.body ? text : QByteArray());
    // Holds for HEAD too: its answer has no body but still gives the length that the body would
    // have, 19 for "Method Not Allowed" and its newline.
    EXPECT_TRUE(answer.contains("\r\nContent-Length: " + QByteArray::number(text.size()) + "\r\n"));
  }
}

// A request line or header line of 8192 characters is read; one more
// character and the connection is closed unanswered, whether the line
// arrives whole or piece by piece.
TEST_F(MetricsServer, OverlongLinesAreClosed) {
  start(QString());
  // The 14 characters are "GET " (4), the slash (1) and " HTTP/1.1" (9), so the line comes to
  // exactly 8192 without its line end, which does not count.
  const QByteArray target = "/" + QByteArray(t_metricsServer::kMaxLineBytes - 14, 'a');
  const QByteArray longest = "GET " + target + " HTTP/1.1";
  ASSERT_EQ(longest.size(), t_metricsServer::kMaxLineBytes);
  struct Row {
    const char* name;
    QByteArray request;
    bool answered;
  };
  const QByteArray header = "X: " + QByteArray(t_metricsServer::kMaxLineBytes - 3, 'h');
  // The path is not /metrics, so a request that is read gets 404 and one that is too long gets
  // nothing. The endless request line has no line end at all, so the server must give up without
  // waiting for one. The endless header lines are short, 6 bytes each, so there the total must be
  // limited as well.
  const Row rows[] = {
      {"longest request line", longest + "\r\n\r\n", true},
      {"longest header line", "GET / HTTP/1.1\r\n" + header + "\r\n\r\n", true},
      {"request line one over", longest + "b\r\n\r\n", false},
      {"header line one over", "GET / HTTP/1.1\r\n" + header + "h\r\n\r\n", false},
      {"endless request line", QByteArray(100000, 'G'), false},
      {"endless header lines",
       "GET / HTTP/1.1\r\n" + QByteArray("X: y\r\n").repeated(10000), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto socket = connectClient();
    QElapsedTimer timer;
    timer.start();
    bool closed = false;
    const QByteArray answer = exchange(*socket, row.request, 3000, closed);
    EXPECT_TRUE(closed);
    EXPECT_LT(timer.elapsed(), 2500) << "closed at once, not by the idle limit";
    EXPECT_EQ(answer.startsWith("HTTP/1.1 404"), row.answered) << answer.left(100).toStdString();
  }
}

// Clients that stay silent, or stop half-way, are closed after 5 s; in the
// meantime the server goes on answering others at once.
TEST_F(MetricsServer, SilentClientsAreClosedWithoutHoldingUpOthers) {
  start(QString());
  auto silent = connectClient();
  auto halfway = connectClient();
  // A request line cut off before its end, so the server has data but nothing to answer.
  halfway->write("GET /metr");
  halfway->waitForBytesWritten(1000);
  QElapsedTimer timer;
  timer.start();

  // Gives the server time to accept both clients and read the partial line before the scrape is
  // timed.
  QTest::qWait(500);
  QElapsedTimer scrape;
  scrape.start();
  EXPECT_TRUE(get("GET /metrics HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 200"));
  EXPECT_LT(scrape.elapsed(), 500);
  // A queued call into the server's thread returns at once as well.
  scrape.restart();
  setSummary(t_engineSummary{});
  EXPECT_LT(scrape.elapsed(), 200);

  // The clients are waited for in turn, but their limits run at the same time. If one began only
  // after the other had ended, the second close would come after about 10 s and fail the upper
  // bound below.
  for (QTcpSocket* socket : {silent.get(), halfway.get()}) {
    bool closed = false;
    const QByteArray answer = exchange(*socket, QByteArray(), 8000, closed);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(answer.isEmpty());
  }
  // The timer was started after both had connected, so their limits may end slightly early by this
  // clock; the 100 ms allow for that.
  EXPECT_GE(timer.elapsed(), t_metricsServer::kIdleMs - 100);
  EXPECT_LT(timer.elapsed(), t_metricsServer::kIdleMs + 1500);
}

// Beyond kMaxClients open connections, a new one is closed at once; when
// one of them goes, a new one is served again.
TEST_F(MetricsServer, ClientsAreBounded) {
  start(QString());
  std::vector<std::unique_ptr<QTcpSocket>> open;
  for (int i = 0; i < t_metricsServer::kMaxClients; ++i) {
    open.push_back(connectClient());
    // An unfinished request keeps the connection open and its place taken.
    open.back()->write("GET /");
  }
  QTest::qWait(300);  // all accepted by the server
  auto extra = connectClient();
  bool closed = false;
  QElapsedTimer timer;
  timer.start();
  EXPECT_TRUE(exchange(*extra, "GET /metrics HTTP/1.1\r\n\r\n", 3000, closed).isEmpty());
  EXPECT_TRUE(closed);
  // Well under the idle limit, so it is the client limit that closed the connection.
  EXPECT_LT(timer.elapsed(), 2000);
  for (auto& socket : open) ASSERT_EQ(socket->state(), QAbstractSocket::ConnectedState);

  open.back()->abort();
  // The place becomes free only when the server has noticed the close.
  QTest::qWait(300);
  EXPECT_TRUE(get("GET /metrics HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 200"));
}

// An allow-list without loopback refuses the test's own connection, with the
// clock port's log lines under the metrics port's name.
TEST_F(MetricsServer, RefusedPeerIsClosedAndLogged) {
  // The invalid entry is skipped and logged, while the valid ones around it still apply: if the
  // list were dropped as a whole, the loopback connection would get in.
  start(QStringLiteral("10.0.0.0/8, bogus, 192.168.1.20"));
  auto socket = connectClient();
  bool closed = false;
  EXPECT_TRUE(exchange(*socket, "GET /metrics HTTP/1.1\r\n\r\n", 3000, closed).isEmpty());
  EXPECT_TRUE(closed);
  // The client may see the close before the log line has arrived, so this waits for it.
  QTRY_VERIFY_WITH_TIMEOUT(
      logLines().contains("Metrics port: Connection from 127.0.0.1 refused"), 2000);
  const QList<QByteArray> lines = logLines();
  EXPECT_TRUE(lines.contains("Metrics port: Ignoring invalid metricsAllow entry bogus"));
  EXPECT_FALSE(lines.contains("Metrics port: Connection from 127.0.0.1 accepted"));
  // Exactly the invalid entry and the refusal.
  EXPECT_EQ(lines.size(), 2);
}

// 300 connections each, accepted and refused: one line per address, not one
// per connection (the later refusals go into the minute's count).
TEST_F(MetricsServer, ConnectionFloodLogsOnceAnAddress) {
  // Both passes share one fixture, so each starts its own server and must stop it and clear the
  // log before the next.
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "accepted");
    start(refused ? QStringLiteral("10.0.0.0/8") : QString());
    for (int i = 0; i < 300; ++i) {
      auto socket = connectClient();
      socket->abort();
    }
    // One more, answered, so that every connection before it was seen.
    if (!refused) {
      // The aborted connections count against the client limit until the
      // server has seen them close, so the answer may take a few tries.
      EXPECT_TRUE(QTest::qWaitFor(
          [&] { return !get("GET /metrics HTTP/1.1\r\n\r\n").isEmpty(); }, 5000));
    } else {
      auto last = connectClient();
      bool closed = false;
      exchange(*last, "GET /metrics HTTP/1.1\r\n\r\n", 3000, closed);
      EXPECT_TRUE(closed);
    }
    // Ends the server's thread first, so that no further line can arrive while the log is counted.
    stop();
    const QByteArray line =
        QByteArray("Metrics port: Connection from 127.0.0.1 ") + (refused ? "refused" : "accepted");
    EXPECT_EQ(logLines().count(line), 1) << logLines().join('\n').constData();
    // Leaves room for one line besides the connection's own, such as a count of the refusals.
    EXPECT_LE(logLines().size(), 2);
    QMutexLocker lock(&logMutex);
    log.clear();
  }
}

// Port 0 is off: nothing listens, nothing is logged.
TEST(MetricsServerOff, PortZero) {
  testsupport::ensureApplication();
  t_metricsServer server(0, QString());
  // start() returning false is the normal result for a server that is switched off. No thread or
  // event loop is needed here, as nothing is opened.
  EXPECT_FALSE(server.start());
  EXPECT_EQ(server.serverPort(), 0);
}

}  // namespace
