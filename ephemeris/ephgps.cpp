#include "ephgps.h"

#include <algorithm>
#include <cmath>

#include "gnsstime.h"
#include "rtcm3eph.h"

namespace {

constexpr double kRelativityF = 4.442807633e-10;  // [s/m^0.5] |F|, IS-GPS-200, 20.3.3.3.3.1
constexpr double kKeplerTolerance = 0.001;        // [m] change of E times A

// GPS orbits (e < 0.03) converge in well under 10 passes. The cap only bites
// for input that is no orbit (e near or above 1, a huge A, NaN), where the
// fixed-point iteration need not converge and would otherwise never end.
constexpr int kKeplerMaxIterations = 100;

// Transmission time of a record that did not carry one (RINEX 3.04, A6).
constexpr double kFitShort = 4.0;  // [h] fit interval flag 0 (IS-GPS-200, 20.3.4.4)
constexpr double kFitLong = 6.0;   // [h] flag 1: more than 4 h, the shortest such interval

// Nominal URA of an accuracy index [m] (IS-GPS-200, 20.3.3.3.1.3): 2^(1+N/2)
// rounded to one decimal up to N = 6, 2^(N-2) above; 15 (no accuracy
// prediction) as 8192 m, as RINEX 3 writes it.
constexpr double kUraNominal[16] = {2.0,   2.8,   4.0,   5.7,    8.0,    11.3,   16.0,   32.0,
                                    64.0,  128.0, 256.0, 512.0,  1024.0, 2048.0, 4096.0, 8192.0};

}  // namespace

t_ephGPS::t_ephGPS() : t_ephKepler(kGpsGM, kGpsOmegaEarth) {}

void t_ephGPS::parseLines(const QStringList& lines) {
  // Codes on L2, GPS week and L2 P flag follow IDOT; the week is that of the
  // first line's epoch and is not read.
  IODE = readOrbitLines(lines);

  t_lineReader line6(recordLine(lines, 5));
  line6.nextNumber();  // IDOT, read with the orbit
  codesOnL2 = line6.nextNumber();
  weekNumber = line6.nextNumber();
  l2pFlag = line6.nextNumber();

  t_lineReader line7(recordLine(lines, 6));
  accuracy = line7.nextNumber();
  health = line7.nextNumber();
  TGD = line7.nextNumber();
  IODC = line7.nextNumber();

  t_lineReader line8(recordLine(lines, 7));
  tot = line8.nextNumber();
  fitInterval = line8.nextNumber();
  setReferenceFromToe(toe);
}

bool t_ephGPS::fromRtcm3(const Rtcm3GpsEph& m, int referenceWeek, double referenceSeconds) {
  if (m.prn < 1 || m.prn > 32) return false;
  const int week = resolveWeek(m.week, 1024, m.toe, referenceWeek, referenceSeconds);
  satIdText = satelliteId('G', m.prn);
  fromRtcm3Orbit(m, week);
  IODE = m.iode;
  IODC = m.iodc;
  TGD = m.tgd;
  accuracy = kUraNominal[m.uraIndex & 15];
  health = m.health;
  codesOnL2 = m.codeOnL2;
  weekNumber = week;
  l2pFlag = m.l2pFlag;
  fitInterval = m.fitFlag ? kFitLong : kFitShort;
  return true;
}

QByteArray t_ephGPS::rinexLines() const {
  return rinexFirstLine({af0, af1, af2}) + rinexLine({IODE, Crs, deltaN, M0}) +
         rinexLine({Cuc, ecc, Cus, sqrtA}) + rinexLine({toe, Cic, OMEGA0, Cis}) +
         rinexLine({i0, Crc, omega, OMEGADOT}) + rinexLine({IDOT, codesOnL2, weekNumber, l2pFlag}) +
         rinexLine({accuracy, health, TGD, IODC}) + rinexLine({tot, fitInterval});
}

int t_ephGPS::issueOfData() const { return truncateToInt(IODE); }

// User algorithm for ephemeris determination, IS-GPS-200, 20.3.3.4.3, with
// the time derivative of every step for the velocity. No Sagnac rotation:
// the state is in the Earth-fixed frame of the requested time.
void t_ephGPS::stateAt(int week, double seconds, NEWMAT::ColumnVector& xc,
                       NEWMAT::ColumnVector& vv) {
  if (xc.Nrows() < 4) xc.ReSize(4);
  if (vv.Nrows() < 3) vv.ReSize(3);
  double* pos = xc.Store();
  double* vel = vv.Store();
  std::fill(pos, pos + xc.Nrows(), 0.0);
  std::fill(vel, vel + vv.Nrows(), 0.0);

  const double a = sqrtA * sqrtA;  // [m]
  if (a == 0.0) return;
  const double e = ecc;
  // An eccentricity outside [0, 1) describes no closed orbit; the formulas
  // below would give NaN or infinity.
  if (!(e >= 0.0 && e < 1.0)) return;

  const double weekOffset =
      week != epochGpsWeek ? (double(week) - double(epochGpsWeek)) * kSecondsPerWeek : 0.0;
  const double tk = seconds - toe + weekOffset;  // [s] no reduction to half a week

  const double n0 = std::sqrt(kGpsGM / (a * a * a));  // [rad/s]
  const double n = n0 + deltaN;
  const double m = M0 + n * tk;  // [rad]

  double ea = m;  // eccentric anomaly [rad]
  for (int i = 0; i < kKeplerMaxIterations; ++i) {
    const double previous = ea;
    ea = m + e * std::sin(previous);
    if (!(std::fabs(ea - previous) * a > kKeplerTolerance)) break;
  }

  const double sinE = std::sin(ea);
  const double cosE = std::cos(ea);
  const double q = std::sqrt((1.0 + e) / (1.0 - e));
  const double tanHalfE = std::tan(ea / 2.0);
  const double v = 2.0 * std::atan(q * tanHalfE);  // true anomaly [rad]

  const double u0 = v + omega;  // argument of latitude [rad]
  const double s2 = std::sin(2.0 * u0);
  const double c2 = std::cos(2.0 * u0);
  const double r = a * (1.0 - e * cosE) + Crc * c2 + Crs * s2;  // [m]
  const double inc = i0 + IDOT * tk + Cic * c2 + Cis * s2;      // [rad]
  const double u = u0 + Cuc * c2 + Cus * s2;                    // [rad]
  const double sinU = std::sin(u);
  const double cosU = std::cos(u);
  const double xp = r * cosU;
  const double yp = r * sinU;

  const double node = OMEGA0 + (OMEGADOT - kGpsOmegaEarth) * tk - kGpsOmegaEarth * toe;  // [rad]
  const double sinNode = std::sin(node);
  const double cosNode = std::cos(node);
  const double sinI = std::sin(inc);
  const double cosI = std::cos(inc);

  const double x = xp * cosNode - yp * cosI * sinNode;
  const double y = xp * sinNode + yp * cosI * cosNode;
  const double z = yp * sinI;

  const double tc = seconds - toc + weekOffset;  // [s]
  const double clock = af0 + af1 * tc + af2 * tc * tc - kRelativityF * e * sqrtA * sinE;

  // Time derivatives [per s].
  // vDot = q / cos^2(E/2) / (1 + tan^2(v/2)) * k * n, with 1 / cos^2(E/2) =
  // 1 + tan^2(E/2) and tan(v/2) = q tan(E/2): no further trigonometric calls,
  // and no 0/0 where E/2 reaches 90 degrees.
  const double k = 1.0 / (1.0 - e * cosE);
  const double tanHalfV = q * tanHalfE;
  const double vDot = q * (1.0 + tanHalfE * tanHalfE) / (1.0 + tanHalfV * tanHalfV) * k * n;
  const double uDot = vDot + 2.0 * vDot * (Cus * c2 - Cuc * s2);
  const double nodeDot = OMEGADOT - kGpsOmegaEarth;
  const double iDot = IDOT + 2.0 * vDot * (Cis * c2 - Cic * s2);
  const double rDot = a * e * sinE * k * n + 2.0 * vDot * (Crs * c2 - Crc * s2);
  const double xpDot = rDot * cosU - r * sinU * uDot;
  const double ypDot = rDot * sinU + r * cosU * uDot;

  const double vx = cosNode * xpDot - cosI * sinNode * ypDot - xp * sinNode * nodeDot -
                    yp * cosI * cosNode * nodeDot + yp * sinI * sinNode * iDot;
  const double vy = sinNode * xpDot + cosI * cosNode * ypDot + xp * cosNode * nodeDot -
                    yp * cosI * sinNode * nodeDot - yp * sinI * cosNode * iDot;
  const double vz = sinI * ypDot + yp * cosI * iDot;

  // Values that are no number (an endless tk, NaN elements) leave the
  // all-zero result, like an unusable record.
  if (!(std::isfinite(x) && std::isfinite(y) && std::isfinite(z) && std::isfinite(clock) &&
        std::isfinite(vx) && std::isfinite(vy) && std::isfinite(vz)))
    return;

  pos[0] = x;
  pos[1] = y;
  pos[2] = z;
  pos[3] = clock;
  vel[0] = vx;
  vel[1] = vy;
  vel[2] = vz;
}

int t_ephGPS::standardIod() const { return truncateToInt(IODE) & 0xFF; }
