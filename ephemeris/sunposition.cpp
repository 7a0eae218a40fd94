/*
 * Computes where the Sun stands in the Earth-fixed frame at a GPS time. The time is converted
 * twice: on the TT scale it gives the Sun's equatorial vector, on the UT1 scale the sidereal angle
 * that turns this vector into the rotating frame.
 */
#include "sunposition.h"

#include <cmath>

#include "gnsstime.h"

namespace {

constexpr double kDegree = kPi / 180.0;
constexpr double kAstronomicalUnit = 149597870700.0;  // [m], IAU 2012 Resolution B2
constexpr double kMjdJ2000 = 51544.5;                 // JD 2451545.0
constexpr double kDaysPerCentury = 36525.0;

}  // namespace

double julianCenturiesJ2000(int week, double seconds, double offset) {
  // With the GPS epoch at MJD 44244, week 1043 at second 0 gives -7300.5 + 7301 = 0.5 day.
  const double days = (kMjdGpsEpoch - kMjdJ2000) + 7.0 * week +
                      (seconds + offset) / kSecondsPerDay;
  return days / kDaysPerCentury;
}

double greenwichMeanSiderealTime(double ut1Centuries) {
  // Astronomical Almanac section B (IAU 1982), in degrees of the Julian day.
  const double t = ut1Centuries;
  const double days = t * kDaysPerCentury;
  const double degrees = 280.46061837 + 360.98564736629 * days +
                         t * t * (0.000387933 - t / 38710000.0);
  const double angle = std::fmod(degrees, 360.0) * kDegree;
  // fmod keeps the sign of its argument: one day before J2000 gives -80.5 deg, returned as 279.5
  // deg in radians.
  return angle < 0.0 ? angle + 2.0 * kPi : angle;
}

NEWMAT::ColumnVector sunPositionEcef(int week, double seconds, double gpsMinusUtc) {
  // Astronomical Almanac, low precision formulas for the Sun; n in days of
  // TT since J2000.0.
  const double n = julianCenturiesJ2000(week, seconds, kTtMinusGps) * kDaysPerCentury;
  const double meanLongitude = (280.460 + 0.9856474 * n) * kDegree;
  const double meanAnomaly = (357.528 + 0.9856003 * n) * kDegree;
  const double longitude = meanLongitude + (1.915 * std::sin(meanAnomaly) +
                                            0.020 * std::sin(2.0 * meanAnomaly)) * kDegree;
  const double obliquity = (23.439 - 0.0000004 * n) * kDegree;
  const double distance = (1.00014 - 0.01671 * std::cos(meanAnomaly) -
                           0.00014 * std::cos(2.0 * meanAnomaly)) * kAstronomicalUnit;

  // Equatorial, mean equator and equinox of date.
  const double xq = distance * std::cos(longitude);
  // The ecliptic latitude is taken as zero, so the obliquity alone splits the second ecliptic
  // component into y and z.
  const double yq = distance * std::cos(obliquity) * std::sin(longitude);
  const double zq = distance * std::sin(obliquity) * std::sin(longitude);

  // TT would be wrong here: at 18 leap seconds it runs 69.184 s ahead of UTC, about 0.29 deg of
  // Earth rotation.
  const double theta = greenwichMeanSiderealTime(julianCenturiesJ2000(week, seconds, -gpsMinusUtc));
  NEWMAT::ColumnVector sun(3);
  sun(1) = std::cos(theta) * xq + std::sin(theta) * yq;
  sun(2) = -std::sin(theta) * xq + std::cos(theta) * yq;
  sun(3) = zq;
  return sun;
}
