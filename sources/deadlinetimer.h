#pragma once

// A single-shot timer that expires at its time to the microsecond. A QTimer
// is woken through the event loop's poll, whose wait is rounded up to whole
// milliseconds: a 10 ms pause then ends on average half a millisecond late,
// and every epoch's corrections wait for that. On Linux the timer is a
// timerfd that the event loop watches like a socket (one notifier, enabled
// for the timer's life, so arming it changes nothing in the loop's set of
// descriptors); elsewhere, or without a timerfd, a precise QTimer.
//
// Lives in one thread: the one that first starts it.

#include <QObject>
#include <QTimer>

class QSocketNotifier;

class t_deadlineTimer : public QObject {
  Q_OBJECT
 public:
  explicit t_deadlineTimer(QObject* parent = nullptr);
  ~t_deadlineTimer() override;

  // Expires ns from now [ns]; a running timer is restarted.
  void start(qint64 ns);
  void stop();
  bool isActive() const { return active; }

 signals:
  void timeout();

 private:
  void expired();

  bool active{};
  int descriptor{-1};            // the timerfd, -1 without one
  QSocketNotifier* notifier{};   // child, made by the first start
  QTimer fallback{this};         // without a timerfd
};
