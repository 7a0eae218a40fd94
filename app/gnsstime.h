#pragma once

// GPS time conventions: GPS week (full count since 1980-01-06, no roll-over)
// and seconds of week; Modified Julian Date; calendar date-times that are
// labels of GPS time, always with the UTC time-spec. Leap seconds only where a
// caller asks for GPS - UTC.

#include "gnssconstants.h"

class QDateTime;

// Seconds since the GPS epoch of a GPS week and seconds of week.
inline double gpsTotal(int week, double seconds) { return week * kSecondsPerWeek + seconds; }

// GPS - UTC [s] at a GPS time (week, seconds of week), from kLeapSeconds.
int gpsMinusUtcAt(int week, double seconds);
// GPS - UTC [s] at a UTC date-time, from kLeapSeconds.
int leapSecondsAt(const QDateTime& utc);

void toGpsWeekSeconds(const QDateTime& dt, int& week, double& seconds);
QDateTime fromGpsWeekSeconds(int week, double seconds);
void toMjdAndFraction(const QDateTime& dt, int& mjd, double& fraction);
double calendarToMjd(int year, int month, double day);
void mjdToGpsWeekSeconds(double mjd, int& week, double& seconds);
void calendarToGpsWeekSeconds(int year, int month, int day, int hour, int minute,
                              double second, int& week, double& seconds);
