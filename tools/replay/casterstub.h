#pragma once

// A local stand-in for an NTRIP caster: it takes NTRIP version 1 source
// uploads ("SOURCE <password> /<mountpoint>"), answers "ICY 200 OK" and
// records the bytes that follow, one capture file per mountpoint.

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
  // captureDir receives <mountpoint>.rtcm; password empty: any is accepted.
  t_casterStub(const QString& captureDir, const QString& password, QObject* parent = nullptr);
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
  };

  void slotNewConnection();
  void slotRead(QTcpSocket* socket);
  void handleRequest(QTcpSocket* socket, t_peer& peer);

  QString _captureDir;
  QString _password;
  QTcpServer* _server{};  // child
  QMap<QTcpSocket*, t_peer> _peers;
};
