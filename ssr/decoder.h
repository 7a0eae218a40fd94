#pragma once

#include <cstddef>

#include "records.h"

// Result codes of decodeSsr.
enum SsrDecodeResult : int {
  kSsrDecodedLast = 0,       // decoded; multiple message indicator 0
  kSsrDecodedMore = 1,       // decoded; more messages of the epoch follow
  kSsrUnknownMessage = -1,
  kSsrNoFrame = -2,
  kSsrCrcMismatch = -3,
  kSsrNo4056Record = -5,
  kSsrNoClockOrbitRecord = -10,
  kSsrNoCodeBiasRecord = -11,
  kSsrEpochMismatch = -20,
  kSsrDoesNotFit = -21,
  kSsrInputEnded = -30,
  kSsrFrameTruncated = -32,
};

// Checks the frame at the start of data and decodes one message 4050..4057
// into clockOrbit or codeBias (either may be null). bytesUsed, when given,
// receives the frame length after a successful decode.
int decodeSsr(SsrClockOrbit* clockOrbit, SsrCodeBias* codeBias, const unsigned char* data,
              size_t size, size_t* bytesUsed);
