#pragma once

// What every input of the engine has in common: it is started and stopped by
// the engine, reports activity lines and keeps a status (state, peer,
// counters) that the engine shows in its summaries.
//
// A source object lives in the engine thread (it is created with the engine
// and moves with it). It may do its work there, driven by the engine
// thread's event loop, or in a thread of its own that it starts in start()
// and ends in stop(). Either way status() and the signals may be used from
// any thread: the status is kept under a lock that is held only to copy it.

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>

#include "status.h"

class t_source : public QObject {
  Q_OBJECT
 public:
  explicit t_source(QObject* parent = nullptr);
  ~t_source() override;

  // Begins receiving (connecting, listening). Called once, in the engine
  // thread, while its event loop runs; no socket exists before.
  virtual void start() = 0;
  // Ends receiving within 10 ms in every state; after it returns nothing
  // more is handed on and no socket of the source is left. Called in the
  // engine thread; a second call does nothing.
  virtual void stop() = 0;

  t_sourceStatus status() const;

 signals:
  // A line for the activity log.
  void newMessage(QByteArray msg);
  // The state or the peer changed (not emitted for counters alone).
  void statusChanged();

 protected:
  // Any thread. setState emits statusChanged when state or peer changed.
  void setState(t_sourceState state, const QString& peer = QString());
  void countRecord();
  void countBytes(qint64 bytes);
  void countFailure();

 private:
  mutable QMutex statusMutex;  // guards sourceStatus; never held while emitting
  t_sourceStatus sourceStatus;
};
