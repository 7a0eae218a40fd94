/*
 * Accepts NTRIP uploads over TCP and appends the stream each one carries to a capture file named
 * after its mountpoint. After listen, each new connection gets an entry in peers, keyed by its
 * socket, and that entry holds all parsing state between reads. slotRead gathers bytes until a
 * blank line ends the request, then handleRequest decides between the SOURCE form and the POST
 * form. Once a peer is accepted, later bytes go straight to record, which stores them raw or
 * strips the chunk framing first. The entry and its file are released when the socket disconnects.
 */
#include "casterstub.h"

#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

// An upload request is a few short lines; a peer that sends more without
// the empty line that ends it is no NTRIP source.
constexpr int kMaxRequestBytes = 4096;
// A chunk-size line is a few hex digits, perhaps with extensions.
constexpr int kMaxChunkSizeLine = 256;
// This bounds a single chunk, not the upload: a size of 16777216 still passes, one byte more
// closes the connection.
constexpr qint64 kMaxChunkBytes = 1 << 24;  // [bytes] one chunk at most

// disconnectFromHost lets Qt send the pending bytes before it closes, so the status line still
// reaches the client.
void refuseHttp(QTcpSocket* socket, const char* status) {
  socket->write(QByteArray("HTTP/1.1 ") + status + "\r\nConnection: close\r\n\r\n");
  socket->disconnectFromHost();
}

}  // namespace

t_casterStub::t_casterStub(const QString& captureDir, const QString& password, QObject* parent,
                           const QString& user)
    : QObject(parent), captureFolder(captureDir), expectedPassword(password), expectedUser(user) {}

t_casterStub::~t_casterStub() = default;

// With port 0 the system picks a free port, which port() then reports. On failure the reason is
// left in error.
bool t_casterStub::listen(const QHostAddress& address, quint16 port, QString& error) {
  server = new QTcpServer(this);
  // Without this the server would follow the application-wide proxy setting instead of listening
  // directly.
  server->setProxy(QNetworkProxy::NoProxy);
  connect(server, &QTcpServer::newConnection, this, &t_casterStub::slotNewConnection);
  if (!server->listen(address, port)) {
    error = server->errorString();
    return false;
  }
  return true;
}

quint16 t_casterStub::port() const { return server ? server->serverPort() : 0; }

// Keeps a client-chosen mountpoint inside the capture folder: separators become underscores and a
// leading dot gets a prefix. "A/B" gives "A_B.rtcm", ".x" gives "_.x.rtcm" and an empty name
// "_.rtcm".
QString t_casterStub::captureFileName(const QString& mountpoint) {
  QString name = mountpoint;
  name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]")), QStringLiteral("_"));
  if (name.isEmpty() || name.startsWith(QLatin1Char('.'))) name.prepend(QLatin1Char('_'));
  return name + QStringLiteral(".rtcm");
}

void t_casterStub::slotNewConnection() {
  // One newConnection signal may stand for several waiting sockets, so the queue is drained.
  while (QTcpSocket* socket = server->nextPendingConnection()) {
    // The entry has to exist before data is handled, because slotRead ignores sockets it can't
    // find in peers.
    peers.insert(socket, t_peer{});
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { slotRead(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      // Taking the entry out also frees the mountpoint for the next POST upload.
      const t_peer peer = peers.take(socket);
      if (peer.accepted)
        emit message(QStringLiteral("caster: upload to /%1 ended").arg(peer.mountpoint));
      if (peer.capture) {
        peer.capture->close();
        peer.capture->deleteLater();
      }
      // The socket is still emitting its signal here, so its deletion waits for the event loop.
      socket->deleteLater();
    });
  }
}

void t_casterStub::slotRead(QTcpSocket* socket) {
  auto it = peers.find(socket);
  if (it == peers.end()) return;
  t_peer& peer = it.value();
  if (peer.accepted) {
    record(socket, peer, socket->readAll());
    return;
  }
  // Reads up to one byte past the limit so that the size test below can tell too long from just
  // full: with 4000 bytes held, at most 97 more are taken.
  peer.request += socket->read(kMaxRequestBytes + 1 - peer.request.size());
  if (peer.request.contains("\r\n\r\n") || peer.request.contains("\n\n")) {
    handleRequest(socket, peer);
  } else if (peer.request.size() > kMaxRequestBytes) {
    socket->write("ERROR - Bad Request\r\n");
    socket->disconnectFromHost();
  }
}

void t_casterStub::handleRequest(QTcpSocket* socket, t_peer& peer) {
  // The added 4 or 2 keeps the blank line in head, so rest starts at the first byte of the stream.
  const int end = peer.request.contains("\r\n\r\n") ? peer.request.indexOf("\r\n\r\n") + 4
                                                    : peer.request.indexOf("\n\n") + 2;
  const QByteArray head = peer.request.left(end);
  const QByteArray rest = peer.request.mid(end);
  const QByteArray first = head.left(head.indexOf('\n')).trimmed();

  if (first.startsWith("POST ")) {
    if (!handlePost(socket, peer, head)) return;
    if (!rest.isEmpty()) record(socket, peer, rest);
    return;
  }

  // "SOURCE <password> /<mountpoint>"; the password may be empty, which
  // leaves two blanks.
  static const QRegularExpression source(QStringLiteral("^SOURCE (.*) /(\\S+)$"));
  // The first group is greedy, so the last " /" splits the line: "SOURCE a /b /c" gives password
  // "a /b" and mountpoint "c".
  const QRegularExpressionMatch m = source.match(QString::fromLatin1(first));
  if (!m.hasMatch()) {
    emit message(QStringLiteral("caster: not a source upload from %1; refused")
                     .arg(socket->peerAddress().toString()));
    socket->write("ERROR - Bad Request\r\n");
    socket->disconnectFromHost();
    return;
  }
  // An empty expected password accepts whatever the source sends.
  if (!expectedPassword.isEmpty() && m.captured(1) != expectedPassword) {
    emit message(QStringLiteral("caster: wrong password for /%1; refused").arg(m.captured(2)));
    socket->write("ERROR - Bad Password\r\n");
    socket->disconnectFromHost();
    return;
  }
  peer.mountpoint = m.captured(2);
  peer.accepted = true;
  peer.request.clear();
  socket->write("ICY 200 OK\r\n");
  openCapture(socket, peer);
  // These stream bytes arrived along with the request and have already left the socket, so no
  // later readAll would return them.
  if (!rest.isEmpty()) record(socket, peer, rest);
}

// "POST /<mountpoint> HTTP/1.1", header lines, blank line (NTRIP 2.0).
bool t_casterStub::handlePost(QTcpSocket* socket, t_peer& peer, const QByteArray& head) {
  const QList<QByteArray> lines = head.split('\n');
  static const QRegularExpression post(QStringLiteral("^POST /(\\S+) HTTP/1\\.[01]$"));
  const QRegularExpressionMatch m = post.match(QString::fromLatin1(lines.first().trimmed()));
  QByteArray authorization, encoding;
  for (const QByteArray& raw : lines.mid(1)) {
    const QByteArray line = raw.trimmed();
    const int colon = line.indexOf(':');
    // Skips the blank line and any line without a header name.
    if (colon <= 0) continue;
    const QByteArray name = line.left(colon).trimmed().toLower();
    if (name == "authorization") authorization = line.mid(colon + 1).trimmed();
    if (name == "transfer-encoding") encoding = line.mid(colon + 1).trimmed().toLower();
  }
  if (!m.hasMatch() || encoding != "chunked") {
    emit message(QStringLiteral("caster: not an NTRIP 2.0 upload from %1; refused")
                     .arg(socket->peerAddress().toString()));
    refuseHttp(socket, "400 Bad Request");
    return false;
  }
  const QString mountpoint = m.captured(1);
  QString user, password;
  if (authorization.startsWith("Basic ")) {
    // "Basic " is six characters long; "Basic dTpw" decodes to "u:p". Splitting at the first colon
    // lets the password contain colons itself.
    const QString credentials = QString::fromUtf8(QByteArray::fromBase64(authorization.mid(6)));
    const int colon = credentials.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
      user = credentials.left(colon);
      password = credentials.mid(colon + 1);
    }
  }
  // The header must be present even if no user or password is expected. Another scheme leaves both
  // strings empty, which fails only against a value that is set.
  if (authorization.isEmpty() || (!expectedPassword.isEmpty() && password != expectedPassword) ||
      (!expectedUser.isEmpty() && user != expectedUser)) {
    emit message(QStringLiteral("caster: wrong credentials for /%1; refused").arg(mountpoint));
    refuseHttp(socket, "401 Unauthorized");
    return false;
  }
  // Has to run before this peer is marked accepted, or it would find itself.
  if (mountpointInUse(mountpoint)) {
    emit message(QStringLiteral("caster: /%1 is already fed; refused").arg(mountpoint));
    refuseHttp(socket, "409 Conflict");
    return false;
  }
  peer.mountpoint = mountpoint;
  // Makes record decode chunks, so it is set before handleRequest passes on the leftover bytes.
  peer.version = 2;
  peer.accepted = true;
  peer.request.clear();
  socket->write("HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\nServer: zebreplay\r\n\r\n");
  openCapture(socket, peer);
  return true;
}

bool t_casterStub::mountpointInUse(const QString& mountpoint) const {
  for (const t_peer& other : peers)
    if (other.accepted && other.mountpoint == mountpoint) return true;
  return false;
}

void t_casterStub::openCapture(QTcpSocket* socket, t_peer& peer) {
  const QString path = QDir(captureFolder).filePath(captureFileName(peer.mountpoint));
  peer.capture = new QFile(path, this);
  // Append mode makes a repeated upload continue the existing file. If opening fails, capture
  // stays null and record drops the payload.
  if (!peer.capture->open(QIODevice::WriteOnly | QIODevice::Append)) {
    emit message(QStringLiteral("caster: cannot write %1").arg(path));
    delete peer.capture;
    peer.capture = nullptr;
  }
  emit message(QStringLiteral("caster: upload (NTRIP %1) to /%2 accepted from %3, recorded in %4")
                   .arg(peer.version == 2 ? QStringLiteral("2.0") : QStringLiteral("1.0"),
                        peer.mountpoint, socket->peerAddress().toString(), path));
}

// Version 1: the bytes as they come. Version 2: the chunks' contents; a
// malformed chunk ends the upload.
void t_casterStub::record(QTcpSocket* socket, t_peer& peer, const QByteArray& data) {
  QByteArray payload;
  if (peer.version == 1) {
    payload = data;
  } else {
    using Chunk = t_peer::Chunk;
    // TCP may split the stream anywhere, so chunk, left and sizeLine live in the peer and the loop
    // resumes where the last call stopped. "5\r\nhello\r\n0\r\n\r\n" runs through size, data,
    // dataEnd, size, trailer and done, and yields "hello". Bytes after done are ignored.
    for (int at = 0; at < data.size() && peer.chunk != Chunk::done;) {
      switch (peer.chunk) {
        case Chunk::size:
        case Chunk::dataEnd:
        case Chunk::trailer: {
          const char c = data[at++];
          if (c != '\n') {
            peer.sizeLine.append(c);
            // The count restarts with each line; the 257th byte without a newline closes the
            // connection.
            if (peer.sizeLine.size() <= kMaxChunkSizeLine) break;
            emit message(QStringLiteral("caster: bad chunk from /%1; closed").arg(peer.mountpoint));
            socket->disconnectFromHost();
            peer.chunk = Chunk::done;
            break;
          }
          const QByteArray line = peer.sizeLine.trimmed();
          peer.sizeLine.clear();
          if (peer.chunk == Chunk::dataEnd) {
            peer.chunk = Chunk::size;  // the CR LF after the chunk's bytes
          } else if (peer.chunk == Chunk::trailer) {
            // Trailer lines with content are skipped; the empty one ends the upload.
            if (line.isEmpty()) {
              peer.chunk = Chunk::done;
              emit message(QStringLiteral("caster: upload to /%1 ended with its last chunk")
                               .arg(peer.mountpoint));
            }
          } else {
            bool ok = false;
            // Drops extensions and reads the rest as hex: "1A;x=1" gives 26. An empty line fails
            // the conversion and is treated as a bad chunk.
            const qint64 size = line.left(line.indexOf(';') < 0 ? line.size() : line.indexOf(';'))
                                    .toLongLong(&ok, 16);
            if (!ok || size < 0 || size > kMaxChunkBytes) {
              emit message(QStringLiteral("caster: bad chunk from /%1; closed").arg(peer.mountpoint));
              socket->disconnectFromHost();
              peer.chunk = Chunk::done;
            } else if (size == 0) {
              peer.chunk = Chunk::trailer;
            } else {
              peer.left = size;
              peer.chunk = Chunk::data;
            }
          }
          break;
        }
        case Chunk::data: {
          // Takes no more than the chunk still owes or the buffer holds: with 10 owed and 4
          // available, 4 are copied and 6 remain for the next call.
          const qint64 n = qMin<qint64>(peer.left, data.size() - at);
          payload.append(data.constData() + at, n);
          at += int(n);
          peer.left -= n;
          if (peer.left == 0) peer.chunk = Chunk::dataEnd;
          break;
        }
        case Chunk::done:
          break;
      }
    }
  }
  if (peer.capture && !payload.isEmpty()) {
    // Flushing after each call hands the data to the system, so the file can be read while the
    // upload is still running.
    peer.capture->write(payload);
    peer.capture->flush();
  }
}
