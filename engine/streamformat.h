#pragma once

// What a stream's message format decides, one row per format: from which
// broadcast set and with which model the broadcast state is computed, the
// sign and basis of the orbit correction, the clock reference, the antenna
// reference, the IODs, the epoch time per system, the messages and the
// systems. Nothing else in the engine asks which format a stream has, so a
// new format is one row here and its message layouts in ssr/.

#include <QString>

#include "status.h"

// How the broadcast state of a satellite is computed. Every model is
// evaluated at most once per satellite and epoch, whatever the number of
// streams that use it.
enum class t_broadcastModel : int {
  // The newest record, the state of t_eph::stateAt: clock with the
  // relativistic term, GLONASS without lunisolar terms (4056/4057).
  newestRecord = 0,
  // The set a standard rover would use (t_ephTable::choose: healthy, within
  // the rover's age limits, plausible, the IOD hold-off), the state of
  // t_eph::standardState: broadcast clock polynomial only, the full GLONASS
  // model (RTCM 10403.3 SSR, IGS SSR v1.00).
  roverChoice = 1,
};
constexpr int kBroadcastModels = 2;

enum class t_orbitSign {
  preciseMinusBroadcast,  // 4056/4057
  broadcastMinusPrecise,  // RTCM SSR, IGS SSR: the rover adds the correction to its precise position
};

enum class t_orbitBasis {
  velocity,     // r, v and r x v, the along-track direction the velocity itself
  orthonormal,  // e_along = v/|v|, e_cross = unit(r x v), e_radial = e_along x e_cross
};

enum class t_antennaReference { centreOfMass, phaseCentre };

enum class t_iodRule {
  asBroadcast,  // the model's IOD as the record gives it
  low8Bits,     // IGS SSR carries 8 IOD bits for every system: Galileo's IODnav low 8 bits
};

enum class t_epochRule {
  gpsSecondsTruncated,  // whole GPS seconds of week, truncated
  gpsDayTruncated,      // whole GPS seconds of day, truncated (no GLONASS time-scale offset)
  gpsSecondsRounded,    // GPS seconds of week, rounded to the nearest second
  moscowDayRounded,     // seconds of the Moscow day (UTC + 3 h), rounded (RTCM SSR GLONASS)
};

// The message family the codec in ssr/ encodes.
enum class t_codec {
  clockOrbit4056,  // 4056 (GPS) and 4057 (GLONASS), combined orbit and clock
  rtcmSsr,         // 1060, 1066, 1243 combined; 1061, 1067, 1244 URA
  igsSsr,          // 4076 subtypes 23, 43, 63 combined; 27, 47, 67 URA
};

// Bit of a system index (kSysGps, kSysGlonass, kSysGalileo) in a system set.
constexpr unsigned systemBit(int system) { return 1u << unsigned(system); }
constexpr unsigned kGpsGlonass = systemBit(kSysGps) | systemBit(kSysGlonass);
constexpr unsigned kAllSystems = kGpsGlonass | systemBit(kSysGalileo);

struct t_streamFormat {
  const char* name;  // the setting's text, also shown to the operator
  t_broadcastModel model;
  t_orbitSign orbitSign;
  t_orbitBasis orbitBasis;
  // The GLONASS broadcast clock has no relativistic term; with this set the
  // clock correction carries the precise clock's periodic term -2 r.v/c
  // (the rover adds it itself for GPS and Galileo).
  bool glonassPeriodicClockTerm;
  t_antennaReference antenna;
  t_iodRule iod;
  t_epochRule epoch[kSysCount];  // per system index
  t_codec codec;
  bool uraMessages;  // URA messages follow the corrections when a URA is set
  unsigned systems;  // systems the messages carry (systemBit)

  bool carries(int system) const { return system >= 0 && (systems & systemBit(system)) != 0; }
};

// The rows, the first being the default.
const t_streamFormat* streamFormats(int* count);

// The format named by a format_N setting (case-insensitive, blanks around
// ignored): empty or "4056" for the 4056/4057 messages, "RTCM-SSR",
// "IGS-SSR". Null for any other text.
const t_streamFormat* findStreamFormat(const QString& setting);

// The IOD a stream of this format sends for the model's IOD.
int mappedIod(const t_streamFormat& format, int iod);

// The epoch field of a system's messages for GPS seconds of week [s].
double epochField(t_epochRule rule, double seconds);
