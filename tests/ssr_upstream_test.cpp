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

#include "rtcm3framer.h"
#include "standard.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::string dayDir() {
  const char* env = std::getenv("ZEB_TEST_DATA");
  return std::string(env && *env ? env : ZEB_DEFAULT_DATA) + "/2023-001/";
}

Bytes readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

constexpr int kEpochs = 2881;        // 00:00 to 24:00 every 30 s
constexpr double kSpeedOfLight = 299792458.0;  // [m/s] IS-GPS-200
constexpr int kGpsMinusUtc = 18;     // [s] 2023-01-01
constexpr int kMoscowMinusUtc = 10800;  // [s] GLONASS ICD: UTC(SU) + 3 h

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

int typeKey(const SsrStdMessage& m) {
  return m.messageNumber == 4076 ? 4076000 + m.igsSubtype : m.messageNumber;
}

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
    if (data.empty()) GTEST_SKIP() << "real data not found: set ZEB_TEST_DATA";
    Rtcm3Framer framer;
    size_t refused = 0;
    const std::vector<SsrStdMessage> messages = decodeFile(data, framer, refused);
    EXPECT_EQ(framer.frames(), 6u * kEpochs);
    EXPECT_EQ(framer.badFrames(), 0u);
    EXPECT_EQ(framer.skippedBytes(), 0u);
    EXPECT_EQ(refused, 0u);
    ASSERT_EQ(messages.size(), 6u * kEpochs);

    std::map<int, int> counts;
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
      const uint32_t expected =
          moscow ? uint32_t((gps - kGpsMinusUtc + kMoscowMinusUtc) % 86400) : uint32_t(gps);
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
    const size_t first = ((size_t(data[1] & 3) << 8) | data[2]) + 6;
    const Bytes joined(data.begin() + first / 2, data.begin() + 200000);
    Rtcm3Framer framer;
    size_t refused = 0;
    const std::vector<SsrStdMessage> messages = decodeFile(joined, framer, refused);
    EXPECT_EQ(refused, 0u);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(typeKey(messages[0]), u.types[1]) << "the clock message after the lost orbit";
    EXPECT_GE(framer.skippedBytes(), first - first / 2);

    const Bytes frame(data.begin(), data.begin() + first);
    for (size_t size = 0; size < frame.size(); ++size) {
      SsrStdMessage m;
      ASSERT_EQ(decodeSsrFrame(frame.data(), size, m), 0) << size << " bytes";
    }
    for (size_t bit = 24; bit < frame.size() * 8; bit += 7) {
      Bytes f = frame;
      f[bit / 8] ^= static_cast<unsigned char>(0x80u >> (bit % 8));
      SsrStdMessage m;
      ASSERT_EQ(decodeSsrFrame(f.data(), f.size(), m), -1) << "bit " << bit;
    }
  }
}

}  // namespace
