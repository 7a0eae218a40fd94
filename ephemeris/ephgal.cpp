#include "ephgal.h"

#include <cmath>

#include "gnsstime.h"
#include "kepler.h"
#include "rtcm3eph.h"

namespace {

constexpr int kGstWeekOffset = 1024;              // GPS week - GST week (Galileo OS SIS ICD, 5.1.2)

// Signal-in-space accuracy of an index [m] (Galileo OS SIS ICD, 5.1.12,
// Table 89); spare values and 255 (no accuracy prediction available) as -1,
// as RINEX 3 writes NAPA.
double sisaMetres(int index) {
  if (index < 0) return -1.0;
  if (index <= 49) return 0.01 * index;
  if (index <= 74) return 0.5 + 0.02 * (index - 50);
  if (index <= 99) return 1.0 + 0.04 * (index - 75);
  if (index <= 125) return 2.0 + 0.16 * (index - 100);
  return -1.0;
}

}  // namespace

t_ephGal::t_ephGal() : t_ephKepler(kGalileoGM, kGalileoOmegaEarth) {}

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

bool t_ephGal::fromRtcm3(const Rtcm3GalEph& m, int referenceWeek, double referenceSeconds) {
  if (m.prn < 1 || m.prn > 36) return false;
  const int week = resolveWeek(m.week, 4096, m.toe, referenceWeek - kGstWeekOffset,
                               referenceSeconds) + kGstWeekOffset;
  satIdText = satelliteId('E', m.prn);
  fromRtcm3Orbit(m, week);
  IODnav = m.iodNav;
  galWeek = week;
  SISA = sisaMetres(m.sisaIndex);
  BGDe5aE1 = m.bgdE5aE1;
  BGDe5bE1 = m.bgdE5bE1;
  if (m.inav) {
    dataSource = kSourceInavE1B | kSourceInavE5b | kClockE5bE1;
    health = (m.e1bValidity & 1) | (m.e1bHealth & 3) << 1 | (m.e5bValidity & 1) << 6 |
             (m.e5bHealth & 3) << 7;
  } else {
    dataSource = kSourceFnavE5a | kClockE5aE1;
    health = (m.e5aValidity & 1) << 3 | (m.e5aHealth & 3) << 4;
  }
  return true;
}

// The spare field after the GAL week is left out, as the server sends it.
QByteArray t_ephGal::rinexLines() const {
  return rinexFirstLine({af0, af1, af2}) + rinexLine({IODnav, Crs, deltaN, M0}) +
         rinexLine({Cuc, ecc, Cus, sqrtA}) + rinexLine({toe, Cic, OMEGA0, Cis}) +
         rinexLine({i0, Crc, omega, OMEGADOT}) + rinexLine({IDOT, dataSource, galWeek}) +
         rinexLine({SISA, health, BGDe5aE1, BGDe5bE1}) + rinexLine({tot});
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
  const double relativity = -2.0 * std::sqrt(kGalileoGM) * sqrtA * ecc *
                            std::sin(state.eccentricAnomaly) / (kSpeedOfLight * kSpeedOfLight);
  usable = usable && std::isfinite(relativity);
  for (int i = 0; i < 3; ++i) {
    xc(i + 1) = usable ? state.position[i] : 0.0;
    vv(i + 1) = usable ? state.velocity[i] : 0.0;
  }
  xc(4) = usable ? clock + relativity : 0.0;
}
