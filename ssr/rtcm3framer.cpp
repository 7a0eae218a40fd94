/*
 * Collects stream bytes at pendingEnd and cuts checked frames out at pendingBegin. Frames point
 * into the buffer instead of being copied, so they must be used before feed() moves or overwrites
 * the bytes. A rejected candidate gives up one byte only, so a valid frame starting inside it is
 * still found.
 */
#include "rtcm3framer.h"

#include <cstring>

#include "crc24q.h"

size_t Rtcm3Framer::feed(const unsigned char* data, size_t size) {
  if (!data || size == 0) return 0;
  // Moves the unread bytes to the front only when the tail is too small. Once next() returns
  // false, under 1029 of the 2058 bytes remain, so push() always progresses.
  if (pendingBegin > 0 && kBufferSize - pendingEnd < size) {
    std::memmove(pending, pending + pendingBegin, pendingEnd - pendingBegin);
    pendingEnd -= pendingBegin;
    pendingBegin = 0;
  }
  const size_t room = kBufferSize - pendingEnd;
  const size_t taken = size < room ? size : room;
  std::memcpy(pending + pendingEnd, data, taken);
  pendingEnd += taken;
  return taken;
}

void Rtcm3Framer::skip(size_t n) {
  pendingBegin += n;
  skippedByteCount += n;
  if (pendingBegin == pendingEnd) pendingBegin = pendingEnd = 0;
}

bool Rtcm3Framer::next(Rtcm3Frame& frame) {
  // Each pass either returns or skips at least one byte: bounded by the
  // buffered bytes.
  while (pendingEnd > pendingBegin) {
    const unsigned char* at = pending + pendingBegin;
    const size_t available = pendingEnd - pendingBegin;
    const void* preamble = std::memchr(at, kPreamble, available);
    if (!preamble) {
      skip(available);
      return false;
    }
    const size_t before = static_cast<size_t>(static_cast<const unsigned char*>(preamble) - at);
    if (before > 0) {
      skip(before);
      continue;
    }
    if (available < 3) return false;
    if ((at[1] & 0xFC) != 0) {
      skip(1);
      continue;
    }
    const size_t length = (static_cast<size_t>(at[1] & 0x03) << 8) | at[2];
    if (available < length + 6) return false;
    const uint32_t sent = uint32_t{at[length + 3]} << 16 | uint32_t{at[length + 4]} << 8 |
                          uint32_t{at[length + 5]};
    if (crc24q(length + 3, at) != sent) {
      ++badFrameCount;
      // The length itself may be corrupt, so it is not used to jump ahead.
      skip(1);
      continue;
    }
    frame.payload = at + 3;
    frame.length = length;
    frame.messageType = length >= 2 ? (at[3] << 4) | (at[4] >> 4) : 0;
    pendingBegin += length + 6;
    ++frameCount;
    return true;
  }
  return false;
}

void Rtcm3Framer::reset() {
  skippedByteCount += pendingEnd - pendingBegin;
  pendingBegin = pendingEnd = 0;
}
