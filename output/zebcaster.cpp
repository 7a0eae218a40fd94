#include "zebcaster.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QNetworkProxy>
#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <condition_variable>
#include <mutex>

#include "ntriprequest.h"
#include "ntripsocket.h"
#include "settings.h"

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

namespace {

// The stream's error lines: one per attempt that made no connection, saying
// which way it failed.
const QByteArray kConnectTimeout = QByteArrayLiteral("Broadcaster: Connect timeout");
const QByteArray kConnectionRefused = QByteArrayLiteral("Broadcaster: Connection refused");
const QByteArray kConnectionFailed = QByteArrayLiteral("Broadcaster: Connection failed");
// A connection made that broke without an answer, or an accepted one lost.
const QByteArray kConnectionBroken = QByteArrayLiteral("Broadcaster: Connection broken");
const QByteArray kConnectionOpened = QByteArrayLiteral("Broadcaster: Connection opened");

// The refusal of casters built on RTKLIB to "SOURCE pw /MOUNT": they compare
// the name without the slash.
const QByteArray kBadMountpoint = QByteArrayLiteral("ERROR - Bad Mountpoint");

// Upload bytes that may wait in the socket because the caster does not take
// them. Beyond this the connection counts as stalled and is dropped, so a
// caster that stops reading cannot grow memory.
constexpr qint64 kMaxWriteBacklog = 256 * 1024;  // [bytes]

// RTCM v3 frames (RTCM 10403.3, 4: preamble 0xD3, 6 reserved bits, 10-bit
// length, message, 24-bit CRC) in one epoch's bytes; counting stops at the
// first byte that starts no frame.
uint64_t countFrames(const char* data, int count) {
  uint64_t frames = 0;
  for (int at = 0; at + 3 <= count && quint8(data[at]) == 0xd3;) {
    const int length = ((quint8(data[at + 1]) & 0x03) << 8) | quint8(data[at + 2]);
    at += 3 + length + 3;
    if (at > count) break;
    ++frames;
  }
  return frames;
}

}  // namespace

t_zebcaster::t_zebcaster(const QString& mountpoint, int index) : mountpoint(mountpoint), index(index) {
  casterStatus.sinceMs = QDateTime::currentMSecsSinceEpoch();
}

// The socket and the timer belong to the thread that drives the caster and
// their handlers refer to this caster. Deleted in that thread, or once that
// thread has ended, the caster closes and deletes them itself. Deleted from
// another thread while that thread still runs, it has that thread end the
// upload at its next turn of the event loop and waits for it (or for the
// thread's end, should its loop stop first): only then can no handler be
// running or still to come.
t_zebcaster::~t_zebcaster() {
  QThread* owner = phaseTimer ? phaseTimer->thread() : nullptr;
  if (owner == QThread::currentThread()) closeUpload();
  else if (owner && endInThread(owner)) return;
  // Here, or after the end of its thread, which can deliver nothing more.
  if (uploadSocket) uploadSocket->disconnect();
  uploadSocket.reset();
  retiredSockets.clear();
  phaseTimer.reset();
}

bool t_zebcaster::endInThread(QThread* owner) {
  struct Ending {
    std::mutex mutex;
    std::condition_variable changed;
    bool over{};
    bool endedThere{};
  };
  const auto ending = std::make_shared<Ending>();
  const auto finish = [ending](bool endedThere) {
    std::lock_guard<std::mutex> lock(ending->mutex);
    if (ending->over) return;
    ending->over = true;
    ending->endedThere = endedThere;
    ending->changed.notify_all();
  };
  // Connected before the check, so that an end after it is seen. A thread
  // that is in its end already takes no more calls.
  const QMetaObject::Connection threadEnd =
      QObject::connect(owner, &QThread::finished, [finish] { finish(false); });
  if (owner->isRunning()) {
    QMetaObject::invokeMethod(
        phaseTimer.get(),
        [this, finish] {
          closeUpload();
          // Nothing queued for this caster may run after it: the timer goes
          // with its pending calls (retireSocket), from its own loop.
          phaseTimer->disconnect();
          QCoreApplication::removePostedEvents(phaseTimer.get(), QEvent::MetaCall);
          phaseTimer.release()->deleteLater();
          finish(true);
        },
        Qt::QueuedConnection);
  } else {
    finish(false);
  }
  bool endedThere = false;
  {
    std::unique_lock<std::mutex> lock(ending->mutex);
    ending->changed.wait(lock, [&] { return ending->over; });
    endedThere = ending->endedThere;
  }
  QObject::disconnect(threadEnd);
  // Ended without the call: the thread is in its last steps; its socket and
  // timer are this thread's to delete once it is gone.
  if (!endedThere) owner->wait();
  return endedThere;
}

void t_zebcaster::ensureConnected() {
  if (mountpoint.isEmpty() || phase != Phase::idle) return;
  startAttempt();
}

// One connection attempt. Every connection setting is read now, once, so
// that settings saved while the engine runs apply from the next attempt on
// and one attempt never mixes two sets of them.
void t_zebcaster::startAttempt() {
  if (!phaseTimer) {
    phaseTimer = std::make_unique<QTimer>();
    phaseTimer->setSingleShot(true);
    phaseTimer->setTimerType(Qt::PreciseTimer);
    connect(phaseTimer.get(), &QTimer::timeout, phaseTimer.get(), [this] { phaseTimeout(); });
  }
  retireSocket();
  ++casterStatus.attempts;
  if (casterStatus.downSinceMs == 0) casterStatus.downSinceMs = QDateTime::currentMSecsSinceEpoch();
  ++casterStatus.attemptsDown;
  const QString n = QString::number(index);
  QString portProblem;
  const int port = zebSettings::readPort(QStringLiteral("outPort") + n, &portProblem);
  attempt = Attempt{};
  attempt.host = zebSettings::readText(QStringLiteral("outHost") + n);
  attempt.port = port > 0 ? quint16(port) : 0;
  attempt.password = zebSettings::readPassword(index);
  attempt.user = zebSettings::readText(QStringLiteral("user_") + n);
  attempt.version = zebSettings::readInt(QStringLiteral("ntripVersion_") + n) == 2 ? 2 : 1;
  QByteArray tlsProblem;
  attempt.tls = ntrip::readTlsSwitch(QStringLiteral("tls_") + n, &tlsProblem);
  const QString caFile = zebSettings::readText(QStringLiteral("tlsCaFile_") + n);
  endpoint = ntrip::printable(attempt.host.toUtf8()) + ':' + QByteArray::number(attempt.port);
  secrets = ntrip::t_secrets(attempt.user, attempt.password);
  answer = ntrip::t_answer{};
  answer.role = ntrip::t_role::upload;
  answer.version = attempt.version;
  tlsFailure.clear();
  phase = Phase::connecting;
  setState(t_casterState::attempting);

  if (!portProblem.isEmpty()) note(portProblem.toUtf8());
  if (!tlsProblem.isEmpty()) note(tlsProblem);
  if (attempt.host.isEmpty() || attempt.port == 0) {
    attemptFailed(kConnectionFailed,
                  "no caster host or port set (outHost" + n.toLatin1() + ", outPort" +
                      n.toLatin1() + ')',
                  t_casterFailure::other);
    return;
  }

  QByteArray caProblem;
  uploadSocket = ntrip::makeSocket(attempt.tls, caFile, QStringLiteral("tlsCaFile_") + n, &caProblem);
  if (!caProblem.isEmpty()) note(caProblem);
  QTcpSocket* s = uploadSocket.get();
  if (auto* ssl = qobject_cast<QSslSocket*>(s)) {
    connect(ssl, &QSslSocket::encrypted, ssl, [this, s] {
      if (s == uploadSocket.get() && phase == Phase::connecting) connectionEstablished();
    });
    connect(ssl, &QSslSocket::sslErrors, ssl, [this, s](const QList<QSslError>& errors) {
      // Never ignored: the handshake fails and errorOccurred ends the attempt.
      if (s == uploadSocket.get()) tlsFailure = ntrip::certificateProblem(errors);
    });
    connect(ssl, &QSslSocket::encryptedBytesWritten, ssl, [this, s] {
      if (s == uploadSocket.get() && phase == Phase::writing && unsentBytes() == 0) requestWritten();
    });
  } else {
    connect(s, &QTcpSocket::connected, s, [this, s] {
      if (s == uploadSocket.get() && phase == Phase::connecting) connectionEstablished();
    });
  }
  s->setReadBufferSize(ntrip::kMaxAnswerHeader);
  connect(s, &QTcpSocket::bytesWritten, s, [this, s] {
    if (s == uploadSocket.get() && phase == Phase::writing && unsentBytes() == 0) requestWritten();
  });
  connect(s, &QTcpSocket::readyRead, s, [this, s] {
    if (s == uploadSocket.get()) readAnswer();
  });
  connect(s, &QTcpSocket::errorOccurred, s, [this, s](QAbstractSocket::SocketError e) {
    if (s != uploadSocket.get()) return;
    const bool refusedHere = e == QAbstractSocket::ConnectionRefusedError ||
                             e == QAbstractSocket::ProxyConnectionRefusedError;
    const QByteArray why = !tlsFailure.isEmpty() ? "certificate refused: " + tlsFailure
                           : e == QAbstractSocket::RemoteHostClosedError
                               ? closedText()
                               : ntrip::printable(s->errorString().toUtf8());
    const bool tlsFailed = !tlsFailure.isEmpty() || e == QAbstractSocket::SslHandshakeFailedError ||
                           e == QAbstractSocket::SslInternalError ||
                           e == QAbstractSocket::SslInvalidUserDataError;
    const t_casterFailure failure =
        tlsFailed                                    ? t_casterFailure::tls
        : refusedHere                                ? t_casterFailure::refused
        : e == QAbstractSocket::SocketTimeoutError   ? t_casterFailure::timeout
        : e == QAbstractSocket::RemoteHostClosedError || phase != Phase::connecting
                                                     ? t_casterFailure::closed
                                                     : t_casterFailure::other;
    if (phase == Phase::accepted) connectionLost(why);
    else if (phase == Phase::connecting)
      attemptFailed(refusedHere && tlsFailure.isEmpty() ? kConnectionRefused : kConnectionFailed, why,
                    failure);
    else attemptFailed(kConnectionBroken, why, failure);
  });
  connect(s, &QTcpSocket::disconnected, s, [this, s] {
    if (s != uploadSocket.get()) return;
    if (phase == Phase::accepted) connectionLost(QByteArrayLiteral("closed by the caster"));
    else attemptFailed(phase == Phase::connecting ? kConnectionFailed : kConnectionBroken,
                       closedText(), t_casterFailure::closed);
  });

  phaseTimer->start(waitLimits.connectMs);
  if (auto* ssl = qobject_cast<QSslSocket*>(s))
    ssl->connectToHostEncrypted(attempt.host, attempt.port, QIODevice::ReadWrite);
  else
    s->connectToHost(attempt.host, attempt.port, QIODevice::ReadWrite);
}

// A caster that closes the request without a byte of answer is most often
// no upload caster at all (a caster for clients only, such as RTKLIB's
// str2str, or another service on the port): the line says so.
QByteArray t_zebcaster::closedText() const {
  const bool unanswered = (phase == Phase::writing || phase == Phase::answering) && answer.headerBytes == 0;
  return unanswered ? QByteArrayLiteral("closed by the caster without an answer")
                    : QByteArrayLiteral("closed by the caster");
}

void t_zebcaster::connectionEstablished() {
  // One write per epoch: without Nagle's algorithm it leaves at once instead
  // of waiting for the caster's delayed acknowledgement of the one before.
  ntrip::setLowDelay(*uploadSocket);
  // Without TLS or a proxy the socket's descriptor is the connection to the
  // caster itself, so that an epoch's bytes can go to it directly.
  attempt.directWrites = !attempt.tls &&
                         uploadSocket->proxy().type() != QNetworkProxy::HttpProxy &&
                         uploadSocket->proxy().type() != QNetworkProxy::Socks5Proxy &&
                         QNetworkProxy::applicationProxy().type() == QNetworkProxy::NoProxy;
  phase = Phase::writing;
  phaseTimer->start(waitLimits.writeMs);
  const bool slashed = mountForm != MountForm::bareTrying && mountForm != MountForm::bare;
  const QByteArray request =
      attempt.version == 2 ? ntrip::postRequest(attempt.host, attempt.port, mountpoint,
                                                attempt.user, attempt.password)
                           : ntrip::sourceRequest(attempt.password, mountpoint, slashed);
  uploadSocket->write(request);
  uploadSocket->flush();
  if (phase == Phase::writing && unsentBytes() == 0) requestWritten();
}

void t_zebcaster::requestWritten() {
  phase = Phase::answering;
  phaseTimer->start(waitLimits.answerMs);
  readAnswer();
}

// Answer bytes before the verdict are read in bounded pieces; after an
// acceptance nothing the caster sends is used.
void t_zebcaster::readAnswer() {
  QTcpSocket* s = uploadSocket.get();
  if (phase == Phase::accepted) {
    s->skip(s->bytesAvailable());
    return;
  }
  if (phase != Phase::writing && phase != Phase::answering) return;
  char buffer[ntrip::kMaxAnswerLine];
  for (;;) {
    const qint64 got = s->read(buffer, sizeof buffer);
    if (got <= 0) return;
    ntrip::readAnswer(answer, buffer, int(got));
    if (answer.verdict == ntrip::t_verdict::accepted) {
      accept();
      s->skip(s->bytesAvailable());
      return;
    }
    if (answer.verdict != ntrip::t_verdict::pending) {
      refused(t_casterFailure::answer);
      return;
    }
  }
}

void t_zebcaster::accept() {
  phase = Phase::accepted;
  phaseTimer->stop();
  backoff.connected();
  if (mountForm == MountForm::slashedUntried) mountForm = MountForm::slashed;
  if (mountForm == MountForm::bareTrying) mountForm = MountForm::bare;
  casterStatus.downSinceMs = 0;
  casterStatus.attemptsDown = 0;
  setState(t_casterState::accepted);
  emit newMessage(kConnectionOpened);
  note("upload accepted by " + endpoint + (attempt.version == 2 ? " (NTRIP 2.0" : " (NTRIP 1.0") +
       (attempt.tls ? ", TLS)" : ")"));
}

// The caster answered, and not with an acceptance (or the answer did not
// come): its status line, as it may be shown, goes to the line and the
// status. An NTRIP 1.0 "ERROR - Bad Mountpoint" to the slashed name is
// followed at once by an attempt with the bare name (said once per run); the
// form that is accepted is kept for the run.
void t_zebcaster::refused(t_casterFailure failure) {
  const QByteArray shown = secrets.shown(answer.statusLine);
  casterStatus.lastAnswer = QString::fromLatin1(shown);
  if (attempt.version == 1 && mountForm == MountForm::slashedUntried &&
      answer.verdict == ntrip::t_verdict::refused && answer.statusLine == kBadMountpoint) {
    mountForm = MountForm::bareTrying;
    retireSocket();
    ++casterStatus.refusals;
    ++casterStatus.failures[size_t(failure)];
    casterStatus.lastFailure = failure;
    casterStatus.lastFailureText = QString::fromLatin1(ntrip::refusalText(answer, shown));
    if (!bareAnnounced)
      note(endpoint + ": refused /" + ntrip::printable(mountpoint.toUtf8()) + " (" +
           kBadMountpoint + "), trying the mountpoint without the leading slash");
    bareAnnounced = true;
    startAttempt();
    return;
  }
  // Neither form accepted yet: the next attempt starts with the slash again.
  if (mountForm == MountForm::bareTrying) mountForm = MountForm::slashedUntried;
  attemptFailed(QByteArray(), ntrip::refusalText(answer, shown), failure);
}

// Ends the running attempt: the stream's error line when it made no
// connection (errorLine), the line of a broken connection, then the reason
// with the mountpoint beside it and the back-off wait.
void t_zebcaster::attemptFailed(const QByteArray& errorLine, const QByteArray& why,
                                t_casterFailure failure) {
  retireSocket();
  ++casterStatus.refusals;
  ++casterStatus.failures[size_t(failure)];
  casterStatus.lastFailure = failure;
  casterStatus.lastFailureText = QString::fromLatin1(why);
  const int waitSeconds = backoff.failed();
  if (errorLine == kConnectionBroken) emit newMessage(errorLine);
  else if (!errorLine.isEmpty()) emit error(errorLine);
  note(endpoint + ": " + why + ", next attempt in " + QByteArray::number(waitSeconds) + " s");
  scheduleAttempt(waitSeconds * 1000, waitSeconds);
}

void t_zebcaster::connectionLost(const QByteArray& why) {
  retireSocket();
  const bool stable = backoff.stable();
  casterStatus.lastFailure = t_casterFailure::closed;
  casterStatus.lastFailureText = QString::fromLatin1(why);
  casterStatus.downSinceMs = QDateTime::currentMSecsSinceEpoch();
  casterStatus.attemptsDown = 0;
  emit newMessage(kConnectionBroken);
  note("upload connection to " + endpoint + " lost: " + why);
  if (stable) {
    backoff.reset();
    scheduleAttempt(0, 0);
    return;
  }
  // Accepted and lost at once: a failed attempt for the back-off.
  ++casterStatus.refusals;
  ++casterStatus.failures[size_t(t_casterFailure::closed)];
  const int waitSeconds = backoff.failed();
  note(QByteArrayLiteral("lost within 1 s of its acceptance, next attempt in ") +
       QByteArray::number(waitSeconds) + " s");
  scheduleAttempt(waitSeconds * 1000, waitSeconds);
}

void t_zebcaster::phaseTimeout() {
  const auto limit = [](int ms) { return QByteArray::number(ms) + " ms"; };
  switch (phase) {
    case Phase::connecting:
      attemptFailed(kConnectTimeout, "no connection within " + limit(waitLimits.connectMs),
                    t_casterFailure::timeout);
      break;
    case Phase::writing:
      attemptFailed(QByteArray(), "request not taken within " + limit(waitLimits.writeMs),
                    t_casterFailure::timeout);
      break;
    case Phase::answering:
      ntrip::endAnswer(answer, "no complete answer within " + limit(waitLimits.answerMs));
      refused(t_casterFailure::timeout);
      break;
    case Phase::waiting:
      startAttempt();
      break;
    case Phase::idle:
    case Phase::accepted:
      break;
  }
}

void t_zebcaster::scheduleAttempt(int delayMs, int waitSeconds) {
  phase = Phase::waiting;
  casterStatus.waitSeconds = waitSeconds;
  setState(t_casterState::waiting);
  phaseTimer->start(delayMs);
}

// The socket may be the sender of the signal being handled, and Qt's own
// code goes on with it after the signal returns: it is kept, ignored by the
// handlers, and deleted (which aborts it) from the event loop right after.
void t_zebcaster::retireSocket() {
  if (!uploadSocket) return;
  retiredSockets.push_back(std::move(uploadSocket));
  QMetaObject::invokeMethod(
      phaseTimer.get(), [this] { retiredSockets.clear(); }, Qt::QueuedConnection);
}

// ZEB's own close: the socket is cut off from the handlers first, so that
// the disconnected signal of the close is not taken for the caster's.
void t_zebcaster::closeUpload() {
  if (phaseTimer) phaseTimer->stop();
  if (uploadSocket) {
    uploadSocket->disconnect();
    if (phase == Phase::accepted && attempt.version == 2 &&
        uploadSocket->state() == QAbstractSocket::ConnectedState) {
      uploadSocket->write(ntrip::lastChunk());
      uploadSocket->flush();
    }
    uploadSocket->disconnectFromHost();  // closes at once once flushed
  }
  uploadSocket.reset();
  for (auto& socket : retiredSockets) socket->disconnect();
  retiredSockets.clear();
  if (phase == Phase::accepted) backoff.reset();
  casterStatus.downSinceMs = 0;
  casterStatus.attemptsDown = 0;
  const bool wasIdle = phase == Phase::idle;
  phase = Phase::idle;
  if (!wasIdle) setState(t_casterState::off);
}

void t_zebcaster::sendBytes(const char* data, int count) {
  if (phase != Phase::accepted || !uploadSocket || !data || count <= 0) return;
  if (unsentBytes() > kMaxWriteBacklog) {
    connectionLost(QByteArrayLiteral("the caster stopped reading (") +
                   QByteArray::number(kMaxWriteBacklog / 1024) + " KiB unsent)");
    return;
  }
  const QByteArray chunked = attempt.version == 2 ? ntrip::chunk(data, count) : QByteArray();
  const char* bytes = attempt.version == 2 ? chunked.constData() : data;
  const qint64 size = attempt.version == 2 ? chunked.size() : count;
  const qint64 direct = writeDirect(bytes, size);
  if (direct < size) {
    uploadSocket->write(bytes + direct, size - direct);
    uploadSocket->flush();
  }
  casterStatus.framesSent += countFrames(data, count);
  casterStatus.bytesSent += uint64_t(count);
  casterStatus.lastUploadMs = QDateTime::currentMSecsSinceEpoch();
}

// A buffered socket write arms the socket's write notifier and the flush
// disarms it again: two changes of the event loop's descriptor set (and two
// wake-ups of it) for every epoch and caster. With nothing queued before it,
// an epoch goes to the descriptor in one non-blocking send; what the kernel
// does not take, and every failure, is left to the socket, which queues the
// rest and reports a broken connection as before. Returns the bytes sent.
qint64 t_zebcaster::writeDirect(const char* data, qint64 count) {
#ifdef Q_OS_UNIX
  if (!attempt.directWrites || uploadSocket->bytesToWrite() > 0 ||
      uploadSocket->state() != QAbstractSocket::ConnectedState)
    return 0;
  const qintptr descriptor = uploadSocket->socketDescriptor();
  if (descriptor < 0) return 0;
  const ssize_t sent = ::send(int(descriptor), data, size_t(count), MSG_NOSIGNAL | MSG_DONTWAIT);
  return sent > 0 ? qint64(sent) : 0;
#else
  Q_UNUSED(data);
  Q_UNUSED(count);
  return 0;
#endif
}

qint64 t_zebcaster::unsentBytes() const {
  if (!uploadSocket) return 0;
  qint64 n = uploadSocket->bytesToWrite();
  if (const auto* ssl = qobject_cast<const QSslSocket*>(uploadSocket.get()))
    n += ssl->encryptedBytesToWrite();
  return n;
}

void t_zebcaster::setState(t_casterState state) {
  if (state != t_casterState::waiting) casterStatus.waitSeconds = 0;
  casterStatus.state = state;
  casterStatus.sinceMs = QDateTime::currentMSecsSinceEpoch();
  emit stateChanged();
}

// A line naming the stream. Every caster text in it came through
// t_secrets::shown(); ZEB's own words are not altered.
void t_zebcaster::note(const QByteArray& text) {
  emit newMessage("Broadcaster: " + ntrip::printable(mountpoint.toUtf8()) + ": " + text);
}
