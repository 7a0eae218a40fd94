#pragma once

#include "eph.h"

struct Rtcm3GloEph;

// GLONASS ephemeris: state vector and clock terms (GLONASS ICD), integrated
// on from the last requested time.
class t_ephGlo : public t_eph {
 public:
  t_ephGlo() : stateVector(6) { stateVector = 0.0; }

  void stateAt(int week, double seconds, NEWMAT::ColumnVector& xc,
               NEWMAT::ColumnVector& vv) override;
  void parseLines(const QStringList& lines) override;
  // From an RTCM 1020 message: tb and tk are Moscow times of day (UTC + 3 h);
  // the day is that of NT in the four-year interval N4 when the message
  // carries them, else the one that puts tb nearest the reference time (GPS
  // week, s of week). The epoch is tb in GPS time, as the server sends it.
  // False for slot 0 (unknown) or a tb beyond the day.
  bool fromRtcm3(const Rtcm3GloEph& message, int referenceWeek, double referenceSeconds);
  QByteArray rinexLines() const override;
  int issueOfData() const override;
  char system() const override { return 'R'; }
  // Fourth-order Runge-Kutta from tb in fixed 60 s steps and one last
  // partial step, as rovers integrate; nodes are kept per direction.
  bool standardState(int week, double seconds, double position[3], double velocity[3],
                     double& clock) override;
  int standardIod() const override { return tbSlot; }
  bool isHealthy() const override { return health == 0.0; }
  int frequencyChannel() const override;  // -7 ... +6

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
  double frameTime{};  // [s of UTC week] message frame time tk, as the record's first line gives it

 private:
  // After the fields are set: the integration state, the nodes, the IOD.
  void startState();

  struct t_node {
    int steps{};       // full steps taken from tb, in the node's direction
    double state[6]{};  // X, Y, Z [m], VX, VY, VZ [m/s]
  };
  t_node forward;
  t_node backward;
  int tbSlot{};
};
