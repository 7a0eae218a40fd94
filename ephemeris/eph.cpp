#include "eph.h"

bool t_eph::isLaterThan(const t_eph& other) const {
  return _epochWeek > other._epochWeek ||
         (_epochWeek == other._epochWeek && _epochSeconds > other._epochSeconds);
}
