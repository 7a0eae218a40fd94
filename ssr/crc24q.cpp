#include "crc24q.h"

namespace {

// The CRC-24Q register is kept in the upper 24 bits of a 32-bit word, which
// turns the computation into an MSB-first CRC-32 with generator 0x864CFB00
// (0x1864CFB without its x^24 term, shifted up by 8). That form allows the
// slicing-by-8 tables below: eight bytes per step instead of one, identical
// results to the bitwise definition of the RTCM 10403 transport layer.
constexpr uint32_t kGenerator = 0x864CFB00;  // 0x1864CFB << 8, x^24 dropped

struct CrcTables {
  uint32_t t[8][256];
};

constexpr CrcTables makeTables() {
  CrcTables tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i << 24;
    for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ kGenerator : r << 1;
    tables.t[0][i] = r;
  }
  for (int k = 1; k < 8; ++k) {
    for (int i = 0; i < 256; ++i) {
      const uint32_t prev = tables.t[k - 1][i];
      tables.t[k][i] = (prev << 8) ^ tables.t[0][prev >> 24];
    }
  }
  return tables;
}

constexpr CrcTables kTables = makeTables();

uint32_t bigEndian32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

}  // namespace

uint32_t crc24q(size_t length, const unsigned char* data) {
  if (!data) return 0;
  const auto& t = kTables.t;
  uint32_t r = 0;  // CRC in bits 31..8
  for (; length >= 8; length -= 8, data += 8) {
    r ^= bigEndian32(data);
    r = t[7][r >> 24] ^ t[6][(r >> 16) & 0xff] ^ t[5][(r >> 8) & 0xff] ^ t[4][r & 0xff] ^
        t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
  }
  for (; length > 0; --length, ++data) r = (r << 8) ^ t[0][(r >> 24) ^ *data];
  return r >> 8;
}
