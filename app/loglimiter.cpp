/*
 * The running timer is itself the state: admit() and hold() start it, and periodEnded() stops it
 * only after a period in which nothing was held.
 */
#include "loglimiter.h"

#include <QObject>
#include <QTimer>

t_logLimiter::t_logLimiter(QObject* owner, std::function<void(quint64)> report, int periodMs)
    : timer(new QTimer(owner)), report(std::move(report)) {
  timer->setInterval(periodMs);
  QObject::connect(timer, &QTimer::timeout, timer, [this] { periodEnded(); });
}

bool t_logLimiter::admit() {
  if (timer->isActive()) {
    ++held;
    return false;
  }
  timer->start();
  return true;
}

void t_logLimiter::hold() {
  ++held;
  if (!timer->isActive()) timer->start();
}

bool t_logLimiter::limiting() const { return timer->isActive(); }

void t_logLimiter::periodEnded() {
  if (held == 0) {
    timer->stop();
    return;
  }
  // Cleared before the callback runs, so an occurrence that report itself causes counts towards
  // the next period.
  const quint64 n = held;
  held = 0;
  if (report) report(n);
}
