#pragma once

#include "eph.h"

// GPS ephemeris: Keplerian elements and clock polynomial (IS-GPS-200).
class t_ephGPS : public t_eph {
 public:
  void stateAt(int week, double seconds, NEWMAT::ColumnVector& xc,
               NEWMAT::ColumnVector& vv) override;
  void parseLines(const QStringList& lines) override;
  int issueOfData() const override;
  char system() const override { return 'G'; }
  bool standardState(int week, double seconds, double position[3], double velocity[3],
                     double& clock) override;
  int standardIod() const override;
  bool isHealthy() const override { return health == 0.0; }

  double tot{};       // [s of week] transmission time of message
  double toc{};       // [s of week] clock reference time (= epochSeconds)
  double toe{};       // [s of week] ephemeris reference time
  double IODE{};
  double IODC{};
  double af0{};       // [s]
  double af1{};       // [s/s]
  double af2{};       // [s/s^2]
  double Crs{};       // [m]
  double deltaN{};    // [rad/s]
  double M0{};        // [rad]
  double Cuc{};       // [rad]
  double ecc{};
  double Cus{};       // [rad]
  double sqrtA{};     // [m^0.5]
  double Cic{};       // [rad]
  double OMEGA0{};    // [rad]
  double Cis{};       // [rad]
  double i0{};        // [rad]
  double Crc{};       // [m]
  double omega{};     // [rad]
  double OMEGADOT{};  // [rad/s]
  double IDOT{};      // [rad/s]
  double TGD{};       // [s]
  double accuracy{};  // [m] SV accuracy (URA)
  double health{};    // SV health, 6 bits (IS-GPS-200, 20.3.3.3.1.4); 0 = all signals OK
};
