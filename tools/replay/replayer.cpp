#include "replayer.h"

#include <QDateTime>
#include <QFile>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>

#include "gnsstime.h"

namespace {

constexpr int kTickMs = 5;               // clock resolution of the replay [ms]
constexpr int kLockstepLimitMs = 5000;   // longest wait for ZEB's processedLog or ephEcho [ms]
constexpr int kEchoTailBytes = 4096;     // what of the last write is looked for in ephEcho
constexpr int kClockRetryMs = 500;       // pause between attempts to reach the clock port [ms]
constexpr int kStatusIntervalMs = 200;   // refresh of the terminal status line [ms]
constexpr int kDrainLimitMs = 5000;      // longest wait for unsent bytes at the end [ms]
// A peer that stops reading must not make the replay buffer without end:
// beyond this many unsent bytes it is dropped [bytes].
constexpr qint64 kMaxUnsentBytes = 8 * 1024 * 1024;
// More ephemeris clients than any trial set-up has; beyond them new ones
// are turned away, so that connecting in a loop cannot exhaust the tool.
constexpr int kMaxEphemerisClients = 16;
constexpr int kMaxNtripRequest = 4096;  // [bytes] of an NTRIP client's request header
constexpr int kNtripRequestMs = 10000;  // time an NTRIP client has for its request [ms]

double eventTime(const t_navRecord& r) { return gpsTimeOf(r.availableWeek, r.availableSeconds); }
double eventTime(const t_sp3Epoch& e) { return gpsTimeOf(e.week, e.seconds); }

// The satellite and, for an RTCM 3 frame, its message number (I/NAV and
// F/NAV sets of one satellite are repeated apart).
QByteArray repeatKey(const t_navRecord& record) {
  QByteArray key = record.satId.toLatin1();
  if (record.text.startsWith(char(0xD3)) && record.text.size() > 5) key += record.text.mid(3, 2);
  return key;
}

}  // namespace

t_replayer::t_replayer(const t_replayOptions& options, QVector<t_navRecord> records,
                       QVector<t_sp3Epoch> epochs, QObject* parent)
    : QObject(parent),
      replayOptions(options),
      navRecords(std::move(records)),
      sp3Epochs(std::move(epochs)) {
  if (!sp3Epochs.isEmpty()) replayTime = eventTime(sp3Epochs.first());
  // Records available before the first epoch go out at once, as soon as
  // ZEB connects.
  while (nextRecord < navRecords.size() && eventTime(navRecords[nextRecord]) <= replayTime) {
    newest.insert(repeatKey(navRecords[nextRecord]), nextRecord);
    ++nextRecord;
  }
}

t_replayer::~t_replayer() {
  if (statusShown) std::fputs("\n", stdout);
  std::fflush(stdout);
}

bool t_replayer::start(QString& error) {
  if (sp3Epochs.isEmpty()) {
    error = QStringLiteral("no epoch to replay");
    return false;
  }
  wall.start();
  ephServer = new QTcpServer(this);
  ephServer->setProxy(QNetworkProxy::NoProxy);
  connect(ephServer, &QTcpServer::newConnection, this, &t_replayer::slotNewEphemerisClient);
  if (!ephServer->listen(replayOptions.ephListen, replayOptions.ephPort)) {
    error = QStringLiteral("ephemeris server: cannot listen on %1:%2: %3")
                .arg(replayOptions.ephListen.toString())
                .arg(replayOptions.ephPort)
                .arg(ephServer->errorString());
    return false;
  }
  say(QStringLiteral("ephemeris server listening on %1:%2")
          .arg(replayOptions.ephListen.toString())
          .arg(ephServer->serverPort()));

  clockSocket = new QTcpSocket(this);
  clockSocket->setProxy(QNetworkProxy::NoProxy);
  connect(clockSocket, &QTcpSocket::connected, this, &t_replayer::slotClockConnected);
  connect(clockSocket, &QTcpSocket::disconnected, this, &t_replayer::slotClockLost);
  connect(clockSocket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
    // A lost connection is handled by disconnected; this is for attempts.
    if (e != QAbstractSocket::RemoteHostClosedError &&
        clockSocket->state() != QAbstractSocket::ConnectedState)
      slotClockLost();
  });
  connect(clockSocket, &QTcpSocket::readyRead, this, [this] { clockSocket->readAll(); });
  clockRetryTimer = new QTimer(this);
  clockRetryTimer->setSingleShot(true);
  connect(clockRetryTimer, &QTimer::timeout, this, &t_replayer::slotConnectClock);
  if (ssrMode()) {
    ssrServer = new QTcpServer(this);
    ssrServer->setProxy(QNetworkProxy::NoProxy);
    connect(ssrServer, &QTcpServer::newConnection, this, &t_replayer::slotNewSsrClient);
    if (!ssrServer->listen(replayOptions.ephListen, replayOptions.ssrPort)) {
      error = QStringLiteral("state-space caster: cannot listen on %1:%2: %3")
                  .arg(replayOptions.ephListen.toString())
                  .arg(replayOptions.ssrPort)
                  .arg(ssrServer->errorString());
      return false;
    }
    say(QStringLiteral("state-space caster /%1 listening on %2:%3, %4 frames")
            .arg(replayOptions.ssrMountpoint, replayOptions.ephListen.toString())
            .arg(ssrServer->serverPort())
            .arg(ssrFrames.size()));
  } else {
    slotConnectClock();
  }

  tickTimer = new QTimer(this);
  tickTimer->setTimerType(Qt::PreciseTimer);
  connect(tickTimer, &QTimer::timeout, this, &t_replayer::slotTick);
  lastTickMs = wall.elapsed();
  tickTimer->start(kTickMs);
  return true;
}

quint16 t_replayer::ephemerisPort() const { return ephServer ? ephServer->serverPort() : 0; }

quint16 t_replayer::ssrPort() const { return ssrServer ? ssrServer->serverPort() : 0; }

bool t_replayer::precisePeerUp() const {
  return ssrMode() ? !ssrClients.isEmpty()
                   : clockSocket->state() == QAbstractSocket::ConnectedState;
}

// An NTRIP 1.0 client of the state-space caster: "GET /<mountpoint>" up to
// the empty line is answered "ICY 200 OK"; any other request is closed.
void t_replayer::slotNewSsrClient() {
  while (QTcpSocket* client = ssrServer->nextPendingConnection()) {
    if (replayState == t_state::done || ssrClients.size() >= kMaxEphemerisClients) {
      client->abort();
      client->deleteLater();
      continue;
    }
    auto request = std::make_shared<QByteArray>();
    connect(client, &QTcpSocket::disconnected, this, [this, client] {
      if (ssrClients.removeAll(client) > 0) say(QStringLiteral("state-space caster: client left"));
      client->deleteLater();
    });
    connect(client, &QTcpSocket::readyRead, this, [this, client, request] {
      const QByteArray bytes = client->readAll();
      if (ssrClients.contains(client)) return;
      request->append(bytes);
      if (!request->contains("\r\n\r\n") && !request->contains("\n\n")) {
        if (request->size() > kMaxNtripRequest) client->abort();
        return;
      }
      if (!request->startsWith("GET /" + replayOptions.ssrMountpoint.toLatin1() + ' ')) {
        say(QStringLiteral("state-space caster: request refused"));
        client->disconnectFromHost();
        return;
      }
      client->write("ICY 200 OK\r\n");
      ssrClients.append(client);
      say(QStringLiteral("state-space caster: client %1 connected").arg(client->peerAddress().toString()));
    });
  }
}

void t_replayer::slotConnectClock() {
  if (replayState == t_state::done || clockSocket->state() != QAbstractSocket::UnconnectedState)
    return;
  clockSocket->connectToHost(replayOptions.clockHost, replayOptions.clockPort);
}

void t_replayer::scheduleClockRetry() {
  if (replayState != t_state::done && !clockRetryTimer->isActive())
    clockRetryTimer->start(kClockRetryMs);
}

void t_replayer::slotClockConnected() {
  clockWasUp = true;
  clockRetryReported = false;
  say(QStringLiteral("clock port %1:%2: connected")
          .arg(replayOptions.clockHost)
          .arg(replayOptions.clockPort));
}

void t_replayer::slotClockLost() {
  if (replayState == t_state::done) return;
  if (clockWasUp) {
    clockWasUp = false;
    say(QStringLiteral("clock port: connection lost; the replay waits until it is back"));
  } else if (!clockRetryReported) {
    clockRetryReported = true;
    say(QStringLiteral("clock port %1:%2: not reachable yet (%3); retrying")
            .arg(replayOptions.clockHost)
            .arg(replayOptions.clockPort)
            .arg(clockSocket->errorString()));
  }
  if (clockSocket->state() != QAbstractSocket::UnconnectedState) clockSocket->abort();
  scheduleClockRetry();
}

void t_replayer::slotNewEphemerisClient() {
  while (QTcpSocket* client = ephServer->nextPendingConnection()) {
    if (replayState == t_state::done ||
        ephClients.size() + ntripRequests.size() >= kMaxEphemerisClients) {
      client->abort();
      client->deleteLater();
      continue;
    }
    connect(client, &QTcpSocket::disconnected, this, [this, client] {
      const bool accepted = ephClients.removeAll(client) > 0;
      ntripRequests.remove(client);
      chunkedClients.remove(client);
      client->deleteLater();
      if (accepted)
        say(QStringLiteral("ephemeris server: client %1 left").arg(client->peerAddress().toString()));
    });
    if (replayOptions.mountpoint.isEmpty()) {
      connect(client, &QTcpSocket::readyRead, client, [client] { client->readAll(); });
      acceptEphemerisClient(client, false);
      continue;
    }
    ntripRequests.insert(client, QByteArray());
    connect(client, &QTcpSocket::readyRead, this, [this, client] { slotNtripRequest(client); });
    // A client that never completes its request is closed.
    QTimer::singleShot(kNtripRequestMs, client, [this, client] {
      if (ntripRequests.contains(client))
        refuse(client, QByteArray(), QStringLiteral("no request"));
    });
  }
}

// The request of an NTRIP client (NTRIP 1.0: "GET /<mountpoint> HTTP/1.0";
// 2.0 adds "Ntrip-Version: Ntrip/2.0"), read up to its empty line.
void t_replayer::slotNtripRequest(QTcpSocket* client) {
  auto it = ntripRequests.find(client);
  if (it == ntripRequests.end()) {
    client->readAll();
    return;
  }
  it->append(client->read(kMaxNtripRequest + 1 - it->size()));
  const QByteArray request = *it;
  int end = request.indexOf("\r\n\r\n");
  if (end < 0) end = request.indexOf("\n\n");
  if (end < 0) {
    if (request.size() > kMaxNtripRequest)
      refuse(client, "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n",
             QStringLiteral("request too long"));
    return;
  }
  const QList<QByteArray> lines = request.left(end).split('\n');
  const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
  bool version2 = false;
  QByteArray authorization;
  for (const QByteArray& l : lines.mid(1)) {
    const int colon = l.indexOf(':');
    const QByteArray name = l.left(colon).trimmed().toLower();
    const QByteArray value = l.mid(colon + 1).trimmed();
    if (name == "ntrip-version") version2 = value.toLower() == "ntrip/2.0";
    if (name == "authorization") authorization = value;
  }
  if (first.size() != 3 || first[0] != "GET" || !first[2].startsWith("HTTP/1.")) {
    refuse(client, "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n", QStringLiteral("no GET request"));
    return;
  }
  const QString mountpoint = QString::fromLatin1(first[1].mid(1));
  if (mountpoint != replayOptions.mountpoint) {
    const QByteArray table =
        "STR;" + replayOptions.mountpoint.toLatin1() +
        ";zebreplay;RTCM 3.3;1019,1020,1045,1046;2;GPS+GLO+GAL;ZEB;;0.00;0.00;0;0;"
        "zebreplay;none;N;N;0;\r\nENDSOURCETABLE\r\n";
    refuse(client,
           version2 ? QByteArray("HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n")
                    : "SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                          QByteArray::number(table.size()) + "\r\n\r\n" + table,
           QStringLiteral("unknown mountpoint /%1").arg(mountpoint));
    return;
  }
  if (!replayOptions.ntripUser.isEmpty() || !replayOptions.ntripPassword.isEmpty()) {
    const QByteArray expected =
        "Basic " + (replayOptions.ntripUser + QLatin1Char(':') + replayOptions.ntripPassword)
                       .toUtf8()
                       .toBase64();
    if (authorization != expected) {
      refuse(client,
             "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"/" +
                 replayOptions.mountpoint.toLatin1() + "\"\r\nConnection: close\r\n\r\n",
             QStringLiteral("wrong credentials"));
      return;
    }
  }
  ntripRequests.erase(it);
  disconnect(client, &QTcpSocket::readyRead, this, nullptr);
  connect(client, &QTcpSocket::readyRead, client, [client] { client->readAll(); });
  // Answers as casters give them: NTRIP 1.0 the status line alone, as
  // Debian's str2str does; NTRIP 2.0 an HTTP/1.1 header and a chunked body.
  client->write(version2 ? QByteArray("HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\n"
                                      "Server: NTRIP zebreplay\r\nContent-Type: gnss/data\r\n"
                                      "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n")
                         : QByteArray("ICY 200 OK\r\n"));
  acceptEphemerisClient(client, version2);
}

void t_replayer::refuse(QTcpSocket* client, const QByteArray& answer, const QString& why) {
  ntripRequests.remove(client);
  say(QStringLiteral("ephemeris caster: client %1 refused: %2").arg(client->peerAddress().toString(), why));
  if (!answer.isEmpty()) client->write(answer);
  client->disconnectFromHost();
}

void t_replayer::acceptEphemerisClient(QTcpSocket* client, bool chunked) {
  ephClients.append(client);
  if (chunked) chunkedClients.insert(client);
  // A newcomer gets everything that is available by now, in order.
  QByteArray catchUp;
  for (int i = 0; i < nextRecord; ++i) catchUp += navRecords[i].text;
  writeTo(client, catchUp);
  lastRecordMs = wall.elapsed();
  say(QStringLiteral("ephemeris server: client %1 connected, %2 records sent at once")
          .arg(client->peerAddress().toString())
          .arg(nextRecord));
}

// A chunk of an NTRIP 2.0 body is its size in hexadecimal, CR LF, the bytes,
// CR LF (RFC 9112, 7.1).
void t_replayer::writeTo(QTcpSocket* client, const QByteArray& bytes) {
  if (bytes.isEmpty()) return;
  if (!ephClients.isEmpty() && client == ephClients.first() && !chunkedClients.contains(client)) {
    ephBytesWritten += bytes.size();
    ephWrittenTail = (ephWrittenTail + bytes).right(kEchoTailBytes);
  }
  if (chunkedClients.contains(client))
    client->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
  else
    client->write(bytes);
}

void t_replayer::repeatNewest() {
  QVector<int> indices = newest.values().toVector();
  std::sort(indices.begin(), indices.end());
  QByteArray bytes;
  for (const int i : indices) bytes += navRecords[i].text;
  for (QTcpSocket* client : ephClients) writeTo(client, bytes);
}

void t_replayer::sendRecord(const t_navRecord& record) {
  newest.insert(repeatKey(record), int(&record - navRecords.constData()));
  const QList<QTcpSocket*> clients = ephClients;
  for (QTcpSocket* client : clients) {
    writeTo(client, record.text);
    if (client->bytesToWrite() > kMaxUnsentBytes) {
      say(QStringLiteral("ephemeris server: client %1 does not read; dropped")
              .arg(client->peerAddress().toString()));
      client->abort();
    }
  }
  lastRecordMs = wall.elapsed();
}

void t_replayer::sendEpoch(const t_sp3Epoch& epoch) {
  if (ssrMode()) {
    // The upstream frames of this epoch and any before it, in one write.
    QByteArray bytes;
    const double upTo = eventTime(epoch);
    for (; nextSsrFrame < ssrFrames.size() && ssrFrames[nextSsrFrame].time <= upTo; ++nextSsrFrame)
      bytes += ssrFrames[nextSsrFrame].bytes;
    lastEpochMs = wall.elapsed();
    for (QTcpSocket* client : std::as_const(ssrClients)) {
      client->write(bytes);
      client->flush();
    }
    return;
  }
  // One write: the epoch line and its satellite lines leave in one burst,
  // and the pause that follows tells ZEB that the epoch is complete.
  clockSocket->write(epoch.text);
  clockSocket->flush();
  lastEpochMs = wall.elapsed();
  if (clockSocket->bytesToWrite() > kMaxUnsentBytes) {
    say(QStringLiteral("clock port: ZEB does not read; reconnecting"));
    clockSocket->abort();
  }
}

// ZEB's correction log ends with a line of the last epoch sent (or later).
bool t_replayer::epochProcessed(qint64 nowMs) const {
  if (replayOptions.processedLog.isEmpty() || nextEpoch == 0) return true;
  if (nowMs - lastEpochMs > kLockstepLimitMs) return true;
  QFile log(replayOptions.processedLog);
  if (!log.open(QIODevice::ReadOnly)) return false;
  log.seek(qMax<qint64>(0, log.size() - 4096));
  const QByteArray tail = log.readAll();
  const int end = int(tail.lastIndexOf('\n'));
  if (end <= 0) return false;
  const QList<QByteArray> f = tail.left(end).mid(tail.lastIndexOf('\n', end - 1) + 1).simplified().split(' ');
  if (f.size() < 2) return false;
  return gpsTimeOf(f[0].toInt(), f[1].toDouble()) >= eventTime(sp3Epochs[nextEpoch - 1]) - 0.001;
}

// ZEB's copy of the ephemeris holds what was written to it: as many bytes,
// the last ones found where they can be (bytes that a relay added before
// them only move them back).
bool t_replayer::recordsEchoed(qint64 nowMs) const {
  if (replayOptions.ephEcho.isEmpty() || ephBytesWritten == 0) return true;
  if (nowMs - lastRecordMs > kLockstepLimitMs) return true;
  QFile echo(replayOptions.ephEcho);
  if (!echo.open(QIODevice::ReadOnly) || echo.size() < ephBytesWritten) return false;
  echo.seek(ephBytesWritten - ephWrittenTail.size());
  return echo.readAll().contains(ephWrittenTail);
}

bool t_replayer::epochMayGo(qint64 nowMs) const {
  if (!precisePeerUp()) return false;
  if (nowMs - lastEpochMs < replayOptions.minPauseMs) return false;
  if (!recordsEchoed(nowMs)) return false;
  // Give ZEB's reader a moment to hand fresh records to the engine before
  // the epoch that may need them.
  return nowMs - lastRecordMs >= replayOptions.ephLeadMs;
}

void t_replayer::advance(double wallSeconds) {
  const double target = replayTime + wallSeconds * replayOptions.speed;
  const qint64 nowMs = wall.elapsed();
  while (nextEpoch < sp3Epochs.size()) {
    const double recordTime = nextRecord < navRecords.size()
                                  ? eventTime(navRecords[nextRecord])
                                  : std::numeric_limits<double>::infinity();
    const double epochTime = eventTime(sp3Epochs[nextEpoch]);
    if (recordTime <= epochTime) {
      // A record due no later than the next epoch goes first; but not
      // within the pause after an epoch, while ZEB still works on that
      // epoch: fast replays would otherwise hand it ephemeris that in real
      // time arrives seconds later.
      if (recordTime > target) break;
      if (nowMs - lastEpochMs < replayOptions.minPauseMs || !epochProcessed(nowMs)) {
        replayTime = qMax(replayTime, recordTime);
        return;
      }
      sendRecord(navRecords[nextRecord++]);
      continue;
    }
    if (epochTime > target) break;
    if (!epochMayGo(nowMs)) {
      replayTime = epochTime;  // the replayed clock waits at the epoch
      return;
    }
    replayTime = epochTime;
    if (replayOptions.repeatSeconds > 0 && epochTime - lastRepeat >= replayOptions.repeatSeconds) {
      lastRepeat = epochTime;
      repeatNewest();
    }
    sendEpoch(sp3Epochs[nextEpoch++]);
    if (!replayOptions.statusLine) say(statusText());
  }
  if (nextEpoch == sp3Epochs.size()) {
    replayState = t_state::draining;
    stateSinceMs = nowMs;
    return;
  }
  replayTime = target;
}

void t_replayer::slotTick() {
  const qint64 nowMs = wall.elapsed();
  const double wallSeconds = (nowMs - lastTickMs) / 1000.0;
  lastTickMs = nowMs;
  const bool clockUp = precisePeerUp();

  switch (replayState) {
    case t_state::waiting:
      if (!replayOptions.waitForPeers ||
          (clockUp && (!ephClients.isEmpty() || navRecords.isEmpty()))) {
        replayState = t_state::settling;
        stateSinceMs = nowMs;
      }
      break;
    case t_state::settling:
      if (nowMs - stateSinceMs >= replayOptions.settleMs) {
        replayState = t_state::running;
        say(QStringLiteral("replay starts at %1 GPS, speed x%2, %3 epochs")
                .arg(gpsLabel(replayTime))
                .arg(replayOptions.speed)
                .arg(sp3Epochs.size()));
      }
      break;
    case t_state::running:
      advance(wallSeconds);
      break;
    case t_state::draining: {
      bool unsent = !ssrMode() && clockUp && clockSocket->bytesToWrite() > 0;
      for (QTcpSocket* client : std::as_const(ssrClients))
        unsent = unsent || client->bytesToWrite() > 0;
      for (QTcpSocket* client : ephClients) unsent = unsent || client->bytesToWrite() > 0;
      if (nowMs - stateSinceMs >= replayOptions.lingerMs &&
          (!unsent || nowMs - stateSinceMs >= kDrainLimitMs))
        finish();
      break;
    }
    case t_state::done:
      break;
  }
  showStatus(false);
}

void t_replayer::finish() {
  replayState = t_state::done;
  tickTimer->stop();
  clockRetryTimer->stop();
  showStatus(true);
  say(QStringLiteral("replay finished: %1 epochs, %2 ephemeris records")
          .arg(nextEpoch)
          .arg(nextRecord));
  clockSocket->disconnectFromHost();
  for (QTcpSocket* client : ephClients) {
    if (chunkedClients.contains(client)) client->write("0\r\n\r\n");  // the last chunk
    client->disconnectFromHost();
  }
  for (QTcpSocket* client : std::as_const(ssrClients)) client->disconnectFromHost();
  ephServer->close();
  if (ssrServer) ssrServer->close();
  emit finished();
}

QString t_replayer::gpsLabel(double gpsTime) {
  const int week = int(gpsTime / kSecondsPerWeek);
  return fromGpsWeekSeconds(week, gpsTime - week * kSecondsPerWeek)
      .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QString t_replayer::statusText() const {
  QString clock = clockSocket->state() == QAbstractSocket::ConnectedState ? QStringLiteral("up")
                                                                          : QStringLiteral("down");
  const int satellites = nextEpoch > 0 ? sp3Epochs[nextEpoch - 1].satellites : 0;
  return QStringLiteral("%1 GPS  epoch %2/%3 (%4 sat)  eph %5/%6  clock port %7  eph clients %8")
      .arg(gpsLabel(replayTime))
      .arg(nextEpoch)
      .arg(sp3Epochs.size())
      .arg(satellites)
      .arg(nextRecord)
      .arg(navRecords.size())
      .arg(clock)
      .arg(ephClients.size());
}

void t_replayer::showStatus(bool force) {
  if (!replayOptions.statusLine) return;
  const qint64 nowMs = wall.elapsed();
  if (!force && nowMs - lastStatusMs < kStatusIntervalMs) return;
  lastStatusMs = nowMs;
  std::fputs(("\r\033[K" + statusText()).toLocal8Bit().constData(), stdout);
  std::fflush(stdout);
  statusShown = true;
}

void t_replayer::say(const QString& line) {
  if (statusShown) std::fputs("\r\033[K", stdout);
  std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
  std::fflush(stdout);
  statusShown = false;
  if (replayOptions.statusLine && wall.isValid() && replayState != t_state::waiting)
    showStatus(true);
}
