#pragma once

// Satellite antenna phase-centre offsets from an ANTEX 1.4 file, and the
// satellite body frame in which they are given.

#include <QString>
#include <newmat/newmat.h>

#include <optional>
#include <vector>

// A phase-centre offset from the centre of mass in the satellite body frame.
// ANTEX 1.4 gives satellite offsets in the NORTH / EAST / UP columns; for a
// satellite they are the body-frame x / y / z components.
struct t_antennaOffset {
  double x{};  // [m]
  double y{};  // [m]
  double z{};  // [m], toward the Earth for a nominally pointing satellite
};

// One frequency block of a satellite entry.
struct t_antexFrequency {
  char system{};   // 'G', 'R', 'E', ...
  int number{};    // ANTEX frequency number: G01, G02, R01, R02, E01, E07, ...
  t_antennaOffset offset;
};

// One satellite entry (START OF ANTENNA ... END OF ANTENNA).
struct t_antexSatellite {
  char system{};       // 'G', 'R', 'E', ...
  int number{};        // PRN or GLONASS slot
  double validFrom{};  // [s of continuous GPS time since 1980-01-06]
  double validUntil{}; // [s of continuous GPS time], +inf: open-ended
  std::vector<t_antexFrequency> frequencies;
};

class t_antex {
 public:
  // Reads the satellite entries of an ANTEX 1.4 file; receiver entries are
  // passed over. A malformed satellite entry, and an entry of any kind that
  // never ends (a truncated file), is skipped and counted. False
  // when the file cannot be opened or holds no usable satellite entry.
  // Reading stops after kMaxLines lines or kMaxEntries satellite entries.
  bool load(const QString& path);

  // The offset of one ANTEX frequency ('G', 1 for G01) of the entry of
  // satellite (system, number) valid at GPS week / seconds of week; none
  // when no entry is valid then or the entry lacks that frequency.
  std::optional<t_antennaOffset> frequencyOffset(char system, int number, char freqSystem,
                                                 int freqNumber, int week,
                                                 double seconds) const;

  // The ionosphere-free offset C1 * PCO(f1) + C2 * PCO(f2), with
  // C1 = f1^2 / (f1^2 - f2^2) and C2 = -f2^2 / (f1^2 - f2^2), for the
  // system's standard pair: GPS L1/L2 (G01/G02), GLONASS G1/G2 (R01/R02) of
  // frequency channel gloChannel (-7..+6; f1/f2 = 9/7 on every channel, so
  // the coefficients do not depend on it, but an invalid channel gives none),
  // Galileo E1/E5b (E01/E07). None for other systems, when no entry is valid
  // at the epoch, or when the entry lacks one of the two frequencies.
  std::optional<t_antennaOffset> ionosphereFreeOffset(char system, int number, int week,
                                                      double seconds,
                                                      int gloChannel = 0) const;

  // The entry of satellite (system, number) valid at continuous GPS time
  // gpsTime [s since 1980-01-06]; null when none is. Where windows overlap,
  // the entry that began last.
  const t_antexSatellite* entryAt(char system, int number, double gpsTime) const;

  const std::vector<t_antexSatellite>& satellites() const { return satelliteEntries; }
  int skippedEntries() const { return skippedCount; }

  static constexpr int kMaxLines = 2000000;
  static constexpr int kMaxEntries = 20000;
  static constexpr int kMaxFrequencies = 32;  // per entry
  static constexpr int kMaxLineLength = 4096; // [characters]

 private:
  std::optional<t_antennaOffset> ionosphereFreeOffsetAt(char system, int number, double gpsTime,
                                                        int gloChannel) const;
  void buildIndex();
  void buildIonosphereFree();

  // Systems an ANTEX satellite code can name (columns 21-23 of TYPE / SERIAL
  // NO) and the two-digit numbers after the letter: one slot per satellite.
  static constexpr char kSystems[] = "GRECJSI";
  static constexpr int kNumbersPerSystem = 100;
  static int slotOf(char system, int number);

  std::vector<t_antexSatellite> satelliteEntries;
  // Per slot, the entries of that satellite (indices into satelliteEntries) in
  // file order.
  std::vector<std::vector<int>> bySatellite;
  // The ionosphere-free offset of every entry (ionosphereFreeOffset): for
  // entry i from ionoFree[ionoFreeFirst[i]] on, one value, or for a GLONASS
  // entry one per channel from -7 on.
  std::vector<size_t> ionoFreeFirst;
  std::vector<std::optional<t_antennaOffset>> ionoFree;
  int skippedCount{};
};

// Ionosphere-free combination coefficients C1, C2 of a frequency pair [Hz].
struct t_ionoFreeCoefficients {
  double c1{};
  double c2{};
};
t_ionoFreeCoefficients ionosphereFreeCoefficients(double f1, double f2);

// The satellite body frame of a nominally yaw-steering satellite, ECEF unit
// vectors: e_z = -r/|r| (toward the Earth's centre), e_y = unit(e_z x e_s)
// with e_s the unit vector from the satellite to the Sun, e_x = e_y x e_z.
struct t_satelliteFrame {
  NEWMAT::ColumnVector ex;
  NEWMAT::ColumnVector ey;
  NEWMAT::ColumnVector ez;
};

// The frame for satellite position r and Sun position sun (both ECEF [m]).
// None when r is zero or non-finite, or when satellite, Earth and Sun are so
// nearly aligned that e_y is undefined.
std::optional<t_satelliteFrame> satelliteFrame(const NEWMAT::ColumnVector& r,
                                               const NEWMAT::ColumnVector& sun);

// The body-frame offset expressed in ECEF [m]: x e_x + y e_y + z e_z.
NEWMAT::ColumnVector toEcef(const t_satelliteFrame& frame, const t_antennaOffset& offset);

// The frame as plain arrays, for the satellites of an epoch without matrix
// temporaries: same values as satelliteFrame.
struct t_frameAxes {
  double ex[3]{};
  double ey[3]{};
  double ez[3]{};
};
bool satelliteAxes(const double r[3], const double sun[3], t_frameAxes& axes);

// The ionosphere-free phase-centre offset of satellite (system, number) in
// ECEF [m] at GPS week / seconds of week for broadcast position r [m]
// (ECEF), with the Sun from the low-precision solar ephemeris. Add it to the
// centre-of-mass position to get the antenna phase centre. None when the
// antenna file has no valid entry for the pair or the frame is undefined.
std::optional<NEWMAT::ColumnVector> phaseCentreOffsetEcef(const t_antex& antex, char system,
                                                          int number, int gloChannel,
                                                          const NEWMAT::ColumnVector& r,
                                                          int week, double seconds);
// The same with the Sun position sun [m] (ECEF) already known, for the
// satellites of one epoch, in plain arrays: offset [m] (ECEF) receives the
// result; false (offset untouched) where the overloads above give none.
bool phaseCentreOffsetEcef(const t_antex& antex, char system, int number, int gloChannel,
                           const double r[3], const double sun[3], int week, double seconds,
                           double offset[3]);
// The same with the Sun position sun [m] (ECEF) already known, for the
// satellites of one epoch.
std::optional<NEWMAT::ColumnVector> phaseCentreOffsetEcef(const t_antex& antex, char system,
                                                          int number, int gloChannel,
                                                          const NEWMAT::ColumnVector& r,
                                                          const NEWMAT::ColumnVector& sun,
                                                          int week, double seconds);
