#include "processing.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "corrections.h"
#include "encoder.h"
#include "eph.h"
#include "ephtable.h"

namespace {

// The 6-bit satellite ID and the 8-bit IOD of a 4056/4057 message: a larger
// value would wrap into another satellite or another ephemeris.
constexpr int kMaxSatelliteId = 63;
constexpr int kMaxIod = 255;

constexpr int kGpsPerRecord = kSsrMaxSatsPerMessage;
constexpr int kGlonassPerRecord = std::min(kSsrMaxSatsPerMessage, kSsrMaxGlonassSats);
constexpr size_t kFrameBuffer = 2048;  // one record's frames: 31 GPS + 24 GLONASS need 1784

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

    t_satCorrection line;
    line.system = state.precise.system;
    line.number = state.precise.number;
    line.iod = state.newest->issueOfData();
    line.radial = rac.radial;
    line.along = rac.alongTrack;
    line.cross = rac.crossTrack;
    line.clock = clock;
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
    out.frameCount += (record.gpsSatCount > 0 ? 1 : 0) + (record.glonassSatCount > 0 ? 1 : 0);
  }
}

void appendLines(int week, double seconds, const t_streamEpoch& out, std::string& text) {
  for (const t_satCorrection& line : out.lines) {
    const char id[4] = {line.system, char('0' + line.number / 10 % 10),
                        char('0' + line.number % 10), 0};
    appendCorrectionLine(text, week, seconds, id, line.iod, line.clock, line.radial, line.along,
                         line.cross);
  }
}
