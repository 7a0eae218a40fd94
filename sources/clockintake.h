#pragma once

// The clock and orbit port: a precise source that listens, serves the newest
// allowed client and turns its text into epoch records. Lives and works in
// the engine thread; its sockets are created by start() and deleted by
// stop(), both there.
//
// End of an epoch: the next epoch line ends the one before it (both are
// processed, in order); otherwise a pause of settleMs after the last line
// of an epoch that has satellite lines, 0 meaning as soon as the bytes that
// have arrived are used up. Satellite lines that arrive after their epoch
// was handed on, without a new epoch line, are handed on as a further part
// of that epoch and counted as merged.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QTimer>
#include <memory>

#include "deadlinetimer.h"
#include "epochrecord.h"
#include "peerfilter.h"
#include "precisesource.h"

class QFile;
class QTcpServer;
class QTcpSocket;

class t_clockIntake : public t_preciseSource {
  Q_OBJECT
 public:
  // Counters: epochsReceived counts epoch lines, epochsLost bursts of
  // satellite lines without any epoch line.

  // port 0: a port the system chooses. echo: copy of the input, may be null
  // (not owned).
  t_clockIntake(quint16 port, const QString& allowList, int settleMs, QFile* echo,
                QObject* parent = nullptr);
  ~t_clockIntake() override;

  // Listens on the port (all IPv4 addresses).
  void start() override;
  // Hands on an epoch still being collected, then closes the client and the
  // port.
  void stop() override;
  t_counters counters() const override { return count; }

  // The port listened on, 0 when not listening.
  quint16 port() const;
  // Empty while the port listens; otherwise why it could not be opened
  // (address in use, not permitted).
  QString listenError() const;
  QString clientAddress() const;
  const QStringList& invalidAllowEntries() const { return peers.invalidEntries(); }
  // An epoch whose pause of settleMs is over, its settle timer not yet
  // handled: a busy thread may come to other events first.
  bool epochOverdue() const;

 private:
  void onNewConnection();
  void onReadyRead();
  void onDisconnected();
  void onSettled();
  void reportRefusals();
  void refuse(QTcpSocket* socket, const QHostAddress& peer);

  void takeLine(const char* line, int length);
  void openEpoch(const char* line, int length);
  void addSatellite(const char* line, int length);
  void endEpoch();
  void dropClient();

  quint16 listenPort{};
  std::unique_ptr<QTcpServer> server;
  std::unique_ptr<QTcpSocket> client;  // the newest allowed client
  t_peerFilter peers;
  QFile* echoFile{};
  int settleMs{};
  t_deadlineTimer settleTimer{this};  // one per epoch: see onSettled
  QElapsedTimer lineClock;       // monotonic
  qint64 lastLinesNs{};          // [ns on lineClock] the epoch's last read

  QByteArray pendingBytes;  // an unfinished line
  bool discarding{};        // inside an overlong line
  QByteArray echoBuffer;    // whole lines of one read

  bool haveEpochLine{};     // an epoch line opened the current record
  bool handedOn{};          // the current record's satellites were handed on
  bool inOrphanBurst{};     // satellite lines without an epoch line
  t_epochRecord epoch;
  // Position in epoch.sats per system and number, to find a repeated satellite.
  int slot[3][100];

  // Refused peers: each address is logged once; the rest go into one count
  // a minute.
  QHash<QHostAddress, bool> refusedSeen;
  quint64 refusedUnlogged{};
  QTimer refusalTimer{this};

  t_counters count;
};
