#pragma once

// A local stand-in for an NTRIP caster: it takes NTRIP version 1 source
// uploads ("SOURCE <password> /<mountpoint>", answered "ICY 200 OK") and
// NTRIP version 2 uploads ("POST /<mountpoint> HTTP/1.1" with Basic
// authentication and a chunked body, answered "HTTP/1.1 200 OK", 401 for
// wrong credentials, 409 for a mountpoint already fed), and records the
// payload that follows (version 2: the chunks decoded), one capture file per
// mountpoint.

#include <QHostAddress>
#include <QMap>
#include <QObject>
#include <QString>

class QFile;
class QTcpServer;
class QTcpSocket;

class t_casterStub : public QObject {
  Q_OBJECT
 public:
  // captureDir receives <mountpoint>.rtcm; password empty: any is accepted;
  // user empty: any user name of an NTRIP 2.0 upload is accepted.
  t_casterStub(const QString& captureDir, const QString& password, QObject* parent = nullptr,
               const QString& user = QString());
  ~t_casterStub() override;

  bool listen(const QHostAddress& address, quint16 port, QString& error);
  quint16 port() const;
  static QString captureFileName(const QString& mountpoint);

 signals:
  void message(const QString& line);

 private:
  struct t_peer {
    QByteArray request;     // the request until its empty line
    QString mountpoint;
    QFile* capture{};       // owned by the stub (child)
    bool accepted{};
    int version{1};         // NTRIP version of the upload
    // Chunked body (RFC 9112, 7.1) of an NTRIP 2.0 upload.
    enum class Chunk { size, data, dataEnd, trailer, done } chunk{Chunk::size};
    QByteArray sizeLine;    // the chunk-size line being read
    qint64 left{};          // [bytes] of the current chunk still to come
  };

  void slotNewConnection();
  void slotRead(QTcpSocket* socket);
  void handleRequest(QTcpSocket* socket, t_peer& peer);
  bool handlePost(QTcpSocket* socket, t_peer& peer, const QByteArray& head);
  void openCapture(QTcpSocket* socket, t_peer& peer);
  void record(QTcpSocket* socket, t_peer& peer, const QByteArray& data);
  bool mountpointInUse(const QString& mountpoint) const;

  QString captureFolder;
  QString expectedPassword;
  QString expectedUser;
  QTcpServer* server{};  // child
  QMap<QTcpSocket*, t_peer> peers;
};
