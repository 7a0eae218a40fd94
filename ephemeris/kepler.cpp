#include "kepler.h"

#include <cmath>

namespace {

// Newton's method converges quadratically; broadcast orbits (e < 0.1) need
// 3-4 passes. The cap bounds the loop for elements that are no orbit.
constexpr double kKeplerTolerance = 1e-13;  // [rad]
constexpr int kKeplerMaxIterations = 30;
// Longest |t - toe| [s]: a rover uses a set for hours; beyond a week the
// angles lose their meaning.
constexpr double kMaxSpan = 604800.0;

}  // namespace

bool keplerState(const t_keplerElements& k, double mu, double earthRotation, double tk,
                 t_keplerState& state) {
  state = t_keplerState{};
  const double a = k.sqrtA * k.sqrtA;  // [m]
  const double e = k.ecc;
  if (!(a > 0.0) || !(e >= 0.0 && e < 1.0) || !(std::fabs(tk) <= kMaxSpan)) return false;

  const double n = std::sqrt(mu / (a * a * a)) + k.deltaN;  // [rad/s]
  const double m = k.M0 + n * tk;                           // [rad]
  double ea = m;
  for (int i = 0; i < kKeplerMaxIterations; ++i) {
    const double step = (ea - e * std::sin(ea) - m) / (1.0 - e * std::cos(ea));
    ea -= step;
    if (!(std::fabs(step) > kKeplerTolerance)) break;
  }
  const double sinE = std::sin(ea);
  const double cosE = std::cos(ea);
  const double rootOneMinusE2 = std::sqrt(1.0 - e * e);

  const double u0 = std::atan2(rootOneMinusE2 * sinE, cosE - e) + k.omega;  // [rad]
  const double s2 = std::sin(2.0 * u0);
  const double c2 = std::cos(2.0 * u0);
  const double u = u0 + k.Cuc * c2 + k.Cus * s2;                        // [rad]
  const double r = a * (1.0 - e * cosE) + k.Crc * c2 + k.Crs * s2;      // [m]
  const double inc = k.i0 + k.IDOT * tk + k.Cic * c2 + k.Cis * s2;     // [rad]
  const double node = k.OMEGA0 + (k.OMEGADOT - earthRotation) * tk - earthRotation * k.toe;

  const double sinU = std::sin(u), cosU = std::cos(u);
  const double sinI = std::sin(inc), cosI = std::cos(inc);
  const double sinN = std::sin(node), cosN = std::cos(node);
  const double xp = r * cosU;
  const double yp = r * sinU;

  // Time derivatives [per s]: dE/dt = n / (1 - e cos E), dv/dt = dE/dt *
  // sqrt(1 - e^2) / (1 - e cos E).
  const double eDot = n / (1.0 - e * cosE);
  const double vDot = eDot * rootOneMinusE2 / (1.0 - e * cosE);
  const double uDot = vDot * (1.0 + 2.0 * (k.Cus * c2 - k.Cuc * s2));
  const double rDot = a * e * sinE * eDot + 2.0 * vDot * (k.Crs * c2 - k.Crc * s2);
  const double iDot = k.IDOT + 2.0 * vDot * (k.Cis * c2 - k.Cic * s2);
  const double nodeDot = k.OMEGADOT - earthRotation;
  const double xpDot = rDot * cosU - yp * uDot;
  const double ypDot = rDot * sinU + xp * uDot;

  double* p = state.position;
  double* v = state.velocity;
  p[0] = xp * cosN - yp * cosI * sinN;
  p[1] = xp * sinN + yp * cosI * cosN;
  p[2] = yp * sinI;
  v[0] = xpDot * cosN - ypDot * cosI * sinN + yp * sinI * sinN * iDot - p[1] * nodeDot;
  v[1] = xpDot * sinN + ypDot * cosI * cosN - yp * sinI * cosN * iDot + p[0] * nodeDot;
  v[2] = ypDot * sinI + yp * cosI * iDot;
  state.eccentricAnomaly = ea;
  for (int i = 0; i < 3; ++i)
    if (!std::isfinite(p[i]) || !std::isfinite(v[i])) {
      state = t_keplerState{};
      return false;
    }
  return std::isfinite(ea);
}
