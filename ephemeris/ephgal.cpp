#include "ephgal.h"

#include <cmath>

#include "gnsstime.h"
#include "kepler.h"

namespace {

constexpr double kGM = 3.986004418e14;            // [m^3/s^2] Galileo OS SIS ICD, 5.1.1
constexpr double kOmegaEarth = 7.2921151467e-5;   // [rad/s] Galileo OS SIS ICD, 5.1.1
constexpr double kSpeedOfLight = 299792458.0;     // [m/s]

}  // namespace

void t_ephGal::parseLines(const QStringList& lines) {
  t_lineReader line1(recordLine(lines, 0));
  readIdAndEpoch(line1);
  toc = _epochSeconds;
  af0 = line1.nextNumber();
  af1 = line1.nextNumber();
  af2 = line1.nextNumber();

  t_lineReader line2(recordLine(lines, 1));
  IODnav = line2.nextNumber();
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
  dataSource = line6.nextNumber();
  galWeek = line6.nextNumber();

  t_lineReader line7(recordLine(lines, 6));
  SISA = line7.nextNumber();
  health = line7.nextNumber();
  BGDe5aE1 = line7.nextNumber();
  BGDe5bE1 = line7.nextNumber();

  t_lineReader line8(recordLine(lines, 7));
  tot = line8.nextNumber();

  setReferenceFromToe(toe);
}

bool t_ephGal::isHealthy() const {
  const int bits = healthBits();
  if (isInav())
    return (bits & (kE1bDataValidity | kE1bHealth | kE5bDataValidity | kE5bHealth)) == 0;
  if (isFnav()) return (bits & (kE5aDataValidity | kE5aHealth)) == 0;
  return false;
}

bool t_ephGal::orbit(int week, double seconds, t_keplerState& state, double& clock) const {
  const t_keplerElements elements{toe, M0, deltaN, ecc, sqrtA, OMEGA0, i0, omega, OMEGADOT,
                                  IDOT, Cuc, Cus, Crc, Crs, Cic, Cis};
  const double tk = (double(week) - _referenceWeek) * kSecondsPerWeek + seconds - _referenceSeconds;
  const double tc = (double(week) - _epochWeek) * kSecondsPerWeek + seconds - toc;  // [s]
  clock = af0 + af1 * tc + af2 * tc * tc;
  const bool usable = keplerState(elements, kGM, kOmegaEarth, tk, state) && std::isfinite(clock);
  if (!usable) {
    state = t_keplerState{};
    clock = 0.0;
  }
  return usable;
}

bool t_ephGal::standardState(int week, double seconds, double position[3], double velocity[3],
                             double& clock) {
  t_keplerState state;
  const bool usable = orbit(week, seconds, state, clock);
  for (int i = 0; i < 3; ++i) {
    position[i] = state.position[i];
    velocity[i] = state.velocity[i];
  }
  return usable;
}

// The broadcast state with the relativistic clock term of Galileo's mu,
// -2 sqrt(mu A) e sin E / c^2 (Galileo OS SIS ICD, 5.1.4).
void t_ephGal::stateAt(int week, double seconds, NEWMAT::ColumnVector& xc,
                       NEWMAT::ColumnVector& vv) {
  if (xc.Nrows() < 4) xc.ReSize(4);
  if (vv.Nrows() < 3) vv.ReSize(3);
  t_keplerState state;
  double clock = 0.0;
  bool usable = orbit(week, seconds, state, clock);
  const double relativity = -2.0 * std::sqrt(kGM) * sqrtA * ecc *
                            std::sin(state.eccentricAnomaly) / (kSpeedOfLight * kSpeedOfLight);
  usable = usable && std::isfinite(relativity);
  for (int i = 0; i < 3; ++i) {
    xc(i + 1) = usable ? state.position[i] : 0.0;
    vv(i + 1) = usable ? state.velocity[i] : 0.0;
  }
  xc(4) = usable ? clock + relativity : 0.0;
}
