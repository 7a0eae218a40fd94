#pragma once

#include <cstddef>
#include <cstdint>

// CRC-24Q of the RTCM v3 transport layer: polynomial 0x1864CFB, initial value
// 0, no reflection, no final exclusive-or. Result below 2^24.
uint32_t crc24q(size_t length, const unsigned char* data);
