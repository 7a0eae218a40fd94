// decodeSsr over arbitrary bytes, read the way a receiver reads a stream:
// gather consecutive messages into records, clear them after the last
// message of an epoch or a refused one, skip one byte after a bad frame.
// Any result outside the table, a bytesUsed beyond the input or a record
// count beyond its arrays aborts; ASan and UBSan catch the rest.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "decoder.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  decodeStream(data, size, true, true);
  decodeStream(data, size, true, false);
  decodeStream(data, size, false, true);
  return 0;
}
