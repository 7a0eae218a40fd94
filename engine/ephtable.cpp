#include "ephtable.h"

#include <QString>
#include <algorithm>
#include <cmath>

#include "eph.h"
#include "gnsstime.h"

namespace {

// The rover's age limits around the reference time (GPS 2 h, GLONASS 30 min,
// Galileo 4 h; Galileo only after its reference time) [s].
constexpr double kMaxAge[3] = {7200.0, 1800.0, 14400.0};
// A set whose broadcast position lies further from the precise one carries
// another satellite's data or is broken [m].
constexpr double kMaxBroadcastError = 100.0;

// Why a standard rover would not use the set at t [s since GPS week 0]:
// why is null for a usable one. silent: a routine reason that gets no
// activity line.
struct t_rejection {
  const char* why{};
  t_ephRejection reason{};
  bool silent{};
};

t_rejection rejection(const t_eph& eph, double t) {
  if (!eph.isHealthy()) return {"unhealthy", t_ephRejection::unhealthy, false};
  // Galileo messages after I/NAV (1), F/NAV above all: parsed, counted,
  // never a correction reference.
  if (eph.system() == 'E' && eph.navMessage() > 1) return {"F/NAV", t_ephRejection::fnav, true};
  // Sets age out in normal operation.
  const int system = systemIndex(eph.system());
  const double age = t - gpsTotal(eph.referenceWeek(), eph.referenceSeconds());
  if (system < 0 || age > kMaxAge[system])
    return {"outside the rover's age limit", t_ephRejection::tooOld, true};
  if (-age > kMaxAge[system] || (system == 2 && age <= 0.0))
    return {"outside the rover's age limit", t_ephRejection::notYetValid, true};
  return {};
}

double separation(const double a[3], const double b[3]) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                   (a[2] - b[2]) * (a[2] - b[2]));
}

}  // namespace

int t_ephTable::index(char system, int number) {
  const int s = systemIndex(system);
  if (s < 0 || number < 0 || number > 99) return -1;
  return s * 100 + number;
}

namespace {

// Two records of one set agree when their broadcast states at the reference
// time do, to well within what the formats' printed digits leave (RINEX
// records of 12 digits against RTCM 3 messages: below 0.1 mm).
bool sameState(t_eph& a, t_eph& b) {
  constexpr double kSamePosition = 0.001;  // [m]
  constexpr double kSameClock = 1e-11;     // [s] 3 mm
  double pa[3], va[3], ca = 0.0, pb[3], vb[3], cb = 0.0;
  const int week = b.referenceWeek();
  const double seconds = b.referenceSeconds();
  const bool usableA = a.standardState(week, seconds, pa, va, ca);
  const bool usableB = b.standardState(week, seconds, pb, vb, cb);
  if (usableA != usableB) return false;
  const double apart = std::hypot(pa[0] - pb[0], pa[1] - pb[1], pa[2] - pb[2]);
  return !(apart > kSamePosition) && !(std::fabs(ca - cb) > kSameClock);
}

}  // namespace

t_ephTable::t_added t_ephTable::counted(t_added result) {
  switch (result) {
    case t_added::duplicate: ++rejected[size_t(t_ephRejection::duplicate)]; break;
    case t_added::older: ++rejected[size_t(t_ephRejection::older)]; break;
    case t_added::future: ++rejected[size_t(t_ephRejection::futureDated)]; break;
    case t_added::unnamed: ++rejected[size_t(t_ephRejection::unnamed)]; break;
    case t_added::conflict: ++rejected[size_t(t_ephRejection::conflict)]; break;
    case t_added::stored: break;
  }
  return result;
}

t_ephTable::t_added t_ephTable::add(std::unique_ptr<t_eph> eph, double now) {
  const QString& id = eph->satId();
  // Only names of a system letter and two digits can match a satellite.
  if (id.size() != 3 || !id[1].isDigit() || !id[2].isDigit()) return counted(t_added::unnamed);
  const int i = index(char(id[0].unicode()), id.mid(1).toInt());
  if (i < 0) return counted(t_added::unnamed);
  if (gpsTotal(eph->epochWeek(), eph->epochSeconds()) > now + kMaxFuture)
    return counted(t_added::future);

  // A satellite's sets are grouped by navigation message in ascending order,
  // newest first within a group; a record is a duplicate or older only
  // against the sets of its own message.
  std::vector<t_ephSet>& list = table[size_t(i)];
  const int message = eph->navMessage();
  auto group = std::find_if(list.begin(), list.end(), [message](const t_ephSet& set) {
    return set.eph->navMessage() >= message;
  });
  if (group != list.end() && group->eph->navMessage() == message) {
    t_eph& newestSet = *group->eph;
    if (!eph->isLaterThan(newestSet)) {
      if (newestSet.isLaterThan(*eph)) return counted(t_added::older);
      return counted(newestSet.issueOfData() == eph->issueOfData() && !sameState(newestSet, *eph)
                         ? t_added::conflict
                         : t_added::duplicate);
    }
  }
  t_ephSet set;
  set.eph = std::move(eph);
  list.insert(group, std::move(set));
  // Beyond the newest two of the message, only a set still in use stays.
  size_t kept = 0;
  for (auto at = list.begin(); at != list.end();) {
    if (at->eph->navMessage() != message) {
      ++at;
      continue;
    }
    if (++kept > kMaxSetsPerSatellite || (kept > kSetsPerSatellite && !at->inUse))
      at = list.erase(at);
    else
      ++at;
  }
  return t_added::stored;
}

t_eph* t_ephTable::newest(char system, int number) {
  const int i = index(system, number);
  if (i < 0 || table[size_t(i)].empty()) return nullptr;
  return table[size_t(i)].front().eph.get();
}


t_chosenSet t_ephTable::choose(char system, int number, int week, double seconds,
                               const double precise[3], double iodDelay,
                               const std::function<void(const QByteArray&)>& log) {
  const int i = index(system, number);
  if (i < 0) return {};
  std::vector<t_ephSet>& sets = table[size_t(i)];
  const double t = gpsTotal(week, seconds);
  for (t_ephSet& set : sets)
    if (std::isnan(set.firstEpoch)) set.firstEpoch = t;

  // Whether the set is usable at t, with its state in out; one line for a
  // set rejected for the first time.
  const auto usable = [&](t_ephSet& set, t_chosenSet& out) {
    t_rejection r = rejection(*set.eph, t);
    double error = 0.0;  // [m]
    bool far = false;
    if (!r.why) {
      if (!set.eph->standardState(week, seconds, out.position, out.velocity, out.clock)) {
        r = {"no usable orbit", t_ephRejection::implausible, false};
      } else {
        error = separation(out.position, precise);
        far = !(error <= kMaxBroadcastError);
        if (far)
          r = {"broadcast orbit far from the precise one", t_ephRejection::implausible, false};
      }
    }
    if (!r.why) {
      out.eph = set.eph.get();
      return true;
    }
    // The silent reasons count once per set each; the others once per set
    // with their line, so that the count is what the log reports.
    const unsigned bit = 1u << unsigned(r.reason);
    if (r.silent && !(set.rejectionsCounted & bit)) {
      set.rejectionsCounted |= bit;
      ++rejected[size_t(r.reason)];
    }
    if (!r.silent && !set.rejectionLogged) {
      set.rejectionLogged = true;
      set.rejectionsCounted |= bit;
      ++rejected[size_t(r.reason)];
      const QByteArray detail = far ? " (" + QByteArray::number(error, 'f', 0) + " m)" : QByteArray();
      if (log)
        log("Ephemeris: " + set.eph->satId().toLatin1() + " IOD " +
            QByteArray::number(set.eph->standardIod()) + " not used: " + r.why + detail);
    }
    return false;
  };

  t_chosenSet chosen;
  size_t pick = 0;
  while (pick < sets.size() && !usable(sets[pick], chosen)) ++pick;
  if (pick == sets.size()) return {};
  // The hold-off: a new set that nobody referred to yet waits for iodDelay
  // after it was first seen, while the set in use until then stays usable.
  if (pick == 0 && iodDelay > 0.0 && !sets[0].inUse && t - sets[0].firstEpoch < iodDelay)
    for (size_t k = 1; k < sets.size(); ++k)
      if (sets[k].inUse) {
        t_chosenSet held;
        if (usable(sets[k], held)) {
          chosen = held;
          pick = k;
        }
        break;
      }
  for (t_ephSet& set : sets) set.inUse = false;
  sets[pick].inUse = true;
  return chosen;
}

t_chosenSet t_ephTable::referredSet(char system, int number, int week, double seconds,
                                    const std::function<bool(int)>& refers) const {
  const int i = index(system, number);
  if (i < 0) return {};
  const double t = gpsTotal(week, seconds);
  for (const t_ephSet& set : table[size_t(i)]) {
    if (!refers(set.eph->standardIod()) || rejection(*set.eph, t).why) continue;
    t_chosenSet out;
    if (!set.eph->standardState(week, seconds, out.position, out.velocity, out.clock)) continue;
    out.eph = set.eph.get();
    return out;
  }
  return {};
}
