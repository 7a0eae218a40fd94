#include "zebeph.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMetaType>
#include <QStringList>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>

#include "eph.h"
#include "ephglo.h"
#include "ephgps.h"
#include "settings.h"
#include "handover.h"
#include "utilities.h"

namespace {

constexpr int kSliceMs = 10;             // longest single wait, so a stop is prompt
constexpr int kConnectTimeoutMs = 10000;  // one connection attempt
constexpr int kRetryPauseMs = 1000;       // after a failed attempt
constexpr int kGpsLines = 8;              // RINEX 3 GPS record: epoch line + 7 orbit lines
constexpr int kGloLines = 4;              // RINEX 3 GLONASS record: epoch line + 3 orbit lines
// Cap of the socket's read buffer [bytes]: the reader drains it line by line,
// so a fast peer cannot pile up more than this in memory.
constexpr qint64 kReadBufferBytes = 64 * 1024;

bool stopRequested() { return QThread::currentThread()->isInterruptionRequested(); }

// Sleeps in 10 ms slices; returns false when a stop request cut it short.
bool pause(int ms) {
  for (int slept = 0; slept < ms; slept += kSliceMs) {
    if (stopRequested()) return false;
    QThread::msleep(kSliceMs);
  }
  return !stopRequested();
}

// Bytes still to be read: a connected socket, or one whose peer has closed
// while complete lines are still buffered.
bool hasInput(const QTcpSocket* socket) {
  return socket && (socket->state() == QAbstractSocket::ConnectedState || socket->bytesAvailable() > 0);
}

// QAbstractSocket::waitForConnected abandons the attempt when its timeout
// expires, so it cannot be cut into 10 ms slices. The attempt (host lookup,
// proxy hand-shake, TCP connect) runs in a local event loop of this thread
// instead; a 10 ms tick leaves it on a stop request or at the deadline.
bool waitForConnection(QTcpSocket& socket, int timeoutMs) {
  if (socket.state() == QAbstractSocket::ConnectedState) return true;
  if (socket.state() == QAbstractSocket::UnconnectedState) return false;
  QEventLoop loop;
  QObject::connect(&socket, &QAbstractSocket::stateChanged, &loop,
                   [&loop](QAbstractSocket::SocketState state) {
                     if (state == QAbstractSocket::ConnectedState ||
                         state == QAbstractSocket::UnconnectedState)
                       loop.quit();
                   });
  QElapsedTimer clock;
  clock.start();
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
    if (stopRequested() || clock.elapsed() >= timeoutMs) loop.quit();
  });
  tick.start(kSliceMs);
  loop.exec();
  return socket.state() == QAbstractSocket::ConnectedState;
}

QByteArray firstToken(const QByteArray& line) {
  const QByteArray trimmed = line.simplified();
  const int end = trimmed.indexOf(' ');
  return end < 0 ? trimmed : trimmed.left(end);
}

}  // namespace

t_zebeph::t_zebeph(QObject* parent) : QThread(parent) {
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
  // waiting still gets a clean end here. run() has released the socket in
  // its own thread by the time wait() returns.
  requestInterruption();
  wait();
  _socket.reset();
  _echoStream.reset();
  _echoDevice.reset();
}

void t_zebeph::run() {
  emit newMessage(QByteArrayLiteral("Ephemeris server: Connection opened"));
  while (!stopRequested()) {
    if (!hasInput(_socket.get())) connectToServer();
    if (stopRequested()) break;
    if (hasInput(_socket.get()))
      readRecord();
    else
      QThread::msleep(kSliceMs);
  }
  _socket.reset();  // created in this thread, so deleted in it
}

void t_zebeph::connectToServer() {
  _socket.reset();

  QString host = zebSettings::readText(QStringLiteral("ephHost"));
  if (host.isEmpty()) host = QStringLiteral("localhost");
  const auto port = static_cast<quint16>(zebSettings::readInt(QStringLiteral("ephPort")));

  _socket = std::make_unique<QTcpSocket>();
  _socket->setReadBufferSize(kReadBufferBytes);
  _socket->connectToHost(host, port, QIODevice::ReadWrite);
  if (waitForConnection(*_socket, kConnectTimeoutMs) || stopRequested()) return;

  emit newMessage(QByteArrayLiteral("Ephemeris server: Connection timeout"));
  pause(kRetryPauseMs);
}

void t_zebeph::readRecord() {
  QByteArray line = readLineFromSocket(_socket.get());
  if (line.isEmpty()) return;
  echo(line);

  const bool glonass = firstToken(line).contains('R');
  const int lineCount = glonass ? kGloLines : kGpsLines;
  int nBytes = line.size();
  QStringList lines;
  lines.reserve(lineCount);
  lines << QString::fromLatin1(line);
  while (lines.size() < lineCount) {
    line = readLineFromSocket(_socket.get());
    if (line.isEmpty()) return;  // connection lost or stop: the partial record is dropped
    echo(line);
    lines << QString::fromLatin1(line);
    nBytes += line.size();
  }

  std::unique_ptr<t_eph> eph;
  if (glonass)
    eph = std::make_unique<t_ephGlo>();
  else
    eph = std::make_unique<t_ephGPS>();
  eph->parseLines(lines);
  if (stopRequested()) return;  // a stopped reader hands nothing on
  markHandedOver(eph.get());
  emit newEph(eph.release(), nBytes);
}

void t_zebeph::echo(const QByteArray& line) {
  if (!_echoStream) return;
  *_echoStream << QString::fromLatin1(line);
  _echoStream->flush();
}
