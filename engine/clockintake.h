#pragma once

// The clock and orbit port: listens, serves the newest allowed client and
// turns its text into epoch records. Lives in the engine thread; every socket
// it owns was created there.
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
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

#include "epochrecord.h"
#include "peerfilter.h"

class QFile;
class QTcpServer;
class QTcpSocket;

class t_clockIntake : public QObject {
  Q_OBJECT
 public:
  struct t_counters {
    quint64 epochsReceived{};  // epoch lines
    quint64 epochsHandedOn{};  // epoch records handed to the processing
    quint64 epochsMerged{};    // late satellite lines handed on under their epoch's time
    quint64 epochsLost{};      // bursts of satellite lines without any epoch line
    quint64 duplicateLines{};  // a satellite listed twice in one epoch (the last line kept)
  };

  // port 0: a port the system chooses. echo: copy of the input, may be null
  // (not owned).
  t_clockIntake(quint16 port, const QString& allowList, int settleMs, QFile* echo,
                QObject* parent = nullptr);
  ~t_clockIntake() override;

  void setEpochHandler(std::function<void(const t_epochRecord&)> handler) {
    epochHandler = std::move(handler);
  }
  quint16 port() const;
  // Empty while the port listens; otherwise why it could not be opened
  // (address in use, not permitted).
  QString listenError() const;
  const t_counters& counters() const { return count; }
  QString clientAddress() const;
  const QStringList& invalidAllowEntries() const { return peers.invalidEntries(); }

  // Hands on an epoch still being collected (at the end of a run).
  void finishPending();

 signals:
  void newMessage(QByteArray msg);
  void newBytes(int nBytes);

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
  void handOn();

  std::unique_ptr<QTcpServer> server;
  QTcpSocket* client{};  // owned; deleted when replaced
  t_peerFilter peers;
  QFile* echoFile{};
  int settleMs{};
  QTimer settleTimer;
  std::function<void(const t_epochRecord&)> epochHandler;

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
  QTimer refusalTimer;

  t_counters count;
};
