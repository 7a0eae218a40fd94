#pragma once

// The correction engine: one thread that owns the connections and files of a
// run. Its thread runs an event loop; everything it uses (the clock port and
// its client, the ephemeris table, the streams and their casters, the files)
// is created in that thread, so the only hand-over is the ephemeris records,
// which reach the engine thread through queued calls.

#include <QByteArray>
#include <QMutex>
#include <QThread>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "enginecore.h"
#include "status.h"

class t_eph;
class t_zebeph;

class t_zeb : public QThread {
  Q_OBJECT
 public:
  // Reads the options of the run and installs the process-wide proxy.
  explicit t_zeb(QObject* parent = nullptr);
  ~t_zeb() override;

  // Cooperative stop: ends the engine thread's event loop at once. The owner
  // then waits for the thread to end before deleting the engine.
  void requestStop();

  // An error line ends the ephemeris reader because the window then stops
  // and restarts the whole run. Without such an owner (headless) the reader
  // must go on, or the uploads would refer to ever older broadcast
  // ephemeris; call with false before start().
  void setStopReaderOnError(bool stop) { stopReaderOnError = stop; }

  // Thread-safe: the running engine closes and reopens its activity log,
  // input copy and correction logs (log rotation, SIGHUP). Nothing happens
  // before the engine thread runs.
  void reopenFiles();

  // The clock port once the engine thread listens on it, 0 before.
  quint16 clockPort() const { return listeningPort.load(); }

 signals:
  void newClkBytes(int nBytes);
  void newEphBytes(int nBytes);
  void newOutBytes1(int nBytes);
  void newOutBytes2(int nBytes);
  void newMessage(QByteArray msg);
  void error(QByteArray msg);
  void newSummary(t_engineSummary summary);
  // A setup fault of the run, after its log line (see t_engineCore).
  void setupFailed(QByteArray line);

 public slots:
  // A record for the table, from any thread; the engine owns it from here.
  void slotNewEph(t_eph* ep, int nBytes);
  // An activity or error line of the run, from any thread; dropped when the
  // engine thread does not run.
  void slotMessage(const QByteArray msg);
  void slotError(const QByteArray msg);

 protected:
  void run() override;

 private:
  void stopEphemerisReader();
  // Hands an activity or error line to the run object, or keeps it until
  // that object exists.
  void forwardLine(bool isError, const QByteArray& msg);

  // Tests and benchmarks reach the run's processing.
  friend struct t_zebAccess;

  t_engineConfig config;
  std::unique_ptr<t_zebeph> ephReader;
  QMutex readerMutex;  // reader stop (engine or main thread) against its start
  bool readerStopped{};
  bool stopReaderOnError{true};

  // The run's object while the engine thread runs, and the records that
  // arrive before it exists. Guarded by coreMutex.
  QMutex coreMutex;
  t_engineCore* core{};
  std::vector<std::pair<t_eph*, int>> earlyRecords;
  std::vector<std::pair<bool, QByteArray>> earlyLines;  // error?, line
  std::atomic<quint16> listeningPort{0};
};
