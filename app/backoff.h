#pragma once

// The wait between reconnection attempts of a client that must not hammer a
// server that is down or that accepts and drops at once: 1, 2, 4 ... 256 s,
// doubling per failed attempt, measured on the monotonic clock so a change
// of the system time neither shortens nor stretches it. A connection that
// proved good resets the wait to 1 s.
//
// The owner decides what a good connection is (an accepted upload that
// stayed up, a feed that delivered a whole record and stayed up); stable()
// answers the "stayed up" half from the clock started by connected().

#include <QElapsedTimer>
#include <QtGlobal>

class t_backoff {
 public:
  static constexpr int kLongestWaitSeconds = 256;  // 2^8 s

  // stableMs: how long a connection must stay up to count as good [ms].
  explicit t_backoff(qint64 stableMs = 1000) : stableMs(stableMs) {}

  // One more failed attempt: the wait before the next one [s]. The wait
  // after it doubles, up to kLongestWaitSeconds.
  int failed();
  // A connection was made: starts its clock. The wait is not reset yet; a
  // connection that is lost before it proves good counts as a failure.
  void connected();
  // Connected (since connected()) for at least stableMs.
  bool stable() const;
  // The connection proved good: the next failure waits 1 s again.
  void reset();
  // The wait the next failure would return [s].
  int nextWaitSeconds() const { return 1 << exponent; }

 private:
  static constexpr int kMaxExponent = 8;
  qint64 stableMs{};        // [ms]
  int exponent{};           // 0..kMaxExponent: the next failure waits 2^n s
  QElapsedTimer upClock;    // monotonic, since connected()
};
