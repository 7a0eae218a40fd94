#pragma once

// One stream's NTRIP upload connection to one caster (version 1 "SOURCE" or
// version 2 "POST", over TCP or TLS, through the application proxy).
//
// The connection is a state machine driven by the event loop of the thread
// that first calls ensureConnected(): socket signals and timers advance it,
// nothing in it waits. That thread is the only one that may call
// ensureConnected(), sendBytes(), status() and closeUpload(); its socket and
// timers are created in it. The caster may be deleted from any thread: from
// another one, while that thread runs, the deletion waits for that thread's
// event loop to end the upload, so that thread must not be waiting for the
// deleting one.
//
// Attempts: resolve and connect (with TLS: the handshake too) within
// connectMs, the request written within writeMs, the answer within answerMs;
// every setting of an attempt is read once, when it starts. After a failed
// attempt the next one follows after 1, 2, 4, ... 256 s (t_backoff); an
// accepted connection that stayed up resets the wait and, when lost, is made
// again at once; one lost within 1 s of its acceptance counts as a failed
// attempt, so a caster that accepts and closes at once is not hammered.
//
// The lines name the stream and the caster (host:port) and never hold the
// password: the caster's own text reaches a line or the status only as its
// status line through ntrip::t_secrets::shown().

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>
#include <vector>

#include "backoff.h"
#include "ntripanswer.h"
#include "secrets.h"
#include "status.h"

class QTcpSocket;
class QThread;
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

  // index: 1 or 2, which stream's connection settings (outHost1, ...) apply.
  t_zebcaster(const QString& mountpoint, int index);
  ~t_zebcaster() override;

  // Starts the first attempt at its first call; later calls cost nothing.
  void ensureConnected();
  // One call carries one epoch's frames (NTRIP 2.0: one chunk). Never waits;
  // without an accepted connection the bytes are dropped. The RTCM v3 frames
  // in the bytes are counted for status().framesSent.
  void sendBytes(const char* data, int count);
  // Ends the upload (NTRIP 2.0: with the terminating chunk) and stops every
  // timer, without a line; a later ensureConnected() starts afresh.
  void closeUpload();
  bool hasConnection() const { return phase == Phase::accepted; }
  void setWaitLimits(const WaitLimits& limits) { waitLimits = limits; }
  t_casterStatus status() const { return casterStatus; }

 signals:
  void error(QByteArray msg);
  void newMessage(QByteArray msg);
  void stateChanged();

 private:
  enum class Phase { idle, connecting, writing, answering, accepted, waiting };
  // How an NTRIP 1.0 request names the mountpoint: "/MOUNT" first; casters
  // that compare the bare name answer "ERROR - Bad Mountpoint" to it.
  enum class MountForm { slashedUntried, slashed, bareTrying, bare };

  // The settings of one attempt, read when it starts.
  struct Attempt {
    QString host;
    quint16 port{};
    QString user;
    QString password;
    int version{1};
    bool tls{};
    bool directWrites{};  // plain TCP straight to the caster: epochs go to the descriptor
  };

  // Has the running thread owner end the upload; false when that thread
  // ended first and left it to the caller.
  bool endInThread(QThread* owner);
  void startAttempt();
  QByteArray closedText() const;
  void connectionEstablished();
  void requestWritten();
  void readAnswer();
  void accept();
  void attemptFailed(const QByteArray& errorLine, const QByteArray& why, t_casterFailure failure);
  void connectionLost(const QByteArray& why);
  void phaseTimeout();
  // failure: answer for a caster's refusal, timeout when none came in time.
  void refused(t_casterFailure failure);
  void scheduleAttempt(int delayMs, int waitSeconds);
  void retireSocket();
  void setState(t_casterState state);
  void note(const QByteArray& text);
  qint64 unsentBytes() const;
  qint64 writeDirect(const char* data, qint64 count);

  QString mountpoint;
  int index{};
  std::unique_ptr<QTcpSocket> uploadSocket;  // a QSslSocket when tls_N is 1
  std::vector<std::unique_ptr<QTcpSocket>> retiredSockets;  // dropped, deleted from the event loop
  std::unique_ptr<QTimer> phaseTimer;         // limit of the running phase, or the back-off wait
  Phase phase{Phase::idle};
  t_backoff backoff;            // an accepted connection lost within 1 s is a failed attempt
  Attempt attempt;              // the running attempt
  QByteArray endpoint;          // "host:port" of the running attempt, for log lines
  ntrip::t_secrets secrets;     // of the running attempt
  ntrip::t_answer answer;
  MountForm mountForm{MountForm::slashedUntried};
  bool bareAnnounced{};         // the switch to the bare mountpoint has been logged
  QByteArray tlsFailure;        // why the peer's certificate was refused
  t_casterStatus casterStatus;
  WaitLimits waitLimits;
};
