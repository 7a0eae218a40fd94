#pragma once

// The download of one NTRIP mountpoint (NTRIP 1.0 "GET ... HTTP/1.0" or
// NTRIP 2.0 "GET ... HTTP/1.1"), over TCP or TLS, through the application's
// SOCKS5 proxy when one is set, that heals itself: a failed attempt is
// followed by the next after 1, 2, 4 ... 256 s; an accepted connection
// that delivered bytes and stayed up for stableMs resets the wait and, when
// it is lost, is made again at once (one lost sooner counts as a failed
// attempt); timeoutSeconds without a byte close and reopen it.
//
// A state machine driven by the event loop of the thread the client lives
// in: socket signals and timers advance it, nothing waits, so stop() ends it
// at once in every state. start(), stop() and the accessors belong to that
// thread; the client is created and deleted in it, its sockets are created
// in it.
//
// The lines name the connection (host:port/mountpoint), never a password:
// the caster's own text appears only as its status line, through
// t_secrets::shown().

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>

#include "backoff.h"
#include "dechunker.h"
#include "ntripanswer.h"
#include "secrets.h"

class QTcpSocket;

// The settings of one attempt, read again at every attempt.
struct t_ntripClientSettings {
  QString host;
  int port{};             // 1..65535; any other value names no port
  QString mountpoint;
  QString user;           // empty: no Authorization header
  QString password;
  int version{1};         // NTRIP 1 or 2
  bool tls{};
  QString tlsCaFile;      // PEM certificates trusted besides the system ones
  QString tlsCaKey;       // the setting that names tlsCaFile, for the log line
  int timeoutSeconds{};   // [s] without a byte before the connection is made again; 0: never
  QByteArray problem;     // a setting that was not understood: logged at the attempt
};

// The settings of the download source named by prefix ("eph", "eph2",
// "precise"): <prefix>Host, Port, Mountpoint, User, Password (a secret),
// NtripVersion (2, else 1), Tls and TlsCaFile. Tls "1" is TLS, "0" or none
// plain TCP; any other value is named in problem and taken as TLS, so that a
// mistyped switch never sends credentials in the clear. timeoutSeconds is
// the caller's.
t_ntripClientSettings readNtripClientSettings(const QString& prefix);

class t_ntripClient : public QObject {
  Q_OBJECT
 public:
  enum class t_state { off, connecting, accepted, waiting };
  Q_ENUM(t_state)

  // Limits of one connection attempt [ms]. The defaults are the operational
  // ones; only tests shorten them.
  struct WaitLimits {
    int connectMs{5000};  // resolve, connect, TLS handshake
    int answerMs{30000};  // the request taken and the answer header complete
    int stableMs{1000};   // an accepted connection lost sooner counts as a failed attempt
  };

  // label starts every line ("Ephemeris NTRIP 1"); readSettings is called at
  // every attempt.
  t_ntripClient(const QByteArray& label, std::function<t_ntripClientSettings()> readSettings,
                QObject* parent = nullptr);
  ~t_ntripClient() override;

  // The first attempt at once; a running client is left as it is.
  void start();
  // Closes the connection and stops every timer, without a line.
  void stop();

  t_state state() const { return clientState; }
  int waitSeconds() const { return clientState == t_state::waiting ? waitingSeconds : 0; }
  uint64_t attempts() const { return attemptCount; }
  uint64_t failures() const { return failureCount; }
  uint64_t bytesReceived() const { return byteCount; }  // [bytes] of the body, as received
  // "host:port/mountpoint" of the last attempt.
  const QByteArray& endpoint() const { return endpointText; }
  void setWaitLimits(const WaitLimits& limits) {
    waitLimits = limits;
    backoff = t_backoff(limits.stableMs);
  }

 signals:
  // The body bytes (de-chunked) as they arrive, in order.
  void newBytes(QByteArray data);
  void stateChanged(t_ntripClient::t_state state);
  void newMessage(QByteArray line);

 private:
  enum class Phase { idle, connecting, answering, accepted, waiting };

  void startAttempt();
  void established();
  void readSome();
  void body(const char* data, int count);
  void accept();
  void attemptFailed(const QByteArray& why);
  void connectionLost(const QByteArray& why);
  void phaseTimeout();
  void socketError(int error);
  void retireSocket();
  void setState(t_state state);
  void note(const QByteArray& text);

  QByteArray label;
  std::function<t_ntripClientSettings()> readSettings;
  std::unique_ptr<QTcpSocket> socket;  // a QSslSocket with tls
  QTimer phaseTimer;                   // limit of the phase, the back-off wait, or the silence limit
  Phase phase{Phase::idle};
  t_state clientState{t_state::off};
  t_backoff backoff;
  bool bodySeen{};                     // the accepted connection delivered a byte
  int waitingSeconds{};
  int timeoutSeconds{};                // of the running attempt
  int version{1};                      // of the running attempt
  bool tls{};
  QByteArray endpointText;
  QByteArray tlsFailure;               // why the peer's certificate was refused
  QByteArray pendingRequest;           // written once the connection is made
  ntrip::t_secrets secrets;            // of the running attempt
  ntrip::t_answer answer;
  ntrip::t_dechunker dechunker;
  uint64_t attemptCount{};
  uint64_t failureCount{};
  uint64_t byteCount{};
  WaitLimits waitLimits;
};
