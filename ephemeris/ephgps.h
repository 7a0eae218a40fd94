#pragma once

#include "ephkepler.h"

// GPS ephemeris: Keplerian elements and clock polynomial (IS-GPS-200).
class t_ephGPS : public t_ephKepler {
 public:
  t_ephGPS();

  void stateAt(int week, double seconds, NEWMAT::ColumnVector& xc,
               NEWMAT::ColumnVector& vv) override;
  void parseLines(const QStringList& lines) override;
  int issueOfData() const override;
  char system() const override { return 'G'; }
  int standardIod() const override;
  bool isHealthy() const override { return health == 0.0; }

  double IODE{};
  double IODC{};
  double TGD{};       // [s]
  double accuracy{};  // [m] SV accuracy (URA)
  double health{};    // SV health, 6 bits (IS-GPS-200, 20.3.3.3.1.4); 0 = all signals OK
};
