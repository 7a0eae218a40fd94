#pragma once

// Physical and time constants used by more than one library: plain constexpr
// values without Qt, so that the codec (ssr/) uses the same ones. The Earth
// models differ by system (the interface documents fix GM and the rotation
// rate each for its own orbits), so each system keeps its own names here.

constexpr double kPi = 3.14159265358979323846;
constexpr double kSpeedOfLight = 299792458.0;  // [m/s] exact, IS-GPS-200 20.3.4.3, Galileo OS SIS ICD 5.1.1

// Time.
constexpr double kSecondsPerDay = 86400.0;    // [s]
constexpr double kSecondsPerWeek = 604800.0;  // [s] GPS week
constexpr int kMjdGpsEpoch = 44244;           // MJD of 1980-01-06
constexpr double kMoscowMinusUtc = 10800.0;   // [s] UTC(SU) = UTC + 3 h, GLONASS ICD 3.3.3

// GPS - UTC from the start of each UTC date on which it changed, since the
// GPS epoch (1980-01-06, when it was 0) (IERS Bulletin C).
struct t_leapSecond {
  int year, month, day;
  int gpsMinusUtc;  // [s]
};
inline constexpr t_leapSecond kLeapSeconds[] = {
    {1981, 7, 1, 1},  {1982, 7, 1, 2},  {1983, 7, 1, 3},  {1985, 7, 1, 4},  {1988, 1, 1, 5},
    {1990, 1, 1, 6},  {1991, 1, 1, 7},  {1992, 7, 1, 8},  {1993, 7, 1, 9},  {1994, 7, 1, 10},
    {1996, 1, 1, 11}, {1997, 7, 1, 12}, {1999, 1, 1, 13}, {2006, 1, 1, 14}, {2009, 1, 1, 15},
    {2012, 7, 1, 16}, {2015, 7, 1, 17}, {2017, 1, 1, 18},
};
// GPS - UTC now [s]: the last entry of the table.
constexpr double kGpsMinusUtc =
    kLeapSeconds[sizeof(kLeapSeconds) / sizeof(kLeapSeconds[0]) - 1].gpsMinusUtc;

// GPS orbits, WGS 84 (IS-GPS-200, 20.3.3.4.3).
constexpr double kGpsGM = 3.986005e14;               // [m^3/s^2]
constexpr double kGpsOmegaEarth = 7.2921151467e-5;   // [rad/s]

// Galileo orbits (Galileo OS SIS ICD, 5.1.1).
constexpr double kGalileoGM = 3.986004418e14;            // [m^3/s^2]
constexpr double kGalileoOmegaEarth = 7.2921151467e-5;   // [rad/s]

// GLONASS orbits, PZ-90 (GLONASS ICD 3.1.3, A.3.1.2).
constexpr double kPz90GM = 3.9860044e14;   // [m^3/s^2]
constexpr double kPz90J2 = 1.0826257e-3;   // second zonal harmonic (J2 = -C20)
constexpr double kPz90Radius = 6378136.0;  // [m] semi-major axis
constexpr double kPz90Omega = 7.292115e-5;  // [rad/s] Earth rotation rate
