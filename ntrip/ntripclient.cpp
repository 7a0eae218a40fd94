/*
 * Runs one caster connection at a time as a state machine. startAttempt() opens a socket,
 * established() sends the request, readSome() feeds the answer parser until it accepts, and body()
 * then hands the stream out through newBytes. Failures end in attemptFailed() or connectionLost(),
 * which retire the socket and arrange the next attempt. A single timer serves all phases, so what
 * its timeout means depends on phase. Receivers of the signals may call stop() while a method is
 * still running, so code that goes on with a socket first compares it with the current one.
 */
#include "ntripclient.h"

#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>

#include "ntripanswer.h"
#include "ntripsocket.h"
#include "ntriprequest.h"
#include "settings.h"

namespace {

constexpr int kReadPiece = 16384;        // [bytes] read from the socket at a time
constexpr qint64 kReadBuffer = 65536;    // [bytes] the socket holds before TCP slows the caster

}  // namespace

t_ntripClient::t_ntripClient(const QByteArray& label,
                             std::function<t_ntripClientSettings()> readSettings, QObject* parent)
    : QObject(parent), label(label), readSettings(std::move(readSettings)), phaseTimer(this) {
  phaseTimer.setSingleShot(true);
  phaseTimer.setTimerType(Qt::PreciseTimer);
  connect(&phaseTimer, &QTimer::timeout, this, &t_ntripClient::phaseTimeout);
}

t_ntripClient::~t_ntripClient() {
  if (socket) socket->disconnect();  // its deletion must not reach this object's handlers
}

void t_ntripClient::start() {
  if (phase != Phase::idle) return;
  startAttempt();
}

void t_ntripClient::stop() {
  // The state is announced last, so a receiver finds the socket gone and the phase idle, and may
  // call start() again.
  phaseTimer.stop();
  retireSocket();
  phase = Phase::idle;
  if (clientState != t_state::off) setState(t_state::off);
}

t_ntripClientSettings readNtripClientSettings(const QString& prefix) {
  const auto key = [&prefix](const char* name) { return prefix + QLatin1String(name); };
  t_ntripClientSettings s;
  s.host = zebSettings::readText(key("Host")).trimmed();
  s.port = zebSettings::readPort(key("Port"));
  s.mountpoint = zebSettings::readText(key("Mountpoint")).trimmed();
  s.user = zebSettings::readText(key("User"));
  s.password = zebSettings::readSecret(key("Password"));
  s.version = zebSettings::readInt(key("NtripVersion")) == 2 ? 2 : 1;
  s.tls = ntrip::readTlsSwitch(key("Tls"), &s.problem);
  s.tlsCaFile = zebSettings::readText(key("TlsCaFile"));
  s.tlsCaKey = key("TlsCaFile");
  return s;
}

// One attempt with the settings of this moment.
void t_ntripClient::startAttempt() {
  // An attempt begins without a socket, whether it comes from start(), the end of a wait or an
  // immediate reconnect.
  retireSocket();
  const t_ntripClientSettings s = readSettings ? readSettings() : t_ntripClientSettings{};
  ++attemptCount;
  if (!s.problem.isEmpty()) note(s.problem);
  // Values outside 1..65535 become 0, which is rejected below as no port; a plain cast would turn
  // 65537 into port 1.
  const quint16 port = s.port >= 1 && s.port <= 65535 ? quint16(s.port) : 0;
  version = s.version == 2 ? 2 : 1;
  tls = s.tls;
  timeoutSeconds = s.timeoutSeconds > 0 ? s.timeoutSeconds : 0;
  endpointText = ntrip::printable(s.host.toUtf8()) + ':' + QByteArray::number(port) + '/' +
                 ntrip::printable(s.mountpoint.toUtf8());
  secrets = ntrip::t_secrets(s.user, s.password);
  // Parser and dechunker keep state between reads, so both start afresh; what an old connection
  // left half read must not mix with the new answer.
  answer = ntrip::t_answer{};
  answer.role = ntrip::t_role::download;
  answer.version = version;
  dechunker = ntrip::t_dechunker{};
  tlsFailure.clear();
  phase = Phase::connecting;
  setState(t_state::connecting);

  // Missing settings count as a failed attempt. The client therefore goes on with the back-off and
  // picks up corrected settings at a later attempt.
  if (s.host.isEmpty() || port == 0 || s.mountpoint.isEmpty()) {
    attemptFailed("no caster host, port or mountpoint set");
    return;
  }
  QByteArray caProblem;
  socket = ntrip::makeSocket(tls, s.tlsCaFile, s.tlsCaKey, &caProblem);
  if (!caProblem.isEmpty()) note(caProblem);
  QTcpSocket* sock = socket.get();
  sock->setReadBufferSize(kReadBuffer);
  if (auto* ssl = qobject_cast<QSslSocket*>(sock)) {
    // With TLS the attempt waits for encrypted, not connected, so the request and its credentials
    // are written only after the handshake.
    connect(ssl, &QSslSocket::encrypted, ssl, [this, sock] {
      if (sock == socket.get() && phase == Phase::connecting) established();
    });
    connect(ssl, &QSslSocket::sslErrors, ssl, [this, sock](const QList<QSslError>& errors) {
      // Never ignored: the handshake fails and errorOccurred ends the attempt.
      if (sock == socket.get()) tlsFailure = ntrip::certificateProblem(errors);
    });
  } else {
    connect(sock, &QTcpSocket::connected, sock, [this, sock] {
      if (sock == socket.get() && phase == Phase::connecting) established();
    });
  }
  connect(sock, &QTcpSocket::readyRead, sock, [this, sock] {
    if (sock == socket.get()) readSome();
  });
  connect(sock, &QTcpSocket::errorOccurred, sock, [this, sock](QAbstractSocket::SocketError e) {
    // An error retires the socket and cuts its signals, so a disconnected signal that follows from
    // the same socket is not counted as a second failure.
    if (sock == socket.get()) socketError(int(e));
  });
  connect(sock, &QTcpSocket::disconnected, sock, [this, sock] {
    if (sock != socket.get()) return;
    if (phase == Phase::accepted) connectionLost("closed by the caster");
    else attemptFailed("closed by the caster");
  });
  // The settings of this attempt go into the request now; nothing is read
  // again after the connection is made.
  pendingRequest = ntrip::getRequest(version, s.host, port, s.mountpoint, s.user, s.password);
  // This one limit covers name lookup, connection and TLS handshake together; it is replaced when
  // established() starts the answer limit.
  phaseTimer.start(waitLimits.connectMs);
  if (auto* ssl = qobject_cast<QSslSocket*>(sock))
    ssl->connectToHostEncrypted(s.host, port, QIODevice::ReadWrite);
  else
    sock->connectToHost(s.host, port, QIODevice::ReadWrite);
}

void t_ntripClient::established() {
  ntrip::setLowDelay(*socket);
  phase = Phase::answering;
  phaseTimer.start(waitLimits.answerMs);
  socket->write(pendingRequest);
  pendingRequest.clear();
  socket->flush();
  // readSome() ignores readyRead while the phase is connecting, so bytes that came in before this
  // point are fetched here.
  readSome();
}

void t_ntripClient::readSome() {
  QTcpSocket* const sock = socket.get();
  if (phase != Phase::answering && phase != Phase::accepted) return;
  char buffer[kReadPiece];
  // Handing out data may stop or restart the client. The retired socket is deleted only later from
  // the event loop, so comparing the pointers tells whether this one is still current.
  while (sock == socket.get()) {
    const qint64 got = sock->read(buffer, sizeof buffer);
    // Nothing more is buffered; the next readyRead continues from the state kept in answer and
    // dechunker.
    if (got <= 0) return;
    int used = 0;
    if (phase == Phase::answering) {
      used = ntrip::readAnswer(answer, buffer, int(got));
      switch (answer.verdict) {
        case ntrip::t_verdict::pending:
          continue;
        case ntrip::t_verdict::refused:
          attemptFailed(ntrip::refusalText(answer, secrets.shown(answer.statusLine)));
          return;
        case ntrip::t_verdict::unknownMountpoint:
          attemptFailed("mountpoint unknown to the caster (it answered with its source table)");
          return;
        case ntrip::t_verdict::accepted:
          // accept() has to come before body(), because it clears bodySeen, which body() then sets
          // for the bytes left in this piece.
          accept();
          break;
      }
    }
    // One read can hold the end of the header and the first data: of 300 bytes with 120 used by
    // the answer, 180 go on as body.
    if (used < got) body(buffer + used, int(got - used));
  }
}

void t_ntripClient::body(const char* data, int count) {
  // Counted before de-chunking, so size lines and line ends are included.
  byteCount += uint64_t(count);
  bodySeen = true;
  // Each piece of body restarts the silence limit, even when it carries only chunk framing.
  if (timeoutSeconds > 0) phaseTimer.start(timeoutSeconds * 1000);
  if (!answer.chunked) {
    emit newBytes(QByteArray(data, count));
    return;
  }
  QByteArray out;
  const ntrip::t_dechunker::t_result result = dechunker.feed(data, count, out);
  // The socket is noted before the signal goes out. Data decoded ahead of an end or an error is
  // still delivered before the loss is handled.
  QTcpSocket* const sock = socket.get();
  if (!out.isEmpty()) emit newBytes(out);
  if (sock != socket.get()) return;  // stopped by a receiver
  if (result == ntrip::t_dechunker::t_result::ended) connectionLost("the caster ended the stream");
  else if (result == ntrip::t_dechunker::t_result::failed)
    connectionLost("chunked body broken: " + dechunker.problem());
}

void t_ntripClient::accept() {
  phase = Phase::accepted;
  // The answer limit must not run on into the stream. With timeoutSeconds 0 the timer stays
  // stopped and silence is not limited.
  phaseTimer.stop();
  if (timeoutSeconds > 0) phaseTimer.start(timeoutSeconds * 1000);
  backoff.connected();
  bodySeen = false;
  setState(t_state::accepted);
  note("connected to " + endpointText + (version == 2 ? " (NTRIP 2.0" : " (NTRIP 1.0") +
       (tls ? ", TLS)" : ")"));
}

void t_ntripClient::attemptFailed(const QByteArray& why) {
  retireSocket();
  ++failureCount;
  const int wait = backoff.failed();
  note(endpointText + ": " + why + ", next attempt in " + QByteArray::number(wait) + " s");
  // Phase and waitingSeconds are set before the signal, so a receiver that asks waitSeconds() gets
  // the new wait.
  phase = Phase::waiting;
  waitingSeconds = wait;
  setState(t_state::waiting);
  phaseTimer.start(wait * 1000);
}

// A connection that delivered bytes and stayed up is made again at once;
// one that did not counts as a failed attempt.
void t_ntripClient::connectionLost(const QByteArray& why) {
  retireSocket();
  // Both conditions are needed: a caster that accepts and then sends nothing, or drops the
  // connection early, goes through the back-off instead of being called again in a tight loop.
  if (bodySeen && backoff.stable()) {
    backoff.reset();
    note("lost " + endpointText + ": " + why + ", reconnecting");
    startAttempt();
    return;
  }
  ++failureCount;
  const int wait = backoff.failed();
  note("lost " + endpointText + ": " + why + ", next attempt in " + QByteArray::number(wait) + " s");
  phase = Phase::waiting;
  waitingSeconds = wait;
  setState(t_state::waiting);
  phaseTimer.start(wait * 1000);
}

void t_ntripClient::phaseTimeout() {
  const auto ms = [](int limit) { return QByteArray::number(limit) + " ms"; };
  switch (phase) {
    case Phase::connecting:
      attemptFailed("timeout: no connection within " + ms(waitLimits.connectMs));
      break;
    case Phase::answering:
      // This turns the pending answer into a refusal that quotes what arrived, so refusalText()
      // can word it like a refusal by the caster.
      ntrip::endAnswer(answer, "timeout: no complete answer within " + ms(waitLimits.answerMs));
      attemptFailed(ntrip::refusalText(answer, secrets.shown(answer.statusLine)));
      break;
    case Phase::accepted:
      connectionLost("timeout: no byte for " + QByteArray::number(timeoutSeconds) + " s");
      break;
    case Phase::waiting:
      startAttempt();
      break;
    // If a receiver stops the client during stateChanged, the method that emitted it may still
    // start the timer; that timeout ends here without effect.
    case Phase::idle:
      break;
  }
}

void t_ntripClient::socketError(int error) {
  const auto e = QAbstractSocket::SocketError(error);
  QByteArray why;
  // A refused certificate also ends in a socket error, so the stored cause goes first as the more
  // exact one.
  if (!tlsFailure.isEmpty()) why = "certificate refused: " + tlsFailure;
  else if (e == QAbstractSocket::RemoteHostClosedError) why = "closed by the caster";
  else if (e == QAbstractSocket::ConnectionRefusedError) why = "connection refused";
  else why = ntrip::printable(socket->errorString().toUtf8());
  if (phase == Phase::accepted) connectionLost(why);
  else attemptFailed(why);
}

// The socket may be the sender of the signal being handled, and Qt's own
// code goes on with it after the signal returns: it is cut off from this
// client and deleted (which closes it) from the event loop.
void t_ntripClient::retireSocket() {
  if (!socket) return;
  // release() empties the pointer without deleting, so from here on the handlers' comparison with
  // socket.get() fails for the old socket.
  QTcpSocket* old = socket.release();
  old->disconnect();
  old->deleteLater();
}

void t_ntripClient::setState(t_state state) {
  clientState = state;
  emit stateChanged(state);
}

void t_ntripClient::note(const QByteArray& text) { emit newMessage(label + ": " + text); }
