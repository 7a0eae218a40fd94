#pragma once

// The ephemeris reader thread: connects to the ephemeris server, reads RINEX 3
// navigation records and emits each complete record.

#include <QByteArray>
#include <QThread>
#include <memory>

class QFile;
class QTcpSocket;
class QTextStream;
class t_eph;

class t_zebeph : public QThread {
  Q_OBJECT
 public:
  explicit t_zebeph(QObject* parent = nullptr);
  ~t_zebeph() override;

 signals:
  void newEph(t_eph* eph, int nBytes);
  void newMessage(QByteArray msg);
  void error(QByteArray msg);

 protected:
  void run() override;

 private:
  void connectToServer();
  void readRecord();
  void echo(const QByteArray& line);

  std::unique_ptr<QTcpSocket> _socket;
  std::unique_ptr<QFile> _echoDevice;
  std::unique_ptr<QTextStream> _echoStream;
};
