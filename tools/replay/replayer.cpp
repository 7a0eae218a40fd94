#include "replayer.h"

#include <QDateTime>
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
    : QObject(parent), _options(options), _records(std::move(records)),
      _epochs(std::move(epochs)) {
  if (!_epochs.isEmpty()) _replayTime = eventTime(_epochs.first());
  // Records available before the first epoch go out at once, as soon as
  // ZEB connects.
  while (_nextRecord < _records.size() && eventTime(_records[_nextRecord]) <= _replayTime) {
    _newest.insert(repeatKey(_records[_nextRecord]), _nextRecord);
    ++_nextRecord;
  }
}

t_replayer::~t_replayer() {
  if (_statusShown) std::fputs("\n", stdout);
  std::fflush(stdout);
}

bool t_replayer::start(QString& error) {
  if (_epochs.isEmpty()) {
    error = QStringLiteral("no epoch to replay");
    return false;
  }
  _wall.start();
  _ephServer = new QTcpServer(this);
  _ephServer->setProxy(QNetworkProxy::NoProxy);
  connect(_ephServer, &QTcpServer::newConnection, this, &t_replayer::slotNewEphemerisClient);
  if (!_ephServer->listen(_options.ephListen, _options.ephPort)) {
    error = QStringLiteral("ephemeris server: cannot listen on %1:%2: %3")
                .arg(_options.ephListen.toString())
                .arg(_options.ephPort)
                .arg(_ephServer->errorString());
    return false;
  }
  say(QStringLiteral("ephemeris server listening on %1:%2")
          .arg(_options.ephListen.toString())
          .arg(_ephServer->serverPort()));

  _clock = new QTcpSocket(this);
  _clock->setProxy(QNetworkProxy::NoProxy);
  connect(_clock, &QTcpSocket::connected, this, &t_replayer::slotClockConnected);
  connect(_clock, &QTcpSocket::disconnected, this, &t_replayer::slotClockLost);
  connect(_clock, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
    // A lost connection is handled by disconnected; this is for attempts.
    if (e != QAbstractSocket::RemoteHostClosedError &&
        _clock->state() != QAbstractSocket::ConnectedState)
      slotClockLost();
  });
  connect(_clock, &QTcpSocket::readyRead, this, [this] { _clock->readAll(); });
  _clockRetry = new QTimer(this);
  _clockRetry->setSingleShot(true);
  connect(_clockRetry, &QTimer::timeout, this, &t_replayer::slotConnectClock);
  if (ssrMode()) {
    _ssrServer = new QTcpServer(this);
    _ssrServer->setProxy(QNetworkProxy::NoProxy);
    connect(_ssrServer, &QTcpServer::newConnection, this, &t_replayer::slotNewSsrClient);
    if (!_ssrServer->listen(_options.ephListen, _options.ssrPort)) {
      error = QStringLiteral("state-space caster: cannot listen on %1:%2: %3")
                  .arg(_options.ephListen.toString())
                  .arg(_options.ssrPort)
                  .arg(_ssrServer->errorString());
      return false;
    }
    say(QStringLiteral("state-space caster /%1 listening on %2:%3, %4 frames")
            .arg(_options.ssrMountpoint, _options.ephListen.toString())
            .arg(_ssrServer->serverPort())
            .arg(_ssrFrames.size()));
  } else {
    slotConnectClock();
  }

  _tick = new QTimer(this);
  _tick->setTimerType(Qt::PreciseTimer);
  connect(_tick, &QTimer::timeout, this, &t_replayer::slotTick);
  _lastTickMs = _wall.elapsed();
  _tick->start(kTickMs);
  return true;
}

quint16 t_replayer::ephemerisPort() const { return _ephServer ? _ephServer->serverPort() : 0; }

quint16 t_replayer::ssrPort() const { return _ssrServer ? _ssrServer->serverPort() : 0; }

bool t_replayer::precisePeerUp() const {
  return ssrMode() ? !_ssrClients.isEmpty() : _clock->state() == QAbstractSocket::ConnectedState;
}

// An NTRIP 1.0 client of the state-space caster: "GET /<mountpoint>" up to
// the empty line is answered "ICY 200 OK"; any other request is closed.
void t_replayer::slotNewSsrClient() {
  while (QTcpSocket* client = _ssrServer->nextPendingConnection()) {
    if (_state == t_state::done || _ssrClients.size() >= kMaxEphemerisClients) {
      client->abort();
      client->deleteLater();
      continue;
    }
    auto request = std::make_shared<QByteArray>();
    connect(client, &QTcpSocket::disconnected, this, [this, client] {
      if (_ssrClients.removeAll(client) > 0) say(QStringLiteral("state-space caster: client left"));
      client->deleteLater();
    });
    connect(client, &QTcpSocket::readyRead, this, [this, client, request] {
      const QByteArray bytes = client->readAll();
      if (_ssrClients.contains(client)) return;
      request->append(bytes);
      if (!request->contains("\r\n\r\n") && !request->contains("\n\n")) {
        if (request->size() > kMaxNtripRequest) client->abort();
        return;
      }
      if (!request->startsWith("GET /" + _options.ssrMountpoint.toLatin1() + ' ')) {
        say(QStringLiteral("state-space caster: request refused"));
        client->disconnectFromHost();
        return;
      }
      client->write("ICY 200 OK\r\n");
      _ssrClients.append(client);
      say(QStringLiteral("state-space caster: client %1 connected").arg(client->peerAddress().toString()));
    });
  }
}

void t_replayer::slotConnectClock() {
  if (_state == t_state::done || _clock->state() != QAbstractSocket::UnconnectedState) return;
  _clock->connectToHost(_options.clockHost, _options.clockPort);
}

void t_replayer::scheduleClockRetry() {
  if (_state != t_state::done && !_clockRetry->isActive()) _clockRetry->start(kClockRetryMs);
}

void t_replayer::slotClockConnected() {
  _clockWasUp = true;
  _clockRetryReported = false;
  say(QStringLiteral("clock port %1:%2: connected").arg(_options.clockHost).arg(_options.clockPort));
}

void t_replayer::slotClockLost() {
  if (_state == t_state::done) return;
  if (_clockWasUp) {
    _clockWasUp = false;
    say(QStringLiteral("clock port: connection lost; the replay waits until it is back"));
  } else if (!_clockRetryReported) {
    _clockRetryReported = true;
    say(QStringLiteral("clock port %1:%2: not reachable yet (%3); retrying")
            .arg(_options.clockHost)
            .arg(_options.clockPort)
            .arg(_clock->errorString()));
  }
  if (_clock->state() != QAbstractSocket::UnconnectedState) _clock->abort();
  scheduleClockRetry();
}

void t_replayer::slotNewEphemerisClient() {
  while (QTcpSocket* client = _ephServer->nextPendingConnection()) {
    if (_state == t_state::done || _ephClients.size() + _ntripRequests.size() >= kMaxEphemerisClients) {
      client->abort();
      client->deleteLater();
      continue;
    }
    connect(client, &QTcpSocket::disconnected, this, [this, client] {
      const bool accepted = _ephClients.removeAll(client) > 0;
      _ntripRequests.remove(client);
      _chunkedClients.remove(client);
      client->deleteLater();
      if (accepted)
        say(QStringLiteral("ephemeris server: client %1 left").arg(client->peerAddress().toString()));
    });
    if (_options.mountpoint.isEmpty()) {
      connect(client, &QTcpSocket::readyRead, client, [client] { client->readAll(); });
      acceptEphemerisClient(client, false);
      continue;
    }
    _ntripRequests.insert(client, QByteArray());
    connect(client, &QTcpSocket::readyRead, this, [this, client] { slotNtripRequest(client); });
    // A client that never completes its request is closed.
    QTimer::singleShot(kNtripRequestMs, client, [this, client] {
      if (_ntripRequests.contains(client)) refuse(client, QByteArray(), QStringLiteral("no request"));
    });
  }
}

// The request of an NTRIP client (NTRIP 1.0: "GET /<mountpoint> HTTP/1.0";
// 2.0 adds "Ntrip-Version: Ntrip/2.0"), read up to its empty line.
void t_replayer::slotNtripRequest(QTcpSocket* client) {
  auto it = _ntripRequests.find(client);
  if (it == _ntripRequests.end()) {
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
  if (mountpoint != _options.mountpoint) {
    const QByteArray table = "STR;" + _options.mountpoint.toLatin1() +
                             ";zebreplay;RTCM 3.3;1019,1020,1045,1046;2;GPS+GLO+GAL;ZEB;;0.00;0.00;0;0;"
                             "zebreplay;none;N;N;0;\r\nENDSOURCETABLE\r\n";
    refuse(client,
           version2 ? QByteArray("HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n")
                    : "SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                          QByteArray::number(table.size()) + "\r\n\r\n" + table,
           QStringLiteral("unknown mountpoint /%1").arg(mountpoint));
    return;
  }
  if (!_options.ntripUser.isEmpty() || !_options.ntripPassword.isEmpty()) {
    const QByteArray expected =
        "Basic " + (_options.ntripUser + QLatin1Char(':') + _options.ntripPassword).toUtf8().toBase64();
    if (authorization != expected) {
      refuse(client,
             "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"/" +
                 _options.mountpoint.toLatin1() + "\"\r\nConnection: close\r\n\r\n",
             QStringLiteral("wrong credentials"));
      return;
    }
  }
  _ntripRequests.erase(it);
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
  _ntripRequests.remove(client);
  say(QStringLiteral("ephemeris caster: client %1 refused: %2").arg(client->peerAddress().toString(), why));
  if (!answer.isEmpty()) client->write(answer);
  client->disconnectFromHost();
}

void t_replayer::acceptEphemerisClient(QTcpSocket* client, bool chunked) {
  _ephClients.append(client);
  if (chunked) _chunkedClients.insert(client);
  // A newcomer gets everything that is available by now, in order.
  QByteArray catchUp;
  for (int i = 0; i < _nextRecord; ++i) catchUp += _records[i].text;
  writeTo(client, catchUp);
  _lastRecordMs = _wall.elapsed();
  say(QStringLiteral("ephemeris server: client %1 connected, %2 records sent at once")
          .arg(client->peerAddress().toString())
          .arg(_nextRecord));
}

// A chunk of an NTRIP 2.0 body is its size in hexadecimal, CR LF, the bytes,
// CR LF (RFC 9112, 7.1).
void t_replayer::writeTo(QTcpSocket* client, const QByteArray& bytes) {
  if (bytes.isEmpty()) return;
  if (_chunkedClients.contains(client))
    client->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
  else
    client->write(bytes);
}

void t_replayer::repeatNewest() {
  QVector<int> indices = _newest.values().toVector();
  std::sort(indices.begin(), indices.end());
  QByteArray bytes;
  for (const int i : indices) bytes += _records[i].text;
  for (QTcpSocket* client : _ephClients) writeTo(client, bytes);
}

void t_replayer::sendRecord(const t_navRecord& record) {
  _newest.insert(repeatKey(record), int(&record - _records.constData()));
  const QList<QTcpSocket*> clients = _ephClients;
  for (QTcpSocket* client : clients) {
    writeTo(client, record.text);
    if (client->bytesToWrite() > kMaxUnsentBytes) {
      say(QStringLiteral("ephemeris server: client %1 does not read; dropped")
              .arg(client->peerAddress().toString()));
      client->abort();
    }
  }
  _lastRecordMs = _wall.elapsed();
}

void t_replayer::sendEpoch(const t_sp3Epoch& epoch) {
  if (ssrMode()) {
    // The upstream frames of this epoch and any before it, in one write.
    QByteArray bytes;
    const double upTo = eventTime(epoch);
    for (; _nextSsrFrame < _ssrFrames.size() && _ssrFrames[_nextSsrFrame].time <= upTo; ++_nextSsrFrame)
      bytes += _ssrFrames[_nextSsrFrame].bytes;
    _lastEpochMs = _wall.elapsed();
    for (QTcpSocket* client : std::as_const(_ssrClients)) {
      client->write(bytes);
      client->flush();
    }
    return;
  }
  // One write: the epoch line and its satellite lines leave in one burst,
  // and the pause that follows tells ZEB that the epoch is complete.
  _clock->write(epoch.text);
  _clock->flush();
  _lastEpochMs = _wall.elapsed();
  if (_clock->bytesToWrite() > kMaxUnsentBytes) {
    say(QStringLiteral("clock port: ZEB does not read; reconnecting"));
    _clock->abort();
  }
}

bool t_replayer::epochMayGo(qint64 nowMs) const {
  if (!precisePeerUp()) return false;
  if (nowMs - _lastEpochMs < _options.minPauseMs) return false;
  // Give ZEB's reader a moment to hand fresh records to the engine before
  // the epoch that may need them.
  return nowMs - _lastRecordMs >= _options.ephLeadMs;
}

void t_replayer::advance(double wallSeconds) {
  const double target = _replayTime + wallSeconds * _options.speed;
  const qint64 nowMs = _wall.elapsed();
  while (_nextEpoch < _epochs.size()) {
    const double recordTime = _nextRecord < _records.size() ? eventTime(_records[_nextRecord])
                                                            : std::numeric_limits<double>::infinity();
    const double epochTime = eventTime(_epochs[_nextEpoch]);
    if (recordTime <= epochTime) {
      // A record due no later than the next epoch goes first; but not
      // within the pause after an epoch, while ZEB still works on that
      // epoch: fast replays would otherwise hand it ephemeris that in real
      // time arrives seconds later.
      if (recordTime > target) break;
      if (nowMs - _lastEpochMs < _options.minPauseMs) {
        _replayTime = qMax(_replayTime, recordTime);
        return;
      }
      sendRecord(_records[_nextRecord++]);
      continue;
    }
    if (epochTime > target) break;
    if (!epochMayGo(nowMs)) {
      _replayTime = epochTime;  // the replayed clock waits at the epoch
      return;
    }
    _replayTime = epochTime;
    if (_options.repeatSeconds > 0 && epochTime - _lastRepeat >= _options.repeatSeconds) {
      _lastRepeat = epochTime;
      repeatNewest();
    }
    sendEpoch(_epochs[_nextEpoch++]);
    if (!_options.statusLine) say(statusText());
  }
  if (_nextEpoch == _epochs.size()) {
    _state = t_state::draining;
    _stateSinceMs = nowMs;
    return;
  }
  _replayTime = target;
}

void t_replayer::slotTick() {
  const qint64 nowMs = _wall.elapsed();
  const double wallSeconds = (nowMs - _lastTickMs) / 1000.0;
  _lastTickMs = nowMs;
  const bool clockUp = precisePeerUp();

  switch (_state) {
    case t_state::waiting:
      if (!_options.waitForPeers || (clockUp && (!_ephClients.isEmpty() || _records.isEmpty()))) {
        _state = t_state::settling;
        _stateSinceMs = nowMs;
      }
      break;
    case t_state::settling:
      if (nowMs - _stateSinceMs >= _options.settleMs) {
        _state = t_state::running;
        say(QStringLiteral("replay starts at %1 GPS, speed x%2, %3 epochs")
                .arg(gpsLabel(_replayTime))
                .arg(_options.speed)
                .arg(_epochs.size()));
      }
      break;
    case t_state::running:
      advance(wallSeconds);
      break;
    case t_state::draining: {
      bool unsent = !ssrMode() && clockUp && _clock->bytesToWrite() > 0;
      for (QTcpSocket* client : std::as_const(_ssrClients)) unsent = unsent || client->bytesToWrite() > 0;
      for (QTcpSocket* client : _ephClients) unsent = unsent || client->bytesToWrite() > 0;
      if (nowMs - _stateSinceMs >= _options.lingerMs &&
          (!unsent || nowMs - _stateSinceMs >= kDrainLimitMs))
        finish();
      break;
    }
    case t_state::done:
      break;
  }
  showStatus(false);
}

void t_replayer::finish() {
  _state = t_state::done;
  _tick->stop();
  _clockRetry->stop();
  showStatus(true);
  say(QStringLiteral("replay finished: %1 epochs, %2 ephemeris records")
          .arg(_nextEpoch)
          .arg(_nextRecord));
  _clock->disconnectFromHost();
  for (QTcpSocket* client : _ephClients) {
    if (_chunkedClients.contains(client)) client->write("0\r\n\r\n");  // the last chunk
    client->disconnectFromHost();
  }
  for (QTcpSocket* client : std::as_const(_ssrClients)) client->disconnectFromHost();
  _ephServer->close();
  if (_ssrServer) _ssrServer->close();
  emit finished();
}

QString t_replayer::gpsLabel(double gpsTime) {
  const int week = int(gpsTime / kSecondsPerWeek);
  return fromGpsWeekSeconds(week, gpsTime - week * kSecondsPerWeek)
      .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QString t_replayer::statusText() const {
  QString clock = _clock->state() == QAbstractSocket::ConnectedState ? QStringLiteral("up")
                                                                      : QStringLiteral("down");
  const int satellites = _nextEpoch > 0 ? _epochs[_nextEpoch - 1].satellites : 0;
  return QStringLiteral("%1 GPS  epoch %2/%3 (%4 sat)  eph %5/%6  clock port %7  eph clients %8")
      .arg(gpsLabel(_replayTime))
      .arg(_nextEpoch)
      .arg(_epochs.size())
      .arg(satellites)
      .arg(_nextRecord)
      .arg(_records.size())
      .arg(clock)
      .arg(_ephClients.size());
}

void t_replayer::showStatus(bool force) {
  if (!_options.statusLine) return;
  const qint64 nowMs = _wall.elapsed();
  if (!force && nowMs - _lastStatusMs < kStatusIntervalMs) return;
  _lastStatusMs = nowMs;
  std::fputs(("\r\033[K" + statusText()).toLocal8Bit().constData(), stdout);
  std::fflush(stdout);
  _statusShown = true;
}

void t_replayer::say(const QString& line) {
  if (_statusShown) std::fputs("\r\033[K", stdout);
  std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
  std::fflush(stdout);
  _statusShown = false;
  if (_options.statusLine && _wall.isValid() && _state != t_state::waiting) showStatus(true);
}
