#include "zebeph.h"

#include <QAbstractSocket>
#include <QStringList>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <cstring>

#include "eph.h"
#include "ephgal.h"
#include "ephglo.h"
#include "ephgps.h"
#include "handover.h"
#include "loglimiter.h"
#include "settings.h"
#include "utilities.h"

namespace {

constexpr int kConnectTimeoutMs = 10000;  // one connection attempt
constexpr double kDefaultSilenceSeconds = 600.0;  // ephTimeout when unset or not positive
constexpr double kMaxSilenceSeconds = 86400.0;
// Cap of the socket's read buffer [bytes]: the reader drains it at every
// wake-up, so a fast peer cannot pile up more than this in memory.
constexpr qint64 kReadBufferBytes = 64 * 1024;
constexpr int kReadChunkBytes = 16 * 1024;  // [bytes] taken from the socket at a time

// ephTimeout [s]; fractions are kept (tests use short limits).
double silenceSetting() {
  bool ok = false;
  const double value = zebSettings::readText(QStringLiteral("ephTimeout")).toDouble(&ok);
  if (!ok || !(value > 0.0)) return kDefaultSilenceSeconds;
  return value > kMaxSilenceSeconds ? kMaxSilenceSeconds : value;
}

int milliseconds(double seconds) { return qMax(1, qRound(seconds * 1000.0)); }

}  // namespace

// The reader's thread: runs t_zebeph::run, which enters the event loop.
class t_zebeph::t_thread : public QThread {
 public:
  explicit t_thread(t_zebeph& reader) : reader(reader) {}
  int loop() { return exec(); }

 protected:
  void run() override { reader.run(*this); }

 private:
  t_zebeph& reader;
};

t_zebeph::t_zebeph(QObject* parent) : t_ephSource(parent), backoff(kStableMs) {
  // The server's lines as received, byte for byte.
  openEcho(zebSettings::readText(QStringLiteral("ephEcho")));
}

t_zebeph::~t_zebeph() {
  // An owner that did not stop the reader still gets a clean end: run() has
  // released its objects in its own thread by the time stop() returns.
  stop();
}

void t_zebeph::start() {
  if (readerThread) return;
  readerThread = std::make_unique<t_thread>(*this);
  readerThread->start(QThread::InheritPriority);
}

void t_zebeph::stop() {
  if (!readerThread) return;
  readerThread->requestInterruption();
  // Ends the event loop at once, and makes a loop not yet entered return at
  // once.
  readerThread->quit();
  readerThread->wait();
  markTakenOver(this);
  setState(t_sourceState::off);
}

bool t_zebeph::stopping() const { return readerThread->isInterruptionRequested(); }

void t_zebeph::run(t_thread& thread) {
  connectTimer = std::make_unique<QTimer>();
  retryTimer = std::make_unique<QTimer>();
  silenceTimer = std::make_unique<QTimer>();
  // Precise: a coarse timer may fire 5 % early, and the retry pause and the
  // time limits are promised in whole seconds.
  for (QTimer* timer : {connectTimer.get(), retryTimer.get(), silenceTimer.get()}) {
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
  }
  QTimer* context = retryTimer.get();
  connect(connectTimer.get(), &QTimer::timeout, context, [this] { connectionFailed(); });
  connect(retryTimer.get(), &QTimer::timeout, context, [this] { connectToServer(); });
  connect(silenceTimer.get(), &QTimer::timeout, context, [this] { silenceExpired(); });
  skipLog = std::make_unique<t_logLimiter>(context, [this](quint64 n) {
    emit newMessage(QByteArrayLiteral("Ephemeris server: ") + QByteArray::number(n) +
                    QByteArrayLiteral(" further bursts of lines skipped (no record) in the last minute"));
  });

  if (!thread.isInterruptionRequested()) {
    connectToServer();
    thread.loop();
  }

  dropSocket();  // created in this thread, so deleted in it
  skipLog.reset();
  connectTimer.reset();
  retryTimer.reset();
  silenceTimer.reset();
  framer.endOfInput();
  line.clear();
  state = t_state::waiting;
  markHandedOver(this);  // to stop(), across QThread::wait
}

// Deletes the socket without its signals: a connected socket reports its
// own closing from the destructor.
void t_zebeph::dropSocket() {
  if (socket) socket->disconnect();
  socket.reset();
}

void t_zebeph::connectToServer() {
  dropSocket();
  line.clear();

  QString host = zebSettings::readText(QStringLiteral("ephHost"));
  if (host.isEmpty()) host = QStringLiteral("localhost");
  QString problem;
  const int port = zebSettings::readPort(QStringLiteral("ephPort"), &problem);
  // A value that names no port is reported once per value; the attempt to
  // port 0 then fails and is retried like any other, so a corrected setting
  // takes effect at the next attempt.
  if (port < 0 && problem != portProblem) emit newMessage("Settings: " + problem.toUtf8());
  portProblem = port < 0 ? problem : QString();
  silenceSeconds = silenceSetting();
  endpoint = host.toUtf8() + ':' + QByteArray::number(qMax(0, port));

  socket = std::make_unique<QTcpSocket>();
  socket->setReadBufferSize(kReadBufferBytes);
  QTcpSocket* s = socket.get();
  connect(s, &QAbstractSocket::connected, s, [this] {
    connectTimer->stop();
    state = t_state::connected;
    backoff.connected();
    deliveredRecord = false;
    silenceTimer->start(milliseconds(silenceSeconds));
    setState(t_sourceState::connected, QString::fromUtf8(endpoint));
    emit newMessage(QByteArrayLiteral("Ephemeris server: Connection opened to ") + endpoint);
  });
  connect(s, &QIODevice::readyRead, s, [this] { readAvailable(); });
  connect(s, &QAbstractSocket::disconnected, s,
          [this] { connectionLost(QByteArrayLiteral("closed by the server")); });
  connect(s, &QAbstractSocket::errorOccurred, s, [this](QAbstractSocket::SocketError) {
    if (state == t_state::connecting) connectionFailed();
    else if (state == t_state::connected) connectionLost(socket->errorString().toUtf8());
  });
  state = t_state::connecting;
  setState(t_sourceState::connecting, QString::fromUtf8(endpoint));
  connectTimer->start(kConnectTimeoutMs);
  socket->connectToHost(host, quint16(qMax(0, port)), QIODevice::ReadWrite);
}

// Refusal, a name that cannot be resolved, a network error, or no
// connection within kConnectTimeoutMs (timer, socket left in its attempt).
// The socket is only aborted here: it is deleted by the next attempt,
// outside its signals.
void t_zebeph::connectionFailed() {
  if (state != t_state::connecting) return;
  state = t_state::waiting;
  const bool timedOut = !connectTimer->isActive();
  connectTimer->stop();
  const QByteArray why = timedOut ? QByteArrayLiteral("no connection within ") +
                                        QByteArray::number(kConnectTimeoutMs / 1000) + " s"
                                  : socket->errorString().toUtf8();
  socket->abort();
  retry(QByteArrayLiteral("Ephemeris server: ") +
        (timedOut ? QByteArrayLiteral("Connection timeout: ") : QByteArrayLiteral("Connection failed: ")) +
        endpoint + ": " + why);
}

void t_zebeph::connectionLost(const QByteArray& why) {
  if (state != t_state::connected) return;
  readAvailable();  // complete lines that arrived with the close
  state = t_state::waiting;
  silenceTimer->stop();
  socket->abort();
  endOfInput();
  retry(QByteArrayLiteral("Ephemeris server: Connection to ") + endpoint + " lost: " + why);
}

void t_zebeph::silenceExpired() {
  if (state != t_state::connected) return;
  state = t_state::waiting;
  socket->abort();
  endOfInput();
  retry(QByteArrayLiteral("Ephemeris server: No data for ") + QByteArray::number(silenceSeconds) +
        QByteArrayLiteral(" s, reconnecting"));
}

// One line for the ended attempt or connection, then the next attempt: at
// once after a good connection, else after the back-off wait.
void t_zebeph::retry(const QByteArray& line) {
  countFailure();
  setState(t_sourceState::waiting, QString::fromUtf8(endpoint));
  if (deliveredRecord && backoff.stable()) {
    backoff.reset();
    deliveredRecord = false;
    emit newMessage(line);
    retryTimer->start(0);
    return;
  }
  deliveredRecord = false;
  const int waitSeconds = backoff.failed();
  emit newMessage(line + ", next attempt in " + QByteArray::number(waitSeconds) + " s");
  retryTimer->start(waitSeconds * 1000);
}

void t_zebeph::readAvailable() {
  if (state != t_state::connected || !socket) return;
  char buffer[kReadChunkBytes];
  qint64 total = 0;
  // Bounded by the socket's read buffer, which fills only in the event loop.
  for (;;) {
    const qint64 n = socket->read(buffer, sizeof buffer);
    if (n <= 0) break;
    total += n;
    const char* at = buffer;
    const char* end = buffer + n;
    while (at != end) {
      const char* newline = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
      const char* cut = newline ? newline : end;
      // Excess beyond the cap is dropped up to the newline.
      const qsizetype room = kMaxLineLength - 1 - line.size();
      if (room > 0) line.append(at, qMin<qsizetype>(room, cut - at));
      if (!newline) break;
      line.append('\n');
      const QByteArray complete = line;
      line.clear();
      handleLine(complete);
      if (stopping()) {
        flushEcho();
        return;
      }
      at = newline + 1;
    }
  }
  flushEcho();
  if (total > 0) {
    countBytes(total);
    silenceTimer->start(milliseconds(silenceSeconds));
  }
}

void t_zebeph::handleLine(const QByteArray& text) {
  echo(text);
  const t_ephFramer::t_result result = framer.addLine(text);
  if (result.skippedBurst > 0) reportSkipped(result.skippedBurst);
  if (!result.complete) return;
  // The record's lines are in the copy before the record is handed on.
  flushEcho();
  deliveredRecord = true;

  std::unique_ptr<t_eph> eph;
  switch (framer.system()) {
    case 'R': eph = std::make_unique<t_ephGlo>(); break;
    case 'E': eph = std::make_unique<t_ephGal>(); break;
    default: eph = std::make_unique<t_ephGPS>(); break;
  }
  eph->parseLines(framer.lines());
  if (stopping()) return;  // a stopped reader hands nothing on
  deliver(std::move(eph), framer.bytes());
}

// An unfinished line and record are dropped; an open burst of skipped lines
// is reported.
void t_zebeph::endOfInput() {
  line.clear();
  const int skipped = framer.endOfInput();
  if (skipped > 0) reportSkipped(skipped);
}

// A stream alternating record starts and garbage would otherwise log a line
// per burst.
void t_zebeph::reportSkipped(int lines) {
  if (skipLog && !skipLog->admit()) return;
  emit newMessage(QByteArrayLiteral("Ephemeris server: ") + QByteArray::number(lines) +
                  QByteArrayLiteral(" lines skipped (no record)"));
}

// The lines of a record go to the copy in one write, just before the record
// is handed on; lines after the last record of a read at the read's end.
void t_zebeph::echo(const QByteArray& text) {
  if (echoing()) echoLines.append(text);
}

void t_zebeph::flushEcho() {
  if (echoLines.isEmpty()) return;
  writeEcho(echoLines.constData(), echoLines.size());
  echoLines.resize(0);  // keeps its capacity for the next read
}
