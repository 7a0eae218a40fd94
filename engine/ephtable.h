#pragma once

// The broadcast ephemeris of every satellite heard of: the newest records,
// newest first. Owned and used by the engine thread alone.

#include <QByteArray>
#include <QtGlobal>
#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "epochrecord.h"
#include "status.h"

class t_eph;

// A record and what the table knows about it.
struct t_ephSet {
  std::unique_ptr<t_eph> eph;
  // [s since GPS week 0] the first clock epoch processed after the set
  // arrived; NaN until then. The hold-off counts from it.
  double firstEpoch{std::numeric_limits<double>::quiet_NaN()};
  bool inUse{};             // the set the standard streams referred to last
  bool rejectionLogged{};   // one log line per rejected set
  unsigned rejectionsCounted{};  // bit per t_ephRejection: each reason counts once per set
};

// The set a standard rover would use for a satellite at one epoch and its
// broadcast state as that rover computes it (t_eph::standardState).
struct t_chosenSet {
  t_eph* eph{};           // null: no kept set is usable
  double position[3]{};   // [m] Earth-fixed
  double velocity[3]{};   // [m/s]
  double clock{};         // [s] broadcast polynomial only
};

class t_ephTable {
 public:
  // duplicate: a set already kept (same satellite, message and epoch), as
  // two sources deliver it; conflict: the same satellite, message, epoch and
  // IOD as a kept set but another orbit or clock; neither is stored, the
  // first is kept.
  enum class t_added { stored, duplicate, older, future, unnamed, conflict };

  // Records kept per satellite and navigation message (t_eph::navMessage:
  // Galileo I/NAV and F/NAV apart, I/NAV first): the newest and the one
  // before it, and besides them the set the standard streams still refer to
  // during a hold-off (two new sets may arrive within one epoch).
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

  // The set a standard rover would use at GPS week/seconds: healthy, Galileo
  // I/NAV, within the rover's age limits, its broadcast position within
  // 100 m of the precise one [m]; the newest such set, or, during iodDelay
  // [s] after the newest was first seen, the set chosen until then while that
  // one is still usable (rovers that have not decoded the new set yet can
  // still apply the corrections). Called once per satellite and epoch, at
  // increasing times: the choice is remembered for the hold-off. The sets
  // are evaluated newest first and only as far as the choice needs, so the
  // older ones cost nothing outside a hold-off. A set rejected for a reason
  // that is not routine (anything but the age limit and F/NAV) gets one
  // activity line through log.
  t_chosenSet choose(char system, int number, int week, double seconds, const double precise[3],
                     double iodDelay, const std::function<void(const QByteArray&)>& log);

  // The set an upstream correction refers to at GPS week/seconds: usable as
  // for choose (healthy, Galileo I/NAV, within the rover's age limits; there
  // is no precise position to compare with) and of an IOD that refers
  // accepts (the correction's IOD against the set's standardIod in the
  // format's mapping); the newest such set with its state, eph null for none.
  // Changes nothing in the table.
  t_chosenSet referredSet(char system, int number, int week, double seconds,
                          const std::function<bool(int standardIod)>& refers) const;

  // Galileo F/NAV sets passed over by choose (each counted once).
  quint64 fnavSkipped() const { return rejected[size_t(t_ephRejection::fnav)]; }
  // Records not stored by add and sets passed over by choose, by reason:
  // a record once, a set once per reason; the reasons that choose logs are
  // counted as they are logged.
  const std::array<uint64_t, kEphRejectionCount>& rejections() const { return rejected; }

 private:
  static int index(char system, int number);
  t_added counted(t_added result);
  std::array<std::vector<t_ephSet>, 3 * 100> table;
  std::array<uint64_t, kEphRejectionCount> rejected{};
};
