#pragma once

// The broadcast ephemeris of every satellite heard of: the newest records,
// newest first. Owned and used by the engine thread alone.

#include <QByteArray>
#include <array>
#include <limits>
#include <memory>
#include <vector>

#include "epochrecord.h"

class t_eph;

// A record and what the table knows about it.
struct t_ephSet {
  std::unique_ptr<t_eph> eph;
  // [s since GPS week 0] the first clock epoch processed after the set
  // arrived; NaN until then. The hold-off counts from it.
  double firstEpoch{std::numeric_limits<double>::quiet_NaN()};
  bool inUse{};             // the set the standard streams referred to last
  bool rejectionLogged{};   // one log line per rejected set
};

class t_ephTable {
 public:
  enum class t_added { stored, duplicate, older, future, unnamed };

  // Records kept per satellite: the newest and the one before it, and
  // besides them the set the standard streams still refer to during a
  // hold-off (two new sets may arrive within one epoch).
  static constexpr size_t kSetsPerSatellite = 2;
  static constexpr size_t kMaxSetsPerSatellite = kSetsPerSatellite + 1;
  // A record whose epoch lies further ahead of now is never stored: one such
  // record (a year 2099, say) would otherwise hold its satellite for the rest
  // of the run.
  static constexpr double kMaxFuture = 86400.0;  // [s]

  // Takes the record. now: GPS time [s since GPS week 0] of the newest clock
  // epoch, or of the system clock before the first one.
  t_added add(std::unique_ptr<t_eph> eph, double now);

  // The newest record (the 4056/4057 rule), or null.
  t_eph* newest(char system, int number);
  // All kept sets of a satellite, newest first; null for an unknown one.
  std::vector<t_ephSet>* sets(char system, int number);

 private:
  static int index(char system, int number);
  std::array<std::vector<t_ephSet>, 3 * 100> table;
};

// Seconds since the GPS epoch of a GPS week and seconds of week.
inline double gpsTotal(int week, double seconds) { return week * 604800.0 + seconds; }
