#pragma once

// The correction engine: one thread that owns the connections and files of a
// run, reads the clock and orbit input and turns every epoch into corrections.

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <memory>
#include <vector>

#include <newmat/newmat.h>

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

 signals:
  void newClkBytes(int nBytes);
  void newEphBytes(int nBytes);
  void newOutBytes1(int nBytes);
  void newOutBytes2(int nBytes);
  void newMessage(QByteArray msg);
  void error(QByteArray msg);
  void moveSocket(QThread* tt);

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

  std::unique_ptr<QTcpServer> clockServer;
  QTcpSocket* clockSocket{};  // owned; see the hand-over notes in zeb.cpp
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
};
