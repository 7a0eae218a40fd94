#pragma once

// The correction engine: one thread that owns the connections and files of a
// run. Everything the run uses (the sources, the ephemeris table, the streams
// and their casters, the files) belongs to its core, which is built with the
// engine, without a socket, and moved to the engine thread before that
// thread starts. The thread runs an event loop; its first event opens the
// ports and starts the sources. Observers connect to the core's signals.

#include <QByteArray>
#include <QThread>
#include <memory>

class t_eph;
class t_engineCore;

class t_zeb : public QThread {
  Q_OBJECT
 public:
  // Reads the options of the run, installs the process-wide proxy and builds
  // the core.
  explicit t_zeb(QObject* parent = nullptr);
  ~t_zeb() override;

  // Cooperative stop: ends the engine thread's event loop at once. The owner
  // then waits for the thread to end before deleting the engine.
  void requestStop();

  // An error line ends the ephemeris sources because the window then stops
  // and restarts the whole run. Without such an owner (headless) they must
  // go on, or the uploads would refer to ever older broadcast ephemeris;
  // call with false before start().
  void setStopReaderOnError(bool stop);

  // Thread-safe: the running engine closes and reopens its activity log,
  // input copy and correction logs (log rotation, SIGHUP), once its thread
  // runs.
  void reopenFiles();

  // Any thread: the clock port once the engine thread listens on it, 0
  // before.
  quint16 clockPort() const;

  // The signals of the run (newMessage, error, newEphBytes, newClkBytes,
  // newOutBytes, newSummary, setupFailed) are the core's; it
  // lives from the engine's construction to its destruction.
  t_engineCore* core() const { return engineCore.get(); }

 public slots:
  // A record for the table, from any thread; the engine owns it from here.
  void slotNewEph(t_eph* ep, int nBytes);
  // An activity or error line of the run, from any thread; handled in the
  // engine thread once it runs.
  void slotMessage(const QByteArray msg);
  void slotError(const QByteArray msg);

 protected:
  void run() override;

 private:
  std::unique_ptr<t_engineCore> engineCore;
};
