#pragma once

// The correction engine: one thread that owns the connections and files of a
// run, reads the clock and orbit input and turns every epoch into corrections.

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <memory>
#include <vector>

#include <newmat/newmat.h>

#include "peerfilter.h"
#include "status.h"

class QFile;
class QTcpServer;
class QTcpSocket;
class QTextStream;
class t_eph;
class t_zebeph;
class t_zebcaster;
class zebRinex;
class zebSP3;
struct SsrSatCorrection;

// Newest broadcast ephemeris of one satellite and the one it replaced.
struct t_ephEntry {
  ~t_ephEntry();
  NEWMAT::ColumnVector precise;  // x, y, z [m], clock [s]; empty until first epoch
  t_eph* current{};              // owned
  t_eph* previous{};             // owned
};

class t_zeb : public QThread {
  Q_OBJECT
 public:
  explicit t_zeb(QObject* parent = nullptr);
  ~t_zeb() override;

  // Cooperative stop: every wait of the run loop and of the caster
  // connections observes it. The owner then waits for the thread to end
  // before deleting the engine.
  void requestStop();

  // An error line ends the ephemeris reader because the window then stops
  // and restarts the whole run. Without such an owner (headless) the reader
  // must go on, or the uploads would refer to ever older broadcast
  // ephemeris; call with false before start().
  void setStopReaderOnError(bool stop) { stopReaderOnError = stop; }

 signals:
  void newClkBytes(int nBytes);
  void newEphBytes(int nBytes);
  void newOutBytes1(int nBytes);
  void newOutBytes2(int nBytes);
  void newMessage(QByteArray msg);
  void error(QByteArray msg);
  void moveSocket(QThread* tt);
  void newSummary(t_engineSummary summary);

 public slots:
  void slotNewEph(t_eph* ep, int nBytes);
  void slotNewConnection();
  void slotMessage(const QByteArray msg);
  void slotError(const QByteArray msg);
  void slotMoveSocket(QThread* tt);

 protected:
  void run() override;

 private:
  void processEpoch();
  void correctEpoch(int week, double seconds, const QStringList& satelliteLines);
  QString computeCorrection(int pass, bool transform, t_eph* ephemeris, int week,
                            double seconds, const QString& name,
                            const NEWMAT::ColumnVector& precise, SsrSatCorrection& slot);
  void helmertToEtrf2000(int week, NEWMAT::ColumnVector& position) const;
  void stopEphemerisReader();

  void startEphemerisReader();
  void adoptNewClient();
  void serviceClockSocket();
  QByteArray readClockLine();
  void echo(const QByteArray& line);
  void writeLog(const QByteArray& line);
  void sendRecords(t_zebcaster& caster, int seconds);
  void releaseSockets();

  // Tests and benchmarks drive the epoch processing directly.
  friend struct t_zebAccess;

  std::unique_ptr<QTcpServer> clockServer;
  QTcpSocket* clockSocket{};  // owned by the engine thread; see the hand-over notes below
  std::unique_ptr<QFile> logDevice;
  std::unique_ptr<QTextStream> logStream;
  std::unique_ptr<QFile> echoDevice;
  std::unique_ptr<QTextStream> echoStream;
  QByteArray clockLine;

  std::unique_ptr<t_zebeph> ephReader;
  QMutex ephMutex;
  QMap<QString, t_ephEntry*> ephTable;  // entries owned

  std::vector<std::unique_ptr<t_zebcaster>> casters;

  std::unique_ptr<zebRinex> rinexWriter;
  std::unique_ptr<zebSP3> sp3Writer;

  QMutex logMutex;     // serialises log writes
  QMutex socketMutex;  // clockSocket hand-over and replacement

  // Hand-over: slotNewConnection (main thread) parks the newest accepted
  // client in pendingSocket; the engine thread asks for it to be moved
  // (moveSocket), adopts it once it belongs to the engine thread and then
  // deletes the client it replaces itself, so no thread ever deletes a
  // socket that another one reads. Guarded by socketMutex.
  QTcpSocket* pendingSocket{};
  std::vector<QTcpSocket*> retiredSockets;  // moved but replaced before adoption
  bool acceptingSockets{true};              // false once the engine thread has ended
  quint64 pendingSerial{};                  // counts the clients parked
  quint64 moveRequestedSerial{};            // engine thread: last client it asked for
  bool discardingLine{};                    // engine thread: inside an overlong line

  t_peerFilter clockPeers;

  QMutex readerMutex;  // ephReader start (engine thread) against stop (main thread)
  bool readerStopped{};
  std::atomic<bool> destroying{false};
  bool stopReaderOnError{true};  // main thread only

  // Per-epoch working data of the engine thread, kept to reuse their storage.
  std::vector<SsrSatCorrection> gpsCorrections;
  std::vector<SsrSatCorrection> glonassCorrections;
  std::vector<unsigned char> uploadBytes;
  std::vector<t_ephEntry*> epochEntries;  // per satellite line, from pass 0
  NEWMAT::ColumnVector workState{4};     // broadcast x, y, z [m], clock [s]
  NEWMAT::ColumnVector workVelocity{3};  // [m/s]
  NEWMAT::ColumnVector workPosition{3};  // precise, possibly transformed [m]
  NEWMAT::ColumnVector workDifference{3};
  // Text lines of every pass and precise states for the Clock RINEX and SP3
  // writers (pass 0): written after all casters' frames are sent, so that
  // file I/O does not delay the uploads.
  std::vector<std::vector<QString>> passLines;
  struct t_preciseState {
    QString name;
    double state[4]{};  // x, y, z [m], clock [s]
  };
  std::vector<t_preciseState> writerQueue;
  void writeResultFiles(int week, double seconds);
};
