// The RTCM 3 framer and the broadcast ephemeris decoders (1019, 1020, 1045,
// 1046) over arbitrary bytes, fed in pieces whose sizes the input itself
// chooses, as a connection delivers them. Every frame handed out must lie
// inside the framer's buffer and carry a matching CRC; every decoded message
// must keep its integer fields within their widths. A second pass gives
// every frame of the input a matching CRC first, so that the decoders see
// arbitrary payloads. ASan and UBSan catch the rest.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "crc24q.h"
#include "rtcm3eph.h"
#include "rtcm3framer.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void checkMessage(const Rtcm3EphMessage& m) {
  switch (m.type) {
    case 1019:
      check(m.gps.prn >= 0 && m.gps.prn < 64 && m.gps.week >= 0 && m.gps.week < 1024);
      check(m.gps.health >= 0 && m.gps.health < 64 && m.gps.sqrtA >= 0.0);
      break;
    case 1020:
      check(m.glo.slot >= 0 && m.glo.slot < 64 && m.glo.tb >= 0 && m.glo.tb < 128);
      check(m.glo.nt >= 0 && m.glo.nt < 2048 && m.glo.channel >= 0 && m.glo.channel < 32);
      break;
    case 1045:
    case 1046:
      check(m.gal.prn >= 0 && m.gal.prn < 64 && m.gal.week >= 0 && m.gal.week < 4096);
      check(m.gal.inav == (m.type == 1046));
      break;
    default:
      check(false);
  }
}

void run(const uint8_t* data, size_t size) {
  Rtcm3Framer framer;
  Rtcm3EphMessage message;
  uint64_t frames = 0;
  size_t at = 0;
  size_t step = 1;
  while (at < size) {
    // Piece sizes from the input: 1 to 2048 bytes.
    step = 1 + (step * 131 + data[at]) % 2048;
    const size_t n = step < size - at ? step : size - at;
    framer.push(data + at, n, [&](const Rtcm3Frame& f) {
      ++frames;
      check(f.length <= Rtcm3Framer::kMaxPayload);
      const unsigned char* frame = f.payload - 3;
      check(frame[0] == Rtcm3Framer::kPreamble);
      const uint32_t sent = uint32_t{f.payload[f.length]} << 16 | uint32_t{f.payload[f.length + 1]} << 8 |
                            f.payload[f.length + 2];
      check(crc24q(f.length + 3, frame) == sent);
      check(f.messageType == rtcm3MessageType(f.payload, f.length));
      message = Rtcm3EphMessage{};
      if (decodeRtcm3Eph(f.payload, f.length, message) == Rtcm3EphResult::decoded) checkMessage(message);
    });
    check(framer.buffered() <= 2 * Rtcm3Framer::kMaxFrame);
    at += n;
  }
  check(framer.frames() == frames);
  framer.reset();
  check(framer.buffered() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  run(data, size);
  // The same bytes with a frame whose CRC matches wherever a preamble with
  // zero reserved bits and a length that fits begins.
  std::vector<uint8_t> fixed(data, data + size);
  for (size_t i = 0; i + 6 <= fixed.size(); ++i) {
    if (fixed[i] != 0xD3 || (fixed[i + 1] & 0xFC) != 0) continue;
    const size_t length = (size_t(fixed[i + 1] & 3) << 8) | fixed[i + 2];
    if (i + length + 6 > fixed.size()) continue;
    const uint32_t crc = crc24q(length + 3, fixed.data() + i);
    fixed[i + length + 3] = uint8_t(crc >> 16);
    fixed[i + length + 4] = uint8_t(crc >> 8);
    fixed[i + length + 5] = uint8_t(crc);
    i += length + 5;
  }
  run(fixed.data(), fixed.size());
  return 0;
}
