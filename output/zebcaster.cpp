#include "zebcaster.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTcpSocket>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <functional>

#include "outputfile.h"
#include "settings.h"

namespace {

constexpr int kSliceMs = 10;             // longest wait between two stop checks [ms]
constexpr int kPollMs = 5;             // longest look at a live connection per epoch [ms]
constexpr int kMaxBackoffExponent = 8;   // longest wait between attempts: 2^8 s
constexpr int kMaxAnswerLine = 4096;     // first answer line kept at most [bytes]
// Upload bytes that may wait in the socket because the caster does not take
// them. Beyond this the connection counts as stalled: it is dropped, and the
// next epoch reconnects, so a caster that stops reading cannot grow memory.
constexpr qint64 kMaxWriteBacklog = 256 * 1024;  // [bytes]

bool stopRequested() { return QThread::currentThread()->isInterruptionRequested(); }

// The upload request is 8-bit text: Latin-1 where a character has a Latin-1
// code, "?" for every other character (one per code point, so a character
// outside the Basic Multilingual Plane is one "?" too).
QByteArray eightBit(const QString& text) {
  QByteArray out;
  for (const char32_t code : text.toUcs4()) out.append(code <= 0xff ? char(code) : '?');
  return out;
}

// NTRIP version 1 source upload: the request line and the one header line.
QByteArray uploadRequest(const QString& password, const QString& mountpoint) {
  return QByteArrayLiteral("SOURCE ") + eightBit(password) + QByteArrayLiteral(" /") +
         eightBit(mountpoint) + QByteArrayLiteral("\r\nSource-Agent: NTRIP ZEB/1.0\r\n\r\n");
}

// A port setting outside 1..65535 names no port; it is not folded into the
// 16-bit range, which would reach some unrelated service.
quint16 portNumber(int value) { return value >= 1 && value <= 65535 ? quint16(value) : 0; }

enum class Outcome { done, failed, stopped };

// Lets the calling thread's event dispatcher drive the socket until done()
// holds, the socket has fallen back to the unconnected state, limitMs have
// passed or the thread is asked to stop. A timer wakes the wait at least every
// 10 ms, so a stop request is seen promptly.
//
// Event-driven rather than waitForConnected(): QAbstractSocket abandons a
// connection whose waitForConnected() times out, so that call cannot be cut
// into short slices; the event-driven path also carries the host lookup and
// the SOCKS5 handshake of the application proxy without blocking.
//
// Besides the socket, the events of other objects of the engine thread are
// processed here; the only one there, the clock and orbit connection, merely
// buffers what arrives.
Outcome driveSocket(QTcpSocket& socket, int limitMs, const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  QEventLoop loop;
  QTimer tick;
  tick.start(kSliceMs);
  for (;;) {
    if (stopRequested()) return Outcome::stopped;
    if (done()) return Outcome::done;
    if (socket.state() == QAbstractSocket::UnconnectedState) return Outcome::failed;
    if (clock.elapsed() >= limitMs) return Outcome::failed;
    loop.processEvents(QEventLoop::WaitForMoreEvents);
  }
}

}  // namespace

t_zebcaster::t_zebcaster(const QString& mountpoint, const QString& fileName,
                         const QString& refSys, int index)
    : mountpoint(mountpoint), etrf2000(refSys == QLatin1String("ETRF2000")), index(index) {
  correctionFile = openOutputFile(fileName);  // the path as given, no expansion
  if (correctionFile) correctionStream = std::make_unique<QTextStream>(correctionFile.get());
}

t_zebcaster::~t_zebcaster() {
  discardSocket();
  correctionStream.reset();
  correctionFile.reset();
}

// The socket belongs to the thread that made the attempt (the engine thread),
// the caster to the thread that created it. Deleting the socket directly is
// sound when it belongs to the calling thread, or when its thread has ended:
// that thread's event dispatcher is gone, nothing can be delivered to the
// socket any more, and its notifiers are torn down without touching a
// dispatcher. The engine relies on the latter: it deletes its casters only
// after its thread has finished. Should the owning thread still run, the
// socket is left to that thread to delete (at its next event processing, or
// when it ends).
void t_zebcaster::discardSocket() {
  if (!uploadSocket) return;
  QThread* owner = uploadSocket->thread();
  if (owner == QThread::currentThread() || !owner || !owner->isRunning())
    uploadSocket.reset();
  else
    uploadSocket.release()->deleteLater();
}

// Notices, without waiting, a connection that the caster or the network has
// closed since the last epoch, and drops whatever the caster sent: nothing of
// it is used after the answer.
bool t_zebcaster::connectionAlive() {
  if (uploadSocket->state() != QAbstractSocket::ConnectedState) return false;
  uploadSocket->skip(uploadSocket->bytesAvailable());
  QEventLoop().processEvents(QEventLoop::AllEvents, kPollMs);
  uploadSocket->skip(uploadSocket->bytesAvailable());
  return uploadSocket->state() == QAbstractSocket::ConnectedState;
}

void t_zebcaster::ensureConnected() {
  if (mountpoint.isEmpty()) return;
  if (uploadSocket) {
    if (connectionAlive()) return;
    discardSocket();
  }

  const qint64 waitSeconds = qint64(1) << backoffExponent;
  backoffExponent = std::min(backoffExponent + 1, kMaxBackoffExponent);
  const QDateTime now = QDateTime::currentDateTimeUtc();
  if (lastAttemptTime.isValid()) {
    // Whole seconds since the start of the previous attempt. A system clock
    // set back gives a negative span: that counts as long enough, or the
    // attempts would pause for as long as the clock was set back.
    const qint64 elapsed = lastAttemptTime.secsTo(now);
    if (elapsed >= 0 && waitSeconds > elapsed) return;
  }
  lastAttemptTime = now;
  attempt();
}

// One connection attempt. Host, port and password are read now, so that
// settings saved while the engine runs apply from the next attempt on. The
// password goes into the request only, never into a message.
void t_zebcaster::attempt() {
  const QString number = QString::number(index);
  const QString host = zebSettings::readText(QStringLiteral("outHost") + number);
  const quint16 port = portNumber(zebSettings::readInt(QStringLiteral("outPort") + number));
  const QString password = zebSettings::readPassword(index);
  if (stopRequested()) return;

  if (host.isEmpty() || port == 0) {
    emit error(QByteArrayLiteral("Broadcaster: Connect timeout"));
    return;
  }

  uploadSocket = std::make_unique<QTcpSocket>();
  uploadSocket->setReadBufferSize(kMaxAnswerLine);
  uploadSocket->connectToHost(host, port, QIODevice::ReadWrite);
  QTcpSocket& socket = *uploadSocket;

  const Outcome connected = driveSocket(socket, waitLimits.connectMs, [&] {
    return socket.state() == QAbstractSocket::ConnectedState;
  });
  if (connected != Outcome::done) {
    discardSocket();
    if (connected == Outcome::failed) emit error(QByteArrayLiteral("Broadcaster: Connect timeout"));
    return;
  }

  socket.write(uploadRequest(password, mountpoint));
  socket.flush();
  Outcome outcome = driveSocket(socket, waitLimits.writeMs, [&] { return socket.bytesToWrite() == 0; });

  // The first answer line: everything up to and including the first line
  // feed, or what has arrived when the caster stops sending, closes or the
  // wait ends. "OK" anywhere in it accepts; it may arrive in several pieces.
  QByteArray answer;
  if (outcome == Outcome::done) {
    outcome = driveSocket(socket, waitLimits.answerMs, [&] {
      char c;
      while (!answer.endsWith('\n') && answer.size() < kMaxAnswerLine && socket.getChar(&c))
        answer.append(c);
      return answer.endsWith('\n') || answer.size() >= kMaxAnswerLine ||
             answer.contains("OK");
    });
  }
  if (outcome == Outcome::stopped) {
    discardSocket();
    return;
  }
  if (!answer.contains("OK")) {
    discardSocket();
    emit newMessage(QByteArrayLiteral("Broadcaster: Connection broken"));
    return;
  }
  socket.skip(socket.bytesAvailable());
  emit newMessage(QByteArrayLiteral("Broadcaster: Connection opened"));
  backoffExponent = 0;
}

void t_zebcaster::sendBytes(const char* data, int count) {
  if (!uploadSocket || !data || count <= 0) return;
  // Frames for a connection that is already gone are lost, as they would be
  // in the network; the loss is taken up by the next ensureConnected().
  if (uploadSocket->state() != QAbstractSocket::ConnectedState) return;
  if (uploadSocket->bytesToWrite() > kMaxWriteBacklog) {
    uploadSocket->abort();
    return;
  }
  uploadSocket->write(data, count);
  uploadSocket->flush();
}

void t_zebcaster::writeAsciiLine(const QString& line) {
  if (!correctionStream) return;
  *correctionStream << line;
  correctionStream->flush();
}
