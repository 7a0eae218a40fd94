#include "encoder.h"

#include <cmath>

#include "bitwriter.h"
#include "crc24q.h"

namespace {

constexpr int kPreamble = 0xD3;      // RTCM 10403 transport layer frame
constexpr size_t kMaxPayload = 1023;  // 10-bit length field [bytes]

// Resolutions of the state-space terms, as units per SI unit.
constexpr double kPositionScale = 1000;  // 0.001 m
constexpr double kRateScale = 100000;    // 0.00001 m/s
constexpr double kAccelScale = 5000000;  // 0.0000002 m/s^2
constexpr double kBiasScale = 100;       // 0.01 m

// Most parts one call can produce: a system with 32 satellites needs two
// messages per kind, and at most two kinds (orbit and clock) go out per system.
constexpr int kMaxParts = 8;

// value × scale truncated toward zero. Only the low bits of the result are
// sent, so a value beyond the field wraps around (600 m -> -448576 units at
// 20 bits). Products beyond the range of int64_t are reduced exactly modulo
// 2^20 instead of being cast (which would be undefined); NaN and infinities
// send 0.
int64_t units(double value, double scale) {
  const double x = value * scale;
  if (std::fabs(x) < 9.0e18) return static_cast<int64_t>(x);
  if (!std::isfinite(x)) return 0;
  return static_cast<int64_t>(std::fmod(std::trunc(x), 1048576.0));
}

struct MessageKind {
  int number;
  bool glonass;
  bool orbit;
  bool clock;
};

// In the order of output.
constexpr MessageKind kGpsOrbit{4050, false, true, false};
constexpr MessageKind kGpsClock{4051, false, false, true};
constexpr MessageKind kGpsCombined{4056, false, true, true};
constexpr MessageKind kGlonassOrbit{4053, true, true, false};
constexpr MessageKind kGlonassClock{4054, true, false, true};
constexpr MessageKind kGlonassCombined{4057, true, true, true};
constexpr MessageKind kGpsBias{4052, false, false, false};
constexpr MessageKind kGlonassBias{4055, true, false, false};

// One message to write: its kind and the slots it carries.
struct Part {
  const MessageKind* kind{};
  int first{};  // first slot
  int count{};  // satellites, at most 31
};

struct PartList {
  Part parts[kMaxParts];
  int size{};

  // Adds the messages of one kind for `count` satellites from slot `first`,
  // 31 per message: more would not fit the 5-bit satellite count.
  void add(const MessageKind& kind, int first, int count) {
    for (int done = 0; done < count && size < kMaxParts; done += kSsrMaxSatsPerMessage) {
      const int n = count - done < kSsrMaxSatsPerMessage ? count - done : kSsrMaxSatsPerMessage;
      parts[size++] = Part{&kind, first + done, n};
    }
  }
};

bool wanted(int requestedType, const MessageKind& kind) {
  return requestedType == 0 || requestedType == kind.number;
}

void chooseClockOrbit(const SsrClockOrbit& r, int requestedType, const MessageKind& orbit,
                      const MessageKind& clock, const MessageKind& combined, int first, int count,
                      PartList& list) {
  if (count == 0) return;
  if (r.hasOrbitData && r.hasClockData && wanted(requestedType, combined)) {
    list.add(combined, first, count);
    return;
  }
  if (r.hasOrbitData && wanted(requestedType, orbit)) list.add(orbit, first, count);
  if (r.hasClockData && wanted(requestedType, clock)) list.add(clock, first, count);
}

// Preamble, 6 reserved bits and a 10-bit length that finishFrame fills in.
size_t beginFrame(SsrBitWriter& bits) {
  const size_t start = bits.bytesWritten();
  bits.add(8, kPreamble);
  bits.add(6, 0);
  bits.add(10, 0);
  return start;
}

// Pads the payload to whole bytes, fills in its length and appends the CRC-24Q
// of header and payload. False when the buffer ran out.
bool finishFrame(SsrBitWriter& bits, size_t start) {
  bits.alignToByte();
  if (bits.overflow()) return false;
  const size_t length = bits.bytesWritten() - start - 3;
  if (length > kMaxPayload) return false;
  unsigned char* frame = bits.data() + start;
  frame[1] = static_cast<unsigned char>(frame[1] | (length >> 8));
  frame[2] = static_cast<unsigned char>(length & 0xff);
  bits.add(24, crc24q(length + 3, frame));
  bits.alignToByte();  // stores the CRC bytes
  return !bits.overflow();
}

// Message header: 44 bits for GPS, 41 for GLONASS (17-bit epoch of the day).
void addHeader(SsrBitWriter& bits, const MessageKind& kind, int32_t gpsEpoch,
               int32_t glonassEpoch, int glonassEpochWidth, int indicator, int count) {
  bits.add(12, kind.number);
  if (kind.glonass)
    bits.add(glonassEpochWidth, glonassEpoch);
  else
    bits.add(20, gpsEpoch);
  bits.add(1, indicator);  // multiple message indicator
  bits.add(6, 0);          // reserved
  bits.add(5, count);
}

void addOrbitClockSat(SsrBitWriter& bits, const SsrClockOrbit& r, const MessageKind& kind,
                      const SsrSatCorrection& sat) {
  bits.add(6, sat.id);
  bits.add(8, sat.iod);
  if (kind.orbit) {
    bits.add(20, units(sat.radial, kPositionScale));
    bits.add(20, units(sat.alongTrack, kPositionScale));
    bits.add(20, units(sat.crossTrack, kPositionScale));
    bits.add(20, units(sat.radialRate, kRateScale));
    bits.add(20, units(sat.alongTrackRate, kRateScale));
    bits.add(20, units(sat.crossTrackRate, kRateScale));
    bits.add(20, units(sat.radialAccel, kAccelScale));
    bits.add(20, units(sat.alongTrackAccel, kAccelScale));
    bits.add(20, units(sat.crossTrackAccel, kAccelScale));
    bits.add(1, r.orbitIndicator1);
    bits.add(1, r.orbitIndicator2);
  }
  if (kind.clock) {
    bits.add(20, units(sat.clockC0, kPositionScale));
    bits.add(20, units(sat.clockC1, kRateScale));
    bits.add(20, units(sat.clockC2, kAccelScale));
  }
}

void addCodeBiasSat(SsrBitWriter& bits, const SsrSatBias& sat) {
  bits.add(6, sat.id);
  bits.add(5, sat.biasCount);
  for (int i = 0; i < sat.biasCount; ++i) {
    bits.add(5, sat.biases[i].type);
    // From the single-precision value as held: 0.01f is a little below 0.01
    // and goes out as 0.
    bits.add(20, units(static_cast<double>(sat.biases[i].bias), kBiasScale));
  }
}

// Counter of the multiple message indicator: every message but the last of
// the call carries 1; the last one carries 1 only when more follow.
int firstIndicatorCounter(const PartList& list, int moreFollow) {
  return moreFollow ? list.size : list.size - 1;
}

bool biasCountsValid(const SsrCodeBias& r, int first, int count) {
  for (int i = first; i < first + count; ++i)
    if (r.sats[i].biasCount < 0 || r.sats[i].biasCount > kSsrMaxBiases) return false;
  return true;
}

}  // namespace

size_t encodeClockOrbit(const SsrClockOrbit& record, int requestedType, int moreFollow,
                        unsigned char* buffer, size_t size) {
  if (record.gpsSatCount < 0 || record.gpsSatCount > kSsrMaxGpsSats ||
      record.glonassSatCount < 0 || record.glonassSatCount > kSsrMaxGlonassSats)
    return 0;
  PartList list;
  chooseClockOrbit(record, requestedType, kGpsOrbit, kGpsClock, kGpsCombined, 0,
                   record.gpsSatCount, list);
  chooseClockOrbit(record, requestedType, kGlonassOrbit, kGlonassClock, kGlonassCombined,
                   kSsrGlonassOffset, record.glonassSatCount, list);
  if (list.size == 0) return 0;

  SsrBitWriter bits(buffer, size);
  int counter = firstIndicatorCounter(list, moreFollow);
  for (int p = 0; p < list.size; ++p, --counter) {
    const Part& part = list.parts[p];
    const size_t start = beginFrame(bits);
    addHeader(bits, *part.kind, record.gpsEpochTime, record.glonassEpochTime, 17,
              counter != 0, part.count);
    for (int i = part.first; i < part.first + part.count; ++i)
      addOrbitClockSat(bits, record, *part.kind, record.sats[i]);
    if (!finishFrame(bits, start)) return 0;
  }
  return bits.bytesWritten();
}

size_t encodeCodeBias(const SsrCodeBias& record, int requestedType, int moreFollow,
                      unsigned char* buffer, size_t size) {
  if (record.gpsSatCount < 0 || record.gpsSatCount > kSsrMaxGpsSats ||
      record.glonassSatCount < 0 || record.glonassSatCount > kSsrMaxGlonassBiasSats)
    return 0;
  PartList list;
  if (record.gpsSatCount != 0 && wanted(requestedType, kGpsBias)) {
    if (!biasCountsValid(record, 0, record.gpsSatCount)) return 0;
    list.add(kGpsBias, 0, record.gpsSatCount);
  }
  if (record.glonassSatCount != 0 && wanted(requestedType, kGlonassBias)) {
    if (!biasCountsValid(record, kSsrGlonassOffset, record.glonassSatCount)) return 0;
    list.add(kGlonassBias, kSsrGlonassOffset, record.glonassSatCount);
  }
  if (list.size == 0) return 0;

  SsrBitWriter bits(buffer, size);
  int counter = firstIndicatorCounter(list, moreFollow);
  for (int p = 0; p < list.size; ++p, --counter) {
    const Part& part = list.parts[p];
    const size_t start = beginFrame(bits);
    // Both code-bias messages carry a 20-bit epoch, GLONASS included.
    addHeader(bits, *part.kind, record.gpsEpochTime, record.glonassEpochTime, 20,
              counter != 0, part.count);
    for (int i = part.first; i < part.first + part.count; ++i)
      addCodeBiasSat(bits, record.sats[i]);
    if (!finishFrame(bits, start)) return 0;
  }
  return bits.bytesWritten();
}
