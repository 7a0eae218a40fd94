/*
 * Turns one epoch of precise satellite states into the corrections, encoded messages and text
 * lines of the streams. addModelUse first gathers what the streams ask of the broadcast models;
 * computeStates then fills t_epochStates once per epoch, so streams share the table lookups. For a
 * stream, streamCorrections appends to out.lines, which encodeEpoch packs into out.frames and
 * appendLines writes as text. Lines, frames and the outOfRange count are added to and not reset
 * here, so the caller clears the t_streamEpoch between epochs.
 */
#include "processing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "antex.h"
#include "corrections.h"
#include "encoder.h"
#include "eph.h"
#include "ephtable.h"
#include "gnssconstants.h"
#include "sunposition.h"
#include "textbuffer.h"

namespace {

// The 6-bit satellite ID and the 8-bit IOD of a 4056/4057 message: a larger
// value would wrap into another satellite or another ephemeris.
constexpr int kMaxSatelliteId = 63;
constexpr int kMaxIod = 255;

constexpr int kGpsPerRecord = kSsrMaxSatsPerMessage;
constexpr int kGlonassPerRecord = std::min(kSsrMaxSatsPerMessage, kSsrMaxGlonassSats);
constexpr size_t kFrameBuffer = 2048;  // one record's frames: 31 GPS + 24 GLONASS need 1784

// The iod is already mapped for the format and the clock is in metres, because messageSat copies
// both unchanged into the codec's record.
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

// The codec's record of one correction line.
SsrSatCorrection messageSat(const t_satCorrection& line) {
  // Fields not set below keep their defaults; encodeStandardMessages writes ura later, just before
  // the URA messages.
  SsrSatCorrection sat{};
  sat.id = line.number;
  sat.iod = line.iod;
  sat.radial = line.radial;
  sat.alongTrack = line.along;
  sat.crossTrack = line.cross;
  sat.clockC0 = line.clock;
  return sat;
}

// One term that does not fit rejects the whole satellite, so a record never carries a partial
// correction.
bool fitsRecord(const SsrSatCorrection& slot) {
  return slot.id >= 0 && slot.id <= kMaxSatelliteId && slot.iod >= 0 && slot.iod <= kMaxIod &&
         fitsCorrectionField(slot.radial) && fitsCorrectionField(slot.alongTrack) &&
         fitsCorrectionField(slot.crossTrack) && fitsCorrectionField(slot.clockC0);
}

}  // namespace

// Call once per stream: systems are OR-ed together, so a GPS stream and a GLONASS stream on one
// model leave both bits set. The phase-centre flag belongs to the model, not to a system, and once
// set it stays set.
void addModelUse(const t_streamFormat& format, unsigned systems, t_stateOptions& options) {
  t_modelUse& use = options.models[size_t(format.model)];
  use.systems |= systems & format.systems;
  use.phaseCentre = use.phaseCentre || format.antenna == t_antennaReference::phaseCentre;
}

namespace {

// The 4056/4057 model: the newest record's state.
void newestRecordState(const t_epochStates& states, t_satState& state, NEWMAT::ColumnVector& xc,
                       NEWMAT::ColumnVector& vv, t_broadcastState& b) {
  // The work vectors are shared by all satellites, so they are cleared to keep the previous one's
  // state out of this one.
  xc = 0.0;
  vv = 0.0;
  state.newest->stateAt(states.week, states.seconds, xc, vv);
  for (int i = 0; i < 3; ++i) {
    // NEWMAT vectors count from 1, the plain arrays from 0; the fourth element of xc is the clock.
    b.position[i] = xc(i + 1);
    b.velocity[i] = vv(i + 1);
  }
  b.clock = xc(4);
  b.iod = state.newest->issueOfData();
  b.valid = true;
}

// The phase-centre offset of the set eph at the state's position.
void phaseCentre(const t_antex& antex, const t_eph& eph, const t_preciseSat& sat,
                 const double sun[3], int week, double seconds, t_broadcastState& b) {
  // Needs b.position filled in beforehand. A missing offset leaves the state itself valid; streams
  // referred to the centre of mass can still use it.
  b.apcValid = phaseCentreOffsetEcef(antex, sat.system, sat.number, eph.frequencyChannel(),
                                     b.position, sun, week, seconds, b.apc);
}

}  // namespace

void computeStates(const t_epochRecord& epoch, t_ephTable& table, const t_stateOptions& options,
                   t_epochStates& states, const std::function<void(const QByteArray&)>& log) {
  states.week = epoch.week;
  states.seconds = epoch.seconds;
  states.sats.clear();
  bool anyPhaseCentre = false;
  for (const t_modelUse& use : options.models)
    anyPhaseCentre = anyPhaseCentre || (use.systems != 0 && use.phaseCentre);
  // One Sun for every satellite frame of the epoch.
  double sun[3] = {};
  // The Sun is computed when a model in use refers to the phase centre and antenna data exist;
  // otherwise the zeros are not read.
  if (anyPhaseCentre && options.antex) {
    const NEWMAT::ColumnVector s = sunPositionEcef(epoch.week, epoch.seconds);
    for (int k = 0; k < 3; ++k) sun[k] = s(k + 1);
  }
  for (const t_preciseSat& sat : epoch.sats) {
    t_eph* const newest = table.newest(sat.system, sat.number);
    if (!newest) continue;
    t_satState& state = states.sats.emplace_back();  // in place: no copy of the record
    state.precise = sat;
    state.newest = newest;
    const int system = systemIndex(sat.system);
    // An unknown system gets an empty mask, which matches no model: the satellite stays in the
    // list with all its broadcast states invalid, and no negative index reaches systemBit.
    const unsigned bit = system < 0 ? 0u : systemBit(system);
    for (int m = 0; m < kBroadcastModels; ++m) {
      const t_modelUse& use = options.models[size_t(m)];
      if (!(use.systems & bit)) continue;
      t_broadcastState& b = state.broadcast[size_t(m)];
      const t_eph* eph = nullptr;
      switch (t_broadcastModel(m)) {
        case t_broadcastModel::newestRecord:
          newestRecordState(states, state, states.xc, states.vv, b);
          eph = state.newest;
          break;
        case t_broadcastModel::roverChoice: {
          const t_chosenSet chosen = table.choose(sat.system, sat.number, epoch.week,
                                                  epoch.seconds, sat.position, options.iodDelay, log);
          // Leaves the switch with b invalid and eph null; the b.valid test after the switch then
          // keeps eph from being dereferenced.
          if (!chosen.eph) break;
          for (int k = 0; k < 3; ++k) {
            b.position[k] = chosen.position[k];
            b.velocity[k] = chosen.velocity[k];
          }
          b.clock = chosen.clock;
          // This model identifies its set by standardIod, the newest-record model by issueOfData;
          // mappedIod later converts either by the stream's format row.
          b.iod = chosen.eph->standardIod();
          b.valid = true;
          eph = chosen.eph;
          break;
        }
      }
      if (b.valid && use.phaseCentre && options.antex)
        phaseCentre(*options.antex, *eph, sat, sun, epoch.week, epoch.seconds, b);
    }
  }
}

void streamCorrections(const t_epochStates& states, const t_streamFormat& format,
                       unsigned systems, bool etrf2000, t_streamEpoch& out,
                       std::vector<int>* missingApc) {
  const t_helmertParameters helmert = etrf2000Parameters(states.week);
  const size_t model = size_t(format.model);
  for (const t_satState& state : states.sats) {
    const int system = systemIndex(state.precise.system);
    if (!format.carries(system) || !(systems & systemBit(system))) continue;
    const t_broadcastState& b = state.broadcast[model];
    if (!b.valid) continue;
    // A copy, because the transformation and the offset below change it while other streams read
    // the same state.
    double position[3] = {state.precise.position[0], state.precise.position[1],
                          state.precise.position[2]};
    // The transformation acts on the centre of mass; the phase-centre offset is added afterwards
    // and is not transformed.
    if (etrf2000) applyHelmert(helmert, position);
    if (format.antenna == t_antennaReference::phaseCentre) {
      if (!b.apcValid) {
        // For example G05 is noted as 5 and R07 as 107.
        if (missingApc) missingApc->push_back(system * 100 + state.precise.number);
        continue;
      }
      for (int k = 0; k < 3; ++k) position[k] += b.apc[k];
    }
    double difference[3];
    for (int k = 0; k < 3; ++k)
      difference[k] = format.orbitSign == t_orbitSign::preciseMinusBroadcast
                          ? position[k] - b.position[k]
                          : b.position[k] - position[k];
    const t_radialAlongCross rac =
        format.orbitBasis == t_orbitBasis::velocity
            ? toRadialAlongCross(b.position, b.velocity, difference)
            : toStandardRadialAlongCross(b.position, b.velocity, difference);
    // The clock is precise minus broadcast whatever the orbit sign; a difference of 1 ns becomes
    // about 0.3 m.
    double clock = (state.precise.clock - b.clock) * kSpeedOfLight;  // [m]
    if (format.glonassPeriodicClockTerm && system == kSysGlonass) {
      // The GLONASS broadcast clock has no relativistic term; the precise
      // clock's periodic term -2 r.v/c^2 is the rover's to add.
      const double* r = b.position;
      const double* v = b.velocity;
      // With r.v = 1e8 m²/s this takes off about 0.67 m. The Earth-fixed velocity serves as well
      // as an inertial one, since the rotation part is perpendicular to r and drops out of r.v.
      clock -= 2.0 * (r[0] * v[0] + r[1] * v[1] + r[2] * v[2]) / kSpeedOfLight;
    }
    if (!rac.valid || !std::isfinite(clock)) continue;  // no usable broadcast geometry
    out.lines.push_back(correction(state.precise, mappedIod(format, b.iod), rac, clock));
  }
}

namespace {

// 4056/4057: a term beyond its field would reach users wrapped into a wrong
// value (or another satellite); the operator still sees it in the correction
// log.
void encodeClockOrbit4056(const t_epochStates& states, const t_streamFormat& format,
                          t_streamEpoch& out) {
  // The lists in out are scratch storage, cleared here and refilled from the lines; their capacity
  // carries over to the next epoch.
  std::vector<SsrSatCorrection>& gps = out.messageSats[kSysGps];
  std::vector<SsrSatCorrection>& glonass = out.messageSats[kSysGlonass];
  gps.clear();
  glonass.clear();
  for (const t_satCorrection& line : out.lines) {
    const SsrSatCorrection slot = messageSat(line);
    if (!fitsRecord(slot)) {
      ++out.outOfRange;
      continue;
    }
    const int system = systemIndex(line.system);
    if (system == kSysGps) gps.push_back(slot);
    if (system == kSysGlonass) glonass.push_back(slot);
  }
  // Rounded up: 32 GPS satellites at 31 per record need (32 + 30) / 31 = 2 records. With 24
  // GLONASS satellites needing one, two records are sent, the second with one GPS satellite and no
  // GLONASS.
  const size_t gpsRecords = (gps.size() + kGpsPerRecord - 1) / kGpsPerRecord;
  const size_t glonassRecords = (glonass.size() + kGlonassPerRecord - 1) / kGlonassPerRecord;
  const size_t records = std::max(gpsRecords, glonassRecords);
  for (size_t k = 0; k < records; ++k) {
    SsrClockOrbit record{};
    record.gpsEpochTime = int32_t(epochField(format.epoch[kSysGps], states.seconds));
    record.glonassEpochTime = int32_t(epochField(format.epoch[kSysGlonass], states.seconds));
    record.hasClockData = 1;
    record.hasOrbitData = 1;
    record.orbitIndicator1 = 1;
    record.orbitIndicator2 = 0;
    for (size_t j = k * kGpsPerRecord; j < gps.size() && j < (k + 1) * kGpsPerRecord; ++j)
      record.sats[record.gpsSatCount++] = gps[j];
    // GLONASS satellites start at a fixed offset in the shared array, however few GPS slots are
    // filled.
    for (size_t j = k * kGlonassPerRecord; j < glonass.size() && j < (k + 1) * kGlonassPerRecord;
         ++j)
      record.sats[kSsrGlonassOffset + record.glonassSatCount++] = glonass[j];

    unsigned char buffer[kFrameBuffer];
    // The flag is 1 while another record follows, so two records carry 1 and 0.
    const size_t n = encodeClockOrbit(record, 0, k + 1 < records ? 1 : 0, buffer, sizeof buffer);
    out.frames.insert(out.frames.end(), buffer, buffer + n);
  }
}

// RTCM SSR and IGS SSR: per system the combined messages, then the URA
// messages. The codec leaves out what its fields cannot hold.
void encodeStandardMessages(SsrFormat ssr, const t_epochStates& states,
                            const t_streamFormat& format, const t_messageHeader& header,
                            t_streamEpoch& out) {
  // Indexed by systemIndex, so the order must match the kSys constants.
  constexpr SsrSystem kSystems[kSysCount] = {SsrSystem::gps, SsrSystem::glonass,
                                             SsrSystem::galileo};
  for (auto& sats : out.messageSats) sats.clear();
  for (const t_satCorrection& line : out.lines) {
    const int system = systemIndex(line.system);
    if (system >= 0) out.messageSats[system].push_back(messageSat(line));
  }
  // URA messages need both the format's consent and a positive value in the header.
  const bool ura = format.uraMessages && header.uraMm > 0;
  const int uraValue = ura ? uraIndex(header.uraMm) : 0;
  unsigned char buffer[16 * 1024];
  // The kind is the outer loop, so the combined messages of all systems come before the first URA
  // message.
  for (SsrKind kind : {SsrKind::combined, SsrKind::ura}) {
    if (kind == SsrKind::ura && !ura) continue;
    for (int system = 0; system < kSysCount; ++system) {
      std::vector<SsrSatCorrection>& sats = out.messageSats[system];
      if (sats.empty()) continue;
      SsrStdHeader h{};
      const double epoch = epochField(format.epoch[system], states.seconds);
      // A negative epoch is raised to 0, because converting a negative double to an unsigned
      // integer is undefined.
      h.epochTime = uint32_t(epoch < 0.0 ? 0.0 : epoch);
      h.updateIndex = ssrUpdateIndex(header.spacing);
      h.iodSsr = header.iodSsr;
      h.providerId = header.providerId;
      h.solutionId = header.solutionId;
      h.refDatum = 0;
      // Set after the combined messages are encoded, in the same scratch records that the URA pass
      // then reads.
      if (kind == SsrKind::ura)
        for (SsrSatCorrection& sat : sats) sat.ura = uraValue;
      size_t skipped = 0;
      const size_t n = encodeSsrEpoch(ssr, kSystems[system], kind, h, sats.data(), sats.size(),
                                      buffer, sizeof buffer, &skipped);
      // Counted in the combined pass alone; a satellite skipped again in the URA pass would
      // otherwise count twice.
      if (kind == SsrKind::combined) out.outOfRange += skipped;
      if (n == 0) continue;
      out.frames.insert(out.frames.end(), buffer, buffer + n);
    }
  }
}

}  // namespace

// Run streamCorrections first, since the messages are built from out.lines. The 4056/4057 codec
// takes nothing from the header.
void encodeEpoch(const t_epochStates& states, const t_streamFormat& format,
                 const t_messageHeader& header, t_streamEpoch& out) {
  switch (format.codec) {
    case t_codec::clockOrbit4056: encodeClockOrbit4056(states, format, out); break;
    case t_codec::rtcmSsr: encodeStandardMessages(SsrFormat::rtcm, states, format, header, out); break;
    case t_codec::igsSsr: encodeStandardMessages(SsrFormat::igs, states, format, header, out); break;
  }
}

// Sigma grows with the index, so the first one large enough is the smallest. For 10 mm, index 16
// gives 9 * 1 - 1 = 8 and index 17 gives 9 * 1.25 - 1 = 10.25, so 17 is returned. Index 62 reaches
// 5466.5 mm; anything larger gets 63. The result is never 0.
int uraIndex(double mm) {
  for (int index = 1; index < 63; ++index) {
    const int cls = index >> 3;
    const int value = index & 7;
    const double sigma = std::pow(3.0, cls) * (1.0 + value / 4.0) - 1.0;  // [mm]
    if (sigma >= mm) return index;
  }
  return 63;
}

void appendLines(int week, double seconds, const t_streamEpoch& out, t_textBuffer& text) {
  if (out.lines.empty()) return;
  // The epoch's head at the end of text, copied in front of every line.
  const size_t start = text.size();
  // The head is formatted once at the end of text, copied aside and cut off again. The copy is
  // needed because the lines appended next overwrite those bytes.
  appendCorrectionLineHead(text, week, seconds);
  char head[64];
  const size_t headLength = text.size() - start;
  // A head longer than the buffer is not cut short; each line then formats its own.
  const bool copied = headLength <= sizeof head;
  if (copied) std::memcpy(head, text.data() + start, headLength);
  text.truncate(start);
  for (const t_satCorrection& line : out.lines) {
    // Two digits with a leading zero: number 7 of system G becomes G07.
    const char id[4] = {line.system, char('0' + line.number / 10 % 10),
                        char('0' + line.number % 10), 0};
    if (copied)
      appendCorrectionLine(text, std::string_view(head, headLength), id, line.iod, line.clock,
                           line.radial, line.along, line.cross);
    else
      appendCorrectionLine(text, week, seconds, id, line.iod, line.clock, line.radial,
                           line.along, line.cross);
  }
}
