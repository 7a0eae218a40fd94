#pragma once

#include <cstddef>

#include "records.h"

// Encodes the orbit/clock messages that apply (requestedType 0) or the one
// requested (4050, 4051, 4053, 4054, 4056, 4057) as RTCM v3 frames into
// buffer. moreFollow != 0: further messages of the epoch follow this call.
// Returns the bytes written, or 0 when nothing applies or the buffer is too
// small. The caller keeps each system at 31 satellites per call.
//
// Counts the record cannot hold (gpsSatCount outside 0..32, glonassSatCount
// outside 0..24) give 0 with the buffer untouched. A 32nd GPS satellite, which
// the 5-bit count of one message cannot carry, goes out in a second message of
// the same kind and epoch; the first then carries the multiple message
// indicator 1.
size_t encodeClockOrbit(const SsrClockOrbit& record, int requestedType, int moreFollow,
                        unsigned char* buffer, size_t size);

// Encodes the code-bias messages 4052 (GPS) and 4055 (GLONASS).
//
// Counts the record cannot hold (gpsSatCount outside 0..32, glonassSatCount
// outside 0..31, or a biasCount outside 0..10 in a slot to be sent) give 0
// with the buffer untouched. A 32nd GPS satellite goes out in a second 4052.
size_t encodeCodeBias(const SsrCodeBias& record, int requestedType, int moreFollow,
                      unsigned char* buffer, size_t size);
