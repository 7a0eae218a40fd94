#include "ephglo.h"

#include <QDate>
#include <cmath>

#include "glonassorbit.h"
#include "gnsstime.h"
#include "rtcm3eph.h"

namespace {

constexpr double kMaxStep = 10.0;  // [s] largest Runge-Kutta step

// Longest interval integrated in one request [s]. A broadcast state is good
// for minutes; a week of 10 s steps (about 60000) still returns in
// milliseconds, while a garbage time (years, NaN) would otherwise keep the
// engine thread integrating, with its table lock held, for minutes or for ever.
constexpr double kMaxIntegrationSpan = kSecondsPerWeek;

// Fixed step of the rovers' integration of the broadcast state [s].
constexpr double kStandardStep = 60.0;
// Longest interval from tb for the standard state [s]: a rover uses a record
// for 30 min, plausibility checks may look a little further.
constexpr double kStandardMaxSpan = kSecondsPerDay;
constexpr double kSlot = 900.0;            // [s] tb raster
constexpr int kDaysPerFourYears = 1461;    // NT runs 1..1461 (GLONASS ICD, 4.5)
constexpr double kMjdFirstFourYears = 50083.0;  // 1996-01-01, start of N4 = 1

}  // namespace

void t_ephGlo::parseLines(const QStringList& lines) {
  t_lineReader line1(recordLine(lines, 0));
  readIdAndEpoch(line1);
  tauN = -line1.nextNumber();  // the record carries -TauN
  gammaN = line1.nextNumber();
  frameTime = line1.nextNumber();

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
  startState();
}

void t_ephGlo::startState() {
  stateSeconds = epochGpsSeconds;
  if (stateVector.Nrows() != 6) stateVector.ReSize(6);
  double* s = stateVector.Store();
  s[0] = 1000.0 * xPos;
  s[1] = 1000.0 * yPos;
  s[2] = 1000.0 * zPos;
  s[3] = 1000.0 * xVel;
  s[4] = 1000.0 * yVel;
  s[5] = 1000.0 * zVel;

  referenceGpsWeek = epochGpsWeek;
  referenceGpsSeconds = epochGpsSeconds;
  forward = t_node{};
  backward = t_node{};
  for (int i = 0; i < 6; ++i) forward.state[i] = backward.state[i] = s[i];

  // The rover's IOD of a RINEX record: the nearest 15-minute slot of the
  // epoch in Moscow time of day; an epoch less than 7.5 min before Moscow
  // midnight gives 96.
  const double utc = epochGpsSeconds - gpsMinusUtcAt(epochGpsWeek, epochGpsSeconds);
  const double moscowDay = std::fmod(std::fmod(utc + kMoscowMinusUtc, kSecondsPerDay) + kSecondsPerDay,
                                     kSecondsPerDay);
  tbSlot = truncateToInt(moscowDay / kSlot + 0.5);
}

bool t_ephGlo::fromRtcm3(const Rtcm3GloEph& m, int referenceWeek, double referenceSeconds) {
  // Slot 0 is "unknown"; slots above 24 are satellites outside the nominal
  // constellation that broadcast files list all the same (R25 on 2023-01-01).
  if (m.slot < 1 || m.tb > kSecondsPerDay / kSlot) return false;
  // Seconds since the GPS epoch, on the UTC scale (no leap seconds counted).
  const double utcOfDay = m.tb * kSlot - kMoscowMinusUtc;  // [s] may be negative
  double tbUtc = 0.0;
  if (m.additional && m.n4 >= 1 && m.nt >= 1 && m.nt <= kDaysPerFourYears) {
    const double mjd = kMjdFirstFourYears + (m.n4 - 1) * kDaysPerFourYears + (m.nt - 1);
    tbUtc = (mjd - kMjdGpsEpoch) * kSecondsPerDay + utcOfDay;
  } else {
    const double reference = referenceWeek * kSecondsPerWeek + referenceSeconds -
                             gpsMinusUtcAt(referenceWeek, referenceSeconds);
    tbUtc = std::floor((reference - utcOfDay) / kSecondsPerDay + 0.5) * kSecondsPerDay + utcOfDay;
  }
  // tk, the frame time, is the one within half a day of tb.
  const double tkOfDay = m.tkHours * 3600.0 + m.tkMinutes * 60.0 + m.tkHalfMinute * 30.0 - kMoscowMinusUtc;
  const double tkUtc =
      std::floor((tbUtc - tkOfDay) / kSecondsPerDay + 0.5) * kSecondsPerDay + tkOfDay;
  frameTime = tkUtc - std::floor(tkUtc / kSecondsPerWeek) * kSecondsPerWeek;

  const int utcWeek = int(std::floor(tbUtc / kSecondsPerWeek));
  const double gps = tbUtc + gpsMinusUtcAt(utcWeek, tbUtc - utcWeek * kSecondsPerWeek);
  epochGpsWeek = int(std::floor(gps / kSecondsPerWeek));
  epochGpsSeconds = gps - epochGpsWeek * kSecondsPerWeek;
  satIdText = satelliteId('R', m.slot);
  tauN = m.tauN;
  gammaN = m.gammaN;
  xPos = m.xPos;
  xVel = m.xVel;
  xAcc = m.xAcc;
  yPos = m.yPos;
  yVel = m.yVel;
  yAcc = m.yAcc;
  zPos = m.zPos;
  zVel = m.zVel;
  zAcc = m.zAcc;
  health = m.bn;
  frequencyNumber = m.channel - 7;
  ageE = m.en;
  startState();
  return true;
}

QByteArray t_ephGlo::rinexLines() const {
  return rinexFirstLine({-tauN, gammaN, frameTime}) + rinexLine({xPos, xVel, xAcc, health}) +
         rinexLine({yPos, yVel, yAcc, frequencyNumber}) + rinexLine({zPos, zVel, zAcc, ageE});
}

int t_ephGlo::frequencyChannel() const { return truncateToInt(frequencyNumber); }

bool t_ephGlo::standardState(int week, double seconds, double position[3], double velocity[3],
                             double& clock) {
  for (int i = 0; i < 3; ++i) position[i] = velocity[i] = 0.0;
  clock = 0.0;
  const double dt =
      (double(week) - referenceGpsWeek) * kSecondsPerWeek + seconds - referenceGpsSeconds;
  if (!(std::fabs(dt) <= kStandardMaxSpan)) return false;  // false for NaN too

  const double acceleration[3] = {1000.0 * xAcc, 1000.0 * yAcc, 1000.0 * zAcc};  // [m/s^2]
  const double step = dt < 0.0 ? -kStandardStep : kStandardStep;
  const int fullSteps = static_cast<int>(std::fabs(dt) / kStandardStep);
  t_node& node = dt < 0.0 ? backward : forward;
  if (node.steps > fullSteps) {
    // An earlier time than the node: start again from tb.
    node = t_node{};
    node.state[0] = 1000.0 * xPos;
    node.state[1] = 1000.0 * yPos;
    node.state[2] = 1000.0 * zPos;
    node.state[3] = 1000.0 * xVel;
    node.state[4] = 1000.0 * yVel;
    node.state[5] = 1000.0 * zVel;
  }
  for (; node.steps < fullSteps; ++node.steps) glonassFullRk4Step(node.state, step, acceleration);
  double state[6];
  for (int i = 0; i < 6; ++i) state[i] = node.state[i];
  const double rest = dt - fullSteps * step;  // [s]
  if (std::fabs(rest) > 1e-9) glonassFullRk4Step(state, rest, acceleration);

  const double c = -tauN + gammaN * dt;
  bool usable = std::isfinite(c) && (state[0] != 0.0 || state[1] != 0.0 || state[2] != 0.0);
  for (int i = 0; i < 6; ++i) usable = usable && std::isfinite(state[i]);
  if (!usable) return false;
  for (int i = 0; i < 3; ++i) {
    position[i] = state[i];
    velocity[i] = state[i + 3];
  }
  clock = c;
  return true;
}

// The second of the GPS day modulo 32: 5 bits that change with every
// half-hourly GLONASS record (tb is a multiple of 15 min).
int t_ephGlo::issueOfData() const {
  return truncateToInt(std::fmod(epochGpsSeconds, kSecondsPerDay)) & 31;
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
      week != epochGpsWeek ? (double(week) - double(epochGpsWeek)) * kSecondsPerWeek : 0.0;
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
  const double clock = gammaN * (seconds - epochGpsSeconds + weekOffset) - tauN;  // [s]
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
