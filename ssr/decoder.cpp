#include "decoder.h"

#include <cstdint>

#include "crc24q.h"

namespace {

constexpr unsigned char kPreamble = 0xD3;  // RTCM 10403 transport layer frame
constexpr int kFirstMessage = 4050;
constexpr int kLastMessage = 4057;

// Resolutions of the state-space terms; values are multiplied by them, so an
// encoded 1 becomes exactly 0.001 m and not 1/1000.
constexpr double kPositionResolution = 0.001;  // [m]
constexpr double kRateResolution = 0.00001;    // [m/s]
constexpr double kAccelResolution = 0.0000002; // [m/s^2]
constexpr double kBiasResolution = 0.01;       // [m]

constexpr int kSatIdBits = 6;
constexpr int kIodBits = 8;
constexpr int kOrbitBits = 182;    // nine 20-bit terms and two indicator bits
constexpr int kClockBits = 60;     // three 20-bit terms
constexpr int kBiasHeaderBits = 11;
constexpr int kBiasEntryBits = 25;
constexpr int kLastEpochTimeIndex = kSsrMaxEpochTimes - 1;

struct MessageKind {
  bool glonass;
  bool orbit;
  bool clock;
  bool bias;
  int epochBits;  // 20, or 17 for the GLONASS orbit and clock messages
};

// Indexed by message number - 4050.
constexpr MessageKind kKinds[] = {
    {false, true, false, false, 20},  // 4050 GPS orbit
    {false, false, true, false, 20},  // 4051 GPS clock
    {false, false, false, true, 20},  // 4052 GPS code bias
    {true, true, false, false, 17},   // 4053 GLONASS orbit
    {true, false, true, false, 17},   // 4054 GLONASS clock
    {true, false, false, true, 20},   // 4055 GLONASS code bias
    {false, true, true, false, 20},   // 4056 GPS orbit and clock
    {true, true, true, false, 17},    // 4057 GLONASS orbit and clock
};

// MSB-first reader confined to one payload: it never looks at the CRC or at
// the bytes after the frame. Callers ask has() before get(); width 1..31.
class BitReader {
 public:
  BitReader(const unsigned char* payload, size_t length)
      : next(payload), end(payload + length), left(8 * length) {}

  bool has(int bits) const { return static_cast<size_t>(bits) <= left; }

  uint32_t get(int width) {
    if (pending < width) refill();
    pending -= width;
    left -= static_cast<size_t>(width);
    return static_cast<uint32_t>((acc >> pending) & ((uint64_t{1} << width) - 1));
  }

  // Two's complement field, sign-extended.
  int32_t getSigned(int width) {
    const uint32_t v = get(width);
    const uint32_t sign = uint32_t{1} << (width - 1);
    return (v & sign) ? static_cast<int32_t>(v) - static_cast<int32_t>(sign << 1)
                      : static_cast<int32_t>(v);
  }

  void skip(int width) { get(width); }

 private:
  // Tops the accumulator up to at least 32 bits, or to the end of the payload.
  void refill() {
    if (end - next >= 4) {
      acc = (acc << 32) | uint32_t{next[0]} << 24 | uint32_t{next[1]} << 16 |
            uint32_t{next[2]} << 8 | uint32_t{next[3]};
      next += 4;
      pending += 32;
      return;
    }
    while (pending < 32 && next < end) {
      acc = (acc << 8) | *next++;
      pending += 8;
    }
  }

  const unsigned char* next;
  const unsigned char* end;
  size_t left;  // bits not yet consumed
  uint64_t acc{};
  int pending{};
};

// Appends a GPS orbit/clock epoch; once 100 are kept, position 100 takes
// every further one. A count outside 0..100 is brought back into the array.
void appendEpochTime(SsrClockOrbit& r, int32_t epoch) {
  int index = r.epochTimeCount;
  if (index < 0) index = 0;
  if (index > kLastEpochTimeIndex) index = kLastEpochTimeIndex;
  r.epochTimes[index] = epoch;
  r.epochTimeCount = index < kLastEpochTimeIndex ? index + 1 : kLastEpochTimeIndex;
}

int decodeClockOrbit(SsrClockOrbit& r, const MessageKind& kind, BitReader& bits) {
  if (!bits.has(kind.epochBits)) return kSsrInputEnded;
  const auto epoch = static_cast<int32_t>(bits.get(kind.epochBits));
  int32_t& recordEpoch = kind.glonass ? r.glonassEpochTime : r.gpsEpochTime;
  int32_t& recordCount = kind.glonass ? r.glonassSatCount : r.gpsSatCount;
  if (recordCount != 0 && recordEpoch != epoch) return kSsrEpochMismatch;
  recordEpoch = epoch;
  if (!kind.glonass) appendEpochTime(r, epoch);

  if (!bits.has(12)) return kSsrInputEnded;  // indicator, reserved, count
  const int indicator = static_cast<int>(bits.get(1));
  bits.skip(6);  // reserved
  const int n = static_cast<int>(bits.get(5));
  const int slots = kind.glonass ? kSsrMaxGlonassSats : kSsrMaxGpsSats;
  if ((recordCount != 0 && recordCount != n) || n > slots) return kSsrDoesNotFit;
  recordCount = n;

  // Data flags are shared by both systems: a record takes one orbit and one
  // clock message, or one combined message.
  if ((kind.orbit && r.hasOrbitData) || (kind.clock && r.hasClockData)) return kSsrDoesNotFit;
  if (kind.orbit) r.hasOrbitData = 1;
  if (kind.clock) r.hasClockData = 1;

  const int restBits =
      kIodBits + (kind.orbit ? kOrbitBits : 0) + (kind.clock ? kClockBits : 0);
  SsrSatCorrection* sats = r.sats + (kind.glonass ? kSsrGlonassOffset : 0);
  for (int i = 0; i < n; ++i) {
    SsrSatCorrection& sat = sats[i];
    if (!bits.has(kSatIdBits)) return kSsrInputEnded;
    const auto id = static_cast<int32_t>(bits.get(kSatIdBits));
    if (sat.id != 0 && sat.id != id) return kSsrDoesNotFit;
    if (!bits.has(restBits)) return kSsrInputEnded;
    sat.id = id;
    sat.iod = static_cast<int32_t>(bits.get(kIodBits));
    if (kind.orbit) {
      sat.radial = bits.getSigned(20) * kPositionResolution;
      sat.alongTrack = bits.getSigned(20) * kPositionResolution;
      sat.crossTrack = bits.getSigned(20) * kPositionResolution;
      sat.radialRate = bits.getSigned(20) * kRateResolution;
      sat.alongTrackRate = bits.getSigned(20) * kRateResolution;
      sat.crossTrackRate = bits.getSigned(20) * kRateResolution;
      sat.radialAccel = bits.getSigned(20) * kAccelResolution;
      sat.alongTrackAccel = bits.getSigned(20) * kAccelResolution;
      sat.crossTrackAccel = bits.getSigned(20) * kAccelResolution;
      r.orbitIndicator1 = static_cast<int32_t>(bits.get(1));
      r.orbitIndicator2 = static_cast<int32_t>(bits.get(1));
    }
    if (kind.clock) {
      sat.clockC0 = bits.getSigned(20) * kPositionResolution;
      sat.clockC1 = bits.getSigned(20) * kRateResolution;
      sat.clockC2 = bits.getSigned(20) * kAccelResolution;
    }
  }
  return indicator;
}

int decodeCodeBias(SsrCodeBias& r, const MessageKind& kind, BitReader& bits) {
  if (!bits.has(kind.epochBits)) return kSsrInputEnded;
  const auto epoch = static_cast<int32_t>(bits.get(kind.epochBits));
  int32_t& recordEpoch = kind.glonass ? r.glonassEpochTime : r.gpsEpochTime;
  int32_t& recordCount = kind.glonass ? r.glonassSatCount : r.gpsSatCount;
  if (recordCount != 0 && recordEpoch != epoch) return kSsrEpochMismatch;
  recordEpoch = epoch;

  if (!bits.has(12)) return kSsrInputEnded;  // indicator, reserved, count
  const int indicator = static_cast<int>(bits.get(1));
  bits.skip(6);  // reserved
  const int n = static_cast<int>(bits.get(5));
  const int slots = kind.glonass ? kSsrMaxGlonassBiasSats : kSsrMaxGpsSats;
  if ((recordCount != 0 && recordCount != n) || n > slots) return kSsrDoesNotFit;
  recordCount = n;

  SsrSatBias* sats = r.sats + (kind.glonass ? kSsrGlonassOffset : 0);
  for (int i = 0; i < n; ++i) {
    SsrSatBias& sat = sats[i];
    if (!bits.has(kBiasHeaderBits)) return kSsrInputEnded;
    const auto id = static_cast<int32_t>(bits.get(6));
    if (sat.id != 0 && sat.id != id) return kSsrDoesNotFit;
    const int m = static_cast<int>(bits.get(5));
    if (m > kSsrMaxBiases) return kSsrDoesNotFit;
    if (!bits.has(m * kBiasEntryBits)) return kSsrInputEnded;
    sat.id = id;
    sat.biasCount = m;
    for (int k = 0; k < m; ++k) {
      sat.biases[k].type = static_cast<int32_t>(bits.get(5));
      sat.biases[k].bias = static_cast<float>(bits.getSigned(20) * kBiasResolution);
    }
  }
  return indicator;
}

}  // namespace

int decodeSsr(SsrClockOrbit* clockOrbit, SsrCodeBias* codeBias, const unsigned char* data,
              size_t size, size_t* bytesUsed) {
  if (!data || size <= 6) return kSsrInputEnded;
  if (data[0] != kPreamble || (data[1] & 0xFC) != 0) return kSsrNoFrame;
  const size_t length = (static_cast<size_t>(data[1] & 0x03) << 8) | data[2];
  if (size < length + 6) return kSsrFrameTruncated;
  const uint32_t sent = uint32_t{data[length + 3]} << 16 | uint32_t{data[length + 4]} << 8 |
                        uint32_t{data[length + 5]};
  if (crc24q(length + 3, data) != sent) return kSsrCrcMismatch;

  BitReader bits(data + 3, length);
  if (!bits.has(12)) return kSsrInputEnded;  // indicator, reserved, count
  const int number = static_cast<int>(bits.get(12));
  if (number < kFirstMessage || number > kLastMessage) return kSsrUnknownMessage;
  const MessageKind& kind = kKinds[number - kFirstMessage];

  int result;
  if (kind.bias) {
    if (!codeBias) return kSsrNoCodeBiasRecord;
    result = decodeCodeBias(*codeBias, kind, bits);
  } else {
    if (!clockOrbit) return number == 4056 ? kSsrNo4056Record : kSsrNoClockOrbitRecord;
    result = decodeClockOrbit(*clockOrbit, kind, bits);
  }
  if (result < 0) return result;
  if (bytesUsed) *bytesUsed = length + 6;
  return result;
}
