/*
 * Fills the shared Keplerian fields from text lines or a decoded RTCM 3 message, then evaluates
 * orbit and clock at a GPS time. The two count from separate origins: the orbit from the reference
 * time, the clock from toc in the epoch's week. After readOrbitLines the caller still has to call
 * setReferenceFromToe, as t_ephGPS::parseLines does; fromRtcm3Orbit does so itself.
 */
#include "ephkepler.h"

#include <cmath>

#include "gnsstime.h"
#include "kepler.h"
#include "rtcm3eph.h"

namespace {

constexpr double kUnknownTransmission = 0.9999e9;  // [s] RINEX 3.04, A6 and A8

}  // namespace

double t_ephKepler::readOrbitLines(const QStringList& lines) {
  t_lineReader line1(recordLine(lines, 0));
  readIdAndEpoch(line1);
  toc = epochGpsSeconds;
  af0 = line1.nextNumber();
  af1 = line1.nextNumber();
  af2 = line1.nextNumber();

  t_lineReader line2(recordLine(lines, 1));
  const double issueOfData = line2.nextNumber();
  Crs = line2.nextNumber();
  deltaN = line2.nextNumber();
  M0 = line2.nextNumber();

  t_lineReader line3(recordLine(lines, 2));
  Cuc = line3.nextNumber();
  ecc = line3.nextNumber();
  Cus = line3.nextNumber();
  sqrtA = line3.nextNumber();

  t_lineReader line4(recordLine(lines, 3));
  toe = line4.nextNumber();
  Cic = line4.nextNumber();
  OMEGA0 = line4.nextNumber();
  Cis = line4.nextNumber();

  t_lineReader line5(recordLine(lines, 4));
  i0 = line5.nextNumber();
  Crc = line5.nextNumber();
  omega = line5.nextNumber();
  OMEGADOT = line5.nextNumber();

  t_lineReader line6(recordLine(lines, 5));
  IDOT = line6.nextNumber();
  return issueOfData;
}

void t_ephKepler::fromRtcm3Orbit(const Rtcm3KeplerOrbit& m, int week) {
  // The week passed in belongs to toe, and toc may lie across a week change: toe 0 in week 2200
  // with toc 603900 means an epoch in week 2199.
  epochGpsWeek = nearWeek(week, m.toc, m.toe);
  epochGpsSeconds = m.toc;
  toc = m.toc;
  toe = m.toe;
  tot = kUnknownTransmission;
  af0 = m.af0;
  af1 = m.af1;
  af2 = m.af2;
  Crs = m.crs;
  deltaN = m.deltaN;
  M0 = m.m0;
  Cuc = m.cuc;
  ecc = m.ecc;
  Cus = m.cus;
  sqrtA = m.sqrtA;
  Cic = m.cic;
  OMEGA0 = m.omega0;
  Cis = m.cis;
  i0 = m.i0;
  Crc = m.crc;
  omega = m.omega;
  OMEGADOT = m.omegaDot;
  IDOT = m.idot;
  setReferenceFromToe(toe);
}

bool t_ephKepler::orbit(int week, double seconds, t_keplerState& state, double& clock) const {
  // Filled by position: the order must match the members of t_keplerElements, and swapped doubles
  // would still compile.
  const t_keplerElements elements{toe, M0, deltaN, ecc, sqrtA, OMEGA0, i0, omega, OMEGADOT,
                                  IDOT, Cuc, Cus, Crc, Crs, Cic, Cis};
  // Weeks count in full, without wrapping: reference 603000 s of week 2200, request 600 s of week
  // 2201, gives 604800 + 600 - 603000 = 2400 s.
  const double tk =
      (double(week) - referenceGpsWeek) * kSecondsPerWeek + seconds - referenceGpsSeconds;
  const double tc = (double(week) - epochGpsWeek) * kSecondsPerWeek + seconds - toc;  // [s]
  clock = af0 + af1 * tc + af2 * tc * tc;
  const bool usable = keplerState(elements, mu, earthRotation, tk, state) && std::isfinite(clock);
  if (!usable) {
    state = t_keplerState{};
    clock = 0.0;
  }
  return usable;
}

bool t_ephKepler::standardState(int week, double seconds, double position[3],
                                double velocity[3], double& clock) {
  t_keplerState state;
  const bool usable = orbit(week, seconds, state, clock);
  // Copied on failure too, so the caller then gets the zeros from orbit().
  for (int i = 0; i < 3; ++i) {
    position[i] = state.position[i];
    velocity[i] = state.velocity[i];
  }
  return usable;
}
