// The settle timer of the clock port: one expiry per start, none after a
// stop (also when the expiry is already waiting to be read), a restart that
// replaces the earlier time.

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include "deadlinetimer.h"
#include "testsupport.h"

namespace {

constexpr qint64 kNsPerMs = 1000000;

// Events of this thread for ms milliseconds.
void runEvents(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

TEST(DeadlineTimer, ExpiresOncePerStart) {
  testsupport::ensureApplication();
  t_deadlineTimer timer;
  QSignalSpy expired(&timer, &t_deadlineTimer::timeout);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    timer.start(2 * kNsPerMs);
    EXPECT_TRUE(timer.isActive());
    QTRY_COMPARE_WITH_TIMEOUT(expired.count(), round + 1, 2000);
    EXPECT_FALSE(timer.isActive());
  }
  runEvents(50);
  EXPECT_EQ(expired.count(), 3);
}

TEST(DeadlineTimer, StoppedTimerStaysSilent) {
  testsupport::ensureApplication();
  struct t_case {
    const char* name;
    qint64 ns;
    int sleepMs;  // before the stop, without running events
  };
  const t_case cases[] = {
      {"stopped before its time", 20 * kNsPerMs, 0},
      // The expiry is there to be read, and the loop has not seen it yet.
      {"stopped after its time", 1, 10},
  };
  for (const t_case& c : cases) {
    SCOPED_TRACE(c.name);
    t_deadlineTimer timer;
    QSignalSpy expired(&timer, &t_deadlineTimer::timeout);
    timer.start(c.ns);
    if (c.sleepMs > 0) QThread::msleep(c.sleepMs);
    timer.stop();
    EXPECT_FALSE(timer.isActive());
    runEvents(60);
    EXPECT_EQ(expired.count(), 0);
    // Still usable after the stop.
    timer.start(1);
    QTRY_COMPARE_WITH_TIMEOUT(expired.count(), 1, 2000);
  }
}

TEST(DeadlineTimer, RestartReplacesTheEarlierTime) {
  testsupport::ensureApplication();
  t_deadlineTimer timer;
  QSignalSpy expired(&timer, &t_deadlineTimer::timeout);
  timer.start(60000 * kNsPerMs);  // a minute: never reached by this test
  timer.start(2 * kNsPerMs);
  QTRY_COMPARE_WITH_TIMEOUT(expired.count(), 1, 2000);
  runEvents(50);
  EXPECT_EQ(expired.count(), 1);
}
