/*
 * Integrates GLONASS motion in the rotating Earth-fixed frame with two separate force models.
 * glonassDerivatives, behind glonassRk4Step and t_ephGlo::stateAt, has central gravity, the
 * oblateness term and frame rotation; fullDerivatives, behind glonassFullRk4Step and
 * t_ephGlo::standardState, uses other constants and adds the record's acceleration. The functions
 * keep no state between calls, and a negative step integrates backwards in time.
 */
#include "glonassorbit.h"

#include <cmath>

#include "gnssconstants.h"

namespace {

// Derived values of the equations of motion (GLONASS ICD, PZ-90), used as
// stored.
constexpr double kC = -2.633277576645831e25;  // [m^5/s^2] 1.5 * C20 * GM * ae^2, ae = 6378136 m, C20 = -1.08263e-3
constexpr double kOmega2 = 5.3174941173225e-9;  // [1/s^2] (7.292115e-5 rad/s)^2
constexpr double kTwoOmega = 0.0001458423;      // [rad/s] 2 * 7.292115e-5 rad/s

constexpr int kStateSize = 6;

}  // namespace

void glonassDerivatives(const double state[6], double derivative[6]) {
  const double x = state[0];
  const double y = state[1];
  const double z = state[2];
  const double vx = state[3];
  const double vy = state[4];
  const double vz = state[5];
  const double r2 = x * x + y * y + z * z;
  const double r = std::sqrt(r2);
  double kxy = 0.0;
  double kz = 0.0;
  // At the geocentre the field is undefined; a zero state (unreadable record)
  // then stays at rest instead of turning into NaN.
  if (r > 0.0) {
    const double r3 = r2 * r;
    const double r5 = r3 * r2;
    // z2r2 runs from 0 at the equator to 1 at the poles. As kC is negative, the factor 1
    // strengthens the pull at the equator, while 3 - 5 = -2 weakens it at a pole.
    const double z2r2 = z * z / r2;
    // The centrifugal term acts across the rotation axis, so kxy has it and kz does not.
    kxy = -kPz90GM / r3 + kC / r5 * (1.0 - 5.0 * z2r2) + kOmega2;
    kz = -kPz90GM / r3 + kC / r5 * (3.0 - 5.0 * z2r2);
  }
  derivative[0] = vx;
  derivative[1] = vy;
  derivative[2] = vz;
  derivative[3] = kxy * x + kTwoOmega * vy;
  derivative[4] = kxy * y - kTwoOmega * vx;
  derivative[5] = kz * z;
}

// The equations do not depend on time; the parameter is there to fit t_derivativeFunction. The
// result has six rows even for a shorter state, which rk4Step then detects as a size mismatch.
NEWMAT::ColumnVector glonassDerivatives(double /*time*/, const NEWMAT::ColumnVector& state) {
  NEWMAT::ColumnVector derivative(kStateSize);
  derivative = 0.0;
  if (state.Nrows() >= kStateSize) glonassDerivatives(state.Store(), derivative.Store());
  return derivative;
}

// One step of the classical Runge-Kutta method. Each element follows the
// same order of operations as glonassRk4Step below, so both give identical
// results for the GLONASS equations.
NEWMAT::ColumnVector rk4Step(double time, const NEWMAT::ColumnVector& state, double step,
                             t_derivativeFunction derivative) {
  NEWMAT::ColumnVector result = state;
  const int n = state.Nrows();
  if (!derivative || n == 0) return result;

  const double* y = state.Store();
  NEWMAT::ColumnVector k1 = derivative(time, state);
  // A derivative of another size would be read or written past its end below; the step is given up
  // and the state returned unchanged.
  if (k1.Nrows() != n) return result;
  NEWMAT::ColumnVector probe(n);
  for (int i = 0; i < n; ++i) {
    k1.Store()[i] *= step;
    probe.Store()[i] = y[i] + k1.Store()[i] / 2.0;
  }
  NEWMAT::ColumnVector k2 = derivative(time + step / 2.0, probe);
  if (k2.Nrows() != n) return result;
  for (int i = 0; i < n; ++i) {
    k2.Store()[i] *= step;
    probe.Store()[i] = y[i] + k2.Store()[i] / 2.0;
  }
  NEWMAT::ColumnVector k3 = derivative(time + step / 2.0, probe);
  if (k3.Nrows() != n) return result;
  for (int i = 0; i < n; ++i) {
    k3.Store()[i] *= step;
    probe.Store()[i] = y[i] + k3.Store()[i];
  }
  NEWMAT::ColumnVector k4 = derivative(time + step, probe);
  if (k4.Nrows() != n) return result;
  double* out = result.Store();
  for (int i = 0; i < n; ++i) {
    k4.Store()[i] *= step;
    // The k values are already multiplied by step, so the weights add up to 1: a constant rate of
    // 3 over 10 s gives 5 + 10 + 10 + 5 = 30.
    out[i] = y[i] + k1.Store()[i] / 6.0 + k2.Store()[i] / 3.0 + k3.Store()[i] / 3.0 +
             k4.Store()[i] / 6.0;
  }
  return result;
}

void glonassRk4Step(double state[6], double step) {
  double k1[kStateSize], k2[kStateSize], k3[kStateSize], k4[kStateSize], probe[kStateSize];
  glonassDerivatives(state, k1);
  for (int i = 0; i < kStateSize; ++i) {
    k1[i] *= step;
    probe[i] = state[i] + k1[i] / 2.0;
  }
  glonassDerivatives(probe, k2);
  for (int i = 0; i < kStateSize; ++i) {
    k2[i] *= step;
    probe[i] = state[i] + k2[i] / 2.0;
  }
  glonassDerivatives(probe, k3);
  for (int i = 0; i < kStateSize; ++i) {
    k3[i] *= step;
    probe[i] = state[i] + k3[i];
  }
  glonassDerivatives(probe, k4);
  for (int i = 0; i < kStateSize; ++i) {
    k4[i] *= step;
    // Keep this term order equal to rk4Step's: regrouping the sum can change the last bits and
    // break the promised identity. The state is overwritten here, after all four stages have used
    // it.
    state[i] = state[i] + k1[i] / 6.0 + k2[i] / 3.0 + k3[i] / 3.0 + k4[i] / 6.0;
  }
}

namespace {

// The full model of GLONASS ICD 5.1, 3.1.3 and A.3.1.2 (PZ-90.02 values), as
// rovers use it.
void fullDerivatives(const double s[6], const double acceleration[3], double d[6]) {
  // s and d must be different arrays, because d[0] to d[2] are written before s is last read.
  const double r2 = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
  d[0] = s[3];
  d[1] = s[4];
  d[2] = s[5];
  // Also true for NaN. The record's acceleration is dropped as well, so an all-zero state stays
  // exactly zero and standardState can reject it.
  if (!(r2 > 0.0)) {
    d[3] = d[4] = d[5] = 0.0;
    return;
  }
  const double r = std::sqrt(r2);
  const double r3 = r2 * r;
  const double j2 = 1.5 * kPz90J2 * kPz90GM * kPz90Radius * kPz90Radius / (r2 * r3);  // [1/s^2]
  const double z2 = 5.0 * s[2] * s[2] / r2;
  const double central = -kPz90GM / r3 - j2 * (1.0 - z2);
  const double omega2 = kPz90Omega * kPz90Omega;
  d[3] = (central + omega2) * s[0] + 2.0 * kPz90Omega * s[4] + acceleration[0];
  d[4] = (central + omega2) * s[1] - 2.0 * kPz90Omega * s[3] + acceleration[1];
  // Together with central this makes the oblateness factor 3 - z2, against 1 - z2 for x and y.
  d[5] = (central - 2.0 * j2) * s[2] + acceleration[2];
}

}  // namespace

void glonassFullRk4Step(double state[6], double step, const double acceleration[3]) {
  double k1[kStateSize], k2[kStateSize], k3[kStateSize], k4[kStateSize], probe[kStateSize];
  fullDerivatives(state, acceleration, k1);
  // Here the k values stay rates and are multiplied by step where used, unlike in glonassRk4Step.
  for (int i = 0; i < kStateSize; ++i) probe[i] = state[i] + k1[i] * step / 2.0;
  fullDerivatives(probe, acceleration, k2);
  for (int i = 0; i < kStateSize; ++i) probe[i] = state[i] + k2[i] * step / 2.0;
  fullDerivatives(probe, acceleration, k3);
  for (int i = 0; i < kStateSize; ++i) probe[i] = state[i] + k3[i] * step;
  fullDerivatives(probe, acceleration, k4);
  for (int i = 0; i < kStateSize; ++i)
    state[i] += (k1[i] + 2.0 * k2[i] + 2.0 * k3[i] + k4[i]) * step / 6.0;
}
