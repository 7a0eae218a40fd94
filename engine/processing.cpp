#include "processing.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <cmath>
#include <limits>

#include "corrections.h"
#include "encoder.h"
#include "eph.h"
#include "ephtable.h"
#include "antex.h"
#include "sunposition.h"
#include "ephgal.h"
#include "ephglo.h"

namespace {

// The 6-bit satellite ID and the 8-bit IOD of a 4056/4057 message: a larger
// value would wrap into another satellite or another ephemeris.
constexpr int kMaxSatelliteId = 63;
constexpr int kMaxIod = 255;

constexpr int kGpsPerRecord = kSsrMaxSatsPerMessage;
constexpr int kGlonassPerRecord = std::min(kSsrMaxSatsPerMessage, kSsrMaxGlonassSats);
constexpr size_t kFrameBuffer = 2048;  // one record's frames: 31 GPS + 24 GLONASS need 1784

t_satCorrection correction(const t_preciseSat& sat, int iod, const t_radialAlongCross& rac,
                           double clock) {
  t_satCorrection line;
  line.system = sat.system;
  line.number = sat.number;
  line.iod = iod;
  line.radial = rac.radial;
  line.along = rac.alongTrack;
  line.cross = rac.crossTrack;
  line.clock = clock;
  return line;
}

bool fitsRecord(const SsrSatCorrection& slot) {
  return slot.id >= 0 && slot.id <= kMaxSatelliteId && slot.iod >= 0 && slot.iod <= kMaxIod &&
         fitsCorrectionField(slot.radial) && fitsCorrectionField(slot.alongTrack) &&
         fitsCorrectionField(slot.crossTrack) && fitsCorrectionField(slot.clockC0);
}

}  // namespace

int wholeSeconds(double seconds) {
  if (!std::isfinite(seconds) || std::fabs(seconds) >= double(std::numeric_limits<int>::max()))
    return 0;
  return int(seconds);
}

void computeStates(const t_epochRecord& epoch, t_ephTable& table, bool legacy,
                   t_epochStates& states) {
  states.week = epoch.week;
  states.seconds = epoch.seconds;
  states.sats.clear();
  for (const t_preciseSat& sat : epoch.sats) {
    t_satState state;
    state.precise = sat;
    state.newest = table.newest(sat.system, sat.number);
    if (!state.newest) continue;  // nothing to correct, nothing for the files
    if (legacy && sat.system != 'E') {
      states.xc = 0.0;
      states.vv = 0.0;
      state.newest->stateAt(epoch.week, epoch.seconds, states.xc, states.vv);
      for (int i = 0; i < 3; ++i) {
        state.legacyPosition[i] = states.xc(i + 1);
        state.legacyVelocity[i] = states.vv(i + 1);
      }
      state.legacyClock = states.xc(4);
      state.legacyValid = true;
    }
    states.sats.push_back(state);
  }
}

void legacyCorrections(const t_epochStates& states, bool etrf2000, t_streamEpoch& out) {
  const t_helmertParameters helmert = etrf2000Parameters(states.week);
  for (const t_satState& state : states.sats) {
    if (!state.legacyValid) continue;
    double position[3] = {state.precise.position[0], state.precise.position[1],
                          state.precise.position[2]};
    if (etrf2000) applyHelmert(helmert, position);
    const double difference[3] = {position[0] - state.legacyPosition[0],
                                  position[1] - state.legacyPosition[1],
                                  position[2] - state.legacyPosition[2]};
    const double clock = (state.precise.clock - state.legacyClock) * kSpeedOfLight;  // [m]
    const t_radialAlongCross rac =
        toRadialAlongCross(state.legacyPosition, state.legacyVelocity, difference);
    if (!rac.valid || !std::isfinite(clock)) continue;  // no usable broadcast geometry

    const t_satCorrection line = correction(state.precise, state.newest->issueOfData(), rac, clock);
    out.lines.push_back(line);

    SsrSatCorrection slot{};
    slot.id = line.number;
    slot.iod = line.iod;
    slot.clockC0 = clock;
    slot.radial = rac.radial;
    slot.alongTrack = rac.alongTrack;
    slot.crossTrack = rac.crossTrack;
    // A term beyond its field would reach users wrapped into a wrong value
    // (or another satellite); the operator still sees it in the correction log.
    if (!fitsRecord(slot)) continue;
    (line.system == 'G' ? out.gps : out.glonass).push_back(slot);
  }
}

void encodeLegacy(int seconds, t_streamEpoch& out) {
  const size_t gpsRecords = (out.gps.size() + kGpsPerRecord - 1) / kGpsPerRecord;
  const size_t glonassRecords = (out.glonass.size() + kGlonassPerRecord - 1) / kGlonassPerRecord;
  const size_t records = std::max(gpsRecords, glonassRecords);
  for (size_t k = 0; k < records; ++k) {
    SsrClockOrbit record{};
    record.gpsEpochTime = seconds;
    record.glonassEpochTime = seconds % 86400;
    record.hasClockData = 1;
    record.hasOrbitData = 1;
    record.orbitIndicator1 = 1;
    record.orbitIndicator2 = 0;
    for (size_t j = k * kGpsPerRecord; j < out.gps.size() && j < (k + 1) * kGpsPerRecord; ++j)
      record.sats[record.gpsSatCount++] = out.gps[j];
    for (size_t j = k * kGlonassPerRecord;
         j < out.glonass.size() && j < (k + 1) * kGlonassPerRecord; ++j)
      record.sats[kSsrGlonassOffset + record.glonassSatCount++] = out.glonass[j];

    unsigned char buffer[kFrameBuffer];
    const size_t n = encodeClockOrbit(record, 0, k + 1 < records ? 1 : 0, buffer, sizeof buffer);
    out.frames.insert(out.frames.end(), buffer, buffer + n);
  }
}

void appendLines(int week, double seconds, const t_streamEpoch& out, t_textBuffer& text) {
  for (const t_satCorrection& line : out.lines) {
    const char id[4] = {line.system, char('0' + line.number / 10 % 10),
                        char('0' + line.number % 10), 0};
    appendCorrectionLine(text, week, seconds, id, line.iod, line.clock, line.radial, line.along,
                         line.cross);
  }
}

// Standard formats ///////////////////////////////////////////////////////////

namespace {

// The rover's age limits around the reference time (GPS 2 h, GLONASS 30 min,
// Galileo 4 h; Galileo only after its reference time) [s].
constexpr double kMaxAge[3] = {7200.0, 1800.0, 14400.0};
// A set whose broadcast position lies further from the precise one carries
// another satellite's data or is broken [m].
constexpr double kMaxBroadcastError = 100.0;
// The GLONASS epoch field of RTCM SSR is Moscow time of day (UTC + 3 h).
constexpr double kMoscowMinusUtc = 10800.0;

const char* rejection(t_eph& eph, double t, bool& silent) {
  silent = false;
  if (!eph.isHealthy()) return "unhealthy";
  if (eph.system() == 'E') {
    const auto* gal = dynamic_cast<const t_ephGal*>(&eph);
    if (gal && !gal->isInav()) {
      silent = true;  // F/NAV: parsed, counted, never a correction reference
      return "F/NAV";
    }
  }
  const int system = systemIndex(eph.system());
  const double age = t - gpsTotal(eph.referenceWeek(), eph.referenceSeconds());
  if (system < 0 || std::fabs(age) > kMaxAge[system] || (system == 2 && age <= 0.0)) {
    silent = true;  // sets age out in normal operation
    return "outside the rover's age limit";
  }
  return nullptr;
}

double separation(const double a[3], const double b[3]) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                   (a[2] - b[2]) * (a[2] - b[2]));
}

}  // namespace

void computeStandardStates(t_epochStates& states, t_ephTable& table,
                           const t_standardOptions& options, quint64& fnavSkipped,
                           std::function<void(const QByteArray&)> log) {
  const double t = gpsTotal(states.week, states.seconds);
  // One Sun for every satellite frame of the epoch.
  double sun[3] = {};
  if (options.phaseCentre && options.antex) {
    const NEWMAT::ColumnVector s = sunPositionEcef(states.week, states.seconds);
    for (int k = 0; k < 3; ++k) sun[k] = s(k + 1);
  }
  for (t_satState& state : states.sats) {
    state.standardValid = false;
    state.apcValid = false;
    std::vector<t_ephSet>* sets = table.sets(state.precise.system, state.precise.number);
    if (!sets) continue;
    // Usable sets, newest first, with their states.
    struct t_candidate {
      t_ephSet* set;
      double position[3], velocity[3], clock;
    };
    t_candidate usable[t_ephTable::kMaxSetsPerSatellite];
    size_t count = 0;
    for (t_ephSet& set : *sets) {
      if (std::isnan(set.firstEpoch)) set.firstEpoch = t;
      bool silent = false;
      const char* why = rejection(*set.eph, t, silent);
      t_candidate c{&set, {}, {}, 0.0};
      QByteArray detail;
      if (!why) {
        if (!set.eph->standardState(states.week, states.seconds, c.position, c.velocity, c.clock)) {
          why = "no usable orbit";
        } else {
          const double error = separation(c.position, state.precise.position);
          if (!(error <= kMaxBroadcastError)) {
            why = "broadcast orbit far from the precise one";
            detail = " (" + QByteArray::number(error, 'f', 0) + " m)";
          }
        }
      }
      if (why) {
        if (silent && std::strcmp(why, "F/NAV") == 0 && !set.rejectionLogged) {
          set.rejectionLogged = true;
          ++fnavSkipped;
        }
        if (!silent && !set.rejectionLogged && log) {
          set.rejectionLogged = true;
          log("Ephemeris: " + set.eph->satId().toLatin1() + " IOD " +
              QByteArray::number(set.eph->standardIod()) + " not used: " + why + detail);
        }
        continue;
      }
      if (count < t_ephTable::kMaxSetsPerSatellite) usable[count++] = c;
    }
    if (count == 0) continue;
    // The hold-off: for iodDelay after a new set is first seen, rovers that
    // have not decoded it yet can still apply corrections that refer to the
    // set sent until then, while that one is usable.
    size_t pick = 0;
    if (options.iodDelay > 0.0 && usable[0].set == &sets->front() && !usable[0].set->inUse &&
        t - usable[0].set->firstEpoch < options.iodDelay)
      for (size_t i = 1; i < count; ++i)
        if (usable[i].set->inUse) {
          pick = i;
          break;
        }
    const t_candidate& chosen = usable[pick];
    for (t_ephSet& set : *sets) set.inUse = false;
    chosen.set->inUse = true;
    state.standardValid = true;
    state.standardIod = chosen.set->eph->standardIod();
    for (int k = 0; k < 3; ++k) {
      state.standardPosition[k] = chosen.position[k];
      state.standardVelocity[k] = chosen.velocity[k];
    }
    state.standardClock = chosen.clock;

    if (options.phaseCentre && options.antex) {
      int channel = 0;
      if (const auto* glo = dynamic_cast<const t_ephGlo*>(chosen.set->eph.get()))
        channel = glo->frequencyChannel();
      state.apcValid = phaseCentreOffsetEcef(*options.antex, state.precise.system,
                                             state.precise.number, channel, chosen.position,
                                             sun, states.week, states.seconds, state.apc);
    }
  }
}

void standardCorrections(const t_epochStates& states, const t_streamFormat& format,
                         bool etrf2000, t_streamEpoch& out, std::vector<int>* missingApc) {
  const t_helmertParameters helmert = etrf2000Parameters(states.week);
  for (const t_satState& state : states.sats) {
    if (!state.standardValid) continue;
    const int system = systemIndex(state.precise.system);
    if (system < 0 || (system == 2 && !format.galileo)) continue;
    double position[3] = {state.precise.position[0], state.precise.position[1],
                          state.precise.position[2]};
    if (etrf2000) applyHelmert(helmert, position);
    if (format.antennaPhaseCentre) {
      if (!state.apcValid) {
        if (missingApc) missingApc->push_back(system * 100 + state.precise.number);
        continue;
      }
      for (int k = 0; k < 3; ++k) position[k] += state.apc[k];
    }
    const double difference[3] = {state.standardPosition[0] - position[0],
                                  state.standardPosition[1] - position[1],
                                  state.standardPosition[2] - position[2]};
    const t_radialAlongCross rac = toStandardRadialAlongCross(
        state.standardPosition, state.standardVelocity, difference);
    double clock = (state.precise.clock - state.standardClock) * kSpeedOfLight;  // [m]
    if (system == 1) {
      // The GLONASS broadcast clock has no relativistic term; the precise
      // clock's periodic term -2 r.v/c^2 is the rover's to add.
      const double* r = state.standardPosition;
      const double* v = state.standardVelocity;
      clock -= 2.0 * (r[0] * v[0] + r[1] * v[1] + r[2] * v[2]) / kSpeedOfLight;
    }
    if (!rac.valid || !std::isfinite(clock)) continue;

    // IGS SSR carries 8 IOD bits for every system: Galileo's low 8 bits.
    const int iod =
        format.kind == t_formatKind::igsSsr ? (state.standardIod & 0xff) : state.standardIod;
    const t_satCorrection line = correction(state.precise, iod, rac, clock);
    out.lines.push_back(line);

    SsrSatCorrection sat{};
    sat.id = line.number;
    sat.iod = line.iod;
    sat.radial = line.radial;
    sat.alongTrack = line.along;
    sat.crossTrack = line.cross;
    sat.clockC0 = clock;
    out.standard[system].push_back(sat);
  }
}

int uraIndex(double mm) {
  for (int index = 1; index < 63; ++index) {
    const int cls = index >> 3;
    const int value = index & 7;
    const double sigma = std::pow(3.0, cls) * (1.0 + value / 4.0) - 1.0;  // [mm]
    if (sigma >= mm) return index;
  }
  return 63;
}

void encodeStandard(const t_epochStates& states, const t_streamFormat& format,
                    const t_standardHeader& header, t_streamEpoch& out) {
  const SsrFormat ssr = format.kind == t_formatKind::igsSsr ? SsrFormat::igs : SsrFormat::rtcm;
  constexpr SsrSystem kSystems[3] = {SsrSystem::gps, SsrSystem::glonass, SsrSystem::galileo};
  const double gpsSeconds = std::floor(states.seconds + 0.5);
  const int ura = header.uraMm > 0 ? uraIndex(header.uraMm) : 0;
  unsigned char buffer[16 * 1024];
  for (SsrKind kind : {SsrKind::combined, SsrKind::ura}) {
    if (kind == SsrKind::ura && header.uraMm <= 0) continue;
    for (int system = 0; system < 3; ++system) {
      std::vector<SsrSatCorrection>& sats = out.standard[system];
      if (sats.empty()) continue;
      SsrStdHeader h{};
      double epoch = std::fmod(gpsSeconds, 604800.0);
      if (ssr == SsrFormat::rtcm && system == 1)
        epoch = std::fmod(std::floor(states.seconds - kGpsMinusUtc + kMoscowMinusUtc + 0.5) +
                              604800.0,
                          86400.0);
      h.epochTime = uint32_t(epoch < 0.0 ? 0.0 : epoch);
      h.updateIndex = ssrUpdateIndex(header.spacing);
      h.iodSsr = header.iodSsr;
      h.providerId = header.providerId;
      h.solutionId = header.solutionId;
      h.refDatum = 0;
      if (kind == SsrKind::ura)
        for (SsrSatCorrection& sat : sats) sat.ura = ura;
      size_t skipped = 0;
      const size_t n = encodeSsrEpoch(ssr, kSystems[system], kind, h, sats.data(), sats.size(),
                                      buffer, sizeof buffer, &skipped);
      if (n == 0) continue;
      out.frames.insert(out.frames.end(), buffer, buffer + n);
    }
  }
}
