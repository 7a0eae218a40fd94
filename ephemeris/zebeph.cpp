#include "zebeph.h"

#include <QAbstractSocket>
#include <QFile>
#include <QMetaType>
#include <QStringList>
#include <QTcpSocket>
#include <QTextStream>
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
double silenceSeconds() {
  bool ok = false;
  const double value = zebSettings::readText(QStringLiteral("ephTimeout")).toDouble(&ok);
  if (!ok || !(value > 0.0)) return kDefaultSilenceSeconds;
  return value > kMaxSilenceSeconds ? kMaxSilenceSeconds : value;
}

int milliseconds(double seconds) { return qMax(1, qRound(seconds * 1000.0)); }

}  // namespace

t_zebeph::t_zebeph(QObject* parent) : QThread(parent), _backoff(kStableMs) {
  // newEph is delivered queued to the engine's thread.
  qRegisterMetaType<t_eph*>("t_eph*");

  const QString echoPath = zebSettings::readText(QStringLiteral("ephEcho"));
  if (echoPath.isEmpty()) return;
  QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
  mode |= zebSettings::appendFiles() ? QIODevice::Append : QIODevice::Truncate;
  auto file = std::make_unique<QFile>(echoPath);
  if (!file->open(mode)) return;  // no echo, and nothing to report
  _echoStream = std::make_unique<QTextStream>(file.get());
  // Latin-1 passes every byte through unchanged, whatever the server sent.
  _echoStream->setEncoding(QStringConverter::Latin1);
  _echoDevice = std::move(file);
}

t_zebeph::~t_zebeph() {
  // Destroying a running QThread aborts the process; an owner that gave up
  // waiting still gets a clean end here. run() has released its objects in
  // its own thread by the time wait() returns.
  requestStop();
  wait();
  _echoStream.reset();
  _echoDevice.reset();
}

void t_zebeph::requestStop() {
  requestInterruption();
  // Ends exec() at once, and makes an exec() not yet entered return at once.
  quit();
}

void t_zebeph::run() {
  _connectTimer = std::make_unique<QTimer>();
  _retryTimer = std::make_unique<QTimer>();
  _silenceTimer = std::make_unique<QTimer>();
  // Precise: a coarse timer may fire 5 % early, and the retry pause and the
  // time limits are promised in whole seconds.
  for (QTimer* timer : {_connectTimer.get(), _retryTimer.get(), _silenceTimer.get()}) {
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
  }
  QTimer* context = _retryTimer.get();
  connect(_connectTimer.get(), &QTimer::timeout, context, [this] { connectionFailed(); });
  connect(_retryTimer.get(), &QTimer::timeout, context, [this] { connectToServer(); });
  connect(_silenceTimer.get(), &QTimer::timeout, context, [this] { silenceExpired(); });
  _skipLog = std::make_unique<t_logLimiter>(context, [this](quint64 n) {
    emit newMessage(QByteArrayLiteral("Ephemeris server: ") + QByteArray::number(n) +
                    QByteArrayLiteral(" further bursts of lines skipped (no record) in the last minute"));
  });

  if (!isInterruptionRequested()) {
    connectToServer();
    exec();
  }

  dropSocket();  // created in this thread, so deleted in it
  _skipLog.reset();
  _connectTimer.reset();
  _retryTimer.reset();
  _silenceTimer.reset();
  _framer.endOfInput();
  _line.clear();
  _state = t_state::Waiting;
}

// Deletes the socket without its signals: a connected socket reports its
// own closing from the destructor.
void t_zebeph::dropSocket() {
  if (_socket) _socket->disconnect();
  _socket.reset();
}

void t_zebeph::connectToServer() {
  dropSocket();
  _line.clear();

  QString host = zebSettings::readText(QStringLiteral("ephHost"));
  if (host.isEmpty()) host = QStringLiteral("localhost");
  const auto port = static_cast<quint16>(zebSettings::readInt(QStringLiteral("ephPort")));
  _silenceSeconds = silenceSeconds();
  _endpoint = host.toUtf8() + ':' + QByteArray::number(port);

  _socket = std::make_unique<QTcpSocket>();
  _socket->setReadBufferSize(kReadBufferBytes);
  QTcpSocket* socket = _socket.get();
  connect(socket, &QAbstractSocket::connected, socket, [this] {
    _connectTimer->stop();
    _state = t_state::Connected;
    _backoff.connected();
    _deliveredRecord = false;
    _silenceTimer->start(milliseconds(_silenceSeconds));
    emit newMessage(QByteArrayLiteral("Ephemeris server: Connection opened to ") + _endpoint);
  });
  connect(socket, &QIODevice::readyRead, socket, [this] { readAvailable(); });
  connect(socket, &QAbstractSocket::disconnected, socket,
          [this] { connectionLost(QByteArrayLiteral("closed by the server")); });
  connect(socket, &QAbstractSocket::errorOccurred, socket, [this](QAbstractSocket::SocketError) {
    if (_state == t_state::Connecting) connectionFailed();
    else if (_state == t_state::Connected) connectionLost(_socket->errorString().toUtf8());
  });
  _state = t_state::Connecting;
  _connectTimer->start(kConnectTimeoutMs);
  _socket->connectToHost(host, port, QIODevice::ReadWrite);
}

// Refusal, a name that cannot be resolved, a network error, or no
// connection within kConnectTimeoutMs (timer, socket left in its attempt).
// The socket is only aborted here: it is deleted by the next attempt,
// outside its signals.
void t_zebeph::connectionFailed() {
  if (_state != t_state::Connecting) return;
  _state = t_state::Waiting;
  const bool timedOut = !_connectTimer->isActive();
  _connectTimer->stop();
  const QByteArray why = timedOut ? QByteArrayLiteral("no connection within ") +
                                        QByteArray::number(kConnectTimeoutMs / 1000) + " s"
                                  : _socket->errorString().toUtf8();
  _socket->abort();
  retry(QByteArrayLiteral("Ephemeris server: ") +
        (timedOut ? QByteArrayLiteral("Connection timeout: ") : QByteArrayLiteral("Connection failed: ")) +
        _endpoint + ": " + why);
}

void t_zebeph::connectionLost(const QByteArray& why) {
  if (_state != t_state::Connected) return;
  readAvailable();  // complete lines that arrived with the close
  _state = t_state::Waiting;
  _silenceTimer->stop();
  _socket->abort();
  endOfInput();
  retry(QByteArrayLiteral("Ephemeris server: Connection to ") + _endpoint + " lost: " + why);
}

void t_zebeph::silenceExpired() {
  if (_state != t_state::Connected) return;
  _state = t_state::Waiting;
  _socket->abort();
  endOfInput();
  retry(QByteArrayLiteral("Ephemeris server: No data for ") + QByteArray::number(_silenceSeconds) +
        QByteArrayLiteral(" s, reconnecting"));
}

// One line for the ended attempt or connection, then the next attempt: at
// once after a good connection, else after the back-off wait.
void t_zebeph::retry(const QByteArray& line) {
  if (_deliveredRecord && _backoff.stable()) {
    _backoff.reset();
    _deliveredRecord = false;
    emit newMessage(line);
    _retryTimer->start(0);
    return;
  }
  _deliveredRecord = false;
  const int waitSeconds = _backoff.failed();
  emit newMessage(line + ", next attempt in " + QByteArray::number(waitSeconds) + " s");
  _retryTimer->start(waitSeconds * 1000);
}

void t_zebeph::readAvailable() {
  if (_state != t_state::Connected || !_socket) return;
  char buffer[kReadChunkBytes];
  qint64 total = 0;
  // Bounded by the socket's read buffer, which fills only in the event loop.
  for (;;) {
    const qint64 n = _socket->read(buffer, sizeof buffer);
    if (n <= 0) break;
    total += n;
    const char* at = buffer;
    const char* end = buffer + n;
    while (at != end) {
      const char* newline = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
      const char* stop = newline ? newline : end;
      // Excess beyond the cap is dropped up to the newline.
      const qsizetype room = kMaxLineLength - 1 - _line.size();
      if (room > 0) _line.append(at, qMin<qsizetype>(room, stop - at));
      if (!newline) break;
      _line.append('\n');
      const QByteArray line = _line;
      _line.clear();
      handleLine(line);
      if (isInterruptionRequested()) return;
      at = newline + 1;
    }
  }
  if (total > 0) _silenceTimer->start(milliseconds(_silenceSeconds));
}

void t_zebeph::handleLine(const QByteArray& line) {
  echo(line);
  const t_ephFramer::t_result result = _framer.addLine(line);
  if (result.skippedBurst > 0) reportSkipped(result.skippedBurst);
  if (!result.complete) return;
  _deliveredRecord = true;

  std::unique_ptr<t_eph> eph;
  switch (_framer.system()) {
    case 'R': eph = std::make_unique<t_ephGlo>(); break;
    case 'E': eph = std::make_unique<t_ephGal>(); break;
    default: eph = std::make_unique<t_ephGPS>(); break;
  }
  eph->parseLines(_framer.lines());
  if (isInterruptionRequested()) return;  // a stopped reader hands nothing on
  markHandedOver(eph.get());
  emit newEph(eph.release(), _framer.bytes());
}

// An unfinished line and record are dropped; an open burst of skipped lines
// is reported.
void t_zebeph::endOfInput() {
  _line.clear();
  const int skipped = _framer.endOfInput();
  if (skipped > 0) reportSkipped(skipped);
}

// A stream alternating record starts and garbage would otherwise log a line
// per burst.
void t_zebeph::reportSkipped(int lines) {
  if (_skipLog && !_skipLog->admit()) return;
  emit newMessage(QByteArrayLiteral("Ephemeris server: ") + QByteArray::number(lines) +
                  QByteArrayLiteral(" lines skipped (no record)"));
}

void t_zebeph::echo(const QByteArray& line) {
  if (!_echoStream) return;
  *_echoStream << QString::fromLatin1(line);
  _echoStream->flush();
}
