#pragma once

#include "eph.h"

// GLONASS ephemeris: state vector and clock terms (GLONASS ICD), integrated
// on from the last requested time.
class t_ephGlo : public t_eph {
 public:
  t_ephGlo() : stateVector(6) { stateVector = 0.0; }

  void stateAt(int week, double seconds, NEWMAT::ColumnVector& xc,
               NEWMAT::ColumnVector& vv) override;
  void parseLines(const QStringList& lines) override;
  int issueOfData() const override;

  double stateSeconds{};              // [s from start of week epochWeek]
  NEWMAT::ColumnVector stateVector;   // X, Y, Z [m], VX, VY, VZ [m/s]
  double ageE{};                      // [days]
  double tauN{};                      // [s]
  double gammaN{};
  double xPos{}, xVel{}, xAcc{};      // [km], [km/s], [km/s^2]
  double yPos{}, yVel{}, yAcc{};
  double zPos{}, zVel{}, zAcc{};
  double health{};
  double frequencyNumber{};
};
