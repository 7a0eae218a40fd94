#pragma once

// The precise state rebuilt from an upstream state-space epoch, exactly
// inverting the correction computation of the epoch processing with the
// conventions of the upstream's format row (RTCM-SSR, IGS-SSR): for each
// satellite the broadcast set its IOD names (the row's IOD mapping),
// evaluated at the epoch as a standard rover does; the orbit correction with
// its rates applied to the epoch (δ = δ0 + δ̇ (t − t0)) taken back out in the
// row's sign and basis (broadcast minus precise, e_along = v/|v|, e_cross =
// unit(r x v), e_radial = e_along x e_cross); the clock correction C = C0 +
// C1 (t − t0) + C2 (t − t0)² + the high-rate clock is c (precise − broadcast
// polynomial), minus 2 r·v/c for GLONASS where the row says so. Corrections
// referred to the antenna phase centre have the ionosphere-free phase-centre
// offset removed. The result is a precise epoch like a clock-port epoch:
// centre of mass, the upstream's frame, clock in seconds.

#include <cstdint>
#include <optional>

#include "epochrecord.h"
#include "streamformat.h"
#include "upstream.h"

class t_antex;
class t_ephTable;

struct t_rebuildOptions {
  // What the upstream orbit corrections refer to; by default what the
  // format's row says (RTCM SSR the antenna phase centre, IGS SSR the centre
  // of mass). Phase-centre offsets come from antex (null: no satellite with
  // corrections referred to the phase centre can be rebuilt).
  std::optional<t_antennaReference> reference;
  const t_antex* antex{};
};

struct t_rebuildCounts {
  uint64_t rebuilt{};
  uint64_t unknownSet{};    // the IOD names no usable set of the table
  uint64_t noGeometry{};    // the set gives no usable state, or no phase-centre offset
  uint64_t otherSystem{};   // not GPS, GLONASS or Galileo
};

// The format row whose conventions an upstream message family follows.
const t_streamFormat& upstreamFormat(SsrFormat format);

// One satellite from the broadcast state at the epoch (position [m], velocity
// [m/s], broadcast clock polynomial [s]) and, for corrections referred to the
// antenna phase centre, the offset [m] ECEF (null otherwise). False when the
// broadcast geometry gives no basis or the row's basis is not the standard
// one.
bool rebuildSat(const SsrUpstreamSat& sat, const t_streamFormat& format, double t,
                const double position[3], const double velocity[3], double clock,
                const double* apcOffset, t_preciseSat& out);

// The whole epoch: out receives its week, seconds and the satellites that
// could be rebuilt; the others are counted.
void rebuildEpoch(const SsrUpstreamEpoch& epoch, const t_ephTable& table,
                  const t_rebuildOptions& options, t_epochRecord& out, t_rebuildCounts& counts);
