/*
 * Answers HTTP GET requests for /metrics with the engine's figures in the Prometheus text format.
 * A connection passes the address check and the client limit in slotNewConnection, readClient
 * gathers its request head line by line, and answer writes one response and lets the connection
 * close. The state of an open connection lives in clients, keyed by its socket: a socket no longer
 * listed there is finished with, so signals that arrive late do nothing. The body comes from
 * prometheusText, which turns an engine summary, the wall time and the process figures into text
 * without touching the server's state.
 */
#include "metricsserver.h"

#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

// Indexed by the system number, as are the per-system arrays of the summary, so the order must
// match that numbering. If kSysCount grows without a new name here, the array still compiles and
// its last entry is null.
constexpr const char* kSystemNames[kSysCount] = {"GPS", "GLONASS", "Galileo"};

// Label values in the Prometheus text exposition format: backslash, double
// quote and line feed are escaped.
QByteArray escapeLabel(const QString& value) {
  // Escaping byte by byte is sound in UTF-8: the three characters are ASCII, and such bytes do not
  // occur inside a multi-byte character. Example: a"b becomes a\"b.
  const QByteArray utf8 = value.toUtf8();
  QByteArray out;
  out.reserve(utf8.size());
  for (const char c : utf8) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

// One metric family after another: HELP and TYPE, then its samples.
class t_exposition {
 public:
  // Called once per name and before its samples, since the format wants all lines of a family
  // together. The help text goes out unescaped and so must hold no backslash or line feed.
  void family(const char* name, const char* type, const char* help) {
    out += QByteArray("# HELP ") + name + ' ' + help + '\n';
    out += QByteArray("# TYPE ") + name + ' ' + type + '\n';
  }
  // The labels come joined by commas but without braces; with none, the braces are left out too.
  void sample(const char* name, const QByteArray& labels, const QByteArray& value) {
    out += name;
    if (!labels.isEmpty()) out += '{' + labels + '}';
    out += ' ' + value + '\n';
  }
  // A plain int would be ambiguous between this overload and the int64_t one, hence the casts
  // where 0 or 1 is passed.
  void sample(const char* name, const QByteArray& labels, uint64_t value) {
    sample(name, labels, QByteArray::number(static_cast<qulonglong>(value)));
  }
  void sample(const char* name, const QByteArray& labels, int64_t value) {
    sample(name, labels, QByteArray::number(static_cast<qlonglong>(value)));
  }
  // Fixed notation with milliseconds: a time since 1970 would lose digits in a short exponent
  // form. Example: 1700000000.5 is written as 1700000000.500.
  void seconds(const char* name, const QByteArray& labels, double value) {
    sample(name, labels, QByteArray::number(value, 'f', 3));
  }
  const QByteArray& text() const { return out; }

 private:
  QByteArray out;
};

// The mountpoint alone may occur twice, for instance on two casters; the index keeps such streams
// apart as separate series. Only the mountpoint is free text and needs escaping.
QByteArray streamLabels(const t_streamSummary& s) {
  return "index=\"" + QByteArray::number(s.index) + "\",mountpoint=\"" +
         escapeLabel(s.mountpoint) + '"';
}

// The number is not checked: callers must stay within 0 to kSysCount - 1.
QByteArray systemLabel(int system) {
  return QByteArray("system=\"") + kSystemNames[system] + '"';
}

// Appends one label to a list that may be empty. Example: name "file" and value "sp3" give
// file="sp3" alone, and index="0",file="sp3" after index="0". The value is not escaped, so it must
// be one of the fixed texts of the label functions below.
QByteArray reasonLabels(const QByteArray& labels, const char* name, const char* value) {
  return labels + (labels.isEmpty() ? "" : ",") + name + "=\"" + value + '"';
}

// An answer without content: the status line, its text as the body (none
// to a HEAD request, RFC 9110 9.3.2) and extra header lines.
QByteArray plainAnswer(const char* status, bool head, const QByteArray& extra = QByteArray()) {
  // Drops the three digits and the blank: "404 Not Found" gives the body "Not Found" and a line
  // feed, 10 bytes. A HEAD answer still states this length although the body is left out. Each
  // line in extra must bring its own CR LF.
  const QByteArray body = QByteArray(status).mid(4) + '\n';
  return "HTTP/1.1 " + QByteArray(status) + "\r\nContent-Type: text/plain; charset=utf-8\r\n" +
         extra + "Content-Length: " + QByteArray::number(body.size()) +
         "\r\nConnection: close\r\n\r\n" + (head ? QByteArray() : body);
}

// A method token (RFC 9110 9.1, tchar of 5.6.2).
bool isToken(const QByteArray& text) {
  if (text.isEmpty()) return false;
  for (const char c : text) {
    // Spelled out as ranges because the library's character classes depend on the locale.
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // strchr also finds the terminating zero of its string, so a zero byte would pass as a token
    // character without the test before it.
    if (!alnum && (c == '\0' || !std::strchr("!#$%&'*+-.^_`|~", c))) return false;
  }
  return true;
}

}  // namespace

#ifndef ZEB_VERSION
// Used when the build defines no version, so that the build info metric still has a value for its
// label.
#define ZEB_VERSION "unknown"
#endif
#ifndef ZEB_COMMIT
#define ZEB_COMMIT "unknown"
#endif
const char* const t_metricsServer::kVersion = ZEB_VERSION;
const char* const t_metricsServer::kCommit = ZEB_COMMIT;

// The texts are label values that monitoring queries refer to: changing one ends its series and
// begins another. The switch has no default, so a compiler can warn when a new reason lacks a
// text.
const char* ephRejectionLabel(t_ephRejection reason) {
  switch (reason) {
    case t_ephRejection::unhealthy: return "unhealthy";
    case t_ephRejection::tooOld: return "too_old";
    case t_ephRejection::notYetValid: return "not_yet_valid";
    case t_ephRejection::implausible: return "implausible";
    case t_ephRejection::futureDated: return "future_dated";
    case t_ephRejection::fnav: return "fnav";
    case t_ephRejection::duplicate: return "duplicate";
    case t_ephRejection::conflict: return "conflict";
    case t_ephRejection::older: return "older";
    case t_ephRejection::unnamed: return "unnamed";
    // count is the number of reasons, not one of them; it ends in "other", as does a value outside
    // the enumeration.
    case t_ephRejection::count: break;
  }
  return "other";
}

// Mind the two similar names: answer, exported as "refused", is not the enumerator refused, which
// is exported as "connection_refused".
const char* casterFailureLabel(t_casterFailure reason) {
  switch (reason) {
    case t_casterFailure::answer: return "refused";
    case t_casterFailure::refused: return "connection_refused";
    case t_casterFailure::timeout: return "timeout";
    case t_casterFailure::tls: return "tls";
    case t_casterFailure::closed: return "closed";
    case t_casterFailure::other: return "other";
    // none never reaches the metrics, because the loop over the failures in prometheusText begins
    // one after it.
    case t_casterFailure::none: break;
  }
  return "none";
}

const char* leftOutLabel(t_leftOut reason) {
  switch (reason) {
    case t_leftOut::noSet: return "no_set";
    case t_leftOut::noAntennaOffset: return "no_antenna_offset";
    case t_leftOut::outOfRange: return "out_of_range";
    case t_leftOut::count: break;
  }
  return "other";
}

const char* outputFileLabel(t_outputFile file) {
  switch (file) {
    case t_outputFile::activityLog: return "activity_log";
    case t_outputFile::correctionLog: return "correction_log";
    case t_outputFile::inputCopy: return "input_copy";
    case t_outputFile::ephemerisCopy: return "ephemeris_copy";
    case t_outputFile::clockRinex: return "clock_rinex";
    case t_outputFile::sp3: return "sp3";
    case t_outputFile::count: break;
  }
  return "other";
}

// The wall time is a parameter, so the same arguments give the same text. Families are written
// even when they have no sample; a value that is unknown is left out rather than written as 0.
QByteArray prometheusText(const t_engineSummary& summary, int64_t wallMs,
                          const t_processFigures& process) {
  t_exposition x;
  const QByteArray none;
  // Time passed since the summary was made, so that ages stay live between
  // epochs [s].
  const double sinceSummary = std::max<int64_t>(0, wallMs - summary.wallMs) / 1000.0;

  // The value carries nothing; the version and the commit are labels because samples can only be
  // numbers.
  x.family("zeb_build_info", "gauge", "Always 1; the labels name the version and its git commit.");
  x.sample("zeb_build_info",
           QByteArray("version=\"") + escapeLabel(QString::fromUtf8(t_metricsServer::kVersion)) +
               "\",commit=\"" + escapeLabel(QString::fromUtf8(t_metricsServer::kCommit)) + '"',
           int64_t{1});

  x.family("zeb_epochs_received_total", "counter", "Epochs received on the clock and orbit port.");
  x.sample("zeb_epochs_received_total", none, summary.epochsReceived);
  x.family("zeb_epochs_processed_total", "counter", "Epochs for which corrections were computed.");
  x.sample("zeb_epochs_processed_total", none, summary.epochsProcessed);
  x.family("zeb_epochs_merged_total", "counter",
           "Epochs whose lines were combined with another epoch's.");
  x.sample("zeb_epochs_merged_total", none, summary.epochsMerged);
  x.family("zeb_epochs_lost_total", "counter", "Epochs lost before processing.");
  x.sample("zeb_epochs_lost_total", none, summary.epochsLost);
  x.family("zeb_epochs_rejected_total", "counter",
           "Epochs not used: before the year 2000 or more than a day ahead.");
  x.sample("zeb_epochs_rejected_total", none, summary.epochsRejected);
  x.family("zeb_duplicate_lines_total", "counter",
           "Satellite lines listed twice in one epoch.");
  x.sample("zeb_duplicate_lines_total", none, summary.duplicateLines);
  x.family("zeb_clock_client_connected", "gauge",
           "1 while a client feeds the clock and orbit port.");
  x.sample("zeb_clock_client_connected", none,
           static_cast<int64_t>(summary.clockClient.isEmpty() ? 0 : 1));
  x.family("zeb_clock_client_refusals_total", "counter",
           "Connections to the clock and orbit port refused by clkAllow.");
  x.sample("zeb_clock_client_refusals_total", none, summary.clockRefusals);
  x.family("zeb_last_epoch_timestamp_seconds", "gauge",
           "When the last epoch arrived, in seconds since 1970 (0 before the first).");
  x.seconds("zeb_last_epoch_timestamp_seconds", none, summary.lastEpochWallMs / 1000.0);
  x.family("zeb_last_epoch_age_seconds", "gauge",
           "Seconds since the last epoch arrived (absent before the first).");
  // Without this test the age before the first epoch would be the whole time since 1970. The lower
  // limit of 0 covers a system clock that was set back after the epoch arrived.
  if (summary.lastEpochWallMs > 0)
    x.seconds("zeb_last_epoch_age_seconds", none,
              std::max<int64_t>(0, wallMs - summary.lastEpochWallMs) / 1000.0);
  x.family("zeb_epoch_latency_seconds", "histogram",
           "Wall time minus epoch time when an epoch's frames were handed to the casters.");
  // The summary counts each latency in one bucket, while the format wants each bucket to include
  // all the lower ones. Example: counts of 2, 3 and 1 are written as 2, 5 and 6.
  uint64_t cumulative = 0;
  for (size_t i = 0; i < kLatencyBounds.size(); ++i) {
    cumulative += summary.latency.buckets[i];
    x.sample("zeb_epoch_latency_seconds_bucket",
             "le=\"" + QByteArray::number(kLatencyBounds[i], 'g', 6) + '"', cumulative);
  }
  // The format requires the +Inf bucket to equal the count sample, so both are taken from
  // latency.count and not from the running sum, which ends at the last finite bound.
  x.sample("zeb_epoch_latency_seconds_bucket", "le=\"+Inf\"", summary.latency.count);
  x.seconds("zeb_epoch_latency_seconds_sum", none, summary.latency.sum);
  x.sample("zeb_epoch_latency_seconds_count", none, summary.latency.count);

  x.family("zeb_ephemeris_connected", "gauge", "1 while the ephemeris server is connected.");
  x.sample("zeb_ephemeris_connected", none, static_cast<int64_t>(summary.ephConnected ? 1 : 0));
  x.family("zeb_ephemeris_connects_total", "counter", "Connections made to the ephemeris sources.");
  x.sample("zeb_ephemeris_connects_total", none, summary.ephConnects);
  x.family("zeb_ephemeris_losses_total", "counter",
           "Connections to the ephemeris sources lost (not by a stop).");
  x.sample("zeb_ephemeris_losses_total", none, summary.ephLosses);
  x.family("zeb_ephemeris_records_total", "counter", "Broadcast ephemeris records received.");
  x.sample("zeb_ephemeris_records_total", none, summary.ephRecords);
  x.family("zeb_ephemeris_rejected_total", "counter",
           "Broadcast records not stored and stored sets not used, by reason.");
  // Reasons with a count of 0 are written too, so each series exists from the start and its first
  // increase is visible as one.
  for (int r = 0; r < kEphRejectionCount; ++r)
    x.sample("zeb_ephemeris_rejected_total",
             reasonLabels(none, "reason", ephRejectionLabel(t_ephRejection(r))),
             summary.ephRejectedBy[size_t(r)]);
  x.family("zeb_ephemeris_newest_age_seconds", "gauge",
           "Age of the newest broadcast record per system (absent: none).");
  // A negative age means that the system has no record. Otherwise the time since the summary is
  // added: an age of 30 s in a summary made 5 s ago is written as 35.
  for (int sys = 0; sys < kSysCount; ++sys)
    if (summary.newestEphAge[sys] >= 0.0)
      x.seconds("zeb_ephemeris_newest_age_seconds", systemLabel(sys),
                summary.newestEphAge[sys] + sinceSummary);

  x.family("zeb_stream_accepted", "gauge", "1 while the caster accepts the stream's upload.");
  // The streams are gone through again for each family, not once for all families, because the
  // samples of one family may not be scattered among others.
  for (const t_streamSummary& s : summary.streams)
    x.sample("zeb_stream_accepted", streamLabels(s),
             static_cast<int64_t>(s.caster.state == t_casterState::accepted ? 1 : 0));
  x.family("zeb_stream_attempts_total", "counter", "Connection attempts to the stream's caster.");
  for (const t_streamSummary& s : summary.streams)
    x.sample("zeb_stream_attempts_total", streamLabels(s), s.caster.attempts);
  x.family("zeb_stream_failed_attempts_total", "counter",
           "Connection attempts to the stream's caster that failed, by reason.");
  // Starts after none, which stands for no failure; the index into failures is still the
  // enumerator's own value, so element 0 is skipped and not shifted.
  for (const t_streamSummary& s : summary.streams)
    for (int r = int(t_casterFailure::none) + 1; r < kCasterFailureCount; ++r)
      x.sample("zeb_stream_failed_attempts_total",
               reasonLabels(streamLabels(s), "reason", casterFailureLabel(t_casterFailure(r))),
               s.caster.failures[size_t(r)]);
  x.family("zeb_stream_frames_sent_total", "counter", "RTCM frames handed to the connection.");
  for (const t_streamSummary& s : summary.streams)
    x.sample("zeb_stream_frames_sent_total", streamLabels(s), s.caster.framesSent);
  x.family("zeb_stream_bytes_sent_total", "counter", "Bytes handed to the connection.");
  for (const t_streamSummary& s : summary.streams)
    x.sample("zeb_stream_bytes_sent_total", streamLabels(s), s.caster.bytesSent);
  x.family("zeb_stream_last_frame_timestamp_seconds", "gauge",
           "When frames were last handed to the connection, in seconds since 1970 (0: never).");
  for (const t_streamSummary& s : summary.streams)
    x.seconds("zeb_stream_last_frame_timestamp_seconds", streamLabels(s),
              s.caster.lastUploadMs / 1000.0);
  x.family("zeb_stream_epochs_not_uploaded_total", "counter",
           "Epochs processed while the caster had not accepted the upload.");
  for (const t_streamSummary& s : summary.streams)
    x.sample("zeb_stream_epochs_not_uploaded_total", streamLabels(s), s.epochsNotUploaded);
  x.family("zeb_stream_corrections_left_out_total", "counter",
           "Satellites of uploaded epochs without a correction in the upload, by reason.");
  for (const t_streamSummary& s : summary.streams)
    for (int r = 0; r < kLeftOutCount; ++r)
      x.sample("zeb_stream_corrections_left_out_total",
               reasonLabels(streamLabels(s), "reason", leftOutLabel(t_leftOut(r))),
               s.leftOut[size_t(r)]);
  x.family("zeb_stream_satellites", "gauge", "Satellites in the stream's last epoch per system.");
  for (const t_streamSummary& s : summary.streams)
    for (int sys = 0; sys < kSysCount; ++sys)
      x.sample("zeb_stream_satellites", streamLabels(s) + ',' + systemLabel(sys),
               static_cast<int64_t>(s.satellites[sys]));

  x.family("zeb_file_write_errors_total", "counter", "Writes to output files that failed, by file.");
  for (int f = 0; f < kOutputFileCount; ++f)
    x.sample("zeb_file_write_errors_total",
             reasonLabels(none, "file", outputFileLabel(t_outputFile(f))),
             summary.writeErrors[size_t(f)]);

  // These names carry no zeb_ prefix: they are the ones Prometheus client libraries use for any
  // process, so common dashboards find them.
  x.family("process_start_time_seconds", "gauge",
           "Start time of the process since unix epoch in seconds.");
  // A negative figure means that it could not be read.
  if (process.startSeconds >= 0.0)
    x.seconds("process_start_time_seconds", none, process.startSeconds);
  x.family("process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.");
  if (process.cpuSeconds >= 0.0) x.seconds("process_cpu_seconds_total", none, process.cpuSeconds);
  x.family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
  if (process.residentBytes >= 0)
    x.sample("process_resident_memory_bytes", none, process.residentBytes);
  return x.text();
}

// Returns -1 for any failure, which prometheusText takes as a missing figure.
int64_t residentMemoryBytes() {
  // proc(5): /proc/self/statm holds size, resident, ... in pages.
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return -1;
  // simplified removes the closing line feed and joins runs of blanks, so the split gives no empty
  // fields. Index 1 is then the resident size.
  const QList<QByteArray> fields = statm.read(256).simplified().split(' ');
  if (fields.size() < 2) return -1;
  bool ok = false;
  const qlonglong pages = fields[1].toLongLong(&ok);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (!ok || pages < 0 || pageSize <= 0) return -1;
  // Example: 1200 pages of 4096 bytes are 4915200 bytes. Widened before the multiplication, so the
  // product is formed in 64 bits.
  return static_cast<int64_t>(pages) * pageSize;
}

// The three figures are read independently: if one fails, it keeps its initial value or -1 and the
// others are still reported.
t_processFigures processFigures() {
  t_processFigures f;
  f.residentBytes = residentMemoryBytes();
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) == 0)
    f.cpuSeconds = double(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6 +
                   double(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
  // proc(5): field 22 of /proc/self/stat is the start in clock ticks after
  // the boot, whose time /proc/stat gives as "btime" [s since 1970]. The
  // command name (field 2, in parentheses) may hold blanks: the fields are
  // counted after its closing parenthesis.
  QFile stat(QStringLiteral("/proc/self/stat"));
  QFile system(QStringLiteral("/proc/stat"));
  const long ticks = sysconf(_SC_CLK_TCK);
  if (ticks > 0 && stat.open(QIODevice::ReadOnly) && system.open(QIODevice::ReadOnly)) {
    const QByteArray own = stat.read(4096);
    // The last closing parenthesis is taken because the command name may contain parentheses
    // itself.
    const QList<QByteArray> fields = own.mid(own.lastIndexOf(')') + 1).simplified().split(' ');
    // Element 0 is field 3, so field 22 is element 19 and at least 20 elements are needed.
    bool ok = fields.size() > 19;  // field 3 is the first after the name
    const qulonglong start = ok ? fields[19].toULongLong(&ok) : 0;
    qlonglong boot = -1;
    // Files of proc(5) tell no size: read line by line up to an empty read.
    for (int n = 0; ok && boot < 0 && n < 1000; ++n) {
      const QByteArray line = system.readLine(4096);
      // A blank line would still hold its line feed, so an empty result means the end of the file
      // or a read error.
      if (line.isEmpty()) break;
      // If the number cannot be read, ok turns false, which ends the loop and leaves the start
      // time unset.
      if (line.startsWith("btime ")) boot = line.mid(6).trimmed().toLongLong(&ok);
    }
    // Example: a boot at 1700000000 and a start of 12345 ticks at 100 per second give
    // 1700000123.45.
    if (ok && boot >= 0) f.startSeconds = double(boot) + double(start) / double(ticks);
  }
  return f;
}

// Only keeps the settings; nothing listens before start.
t_metricsServer::t_metricsServer(int port, const QString& allowList, QObject* parent)
    : QObject(parent), port(port), peers(allowList) {}

t_metricsServer::~t_metricsServer() { stop(); }

// May be called repeatedly and without a start. A socket that closes while being destroyed would
// otherwise signal disconnected and bring dropClient back to it and to the map.
void t_metricsServer::stop() {
  // The client sockets die with the server; none may call back meanwhile.
  for (auto it = clients.cbegin(); it != clients.cend(); ++it) it.key()->disconnect(this);
  clients.clear();
  delete server;
  server = nullptr;
}

// True if the port is listening afterwards. An invalid entry of the allow list is reported and
// does not prevent the start.
bool t_metricsServer::start() {
  for (const QString& entry : peers.invalidEntries())
    emit newMessage("Metrics port: Ignoring invalid metricsAllow entry " + entry.toUtf8());
  // A port outside 1 to 65535 means no server and no message. A server object that already exists
  // is not replaced: the call just tells whether it listens, and stop has to come before a new
  // attempt.
  if (port <= 0 || port > 65535 || server) return server && server->isListening();
  server = new QTcpServer(this);
  connect(server, &QTcpServer::newConnection, this, &t_metricsServer::slotNewConnection);
  if (!server->listen(QHostAddress::AnyIPv4, static_cast<quint16>(port))) {
    emit newMessage("Metrics port: Cannot listen on port " + QByteArray::number(port) + ": " +
                    server->errorString().toUtf8());
    return false;
  }
  return true;
}

// 0 stands for not listening.
quint16 t_metricsServer::serverPort() const {
  return server && server->isListening() ? server->serverPort() : 0;
}

// The summary that answer falls back on when no summaryProvider is set.
void t_metricsServer::setSummary(const t_engineSummary& summary) { this->summary = summary; }

// Keeps the activity log short under frequent scraping: an address is normally logged once as
// accepted and once as refused, with a separate set for each because the outcome is part of the
// message.
void t_metricsServer::noteConnection(const QHostAddress& peer, bool accepted) {
  QSet<QHostAddress>& seen = accepted ? acceptedSeen : refusedSeen;
  const bool known = seen.contains(peer);
  // A known scraper's next connection is routine.
  if (accepted && known) return;
  // Only refusals get here, as a known accepted address has already returned.
  if (known) {
    connectionLog.hold();
    return;
  }
  // The cap bounds the memory that many different addresses can take. Once it is reached, new ones
  // are not remembered, so each of their connections asks connectionLog whether it may be logged.
  if (seen.size() < kMaxLoggedPeers) seen.insert(peer);
  else if (!connectionLog.admit()) return;
  emit newMessage("Metrics port: Connection from " + peer.toString().toLatin1() +
                  (accepted ? " accepted" : " refused"));
}

void t_metricsServer::slotNewConnection() {
  // One signal may stand for several waiting connections, so all are taken now.
  while (server && server->hasPendingConnections()) {
    QTcpSocket* socket = server->nextPendingConnection();
    if (!socket) break;
    // Taken before the abort below, which clears the socket's peer address.
    const QHostAddress peer = socket->peerAddress();
    // Checked before the client limit, so a refused address is noted even when all places are
    // taken, and never occupies one.
    if (!peers.allows(peer)) {
      socket->abort();
      socket->deleteLater();
      noteConnection(peer, false);
      continue;
    }
    if (clients.size() >= kMaxClients) {
      // Busy: closed at once rather than queued, so a flood cannot pile up.
      socket->abort();
      socket->deleteLater();
      continue;
    }
    noteConnection(peer, true);
    // Bounds what Qt buffers for a client between two reads; further bytes wait in the operating
    // system.
    socket->setReadBufferSize(kMaxHeaderBytes);

    t_client client;
    // Both timers are children of the socket and are deleted with it. This one is restarted by
    // each arrival of bytes and ends a client that falls silent.
    client.idle = new QTimer(socket);
    client.idle->setSingleShot(true);
    client.idle->setTimerType(Qt::PreciseTimer);  // a coarse one may fire 5 % early
    // Never restarted, so it limits the whole connection from acceptance to the last byte of the
    // answer, even for a client that sends one byte at a time to keep the idle timer running.
    QTimer* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    deadline->setTimerType(Qt::PreciseTimer);
    connect(client.idle, &QTimer::timeout, this, [this, socket] { dropClient(socket); });
    connect(deadline, &QTimer::timeout, this, [this, socket] { dropClient(socket); });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readClient(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { dropClient(socket); });
    client.idle->start(kIdleMs);
    deadline->start(kRequestMs);
    // Must come before readClient, which ignores a socket that is not in the map.
    clients.insert(socket, client);
    readClient(socket);  // bytes that came with the connection
  }
}

// Takes whatever has arrived; a head may come in any number of pieces, and its state is kept in
// the client's entry between calls.
void t_metricsServer::readClient(QTcpSocket* socket) {
  auto it = clients.find(socket);
  if (it == clients.end()) return;
  // Read even when the answer has been given: bytes after the request are thrown away instead of
  // filling the buffer.
  const QByteArray data = socket->readAll();
  if (it->answered || data.isEmpty()) return;
  it->idle->start(kIdleMs);

  // Scan only the new bytes; each line (without CR LF) is at most
  // kMaxLineBytes, the head at most kMaxHeaderBytes (HTTP/1.1, RFC 9112 2.2:
  // empty lines before the request line are passed over).
  qsizetype lineStart = it->head.lastIndexOf('\n') + 1;
  // The line start was found before this append, so it is where the still unfinished line begins.
  // Example: with "GET /met" kept and "rics HTTP/1.1" arriving, the line starts at 0 and the scan
  // below at 8.
  it->head += data;
  // Comes before the scan, so a head that is too long is dropped without an answer even if it is
  // complete.
  if (it->head.size() > kMaxHeaderBytes) {
    dropClient(socket);
    return;
  }
  for (qsizetype i = it->head.size() - data.size(); i < it->head.size(); ++i) {
    if (it->head[i] != '\n') continue;
    QByteArray line = it->head.mid(lineStart, i - lineStart);
    // A line that ends in a line feed alone is accepted as well.
    if (line.endsWith('\r')) line.chop(1);
    if (line.size() > kMaxLineBytes) {
      dropClient(socket);
      return;
    }
    lineStart = i + 1;
    // The first line with content is the request line. The header lines after it are only
    // measured, never interpreted.
    if (!line.isEmpty() && it->requestLine.isEmpty()) {
      it->requestLine = line;
    } else if (line.isEmpty() && !it->requestLine.isEmpty()) {
      // A copy, because answer clears the entry's own requestLine while still using its argument.
      const QByteArray requestLine = it->requestLine;
      answer(socket, requestLine);  // the empty line ends the head
      // The entry may be gone by now, since closing the connection can lead to dropClient, so the
      // iterator must not be used again.
      return;
    }
  }
  // Catches a line that grows without ever ending; the one extra byte allows for a CR whose line
  // feed has not arrived yet.
  if (it->head.size() - lineStart > kMaxLineBytes + 1) dropClient(socket);  // + CR
}

void t_metricsServer::answer(QTcpSocket* socket, const QByteArray& requestLine) {
  auto it = clients.find(socket);
  if (it == clients.end()) return;
  // Set first, so that bytes arriving while the answer is being written cannot start a second one.
  it->answered = true;
  // The client has nothing more to send, so its silence no longer counts against it.
  it->idle->stop();
  it->head.clear();
  it->requestLine.clear();

  // HTTP/1.1 request line (RFC 9112 3): method SP request-target SP
  // HTTP-version. Only GET of /metrics is served; the other methods on it
  // are not allowed (405, with the one allowed), other paths are not found.
  const QList<QByteArray> parts = requestLine.split(' ');
  // Exactly one blank between the parts: a doubled one yields an empty fourth part and so a 400.
  if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty() ||
      !parts[2].startsWith("HTTP/1.")) {
    socket->write(plainAnswer("400 Bad Request", false));
  } else {
    const bool head = parts[0] == "HEAD";
    QByteArray path = parts[1];
    const qsizetype query = path.indexOf('?');
    // "/metrics?x=1" is served like "/metrics".
    if (query >= 0) path.truncate(query);
    // The path is judged before the method: HEAD of an unknown path gets 404, HEAD of /metrics
    // gets 405, both without a body.
    if (path != "/metrics") {
      socket->write(plainAnswer("404 Not Found", head));
    } else if (parts[0] != "GET") {
      socket->write(plainAnswer("405 Method Not Allowed", head, "Allow: GET\r\n"));
    } else {
      // Built completely before anything is written, since its length goes into the header. The
      // figures are gathered at this moment, once per request.
      const QByteArray body =
          prometheusText(summaryProvider ? summaryProvider() : summary,
                         QDateTime::currentMSecsSinceEpoch(), processFigures());
      socket->write("HTTP/1.1 200 OK\r\n"
                    "Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
                    "Content-Length: " + QByteArray::number(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + body);
    }
  }
  // Closes once the answer has been written; the deadline still runs, so a
  // client that never reads cannot keep it.
  socket->disconnectFromHost();
}

// Ends a connection at once, discarding unsent bytes. Timers and socket signals may each call it
// for the same client; the removal lets only the first call through.
void t_metricsServer::dropClient(QTcpSocket* socket) {
  if (clients.remove(socket) == 0) return;
  // Before the abort, which would otherwise signal disconnected and enter this method again.
  socket->disconnect(this);
  socket->abort();
  // Not deleted directly, because the call may come from a signal of this very socket or of a
  // timer it owns.
  socket->deleteLater();
}
