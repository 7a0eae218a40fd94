#pragma once

#include "ephkepler.h"

struct Rtcm3GpsEph;

// GPS ephemeris: Keplerian elements and clock polynomial (IS-GPS-200).
class t_ephGPS : public t_ephKepler {
 public:
  t_ephGPS();

  void stateAt(int week, double seconds, NEWMAT::ColumnVector& xc,
               NEWMAT::ColumnVector& vv) override;
  void parseLines(const QStringList& lines) override;
  // From an RTCM 1019 message, its 10-bit week resolved against the
  // reference time (GPS week, s of week). False for a PRN outside 1-32.
  bool fromRtcm3(const Rtcm3GpsEph& message, int referenceWeek, double referenceSeconds);
  QByteArray rinexLines() const override;
  int issueOfData() const override;
  char system() const override { return 'G'; }
  int standardIod() const override;
  bool isHealthy() const override { return health == 0.0; }

  double IODE{};
  double IODC{};
  double TGD{};       // [s]
  double accuracy{};  // [m] SV accuracy (URA)
  double health{};    // SV health, 6 bits (IS-GPS-200, 20.3.3.3.1.4); 0 = all signals OK
  double codesOnL2{};
  double weekNumber{};   // GPS week of toe, as the record's sixth line gives it
  double l2pFlag{};
  double fitInterval{};  // [h]
};
