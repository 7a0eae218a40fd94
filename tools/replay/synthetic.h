#pragma once

// A small synthetic constellation with known errors, for trying ZEB without
// any real data: GPS satellites with plausible Keplerian elements, GLONASS
// satellites with plausible state vectors, written as a RINEX 3.04
// navigation file; and an SP3 file whose "precise" orbits and clocks are the
// broadcast ones (as ZEB computes them) plus fixed radial, along-track,
// cross-track and clock errors per satellite. ZEB's corrections must then
// give back exactly those errors.

#include <QDateTime>
#include <QString>
#include <QVector>

struct t_syntheticOptions {
  QDateTime start{QDate(2024, 3, 10), QTime(12, 0), Qt::UTC};  // first epoch, GPS time
  int epochs{120};
  int intervalSeconds{30};
};

// Injected error of one satellite: precise minus broadcast [m], in the
// directions in which ZEB projects its orbit differences (radial r/|r|,
// along-track v/|v|, cross-track (r x v)/|r x v|).
struct t_injectedError {
  QString satId;
  double radial{};      // [m]
  double alongTrack{};  // [m]
  double crossTrack{};  // [m]
  double clock{};       // [m] clock difference times the speed of light
};

QVector<t_injectedError> syntheticErrors();

// Writes <dir>/synthetic.rnx, <dir>/synthetic.sp3 and <dir>/injected.txt.
bool writeSyntheticInput(const QString& dir, const t_syntheticOptions& options, QString& error);

// Reads injected.txt as written above.
QVector<t_injectedError> readInjectedErrors(const QString& path);

// d such that (d.r/|r|, d.v/|v|, d.c/|c|) = (radial, along, cross), c = r x v.
// Returns false when r, v or c has no length.
bool orbitDifferenceFor(const double r[3], const double v[3], double radial, double along,
                        double cross, double d[3]);
