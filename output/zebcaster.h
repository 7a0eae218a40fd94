#pragma once

// One correction stream: the NTRIP upload connection to one caster (version
// 1 "SOURCE" or version 2 "POST", over TCP or TLS, through the application
// proxy), the stream's correction text file and its target reference system.
//
// The connection is a state machine driven by the event loop of the thread
// that first calls ensureConnected(): socket signals and timers advance it,
// nothing in it waits. That thread is the only one that may call
// ensureConnected(), sendBytes(), status() and closeUpload(); its socket and
// timers are created in it.
//
// Attempts: resolve and connect (with TLS: the handshake too) within
// connectMs, the request written within writeMs, the answer within answerMs.
// After a failed attempt the next one follows after 1, 2, 4, ... 256 s
// (doubling per failed attempt, monotonic clock); an accepted connection
// resets the wait. An accepted connection that is lost is retried at once,
// unless it was lost within 1 s of its acceptance: that counts as a failed
// attempt, so a caster that accepts and closes at once is not hammered.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>
#include <vector>

#include "backoff.h"
#include "ntripupload.h"
#include "status.h"

class QFile;
class QTcpSocket;
class QTextStream;
class QTimer;

class t_zebcaster : public QObject {
  Q_OBJECT
 public:
  // Limits of one connection attempt [ms]. The defaults are the operational
  // ones; only tests shorten them.
  struct WaitLimits {
    int connectMs{5000};
    int writeMs{30000};
    int answerMs{30000};
  };

  t_zebcaster(const QString& mountpoint, const QString& fileName, const QString& refSys,
              int index);
  ~t_zebcaster() override;

  // Starts the first attempt at its first call; later calls cost nothing.
  void ensureConnected();
  // One call carries one epoch's frames (NTRIP 2.0: one chunk). Never waits;
  // without an accepted connection the bytes are dropped. The RTCM v3 frames
  // in the bytes are counted for status().framesSent.
  void sendBytes(const char* data, int count);
  // Ends the upload (NTRIP 2.0: with the terminating chunk) and stops every
  // timer; a later ensureConnected() starts afresh.
  void closeUpload();
  void writeAsciiLine(const QString& line);
  bool hasConnection() const { return phase == Phase::accepted; }
  int casterIndex() const { return index; }
  bool transformsToEtrf2000() const { return etrf2000; }
  void setWaitLimits(const WaitLimits& limits) { waitLimits = limits; }
  t_casterStatus status() const { return casterStatus; }

 signals:
  void error(QByteArray msg);
  void newMessage(QByteArray msg);
  void stateChanged();

 private:
  enum class Phase { idle, connecting, writing, answering, accepted, waiting };

  void startAttempt();
  void connectionEstablished();
  void requestWritten();
  void readAnswer();
  void accept();
  void attemptFailed(const QByteArray& why);
  void connectionLost(const QByteArray& why);
  void phaseTimeout();
  void scheduleAttempt(int delayMs, int waitSeconds);
  void retireSocket();
  void setState(t_casterState state);
  void note(const QByteArray& text);
  qint64 unsentBytes() const;

  QString mountpoint;
  std::unique_ptr<QTcpSocket> uploadSocket;  // a QSslSocket when tls_N is 1
  std::vector<std::unique_ptr<QTcpSocket>> retiredSockets;  // dropped, deleted from the event loop
  std::unique_ptr<QTimer> phaseTimer;         // limit of the running phase, or the back-off wait
  Phase phase{Phase::idle};
  t_backoff backoff;            // an accepted connection lost within 1 s is a failed attempt
  int ntripVersion{1};          // of the running attempt
  QString endpoint;             // "host:port" of the running attempt, for log lines
  QByteArray secretText;        // password of the running attempt: kept out of log lines
  ntripUpload::t_answer answer;
  QByteArray tlsFailure;        // why the peer's certificate was refused
  t_casterStatus casterStatus;
  std::unique_ptr<QFile> correctionFile;
  std::unique_ptr<QTextStream> correctionStream;
  bool etrf2000{};
  int index{};
  WaitLimits waitLimits;
};
