#include "decoder.h"

#include <cstdint>
#include <iterator>

#include "bitreader.h"
#include "clockorbitlayout.h"
#include "frame.h"

namespace {

constexpr int kFirstMessage = 4050;
constexpr int kLastMessage = 4057;
constexpr int kLastEpochTimeIndex = kSsrMaxEpochTimes - 1;

using MessageKind = SsrClockOrbitKind;
using BitReader = SsrBitReader;

// Values come back as units × (1 / scale); 1 / scale is the double nearest
// to the resolution, so an encoded 1 becomes exactly 0.001 m.
static_assert(1 / ssrclockorbit::kPosition == 0.001);
static_assert(1 / ssrclockorbit::kRate == 0.00001);
static_assert(1 / ssrclockorbit::kAccel == 0.0000002);
constexpr double kBiasResolution = 1 / kSsrBiasScale;  // [m]
static_assert(kBiasResolution == 0.01);

// The kinds are looked up by message number - 4050.
constexpr bool kindsInNumberOrder() {
  int expected = kFirstMessage;
  for (const MessageKind& k : kSsrClockOrbitKinds)
    if (k.number != expected++) return false;
  return expected == kLastMessage + 1;
}
static_assert(kindsInNumberOrder());
static_assert(kSsrClockOrbitHeader[0].term == SsrClockOrbitHeaderTerm::messageNumber);
static_assert(kSsrClockOrbitSat[0].integer == &SsrSatCorrection::id);

constexpr int kHeaderBitsAfterEpoch = ssrClockOrbitHeaderBitsAfterEpoch();
constexpr int kBiasHeaderBits = kSsrBiasIdBits + kSsrBiasCountBits;
constexpr int kBiasEntryBits = kSsrBiasTypeBits + kSsrBiasValueBits;

// Epoch width of the kind, from the header table.
constexpr int epochBits(const MessageKind& kind) {
  for (const SsrClockOrbitHeaderField& f : kSsrClockOrbitHeader)
    if (f.term == SsrClockOrbitHeaderTerm::epochTime) return ssrClockOrbitHeaderWidth(f, kind);
  return 0;
}

// Reads the header fields after the epoch (kSsrClockOrbitHeader).
void readHeaderAfterEpoch(BitReader& bits, int& indicator, int& count) {
  bool after = false;
  for (const SsrClockOrbitHeaderField& f : kSsrClockOrbitHeader) {
    if (after) {
      const int v = static_cast<int>(bits.get(f.width));
      if (f.term == SsrClockOrbitHeaderTerm::multipleMessage) indicator = v;
      if (f.term == SsrClockOrbitHeaderTerm::satCount) count = v;
    }
    if (f.term == SsrClockOrbitHeaderTerm::epochTime) after = true;
  }
}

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
  if (!bits.has(epochBits(kind))) return kSsrInputEnded;
  const auto epoch = static_cast<int32_t>(bits.get(epochBits(kind)));
  int32_t& recordEpoch = kind.glonass ? r.glonassEpochTime : r.gpsEpochTime;
  int32_t& recordCount = kind.glonass ? r.glonassSatCount : r.gpsSatCount;
  if (recordCount != 0 && recordEpoch != epoch) return kSsrEpochMismatch;
  recordEpoch = epoch;
  if (!kind.glonass) appendEpochTime(r, epoch);

  if (!bits.has(kHeaderBitsAfterEpoch)) return kSsrInputEnded;
  int indicator = 0, n = 0;
  readHeaderAfterEpoch(bits, indicator, n);
  const int slots = kind.glonass ? kSsrMaxGlonassSats : kSsrMaxGpsSats;
  if ((recordCount != 0 && recordCount != n) || n > slots) return kSsrDoesNotFit;
  recordCount = n;

  // Data flags are shared by both systems: a record takes one orbit and one
  // clock message, or one combined message.
  if ((kind.orbit && r.hasOrbitData) || (kind.clock && r.hasClockData)) return kSsrDoesNotFit;
  if (kind.orbit) r.hasOrbitData = 1;
  if (kind.clock) r.hasClockData = 1;

  // The satellite ID comes first in the table; the rest of the block is read
  // once it is known to be in the payload.
  const SsrClockOrbitField& idField = kSsrClockOrbitSat[0];
  const int restBits = ssrClockOrbitSatBits(kind, true);
  SsrSatCorrection* sats = r.sats + (kind.glonass ? kSsrGlonassOffset : 0);
  for (int i = 0; i < n; ++i) {
    SsrSatCorrection& sat = sats[i];
    if (!bits.has(idField.width)) return kSsrInputEnded;
    const auto id = static_cast<int32_t>(bits.get(idField.width));
    if (sat.id != 0 && sat.id != id) return kSsrDoesNotFit;
    if (!bits.has(restBits)) return kSsrInputEnded;
    sat.*idField.integer = id;
    for (auto f = std::begin(kSsrClockOrbitSat) + 1; f != std::end(kSsrClockOrbitSat); ++f) {
      if (!ssrCarries(kind, f->block)) continue;
      if (f->real)
        sat.*f->real = bits.getSigned(f->width) * (1 / f->scale);
      else if (f->integer)
        sat.*f->integer = static_cast<int32_t>(bits.get(f->width));
      else
        r.*f->recordInteger = static_cast<int32_t>(bits.get(f->width));
    }
  }
  return indicator;
}

int decodeCodeBias(SsrCodeBias& r, const MessageKind& kind, BitReader& bits) {
  if (!bits.has(epochBits(kind))) return kSsrInputEnded;
  const auto epoch = static_cast<int32_t>(bits.get(epochBits(kind)));
  int32_t& recordEpoch = kind.glonass ? r.glonassEpochTime : r.gpsEpochTime;
  int32_t& recordCount = kind.glonass ? r.glonassSatCount : r.gpsSatCount;
  if (recordCount != 0 && recordEpoch != epoch) return kSsrEpochMismatch;
  recordEpoch = epoch;

  if (!bits.has(kHeaderBitsAfterEpoch)) return kSsrInputEnded;
  int indicator = 0, n = 0;
  readHeaderAfterEpoch(bits, indicator, n);
  const int slots = kind.glonass ? kSsrMaxGlonassBiasSats : kSsrMaxGpsSats;
  if ((recordCount != 0 && recordCount != n) || n > slots) return kSsrDoesNotFit;
  recordCount = n;

  SsrSatBias* sats = r.sats + (kind.glonass ? kSsrGlonassOffset : 0);
  for (int i = 0; i < n; ++i) {
    SsrSatBias& sat = sats[i];
    if (!bits.has(kBiasHeaderBits)) return kSsrInputEnded;
    const auto id = static_cast<int32_t>(bits.get(kSsrBiasIdBits));
    if (sat.id != 0 && sat.id != id) return kSsrDoesNotFit;
    const int m = static_cast<int>(bits.get(kSsrBiasCountBits));
    if (m > kSsrMaxBiases) return kSsrDoesNotFit;
    if (!bits.has(m * kBiasEntryBits)) return kSsrInputEnded;
    sat.id = id;
    sat.biasCount = m;
    for (int k = 0; k < m; ++k) {
      sat.biases[k].type = static_cast<int32_t>(bits.get(kSsrBiasTypeBits));
      sat.biases[k].bias = static_cast<float>(bits.getSigned(kSsrBiasValueBits) * kBiasResolution);
    }
  }
  return indicator;
}

}  // namespace

int decodeSsr(SsrClockOrbit* clockOrbit, SsrCodeBias* codeBias, const unsigned char* data,
              size_t size, size_t* bytesUsed) {
  if (!data || size <= 6) return kSsrInputEnded;
  if (data[0] != kSsrPreamble || (data[1] & 0xFC) != 0) return kSsrNoFrame;
  const size_t length = (static_cast<size_t>(data[1] & 0x03) << 8) | data[2];
  if (size < length + 6) return kSsrFrameTruncated;
  const uint32_t sent = uint32_t{data[length + 3]} << 16 | uint32_t{data[length + 4]} << 8 |
                        uint32_t{data[length + 5]};
  if (crc24q(length + 3, data) != sent) return kSsrCrcMismatch;

  BitReader bits(data + 3, length);
  const int numberBits = kSsrClockOrbitHeader[0].width;
  if (!bits.has(numberBits)) return kSsrInputEnded;
  const int number = static_cast<int>(bits.get(numberBits));
  if (number < kFirstMessage || number > kLastMessage) return kSsrUnknownMessage;
  const MessageKind& kind = kSsrClockOrbitKinds[number - kFirstMessage];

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
