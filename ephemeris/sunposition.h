#pragma once

// A low-precision solar ephemeris in Earth-fixed coordinates.
//
// The Sun's ecliptic longitude (mean equinox of date, aberration included)
// and distance come from the low-precision formulas of the Astronomical
// Almanac (section C, "Low precision formulas for the Sun"; 0.01 deg in
// longitude between 1950 and 2050). They are rotated into the Earth-fixed
// frame by the mean obliquity and the Greenwich mean sidereal time (IAU 1982,
// Astronomical Almanac section B). Nutation (<= 0.005 deg in right
// ascension), polar motion (< 0.0002 deg) and UT1 - UTC (< 0.004 deg) are
// left out. Direction accuracy: about 0.01 deg, 0.02 deg at worst, which
// moves a 1.5 m antenna offset by well under 1 mm.

#include <newmat/newmat.h>

#include "gnssconstants.h"

constexpr double kTtMinusGps = 51.184;   // [s], TT - TAI = 32.184 s, TAI - GPS = 19 s

// Julian centuries of 36525 days since J2000.0 (JD 2451545.0) for a GPS
// week / seconds of week, in the time scale GPS + offset [s].
double julianCenturiesJ2000(int week, double seconds, double offset);

// Greenwich mean sidereal time [rad, 0..2 pi) at UT1 given as Julian
// centuries since J2000.0 (IAU 1982).
double greenwichMeanSiderealTime(double ut1Centuries);

// The Sun in Earth-fixed coordinates (ECEF, the Earth's centre to the Sun's)
// [m] at GPS week / seconds of week; UTC = GPS - gpsMinusUtc, UT1 = UTC.
NEWMAT::ColumnVector sunPositionEcef(int week, double seconds,
                                     double gpsMinusUtc = kGpsMinusUtc);
