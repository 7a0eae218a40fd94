/*
 * Recovers precise satellite positions and clocks by adding upstream corrections back onto the
 * broadcast state they refer to. For each satellite rebuildEpoch finds the format row, the
 * broadcast set and, if needed, the antenna offset, then leaves the arithmetic to rebuildSat. A
 * satellite that fails a step is counted and skipped without stopping the others. The output epoch
 * is overwritten on each call, while the counts keep adding up.
 */
#include "rebuild.h"

#include <cmath>

#include <newmat/newmat.h>

#include "antex.h"
#include "corrections.h"
#include "eph.h"
#include "ephglo.h"
#include "ephtable.h"
#include "streamformat.h"
#include "gnssconstants.h"
#include "sunposition.h"

namespace {

// Returns 0 for any other system, which rebuildEpoch counts as otherSystem.
char systemLetter(SsrSystem s) {
  switch (s) {
    case SsrSystem::gps: return 'G';
    case SsrSystem::glonass: return 'R';
    case SsrSystem::galileo: return 'E';
  }
  return 0;
}

}  // namespace

// The rows are looked up once and kept. Both names must exist in the format table, since the
// results are dereferenced directly.
const t_streamFormat& upstreamFormat(SsrFormat format) {
  static const t_streamFormat& igs = *findStreamFormat(QStringLiteral("IGS-SSR"));
  static const t_streamFormat& rtcm = *findStreamFormat(QStringLiteral("RTCM-SSR"));
  return format == SsrFormat::igs ? igs : rtcm;
}

bool rebuildSat(const SsrUpstreamSat& sat, const t_streamFormat& format, double t,
                const double position[3], const double velocity[3], double clock,
                const double* apcOffset, t_preciseSat& out) {
  double er[3], ea[3], ec[3];
  if (format.orbitBasis != t_orbitBasis::orthonormal ||
      !standardBasis(position, velocity, er, ea, ec))
    return false;
  const SsrSatCorrection& c = sat.correction;
  // Orbit and clock have separate reference times; a radial rate of 0.001 m/s that is 30 s old
  // adds 0.03 m.
  const double dto = t - sat.orbitTime;
  const double radial = c.radial + c.radialRate * dto;
  const double along = c.alongTrack + c.alongTrackRate * dto;
  const double cross = c.crossTrack + c.crossTrackRate * dto;
  const double dtc = t - sat.clockTime;
  double correction = c.clockC0 + c.clockC1 * dtc + c.clockC2 * dtc * dtc + c.highRateClock;  // [m]
  // Adds back the periodic term that streamCorrections subtracts.
  if (sat.system == SsrSystem::glonass && format.glonassPeriodicClockTerm)
    correction += 2.0 *
                  (position[0] * velocity[0] + position[1] * velocity[1] +
                   position[2] * velocity[2]) /
                  kSpeedOfLight;
  out.system = systemLetter(sat.system);
  out.number = c.id;
  // With broadcast minus precise, a radial correction of +0.5 m moves the position 0.5 m against
  // er.
  const double sign = format.orbitSign == t_orbitSign::broadcastMinusPrecise ? -1.0 : 1.0;
  for (int k = 0; k < 3; ++k) {
    out.position[k] = position[k] + sign * (radial * er[k] + along * ea[k] + cross * ec[k]);
    if (apcOffset) out.position[k] -= apcOffset[k];
  }
  out.clock = clock + correction / kSpeedOfLight;
  // On a non-finite result out has already been written, so the caller must discard it when this
  // returns false.
  return std::isfinite(out.clock) && std::isfinite(out.position[0]) &&
         std::isfinite(out.position[1]) && std::isfinite(out.position[2]);
}

void rebuildEpoch(const SsrUpstreamEpoch& epoch, const t_ephTable& table,
                  const t_rebuildOptions& options, t_epochRecord& out, t_rebuildCounts& counts) {
  // Time 1209700 s gives week 2 and 100 s; floor keeps the seconds from going negative.
  const double week = std::floor(epoch.time / kSecondsPerWeek);
  out.week = static_cast<int>(week);
  out.seconds = epoch.time - week * kSecondsPerWeek;
  out.sats.clear();
  double sun[3] = {};
  bool haveSun = false;  // one Sun per epoch, when a satellite needs it
  for (const SsrUpstreamSat& sat : epoch.sats) {
    const char system = systemLetter(sat.system);
    if (!system) {
      ++counts.otherSystem;
      continue;
    }
    const t_streamFormat& format = upstreamFormat(sat.format);
    const int iod = sat.correction.iod;
    // Each candidate's standard IOD is mapped by the row before comparing, because the upstream
    // sends the mapped value.
    const t_chosenSet set =
        table.referredSet(system, sat.correction.id, out.week, out.seconds,
                          [&](int standardIod) { return mappedIod(format, standardIod) == iod; });
    if (!set.eph) {
      ++counts.unknownSet;
      continue;
    }
    double apc[3] = {};
    // A reference set in the options overrides the format row.
    const bool phaseCentre =
        options.reference.value_or(format.antenna) == t_antennaReference::phaseCentre;
    if (phaseCentre) {
      if (!haveSun && options.antex) {
        const NEWMAT::ColumnVector s = sunPositionEcef(out.week, out.seconds);
        for (int k = 0; k < 3; ++k) sun[k] = s(k + 1);
        haveSun = true;
      }
      int channel = 0;
      // Satellites whose set is not a t_ephGlo keep channel 0.
      if (const auto* glo = dynamic_cast<const t_ephGlo*>(set.eph)) channel = glo->frequencyChannel();
      // Without antenna data the test stops here, so the unset Sun is never used.
      if (!options.antex ||
          !phaseCentreOffsetEcef(*options.antex, system, sat.correction.id, channel, set.position,
                                 sun, out.week, out.seconds, apc)) {
        ++counts.noGeometry;
        continue;
      }
    }
    t_preciseSat precise;
    if (!rebuildSat(sat, format, epoch.time, set.position, set.velocity, set.clock,
                    phaseCentre ? apc : nullptr, precise)) {
      ++counts.noGeometry;
      continue;
    }
    out.sats.push_back(precise);
    ++counts.rebuilt;
  }
}
