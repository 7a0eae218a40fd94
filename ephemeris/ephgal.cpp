#include "ephgal.h"

#include <cmath>

#include "gnsstime.h"
#include "kepler.h"

namespace {

constexpr double kGM = 3.986004418e14;            // [m^3/s^2] Galileo OS SIS ICD, 5.1.1
constexpr double kOmegaEarth = 7.2921151467e-5;   // [rad/s] Galileo OS SIS ICD, 5.1.1
constexpr double kSpeedOfLight = 299792458.0;     // [m/s]

}  // namespace

t_ephGal::t_ephGal() : t_ephKepler(kGM, kOmegaEarth) {}

void t_ephGal::parseLines(const QStringList& lines) {
  IODnav = readOrbitLines(lines);

  t_lineReader line6(recordLine(lines, 5));
  line6.nextNumber();  // IDOT, read with the orbit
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
