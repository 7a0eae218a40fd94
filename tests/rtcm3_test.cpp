// RTCM 3 framer and the broadcast ephemeris decoders (1019, 1020, 1045,
// 1046): the real day's stream, known answers from the day's broadcast file,
// and streams broken in the ways real connections break them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "crc24q.h"
#include "rtcm3eph.h"
#include "rtcm3framer.h"
#include "testdata.h"

namespace {

using testsupport::Bytes;
using testsupport::dayDir;
using testsupport::readBytes;

// One line of the schedule: week, seconds, type, satellite, IOD, offset, length.
struct Scheduled {
  int week{};
  double seconds{};
  int type{};
  std::string sat;
  int iod{};
  // Byte position of the frame's preamble in the stream file; dayPayload slices the stream by it.
  size_t offset{};
  // The whole frame: 3 header bytes, the payload and 3 CRC bytes, so always 6 more than the
  // payload.
  size_t length{};
};

// Reading stops at the first line that does not parse. A missing file gives an empty list, not an
// error, so a caller has to check the size.
std::vector<Scheduled> readSchedule() {
  std::ifstream in(dayDir() + "ephemeris-stream-rtcm3-schedule.txt");
  std::vector<Scheduled> out;
  Scheduled s;
  while (in >> s.week >> s.seconds >> s.type >> s.sat >> s.iod >> s.offset >> s.length) out.push_back(s);
  return out;
}

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body,
// before the first use of the data.
#define NEED_DAY(stream)                                                                 \
  if ((stream).empty())                                                                  \
  GTEST_SKIP() << "real data not found: set ZEB_TEST_DATA to the folder holding "        \
                  "2023-001/ephemeris-stream.rtcm3 (default ../shared/data)"

// A frame around a payload, with the CRC this stream's reader must accept.
Bytes frameOf(const Bytes& payload) {
  // The length takes 10 bits, split over two bytes below six reserved zero bits: 61 gives D3 00
  // 3D, 1023 gives D3 03 FF. A payload above 1023 bytes would spill into the reserved bits.
  Bytes f = {0xD3, static_cast<unsigned char>(payload.size() >> 8),
             static_cast<unsigned char>(payload.size() & 0xff)};
  f.insert(f.end(), payload.begin(), payload.end());
  // Computed before the CRC bytes are appended, since it covers the header and the payload only.
  // It goes out most significant byte first.
  const uint32_t crc = crc24q(f.size(), f.data());
  f.push_back(static_cast<unsigned char>(crc >> 16));
  f.push_back(static_cast<unsigned char>(crc >> 8));
  f.push_back(static_cast<unsigned char>(crc));
  return f;
}

// The message type is the first 12 bits of a payload: 1019 is 0x3FB, so with fill 0x5A the payload
// starts 3F BA. The length must be at least 2, as both bytes are written unconditionally.
Bytes payloadOfType(int type, size_t length, unsigned char fill) {
  Bytes p(length, fill);
  p[0] = static_cast<unsigned char>(type >> 4);
  p[1] = static_cast<unsigned char>((type & 0xF) << 4 | (fill & 0xF));
  return p;
}

struct Collected {
  std::vector<int> types;
  std::vector<Bytes> payloads;
  // Sampled after each push returns, so it shows what the framer keeps between pieces, not a peak
  // within one.
  size_t largestBuffer{};
};

// Feeds data in pieces of the given sizes (cycled) and collects the frames.
Collected collect(Rtcm3Framer& framer, const Bytes& data, const std::vector<size_t>& pieces) {
  Collected c;
  size_t at = 0;
  // The list of pieces must not be empty, and at least one size must be above zero, or the loop
  // would not advance.
  for (size_t i = 0; at < data.size(); ++i) {
    const size_t n = std::min(pieces[i % pieces.size()], data.size() - at);
    framer.push(data.data() + at, n, [&](const Rtcm3Frame& f) {
      c.types.push_back(f.messageType);
      // Copied inside the callback, so that the comparison later does not depend on how long the
      // framer keeps the payload bytes.
      c.payloads.emplace_back(f.payload, f.payload + f.length);
    });
    c.largestBuffer = std::max(c.largestBuffer, framer.buffered());
    at += n;
  }
  return c;
}

TEST(Rtcm3Framer, RealDayStreamInAnyPieces) {
  const Bytes stream = readBytes(dayDir() + "ephemeris-stream.rtcm3");
  NEED_DAY(stream);
  const std::vector<Scheduled> schedule = readSchedule();
  ASSERT_EQ(schedule.size(), 7303u);
  // The whole file at once, single bytes, and sizes that put the cuts at shifting places within
  // header, payload and CRC. The frames must not depend on the cuts.
  for (const std::vector<size_t>& pieces :
       {std::vector<size_t>{stream.size()}, {1}, {7, 1, 300, 2}, {4096}, {67}}) {
    // The trace shows the piece size, or 0 for the mixed list.
    SCOPED_TRACE(pieces.size() == 1 ? pieces[0] : 0);
    Rtcm3Framer framer;
    const Collected c = collect(framer, stream, pieces);
    ASSERT_EQ(c.types.size(), schedule.size());
    for (size_t i = 0; i < schedule.size(); ++i) {
      ASSERT_EQ(c.types[i], schedule[i].type) << i;
      ASSERT_EQ(c.payloads[i].size() + 6, schedule[i].length) << i;
    }
    EXPECT_EQ(framer.frames(), 7303u);
    EXPECT_EQ(framer.badFrames(), 0u);
    EXPECT_EQ(framer.skippedBytes(), 0u);
    EXPECT_EQ(framer.buffered(), 0u);
  }
}

// Streams as connections break them; every case ends with the same two good
// frames, which must both arrive.
TEST(Rtcm3Framer, ResynchronisesOnTheNextValidFrame) {
  const Bytes a = frameOf(payloadOfType(1019, 61, 0x5A));
  const Bytes b = frameOf(payloadOfType(1020, 45, 0xA5));
  Bytes badCrc = a;
  // Byte 20 lies in the payload, so the header and its length stay intact and only the CRC can
  // reveal the damage.
  badCrc[20] ^= 0x08;
  const Bytes unknown = frameOf(payloadOfType(4001, 1023, 0xD3));  // full of preambles
  Bytes reserved = a;
  // Sets one of the six reserved bits after the preamble. The candidate must be dropped at its
  // header, so this case expects no bad frame to be counted.
  reserved[1] |= 0x40;
  // The fixed seed gives the same bytes on each run. The garbage case expects no bad frame, so
  // another seed could fail it by producing a preamble with clear reserved bits.
  std::mt19937 random(7);
  Bytes garbage(5000);
  for (auto& byte : garbage) byte = static_cast<unsigned char>(random());
  // A 0xD3 that follows a preamble has reserved bits set, so no position in this run passes as a
  // header.
  Bytes preambles(3000, 0xD3);
  // The header promises 67 bytes but 30 are there, so the candidate swallows the first 37 bytes of
  // what follows. The framer has to search again inside a failed candidate, or it would lose the
  // good frame there.
  const Bytes cut(a.begin(), a.begin() + 30);
  const Bytes joined(a.begin() + 17, a.end());  // the tail of a frame joined mid-way

  struct Case {
    const char* name;
    std::vector<Bytes> before;
    size_t goodBefore;  // valid frames in `before`
    bool bad;           // a complete candidate with a bad CRC is in `before`
  };
  const std::vector<Case> cases = {
      {"clean", {}, 0, false},
      {"garbage", {garbage}, 0, false},
      {"bad CRC", {badCrc}, 0, true},
      {"cut frame", {cut}, 0, true},  // its length reaches into the next frame
      {"joined mid-frame", {joined}, 0, false},
      {"preambles only", {preambles}, 0, false},
      {"reserved bits set", {reserved}, 0, false},
      {"1023-byte unknown frames", {unknown, unknown, unknown}, 3, false},
      {"all of them", {garbage, cut, badCrc, joined, unknown, preambles, garbage}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stream;
    for (const Bytes& part : c.before) stream.insert(stream.end(), part.begin(), part.end());
    // Must be taken before the two good frames are appended. The valid frames in `before` are all
    // copies of `unknown`, 1029 bytes each: the last case has 14176 bytes in all, so 13147 are to
    // be skipped.
    const size_t junk = stream.size() - c.goodBefore * unknown.size();
    stream.insert(stream.end(), a.begin(), a.end());
    stream.insert(stream.end(), b.begin(), b.end());
    for (const std::vector<size_t>& pieces : {std::vector<size_t>{stream.size()}, {1}, {13, 1000}}) {
      Rtcm3Framer framer;
      const Collected got = collect(framer, stream, pieces);
      ASSERT_EQ(got.types.size(), c.goodBefore + 2);
      EXPECT_EQ(got.types[c.goodBefore], 1019);
      EXPECT_EQ(got.types[c.goodBefore + 1], 1020);
      EXPECT_EQ(got.payloads.back(), Bytes(b.begin() + 3, b.end() - 3));
      EXPECT_EQ(framer.skippedBytes(), junk);
      // Only whether there were bad candidates is compared, not how many.
      EXPECT_EQ(framer.badFrames() > 0, c.bad);
      // Bounds what is left waiting, even when the whole stream arrives in one push.
      EXPECT_LE(got.largestBuffer, 2 * Rtcm3Framer::kMaxFrame);
      EXPECT_EQ(framer.buffered(), 0u);
    }
  }
}

TEST(Rtcm3Framer, ResetDropsTheUnfinishedFrame) {
  const Bytes a = frameOf(payloadOfType(1019, 61, 0x11));
  Rtcm3Framer framer;
  int frames = 0;
  framer.push(a.data(), 40, [&](const Rtcm3Frame&) { ++frames; });
  framer.reset();
  EXPECT_EQ(framer.skippedBytes(), 40u);
  // The remaining 27 bytes have no header any more and must not complete the frame dropped by the
  // reset. They count as skipped too, which makes 40 + 27 = 67 below.
  framer.push(a.data() + 40, a.size() - 40, [&](const Rtcm3Frame&) { ++frames; });
  framer.push(a.data(), a.size(), [&](const Rtcm3Frame&) { ++frames; });
  EXPECT_EQ(frames, 1);
  EXPECT_EQ(framer.skippedBytes(), 40u + a.size() - 40);
}

// The n-th frame of the day stream of the given type.
Bytes dayPayload(int type, int n = 0) {
  // The result is empty when the schedule has no such frame, which NEED_DAY turns into a skip.
  const Bytes stream = readBytes(dayDir() + "ephemeris-stream.rtcm3");
  for (const Scheduled& s : readSchedule()) {
    // n goes down only on frames of the wanted type, because the second condition is not evaluated
    // for others; n = 0 takes the first match.
    if (s.type != type || n-- > 0) continue;
    return Bytes(stream.begin() + long(s.offset) + 3, stream.begin() + long(s.offset + s.length) - 3);
  }
  return {};
}

// Relative to the 12 digits the broadcast file prints.
void expectPrinted(double value, double printed) {
  // The second term keeps the tolerance above zero when the printed value is zero.
  EXPECT_NEAR(value, printed, 1e-11 * std::fabs(printed) + 1e-300);
}

// G21 of 2022-12-31 23:59:44, first frame of the day; the broadcast file's
// values (BRDC00IGS_R_20230010000_01D_MN.rnx).
TEST(Rtcm3Eph, GpsKnownAnswer) {
  const Bytes payload = dayPayload(1019);
  NEED_DAY(payload);
  Rtcm3EphMessage m;
  ASSERT_EQ(decodeRtcm3Eph(payload.data(), payload.size(), m), Rtcm3EphResult::decoded);
  ASSERT_EQ(m.type, 1019);
  const Rtcm3GpsEph& g = m.gps;
  EXPECT_EQ(g.prn, 21);
  // The message carries the week modulo 1024, here 194; the decoder leaves it unresolved.
  EXPECT_EQ(g.week, 2242 % 1024);
  EXPECT_EQ(g.iode, 11);
  EXPECT_EQ(g.iodc, 11);
  EXPECT_EQ(g.health, 0);
  EXPECT_EQ(g.uraIndex, 0);
  EXPECT_EQ(g.codeOnL2, 1);
  // 16 s before the end of the week at 604800 s, which is 23:59:44.
  EXPECT_EQ(g.toc, 604784.0);
  EXPECT_EQ(g.toe, 604784.0);
  expectPrinted(g.af0, 1.530898734927e-04);
  expectPrinted(g.af1, 3.410605131648e-13);
  expectPrinted(g.crs, -6.987500000000e+01);
  expectPrinted(g.deltaN, 4.370182035621e-09);
  expectPrinted(g.m0, 2.024185072643e+00);
  expectPrinted(g.ecc, 2.471374196466e-02);
  expectPrinted(g.sqrtA, 5.153673606873e+03);
  expectPrinted(g.omega0, -1.363015756198e+00);
  expectPrinted(g.i0, 9.611126112948e-01);
  expectPrinted(g.omega, -8.459441060877e-01);
  expectPrinted(g.omegaDot, -7.833540584123e-09);
  expectPrinted(g.idot, -4.385896975925e-10);
  expectPrinted(g.tgd, -1.024454832077e-08);
}

// R01 tb 02:45 Moscow time: sign-magnitude positions, velocities, clock.
TEST(Rtcm3Eph, GlonassKnownAnswer) {
  const Bytes payload = dayPayload(1020);
  NEED_DAY(payload);
  Rtcm3EphMessage m;
  ASSERT_EQ(decodeRtcm3Eph(payload.data(), payload.size(), m), Rtcm3EphResult::decoded);
  ASSERT_EQ(m.type, 1020);
  const Rtcm3GloEph& r = m.glo;
  EXPECT_EQ(r.slot, 1);
  // The message holds the frequency number plus 7, so that negative numbers fit an unsigned field.
  EXPECT_EQ(r.channel, 1 + 7);
  // Counted in quarters of an hour: 11 * 15 min = 02:45.
  EXPECT_EQ(r.tb, 11);
  EXPECT_EQ(r.tkHours, 2);
  EXPECT_EQ(r.tkMinutes, 30);
  EXPECT_EQ(r.tkHalfMinute, 0);
  EXPECT_EQ(r.bn, 0);
  expectPrinted(r.xPos, 1.403724853516e+04);
  expectPrinted(r.xVel, 2.693702697754e+00);
  expectPrinted(r.yPos, -5.825340332031e+03);
  expectPrinted(r.yVel, 7.833652496338e-01);
  expectPrinted(r.zPos, -2.048522802734e+04);
  expectPrinted(r.zVel, 1.623662948608e+00);
  expectPrinted(r.zAcc, 2.793967723846e-09);
  expectPrinted(r.tauN, -2.048257738352e-05);  // the file prints -tauN
  EXPECT_EQ(r.gammaN, 0.0);
}

// A bit flipped in a known frame: the CRC refuses it, the next frame passes.
// A payload cut short is refused by the decoder; other types are left alone.
TEST(Rtcm3Eph, RefusesWhatIsNoEphemeris) {
  const Bytes payload = dayPayload(1046);
  NEED_DAY(payload);
  Rtcm3EphMessage m;
  ASSERT_EQ(decodeRtcm3Eph(payload.data(), payload.size(), m), Rtcm3EphResult::decoded);
  EXPECT_TRUE(m.gal.inav);
  Bytes framed = frameOf(payload);
  // Starts behind the 3 header bytes, so the length stays right and the damage is in the payload
  // or the CRC. As 37 is odd, the flipped bit also moves through the positions within a byte.
  for (size_t bit = 24; bit < 8 * framed.size(); bit += 37) {
    Bytes flipped = framed;
    flipped[bit / 8] ^= static_cast<unsigned char>(0x80 >> (bit % 8));
    flipped.insert(flipped.end(), framed.begin(), framed.end());
    Rtcm3Framer framer;
    int frames = 0;
    framer.push(flipped.data(), flipped.size(), [&](const Rtcm3Frame&) { ++frames; });
    EXPECT_EQ(frames, 1) << bit;
  }
  struct Case {
    int type;
    size_t length;
    Rtcm3EphResult result;
  };
  // The truncated cases are each one byte short of the full message, for example 60 of 61 for
  // 1019. The last case has a single byte, too little for the 12-bit type.
  for (const Case& c : {Case{1019, 60, Rtcm3EphResult::truncated}, {1020, 44, Rtcm3EphResult::truncated},
                        {1045, 61, Rtcm3EphResult::truncated}, {1046, 62, Rtcm3EphResult::truncated},
                        {1042, 64, Rtcm3EphResult::otherType}, {1077, 200, Rtcm3EphResult::otherType},
                        {1230, 8, Rtcm3EphResult::otherType}, {0, 1, Rtcm3EphResult::otherType}}) {
    SCOPED_TRACE(c.type);
    // The buffer has at least 2 bytes because payloadOfType writes two; the decoder is still told
    // the length of the case.
    const Bytes p = payloadOfType(c.type, std::max<size_t>(c.length, 2), 0xFF);
    Rtcm3EphMessage out;
    EXPECT_EQ(decodeRtcm3Eph(p.data(), c.length, out), c.result);
    // A refused message must leave the type at 0, which is how a result that was never filled is
    // recognised.
    EXPECT_EQ(out.type, 0);
  }
}

}  // namespace
