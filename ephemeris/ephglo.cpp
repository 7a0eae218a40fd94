#include "ephglo.h"

#include <cmath>

#include "glonassorbit.h"
#include "gnsstime.h"

namespace {

constexpr double kMaxStep = 10.0;  // [s] largest Runge-Kutta step

// Longest interval integrated in one request [s]. A broadcast state is good
// for minutes; a week of 10 s steps (about 60000) still returns in
// milliseconds, while a garbage time (years, NaN) would otherwise keep the
// engine thread integrating, with its table lock held, for minutes or for ever.
constexpr double kMaxIntegrationSpan = kSecondsPerWeek;

}  // namespace

void t_ephGlo::parseLines(const QStringList& lines) {
  t_lineReader line1(recordLine(lines, 0));
  readIdAndEpoch(line1);
  tauN = -line1.nextNumber();  // the record carries -TauN
  gammaN = line1.nextNumber();

  t_lineReader line2(recordLine(lines, 1));
  xPos = line2.nextNumber();
  xVel = line2.nextNumber();
  xAcc = line2.nextNumber();
  health = line2.nextNumber();

  t_lineReader line3(recordLine(lines, 2));
  yPos = line3.nextNumber();
  yVel = line3.nextNumber();
  yAcc = line3.nextNumber();
  frequencyNumber = line3.nextNumber();

  t_lineReader line4(recordLine(lines, 3));
  zPos = line4.nextNumber();
  zVel = line4.nextNumber();
  zAcc = line4.nextNumber();
  ageE = line4.nextNumber();

  stateSeconds = _epochSeconds;
  if (stateVector.Nrows() != 6) stateVector.ReSize(6);
  double* s = stateVector.Store();
  s[0] = 1000.0 * xPos;
  s[1] = 1000.0 * yPos;
  s[2] = 1000.0 * zPos;
  s[3] = 1000.0 * xVel;
  s[4] = 1000.0 * yVel;
  s[5] = 1000.0 * zVel;
}

// The second of the GPS day modulo 32: 5 bits that change with every
// half-hourly GLONASS record (tb is a multiple of 15 min).
int t_ephGlo::issueOfData() const {
  return truncateToInt(std::fmod(_epochSeconds, kSecondsPerDay)) & 31;
}

// Numerical integration of the broadcast state (GLONASS ICD, appendix A.3.1.2,
// without the luni-solar terms), continued from the last requested time.
void t_ephGlo::stateAt(int week, double seconds, NEWMAT::ColumnVector& xc,
                       NEWMAT::ColumnVector& vv) {
  // Callers pass 4 and 3 rows; smaller vectors are enlarged rather than
  // written past their end. Larger ones keep their other rows.
  if (xc.Nrows() < 4) xc.ReSize(4);
  if (vv.Nrows() < 3) vv.ReSize(3);
  if (stateVector.Nrows() != 6) {
    stateVector.ReSize(6);
    stateVector = 0.0;
  }
  double* pos = xc.Store();
  double* vel = vv.Store();

  const double weekOffset =
      week != _epochWeek ? (double(week) - double(_epochWeek)) * kSecondsPerWeek : 0.0;
  const double interval = seconds - stateSeconds + weekOffset;  // [s]
  double* state = stateVector.Store();

  bool usable = std::fabs(interval) <= kMaxIntegrationSpan;  // false for NaN
  if (usable) {
    const int steps = static_cast<int>(std::fabs(interval) / kMaxStep) + 1;
    const double step = interval / steps;
    for (int i = 0; i < steps; ++i) {
      glonassRk4Step(state, step);
      stateSeconds += step;
    }
    for (int i = 0; i < 6; ++i) usable = usable && std::isfinite(state[i]);
  }
  const double clock = gammaN * (seconds - _epochSeconds + weekOffset) - tauN;  // [s]
  if (!usable || !std::isfinite(clock)) {
    // Zero, as for a GPS record that cannot be used.
    for (int i = 0; i < 4; ++i) pos[i] = 0.0;
    for (int i = 0; i < 3; ++i) vel[i] = 0.0;
    return;
  }
  pos[0] = state[0];
  pos[1] = state[1];
  pos[2] = state[2];
  pos[3] = clock;
  vel[0] = state[3];
  vel[1] = state[4];
  vel[2] = state[5];
}
