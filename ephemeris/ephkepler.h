#pragma once

// The broadcast record of a Keplerian orbit with a clock polynomial, as GPS
// and Galileo share it: the first line (epoch and af0..af2) and broadcast
// orbits 1 to 5 and the first field of orbit 6 (IDOT) have one layout in
// RINEX 3.04 (Tables A6 and A8), and the user algorithm is the same
// (IS-GPS-200, 20.3.3.4.3; Galileo OS SIS ICD, 5.1.1) with each system's
// constants.

#include "eph.h"

struct Rtcm3KeplerOrbit;
struct t_keplerState;

class t_ephKepler : public t_eph {
 public:
  // Kepler position and velocity; clock af0 + af1 tk + af2 tk^2 with
  // tk = t - toc, without the relativistic term.
  bool standardState(int week, double seconds, double position[3], double velocity[3],
                     double& clock) override;

  double tot{};       // [s of week] transmission time of message
  double toc{};       // [s of week] clock reference time (= epochSeconds)
  double toe{};       // [s of week] ephemeris reference time
  double af0{};       // [s]
  double af1{};       // [s/s]
  double af2{};       // [s/s^2]
  double Crs{};       // [m]
  double deltaN{};    // [rad/s]
  double M0{};        // [rad]
  double Cuc{};       // [rad]
  double ecc{};
  double Cus{};       // [rad]
  double sqrtA{};     // [m^0.5]
  double Cic{};       // [rad]
  double OMEGA0{};    // [rad]
  double Cis{};       // [rad]
  double i0{};        // [rad]
  double Crc{};       // [m]
  double omega{};     // [rad]
  double OMEGADOT{};  // [rad/s]
  double IDOT{};      // [rad/s]

 protected:
  // mu [m^3/s^2] and the Earth's rotation rate [rad/s] of the system.
  t_ephKepler(double mu, double earthRotation) : mu(mu), earthRotation(earthRotation) {}

  // Reads the shared fields; returns the first field of broadcast orbit 1,
  // the system's issue of data (GPS IODE, Galileo IODnav).
  double readOrbitLines(const QStringList& lines);

  // Takes the shared fields of an RTCM 3 message (1019, 1045/1046) for the
  // full GPS week that the caller resolved from the one sent: the epoch (toc),
  // toe, the clock polynomial, the orbit and the reference time; the
  // transmission time is unknown.
  void fromRtcm3Orbit(const Rtcm3KeplerOrbit& m, int week);

  // Kepler state and clock polynomial (no relativistic term) at GPS time;
  // false, with zeros, when the record gives no usable state.
  bool orbit(int week, double seconds, t_keplerState& state, double& clock) const;

  const double mu;
  const double earthRotation;
};
