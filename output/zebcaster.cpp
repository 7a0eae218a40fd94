#include "zebcaster.h"

#include <QDateTime>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <algorithm>

#include "settings.h"

namespace {

const QByteArray kConnectTimeout = QByteArrayLiteral("Broadcaster: Connect timeout");
const QByteArray kConnectionBroken = QByteArrayLiteral("Broadcaster: Connection broken");
const QByteArray kConnectionOpened = QByteArrayLiteral("Broadcaster: Connection opened");

constexpr qint64 kMaxCaFileBytes = 1 << 20;  // [bytes] of a tlsCaFile_N read at most
// Upload bytes that may wait in the socket because the caster does not take
// them. Beyond this the connection counts as stalled and is dropped, so a
// caster that stops reading cannot grow memory.
constexpr qint64 kMaxWriteBacklog = 256 * 1024;  // [bytes]

// A port setting outside 1..65535 names no port; it is not folded into the
// 16-bit range, which would reach some unrelated service.
quint16 portNumber(int value) { return value >= 1 && value <= 65535 ? quint16(value) : 0; }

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

// Why a TLS peer was refused, in the words of the log line.
QByteArray certificateProblem(const QList<QSslError>& errors) {
  QByteArray why;
  for (const QSslError& e : errors) {
    QByteArray kind;
    switch (e.error()) {
      case QSslError::CertificateExpired: kind = "expired"; break;
      case QSslError::CertificateNotYetValid: kind = "not yet valid"; break;
      case QSslError::HostNameMismatch: kind = "host name mismatch"; break;
      case QSslError::SelfSignedCertificate:
      case QSslError::SelfSignedCertificateInChain:
      case QSslError::UnableToGetLocalIssuerCertificate:
      case QSslError::UnableToGetIssuerCertificate:
      case QSslError::UnableToVerifyFirstCertificate:
      case QSslError::CertificateUntrusted:
      case QSslError::CertificateRejected: kind = "untrusted"; break;
      default: kind = "invalid"; break;
    }
    if (!why.isEmpty()) why += "; ";
    why += kind + " (" + ntripUpload::printable(e.errorString().toUtf8()) + ')';
  }
  return why;
}

}  // namespace

t_zebcaster::t_zebcaster(const QString& mountpoint, const QString& fileName,
                         const QString& refSys, int index)
    : mountpoint(mountpoint), etrf2000(refSys == QLatin1String("ETRF2000")), index(index) {
  casterStatus.sinceMs = QDateTime::currentMSecsSinceEpoch();
  if (fileName.isEmpty()) return;
  correctionFile = std::make_unique<QFile>(fileName);  // the path as given, no expansion
  const QIODevice::OpenMode mode =
      QIODevice::WriteOnly | QIODevice::Unbuffered |
      (zebSettings::appendFiles() ? QIODevice::Append : QIODevice::Truncate);
  if (correctionFile->open(mode)) correctionStream = std::make_unique<QTextStream>(correctionFile.get());
}

// The socket and the timer belong to the thread that drives the caster. In
// that thread, or once that thread has ended (its dispatcher is gone, nothing
// can be delivered any more), they are closed and deleted here; while that
// thread still runs they are left to it (deleteLater).
t_zebcaster::~t_zebcaster() {
  QObject* anyPart = uploadSocket ? static_cast<QObject*>(uploadSocket.get()) : phaseTimer.get();
  QThread* owner = anyPart ? anyPart->thread() : nullptr;
  const bool here = owner == QThread::currentThread();
  if (here) closeUpload();
  if (owner && !here && owner->isRunning()) {
    // Their handlers refer to this caster: none of them may run once it is
    // gone (the socket's own deletion emits disconnected).
    if (uploadSocket) {
      uploadSocket->disconnect();
      uploadSocket.release()->deleteLater();
    }
    for (auto& socket : retiredSockets) {
      socket->disconnect();
      socket.release()->deleteLater();
    }
    if (phaseTimer) {
      phaseTimer->disconnect();
      phaseTimer.release()->deleteLater();
    }
  }
  uploadSocket.reset();
  retiredSockets.clear();
  phaseTimer.reset();
  correctionStream.reset();
  correctionFile.reset();
}

void t_zebcaster::ensureConnected() {
  if (mountpoint.isEmpty() || phase != Phase::idle) return;
  startAttempt();
}

// One connection attempt. Every connection setting is read now, so that
// settings saved while the engine runs apply from the next attempt on. The
// password goes into the request only, never into a line.
void t_zebcaster::startAttempt() {
  if (!phaseTimer) {
    phaseTimer = std::make_unique<QTimer>();
    phaseTimer->setSingleShot(true);
    phaseTimer->setTimerType(Qt::PreciseTimer);
    connect(phaseTimer.get(), &QTimer::timeout, phaseTimer.get(), [this] { phaseTimeout(); });
  }
  retireSocket();
  ++casterStatus.attempts;
  const QString n = QString::number(index);
  const QString host = zebSettings::readText(QStringLiteral("outHost") + n);
  const quint16 port = portNumber(zebSettings::readInt(QStringLiteral("outPort") + n));
  const QString password = zebSettings::readPassword(index);
  const QString user = zebSettings::readText(QStringLiteral("user_") + n);
  const bool tls = zebSettings::readInt(QStringLiteral("tls_") + n) == 1;
  const QString caFile = zebSettings::readText(QStringLiteral("tlsCaFile_") + n);
  ntripVersion = zebSettings::readInt(QStringLiteral("ntripVersion_") + n) == 2 ? 2 : 1;
  endpoint = host + QLatin1Char(':') + QString::number(port);
  secretText = password.toUtf8();
  answer = ntripUpload::t_answer{};
  answer.version = ntripVersion;
  tlsFailure.clear();
  phase = Phase::connecting;
  setState(t_casterState::attempting);

  if (host.isEmpty() || port == 0) {
    attemptFailed(QByteArrayLiteral("no caster host or port set (outHost") + n.toLatin1() +
                  ", outPort" + n.toLatin1() + ')');
    return;
  }

  QTcpSocket* s = nullptr;
  if (tls) {
    auto ssl = std::make_unique<QSslSocket>();
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_2OrLater);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!caFile.isEmpty()) {
      QFile file(caFile);
      QList<QSslCertificate> extra;
      if (file.open(QIODevice::ReadOnly) && file.size() <= kMaxCaFileBytes)
        extra = QSslCertificate::fromData(file.read(kMaxCaFileBytes), QSsl::Pem);
      if (extra.isEmpty())
        note(QByteArrayLiteral("no PEM certificate read from tlsCaFile_") + n.toLatin1() + ' ' +
             ntripUpload::printable(caFile.toUtf8()) + ", system certificates only");
      config.addCaCertificates(extra);
    }
    ssl->setSslConfiguration(config);
    connect(ssl.get(), &QSslSocket::encrypted, ssl.get(), [this, s = ssl.get()] {
      if (s == uploadSocket.get() && phase == Phase::connecting) connectionEstablished();
    });
    connect(ssl.get(), &QSslSocket::sslErrors, ssl.get(),
            [this, s = ssl.get()](const QList<QSslError>& errors) {
              // Never ignored: the handshake fails and errorOccurred ends the attempt.
              if (s == uploadSocket.get()) tlsFailure = certificateProblem(errors);
            });
    connect(ssl.get(), &QSslSocket::encryptedBytesWritten, ssl.get(), [this, s = ssl.get()] {
      if (s == uploadSocket.get() && phase == Phase::writing && unsentBytes() == 0) requestWritten();
    });
    uploadSocket = std::move(ssl);
  } else {
    uploadSocket = std::make_unique<QTcpSocket>();
    connect(uploadSocket.get(), &QTcpSocket::connected, uploadSocket.get(), [this, s = uploadSocket.get()] {
      if (s == uploadSocket.get() && phase == Phase::connecting) connectionEstablished();
    });
  }
  s = uploadSocket.get();
  s->setReadBufferSize(ntripUpload::kMaxAnswerHeader);
  connect(s, &QTcpSocket::bytesWritten, s, [this, s] {
    if (s == uploadSocket.get() && phase == Phase::writing && unsentBytes() == 0) requestWritten();
  });
  connect(s, &QTcpSocket::readyRead, s, [this, s] {
    if (s == uploadSocket.get()) readAnswer();
  });
  connect(s, &QTcpSocket::errorOccurred, s, [this, s](QAbstractSocket::SocketError e) {
    if (s != uploadSocket.get()) return;
    const QByteArray why = !tlsFailure.isEmpty() ? QByteArrayLiteral("certificate refused: ") + tlsFailure
                           : e == QAbstractSocket::RemoteHostClosedError
                               ? QByteArrayLiteral("closed by the caster")
                               : ntripUpload::printable(s->errorString().toUtf8());
    if (phase == Phase::accepted) connectionLost(why);
    else attemptFailed(why);
  });
  connect(s, &QTcpSocket::disconnected, s, [this, s] {
    if (s != uploadSocket.get()) return;
    if (phase == Phase::accepted) connectionLost(QByteArrayLiteral("closed by the caster"));
    else attemptFailed(QByteArrayLiteral("closed by the caster"));
  });

  phaseTimer->start(waitLimits.connectMs);
  if (tls)
    static_cast<QSslSocket*>(s)->connectToHostEncrypted(host, port, QIODevice::ReadWrite);
  else
    s->connectToHost(host, port, QIODevice::ReadWrite);
}

void t_zebcaster::connectionEstablished() {
  phase = Phase::writing;
  phaseTimer->start(waitLimits.writeMs);
  const QString n = QString::number(index);
  const QByteArray request =
      ntripVersion == 2
          ? ntripUpload::postRequest(zebSettings::readText(QStringLiteral("outHost") + n),
                                     portNumber(zebSettings::readInt(QStringLiteral("outPort") + n)),
                                     mountpoint, zebSettings::readText(QStringLiteral("user_") + n),
                                     QString::fromUtf8(secretText))
          : ntripUpload::sourceRequest(QString::fromUtf8(secretText), mountpoint);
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
  char buffer[ntripUpload::kMaxAnswerLine];
  for (;;) {
    const qint64 got = s->read(buffer, sizeof buffer);
    if (got <= 0) return;
    ntripUpload::readAnswer(answer, buffer, int(got));
    if (answer.verdict == ntripUpload::t_verdict::accepted) {
      accept();
      s->skip(s->bytesAvailable());
      return;
    }
    if (answer.verdict == ntripUpload::t_verdict::refused) {
      casterStatus.lastAnswer = QString::fromLatin1(ntripUpload::printable(answer.firstLine));
      attemptFailed(answer.why);
      return;
    }
  }
}

void t_zebcaster::accept() {
  phase = Phase::accepted;
  phaseTimer->stop();
  backoff.connected();
  setState(t_casterState::accepted);
  emit newMessage(kConnectionOpened);
  note(QByteArrayLiteral("upload accepted by ") + ntripUpload::printable(endpoint.toUtf8()) +
       (ntripVersion == 2 ? " (NTRIP 2.0" : " (NTRIP 1.0") +
       (qobject_cast<QSslSocket*>(uploadSocket.get()) ? ", TLS)" : ")"));
}

// Ends the running attempt: the line of its phase as ever, the reason with
// the mountpoint beside it, then the back-off wait.
void t_zebcaster::attemptFailed(const QByteArray& why) {
  const bool connecting = phase == Phase::connecting;
  retireSocket();
  ++casterStatus.refusals;
  const int waitSeconds = backoff.failed();
  if (connecting) emit error(kConnectTimeout);
  else emit newMessage(kConnectionBroken);
  note(ntripUpload::printable(endpoint.toUtf8()) + ": " + why + ", next attempt in " +
       QByteArray::number(waitSeconds) + " s");
  scheduleAttempt(waitSeconds * 1000, waitSeconds);
}

void t_zebcaster::connectionLost(const QByteArray& why) {
  retireSocket();
  const bool stable = backoff.stable();
  note(QByteArrayLiteral("upload connection to ") + ntripUpload::printable(endpoint.toUtf8()) +
       " lost: " + why);
  if (stable) {
    backoff.reset();
    scheduleAttempt(0, 0);
    return;
  }
  // Accepted and lost at once: a failed attempt for the back-off.
  ++casterStatus.refusals;
  const int waitSeconds = backoff.failed();
  note(QByteArrayLiteral("lost within 1 s of its acceptance, next attempt in ") +
       QByteArray::number(waitSeconds) + " s");
  scheduleAttempt(waitSeconds * 1000, waitSeconds);
}

void t_zebcaster::phaseTimeout() {
  const auto limit = [](int ms) { return QByteArray::number(ms) + " ms"; };
  switch (phase) {
    case Phase::connecting:
      attemptFailed(QByteArrayLiteral("no connection within ") + limit(waitLimits.connectMs));
      break;
    case Phase::writing:
      attemptFailed(QByteArrayLiteral("request not taken within ") + limit(waitLimits.writeMs));
      break;
    case Phase::answering:
      ntripUpload::endAnswer(answer, QByteArrayLiteral("no complete answer within ") +
                                         limit(waitLimits.answerMs));
      casterStatus.lastAnswer = QString::fromLatin1(ntripUpload::printable(answer.firstLine));
      attemptFailed(answer.why);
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

void t_zebcaster::closeUpload() {
  if (phaseTimer) phaseTimer->stop();
  if (uploadSocket && phase == Phase::accepted && ntripVersion == 2 &&
      uploadSocket->state() == QAbstractSocket::ConnectedState) {
    uploadSocket->write(ntripUpload::lastChunk());
    uploadSocket->flush();
  }
  if (uploadSocket) uploadSocket->disconnectFromHost();  // closes at once once flushed
  uploadSocket.reset();
  retiredSockets.clear();
  if (phase == Phase::accepted) backoff.reset();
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
  if (ntripVersion == 2) uploadSocket->write(ntripUpload::chunk(data, count));
  else uploadSocket->write(data, count);
  uploadSocket->flush();
  casterStatus.framesSent += countFrames(data, count);
  casterStatus.bytesSent += uint64_t(count);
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

// A line naming the stream. Caster text and error strings may echo what was
// sent: the password never reaches the log, not even from there.
void t_zebcaster::note(const QByteArray& text) {
  QByteArray line = QByteArrayLiteral("Broadcaster: ") + ntripUpload::printable(mountpoint.toUtf8()) +
                    ": " + text;
  if (!secretText.isEmpty()) {
    line.replace(secretText, "***");
    line.replace(ntripUpload::printable(secretText), "***");
  }
  emit newMessage(line);
}

void t_zebcaster::writeAsciiLine(const QString& line) {
  if (!correctionStream) return;
  *correctionStream << line;
  correctionStream->flush();
}
