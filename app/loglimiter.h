#pragma once

// Keeps a repeated log line from flooding the activity log: the first
// occurrence is logged in full, the ones during the following minute are
// only counted and reported as one line when the minute ends; a minute
// without any ends the quiet period, and the next occurrence is logged in
// full again. The timer runs only while occurrences are held back, as a
// child of the owner's object so that it lives in the owner's thread.

#include <QtGlobal>
#include <functional>

class QObject;
class QTimer;

class t_logLimiter {
 public:
  static constexpr int kPeriodMs = 60000;  // [ms]

  // report(n): n occurrences were held back during the last period.
  t_logLimiter(QObject* owner, std::function<void(quint64)> report, int periodMs = kPeriodMs);

  // One occurrence: true when it is to be logged in full, false when it was
  // counted for the next report.
  bool admit();
  // One occurrence that is only counted, for an owner that logged its kind
  // in full already (the clock port's refused addresses): it opens a period
  // when none runs.
  void hold();

  t_logLimiter(const t_logLimiter&) = delete;
  t_logLimiter& operator=(const t_logLimiter&) = delete;

  quint64 heldBack() const { return held; }
  // Within a period that started with a logged occurrence.
  bool limiting() const;

 private:
  void periodEnded();

  QTimer* timer;  // child of the owner
  std::function<void(quint64)> report;
  quint64 held{};
};
