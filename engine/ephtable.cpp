#include "ephtable.h"

#include <QString>

#include "eph.h"

int t_ephTable::index(char system, int number) {
  const int s = systemIndex(system);
  if (s < 0 || number < 0 || number > 99) return -1;
  return s * 100 + number;
}

t_ephTable::t_added t_ephTable::add(std::unique_ptr<t_eph> eph, double now) {
  const QString& id = eph->satId();
  // Only names of a system letter and two digits can match a satellite.
  if (id.size() != 3 || !id[1].isDigit() || !id[2].isDigit()) return t_added::unnamed;
  const int i = index(char(id[0].unicode()), id.mid(1).toInt());
  if (i < 0) return t_added::unnamed;
  if (gpsTotal(eph->epochWeek(), eph->epochSeconds()) > now + kMaxFuture) return t_added::future;

  std::vector<t_ephSet>& list = table[size_t(i)];
  if (!list.empty()) {
    const t_eph& newestSet = *list.front().eph;
    if (!eph->isLaterThan(newestSet))
      return newestSet.isLaterThan(*eph) ? t_added::older : t_added::duplicate;
  }
  t_ephSet set;
  set.eph = std::move(eph);
  list.insert(list.begin(), std::move(set));
  // Beyond the newest two, only a set still in use stays.
  for (size_t i = list.size(); i-- > kSetsPerSatellite;)
    if (!list[i].inUse) list.erase(list.begin() + long(i));
  if (list.size() > kMaxSetsPerSatellite) list.pop_back();
  return t_added::stored;
}

t_eph* t_ephTable::newest(char system, int number) {
  const int i = index(system, number);
  if (i < 0 || table[size_t(i)].empty()) return nullptr;
  return table[size_t(i)].front().eph.get();
}

std::vector<t_ephSet>* t_ephTable::sets(char system, int number) {
  const int i = index(system, number);
  return i < 0 ? nullptr : &table[size_t(i)];
}
