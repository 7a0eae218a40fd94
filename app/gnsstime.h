#pragma once

// GPS time conventions: GPS week (full count since 1980-01-06, no roll-over)
// and seconds of week; Modified Julian Date; calendar date-times that are
// labels of GPS time, always with the UTC time-spec. No leap seconds anywhere.

class QDateTime;

constexpr double kSecondsPerDay = 86400.0;
constexpr double kSecondsPerWeek = 604800.0;
constexpr int kMjdGpsEpoch = 44244;  // MJD of 1980-01-06

void toGpsWeekSeconds(const QDateTime& dt, int& week, double& seconds);
QDateTime fromGpsWeekSeconds(int week, double seconds);
void toMjdAndFraction(const QDateTime& dt, int& mjd, double& fraction);
double calendarToMjd(int year, int month, double day);
void mjdToGpsWeekSeconds(double mjd, int& week, double& seconds);
void calendarToGpsWeekSeconds(int year, int month, int day, int hour, int minute,
                              double second, int& week, double& seconds);
