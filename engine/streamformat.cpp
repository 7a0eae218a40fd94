#include "streamformat.h"

#include <cmath>
#include <iterator>
#include <limits>

#include "gnssconstants.h"

namespace {

using M = t_broadcastModel;
using S = t_orbitSign;
using B = t_orbitBasis;
using A = t_antennaReference;
using I = t_iodRule;
using E = t_epochRule;
using C = t_codec;

constexpr t_streamFormat kFormats[] = {
    // name, model, orbit sign, basis, GLONASS -2 r.v/c, antenna, IOD,
    // epoch G/R/E, codec, URA, systems
    {"4056", M::newestRecord, S::preciseMinusBroadcast, B::velocity, false, A::centreOfMass,
     I::asBroadcast, {E::gpsSecondsTruncated, E::gpsDayTruncated, E::gpsSecondsTruncated},
     C::clockOrbit4056, false, kGpsGlonass},
    // RTCM 10403.3 SSR refers corrections to the antenna phase centre; the
    // GLONASS epoch field is the Moscow time of day.
    {"RTCM-SSR", M::roverChoice, S::broadcastMinusPrecise, B::orthonormal, true, A::phaseCentre,
     I::asBroadcast, {E::gpsSecondsRounded, E::moscowDayRounded, E::gpsSecondsRounded},
     C::rtcmSsr, true, kAllSystems},
    // IGS SSR v1.00 refers them to the centre of mass, GPS seconds of week
    // for every system, 8 IOD bits.
    {"IGS-SSR", M::roverChoice, S::broadcastMinusPrecise, B::orthonormal, true, A::centreOfMass,
     I::low8Bits, {E::gpsSecondsRounded, E::gpsSecondsRounded, E::gpsSecondsRounded}, C::igsSsr,
     true, kAllSystems},
};

int wholeSecondsOf(double seconds) {
  if (!std::isfinite(seconds) || std::fabs(seconds) >= double(std::numeric_limits<int>::max()))
    return 0;
  return int(seconds);
}

}  // namespace

const t_streamFormat* streamFormats(int* count) {
  if (count) *count = int(std::size(kFormats));
  return kFormats;
}

const t_streamFormat* findStreamFormat(const QString& setting) {
  const QString text = setting.trimmed();
  if (text.isEmpty()) return &kFormats[0];
  for (const t_streamFormat& format : kFormats)
    if (text.compare(QLatin1String(format.name), Qt::CaseInsensitive) == 0) return &format;
  return nullptr;
}

int mappedIod(const t_streamFormat& format, int iod) {
  switch (format.iod) {
    case t_iodRule::low8Bits: return iod & 0xff;
    case t_iodRule::asBroadcast: break;
  }
  return iod;
}

double epochField(t_epochRule rule, double seconds) {
  switch (rule) {
    case t_epochRule::gpsSecondsTruncated: return wholeSecondsOf(seconds);
    case t_epochRule::gpsDayTruncated: return wholeSecondsOf(seconds) % 86400;
    case t_epochRule::gpsSecondsRounded: return std::fmod(std::floor(seconds + 0.5), kSecondsPerWeek);
    case t_epochRule::moscowDayRounded:  // RTCM SSR: Moscow time of day, UTC + 3 h
      return std::fmod(
          std::floor(seconds - kGpsMinusUtc + kMoscowMinusUtc + 0.5) + kSecondsPerWeek,
          kSecondsPerDay);
  }
  return 0.0;
}
