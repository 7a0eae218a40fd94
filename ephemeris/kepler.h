#pragma once

// Broadcast Keplerian orbit of GPS and Galileo (IS-GPS-200, 20.3.3.4.3;
// Galileo OS SIS ICD, 5.1.1): the user algorithm as receivers run it, with
// Kepler's equation solved by Newton iteration.

struct t_keplerElements {
  double toe{};       // [s of week] ephemeris reference time
  double M0{};        // [rad]
  double deltaN{};    // [rad/s]
  double ecc{};
  double sqrtA{};     // [m^0.5]
  double OMEGA0{};    // [rad]
  double i0{};        // [rad]
  double omega{};     // [rad]
  double OMEGADOT{};  // [rad/s]
  double IDOT{};      // [rad/s]
  double Cuc{}, Cus{};  // [rad]
  double Crc{}, Crs{};  // [m]
  double Cic{}, Cis{};  // [rad]
};

struct t_keplerState {
  double position[3]{};  // [m] Earth-fixed at the requested time
  double velocity[3]{};  // [m/s] Earth-fixed
  double eccentricAnomaly{};  // [rad]
};

// State tk seconds after toe, for a system's gravitational constant mu
// [m^3/s^2] and Earth rotation rate [rad/s]. False when the elements describe
// no closed orbit (A = 0, e outside [0, 1)) or the result is not finite.
bool keplerState(const t_keplerElements& elements, double mu, double earthRotation, double tk,
                 t_keplerState& state);
