#pragma once

#include <cstddef>

#include "records.h"

// Encodes the orbit/clock messages that apply (requestedType 0) or the one
// requested (4050, 4051, 4053, 4054, 4056, 4057) as RTCM v3 frames into
// buffer. moreFollow != 0: further messages of the epoch follow this call.
// Returns the bytes written, or 0 when nothing applies or the buffer is too
// small. The caller keeps each system at 31 satellites per call.
size_t encodeClockOrbit(const SsrClockOrbit& record, int requestedType, int moreFollow,
                        unsigned char* buffer, size_t size);

// Encodes the code-bias messages 4052 (GPS) and 4055 (GLONASS).
size_t encodeCodeBias(const SsrCodeBias& record, int requestedType, int moreFollow,
                      unsigned char* buffer, size_t size);
