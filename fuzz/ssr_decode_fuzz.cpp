// decodeSsr over arbitrary bytes, read the way a receiver reads a stream:
// gather consecutive messages into records, clear them after the last
// message of an epoch or a refused one, skip one byte after a bad frame. The
// standard-message decoder (decodeSsrFrame) reads the same bytes frame by
// frame. A further pass gives every frame a matching CRC first. Any result
// outside the table, a frame length beyond the input or a record count beyond
// its arrays aborts; ASan and UBSan catch the rest.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crc24q.h"
#include "decoder.h"
#include "rtcm3framer.h"
#include "standard.h"
#include "upstream.h"

namespace {

bool knownResult(int r) {
  switch (r) {
    case kSsrDecodedLast: case kSsrDecodedMore: case kSsrUnknownMessage: case kSsrNoFrame:
    case kSsrCrcMismatch: case kSsrNo4056Record: case kSsrNoClockOrbitRecord:
    case kSsrNoCodeBiasRecord: case kSsrEpochMismatch: case kSsrDoesNotFit:
    case kSsrInputEnded: case kSsrFrameTruncated:
      return true;
    default:
      return false;
  }
}

void check(bool ok) {
  if (!ok) std::abort();
}

void checkRecords(const SsrClockOrbit& co, const SsrCodeBias& cb) {
  check(co.gpsSatCount >= 0 && co.gpsSatCount <= kSsrMaxSatsPerMessage);
  check(co.glonassSatCount >= 0 && co.glonassSatCount <= kSsrMaxGlonassSats);
  check(co.epochTimeCount >= 0 && co.epochTimeCount < kSsrMaxEpochTimes);
  check(cb.gpsSatCount >= 0 && cb.gpsSatCount <= kSsrMaxSatsPerMessage);
  check(cb.glonassSatCount >= 0 && cb.glonassSatCount <= kSsrMaxGlonassBiasSats);
  for (const SsrSatBias& s : cb.sats) check(s.biasCount >= 0 && s.biasCount <= kSsrMaxBiases);
}

// One pass over the input with the records a receiver offers.
void decodeStream(const uint8_t* data, size_t size, bool offerClockOrbit, bool offerCodeBias) {
  SsrClockOrbit clockOrbit{};
  SsrCodeBias codeBias{};
  SsrClockOrbit* co = offerClockOrbit ? &clockOrbit : nullptr;
  SsrCodeBias* cb = offerCodeBias ? &codeBias : nullptr;
  size_t pos = 0;
  while (pos < size) {
    size_t used = 0;
    const int result = decodeSsr(co, cb, data + pos, size - pos, &used);
    check(knownResult(result));
    const bool mayHaveWritten = result >= 0 || result == kSsrDoesNotFit ||
                                result == kSsrInputEnded || result == kSsrEpochMismatch;
    if (mayHaveWritten) checkRecords(clockOrbit, codeBias);
    if (result >= 0) {
      check(used > 6 && used <= size - pos);
      pos += used;
    } else {
      pos += 1;
    }
    // Start a fresh epoch after the last message and after a failure that
    // may have written into the records; clearing after every refused byte
    // would cost more than the decoding.
    if (mayHaveWritten && result != kSsrDecodedMore) {
      clockOrbit = SsrClockOrbit{};
      codeBias = SsrCodeBias{};
    }
  }
}

// decodeSsrFrame over the stream: one frame at a time, one byte on after a
// refused frame, done when the rest is incomplete. The message is reused, as
// a receiver would.
void decodeStandardStream(const uint8_t* data, size_t size) {
  SsrStdMessage m;
  size_t pos = 0;
  while (pos < size) {
    const int result = decodeSsrFrame(data + pos, size - pos, m);
    check(result >= -1);
    if (result == 0) break;
    if (result < 0) {
      pos += 1;
      continue;
    }
    check(result >= 7 && static_cast<size_t>(result) <= size - pos);
    check(m.sats.size() <= 63);
    check(m.header.updateIndex >= 0 && m.header.updateIndex <= 15);
    for (const SsrSatCorrection& s : m.sats) check(s.ura >= 0 && s.ura <= 63);
    pos += static_cast<size_t>(result);
  }
}

// The upstream path: the stream in pieces through the framer, the standard
// decoder and the epoch assembly, with a current time from the input.
void decodeUpstream(const uint8_t* data, size_t size) {
  SsrUpstreamDecoder decoder(18.0);
  const double now = 2243 * 604800.0 + (size > 0 ? data[0] * 3600.0 : 0.0);
  uint64_t epochs = 0;
  auto onEpoch = [&](const SsrUpstreamEpoch& e) {
    ++epochs;
    check(e.sats.size() <= 3 * 64);
    for (const SsrUpstreamSat& s : e.sats) {
      check(s.correction.id >= 0 && s.correction.id < 64);
      check(s.orbitTime <= e.time && e.time - s.orbitTime <= SsrUpstreamDecoder::kMaxOrbitAge);
      check(s.clockTime == e.time);
    }
  };
  for (size_t at = 0; at < size;) {
    const size_t piece = std::min<size_t>(size - at, 1 + data[at] % 97);
    decoder.push(data + at, piece, now, onEpoch);
    check(decoder.framer().buffered() <= 2 * Rtcm3Framer::kMaxFrame);
    at += piece;
  }
  SsrUpstreamEpoch last;
  if (decoder.finish(last)) onEpoch(last);
  check(epochs == decoder.epochs());
  check(decoder.skippedTypes().size() <= SsrUpstreamDecoder::kMaxSkippedTypes);
}

// Random changes almost never keep a CRC-24Q intact, so without help the
// fuzzer would not get past the frame check. This copy of the input gets a
// matching CRC for every frame header that fits, which lets the mutations
// reach the message decoding.
void decodeResealed(const uint8_t* data, size_t size) {
  static constexpr size_t kMaxInput = 4096;  // run-fuzz.sh passes -max_len=4096
  if (size > kMaxInput) return;
  uint8_t copy[kMaxInput];
  std::memcpy(copy, data, size);
  for (size_t pos = 0; pos + 6 <= size; ++pos) {
    if (copy[pos] != 0xD3 || (copy[pos + 1] & 0xFC) != 0) continue;
    const size_t length = (size_t(copy[pos + 1] & 3) << 8) | copy[pos + 2];
    if (pos + length + 6 > size) continue;
    const uint32_t crc = crc24q(length + 3, copy + pos);
    copy[pos + length + 3] = static_cast<uint8_t>(crc >> 16);
    copy[pos + length + 4] = static_cast<uint8_t>(crc >> 8);
    copy[pos + length + 5] = static_cast<uint8_t>(crc);
    pos += length + 5;
  }
  decodeStream(copy, size, true, true);
  decodeStandardStream(copy, size);
  decodeUpstream(copy, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  decodeStream(data, size, true, true);
  decodeStream(data, size, true, false);
  decodeStream(data, size, false, true);
  decodeStandardStream(data, size);
  decodeResealed(data, size);
  return 0;
}
