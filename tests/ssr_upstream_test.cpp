// The standard state-space decoders on the real day's upstream streams, made
// by an independent encoder from the day's precise orbits: IGS SSR 4076 with
// separate orbit and clock subtypes (IOD SSR 3, non-zero rates) and RTCM SSR
// 1057/1058, 1063/1064, 1240/1241 (IOD SSR 5, zero rates), every 30 s for
// the whole day.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "crc24q.h"
#include "gnssconstants.h"
#include "rtcm3framer.h"
#include "standard.h"
#include "testdata.h"
#include "upstream.h"

namespace {

using testsupport::Bytes;
using testsupport::dayDir;
using testsupport::readBytes;

// Checks SSR decoding at three levels: payloads into messages, streams into checksummed frames,
// and messages into epochs of combined orbits and clocks. The first three tests read recorded
// streams from the test data directory and skip when a file is empty. The others build frames with
// encodeMessage and otherMessage, join them into one byte stream and feed it through assemble to
// an SsrUpstreamDecoder. The decoder gets the current time with each push, because message headers
// carry only a time of week or of day. The newest epoch stays inside the decoder until finish is
// called, so a test reads the epoch list only after that.
constexpr int kEpochs = 2881;        // 00:00 to 24:00 every 30 s
constexpr int kDayGpsMinusUtc = 18;  // [s] GPS - UTC on 2023-01-01

// One recorded stream and what its messages must carry. The order of types is the order within an
// epoch: orbits at even indexes, clocks at odd ones. The tests index it with i % 6, so a new entry
// needs six types.
struct Upstream {
  const char* file;
  SsrFormat format;
  int iodSsr;
  std::vector<int> types;  // message number, or 4076000 + subtype; orbit, clock per system
  bool rates;              // orbit and clock rates sent
};

const Upstream kUpstreams[] = {
    {"ssr-upstream-igs-com.rtcm3", SsrFormat::igs, 3,
     {4076021, 4076022, 4076041, 4076042, 4076061, 4076062}, true},
    {"ssr-upstream-rtcm-apc.rtcm3", SsrFormat::rtcm, 5, {1057, 1058, 1063, 1064, 1240, 1241}, false},
};

// All IGS messages share number 4076, so the subtype is added to tell them apart: subtype 21 gives
// 4076021. RTCM numbers have 12 bits and end at 4095, so the two ranges cannot collide.
int typeKey(const SsrStdMessage& m) {
  return m.messageNumber == 4076 ? 4076000 + m.igsSubtype : m.messageNumber;
}

// Pushes the whole stream in one call. Frames that pass the framer but do not decode are added to
// refused, which is not reset here. The caller owns the framer so that it can read its counters
// afterwards.
std::vector<SsrStdMessage> decodeFile(const Bytes& data, Rtcm3Framer& framer, size_t& refused) {
  std::vector<SsrStdMessage> out;
  framer.push(data.data(), data.size(), [&](const Rtcm3Frame& f) {
    SsrStdMessage m;
    if (decodeSsrPayload(f.payload, f.length, m))
      out.push_back(std::move(m));
    else
      ++refused;
  });
  return out;
}

TEST(UpstreamSsr, WholeDayDecodes) {
  for (const Upstream& u : kUpstreams) {
    SCOPED_TRACE(u.file);
    const Bytes data = readBytes(dayDir() + u.file);
    // GTEST_SKIP returns from the test function, so one missing file also skips the streams after
    // it.
    if (data.empty()) GTEST_SKIP() << "real data not found: set ZEB_TEST_DATA";
    Rtcm3Framer framer;
    size_t refused = 0;
    const std::vector<SsrStdMessage> messages = decodeFile(data, framer, refused);
    // Three systems with an orbit and a clock each over 2881 epochs make 17286 frames.
    EXPECT_EQ(framer.frames(), 6u * kEpochs);
    EXPECT_EQ(framer.badFrames(), 0u);
    EXPECT_EQ(framer.skippedBytes(), 0u);
    EXPECT_EQ(refused, 0u);
    // This has to stop the test on failure, because the checks further down index the first
    // messages directly.
    ASSERT_EQ(messages.size(), 6u * kEpochs);

    std::map<int, int> counts;
    // Gathered over the whole stream: one non-zero rate is enough for a stream that sends rates,
    // while a stream without them must have none at all.
    bool anyRate = false;
    for (size_t i = 0; i < messages.size(); ++i) {
      const SsrStdMessage& m = messages[i];
      const int epoch = int(i / 6);
      // Six messages per epoch: orbit and clock of GPS, GLONASS, Galileo.
      ASSERT_EQ(typeKey(m), u.types[i % 6]) << "message " << i;
      ++counts[typeKey(m)];
      EXPECT_EQ(m.format, u.format);
      EXPECT_EQ(m.header.iodSsr, u.iodSsr);
      EXPECT_EQ(m.header.updateIndex, 5);  // 30 s
      EXPECT_EQ(m.header.providerId, 0);
      EXPECT_EQ(m.header.refDatum, 0);
      // Week 2243 starts at the day's 00:00 GPS time; RTCM GLONASS messages
      // carry Moscow time of day.
      const int gps = epoch * 30;
      const bool moscow = u.format == SsrFormat::rtcm && m.system == SsrSystem::glonass;
      // GPS time of week is not wrapped, so the last epoch is 86400. Moscow time is UTC + 3 h:
      // epoch 0 gives 0 - 18 + 10800 = 10782, and the last epoch gives 97182 % 86400 = 10782
      // again. The two can be told apart only with a current time from outside.
      const uint32_t expected =
          moscow ? uint32_t((gps - kDayGpsMinusUtc + int(kMoscowMinusUtc)) % 86400) : uint32_t(gps);
      ASSERT_EQ(m.header.epochTime, expected) << "message " << i;
      for (const SsrSatCorrection& s : m.sats)
        anyRate = anyRate || s.radialRate != 0 || s.alongTrackRate != 0 ||
                  s.crossTrackRate != 0 || s.clockC1 != 0;
    }
    for (int type : u.types) EXPECT_EQ(counts[type], kEpochs) << type;
    EXPECT_EQ(anyRate, u.rates);

    // The first epoch: 31 GPS, 20 GLONASS and 22 Galileo satellites. G01
    // refers to IODE 79 (its 00:00 record in the day's broadcast file); its
    // clock correction is c (precise - broadcast) at 00:00: 230.219391 us in
    // the precise file, af0 2.302187494934E-04 s in the broadcast record
    // (the relativistic terms cancel).
    EXPECT_EQ(messages[0].sats.size(), 31u);
    EXPECT_EQ(messages[2].sats.size(), 20u);
    EXPECT_EQ(messages[4].sats.size(), 22u);
    const SsrSatCorrection& orbit = messages[0].sats[0];
    const SsrSatCorrection& clock = messages[1].sats[0];
    EXPECT_EQ(orbit.id, 1);
    EXPECT_EQ(orbit.iod, 79);
    EXPECT_EQ(clock.id, 1);
    // The difference is 230.219391 - 230.2187494934 = 0.0006415066 us, which is about 0.192 m of
    // range; the tolerance is 2 mm.
    EXPECT_NEAR(clock.clockC0, kSpeedOfLight * (230.219391e-6 - 2.302187494934e-4), 2e-3);
    EXPECT_LT(std::hypot(orbit.radial, orbit.alongTrack, orbit.crossTrack), 4.0);
  }
}

// A connection that joins in the middle of the first frame loses that frame
// only; damaged frames are refused by the frame check, never decoded.
TEST(UpstreamSsr, MidFrameJoinAndDamage) {
  for (const Upstream& u : kUpstreams) {
    SCOPED_TRACE(u.file);
    const Bytes data = readBytes(dayDir() + u.file);
    if (data.empty()) GTEST_SKIP() << "real data not found: set ZEB_TEST_DATA";
    // Length of the first frame: the 10-bit payload length in bytes 1 and 2, plus 3 header bytes
    // and 3 CRC bytes.
    const size_t first = ((size_t(data[1] & 3) << 8) | data[2]) + 6;
    // Starts halfway through the first frame and stops at a fixed offset that need not be a frame
    // boundary, so the tail may be a partial frame. The file must hold at least 200000 bytes.
    const Bytes joined(data.begin() + first / 2, data.begin() + 200000);
    Rtcm3Framer framer;
    size_t refused = 0;
    const std::vector<SsrStdMessage> messages = decodeFile(joined, framer, refused);
    EXPECT_EQ(refused, 0u);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(typeKey(messages[0]), u.types[1]) << "the clock message after the lost orbit";
    // What remains of the first frame has to be skipped: with a 101-byte frame the cut is at 50
    // and 51 bytes remain.
    EXPECT_GE(framer.skippedBytes(), first - first / 2);

    const Bytes frame(data.begin(), data.begin() + first);
    // A prefix of any length, the empty one included, must return 0 and not the -1 of a damaged
    // frame, so a reader can tell "wait for more bytes" from "drop this".
    for (size_t size = 0; size < frame.size(); ++size) {
      SsrStdMessage m;
      ASSERT_EQ(decodeSsrFrame(frame.data(), size, m), 0) << size << " bytes";
    }
    // Starts after the 3 header bytes, since a flipped preamble or length bit would change where
    // the frame ends instead of failing its CRC. A step of 7 reaches each bit position within a
    // byte, and the CRC bytes are damaged as well.
    for (size_t bit = 24; bit < frame.size() * 8; bit += 7) {
      Bytes f = frame;
      // Bits count from the most significant one: bit 31 is mask 0x01 of byte 3.
      f[bit / 8] ^= static_cast<unsigned char>(0x80u >> (bit % 8));
      SsrStdMessage m;
      ASSERT_EQ(decodeSsrFrame(f.data(), f.size(), m), -1) << "bit " << bit;
    }
  }
}

constexpr double kWeek2243 = 2243 * 604800.0;  // [s] GPS time of 2023-01-01 00:00

// Frame sizes of a stream that holds whole frames only.
std::vector<size_t> frameSizes(const Bytes& data) {
  std::vector<size_t> sizes;
  for (size_t at = 0; at + 3 <= data.size();) {
    sizes.push_back(((size_t(data[at + 1] & 3) << 8) | data[at + 2]) + 6);
    at += sizes.back();
  }
  return sizes;
}

// The whole day through the upstream decoder, each frame with a current time
// a little after its epoch: 2881 epochs at the 30 s times, every satellite
// with an orbit and a clock of the same IOD SSR.
TEST(UpstreamSsr, WholeDayAssemblesEpochs) {
  for (const Upstream& u : kUpstreams) {
    SCOPED_TRACE(u.file);
    const Bytes data = readBytes(dayDir() + u.file);
    if (data.empty()) GTEST_SKIP() << "real data not found: set ZEB_TEST_DATA";
    SsrUpstreamDecoder decoder(kDayGpsMinusUtc);
    std::vector<SsrUpstreamEpoch> epochs;
    size_t at = 0, index = 0;
    for (size_t size : frameSizes(data)) {
      // Six frames share one current time: frames 0 to 5 get 00:00:02, frames 6 to 11 get
      // 00:00:32. It also settles the day of the GLONASS messages, whose time of day is the same
      // in the first and the last epoch.
      const double now = kWeek2243 + 30.0 * double(index++ / 6) + 2.0;
      decoder.push(data.data() + at, size, now,
                   [&](const SsrUpstreamEpoch& e) { epochs.push_back(e); });
      at += size;
    }
    SsrUpstreamEpoch last;
    // No later message follows to complete the last epoch, so finish hands it out. A second call
    // must return false, or the epoch would be delivered twice.
    ASSERT_TRUE(decoder.finish(last));
    epochs.push_back(last);
    EXPECT_FALSE(decoder.finish(last));
    ASSERT_EQ(epochs.size(), size_t(kEpochs));
    for (size_t k = 0; k < epochs.size(); ++k) {
      // Exact comparison works here because whole seconds of this size are exact in a double.
      ASSERT_EQ(epochs[k].time, kWeek2243 + 30.0 * double(k)) << k;
      EXPECT_EQ(epochs[k].clockWithoutOrbit, 0);
      EXPECT_EQ(epochs[k].orbitWithoutClock, 0);
      EXPECT_GE(epochs[k].sats.size(), 60u) << k;
      for (const SsrUpstreamSat& s : epochs[k].sats) {
        ASSERT_EQ(s.orbitTime, epochs[k].time);
        ASSERT_EQ(s.clockTime, epochs[k].time);
        ASSERT_EQ(s.iodSsr, u.iodSsr);
      }
    }
    EXPECT_EQ(epochs[0].sats.size(), 31u + 20u + 22u);
    EXPECT_EQ(decoder.epochs(), uint64_t(kEpochs));
    EXPECT_EQ(decoder.messages(), 6u * kEpochs);
    EXPECT_EQ(decoder.late(), 0u);
    EXPECT_EQ(decoder.malformed(), 0u);
    EXPECT_TRUE(decoder.skippedTypes().empty());
  }
}

// ---------------------------------------------------------------- assembly

Bytes frameOf(const Bytes& payload) {
  Bytes f = {0xD3, static_cast<unsigned char>(payload.size() >> 8),
             static_cast<unsigned char>(payload.size() & 0xff)};
  f.insert(f.end(), payload.begin(), payload.end());
  // Computed before the CRC bytes are appended, so it covers header and payload only; it is then
  // sent high byte first.
  const uint32_t crc = crc24q(f.size(), f.data());
  for (int shift : {16, 8, 0}) f.push_back(static_cast<unsigned char>(crc >> shift));
  return f;
}

// A payload of a given message number (and IGS subtype) and nothing else.
Bytes otherMessage(int number, int subtype) {
  // The number fills the first 12 bits; for 4076 a 3-bit version and the 8-bit subtype follow,
  // which splits the subtype across two bytes. Number 4076 (0xFEC) with subtype 25 gives FE C2 32.
  // The other bytes stay zero.
  Bytes p(8, 0);
  p[0] = static_cast<unsigned char>(number >> 4);
  p[1] = static_cast<unsigned char>((number & 0xF) << 4);
  if (number == 4076) {
    p[1] |= static_cast<unsigned char>(1 << 1 | subtype >> 7);  // version 1
    p[2] = static_cast<unsigned char>((subtype & 0x7F) << 1);
  }
  return frameOf(p);
}

struct Message {
  SsrFormat format;
  SsrSystem system;
  SsrKind kind;
  double time;  // [s] GPS time of the epoch
  int iodSsr;
  std::vector<int> ids;
};

// The IOD, radial and clock offset depend on the id, so a correction attached to the wrong
// satellite shows up: id 5 has IOD 45, radial 0.5 and clock 6.0. The tests call this again to get
// the expected values.
SsrSatCorrection sampleSat(int id) {
  SsrSatCorrection s{};
  s.id = id;
  s.iod = 40 + id;
  s.radial = 0.1 * id;
  s.alongTrack = -0.2;
  s.crossTrack = 0.3;
  s.radialRate = 0.001;
  s.clockC0 = 1.0 + id;
  s.clockC1 = -0.0005;
  s.highRateClock = 0.0123;
  s.ura = 9;
  return s;
}

Bytes encodeMessage(const Message& m) {
  SsrStdHeader h{};
  const double seconds = std::fmod(m.time, 604800.0);
  h.epochTime = uint32_t(seconds);
  // RTCM GLONASS headers take Moscow time of day, other messages the time of week. The added week
  // is seven whole days and leaves the time of day unchanged: 86400 s into the week becomes 10782.
  if (m.format == SsrFormat::rtcm && m.system == SsrSystem::glonass)
    h.epochTime = uint32_t(std::fmod(seconds - kDayGpsMinusUtc + kMoscowMinusUtc + 604800.0, 86400.0));
  h.iodSsr = m.iodSsr;
  std::vector<SsrSatCorrection> sats;
  for (int id : m.ids) sats.push_back(sampleSat(id));
  Bytes out(8192);
  // The buffer is cut to the size the encoder returns; a size of 0 leaves it empty and fails the
  // check below.
  out.resize(encodeSsrEpoch(m.format, m.system, m.kind, h, sats.data(), sats.size(), out.data(),
                            out.size()));
  EXPECT_FALSE(out.empty());
  return out;
}

// Gives the whole stream one current time, even where its epochs are up to 91 s apart, and appends
// the epoch that finish returns, so the list is complete and the decoder's counters can be read.
std::vector<SsrUpstreamEpoch> assemble(SsrUpstreamDecoder& decoder, const Bytes& stream,
                                       double now) {
  std::vector<SsrUpstreamEpoch> epochs;
  decoder.push(stream.data(), stream.size(), now,
               [&](const SsrUpstreamEpoch& e) { epochs.push_back(e); });
  SsrUpstreamEpoch last;
  if (decoder.finish(last)) epochs.push_back(last);
  return epochs;
}

// Keeps the order of e.sats, so comparing with a literal list also checks the sorting: GPS, then
// GLONASS, then Galileo, whatever order the messages came in.
std::vector<int> idsOf(const SsrUpstreamEpoch& e) {
  std::vector<int> ids;
  for (const SsrUpstreamSat& s : e.sats)
    ids.push_back((s.system == SsrSystem::gps ? 0 : s.system == SsrSystem::glonass ? 100 : 200) +
                  s.correction.id);
  return ids;
}

TEST(UpstreamSsr, CombinesOrbitsAndClocksBySatelliteAndIodSsr) {
  const double t0 = kWeek2243 + 3600.0;
  using F = SsrFormat;
  using Y = SsrSystem;
  using K = SsrKind;
  // Expected result of one epoch. A satellite whose orbit and clock differ in IOD SSR is not
  // combined and counts once, as a clock without orbit.
  struct Epoch {
    std::vector<int> ids;  // combined satellites (GLONASS + 100, Galileo + 200)
    int clockWithoutOrbit, orbitWithoutClock;
  };
  struct Case {
    const char* name;
    std::vector<Message> messages;
    std::vector<Epoch> epochs;
  };
  // Each case lists messages in sending order and the epochs they must give. With orbits for 1 and
  // 2 and clocks for 2, 5 and 6, only 2 is combined, leaving two clocks and one orbit unmatched.
  // The age limit of an orbit is inclusive: a clock 90 s later still uses it, one 91 s later does
  // not.
  const Case cases[] = {
      {"orbit and clock of one epoch",
       {{F::igs, Y::gps, K::orbit, t0, 3, {1, 2, 3}}, {F::igs, Y::gps, K::clock, t0, 3, {1, 2, 3}}},
       {{{1, 2, 3}, 0, 0}}},
      {"clock first, combined message, three systems",
       {{F::rtcm, Y::galileo, K::clock, t0, 5, {11}},
        {F::rtcm, Y::glonass, K::combined, t0, 5, {4}},
        {F::rtcm, Y::galileo, K::orbit, t0, 5, {11}},
        {F::rtcm, Y::gps, K::combined, t0, 5, {9}}},
       {{{9, 104, 211}, 0, 0}}},
      {"clocks without orbits, orbits without clocks",
       {{F::igs, Y::gps, K::orbit, t0, 3, {1, 2}}, {F::igs, Y::gps, K::clock, t0, 3, {2, 5, 6}}},
       {{{2}, 2, 1}}},
      {"IOD SSR change: orbit 3, clock 4, then both 4",
       {{F::igs, Y::gps, K::orbit, t0, 3, {1}}, {F::igs, Y::gps, K::clock, t0, 4, {1}},
        {F::igs, Y::gps, K::orbit, t0 + 5, 4, {1}}, {F::igs, Y::gps, K::clock, t0 + 5, 4, {1}}},
       {{{}, 1, 0}, {{1}, 0, 0}}},
      {"an orbit serves later clocks for 90 s",
       {{F::igs, Y::gps, K::combined, t0, 3, {1}}, {F::igs, Y::gps, K::clock, t0 + 90, 3, {1}},
        {F::igs, Y::gps, K::clock, t0 + 91, 3, {1}}},
       {{{1}, 0, 0}, {{1}, 0, 0}, {{}, 1, 0}}},
      {"a clock serves its own epoch only",
       {{F::igs, Y::gps, K::combined, t0, 3, {1}}, {F::igs, Y::gps, K::orbit, t0 + 30, 3, {1}}},
       {{{1}, 0, 0}, {{}, 0, 1}}},
      {"GLONASS in Moscow time of day across the day boundary",
       {{F::rtcm, Y::gps, K::combined, kWeek2243 + 86400, 1, {3}},
        {F::rtcm, Y::glonass, K::combined, kWeek2243 + 86400, 1, {7}}},
       {{{3, 107}, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stream;
    for (const Message& m : c.messages) {
      const Bytes f = encodeMessage(m);
      stream.insert(stream.end(), f.begin(), f.end());
    }
    SsrUpstreamDecoder decoder(kDayGpsMinusUtc);
    const std::vector<SsrUpstreamEpoch> epochs = assemble(decoder, stream, c.messages[0].time + 1);
    ASSERT_EQ(epochs.size(), c.epochs.size());
    for (size_t k = 0; k < epochs.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(idsOf(epochs[k]), c.epochs[k].ids);
      EXPECT_EQ(epochs[k].clockWithoutOrbit, c.epochs[k].clockWithoutOrbit);
      EXPECT_EQ(epochs[k].orbitWithoutClock, c.epochs[k].orbitWithoutClock);
    }
    for (const SsrUpstreamEpoch& e : epochs)
      for (const SsrUpstreamSat& s : e.sats) {
        const SsrSatCorrection want = sampleSat(s.correction.id);
        EXPECT_EQ(s.correction.iod, want.iod);
        EXPECT_NEAR(s.correction.radial, want.radial, 1e-4);
        EXPECT_NEAR(s.correction.radialRate, want.radialRate, 1e-6);
        EXPECT_NEAR(s.correction.clockC0, want.clockC0, 1e-4);
        EXPECT_NEAR(s.correction.clockC1, want.clockC1, 1e-6);
        EXPECT_EQ(s.clockTime, e.time);
        // The orbit may be older than the epoch, whereas the clock must belong to it.
        EXPECT_LE(s.orbitTime, e.time);
        // sampleSat sets a high-rate clock, but no message here sends one, so both value and time
        // must stay zero.
        EXPECT_EQ(s.highRateTime, 0.0);
        EXPECT_EQ(s.correction.highRateClock, 0.0);
      }
  }
}

TEST(UpstreamSsr, HighRateClockOfTheSameIodSsrWithinTenSeconds) {
  const double t0 = kWeek2243 + 7200.0;
  struct Case {
    double highRateTime;
    int iodSsr;
    bool used;
  };
  // The age limit is exclusive: 9 s before the epoch is used, 10 s is not. A different IOD SSR
  // rules the value out even at the same time.
  for (const Case& c : {Case{t0, 3, true}, Case{t0 - 9, 3, true}, Case{t0 - 10, 3, false},
                        Case{t0, 2, false}}) {
    SCOPED_TRACE(testing::Message() << c.highRateTime - t0 << " s, IOD SSR " << c.iodSsr);
    Bytes stream;
    const Message messages[] = {
        {SsrFormat::igs, SsrSystem::gps, SsrKind::highRateClock, c.highRateTime, c.iodSsr, {5}},
        {SsrFormat::igs, SsrSystem::gps, SsrKind::combined, t0, 3, {5}}};
    for (const Message& m : messages) {
      const Bytes f = encodeMessage(m);
      stream.insert(stream.end(), f.begin(), f.end());
    }
    SsrUpstreamDecoder decoder(kDayGpsMinusUtc);
    const std::vector<SsrUpstreamEpoch> epochs = assemble(decoder, stream, t0);
    ASSERT_FALSE(epochs.empty());
    // The high-rate message comes first and may be older than t0, so the epoch under test is taken
    // from the end of the list, whether or not the earlier time gave an epoch of its own.
    const SsrUpstreamEpoch& e = epochs.back();
    ASSERT_EQ(e.sats.size(), 1u);
    EXPECT_NEAR(e.sats[0].correction.highRateClock, c.used ? 0.0123 : 0.0, 1e-4);
    EXPECT_EQ(e.sats[0].highRateTime, c.used ? c.highRateTime : 0.0);
  }
}

// Messages that are no orbit, clock, high-rate clock or URA of GPS, GLONASS
// or Galileo are skipped and counted per type, in a bounded list; a late
// message and a decodable type with a short payload are counted too.
TEST(UpstreamSsr, SkippedLateAndMalformedMessagesAreCounted) {
  const double t0 = kWeek2243 + 600.0;
  Bytes stream;
  auto append = [&](const Bytes& f) { stream.insert(stream.end(), f.begin(), f.end()); };
  append(encodeMessage({SsrFormat::rtcm, SsrSystem::gps, SsrKind::combined, t0, 1, {1}}));
  for (int i = 0; i < 3; ++i) append(otherMessage(1059, 0));  // GPS code bias
  append(otherMessage(1265, 0));                                // GPS phase bias
  append(otherMessage(1246, 0));                                // QZSS orbit
  append(otherMessage(4076, 25));                               // IGS GPS code bias
  append(otherMessage(4076, 103));                              // IGS BeiDou combined
  append(otherMessage(4056, 0));
  append(otherMessage(1060, 0));  // announces nothing, but the header is cut short
  // Moves the decoder on to t0 + 5, which makes the next message, again at t0, late. That one must
  // be counted and must not open a third epoch.
  append(encodeMessage({SsrFormat::rtcm, SsrSystem::gps, SsrKind::combined, t0 + 5, 1, {1}}));
  append(encodeMessage({SsrFormat::rtcm, SsrSystem::gps, SsrKind::clock, t0, 1, {1}}));  // late
  // Forty further types, sent after the six above so that those already have their places when the
  // list fills up.
  for (int type = 0; type < 40; ++type) append(otherMessage(1300 + type, 0));
  SsrUpstreamDecoder decoder(kDayGpsMinusUtc);
  const std::vector<SsrUpstreamEpoch> epochs = assemble(decoder, stream, t0);
  ASSERT_EQ(epochs.size(), 2u);
  EXPECT_EQ(idsOf(epochs[0]), std::vector<int>{1});
  EXPECT_EQ(idsOf(epochs[1]), std::vector<int>{1});
  EXPECT_EQ(decoder.late(), 1u);
  EXPECT_EQ(decoder.malformed(), 1u);
  std::map<int, uint64_t> skipped;
  for (const SsrSkippedType& s : decoder.skippedTypes()) skipped[s.type] = s.count;
  EXPECT_EQ(skipped[1059], 3u);
  EXPECT_EQ(skipped[1265], 1u);
  EXPECT_EQ(skipped[1246], 1u);
  EXPECT_EQ(skipped[4076025], 1u);
  EXPECT_EQ(skipped[4076103], 1u);
  EXPECT_EQ(skipped[4056], 1u);
  EXPECT_EQ(decoder.skippedTypes().size(), SsrUpstreamDecoder::kMaxSkippedTypes);
  // Six places are taken by the earlier types, so kMaxSkippedTypes - 6 of the forty are listed and
  // the rest only add to this total. A limit of 20, for example, would list 14 and leave 26.
  EXPECT_EQ(decoder.skippedOther(), 40u - (SsrUpstreamDecoder::kMaxSkippedTypes - 6));
}

}  // namespace
