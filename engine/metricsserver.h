#pragma once

// The headless view of the engine: HTTP GET /metrics in the Prometheus text
// exposition format (version 0.0.4), built from the last engine summary.
// Lives in the engine thread; every socket is non-blocking and each client
// is bounded in size and time, so a client can never hold up the engine.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QSet>
#include <QObject>
#include <QString>
#include <functional>

#include "loglimiter.h"
#include "peerfilter.h"
#include "status.h"

class QTcpServer;
class QTcpSocket;
class QTimer;

// What the process itself tells of its use of the machine; a negative value
// is unknown, and its sample is left out.
struct t_processFigures {
  int64_t residentBytes{-1};  // [bytes] resident set
  double startSeconds{-1.0};  // [s since 1970, UTC] when the process started
  double cpuSeconds{-1.0};    // [s] user and system CPU time used
};

// The exposition text for a summary; wallMs is the time of the scrape [ms
// since 1970, UTC].
QByteArray prometheusText(const t_engineSummary& summary, int64_t wallMs,
                          const t_processFigures& process);

// The process's resident set from /proc/self/statm [bytes], -1 when unknown.
int64_t residentMemoryBytes();
// This process's figures now (proc(5), getrusage(2)).
t_processFigures processFigures();

// The label values of the reasons, in their enumerations' order.
const char* ephRejectionLabel(t_ephRejection reason);
const char* casterFailureLabel(t_casterFailure reason);
const char* leftOutLabel(t_leftOut reason);
const char* outputFileLabel(t_outputFile file);

class t_metricsServer : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMaxLineBytes = 8192;     // request line and each header line
  static constexpr int kMaxHeaderBytes = 32768;  // the whole request head
  static constexpr int kIdleMs = 5000;           // [ms] a client silent this long is closed
  static constexpr int kRequestMs = 15000;       // [ms] to send the whole request head
  static constexpr int kMaxClients = 16;
  // The build's version and the commit it was configured from ("unknown"
  // outside a git checkout), for zeb_build_info.
  static const char* const kVersion;
  static const char* const kCommit;

  // port 0: off. allowList: as clkAllow (t_peerFilter); empty: loopback only.
  t_metricsServer(int port, const QString& allowList, QObject* parent = nullptr);
  ~t_metricsServer() override;

  // Starts listening on all IPv4 addresses; call after connecting
  // newMessage. Logs the invalid allow-list entries, and a port that cannot
  // be bound. False when off or not listening.
  bool start();
  // Closes the port and every client, in the thread that started it.
  void stop();
  // The port listened on, 0 when not listening.
  quint16 serverPort() const;
  // Builds the summary for each scrape (in this object's thread); without
  // one, the last summary set is served.
  void setSummaryProvider(std::function<t_engineSummary()> provider) {
    summaryProvider = std::move(provider);
  }

 public slots:
  void setSummary(const t_engineSummary& summary);

 signals:
  void newMessage(QByteArray msg);

 private slots:
  void slotNewConnection();

 private:
  struct t_client {
    QByteArray head;         // the request head received so far
    QByteArray requestLine;  // its first non-empty line
    QTimer* idle{};          // child of the socket
    bool answered{};
  };

  void readClient(QTcpSocket* socket);
  void answer(QTcpSocket* socket, const QByteArray& requestLine);
  void dropClient(QTcpSocket* socket);
  void noteConnection(const QHostAddress& peer, bool accepted);

  int port{};
  t_peerFilter peers;
  QTcpServer* server{};  // child
  QHash<QTcpSocket*, t_client> clients;
  t_engineSummary summary;
  // A scraper connects every few seconds and a flood thousands of times a
  // second: each address is logged once, accepted and refused alike; a
  // listed scraper's later connections are routine, the further refusals
  // and everything beyond kMaxLoggedPeers addresses go into one count a
  // minute.
  static constexpr int kMaxLoggedPeers = 4096;
  QSet<QHostAddress> acceptedSeen;
  QSet<QHostAddress> refusedSeen;
  t_logLimiter connectionLog{this, [this](quint64 n) {
    emit newMessage("Metrics port: " + QByteArray::number(n) +
                    " further connections refused or from unlisted addresses in the last minute");
  }};
  std::function<t_engineSummary()> summaryProvider;
};
