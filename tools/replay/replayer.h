#pragma once

// Plays, against one replayed clock, the two live peers of ZEB: the
// ephemeris server (a TCP server streaming navigation records, each when it
// becomes available) and the real-time GNSS engine (a TCP client pushing one
// SP3 epoch at a time to ZEB's clock port, with a pause after each).

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QVector>

#include "navconverter.h"
#include "sp3reader.h"

class QTcpServer;
class QTcpSocket;
class QTimer;

struct t_replayOptions {
  double speed{1.0};                        // replayed seconds per second
  QString clockHost{QStringLiteral("127.0.0.1")};
  quint16 clockPort{};
  QHostAddress ephListen{QHostAddress::LocalHost};
  quint16 ephPort{};                        // 0: chosen by the system
  int minPauseMs{50};       // least wall time between two epochs [ms]
  int ephLeadMs{20};        // least wall time from an ephemeris record to the next epoch [ms]
  int settleMs{500};        // wall time from both peers connected to the first epoch [ms]
  int lingerMs{500};        // wall time after the last epoch before closing [ms]
  bool waitForPeers{true};  // hold the first epoch until ZEB has both connections
  bool statusLine{};        // one updating status line (a terminal) instead of plain lines
  // Non-empty: the ephemeris server is an NTRIP caster of this one
  // mountpoint (version 1: "ICY 200 OK"; version 2: "HTTP/1.1 200 OK" with a
  // chunked body), optionally with Basic authentication.
  QString mountpoint;
  QString ntripUser;
  QString ntripPassword;
  // > 0: before an epoch, when this many replayed seconds have passed since
  // the last time, the newest record of every satellite (and message type)
  // goes out again, as casters' ephemeris streams repeat them; a client
  // that joined a relay late has every set from the next repetition on.
  double repeatSeconds{};
  // Non-empty: ZEB takes its precise orbits and clocks from an upstream
  // state-space stream, which this NTRIP caster of ssrMountpoint on
  // ssrPort serves: every epoch of the replayed clock sends the frames up
  // to its time there instead of the SP3 epoch to the clock port.
  QString ssrMountpoint;
  quint16 ssrPort{};
  // Lockstep with a loaded ZEB, whose two inputs may otherwise be read in
  // another order than sent. Non-empty processedLog (ZEB's correction log
  // of a stream with lines at every epoch): a record that follows an epoch
  // waits until that epoch is in it. Non-empty ephEcho (ZEB's copy of the
  // ephemeris text): an epoch waits until the records sent before it are in
  // it. Each wait ends after kLockstepLimitMs of wall time in any case.
  QString processedLog;
  QString ephEcho;
};

// One frame of an upstream state-space stream and its epoch time.
struct t_ssrFrame {
  double time{};  // [s since the GPS epoch]
  QByteArray bytes;
};

class t_replayer : public QObject {
  Q_OBJECT
 public:
  t_replayer(const t_replayOptions& options, QVector<t_navRecord> records,
             QVector<t_sp3Epoch> epochs, QObject* parent = nullptr);
  ~t_replayer() override;

  // The upstream stream's frames, in their order (with ssrMountpoint).
  void setSsrFrames(QVector<t_ssrFrame> frames) { ssrFrames = std::move(frames); }
  quint16 ssrPort() const;

  // Opens the ephemeris server and starts connecting to the clock port.
  bool start(QString& error);
  quint16 ephemerisPort() const;

  int epochsSent() const { return nextEpoch; }
  int recordsSent() const { return nextRecord; }

 signals:
  void finished();

 private:
  enum class t_state { waiting, settling, running, draining, done };

  void slotTick();
  void slotNewEphemerisClient();
  void slotNtripRequest(QTcpSocket* client);
  void acceptEphemerisClient(QTcpSocket* client, bool chunked);
  void refuse(QTcpSocket* client, const QByteArray& answer, const QString& why);
  void writeTo(QTcpSocket* client, const QByteArray& bytes);
  void slotConnectClock();
  void slotClockConnected();
  void slotClockLost();
  void scheduleClockRetry();

  void advance(double wallSeconds);
  bool epochMayGo(qint64 nowMs) const;
  void sendRecord(const t_navRecord& record);
  void repeatNewest();
  void sendEpoch(const t_sp3Epoch& epoch);
  void slotNewSsrClient();
  bool ssrMode() const { return !replayOptions.ssrMountpoint.isEmpty(); }
  bool precisePeerUp() const;
  bool epochProcessed(qint64 nowMs) const;
  bool recordsEchoed(qint64 nowMs) const;
  void finish();

  void say(const QString& line);
  void showStatus(bool force);
  QString statusText() const;
  static QString gpsLabel(double gpsTime);

  t_replayOptions replayOptions;
  QVector<t_navRecord> navRecords;
  QVector<t_sp3Epoch> sp3Epochs;
  int nextRecord{};
  int nextEpoch{};
  QHash<QByteArray, int> newest;  // satellite and message -> index of its newest record sent
  double lastRepeat{-1e300};      // [s since the GPS epoch]

  t_state replayState{t_state::waiting};
  double replayTime{};  // [s since the GPS epoch]
  QElapsedTimer wall;
  qint64 lastTickMs{};
  qint64 stateSinceMs{};
  qint64 lastEpochMs{-1000000};
  qint64 lastRecordMs{-1000000};
  qint64 ephBytesWritten{};   // plain text written to the first ephemeris client
  QByteArray ephWrittenTail;  // its last bytes, to find in ZEB's copy
  qint64 lastStatusMs{-1000000};

  QTcpServer* ephServer{};                       // child
  QList<QTcpSocket*> ephClients;                 // children
  QHash<QTcpSocket*, QByteArray> ntripRequests;  // NTRIP clients until their request is answered
  QSet<QTcpSocket*> chunkedClients;              // NTRIP 2.0 clients: the body goes out in chunks
  QTcpSocket* clockSocket{};                     // child
  QVector<t_ssrFrame> ssrFrames;
  int nextSsrFrame{};
  QTcpServer* ssrServer{};        // child
  QList<QTcpSocket*> ssrClients;  // children, answered
  QTimer* tickTimer{};            // child
  QTimer* clockRetryTimer{};      // child
  bool clockWasUp{};
  bool clockRetryReported{};
  bool statusShown{};
};
