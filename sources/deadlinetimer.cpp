#include "deadlinetimer.h"

#include <QSocketNotifier>
#include <algorithm>
#include <cstdint>

#ifdef Q_OS_LINUX
#include <sys/timerfd.h>
#include <unistd.h>
#endif

namespace {
constexpr qint64 kNsPerSecond = 1000000000;
constexpr qint64 kNsPerMs = 1000000;
}  // namespace

t_deadlineTimer::t_deadlineTimer(QObject* parent) : QObject(parent) {
#ifdef Q_OS_LINUX
  descriptor = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
#endif
  fallback.setSingleShot(true);
  fallback.setTimerType(Qt::PreciseTimer);
  connect(&fallback, &QTimer::timeout, this, [this] {
    active = false;
    emit timeout();
  });
}

t_deadlineTimer::~t_deadlineTimer() {
  // The notifier goes before its descriptor closes.
  delete notifier;
  notifier = nullptr;
#ifdef Q_OS_LINUX
  if (descriptor >= 0) ::close(descriptor);
#endif
}

void t_deadlineTimer::start(qint64 ns) {
  ns = std::max<qint64>(ns, 1);  // 0 would disarm a timerfd
  active = true;
#ifdef Q_OS_LINUX
  if (descriptor >= 0) {
    if (!notifier) {
      notifier = new QSocketNotifier(qintptr(descriptor), QSocketNotifier::Read, this);
      connect(notifier, &QSocketNotifier::activated, this, &t_deadlineTimer::expired);
    }
    itimerspec expiry{};
    expiry.it_value.tv_sec = time_t(ns / kNsPerSecond);
    expiry.it_value.tv_nsec = long(ns % kNsPerSecond);
    if (timerfd_settime(descriptor, 0, &expiry, nullptr) == 0) return;
  }
#endif
  fallback.start(int(std::min<qint64>((ns + kNsPerMs - 1) / kNsPerMs, INT32_MAX)));
}

void t_deadlineTimer::stop() {
  // Not armed: nothing to disarm (an expiry already read, or never started);
  // an epoch line stops the timer of every epoch, most of them expired.
  if (!active) return;
  active = false;
  fallback.stop();
#ifdef Q_OS_LINUX
  // Setting the time also clears an expiry not yet read.
  if (descriptor >= 0 && notifier) {
    const itimerspec none{};
    timerfd_settime(descriptor, 0, &none, nullptr);
  }
#endif
}

void t_deadlineTimer::expired() {
#ifdef Q_OS_LINUX
  // Nothing to read: the timer was stopped or started again after the
  // descriptor became readable and before this ran.
  uint64_t expiries = 0;
  if (::read(descriptor, &expiries, sizeof expiries) != ssize_t(sizeof expiries)) return;
  if (!active) return;
  active = false;
  emit timeout();
#endif
}
