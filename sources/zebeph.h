#pragma once

// The RINEX record reader: an ephemeris source that connects to the
// ephemeris server, reads RINEX 3 navigation records (GPS, GLONASS, Galileo)
// and hands each complete record on. It works in a thread of its own that
// runs an event loop: the thread sleeps until its socket, one of its time
// limits or a stop wakes it.
//
// Reconnection follows the casters' rule: 1, 2, 4 ... 256 s after each failed
// attempt. A connection counts as good only once it delivered a whole record
// and stayed up for kStableMs; a good connection that is lost is retried at
// once and resets the wait, any other counts as a failed attempt, so neither
// a server that accepts and closes nor one that sends its backlog and closes
// is hammered. Each attempt logs one line with host, port and reason.

#include <QByteArray>
#include <memory>

#include "backoff.h"
#include "ephframer.h"
#include "ephsource.h"

class QTcpSocket;
class QThread;
class QTimer;
class t_logLimiter;

class t_zebeph : public t_ephSource {
  Q_OBJECT
 public:
  // How long a connection must stay up, besides delivering a record, to
  // count as good [ms].
  static constexpr qint64 kStableMs = 10000;

  // Reads ephEcho and fileAppend and opens the echo file; no socket yet.
  explicit t_zebeph(QObject* parent = nullptr);
  ~t_zebeph() override;

  // Starts the reader thread; its first action is the first attempt.
  void start() override;
  // Asks the reader thread to end, wakes it and waits for it.
  void stop() override;

 private:
  class t_thread;
  enum class t_state { waiting, connecting, connected };

  // The reader thread's body: creates its socket and timers, runs the
  // event loop until stopped, deletes them.
  void run(t_thread& thread);
  bool stopping() const;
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
  void flushEcho();

  std::unique_ptr<t_thread> readerThread;

  // Reader-thread objects, created and deleted in run().
  std::unique_ptr<QTcpSocket> socket;
  std::unique_ptr<QTimer> connectTimer;  // one connection attempt
  std::unique_ptr<QTimer> retryTimer;    // pause before the next attempt
  std::unique_ptr<QTimer> silenceTimer;  // ephTimeout without a byte
  t_state state{t_state::waiting};
  std::unique_ptr<t_logLimiter> skipLog;  // skipped-line reports, once then a count a minute
  t_backoff backoff;
  QByteArray endpoint;  // "host:port" of the running attempt, for log lines
  QString portProblem;  // the ephPort problem last logged
  bool deliveredRecord{};  // this connection delivered a whole record
  double silenceSeconds{};  // [s] ephTimeout of this connection
  QByteArray line;  // the line being received, capped at kMaxLineLength
  QByteArray echoLines;  // whole lines of this read for the input copy
  t_ephFramer framer;
};
