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
// receives the frame length after a successful decode and is left alone
// otherwise.
//
// Consecutive messages of one epoch gather into the same record, which the
// caller clears before the first; a 4056 and a 4057 each need a record of
// their own, since both set the record's orbit and clock flags. On failure the
// record keeps what was written before the failing check: nothing for -1, -2,
// -3, -5, -10, -11, -20 and -32; from -21 and -30 on, the epoch time of the
// system, then its satellite count, the data flags, and the complete
// satellite blocks before the refused or truncated one.
//
// Bounds that keep every write inside the record:
// - a message announcing more satellites than the record has slots for that
//   system (more than 24 GLONASS satellites in an orbit/clock message) is
//   refused with -21 before the satellite count is stored;
// - a satellite announcing more than 10 code biases is refused with -21; that
//   satellite's slot is left as it was;
// - the satellite blocks are read from the payload only: a payload shorter
//   than its satellite count requires gives -30, and the CRC and the bytes of
//   a following frame are never taken for satellite data;
// - an epochTimeCount outside 0..100 is brought back into 0..100 before use.
int decodeSsr(SsrClockOrbit* clockOrbit, SsrCodeBias* codeBias, const unsigned char* data,
              size_t size, size_t* bytesUsed);
