#pragma once

// The ephemeris reader thread: connects to the ephemeris server, reads RINEX 3
// navigation records (GPS, GLONASS, Galileo) and emits each complete record.
// The thread runs its own event loop: it sleeps until its socket, one of its
// time limits or a stop request wakes it.
//
// Reconnection follows the casters' rule: 1, 2, 4 ... 256 s after each failed
// attempt. A connection counts as good only once it delivered a whole record
// and stayed up for kStableMs; a good connection that is lost is retried at
// once and resets the wait, any other counts as a failed attempt, so neither
// a server that accepts and closes nor one that sends its backlog and closes
// is hammered. Each attempt logs one line with host, port and reason.

#include <QByteArray>
#include <QThread>
#include <memory>

#include "backoff.h"
#include "ephframer.h"

class QFile;
class QTcpSocket;
class QTextStream;
class QTimer;
class t_eph;
class t_logLimiter;

class t_zebeph : public QThread {
  Q_OBJECT
 public:
  // How long a connection must stay up, besides delivering a record, to
  // count as good [ms].
  static constexpr qint64 kStableMs = 10000;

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
  void connectionLost(const QByteArray& why);
  void retry(const QByteArray& line);
  void reportSkipped(int lines);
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
  std::unique_ptr<t_logLimiter> _skipLog;  // skipped-line reports, once then a count a minute
  t_backoff _backoff;
  QByteArray _endpoint;   // "host:port" of the running attempt, for log lines
  bool _deliveredRecord{};  // this connection delivered a whole record
  double _silenceSeconds{};  // [s] ephTimeout of this connection
  QByteArray _line;  // the line being received, capped at kMaxLineLength
  t_ephFramer _framer;

  std::unique_ptr<QFile> _echoDevice;
  std::unique_ptr<QTextStream> _echoStream;
};
