/*
 * Takes one RTCM v3 frame from a byte buffer and merges its message, 4050 to 4057, into a record
 * the caller owns. decodeSsr checks preamble, length and CRC before touching a record, then looks
 * up the message's layout and passes a payload reader to the clock/orbit or the code-bias path.
 * Both paths read epoch, rest of header and satellites in order, comparing them with what the
 * record already holds, so several messages of one epoch can fill one record. A negative result
 * can leave a record partly updated.
 */
#include "decoder.h"

#include <cstdint>

#include "bitreader.h"
#include "fieldcodec.h"
#include "frame.h"

namespace {

constexpr int kFirstMessage = 4050;
constexpr int kLastMessage = 4057;
constexpr int kLastEpochTimeIndex = kSsrMaxEpochTimes - 1;

using BitReader = SsrBitReader;

// The proposed messages lead kSsrLayouts in message-number order, so that a
// message's layout index is its number - 4050.
constexpr bool proposedInNumberOrder() {
  for (int n = kFirstMessage; n <= kLastMessage; ++n)
    if (ssrLayoutIndexOf(n, 0) != static_cast<size_t>(n - kFirstMessage) ||
        kSsrLayouts[n - kFirstMessage].format != SsrFormat::proposed)
      return false;
  return true;
}
// kindOf indexes the table by number alone, so a reordered table must stop the build.
static_assert(proposedInNumberOrder());
// These positions are fixed in the code: number and epoch are read by hand, readHeaderAfterEpoch
// resumes at field 2, and the satellite loop peeks at a leading ID.
static_assert(ssrlayout::kProposedHeader[0].member == SsrTerm::messageNumber);
static_assert(ssrlayout::kProposedHeader[1].member == SsrTerm::epochTime);
static_assert(ssrlayout::kProposedSat[0].member == SsrTerm::satId);

struct MessageKind {
  size_t index;
  const SsrLayout& layout;
  bool glonass;
  bool orbit;
  bool clock;
};

// The number must already be within 4050..4057, as the subtraction has no check of its own; 4053
// gives index 3.
MessageKind kindOf(int number) {
  const auto index = static_cast<size_t>(number - kFirstMessage);
  const SsrLayout& l = kSsrLayouts[index];
  const unsigned blocks = ssrBlocks(l.kind);
  return {index, l, l.system == SsrSystem::glonass, (blocks & kSsrOrbitBlock) != 0,
          (blocks & kSsrClockBlock) != 0};
}

constexpr int kNumberBits = ssrlayout::kProposedHeader[0].width;
constexpr int kIdBits = ssrlayout::kProposedSat[0].width;
constexpr int kBiasHeaderBits = kIdBits + kSsrBiasCountBits;
constexpr int kBiasEntryBits = kSsrBiasTypeBits + kSsrBiasValueBits;

// Reads the header fields after the epoch (kProposedHeader).
bool readHeaderAfterEpoch(BitReader& bits, const SsrLayout& l, int& indicator, int& count) {
  SsrHeaderValues v{};
  if (!ssrReadHeader(bits, l, 2, v)) return false;
  indicator = v.multipleMessage;
  count = v.satCount;
  return true;
}

// Appends a GPS orbit/clock epoch; once 100 are kept, position 100 takes
// every further one. A count outside 0..100 is brought back into the array.
void appendEpochTime(SsrClockOrbit& r, int32_t epoch) {
  int index = r.epochTimeCount;
  if (index < 0) index = 0;
  if (index > kLastEpochTimeIndex) index = kLastEpochTimeIndex;
  r.epochTimes[index] = epoch;
  // The count stops at the last index, so a full array has its last slot overwritten by each later
  // epoch.
  r.epochTimeCount = index < kLastEpochTimeIndex ? index + 1 : kLastEpochTimeIndex;
}

int decodeClockOrbit(SsrClockOrbit& r, const MessageKind& kind, BitReader& bits) {
  const int epochBits = kind.layout.epochBits;
  if (!bits.has(epochBits)) return kSsrInputEnded;
  const auto epoch = static_cast<int32_t>(bits.get(epochBits));
  int32_t& recordEpoch = kind.glonass ? r.glonassEpochTime : r.gpsEpochTime;
  int32_t& recordCount = kind.glonass ? r.glonassSatCount : r.gpsSatCount;
  // A satellite count of 0 marks this system's part as still empty, and its epoch is then simply
  // replaced. Otherwise the message must belong to the epoch already held.
  if (recordCount != 0 && recordEpoch != epoch) return kSsrEpochMismatch;
  recordEpoch = epoch;
  if (!kind.glonass) appendEpochTime(r, epoch);

  int indicator = 0, n = 0;
  if (!readHeaderAfterEpoch(bits, kind.layout, indicator, n)) return kSsrInputEnded;
  const int slots = kind.glonass ? kSsrMaxGlonassSats : kSsrMaxGpsSats;
  // A second message must repeat the first one's count, and the slot limit keeps the loop below
  // inside this system's share of sats.
  if ((recordCount != 0 && recordCount != n) || n > slots) return kSsrDoesNotFit;
  recordCount = n;

  // Data flags are shared by both systems: a record takes one orbit and one
  // clock message, or one combined message.
  if ((kind.orbit && r.hasOrbitData) || (kind.clock && r.hasClockData)) return kSsrDoesNotFit;
  if (kind.orbit) r.hasOrbitData = 1;
  if (kind.clock) r.hasClockData = 1;

  // The satellite ID comes first in the table; the rest of the block is read
  // once it is known to be in the payload.
  const SsrCodec& codec = ssrCodec(kind.index);
  const auto restBits = static_cast<size_t>(ssrSatBits(kind.layout) - kIdBits);
  SsrSatCorrection* sats = r.sats + (kind.glonass ? kSsrGlonassOffset : 0);
  SsrOrbitIndicators indicators{r.orbitIndicator1, r.orbitIndicator2};
  for (int i = 0; i < n; ++i) {
    SsrSatCorrection& sat = sats[i];
    if (!bits.has(kIdBits)) return kSsrInputEnded;
    // The copy still stands before the ID, so the codec reads the block from its start while bits
    // only peeks at the ID. Assigning the copy back moves bits on to the next satellite.
    BitReader block = bits;
    const auto id = static_cast<int32_t>(bits.get(kIdBits));
    // ID 0 means a free slot. A used slot accepts only its own satellite, so a clock message must
    // list satellites in the order of the orbit message before it.
    if (sat.id != 0 && sat.id != id) return kSsrDoesNotFit;
    if (!bits.has(restBits)) return kSsrInputEnded;
    codec.read(block, sat, indicators);
    bits = block;
    r.orbitIndicator1 = indicators.first;
    r.orbitIndicator2 = indicators.second;
  }
  return indicator;
}

// No data flag guards this path: a repeated message with equal epoch, count and IDs overwrites the
// biases.
int decodeCodeBias(SsrCodeBias& r, const MessageKind& kind, BitReader& bits) {
  const int epochBits = kind.layout.epochBits;
  if (!bits.has(epochBits)) return kSsrInputEnded;
  const auto epoch = static_cast<int32_t>(bits.get(epochBits));
  int32_t& recordEpoch = kind.glonass ? r.glonassEpochTime : r.gpsEpochTime;
  int32_t& recordCount = kind.glonass ? r.glonassSatCount : r.gpsSatCount;
  if (recordCount != 0 && recordEpoch != epoch) return kSsrEpochMismatch;
  recordEpoch = epoch;

  int indicator = 0, n = 0;
  if (!readHeaderAfterEpoch(bits, kind.layout, indicator, n)) return kSsrInputEnded;
  const int slots = kind.glonass ? kSsrMaxGlonassBiasSats : kSsrMaxGpsSats;
  if ((recordCount != 0 && recordCount != n) || n > slots) return kSsrDoesNotFit;
  recordCount = n;

  SsrSatBias* sats = r.sats + (kind.glonass ? kSsrGlonassOffset : 0);
  for (int i = 0; i < n; ++i) {
    SsrSatBias& sat = sats[i];
    if (!bits.has(kBiasHeaderBits)) return kSsrInputEnded;
    const auto id = static_cast<int32_t>(bits.get(kIdBits));
    if (sat.id != 0 && sat.id != id) return kSsrDoesNotFit;
    const int m = static_cast<int>(bits.get(kSsrBiasCountBits));
    if (m > kSsrMaxBiases) return kSsrDoesNotFit;
    // Checked before the slot is written, so a satellite is stored whole or not at all; 3 biases
    // need 3 × 25 = 75 bits.
    if (!bits.has(m * kBiasEntryBits)) return kSsrInputEnded;
    sat.id = id;
    sat.biasCount = m;
    for (int k = 0; k < m; ++k) {
      sat.biases[k].type = static_cast<int32_t>(bits.get(kSsrBiasTypeBits));
      // The field is two's complement: 0xFFFFF in 20 bits is -1 resolution unit.
      sat.biases[k].bias = static_cast<float>(bits.getSigned(kSsrBiasValueBits) * kSsrBiasResolution);
    }
  }
  return indicator;
}

}  // namespace

int decodeSsr(SsrClockOrbit* clockOrbit, SsrCodeBias* codeBias, const unsigned char* data,
              size_t size, size_t* bytesUsed) {
  // Three header and three CRC bytes frame the payload, so 6 bytes or fewer hold no message.
  if (!data || size <= 6) return kSsrInputEnded;
  if (data[0] != kSsrPreamble || (data[1] & 0xFC) != 0) return kSsrNoFrame;
  // The length has 10 bits: bytes 0x01 0x2C give 300, and the frame then takes 306 bytes.
  const size_t length = (static_cast<size_t>(data[1] & 0x03) << 8) | data[2];
  if (size < length + 6) return kSsrFrameTruncated;
  const uint32_t sent = uint32_t{data[length + 3]} << 16 | uint32_t{data[length + 4]} << 8 |
                        uint32_t{data[length + 5]};
  if (crc24q(length + 3, data) != sent) return kSsrCrcMismatch;

  BitReader bits(data + 3, length);
  if (!bits.has(kNumberBits)) return kSsrInputEnded;
  const int number = static_cast<int>(bits.get(kNumberBits));
  if (number < kFirstMessage || number > kLastMessage) return kSsrUnknownMessage;
  const MessageKind kind = kindOf(number);

  int result;
  if (kind.layout.kind == SsrKind::codeBias) {
    if (!codeBias) return kSsrNoCodeBiasRecord;
    result = decodeCodeBias(*codeBias, kind, bits);
  } else {
    if (!clockOrbit) return number == 4056 ? kSsrNo4056Record : kSsrNoClockOrbitRecord;
    result = decodeClockOrbit(*clockOrbit, kind, bits);
  }
  if (result < 0) return result;
  // Set only on success, and to the whole frame, so payload bits left unread are passed over too.
  if (bytesUsed) *bytesUsed = length + 6;
  return result;
}
