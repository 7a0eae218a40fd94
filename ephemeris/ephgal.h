#pragma once

#include "ephkepler.h"

struct Rtcm3GalEph;

// Galileo ephemeris: Keplerian elements and clock polynomial (Galileo OS SIS
// ICD, 5.1.1 and 5.1.3), from the RINEX 3 Galileo record of 8 lines. Epochs
// are in Galileo System Time, which is taken as GPS time; the GAL week is
// aligned with the GPS week (RINEX 3.04, A8).
class t_ephGal : public t_ephKepler {
 public:
  t_ephGal();

  // Data-source bits of the record (RINEX 3.04, Table A8).
  static constexpr int kSourceInavE1B = 1 << 0;
  static constexpr int kSourceFnavE5a = 1 << 1;
  static constexpr int kSourceInavE5b = 1 << 2;
  static constexpr int kClockE5aE1 = 1 << 8;  // af0-af2, toc, SISA refer to E5a/E1 (F/NAV)
  static constexpr int kClockE5bE1 = 1 << 9;  // af0-af2, toc, SISA refer to E5b/E1 (I/NAV)

  // Health bits (RINEX 3.04, Table A8; Galileo OS SIS ICD, 5.1.9.3).
  static constexpr int kE1bDataValidity = 1 << 0;
  static constexpr int kE1bHealth = 3 << 1;
  static constexpr int kE5aDataValidity = 1 << 3;
  static constexpr int kE5aHealth = 3 << 4;
  static constexpr int kE5bDataValidity = 1 << 6;
  static constexpr int kE5bHealth = 3 << 7;

  void stateAt(int week, double seconds, NEWMAT::ColumnVector& xc,
               NEWMAT::ColumnVector& vv) override;
  void parseLines(const QStringList& lines) override;
  // From an RTCM 1045 (F/NAV) or 1046 (I/NAV) message, its GST week resolved
  // against the reference time (GPS week, s of week), with the data-source
  // bits a RINEX record of the same message has: 1046 E1-B and E5b with the
  // E5b/E1 clock, 1045 E5a with the E5a/E1 clock. False for a PRN outside 1-36.
  bool fromRtcm3(const Rtcm3GalEph& message, int referenceWeek, double referenceSeconds);
  QByteArray rinexLines() const override;
  int issueOfData() const override { return standardIod(); }
  char system() const override { return 'E'; }
  int standardIod() const override { return truncateToInt(IODnav) & 0x3FF; }
  // The signals the clock refers to must be healthy and valid: for an I/NAV
  // record (clock E5b/E1) the E1-B and E5b status and data-validity bits
  // (0-2, 6-8); for an F/NAV record (clock E5a/E1) the E5a bits (3-5), the
  // only ones F/NAV carries. A record with neither clock bit is unhealthy.
  bool isHealthy() const override;
  bool isInav() const { return (dataSources() & kClockE5bE1) != 0; }
  // I/NAV 1, F/NAV 2, a record that names neither clock 3.
  int navMessage() const override { return isInav() ? 1 : isFnav() ? 2 : 3; }
  bool isFnav() const { return (dataSources() & kClockE5aE1) != 0; }
  int dataSources() const { return truncateToInt(dataSource); }
  int healthBits() const { return truncateToInt(health); }

  double IODnav{};      // issue of data, 10 bits
  double dataSource{};  // data-source bits as read
  double galWeek{};     // GAL week of toe, aligned with the GPS week
  double SISA{};        // [m] signal-in-space accuracy
  double health{};      // SV health bits as read
  double BGDe5aE1{};    // [s]
  double BGDe5bE1{};    // [s]
};
