/*
 * Converts between calendar dates, Modified Julian Dates and GPS week with seconds of week, and
 * looks up GPS - UTC in kLeapSeconds. Split calendar fields pass through calendarToMjd() and
 * mjdToGpsWeekSeconds(), while the QDateTime functions count days with QDate. Both lookups keep
 * the last entry already reached, so the table must stay in ascending order.
 */
#include "gnsstime.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <cmath>

namespace {
// Constructed on each use: constant, and safe from any thread.
QDate gpsEpochDate() { return QDate(1980, 1, 6); }
QDate mjdEpochDate() { return QDate(1858, 11, 17); }
}  // namespace

void toGpsWeekSeconds(const QDateTime& dt, int& week, double& seconds) {
  const QDate date = dt.date();
  week = static_cast<int>(gpsEpochDate().daysTo(date) / 7);
  // The GPS epoch was a Sunday, so Sunday has to become day 0 of the week: 7 % 7 = 0.
  const int dayOfWeek = date.dayOfWeek() % 7;  // Qt: Monday 1 .. Sunday 7
  seconds = dayOfWeek * kSecondsPerDay + dt.time().msecsSinceStartOfDay() / 1000.0;
}

QDateTime fromGpsWeekSeconds(int week, double seconds) {
  const int s = static_cast<int>(seconds);
  const int days = s / 86400;
  const QDate date = gpsEpochDate().addDays(7LL * week + days);
  const double remainder = seconds - days * kSecondsPerDay;
  const QTime time = QTime(0, 0).addMSecs(static_cast<int>(remainder * 1000.0));
  return QDateTime(date, time, Qt::UTC);
}

void toMjdAndFraction(const QDateTime& dt, int& mjd, double& fraction) {
  mjd = static_cast<int>(mjdEpochDate().daysTo(dt.date()));
  const QTime t = dt.time();
  fraction = (t.hour() + (t.minute() + (t.second() + t.msec() / 1000.0) / 60.0) / 60.0) / 24.0;
}

double calendarToMjd(int year, int month, double day) {
  // January and February count as months 13 and 14 of the year before, which puts the leap day at
  // the year's end. 1980-01-06 becomes 1979, month 13: 722829 - 679006 + 428 + 6 - 13 = 44244,
  // equal to kMjdGpsEpoch.
  if (month <= 2) {
    year -= 1;
    month += 12;
  }
  const int a = year / 100;
  const int b = 2 - a + a / 4;
  const double y = year * 365.25;
  const double yInt = y - std::fmod(y, 1.0);
  return yInt - 679006.0 + std::floor(30.6001 * (month + 1)) + day + b;
}

void mjdToGpsWeekSeconds(double mjd, int& week, double& seconds) {
  week = static_cast<int>(std::floor((mjd - kMjdGpsEpoch) / 7.0));
  seconds = (mjd - kMjdGpsEpoch - 7.0 * week) * kSecondsPerDay;
}

void calendarToGpsWeekSeconds(int year, int month, int day, int hour, int minute,
                              double second, int& week, double& seconds) {
  mjdToGpsWeekSeconds(calendarToMjd(year, month, day), week, seconds);
  seconds += hour * 3600.0 + minute * 60.0 + second;
}

int gpsMinusUtcAt(int week, double seconds) {
  int value = 0;
  for (const t_leapSecond& leap : kLeapSeconds) {
    int leapWeek = 0;
    double leapSeconds = 0.0;
    // The new value applies from UTC midnight, which is gpsMinusUtc seconds into the GPS day,
    // hence its use as the second. For 2017-01-01 that is week 1930, second 18: 17.5 s still
    // yields 17.
    calendarToGpsWeekSeconds(leap.year, leap.month, leap.day, 0, 0, leap.gpsMinusUtc, leapWeek,
                             leapSeconds);
    if (week > leapWeek || (week == leapWeek && seconds >= leapSeconds)) value = leap.gpsMinusUtc;
  }
  return value;
}

int leapSecondsAt(const QDateTime& utc) {
  int value = 0;
  for (const t_leapSecond& leap : kLeapSeconds)
    if (utc.date() >= QDate(leap.year, leap.month, leap.day)) value = leap.gpsMinusUtc;
  return value;
}
