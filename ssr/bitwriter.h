#pragma once

// MSB-first bit writer of the RTCM v3 frame: a 64-bit accumulator whose
// complete bytes go into the caller's buffer, four at a time while fields are
// added and the rest at the byte boundary (alignToByte). Every byte is stored
// only when the buffer has room for it; when it has none the writer stops and
// reports overflow(), and the encoder returns 0 for the whole call.

#include <cstddef>
#include <cstdint>
#include <cstring>

class SsrBitWriter {
 public:
  SsrBitWriter(unsigned char* buffer, size_t size)
      : start(buffer), next(buffer), remaining(buffer ? size : 0) {}

  // Appends the low `width` bits of value (width 1..32), most significant first.
  void add(int width, int64_t value) {
    acc = (acc << width) | (static_cast<uint64_t>(value) & ((uint64_t{1} << width) - 1));
    pending += width;
    if (pending < 32) return;
    if (full || remaining < 4) {
      store(4);
      return;
    }
    pending -= 32;
    const auto word = static_cast<uint32_t>(acc >> pending);
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(word >> 24), static_cast<unsigned char>(word >> 16),
        static_cast<unsigned char>(word >> 8), static_cast<unsigned char>(word)};
    std::memcpy(next, bytes, 4);  // one 32-bit store
    next += 4;
    remaining -= 4;
  }

  // Pads with 0 bits up to the next byte boundary and stores every pending
  // byte, so that bytesWritten() covers all bits added so far.
  void alignToByte() {
    if (pending % 8 != 0) add(8 - pending % 8, 0);
    store(pending / 8);
  }

  bool overflow() const { return full; }
  size_t bytesWritten() const { return static_cast<size_t>(next - start); }
  unsigned char* data() const { return start; }

 private:
  // Stores the oldest `bytes` complete bytes of the accumulator.
  void store(int bytes) {
    if (full) {
      pending -= 8 * bytes;
      return;
    }
    if (remaining >= static_cast<size_t>(bytes)) {
      for (int i = 0; i < bytes; ++i) {
        pending -= 8;
        *next++ = static_cast<unsigned char>(acc >> pending);
      }
      remaining -= static_cast<size_t>(bytes);
      return;
    }
    for (int i = 0; i < bytes; ++i) {
      if (remaining == 0) {
        full = true;
        pending -= 8 * (bytes - i);
        return;
      }
      pending -= 8;
      *next++ = static_cast<unsigned char>(acc >> pending);
      --remaining;
    }
  }

  unsigned char* start;
  unsigned char* next;
  size_t remaining;
  uint64_t acc{};
  int pending{};  // bits in acc not yet stored, below 32 between calls
  bool full{};
};
