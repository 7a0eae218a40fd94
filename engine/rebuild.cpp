#include "rebuild.h"

#include <cmath>

#include <newmat/newmat.h>

#include "antex.h"
#include "corrections.h"
#include "eph.h"
#include "ephgal.h"
#include "ephglo.h"
#include "ephtable.h"
#include "sunposition.h"

namespace {

constexpr double kSecondsOfWeek = 604800.0;
// The rover's age limits around the reference time (GPS 2 h, GLONASS 30 min,
// Galileo 4 h; Galileo only after its reference time) [s].
constexpr double kMaxAge[3] = {7200.0, 1800.0, 14400.0};

char systemLetter(SsrSystem s) {
  switch (s) {
    case SsrSystem::gps: return 'G';
    case SsrSystem::glonass: return 'R';
    case SsrSystem::galileo: return 'E';
  }
  return 0;
}

}  // namespace

t_eph* correctionSet(t_ephTable& table, char system, int number, int iod, SsrFormat format,
                     double t) {
  const int index = systemIndex(system);
  std::vector<t_ephSet>* sets = index < 0 ? nullptr : table.sets(system, number);
  if (!sets) return nullptr;
  for (t_ephSet& set : *sets) {
    t_eph& eph = *set.eph;
    // IGS SSR carries 8 IOD bits for every system: Galileo's low 8.
    const int setIod = format == SsrFormat::igs ? (eph.standardIod() & 0xff) : eph.standardIod();
    if (setIod != iod || !eph.isHealthy()) continue;
    if (system == 'E') {
      const auto* gal = dynamic_cast<const t_ephGal*>(&eph);
      if (!gal || !gal->isInav()) continue;
    }
    const double age = t - gpsTotal(eph.referenceWeek(), eph.referenceSeconds());
    if (std::fabs(age) > kMaxAge[index] || (system == 'E' && age <= 0.0)) continue;
    return &eph;
  }
  return nullptr;
}

bool rebuildSat(const SsrUpstreamSat& sat, double t, const double position[3],
                const double velocity[3], double clock, const double* apcOffset,
                t_preciseSat& out) {
  double er[3], ea[3], ec[3];
  if (!standardBasis(position, velocity, er, ea, ec)) return false;
  const SsrSatCorrection& c = sat.correction;
  const double dto = t - sat.orbitTime;
  const double radial = c.radial + c.radialRate * dto;
  const double along = c.alongTrack + c.alongTrackRate * dto;
  const double cross = c.crossTrack + c.crossTrackRate * dto;
  const double dtc = t - sat.clockTime;
  double correction = c.clockC0 + c.clockC1 * dtc + c.clockC2 * dtc * dtc + c.highRateClock;  // [m]
  if (sat.system == SsrSystem::glonass)
    correction += 2.0 *
                  (position[0] * velocity[0] + position[1] * velocity[1] +
                   position[2] * velocity[2]) /
                  kSpeedOfLight;
  out.system = systemLetter(sat.system);
  out.number = c.id;
  for (int k = 0; k < 3; ++k) {
    out.position[k] = position[k] - (radial * er[k] + along * ea[k] + cross * ec[k]);
    if (apcOffset) out.position[k] -= apcOffset[k];
  }
  out.clock = clock + correction / kSpeedOfLight;
  return std::isfinite(out.clock) && std::isfinite(out.position[0]) &&
         std::isfinite(out.position[1]) && std::isfinite(out.position[2]);
}

void rebuildEpoch(const SsrUpstreamEpoch& epoch, t_ephTable& table,
                  const t_rebuildOptions& options, t_epochRecord& out, t_rebuildCounts& counts) {
  const double week = std::floor(epoch.time / kSecondsOfWeek);
  out.week = static_cast<int>(week);
  out.seconds = epoch.time - week * kSecondsOfWeek;
  out.sats.clear();
  double sun[3] = {};
  if (options.antennaPhaseCentre && options.antex) {
    const NEWMAT::ColumnVector s = sunPositionEcef(out.week, out.seconds);
    for (int k = 0; k < 3; ++k) sun[k] = s(k + 1);
  }
  for (const SsrUpstreamSat& sat : epoch.sats) {
    const char system = systemLetter(sat.system);
    if (!system) {
      ++counts.otherSystem;
      continue;
    }
    t_eph* eph = correctionSet(table, system, sat.correction.id, sat.correction.iod, sat.format,
                               epoch.time);
    if (!eph) {
      ++counts.unknownSet;
      continue;
    }
    double position[3], velocity[3], clock = 0.0;
    if (!eph->standardState(out.week, out.seconds, position, velocity, clock)) {
      ++counts.noGeometry;
      continue;
    }
    double apc[3] = {};
    if (options.antennaPhaseCentre) {
      int channel = 0;
      if (const auto* glo = dynamic_cast<const t_ephGlo*>(eph)) channel = glo->frequencyChannel();
      if (!options.antex ||
          !phaseCentreOffsetEcef(*options.antex, system, sat.correction.id, channel, position, sun,
                                 out.week, out.seconds, apc)) {
        ++counts.noGeometry;
        continue;
      }
    }
    t_preciseSat precise;
    if (!rebuildSat(sat, epoch.time, position, velocity, clock,
                    options.antennaPhaseCentre ? apc : nullptr, precise)) {
      ++counts.noGeometry;
      continue;
    }
    out.sats.push_back(precise);
    ++counts.rebuilt;
  }
}
