#pragma once

// MSB-first reader confined to one payload: it never looks at the CRC or at
// the bytes after the frame. Callers ask has() before get(); width 1..32.

#include <cstddef>
#include <cstdint>

class SsrBitReader {
 public:
  SsrBitReader(const unsigned char* payload, size_t length)
      : next(payload), end(payload + length), left(8 * length) {}

  bool has(size_t bits) const { return bits <= left; }

  uint32_t get(int width) {
    if (pending < width) refill();
    pending -= width;
    left -= static_cast<size_t>(width);
    return static_cast<uint32_t>((acc >> pending) & ((uint64_t{1} << width) - 1));
  }

  // Two's complement field, sign-extended.
  int32_t getSigned(int width) {
    const uint32_t v = get(width);
    const uint32_t sign = uint32_t{1} << (width - 1);
    return (v & sign) ? static_cast<int32_t>(v - sign) - static_cast<int32_t>(sign - 1) - 1
                      : static_cast<int32_t>(v);
  }

  void skip(int width) { get(width); }

 private:
  // Tops the accumulator up to at least 32 bits, or to the end of the payload.
  void refill() {
    if (end - next >= 4) {
      acc = (acc << 32) | uint32_t{next[0]} << 24 | uint32_t{next[1]} << 16 |
            uint32_t{next[2]} << 8 | uint32_t{next[3]};
      next += 4;
      pending += 32;
      return;
    }
    while (pending < 32 && next < end) {
      acc = (acc << 8) | *next++;
      pending += 8;
    }
  }

  const unsigned char* next;
  const unsigned char* end;
  size_t left;  // bits not yet consumed
  uint64_t acc{};
  int pending{};
};
