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

}  // namespace

t_casterStub::t_casterStub(const QString& captureDir, const QString& password, QObject* parent)
    : QObject(parent), _captureDir(captureDir), _password(password) {}

t_casterStub::~t_casterStub() = default;

bool t_casterStub::listen(const QHostAddress& address, quint16 port, QString& error) {
  _server = new QTcpServer(this);
  _server->setProxy(QNetworkProxy::NoProxy);
  connect(_server, &QTcpServer::newConnection, this, &t_casterStub::slotNewConnection);
  if (!_server->listen(address, port)) {
    error = _server->errorString();
    return false;
  }
  return true;
}

quint16 t_casterStub::port() const { return _server ? _server->serverPort() : 0; }

QString t_casterStub::captureFileName(const QString& mountpoint) {
  QString name = mountpoint;
  name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]")), QStringLiteral("_"));
  if (name.isEmpty() || name.startsWith(QLatin1Char('.'))) name.prepend(QLatin1Char('_'));
  return name + QStringLiteral(".rtcm");
}

void t_casterStub::slotNewConnection() {
  while (QTcpSocket* socket = _server->nextPendingConnection()) {
    _peers.insert(socket, t_peer{});
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { slotRead(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      const t_peer peer = _peers.take(socket);
      if (peer.accepted) emit message(QStringLiteral("caster: upload to /%1 ended").arg(peer.mountpoint));
      if (peer.capture) {
        peer.capture->close();
        peer.capture->deleteLater();
      }
      socket->deleteLater();
    });
  }
}

void t_casterStub::slotRead(QTcpSocket* socket) {
  auto it = _peers.find(socket);
  if (it == _peers.end()) return;
  t_peer& peer = it.value();
  if (peer.accepted) {
    const QByteArray data = socket->readAll();
    if (peer.capture) {
      peer.capture->write(data);
      peer.capture->flush();
    }
    return;
  }
  peer.request += socket->read(kMaxRequestBytes + 1 - peer.request.size());
  if (peer.request.contains("\r\n\r\n") || peer.request.contains("\n\n")) {
    handleRequest(socket, peer);
  } else if (peer.request.size() > kMaxRequestBytes) {
    socket->write("ERROR - Bad Request\r\n");
    socket->disconnectFromHost();
  }
}

void t_casterStub::handleRequest(QTcpSocket* socket, t_peer& peer) {
  const int end = peer.request.contains("\r\n\r\n") ? peer.request.indexOf("\r\n\r\n") + 4
                                                    : peer.request.indexOf("\n\n") + 2;
  const QByteArray head = peer.request.left(end);
  const QByteArray rest = peer.request.mid(end);
  const QByteArray first = head.left(head.indexOf('\n')).trimmed();

  // "SOURCE <password> /<mountpoint>"; the password may be empty, which
  // leaves two blanks.
  static const QRegularExpression source(QStringLiteral("^SOURCE (.*) /(\\S+)$"));
  const QRegularExpressionMatch m = source.match(QString::fromLatin1(first));
  if (!m.hasMatch()) {
    emit message(QStringLiteral("caster: not a source upload from %1; refused")
                     .arg(socket->peerAddress().toString()));
    socket->write("ERROR - Bad Request\r\n");
    socket->disconnectFromHost();
    return;
  }
  if (!_password.isEmpty() && m.captured(1) != _password) {
    emit message(QStringLiteral("caster: wrong password for /%1; refused").arg(m.captured(2)));
    socket->write("ERROR - Bad Password\r\n");
    socket->disconnectFromHost();
    return;
  }
  peer.mountpoint = m.captured(2);
  peer.accepted = true;
  peer.request.clear();
  socket->write("ICY 200 OK\r\n");
  const QString path = QDir(_captureDir).filePath(captureFileName(peer.mountpoint));
  peer.capture = new QFile(path, this);
  if (!peer.capture->open(QIODevice::WriteOnly | QIODevice::Append)) {
    emit message(QStringLiteral("caster: cannot write %1").arg(path));
    delete peer.capture;
    peer.capture = nullptr;
  }
  emit message(QStringLiteral("caster: upload to /%1 accepted from %2, recorded in %3")
                   .arg(peer.mountpoint, socket->peerAddress().toString(), path));
  if (!rest.isEmpty() && peer.capture) {
    peer.capture->write(rest);
    peer.capture->flush();
  }
}
