#pragma once

// RTCM v3 transport frame around a payload written with SsrBitWriter:
// preamble 0xD3, 6 reserved bits (0), 10-bit payload length, payload padded
// with 0 bits to whole bytes, CRC-24Q over all of that.

#include <cstddef>

#include "bitwriter.h"
#include "crc24q.h"

constexpr unsigned char kSsrPreamble = 0xD3;
constexpr size_t kSsrMaxPayload = 1023;  // 10-bit length field [bytes]
constexpr size_t kSsrFrameOverhead = 6;  // 3 header bytes, 3 CRC bytes

// Preamble, reserved bits and a length that ssrFinishFrame fills in. Returns
// the frame's offset in the writer's buffer.
inline size_t ssrBeginFrame(SsrBitWriter& bits) {
  const size_t start = bits.bytesWritten();
  bits.add(8, kSsrPreamble);
  bits.add(6, 0);
  bits.add(10, 0);
  return start;
}

// Pads the payload to whole bytes, fills in its length and appends the CRC.
// False when the buffer ran out or the payload exceeds 1023 bytes.
inline bool ssrFinishFrame(SsrBitWriter& bits, size_t start) {
  bits.alignToByte();
  if (bits.overflow()) return false;
  const size_t length = bits.bytesWritten() - start - 3;
  if (length > kSsrMaxPayload) return false;
  unsigned char* frame = bits.data() + start;
  frame[1] = static_cast<unsigned char>(frame[1] | (length >> 8));
  frame[2] = static_cast<unsigned char>(length & 0xff);
  bits.add(24, crc24q(length + 3, frame));
  bits.alignToByte();  // stores the CRC bytes
  return !bits.overflow();
}

// Length of the complete frame at the start of data: 0 when the data end
// before its CRC, -1 without a preamble or with a CRC that does not match.
// The reserved bits are not checked, as receivers of the standard messages
// do not check them.
inline int ssrCheckFrame(const unsigned char* data, size_t size) {
  if (!data || size < 3) return 0;
  if (data[0] != kSsrPreamble) return -1;
  const size_t length = (static_cast<size_t>(data[1] & 0x03) << 8) | data[2];
  if (size < length + kSsrFrameOverhead) return 0;
  const uint32_t sent = uint32_t{data[length + 3]} << 16 | uint32_t{data[length + 4]} << 8 |
                        uint32_t{data[length + 5]};
  if (crc24q(length + 3, data) != sent) return -1;
  return static_cast<int>(length + kSsrFrameOverhead);
}
