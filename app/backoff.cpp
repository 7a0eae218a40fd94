/*
 * failed() and reset() both invalidate the clock that connected() starts, so stable() stays false
 * until the next connection.
 */
#include "backoff.h"

#include <algorithm>

static_assert((1 << 8) == t_backoff::kLongestWaitSeconds, "exponent limit and longest wait agree");

int t_backoff::failed() {
  const int waitSeconds = 1 << exponent;
  exponent = std::min(exponent + 1, kMaxExponent);
  upClock.invalidate();
  return waitSeconds;
}

void t_backoff::connected() { upClock.start(); }

// isValid() must come first: elapsed() is undefined on an invalidated timer.
bool t_backoff::stable() const { return upClock.isValid() && upClock.elapsed() >= stableMs; }

void t_backoff::reset() {
  exponent = 0;
  upClock.invalidate();
}
