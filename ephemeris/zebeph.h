#pragma once

// The ephemeris reader thread: connects to the ephemeris server, reads RINEX 3
// navigation records (GPS, GLONASS, Galileo) and emits each complete record.
// The thread runs its own event loop: it sleeps until its socket, one of its
// time limits or a stop request wakes it.

#include <QByteArray>
#include <QElapsedTimer>
#include <QThread>
#include <memory>

#include "ephframer.h"

class QFile;
class QTcpSocket;
class QTextStream;
class QTimer;
class t_eph;

class t_zebeph : public QThread {
  Q_OBJECT
 public:
  explicit t_zebeph(QObject* parent = nullptr);
  ~t_zebeph() override;

  // Thread-safe: asks the thread to end and wakes it; then wait().
  void requestStop();

 signals:
  void newEph(t_eph* eph, int nBytes);
  void newMessage(QByteArray msg);
  void error(QByteArray msg);

 protected:
  void run() override;

 private:
  enum class t_state { Waiting, Connecting, Connected };

  void dropSocket();
  void connectToServer();
  void connectionFailed();
  void connectionLost();
  void silenceExpired();
  void readAvailable();
  void handleLine(const QByteArray& line);
  void endOfInput();
  void echo(const QByteArray& line);

  // Reader-thread objects, created and deleted in run().
  std::unique_ptr<QTcpSocket> _socket;
  std::unique_ptr<QTimer> _connectTimer;  // one connection attempt
  std::unique_ptr<QTimer> _retryTimer;    // pause before the next attempt
  std::unique_ptr<QTimer> _silenceTimer;  // ephTimeout without a byte
  t_state _state{t_state::Waiting};
  QElapsedTimer _connectedFor;
  bool _receivedBytes{};
  double _silenceSeconds{};  // [s] ephTimeout of this connection
  QByteArray _line;  // the line being received, capped at kMaxLineLength
  t_ephFramer _framer;

  std::unique_ptr<QFile> _echoDevice;
  std::unique_ptr<QTextStream> _echoStream;
};
