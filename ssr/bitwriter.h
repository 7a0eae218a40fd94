#pragma once

// MSB-first bit writer of the RTCM v3 frame: a 64-bit accumulator that stores
// every complete byte into the caller's buffer as soon as it is formed. When
// the buffer is full the writer stops storing and reports overflow(); the
// encoder then returns 0 for the whole call.

#include <cstddef>
#include <cstdint>

class SsrBitWriter {
 public:
  SsrBitWriter(unsigned char* buffer, size_t size)
      : start(buffer), next(buffer), remaining(buffer ? size : 0) {}

  // Appends the low `width` bits of value (width 1..32), most significant first.
  void add(int width, int64_t value) {
    if (full) return;
    acc = (acc << width) | (static_cast<uint64_t>(value) & ((uint64_t{1} << width) - 1));
    pending += width;
    while (pending >= 8) {
      if (remaining == 0) {
        full = true;
        return;
      }
      pending -= 8;
      *next++ = static_cast<unsigned char>(acc >> pending);
      --remaining;
    }
  }

  // Pads with 0 bits up to the next byte boundary.
  void alignToByte() {
    if (pending > 0) add(8 - pending, 0);
  }

  bool overflow() const { return full; }
  size_t bytesWritten() const { return static_cast<size_t>(next - start); }
  unsigned char* data() const { return start; }

 private:
  unsigned char* start;
  unsigned char* next;
  size_t remaining;
  uint64_t acc{};
  int pending{};  // bits in acc not yet stored, 0..7 between calls
  bool full{};
};
