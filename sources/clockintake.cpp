#include "clockintake.h"

#include <QFile>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <charconv>
#include <cmath>
#include <cstring>

#include "decimalfield.h"
#include "gnsstime.h"
#include "outputfile.h"

namespace {

// Read buffer of the connection [bytes]. SP3 lines are about 60 characters;
// a peer that sends more than this without a newline has its line dropped
// instead of growing memory.
constexpr qint64 kReadBuffer = 64 * 1024;
constexpr int kMaxLine = 4096;  // longest line kept [bytes]

// Satellites taken from one epoch; far above any constellation, it only
// bounds the work a flood of lines can cause.
constexpr size_t kMaxSatellites = 1024;

// Integers of the epoch line beyond this magnitude count as unreadable (0),
// so that the week of calendarToGpsWeekSeconds stays a representable int.
constexpr int kMaxEpochField = 100000;
constexpr double kMaxEpochSecond = 1.0e7;  // [s]

// Refused peers beyond this many distinct addresses are only counted.
constexpr int kMaxRefusedAddresses = 4096;
constexpr int kRefusalReportMs = 60000;

// A field's number in another unit; a value beyond the range of a double
// (or no number) counts as 0.
double scaled(double value, double scale) {
  value *= scale;
  return std::isfinite(value) ? value : 0.0;
}

int epochField(const char* text, int length) {
  int value = 0;
  if (length <= 0) return 0;
  const char* first = text;
  if (*first == '+' && length > 1) ++first;
  const auto result = std::from_chars(first, text + length, value);
  if (result.ec != std::errc() || result.ptr != text + length) return 0;
  return value >= -kMaxEpochField && value <= kMaxEpochField ? value : 0;
}

}  // namespace

t_clockIntake::t_clockIntake(quint16 port, const QString& allowList, int settleMs, QFile* echo,
                             QObject* parent)
    : t_preciseSource(parent), listenPort(port), peers(allowList), echoFile(echo),
      settleMs(settleMs) {
  std::memset(slot, -1, sizeof slot);
  lineClock.start();
  connect(&settleTimer, &t_deadlineTimer::timeout, this, &t_clockIntake::onSettled);
  refusalTimer.setInterval(kRefusalReportMs);
  connect(&refusalTimer, &QTimer::timeout, this, &t_clockIntake::reportRefusals);
}

t_clockIntake::~t_clockIntake() { stop(); }

void t_clockIntake::start() {
  if (server) return;
  // The real-time GNSS engine connects from this machine or the local
  // network; through a SOCKS5 proxy the server would try a BIND on the proxy
  // and the port would be unreachable for it.
  server = std::make_unique<QTcpServer>();
  server->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
  server->listen(QHostAddress::AnyIPv4, listenPort);
  connect(server.get(), &QTcpServer::newConnection, this, &t_clockIntake::onNewConnection);
  setState(t_sourceState::waiting);
}

void t_clockIntake::stop() {
  if (!server && !client) return;
  settleTimer.stop();
  refusalTimer.stop();
  endEpoch();
  dropClient();
  if (server) server->disconnect(this);
  server.reset();
  setState(t_sourceState::off);
}

// Deletes the client without its signals: a connected socket reports its
// own closing from the destructor.
void t_clockIntake::dropClient() {
  if (!client) return;
  client->disconnect(this);
  client->abort();
  client.reset();
}

quint16 t_clockIntake::port() const { return server ? server->serverPort() : 0; }

QString t_clockIntake::listenError() const {
  if (server && server->isListening()) return QString();
  return server ? server->errorString() : QStringLiteral("no server");
}

QString t_clockIntake::clientAddress() const {
  return client && client->state() == QAbstractSocket::ConnectedState
             ? client->peerAddress().toString()
             : QString();
}

void t_clockIntake::refuse(QTcpSocket* socket, const QHostAddress& peer) {
  socket->abort();
  delete socket;
  countFailure();
  if (!refusedSeen.contains(peer) && refusedSeen.size() < kMaxRefusedAddresses) {
    refusedSeen.insert(peer, true);
    emit newMessage("Clocks & orbits port: Connection from " + peer.toString().toLatin1() +
                    " refused");
    return;
  }
  ++refusedUnlogged;
  if (!refusalTimer.isActive()) refusalTimer.start();
}

void t_clockIntake::reportRefusals() {
  if (refusedUnlogged == 0) {
    refusalTimer.stop();
    return;
  }
  emit newMessage("Clocks & orbits port: " + QByteArray::number(refusedUnlogged) +
                  " further connections refused in the last minute");
  refusedUnlogged = 0;
}

void t_clockIntake::onNewConnection() {
  while (QTcpSocket* socket = server->nextPendingConnection()) {
    const QHostAddress peer = socket->peerAddress();
    if (!peers.allows(peer)) {
      refuse(socket, peer);
      continue;
    }
    emit newMessage(QByteArrayLiteral("Clocks & orbits port: Waiting for client to connect"));
    socket->setParent(nullptr);
    socket->setReadBufferSize(kReadBuffer);
    // The old client's epoch is complete as far as it goes: it is handed on
    // before the new client's lines can date anything.
    if (client) {
      client->disconnect(this);
      onReadyRead();
      endEpoch();
      dropClient();
    }
    client.reset(socket);
    pendingBytes.clear();
    discarding = false;
    haveEpochLine = false;
    handedOn = false;
    inOrphanBurst = false;
    epoch.sats.clear();
    std::memset(slot, -1, sizeof slot);
    connect(socket, &QTcpSocket::readyRead, this, &t_clockIntake::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &t_clockIntake::onDisconnected);
    emit newMessage("Clocks & orbits port: Connection from " + peer.toString().toLatin1() +
                    " accepted");
    setState(t_sourceState::connected, peer.toString());
    if (client->bytesAvailable() > 0) onReadyRead();
  }
}

void t_clockIntake::onReadyRead() {
  if (!client) return;
  char buffer[16 * 1024];
  int used = 0;
  qint64 readNs = 0;  // [ns on lineClock] the last read that brought bytes
  for (;;) {
    const qint64 n = client->read(buffer, sizeof buffer);
    if (n <= 0) break;
    readNs = lineClock.nsecsElapsed();
    used += int(n);
    const char* p = buffer;
    const char* const end = buffer + n;
    while (p < end) {
      const char* newline = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
      if (!newline) {
        if (!discarding) pendingBytes.append(p, int(end - p));
        if (pendingBytes.size() > kMaxLine) {
          // No line of this stream is that long: drop it up to its newline.
          pendingBytes.clear();
          discarding = true;
        }
        break;
      }
      const int length = int(newline - p) + 1;
      if (discarding) {
        discarding = false;
      } else if (!pendingBytes.isEmpty()) {
        if (pendingBytes.size() + length <= kMaxLine + 1) {
          pendingBytes.append(p, length);
          takeLine(pendingBytes.constData(), int(pendingBytes.size()));
        }
        pendingBytes.clear();
      } else {
        takeLine(p, length);
      }
      p = newline + 1;
    }
  }
  if (echoFile && echoFile->isOpen() && !echoBuffer.isEmpty()) {
    // Whole lines only, in one write: a killed process leaves no half line.
    if (!writeWhole(*echoFile, echoBuffer.constData(), echoBuffer.size())) ++count.echoWriteErrors;
  }
  // Emptied with its capacity kept (at most a read buffer's worth), so that
  // the next epoch's lines need no new allocation.
  echoBuffer.resize(0);
  if (used > 0) {
    countBytes(used);
    emit newBytes(used);
  }

  if (haveEpochLine && !handedOn && !epoch.sats.empty()) {
    if (settleMs <= 0) {
      endEpoch();
    } else {
      // One timer per epoch: armed by the first read, it is not restarted by
      // the reads after it, which only move the time of the last line. The
      // pause counts from the read itself, not from the end of parsing and
      // copying what it brought.
      if (used > 0) lastLinesNs = readNs;
      else if (!settleTimer.isActive()) lastLinesNs = lineClock.nsecsElapsed();
      if (!settleTimer.isActive())
        settleTimer.start(qint64(settleMs) * 1000000 - (lineClock.nsecsElapsed() - lastLinesNs));
    }
  }
}

void t_clockIntake::onDisconnected() {
  // Complete lines that arrived before the close are still read.
  onReadyRead();
  endEpoch();
  setState(t_sourceState::waiting);
}

// The epoch ends when the input has paused for settleMs since its last
// read; a read after the timer was armed leaves the rest of the pause to
// wait.
void t_clockIntake::onSettled() {
  const qint64 quietNs = lineClock.nsecsElapsed() - lastLinesNs;
  const qint64 settleNs = qint64(settleMs) * 1000000;
  if (quietNs < settleNs) {
    settleTimer.start(settleNs - quietNs);
    return;
  }
  endEpoch();
}

bool t_clockIntake::epochOverdue() const {
  return settleTimer.isActive() &&
         lineClock.nsecsElapsed() - lastLinesNs >= qint64(settleMs) * 1000000;
}

void t_clockIntake::takeLine(const char* line, int length) {
  if (echoFile) echoBuffer.append(line, length);
  if (length <= 0) return;
  if (line[0] == '*') {
    openEpoch(line, length);
  } else if (line[0] == 'P') {
    addSatellite(line + 1, length - 1);
  }
}

void t_clockIntake::openEpoch(const char* line, int length) {
  // The next epoch line ends the epoch before it.
  settleTimer.stop();
  endEpoch();
  ++count.epochsReceived;
  inOrphanBurst = false;

  const char* starts[7];
  int lengths[7];
  const int n = splitFields(line, line + length, starts, lengths, 7);
  const auto field = [&](int i) { return i < n ? epochField(starts[i], lengths[i]) : 0; };
  double second = n > 6 ? scaled(decimalField(starts[6], lengths[6]), 1.0) : 0.0;
  if (std::fabs(second) > kMaxEpochSecond) second = 0.0;
  int week = 0;
  double seconds = 0.0;
  calendarToGpsWeekSeconds(field(1), field(2), field(3), field(4), field(5), second, week,
                           seconds);
  epoch.week = week;
  epoch.seconds = seconds;
  epoch.sats.clear();
  std::memset(slot, -1, sizeof slot);
  haveEpochLine = true;
  handedOn = false;
}

void t_clockIntake::addSatellite(const char* text, int length) {
  const char* starts[5];
  int lengths[5];
  double values[4];
  const int n = positionLineFields(text, length, starts, lengths, values);
  if (n == 0) return;
  // A system letter and two digits, as the ephemeris names the satellite.
  const char* name = starts[0];
  if (lengths[0] != 3 || name[1] < '0' || name[1] > '9' || name[2] < '0' || name[2] > '9') return;
  const int system = systemIndex(name[0]);
  if (system < 0) return;

  if (!haveEpochLine) {
    if (!inOrphanBurst) ++count.epochsLost;
    inOrphanBurst = true;
    return;
  }
  if (handedOn) {
    // The rest of an epoch that paused longer than the settle time.
    ++count.epochsMerged;
    epoch.sats.clear();
    std::memset(slot, -1, sizeof slot);
    handedOn = false;
  }

  t_preciseSat sat;
  sat.system = name[0];
  sat.number = (name[1] - '0') * 10 + (name[2] - '0');
  sat.position[0] = scaled(values[0], 1000.0);  // [km] -> [m]
  sat.position[1] = scaled(values[1], 1000.0);
  sat.position[2] = scaled(values[2], 1000.0);
  sat.clock = scaled(values[3], 1.0e-6);  // [us] -> [s]

  int& index = slot[system][sat.number];
  if (index >= 0) {
    epoch.sats[size_t(index)] = sat;  // the last line of a satellite counts
    ++count.duplicateLines;
    return;
  }
  if (epoch.sats.size() >= kMaxSatellites) return;
  index = int(epoch.sats.size());
  epoch.sats.push_back(sat);
}

void t_clockIntake::endEpoch() {
  if (!haveEpochLine || handedOn || epoch.sats.empty()) return;
  handedOn = true;
  ++count.epochsHandedOn;
  handOn(epoch);
}
