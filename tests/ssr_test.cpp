// State-space message codec: CRC-24Q, the orbit/clock and code-bias encoders
// and the decoder of 4050..4057, and the standard RTCM SSR and IGS SSR
// messages. Frames are checked bit by bit with a reader of the test's own, so
// that encoder and decoder do not merely agree with each other.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "crc24q.h"
#include "decoder.h"
#include "encoder.h"
#include "standard.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Sum of 12 bits message number, 20 epoch, 1 multiple message indicator, 6 reserved and 5
// satellite count. The satellite blocks start right behind, so a field of block i lies at 44 + i *
// block size + its offset in the block.
constexpr int kGpsHeaderBits = 44;
// As for GPS, but with an epoch of 17 bits, enough for the 86400 seconds of a day: 12 + 17 + 1 + 6
// + 5 = 41. Message 4055 does not use this header; its epoch has 20 bits and its header the GPS
// length.
constexpr int kGlonassHeaderBits = 41;
// 14 bits identity (6 id, 8 iod), 182 bits orbit (nine terms of 20 bits and two indicator bits)
// and 60 bits clock (three terms of 20 bits). The separate messages have 14 + 182 = 196 and 14 +
// 60 = 74 bits per satellite.
constexpr int kBitsCombined = 256;  // identity, orbit, clock

// CRC-24Q of the RTCM 10403 transport layer, bit by bit: the reference the table-driven CRC must match.
uint32_t crcBitwise(const unsigned char* data, size_t length) {
  // The register starts at 0, so an empty input gives 0. Each byte enters at the top of the 24
  // bits and is shifted out bit by bit. The polynomial includes bit 24, so the XOR also clears the
  // bit that was just shifted out and the register stays within 24 bits.
  uint32_t r = 0;
  for (size_t i = 0; i < length; ++i) {
    r ^= uint32_t{data[i]} << 16;
    for (int bit = 0; bit < 8; ++bit) {
      r <<= 1;
      if (r & 0x1000000) r ^= 0x1864CFB;
    }
  }
  return r & 0xFFFFFF;
}

// Reads width bits, most significant first, starting at any bit of the buffer. Bit 14, for
// example, is in byte 1 and is reached by a shift of 7 - 6 = 1. The access goes through at(), so a
// frame that is shorter than a test assumes throws instead of reading past its end.
uint64_t bitsAt(const Bytes& f, size_t offset, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) {
    const size_t bit = offset + i;
    v = (v << 1) | ((f.at(bit / 8) >> (7 - bit % 8)) & 1u);
  }
  return v;
}

// Fields of the payload, offsets counted from its first bit.
uint64_t payloadBits(const Bytes& f, size_t offset, int width) { return bitsAt(f, 24 + offset, width); }

// Reads a two's complement field: if its top bit is set, 2^width is subtracted. In 20 bits -225 is
// sent as 1048351, and 1048351 - 1048576 gives -225 again.
int64_t payloadSigned(const Bytes& f, size_t offset, int width) {
  const uint64_t v = payloadBits(f, offset, width);
  return (v >> (width - 1)) ? static_cast<int64_t>(v) - (int64_t{1} << width)
                            : static_cast<int64_t>(v);
}

// Overwrites a field in place, clearing bits as well as setting them, so the old content does not
// matter. The offset counts from the start of the frame, not of the payload. The CRC is stale
// afterwards until resealFrame has run.
void setBits(Bytes& f, size_t offset, int width, uint64_t value) {
  for (int i = 0; i < width; ++i) {
    const size_t bit = offset + i;
    const unsigned char mask = static_cast<unsigned char>(0x80u >> (bit % 8));
    if ((value >> (width - 1 - i)) & 1u)
      f.at(bit / 8) |= mask;
    else
      f.at(bit / 8) &= static_cast<unsigned char>(~mask);
  }
}

// The length has 10 bits: the two low bits of byte 1 and all of byte 2, thus at most 1023. The
// masked six bits are the reserved ones, which summarise checks separately.
size_t payloadLength(const Bytes& f) { return (size_t(f.at(1) & 3) << 8) | f.at(2); }

// Recomputes the CRC of a frame after its payload was changed.
void resealFrame(Bytes& f) {
  // The CRC covers the three bytes in front of the payload and the payload itself, and is stored
  // high byte first. The length is taken from the frame, so it must be right before this call, and
  // the buffer must still hold all length + 6 bytes, or at() throws.
  const size_t length = payloadLength(f);
  const uint32_t crc = crcBitwise(f.data(), length + 3);
  f.at(length + 3) = static_cast<unsigned char>(crc >> 16);
  f.at(length + 4) = static_cast<unsigned char>(crc >> 8);
  f.at(length + 5) = static_cast<unsigned char>(crc);
}

// One field of a hand-written frame. The low width bits of value are sent, so a negative value
// goes out in two's complement. A width above 64 is allowed and serves to write a whole block of
// zeros as one entry.
struct Field {
  int width;
  int64_t value;
};

// A frame assembled field by field, for messages the encoders never write.
Bytes frameOf(const std::vector<Field>& fields) {
  // The fields are first spread into single bits, most significant first, and then packed without
  // gaps, so a field may start in the middle of a byte. What remains of the last byte stays 0.
  std::vector<int> bits;
  for (const Field& field : fields)
    for (int i = field.width - 1; i >= 0; --i)  // wide fields: sign-filled padding
      bits.push_back(i < 63 ? (field.value >> i) & 1 : field.value < 0);
  // Three bytes in front, the payload rounded up to whole bytes, three bytes CRC. A payload of 118
  // bits needs (118 + 7) / 8 = 15 bytes and gives a frame of 21. The fields must not exceed 1023
  // bytes together, or the length would run into the reserved bits.
  Bytes f(3 + (bits.size() + 7) / 8 + 3, 0);
  f[0] = 0xD3;
  const size_t length = f.size() - 6;
  f[1] = static_cast<unsigned char>(length >> 8);
  f[2] = static_cast<unsigned char>(length);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) f[3 + i / 8] |= static_cast<unsigned char>(0x80u >> (i % 8));
  resealFrame(f);
  return f;
}

// Cuts the buffer to the number of bytes the encoder reports. A refused request returns 0 there
// and so becomes an empty vector, which the tests take as "nothing sent".
Bytes encode(const SsrClockOrbit& r, int type, int moreFollow) {
  Bytes buffer(4096);
  buffer.resize(encodeClockOrbit(r, type, moreFollow, buffer.data(), buffer.size()));
  return buffer;
}

Bytes encode(const SsrCodeBias& r, int type, int moreFollow) {
  Bytes buffer(4096);
  buffer.resize(encodeCodeBias(r, type, moreFollow, buffer.data(), buffer.size()));
  return buffer;
}

// Splits an encoder output at its length fields.
std::vector<Bytes> framesOf(const Bytes& out) {
  // Walks from frame to frame by the length fields alone and checks neither preamble nor CRC. An
  // incomplete frame at the end is dropped; summarise notices this because the sizes then do not
  // add up to the whole output.
  std::vector<Bytes> frames;
  for (size_t pos = 0; pos + 6 <= out.size();) {
    const size_t size = ((size_t(out[pos + 1] & 3) << 8) | out[pos + 2]) + 6;
    if (pos + size > out.size()) break;
    frames.emplace_back(out.begin() + pos, out.begin() + pos + size);
    pos += size;
  }
  return frames;
}

// What the encoder tests compare for each frame. The comparison operator lets whole vectors be
// checked with one EXPECT_EQ, and the stream operator below makes GoogleTest print readable frames
// when they differ.
struct FrameSummary {
  int number;
  int indicator;
  size_t size;
  bool operator==(const FrameSummary& o) const {
    return number == o.number && indicator == o.indicator && size == o.size;
  }
};

std::ostream& operator<<(std::ostream& os, const FrameSummary& s) {
  return os << "{" << s.number << ", indicator " << s.indicator << ", " << s.size << " bytes}";
}

// Message number, multiple message indicator and size of every frame, after
// checking the frame's own consistency (preamble, length, CRC).
std::vector<FrameSummary> summarise(const Bytes& out) {
  std::vector<FrameSummary> result;
  size_t total = 0;
  for (const Bytes& f : framesOf(out)) {
    EXPECT_EQ(f[0], 0xD3);
    EXPECT_EQ(f[1] & 0xFC, 0);
    // With the CRC in front of it, the frame is a multiple of the polynomial, so running the CRC
    // over all bytes including the stored three must give 0. The same property is checked on
    // crc24q in the first test.
    EXPECT_EQ(crcBitwise(f.data(), f.size()), 0u) << "frame check";
    const int number = static_cast<int>(payloadBits(f, 0, 12));
    const bool glonass20 = number == 4055;
    const bool glonass = number == 4053 || number == 4054 || number == 4057;
    // The indicator follows the epoch: at 12 + 17 = 29 in the GLONASS orbit and clock messages, at
    // 12 + 20 = 32 in all others. 4055 belongs to the latter although it is a GLONASS message.
    const int indicatorAt = glonass && !glonass20 ? 29 : 32;
    result.push_back({number, static_cast<int>(payloadBits(f, indicatorAt, 1)), f.size()});
    total += f.size();
  }
  EXPECT_EQ(total, out.size()) << "frames fill the output without gaps";
  return result;
}

// The iod, radial, alongTrack and clockC0 values depend on i, so a satellite that ends up in the
// wrong slot shows. The id repeats after 32: i = 31 gives id 32 and iod 48, i = 32 gives id 1
// again. The digests in OutputBytesStayAsTheyAre rest on these values, so changing one here
// changes them too.
void fillSat(SsrSatCorrection& s, int i) {
  s.id = i % 32 + 1;
  s.iod = 17 + i;
  s.radial = 0.5 + 0.01 * i;
  s.alongTrack = -1.25 - 0.02 * i;
  s.crossTrack = 0.75;
  s.radialRate = 0.001;
  s.alongTrackRate = -0.002;
  s.crossTrackRate = 0.0003;
  s.radialAccel = 0.00001;
  s.alongTrackAccel = -0.00002;
  s.crossTrackAccel = 0.000004;
  s.clockC0 = -3.5 + 0.1 * i;
  s.clockC1 = 0.004;
  s.clockC2 = -0.000006;
}

// Builds a cleared record and fills only the slots that the counts cover. GPS satellites start at
// slot 0, GLONASS satellites at kSsrGlonassOffset, whatever the number of GPS satellites. The
// counts are not checked here, so a caller must pass ones for which the array has room.
std::unique_ptr<SsrClockOrbit> sampleClockOrbit(int gps, int glonass) {
  auto r = std::make_unique<SsrClockOrbit>();
  r->gpsEpochTime = 100000;
  // The GLONASS epoch is a time of day: 100000 % 86400 = 13600. It fits the 17-bit field, which
  // ends at 131071.
  r->glonassEpochTime = 100000 % 86400;
  r->gpsSatCount = gps;
  r->glonassSatCount = glonass;
  r->hasClockData = 1;
  r->hasOrbitData = 1;
  r->orbitIndicator1 = 1;
  for (int i = 0; i < gps; ++i) fillSat(r->sats[i], i);
  // The shift by 3 gives the first GLONASS satellite id 4 and iod 20, so that it differs from the
  // GPS satellite at the same position.
  for (int i = 0; i < glonass; ++i) fillSat(r->sats[kSsrGlonassOffset + i], i + 3);
  return r;
}

std::unique_ptr<SsrCodeBias> sampleCodeBias(int gps, int glonass) {
  auto r = std::make_unique<SsrCodeBias>();
  r->gpsEpochTime = 100;
  r->glonassEpochTime = 86399;
  r->gpsSatCount = gps;
  r->glonassSatCount = glonass;
  for (int i = 0; i < gps + glonass; ++i) {
    // One running index serves both systems: the first gps values go to slots 0 onwards, the rest
    // to the GLONASS slots. With 3 + 2 satellites, i = 3 lands in the first GLONASS slot and gets
    // id 4. Two biases each make a block of 6 + 5 + 2 * 25 = 61 bits.
    SsrSatBias& s = r->sats[i < gps ? i : kSsrGlonassOffset + i - gps];
    s.id = i + 1;
    s.biasCount = 2;
    s.biases[0] = {1, 1.5f};
    s.biases[1] = {2, -2.25f};
  }
  return r;
}

// Compares raw memory, so a change in a member that no test names is noticed as well. It is used
// where a refused message must leave the complete record as it was.
bool sameBytes(const void* a, const void* b, size_t size) { return std::memcmp(a, b, size) == 0; }

// The complete frame expected from the orbit and clock encoder for the small record in
// ExampleFrame. Its last three bytes are the CRC of the 18 before them, which the first CRC test
// uses as a known answer.
const Bytes kExample4051 = {0xD3, 0x00, 0x0F, 0xFD, 0x30, 0x03, 0xE8, 0x00, 0x10, 0xCA, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x13, 0x26, 0x2A};

// ---------------------------------------------------------------- CRC-24Q

TEST(Crc24q, KnownAnswersAndBitwiseReference) {
  // The digits 1 to 9 are the customary check input for CRCs. They tie both implementations to an
  // outside value, which the comparison between the two alone could not do.
  const std::string digits = "123456789";
  EXPECT_EQ(crc24q(digits.size(), reinterpret_cast<const unsigned char*>(digits.data())),
            0xCDE703u);
  EXPECT_EQ(crc24q(kExample4051.size() - 3, kExample4051.data()), 0x13262Au);
  EXPECT_EQ(crc24q(kExample4051.size(), kExample4051.data()), 0u) << "over a whole frame";

  // The seed is fixed, so each run checks the same bytes.
  std::mt19937 rng(7);
  Bytes data(1101);  // room for the offset run
  for (auto& b : data) b = static_cast<unsigned char>(rng());
  // Lengths of 0 and on both sides of multiples of 8 reach the places where an implementation that
  // takes several bytes at a time would switch to its remainder. Each length is also run from data
  // + 1, so the start is not aligned.
  for (size_t length : {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 23, 63, 64, 65, 1004, 1100}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(crc24q(length, data.data()), crcBitwise(data.data(), length));
    EXPECT_EQ(crc24q(length, data.data() + 1), crcBitwise(data.data() + 1, length));
  }
}

// ---------------------------------------------------------------- orbit and clock encoder

TEST(ClockOrbitEncoder, ExampleFrame) {
  // All terms not set here are 0, so besides the header only id and iod fill the payload. The
  // clock message has 44 + 74 = 118 bits, thus 15 payload bytes and 21 in the frame. The orbit
  // flag is set too but does not matter, because type 4051 is asked for explicitly.
  SsrClockOrbit r{};
  r.gpsEpochTime = 1000;
  r.gpsSatCount = 1;
  r.hasClockData = 1;
  r.hasOrbitData = 1;
  r.sats[0].id = 3;
  r.sats[0].iod = 40;
  EXPECT_EQ(encode(r, 4051, 0), kExample4051);
}

TEST(ClockOrbitEncoder, MessageChoiceOrderAndIndicators) {
  struct Case {
    const char* name;
    int hasOrbit, hasClock, type, moreFollow, gps, glonass;
    std::vector<FrameSummary> expected;
  };
  // Type 0 chooses by the data flags: both give the combined messages, one gives the separate
  // ones, GPS before GLONASS. An explicit type sends that message alone, and nothing if its data
  // are not flagged. The indicator is 1 on each message but the last, which takes moreFollow.
  // Sizes follow from the block lengths: 4056 with 2 satellites has 44 + 512 = 556 bits, 70 bytes,
  // and 76 with the frame.
  const std::vector<Case> cases = {
      {"combined, last", 1, 1, 0, 0, 2, 1, {{4056, 1, 76}, {4057, 0, 44}}},
      {"combined, more follow", 1, 1, 0, 1, 2, 1, {{4056, 1, 76}, {4057, 1, 44}}},
      {"clock only", 0, 1, 0, 0, 1, 1, {{4051, 1, 21}, {4054, 0, 21}}},
      {"orbit only", 1, 0, 0, 0, 1, 1, {{4050, 1, 36}, {4053, 0, 36}}},
      {"4050 requested", 1, 1, 4050, 0, 1, 1, {{4050, 0, 36}}},
      {"4051 requested", 1, 1, 4051, 1, 1, 1, {{4051, 1, 21}}},
      {"4053 requested", 1, 1, 4053, 0, 1, 1, {{4053, 0, 36}}},
      {"4054 requested", 1, 1, 4054, 0, 1, 1, {{4054, 0, 21}}},
      {"4056 requested", 1, 1, 4056, 0, 1, 1, {{4056, 0, 44}}},
      {"4057 requested", 1, 1, 4057, 0, 1, 1, {{4057, 0, 44}}},
      {"4056 without clock data", 1, 0, 4056, 0, 1, 1, {}},
      {"GLONASS only", 1, 1, 0, 0, 0, 2, {{4057, 0, 76}}},
      {"full epoch", 1, 1, 0, 0, 31, 24, {{4056, 1, 1004}, {4057, 0, 780}}},
      {"32 GPS in two messages", 1, 1, 0, 0, 32, 0, {{4056, 1, 1004}, {4056, 0, 44}}},
      {"32 GPS, orbit only", 1, 0, 0, 0, 32, 0, {{4050, 1, 771}, {4050, 0, 36}}},
      {"no data flags", 0, 0, 0, 0, 2, 1, {}},
      {"no satellites", 1, 1, 0, 0, 0, 0, {}},
      {"4052", 1, 1, 4052, 0, 2, 1, {}},
      {"4055", 1, 1, 4055, 0, 2, 1, {}},
      {"4049", 1, 1, 4049, 0, 2, 1, {}},
      {"1005", 1, 1, 1005, 0, 2, 1, {}},
      {"negative type", 1, 1, -1, 0, 2, 1, {}},
      {"33 GPS is beyond the record", 1, 1, 0, 0, 33, 1, {}},
      {"25 GLONASS is beyond the record", 1, 1, 0, 0, 1, 25, {}},
      {"negative count", 1, 1, 0, 0, -1, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A negative count is replaced by 0 for the filling only; the count under test goes into the
    // record afterwards. All GLONASS slots are filled whatever the count, so a refusal comes from
    // the count and not from empty slots.
    auto r = sampleClockOrbit(c.gps < 0 ? 0 : c.gps, 0);
    r->gpsSatCount = c.gps;
    for (int i = 0; i < kSsrMaxGlonassSats; ++i) fillSat(r->sats[kSsrGlonassOffset + i], i);
    r->glonassSatCount = c.glonass;
    r->hasOrbitData = c.hasOrbit;
    r->hasClockData = c.hasClock;
    // The fill pattern shows whether a refusing encoder wrote anything: with a return value of 0,
    // not even the beginning of a message may be in the buffer.
    Bytes buffer(4096, 0xAA);
    const size_t n = encodeClockOrbit(*r, c.type, c.moreFollow, buffer.data(), buffer.size());
    if (n == 0) {
      EXPECT_EQ(buffer, Bytes(4096, 0xAA)) << "buffer untouched";
    }
    buffer.resize(n);
    EXPECT_EQ(summarise(buffer), c.expected);
  }
}

TEST(ClockOrbitEncoder, HeaderFieldsAndSlotOrder) {
  // A message carries at most 31 satellites, so 32 GPS satellites give a 4056 with 31 and one with
  // a single satellite, followed by the 4057.
  auto r = sampleClockOrbit(32, 24);
  r->gpsEpochTime = 604799;
  r->glonassEpochTime = 86399;
  const std::vector<Bytes> frames = framesOf(encode(*r, 0, 0));
  ASSERT_EQ(frames.size(), 3u);
  struct Expect {
    int number, epochWidth, epoch, count, firstSlot;
  };
  // The epochs are the largest valid ones, the last second of a GPS week and of a day. The second
  // frame must continue with slot 31 and repeat the full header, and the GLONASS frame must start
  // at kSsrGlonassOffset.
  const Expect expected[] = {{4056, 20, 604799, 31, 0},
                             {4056, 20, 604799, 1, 31},
                             {4057, 17, 86399, 24, kSsrGlonassOffset}};
  for (size_t k = 0; k < frames.size(); ++k) {
    SCOPED_TRACE(k);
    const Bytes& f = frames[k];
    const Expect& e = expected[k];
    // The epoch width tells the two header layouts apart. The count is the last header field, so
    // it is read at header - 5, while the reserved bits follow the indicator at 12 + epochWidth +
    // 1.
    const int header = e.epochWidth == 20 ? kGpsHeaderBits : kGlonassHeaderBits;
    EXPECT_EQ(payloadBits(f, 0, 12), uint64_t(e.number));
    EXPECT_EQ(payloadBits(f, 12, e.epochWidth), uint64_t(e.epoch));
    EXPECT_EQ(payloadBits(f, 12 + e.epochWidth + 1, 6), 0u) << "reserved";
    EXPECT_EQ(payloadBits(f, header - 5, 5), uint64_t(e.count));
    EXPECT_EQ(f.size(), 6u + (header + kBitsCombined * e.count + 7) / 8);
    for (int i = 0; i < e.count; ++i) {
      const size_t at = header + size_t(kBitsCombined) * i;
      const SsrSatCorrection& s = r->sats[e.firstSlot + i];
      EXPECT_EQ(payloadBits(f, at, 6), uint64_t(s.id));
      EXPECT_EQ(payloadBits(f, at + 6, 8), uint64_t(s.iod));
      // The cast to an integer truncates toward zero just as the encoder is required to do, so the
      // comparison is exact.
      EXPECT_EQ(payloadSigned(f, at + 14, 20), int64_t(s.radial * 1000));
      // The clock terms of a combined block start behind the identity and the orbit part: 14 + 182
      // = 196.
      EXPECT_EQ(payloadSigned(f, at + 196, 20), int64_t(s.clockC0 * 1000));
    }
  }
}

TEST(ClockOrbitEncoder, ValueConversionTruncatesAndWraps) {
  // Offsets inside one 4056 satellite block: identity 14 bits, then the orbit
  // and clock terms of 20 bits, the two indicators after the ninth term.
  struct Case {
    double SsrSatCorrection::*term;
    int offset;
    double value;
    int64_t units;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Values are cut toward zero to whole units and then reduced to their low 20 bits. So 600.0
  // gives 600000 units and is read back as 600000 - 1048576 = -448576. NaN and the infinities give
  // 0. 1e16 makes 1e19 units, which is more than a 64-bit signed integer holds, yet its low bits
  // must still come out right. 1e300 gives 0 since a double that large is a multiple of 2^20.
  const Case cases[] = {
      {&SsrSatCorrection::radial, 14, 0.0019, 1},
      {&SsrSatCorrection::radial, 14, -0.0019, -1},
      {&SsrSatCorrection::radial, 14, 0.0009, 0},
      {&SsrSatCorrection::radial, 14, 1.9999, 1999},
      {&SsrSatCorrection::radial, 14, 524.287, 524287},
      {&SsrSatCorrection::radial, 14, 524.288, -524288},
      {&SsrSatCorrection::radial, 14, -524.288, -524288},
      {&SsrSatCorrection::radial, 14, -524.289, 524287},
      {&SsrSatCorrection::radial, 14, 600.0, -448576},
      {&SsrSatCorrection::radial, 14, nan, 0},
      {&SsrSatCorrection::radial, 14, inf, 0},
      {&SsrSatCorrection::radial, 14, -inf, 0},
      {&SsrSatCorrection::radial, 14, 1e300, 0},
      {&SsrSatCorrection::radial, 14, 1e16, -524288},  // 1e19 = 2^19 * odd
      {&SsrSatCorrection::radial, 14, -1e16, -524288},
      {&SsrSatCorrection::radial, 14, 1.5e16, -262144},  // 2^18 * (3 mod 4)
      {&SsrSatCorrection::alongTrack, 34, -2.0, -2000},
      {&SsrSatCorrection::crossTrack, 54, 3.0, 3000},
      {&SsrSatCorrection::radialRate, 74, 0.000019, 1},
      {&SsrSatCorrection::alongTrackRate, 94, -5.24287, -524287},
      {&SsrSatCorrection::crossTrackRate, 114, 0.5, 50000},
      {&SsrSatCorrection::radialAccel, 134, 0.0000005, 2},
      {&SsrSatCorrection::alongTrackAccel, 154, -0.1048574, -524287},
      {&SsrSatCorrection::crossTrackAccel, 174, 0.001, 5000},
      {&SsrSatCorrection::clockC0, 196, -12.3456, -12345},
      {&SsrSatCorrection::clockC1, 216, 0.00123, 123},
      {&SsrSatCorrection::clockC2, 236, -0.0000011, -5},
  };
  // Each case sends one satellite with a single term set and reads only the 20 bits at the term's
  // offset. The offsets rise by 20 from 14 to 174, then skip the two indicator bits to 196.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " value " << c.value);
    SsrClockOrbit r{};
    r.gpsSatCount = 1;
    r.hasOrbitData = r.hasClockData = 1;
    r.sats[0].id = 1;
    // The member operator binds more loosely than the dot, so c.term is evaluated first and then
    // selects the term in sats[0].
    r.sats[0].*c.term = c.value;
    const Bytes f = encode(r, 4056, 0);
    ASSERT_EQ(f.size(), 44u);
    EXPECT_EQ(payloadSigned(f, kGpsHeaderBits + c.offset, 20), c.units);
  }
}

TEST(ClockOrbitEncoder, OrbitIndicatorsFollowTheNinthTerm) {
  auto r = sampleClockOrbit(2, 2);
  // Only the lowest bit of each indicator is sent. The value 2 tells this apart from a test for
  // non-zero, which would send a 1; the two bits together must read 1, 0, thus 2.
  r->orbitIndicator1 = 3;  // lowest bit 1
  r->orbitIndicator2 = 2;  // lowest bit 0
  struct Case {
    int type, header, block;
  };
  // All four messages with an orbit part, with their header and block lengths. The clock part of
  // the combined messages lies behind the indicators, so it lengthens the block but does not move
  // them.
  for (const Case& c : {Case{4050, kGpsHeaderBits, 196}, Case{4053, kGlonassHeaderBits, 196},
                        Case{4056, kGpsHeaderBits, 256}, Case{4057, kGlonassHeaderBits, 256}}) {
    SCOPED_TRACE(c.type);
    const Bytes f = encode(*r, c.type, 0);
    ASSERT_EQ(f.size(), 6u + (c.header + 2 * c.block + 7) / 8);
    for (int i = 0; i < 2; ++i) {
      // 14 identity bits and nine terms of 20 bits come first, so the indicators are at 194 and
      // 195 of the block. Checking the second satellite as well shows that the blocks follow each
      // other without padding.
      EXPECT_EQ(payloadBits(f, c.header + c.block * i + 14 + 180, 2), 2u) << "bits 1, 0";
    }
  }
  // Clock messages carry no indicators: 74 bits per satellite.
  EXPECT_EQ(encode(*r, 4051, 0).size(), 6u + (44 + 2 * 74 + 7) / 8);
  EXPECT_EQ(encode(*r, 4054, 0).size(), 6u + (41 + 2 * 74 + 7) / 8);
}

TEST(ClockOrbitEncoder, BufferSizeBoundary) {
  struct Case {
    int type, gps, glonass;
  };
  // The cases cover two systems, one message, two nearly full messages and a GPS split. The needed
  // size is that of the whole output, so with one byte too few the result is 0 and not the size of
  // the frames that would have fitted.
  for (const Case& c : {Case{0, 2, 1}, Case{4051, 1, 0}, Case{0, 31, 24}, Case{0, 32, 0}}) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.gps << "+" << c.glonass);
    auto r = sampleClockOrbit(c.gps, c.glonass);
    const Bytes full = encode(*r, c.type, 0);
    ASSERT_FALSE(full.empty());
    Bytes exact(full.size());
    EXPECT_EQ(encodeClockOrbit(*r, c.type, 0, exact.data(), exact.size()), full.size());
    EXPECT_EQ(exact, full);
    Bytes shorter(full.size() - 1);
    EXPECT_EQ(encodeClockOrbit(*r, c.type, 0, shorter.data(), shorter.size()), 0u);
    EXPECT_EQ(encodeClockOrbit(*r, c.type, 0, nullptr, 0), 0u);
  }
}

// The bytes of these messages must not change: a digest of the output over
// every message choice, with values that truncate, wrap and fill every field.
uint64_t fnv1a(const Bytes& data) {
  // The 64-bit FNV-1a hash: XOR the byte first, then multiply. The product wraps modulo 2^64,
  // which is well defined for unsigned integers. It only serves to keep the expected output short.
  uint64_t h = 0xcbf29ce484222325u;
  for (unsigned char b : data) h = (h ^ b) * 0x100000001b3u;
  return h;
}

TEST(ClockOrbitEncoder, OutputBytesStayAsTheyAre) {
  auto r = sampleClockOrbit(32, 24);
  r->orbitIndicator2 = 1;
  r->sats[3].radial = 600.0;         // wraps
  r->sats[4].clockC0 = -524.288;     // 20-bit minimum
  r->sats[5].alongTrackRate = 5.24287;
  r->sats[kSsrGlonassOffset + 2].crossTrackAccel = -0.1048576;
  struct Case {
    int type, moreFollow, gps, glonass;
    size_t size;
    uint64_t digest;
  };
  // The sizes can be checked by hand: 1828 = 1004 + 44 + 780 for two 4056 and one 4057, and 320 =
  // 299 + 21 for two 4051. A digest changes with any bit of the output, including the sample
  // values, the indicators and the CRC.
  const Case cases[] = {
      {0, 0, 32, 24, 1828, 0xc54bf368b2c1f9ac},    {0, 1, 31, 24, 1784, 0x5abdaf9c176fb449},
      {4050, 0, 32, 24, 807, 0x49b7fda022fb746a},  {4051, 1, 32, 24, 320, 0xb93f7b71e59b1c56},
      {4053, 0, 32, 24, 600, 0x5da7cb65346493a9},  {4054, 0, 32, 24, 234, 0x7bc1f860b773e65e},
      {4056, 0, 32, 24, 1048, 0xc5ac28cc95194de8}, {4057, 1, 32, 24, 780, 0x8d78d4fc1370e6bb},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.gps << "+" << c.glonass);
    r->gpsSatCount = c.gps;
    r->glonassSatCount = c.glonass;
    const Bytes out = encode(*r, c.type, c.moreFollow);
    EXPECT_EQ(out.size(), c.size);
    // On failure the digest found is printed in hexadecimal, in the form in which the table holds
    // it.
    EXPECT_EQ(fnv1a(out), c.digest) << std::hex << "0x" << fnv1a(out);
  }
  // Without clock data type 0 falls back to the separate orbit messages. Two 4050 and one 4053
  // give 771 + 36 + 600 = 1407 bytes.
  r->hasClockData = 0;
  const Bytes orbitOnly = encode(*r, 0, 0);
  EXPECT_EQ(orbitOnly.size(), 1407u);
  EXPECT_EQ(fnv1a(orbitOnly), 0x3f48ab852a829e33u) << std::hex << "0x" << fnv1a(orbitOnly);
  auto b = sampleCodeBias(3, 2);
  const Bytes bias = encode(*b, 0, 0);
  EXPECT_EQ(bias.size(), 62u);
  EXPECT_EQ(fnv1a(bias), 0x9f8aca2ebfa9c78fu) << std::hex << "0x" << fnv1a(bias);
}

// ---------------------------------------------------------------- code-bias encoder

TEST(CodeBiasEncoder, ExampleFrame) {
  SsrCodeBias r{};
  r.gpsEpochTime = 100;
  r.gpsSatCount = 1;
  r.sats[0].id = 3;
  r.sats[0].biasCount = 2;
  r.sats[0].biases[0] = {1, 1.5f};
  r.sats[0].biases[1] = {2, -2.25f};
  const Bytes f = encode(r, 4052, 0);
  ASSERT_EQ(f.size(), 20u);
  EXPECT_EQ(crcBitwise(f.data(), f.size()), 0u);
  // The whole payload as width and value: 44 header bits, then id, bias count and two pairs of
  // type and bias. A bias is sent in steps of 0.01, so 1.5 becomes 150 and -2.25 becomes -225.
  const Field expected[] = {{12, 4052}, {20, 100}, {1, 0}, {6, 0}, {5, 1}, {6, 3},
                            {5, 2},     {5, 1},    {20, 150}, {5, 2}, {20, -225}};
  size_t at = 0;
  for (const Field& e : expected) {
    SCOPED_TRACE(at);
    // The width of 20 stands for the epoch and for the biases. Reading both as signed works
    // because the epoch of 100 is far below 2^19.
    if (e.width == 20)
      EXPECT_EQ(payloadSigned(f, at, e.width), e.value);
    else
      EXPECT_EQ(payloadBits(f, at, e.width), uint64_t(e.value));
    at += e.width;
  }
  // 44 + 61 = 105 bits, so the last of the 14 payload bytes has 7 bits of padding.
  EXPECT_EQ(at, 105u);
}

TEST(CodeBiasEncoder, BiasFromSinglePrecision) {
  // The scaling has to be done in double precision. 0.01f is slightly less than 0.01, so 100 times
  // its value is just below 1 and is cut to 0; a product rounded to float would be 1. At the upper
  // end 5243 gives 524300 units, which wrap to 524300 - 1048576 = -524276.
  const std::pair<float, int64_t> cases[] = {
      {0.01f, 0}, {0.37f, 37}, {-0.555f, -55}, {1.5f, 150}, {-2.25f, -225}, {5242.87f, 524287},
      {5243.0f, -524276}};
  for (const auto& [bias, units] : cases) {
    SCOPED_TRACE(bias);
    SsrCodeBias r{};
    r.gpsSatCount = 1;
    r.sats[0].biasCount = 1;
    r.sats[0].biases[0].bias = bias;
    const Bytes f = encode(r, 4052, 0);
    ASSERT_EQ(f.size(), 6u + (44 + 11 + 25 + 7) / 8);
    // The bias is behind the header, the 6-bit id, the 5-bit bias count and its own 5-bit type.
    EXPECT_EQ(payloadSigned(f, 44 + 11 + 5, 20), units);
  }
}

TEST(CodeBiasEncoder, ChoiceIndicatorsAndLimits) {
  struct Case {
    const char* name;
    int type, moreFollow, gps, glonass;
    std::vector<FrameSummary> expected;
  };
  // One satellite with two biases: 44 + 61 bits -> 14-byte payload.
  const std::vector<Case> cases = {
      {"both, last", 0, 0, 1, 1, {{4052, 1, 20}, {4055, 0, 20}}},
      {"both, more follow", 0, 1, 1, 1, {{4052, 1, 20}, {4055, 1, 20}}},
      {"4055 requested", 4055, 0, 1, 1, {{4055, 0, 20}}},
      {"GLONASS only", 0, 0, 0, 2, {{4055, 0, 27}}},
      {"32 GPS in two messages", 4052, 0, 32, 0, {{4052, 1, 6 + (44 + 31 * 61 + 7) / 8}, {4052, 0, 20}}},
      {"31 GLONASS", 4055, 0, 0, 31, {{4055, 0, 6 + (44 + 31 * 61 + 7) / 8}}},
      {"4056", 4056, 0, 1, 1, {}},
      {"4050", 4050, 0, 1, 1, {}},
      {"1", 1, 0, 1, 1, {}},
      {"no satellites", 0, 0, 0, 0, {}},
      {"33 GPS", 0, 0, 33, 0, {}},
      {"32 GLONASS", 0, 0, 0, 32, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = sampleCodeBias(0, 0);
    // Every slot gets the same content, so counts beyond the record, such as 33 or 32, fail
    // because of the count alone. The split at 31 satellites applies here too: 32 GPS satellites
    // give a full 4052 and one of 20 bytes.
    for (auto& s : r->sats) s = {7, 2, {{1, 1.5f}, {2, -2.25f}}};
    r->gpsSatCount = c.gps;
    r->glonassSatCount = c.glonass;
    EXPECT_EQ(summarise(encode(*r, c.type, c.moreFollow)), c.expected);
  }

  // GLONASS epoch of the day in 20 bits, header as for GPS.
  auto r = sampleCodeBias(0, 1);
  const Bytes f = encode(*r, 4055, 0);
  ASSERT_EQ(f.size(), 20u);
  EXPECT_EQ(payloadBits(f, 12, 20), 86399u);
  EXPECT_EQ(payloadBits(f, 39, 5), 1u);
  EXPECT_EQ(payloadBits(f, 44, 6), 1u);

  // Bias counts: 0 gives an 11-bit block; beyond the 10 entries nothing at all.
  struct CountCase {
    int biasCount;
    size_t size;
  };
  // With 10 biases the block has 11 + 250 bits. 31 would still fit the 5-bit count but not the 10
  // entries of the record, so the encoder has to check the count before it reads them. A refusal
  // must again leave the buffer as it was.
  for (const CountCase& c : {CountCase{0, 13}, CountCase{10, 6 + (44 + 11 + 250 + 7) / 8},
                             CountCase{11, 0}, CountCase{31, 0}, CountCase{-1, 0}}) {
    SCOPED_TRACE(c.biasCount);
    auto b = sampleCodeBias(1, 0);
    b->sats[0].biasCount = c.biasCount;
    Bytes buffer(4096, 0xAA);
    EXPECT_EQ(encodeCodeBias(*b, 0, 0, buffer.data(), buffer.size()), c.size);
    if (c.size == 0) {
      EXPECT_EQ(buffer, Bytes(4096, 0xAA));
    }
  }

  // Buffer one byte short of the total.
  auto both = sampleCodeBias(3, 2);
  const Bytes full = encode(*both, 0, 0);
  Bytes shorter(full.size() - 1);
  EXPECT_EQ(encodeCodeBias(*both, 0, 0, shorter.data(), shorter.size()), 0u);
  Bytes exact(full.size());
  EXPECT_EQ(encodeCodeBias(*both, 0, 0, exact.data(), exact.size()), full.size());
}

// ---------------------------------------------------------------- decoder

TEST(Decoder, GathersCombinedEpochIntoSeparateRecords) {
  // Two GPS satellites and one GLONASS satellite give a 4056 of 76 bytes and a 4057 of 44, so the
  // input holds two frames and the decoder must take just the first.
  auto source = sampleClockOrbit(2, 1);
  const Bytes input = encode(*source, 0, 0);
  ASSERT_EQ(input.size(), 120u);

  auto gps = std::make_unique<SsrClockOrbit>();
  size_t used = 0;
  // The 4056 has its indicator set because the 4057 follows, hence "more". The number of bytes
  // used is the size of this frame, and the caller adds it to find the next one.
  EXPECT_EQ(decodeSsr(gps.get(), nullptr, input.data(), input.size(), &used), kSsrDecodedMore);
  EXPECT_EQ(used, 76u);
  EXPECT_EQ(gps->gpsEpochTime, 100000);
  EXPECT_EQ(gps->epochTimeCount, 1);
  EXPECT_EQ(gps->epochTimes[0], 100000);
  EXPECT_EQ(gps->hasOrbitData, 1);
  EXPECT_EQ(gps->hasClockData, 1);
  EXPECT_EQ(gps->gpsSatCount, 2);
  EXPECT_EQ(gps->sats[0].id, 1);
  EXPECT_EQ(gps->sats[1].id, 2);
  EXPECT_EQ(gps->sats[1].iod, 18);
  // The encoder truncates, so the value returned may be off by nearly one step: 0.001 for
  // positions, 0.0000002 for the quadratic clock term.
  EXPECT_NEAR(gps->sats[1].alongTrack, -1.27, 1e-3);
  EXPECT_NEAR(gps->sats[1].clockC2, -0.000006, 2e-7);
  EXPECT_EQ(gps->orbitIndicator1, 1);
  EXPECT_EQ(gps->sats[2].id, 0);

  // The 4057 does not fit the record holding the 4056.
  const unsigned char* second = input.data() + used;
  // The orbit and clock flags are shared by both systems and already set by the 4056. The refusal
  // comes after the GLONASS epoch and count were written, so the record is not unchanged, but no
  // satellite is stored.
  EXPECT_EQ(decodeSsr(gps.get(), nullptr, second, input.size() - used, &used), kSsrDoesNotFit);
  EXPECT_EQ(used, 76u) << "left alone on failure";
  EXPECT_EQ(gps->glonassEpochTime, 100000 % 86400);
  EXPECT_EQ(gps->glonassSatCount, 1);
  EXPECT_EQ(gps->sats[kSsrGlonassOffset].id, 0);

  auto glonass = std::make_unique<SsrClockOrbit>();
  // The same frame is accepted by a fresh record. Its indicator is 0, so it counts as the last
  // message of the epoch. The id is 4 because sampleClockOrbit shifts the GLONASS satellites by 3.
  EXPECT_EQ(decodeSsr(glonass.get(), nullptr, second, input.size() - 76, &used), kSsrDecodedLast);
  EXPECT_EQ(used, 44u);
  EXPECT_EQ(glonass->glonassSatCount, 1);
  EXPECT_EQ(glonass->sats[kSsrGlonassOffset].id, 4);
  EXPECT_EQ(glonass->epochTimeCount, 0) << "GLONASS epochs are not listed";
}

TEST(Decoder, KindCheckAcrossMessages) {
  struct Case {
    int first, second, result;
  };
  // A record takes orbit data once and clock data once, whichever system they are for. So 4050 and
  // 4054 go together although one is GPS and the other GLONASS, while 4050 and 4053 collide on the
  // orbit flag. A combined message needs both flags clear.
  const Case cases[] = {
      {4050, 4051, kSsrDecodedLast}, {4051, 4050, kSsrDecodedLast}, {4053, 4054, kSsrDecodedLast},
      {4050, 4054, kSsrDecodedLast}, {4050, 4050, kSsrDoesNotFit},  {4050, 4053, kSsrDoesNotFit},
      {4051, 4054, kSsrDoesNotFit},  {4056, 4057, kSsrDoesNotFit},  {4056, 4050, kSsrDoesNotFit},
      {4051, 4056, kSsrDoesNotFit},  {4053, 4057, kSsrDoesNotFit},
  };
  auto source = sampleClockOrbit(2, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
    // The first message is encoded with moreFollow 1 and the second with 0, so the two results
    // also show that the indicator of the message just read decides between "more" and "last".
    const Bytes a = encode(*source, c.first, 1);
    const Bytes b = encode(*source, c.second, 0);
    auto r = std::make_unique<SsrClockOrbit>();
    EXPECT_EQ(decodeSsr(r.get(), nullptr, a.data(), a.size(), nullptr), kSsrDecodedMore);
    EXPECT_EQ(decodeSsr(r.get(), nullptr, b.data(), b.size(), nullptr), c.result);
  }
}

TEST(Decoder, RejectsBadFramesAndLeavesRecordAlone) {
  auto source = sampleClockOrbit(2, 0);
  const Bytes frame = encode(*source, 4056, 0);  // 76 bytes
  struct Case {
    const char* name;
    Bytes input;
    int result;
  };
  // Flips one bit, counted from the first bit of the frame. Bit 7 is the lowest bit of the
  // preamble and turns 0xD3 into 0xD2. The CRC is left as it was.
  auto flip = [&](size_t bit) {
    Bytes f = frame;
    f[bit / 8] ^= static_cast<unsigned char>(0x80u >> (bit % 8));
    return f;
  };
  // A frame with an empty payload has just six bytes, and six bytes of input are refused as ended
  // in any case, as the third entry of the table shows. The extra byte makes the input longer than
  // that.
  auto withTrailingByte = [](Bytes f) {
    f.push_back(0xFF);
    return f;
  };
  // Changes the message number and repairs the CRC. Without the repair the frame would be refused
  // for its CRC and the number would not be looked at.
  auto renumbered = [&](int number) {
    Bytes f = frame;
    setBits(f, 24, 12, static_cast<uint64_t>(number));
    resealFrame(f);
    return f;
  };
  std::vector<Case> cases = {
      {"cut by one byte", Bytes(frame.begin(), frame.end() - 1), kSsrFrameTruncated},
      {"empty", {}, kSsrInputEnded},
      {"6 bytes", Bytes(frame.begin(), frame.begin() + 6), kSsrInputEnded},
      {"preamble 0xD2", flip(7), kSsrNoFrame},
      {"CRC bit flipped", flip(frame.size() * 8 - 1), kSsrCrcMismatch},
      {"payload bit flipped", flip(24 + 100), kSsrCrcMismatch},
      {"message 4049", renumbered(4049), kSsrUnknownMessage},
      {"message 4058", renumbered(4058), kSsrUnknownMessage},
      {"message 1005", renumbered(1005), kSsrUnknownMessage},
      {"empty payload", withTrailingByte(frameOf({})), kSsrInputEnded},
      {"one-byte payload", frameOf({{8, 0xFD}}), kSsrInputEnded},
      {"epoch cut off", frameOf({{12, 4056}, {12, 0}}), kSsrInputEnded},
  };
  // Bits 8 to 13 are the six reserved bits between preamble and length. Setting one makes it no
  // frame at all, which is reported ahead of the CRC error that the flip causes as well.
  for (int bit = 8; bit < 14; ++bit) cases.push_back({"reserved bit", flip(bit), kSsrNoFrame});

  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " (" << c.input.size() << " bytes)");
    // The record holds an epoch, flags and a list count different from 0, so a decoder that clears
    // or writes anything before it has accepted the frame is found by the comparison. The odd
    // start value of used does the same for the byte count.
    auto r = sampleClockOrbit(0, 0);  // not cleared: must stay as it is
    r->epochTimeCount = 5;
    const auto before = std::make_unique<SsrClockOrbit>(*r);
    size_t used = 12345;
    EXPECT_EQ(decodeSsr(r.get(), nullptr, c.input.data(), c.input.size(), &used), c.result);
    EXPECT_EQ(used, 12345u);
    EXPECT_TRUE(sameBytes(r.get(), before.get(), sizeof(SsrClockOrbit)));
  }
}

TEST(Decoder, EverySingleBitErrorIsRefused) {
  auto source = sampleClockOrbit(2, 0);
  const Bytes frame = encode(*source, 4056, 0);
  const auto cleared = std::make_unique<SsrClockOrbit>();
  // A CRC finds each single-bit error, but a flip in preamble, reserved bits or length can be
  // noticed earlier and under another code. So only a negative result is required, together with a
  // record that is still all zero.
  for (size_t bit = 0; bit < frame.size() * 8; ++bit) {
    SCOPED_TRACE(bit);
    Bytes f = frame;
    f[bit / 8] ^= static_cast<unsigned char>(0x80u >> (bit % 8));
    auto r = std::make_unique<SsrClockOrbit>();
    EXPECT_LT(decodeSsr(r.get(), nullptr, f.data(), f.size(), nullptr), 0);
    EXPECT_TRUE(sameBytes(r.get(), cleared.get(), sizeof(SsrClockOrbit)));
  }
}

TEST(Decoder, MissingRecord) {
  auto co = sampleClockOrbit(1, 1);
  auto cb = sampleCodeBias(1, 1);
  struct Case {
    int type, result;
  };
  // 4056 has a result code of its own for a missing record; the other orbit and clock messages
  // share one, and so do the two code-bias messages.
  for (const Case& c : {Case{4056, kSsrNo4056Record}, Case{4057, kSsrNoClockOrbitRecord},
                        Case{4050, kSsrNoClockOrbitRecord}, Case{4051, kSsrNoClockOrbitRecord},
                        Case{4053, kSsrNoClockOrbitRecord}, Case{4054, kSsrNoClockOrbitRecord},
                        Case{4052, kSsrNoCodeBiasRecord}, Case{4055, kSsrNoCodeBiasRecord}}) {
    SCOPED_TRACE(c.type);
    const bool bias = c.type == 4052 || c.type == 4055;
    const Bytes f = bias ? encode(*cb, c.type, 0) : encode(*co, c.type, 0);
    auto otherCo = std::make_unique<SsrClockOrbit>();
    auto otherCb = std::make_unique<SsrCodeBias>();
    // The record of the other kind is passed and the needed one is null. The result must name the
    // missing record, and the one that was passed must stay empty.
    EXPECT_EQ(decodeSsr(bias ? otherCo.get() : nullptr, bias ? nullptr : otherCb.get(), f.data(),
                        f.size(), nullptr),
              c.result);
    EXPECT_EQ(otherCo->gpsSatCount + otherCo->glonassSatCount, 0);
    EXPECT_EQ(otherCb->gpsSatCount + otherCb->glonassSatCount, 0);
  }
}

TEST(Decoder, EpochMismatchChangesNothing) {
  auto epoch1 = sampleClockOrbit(2, 0);
  auto epoch2 = sampleClockOrbit(2, 0);
  // A 4051 after a 4050 would fit the record by its kind, so the epoch one second later is the
  // only reason left to refuse it.
  epoch2->gpsEpochTime += 1;
  const Bytes first = encode(*epoch1, 4050, 1);
  const Bytes later = encode(*epoch2, 4051, 0);
  auto r = std::make_unique<SsrClockOrbit>();
  ASSERT_EQ(decodeSsr(r.get(), nullptr, first.data(), first.size(), nullptr), kSsrDecodedMore);
  const auto before = std::make_unique<SsrClockOrbit>(*r);
  EXPECT_EQ(decodeSsr(r.get(), nullptr, later.data(), later.size(), nullptr), kSsrEpochMismatch);
  EXPECT_TRUE(sameBytes(r.get(), before.get(), sizeof(SsrClockOrbit)));

  // Code biases answer to their own record only.
  auto bias1 = sampleCodeBias(1, 0);
  const Bytes biasFrame = encode(*bias1, 4052, 0);
  auto cb = std::make_unique<SsrCodeBias>();
  EXPECT_EQ(decodeSsr(r.get(), cb.get(), biasFrame.data(), biasFrame.size(), nullptr),
            kSsrDecodedLast);
  EXPECT_EQ(cb->gpsEpochTime, 100);
  EXPECT_TRUE(sameBytes(r.get(), before.get(), sizeof(SsrClockOrbit)));
  auto bias2 = sampleCodeBias(1, 0);
  // Same satellite, same message, epoch 101 after 100. For code biases as for orbits and clocks
  // the epoch must be compared before anything is written, because the record has to stay equal in
  // all bytes.
  bias2->gpsEpochTime = 101;
  const Bytes laterBias = encode(*bias2, 4052, 0);
  const SsrCodeBias cbBefore = *cb;
  EXPECT_EQ(decodeSsr(nullptr, cb.get(), laterBias.data(), laterBias.size(), nullptr),
            kSsrEpochMismatch);
  EXPECT_TRUE(sameBytes(cb.get(), &cbBefore, sizeof(SsrCodeBias)));
}

TEST(Decoder, StateAfterDoesNotFit) {
  auto source = sampleClockOrbit(3, 0);

  // Step 9: the satellite count differs; only the epoch time has been written.
  {
    auto r = std::make_unique<SsrClockOrbit>();
    // The record expects 2 satellites and the message has 3. The epoch is set to that of the
    // message so that the epoch check passes and the count check is reached. The epoch is already
    // in the list when the message is refused.
    r->gpsSatCount = 2;
    r->gpsEpochTime = source->gpsEpochTime;
    const Bytes f = encode(*source, 4051, 0);
    EXPECT_EQ(decodeSsr(r.get(), nullptr, f.data(), f.size(), nullptr), kSsrDoesNotFit);
    EXPECT_EQ(r->gpsSatCount, 2);
    EXPECT_EQ(r->epochTimeCount, 1);
    EXPECT_EQ(r->epochTimes[0], source->gpsEpochTime);
    EXPECT_EQ(r->hasClockData, 0);
  }
  // Step 10: data of that kind present; the count is written, the flags not.
  {
    auto r = std::make_unique<SsrClockOrbit>();
    // The record has no satellites yet, so the count check passes and 3 is stored; then the orbit
    // flag, already set, stops the combined message. The clock flag must stay 0 although the clock
    // part alone would have had room.
    r->hasOrbitData = 1;
    const Bytes f = encode(*source, 4056, 0);
    EXPECT_EQ(decodeSsr(r.get(), nullptr, f.data(), f.size(), nullptr), kSsrDoesNotFit);
    EXPECT_EQ(r->gpsSatCount, 3);
    EXPECT_EQ(r->hasClockData, 0);
    EXPECT_EQ(r->sats[0].id, 0);
  }
  // Step 11: slot 1 holds another satellite; slot 0 is decoded, slot 1 and 2 not.
  {
    auto r = std::make_unique<SsrClockOrbit>();
    // The message has satellite 2 for this slot. The clock flag is set before the satellites are
    // read, so after such a refusal the flag does not mean that all satellites have arrived.
    r->sats[1].id = 30;
    const Bytes f = encode(*source, 4051, 0);
    EXPECT_EQ(decodeSsr(r.get(), nullptr, f.data(), f.size(), nullptr), kSsrDoesNotFit);
    EXPECT_EQ(r->hasClockData, 1);
    EXPECT_EQ(r->sats[0].id, 1);
    EXPECT_NEAR(r->sats[0].clockC0, source->sats[0].clockC0, 1e-3);
    EXPECT_EQ(r->sats[1].id, 30);
    EXPECT_EQ(r->sats[1].clockC0, 0.0);
    EXPECT_EQ(r->sats[2].id, 0);
  }
}

TEST(Decoder, EpochTimeList) {
  struct Case {
    int countBefore, index, countAfter;
  };
  auto source = sampleClockOrbit(1, 0);
  const Bytes f = encode(*source, 4050, 0);
  // The epoch goes to the index given by the count, after the count has been brought into 0 to
  // 100: -7 writes index 0, 5000 writes index 100. The count grows to at most 100, so from then on
  // each new epoch overwrites index 100. The list must therefore have at least 101 entries.
  for (const Case& c : {Case{0, 0, 1}, Case{99, 99, 100}, Case{100, 100, 100},
                        Case{-7, 0, 1}, Case{5000, 100, 100}}) {
    SCOPED_TRACE(c.countBefore);
    auto r = std::make_unique<SsrClockOrbit>();
    r->epochTimeCount = c.countBefore;
    EXPECT_EQ(decodeSsr(r.get(), nullptr, f.data(), f.size(), nullptr), kSsrDecodedLast);
    EXPECT_EQ(r->epochTimes[c.index], source->gpsEpochTime);
    EXPECT_EQ(r->epochTimeCount, c.countAfter);
  }
}

// Hand-built messages announcing more than a record has room for.
TEST(Decoder, AnnouncementsBeyondTheRecordAreRefused) {
  struct Case {
    const char* name;
    int number, count;
    int result;
  };
  // GLONASS orbit/clock messages may announce up to 31 satellites; the record
  // has 24 GLONASS slots.
  for (const Case& c : {Case{"4057 with 25", 4057, 25, kSsrDoesNotFit},
                        Case{"4057 with 31", 4057, 31, kSsrDoesNotFit},
                        Case{"4053 with 31", 4053, 31, kSsrDoesNotFit},
                        Case{"4054 with 25", 4054, 25, kSsrDoesNotFit},
                        Case{"4057 with 24", 4057, 24, kSsrDecodedLast},
                        Case{"4056 with 31", 4056, 31, kSsrDecodedLast}}) {
    SCOPED_TRACE(c.name);
    const bool glonass = c.number != 4056;
    // The part of a block behind id and iod: 182 bits for orbit, 60 for clock, 242 for both. With
    // it the payload really holds all announced satellites, so a refusal comes from the count and
    // not from missing data. Even 31 satellites of 256 bits need only 998 bytes.
    const int blockBits = c.number == 4057 || c.number == 4056 ? 242 : c.number == 4053 ? 182 : 60;
    std::vector<Field> fields = {{12, c.number}, {glonass ? 17 : 20, 77}, {1, 0}, {6, 0},
                                 {5, c.count}};
    for (int i = 0; i < c.count; ++i) {
      fields.push_back({6, i + 1});
      fields.push_back({8, 9});
      fields.push_back({blockBits, 0});
    }
    Bytes f = frameOf(fields);
    auto r = std::make_unique<SsrClockOrbit>();  // on the heap: a write past it is caught
    EXPECT_EQ(decodeSsr(r.get(), nullptr, f.data(), f.size(), nullptr), c.result);
    // A count beyond the record is refused before it is stored; otherwise a later user of the
    // record could run past the slots.
    EXPECT_EQ(glonass ? r->glonassSatCount : r->gpsSatCount,
              c.result == kSsrDoesNotFit ? 0 : c.count);
  }

  // Code biases: room for 10 per satellite; the 5-bit count allows 31.
  for (int m : {10, 11, 31}) {
    SCOPED_TRACE(m);
    std::vector<Field> fields = {{12, 4052}, {20, 5}, {1, 0}, {6, 0}, {5, 2}};
    // The first satellite has one bias and the second m. So the refusal happens in the middle of
    // the message, when the first one is already stored, and the second must leave no trace in its
    // slot or in the next.
    for (int sat = 0; sat < 2; ++sat) {
      fields.push_back({6, sat + 1});
      fields.push_back({5, sat == 0 ? 1 : m});
      for (int k = 0; k < (sat == 0 ? 1 : m); ++k) {
        fields.push_back({5, k});
        fields.push_back({20, 100 + k});
      }
    }
    const Bytes f = frameOf(fields);
    auto r = std::make_unique<SsrCodeBias>();
    const int result = decodeSsr(nullptr, r.get(), f.data(), f.size(), nullptr);
    EXPECT_EQ(r->sats[0].biasCount, 1);
    EXPECT_EQ(r->sats[2].id, 0) << "neighbouring slot untouched";
    EXPECT_EQ(r->sats[2].biasCount, 0);
    if (m <= kSsrMaxBiases) {
      EXPECT_EQ(result, kSsrDecodedLast);
      EXPECT_EQ(r->sats[1].biasCount, m);
      // The biases are sent as 100, 101 and so on. With m = 10 the last one is 109 units, which is
      // 1.09.
      EXPECT_FLOAT_EQ(r->sats[1].biases[m - 1].bias, (100 + m - 1) * 0.01f);
    } else {
      EXPECT_EQ(result, kSsrDoesNotFit);
      EXPECT_EQ(r->sats[1].id, 0) << "refused satellite not stored";
      EXPECT_EQ(r->sats[1].biasCount, 0);
    }
  }
}

// A payload shorter than its satellite count requires must not borrow the
// CRC and the next frame as satellite data.
TEST(Decoder, ShortPayloadEndsTheMessage) {
  auto source = sampleClockOrbit(2, 0);
  const Bytes next = encode(*source, 4056, 0);
  struct Case {
    const char* name;
    std::vector<Field> fields;
  };
  // Each payload ends on a satellite or bias boundary, with only a few bits of padding. The first
  // has 44 + 14 + 60 = 118 bits in 15 bytes, so two spare bits remain where the second satellite
  // should begin. The third has a bias count of 3 but only two entries.
  const Case cases[] = {
      {"4051 announcing 2, carrying 1",
       {{12, 4051}, {20, 9}, {1, 0}, {6, 0}, {5, 2}, {6, 5}, {8, 1}, {20, 1234}, {40, 0}}},
      {"4052 announcing 2, carrying 1",
       {{12, 4052}, {20, 9}, {1, 0}, {6, 0}, {5, 2}, {6, 5}, {5, 1}, {5, 3}, {20, 77}}},
      {"4052 announcing 3 biases, carrying 2",
       {{12, 4052}, {20, 9}, {1, 0}, {6, 0}, {5, 1}, {6, 5}, {5, 3}, {5, 3}, {20, 77}, {25, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes input = frameOf(c.fields);
    // Two valid frames follow, so there are enough bytes in the input for everything announced.
    // Only a check against the payload length can stop the decoder here; one against the end of
    // the input would not.
    input.insert(input.end(), next.begin(), next.end());
    input.insert(input.end(), next.begin(), next.end());
    auto co = std::make_unique<SsrClockOrbit>();
    auto cb = std::make_unique<SsrCodeBias>();
    size_t used = 999;
    EXPECT_EQ(decodeSsr(co.get(), cb.get(), input.data(), input.size(), &used), kSsrInputEnded);
    EXPECT_EQ(used, 999u);
    if (c.fields[0].value == 4051) {
      EXPECT_EQ(co->sats[0].id, 5);
      // The satellite that was complete stays in the record even though the message fails. 1234
      // units of 0.001 give 1.234.
      EXPECT_NEAR(co->sats[0].clockC0, 1.234, 1e-12);
      EXPECT_EQ(co->sats[1].id, 0);
    } else {
      // Entry 4 is the satellite count. With 2 announced the second slot must be empty; with 1
      // announced it is the first, whose biases were incomplete, so a satellite is stored only
      // after all its biases were read.
      EXPECT_EQ(cb->sats[c.fields[4].value == 2 ? 1 : 0].id, 0);
    }
  }
}

// ---------------------------------------------------------------- round trips

double uniform(std::mt19937_64& rng, double limit) {
  // The generator is specified exactly by the C++ standard, the distributions are not. A seed that
  // fails gives the same values again only with the same standard library.
  return std::uniform_real_distribution<double>(-limit, limit)(rng);
}

int uniformInt(std::mt19937_64& rng, int lo, int hi) {
  return std::uniform_int_distribution<int>(lo, hi)(rng);
}

// Truncation toward zero: the decoded value lies within one resolution step
// of the original, on the zero side.
void expectWithin(double original, double decoded, double resolution, const char* what) {
  SCOPED_TRACE(what);
  // The decoded value is a whole number of steps times the resolution, and this product may be
  // rounded slightly up. The small allowances cover that without hiding a value rounded away from
  // zero. For example -0.0019 at a step of 0.001 must come back as -0.001.
  EXPECT_LE(std::fabs(decoded), std::fabs(original) * (1 + 1e-12) + 1e-15);
  EXPECT_LT(std::fabs(original - decoded), resolution * (1 + 1e-9));
  // A value smaller than one step becomes 0 and loses its sign, so the sign is compared only for
  // other results.
  if (decoded != 0.0) {
    EXPECT_EQ(std::signbit(decoded), std::signbit(original));
  }
}

// Compares only the parts that the messages carried. The id and iod are in each of the orbit and
// clock messages, so they are checked in any case. The resolutions match the unit table of the
// conversion test.
void expectSame(const SsrSatCorrection& a, const SsrSatCorrection& d, bool orbit, bool clock) {
  constexpr double kPosition = 0.001, kRate = 0.00001, kAccel = 0.0000002;
  EXPECT_EQ(d.id, a.id);
  EXPECT_EQ(d.iod, a.iod);
  if (orbit) {
    expectWithin(a.radial, d.radial, kPosition, "radial");
    expectWithin(a.alongTrack, d.alongTrack, kPosition, "alongTrack");
    expectWithin(a.crossTrack, d.crossTrack, kPosition, "crossTrack");
    expectWithin(a.radialRate, d.radialRate, kRate, "radialRate");
    expectWithin(a.alongTrackRate, d.alongTrackRate, kRate, "alongTrackRate");
    expectWithin(a.crossTrackRate, d.crossTrackRate, kRate, "crossTrackRate");
    expectWithin(a.radialAccel, d.radialAccel, kAccel, "radialAccel");
    expectWithin(a.alongTrackAccel, d.alongTrackAccel, kAccel, "alongTrackAccel");
    expectWithin(a.crossTrackAccel, d.crossTrackAccel, kAccel, "crossTrackAccel");
  }
  if (clock) {
    expectWithin(a.clockC0, d.clockC0, kPosition, "clockC0");
    expectWithin(a.clockC1, d.clockC1, kRate, "clockC1");
    expectWithin(a.clockC2, d.clockC2, kAccel, "clockC2");
  }
}

TEST(RoundTrip, RandomRecordsWithinFieldRanges) {
  // The largest positive count of 20 bits, 524287, times each resolution. Within these limits
  // nothing wraps, so each decoded value can be compared with its original.
  constexpr double kPositionLimit = 524.287, kRateLimit = 5.24287, kAccelLimit = 0.1048574;
  // Type 0 is listed three times, so about a third of the records go out by their flags and the
  // rest as one explicit message.
  const int types[] = {0, 0, 0, 4050, 4051, 4053, 4054, 4056, 4057};
  for (uint64_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937_64 rng(seed);
    auto r = std::make_unique<SsrClockOrbit>();
    r->gpsEpochTime = uniformInt(rng, 0, 604799);
    r->glonassEpochTime = uniformInt(rng, 0, 86399);
    r->gpsSatCount = uniformInt(rng, 0, kSsrMaxGpsSats);
    r->glonassSatCount = uniformInt(rng, 0, kSsrMaxGlonassSats);
    r->hasOrbitData = uniformInt(rng, 0, 1);
    r->hasClockData = uniformInt(rng, 0, 1);
    r->orbitIndicator1 = uniformInt(rng, 0, 1);
    r->orbitIndicator2 = uniformInt(rng, 0, 1);
    // All slots get values, also those beyond the counts, so an encoder that reads a wrong slot
    // sends plausible but different data. Ids start at 1 because a cleared slot has id 0; the same
    // id may occur twice.
    for (SsrSatCorrection& s : r->sats) {
      s.id = uniformInt(rng, 1, 63);
      s.iod = uniformInt(rng, 0, 255);
      for (double* p : {&s.radial, &s.alongTrack, &s.crossTrack, &s.clockC0})
        *p = uniform(rng, kPositionLimit);
      for (double* p : {&s.radialRate, &s.alongTrackRate, &s.crossTrackRate, &s.clockC1})
        *p = uniform(rng, kRateLimit);
      for (double* p : {&s.radialAccel, &s.alongTrackAccel, &s.crossTrackAccel, &s.clockC2})
        *p = uniform(rng, kAccelLimit);
    }
    const int type = types[uniformInt(rng, 0, 8)];
    const int moreFollow = uniformInt(rng, 0, 1);
    const Bytes out = encode(*r, type, moreFollow);

    // GPS messages gather into one record, GLONASS messages into another; a
    // 32nd GPS satellite arrives in a message of its own.
    auto gps = std::make_unique<SsrClockOrbit>();
    auto extra = std::make_unique<SsrClockOrbit>();
    auto glonass = std::make_unique<SsrClockOrbit>();
    int last = -1;
    for (size_t pos = 0; pos < out.size();) {
      size_t used = 0;
      const int number = static_cast<int>(bitsAt(out, 8 * pos + 24, 12));
      const bool isGlonass = number == 4053 || number == 4054 || number == 4057;
      // The count is the last header field. Before it come 12 + 17 + 1 + 6 = 36 bits in the
      // GLONASS messages and 12 + 20 + 1 + 6 = 39 in the GPS ones.
      const int count = static_cast<int>(bitsAt(out, 8 * pos + 24 + (isGlonass ? 36 : 39), 5));
      // A record that has 31 GPS satellites refuses a message with another count, so the message
      // with the 32nd needs its own record. The second condition keeps an epoch that has just one
      // GPS satellite in the normal record.
      SsrClockOrbit* target = isGlonass                             ? glonass.get()
                              : count == 1 && r->gpsSatCount == 32 ? extra.get()
                                                                   : gps.get();
      last = decodeSsr(target, nullptr, out.data() + pos, out.size() - pos, &used);
      // The assertion ends the test at the first refusal. Without it used would stay 0 and the
      // loop would not advance.
      ASSERT_GE(last, 0) << "message " << number;
      pos += used;
    }
    // Nothing is sent if the flags do not cover the chosen type or its system has no satellites.
    // The checks below would then compare empty records.
    if (out.empty()) continue;
    // The decoder returns 1 for "more" and 0 for "last", so the result for the final message
    // equals the moreFollow value that was passed to the encoder.
    EXPECT_EQ(last, moreFollow);

    const bool orbit = gps->hasOrbitData || glonass->hasOrbitData;
    const bool clock = gps->hasClockData || glonass->hasClockData;
    // A combined message that is asked for explicitly needs both kinds of data. If one is missing,
    // the output is empty and this line is not reached.
    const bool combined = r->hasOrbitData && r->hasClockData && (type == 4056 || type == 4057);
    EXPECT_EQ(orbit, r->hasOrbitData && (type == 0 || type == 4050 || type == 4053 || combined));
    EXPECT_EQ(clock, r->hasClockData && (type == 0 || type == 4051 || type == 4054 || combined));
    if (gps->gpsSatCount) {
      EXPECT_EQ(gps->gpsEpochTime, r->gpsEpochTime);
      // With 32 GPS satellites this record holds the 31 of the first message; the last one is
      // compared from the other record below.
      EXPECT_EQ(gps->gpsSatCount, std::min(r->gpsSatCount, kSsrMaxSatsPerMessage));
      for (int i = 0; i < gps->gpsSatCount; ++i)
        expectSame(r->sats[i], gps->sats[i], gps->hasOrbitData, gps->hasClockData);
      if (gps->hasOrbitData) {
        EXPECT_EQ(gps->orbitIndicator1, r->orbitIndicator1);
        EXPECT_EQ(gps->orbitIndicator2, r->orbitIndicator2);
      }
    }
    if (extra->gpsSatCount) {
      ASSERT_EQ(r->gpsSatCount, 32);
      // The separate message starts counting anew, so source slot 31 comes back in slot 0.
      expectSame(r->sats[31], extra->sats[0], extra->hasOrbitData, extra->hasClockData);
    }
    if (glonass->glonassSatCount) {
      EXPECT_EQ(glonass->glonassEpochTime, r->glonassEpochTime);
      EXPECT_EQ(glonass->glonassSatCount, r->glonassSatCount);
      for (int i = kSsrGlonassOffset; i < kSsrGlonassOffset + r->glonassSatCount; ++i)
        expectSame(r->sats[i], glonass->sats[i], glonass->hasOrbitData, glonass->hasClockData);
    }
  }

  for (uint64_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(testing::Message() << "code-bias seed " << seed);
    std::mt19937_64 rng(seed);
    auto r = std::make_unique<SsrCodeBias>();
    r->gpsEpochTime = uniformInt(rng, 0, 604799);
    r->glonassEpochTime = uniformInt(rng, 0, 86399);
    // At most 31 GPS satellites, so each system fits one message. Both messages can then go into a
    // single record, which keeps an epoch and a count for each system.
    r->gpsSatCount = uniformInt(rng, 0, kSsrMaxSatsPerMessage);
    r->glonassSatCount = uniformInt(rng, 0, kSsrMaxGlonassBiasSats);
    for (SsrSatBias& s : r->sats) {
      s.id = uniformInt(rng, 1, 63);
      s.biasCount = uniformInt(rng, 0, kSsrMaxBiases);
      for (SsrBiasEntry& b : s.biases) {
        b.type = uniformInt(rng, 0, 31);
        b.bias = static_cast<float>(uniform(rng, 5242.87));
      }
    }
    const Bytes out = encode(*r, 0, 0);
    auto d = std::make_unique<SsrCodeBias>();
    int last = -1;
    for (size_t pos = 0, used = 0; pos < out.size(); pos += used) {
      last = decodeSsr(nullptr, d.get(), out.data() + pos, out.size() - pos, &used);
      ASSERT_GE(last, 0);
    }
    if (out.empty()) continue;
    EXPECT_EQ(last, 0);
    EXPECT_EQ(d->gpsSatCount, r->gpsSatCount);
    EXPECT_EQ(d->glonassSatCount, r->glonassSatCount);
    if (d->gpsSatCount) {
      EXPECT_EQ(d->gpsEpochTime, r->gpsEpochTime);
    }
    if (d->glonassSatCount) {
      EXPECT_EQ(d->glonassEpochTime, r->glonassEpochTime);
    }
    for (int i = 0; i < kSsrMaxGpsSats + kSsrMaxGlonassBiasSats; ++i) {
      // Slots between the last GPS satellite and the GLONASS offset, and those behind the last
      // GLONASS satellite, were not sent and are left out of the comparison.
      const bool used = i < r->gpsSatCount ||
                        (i >= kSsrGlonassOffset && i < kSsrGlonassOffset + r->glonassSatCount);
      if (!used) continue;
      SCOPED_TRACE(i);
      ASSERT_EQ(d->sats[i].id, r->sats[i].id);
      ASSERT_EQ(d->sats[i].biasCount, r->sats[i].biasCount);
      for (int k = 0; k < r->sats[i].biasCount; ++k) {
        EXPECT_EQ(d->sats[i].biases[k].type, r->sats[i].biases[k].type);
        // 0.01 m steps, plus the rounding of a float near 5000 m.
        EXPECT_LT(std::fabs(d->sats[i].biases[k].bias - r->sats[i].biases[k].bias), 0.0105);
      }
    }
  }
}

// Garbage and damaged frames: result codes from the table, no read past the
// input (ASan), bytesUsed within the input.
TEST(Decoder, ArbitraryInputStaysInBounds) {
  auto source = sampleClockOrbit(31, 24);
  const Bytes valid = encode(*source, 0, 1);
  // All result codes the decoder may give for this input: 0 and 1 for success, negative ones for
  // refusals. Both records are passed, so the codes for a missing record are not in the list.
  const int known[] = {0, 1, -1, -2, -3, -5, -10, -11, -20, -21, -30, -32};
  std::mt19937_64 rng(99);
  for (int round = 0; round < 3000; ++round) {
    Bytes input;
    // A third of the rounds use random bytes. Preamble and reserved bits are set right there, so
    // the input gets past the first checks and its random length field comes into play, often
    // announcing more than the at most 300 bytes present.
    if (round % 3 == 0) {
      input.resize(uniformInt(rng, 0, 300));
      for (auto& b : input) b = static_cast<unsigned char>(rng());
      if (!input.empty()) input[0] = 0xD3;
      if (input.size() > 1) input[1] &= 3;
    } else {
      // A 4056 or 4057 with damaged payload bytes, mostly with a CRC that
      // matches again so that the damage reaches the message decoding.
      const auto split = valid.begin() + 1004;
      input = round % 3 == 1 ? Bytes(valid.begin(), split) : Bytes(split, valid.end());
      // Changes one to four bytes between the length field and the CRC. The lowest bit of the mask
      // is forced to 1, so each step does change its byte. The length stays intact, which
      // resealFrame needs.
      for (int k = uniformInt(rng, 1, 4); k > 0; --k)
        input.at(uniformInt(rng, 3, int(input.size()) - 4)) ^= static_cast<unsigned char>(rng() | 1);
      // This must come before the cut in the next line, since resealFrame writes at the end of the
      // complete frame and would throw on a shortened one.
      if (rng() % 4 != 0) resealFrame(input);
      if (rng() % 4 == 0) input.resize(uniformInt(rng, 0, int(input.size())));
    }
    auto co = std::make_unique<SsrClockOrbit>();
    auto cb = std::make_unique<SsrCodeBias>();
    size_t used = 0;
    const int result = decodeSsr(co.get(), cb.get(), input.data(), input.size(), &used);
    EXPECT_NE(std::find(std::begin(known), std::end(known), result), std::end(known)) << result;
    EXPECT_LE(used, input.size());
  }
}


// ---------------------------------------------------------------- standard messages

struct StdKind {
  const char* name;
  SsrFormat format;
  SsrSystem system;
  SsrKind kind;
  int number, subtype;
};

// RTCM 10403 SSR: GPS 1057..1062, GLONASS 1063..1068, Galileo 1240..1245
// (orbit, clock, code bias, combined, URA, high-rate clock); IGS SSR 4076
// subtypes GPS 21..27, GLONASS 41..47, Galileo 61..67 (orbit, clock,
// combined, high-rate clock, code bias, phase bias, URA). Code biases are not
// decoded.
const StdKind kStdKinds[] = {
    {"1057", SsrFormat::rtcm, SsrSystem::gps, SsrKind::orbit, 1057, 0},
    {"1058", SsrFormat::rtcm, SsrSystem::gps, SsrKind::clock, 1058, 0},
    {"1060", SsrFormat::rtcm, SsrSystem::gps, SsrKind::combined, 1060, 0},
    {"1061", SsrFormat::rtcm, SsrSystem::gps, SsrKind::ura, 1061, 0},
    {"1062", SsrFormat::rtcm, SsrSystem::gps, SsrKind::highRateClock, 1062, 0},
    {"1063", SsrFormat::rtcm, SsrSystem::glonass, SsrKind::orbit, 1063, 0},
    {"1064", SsrFormat::rtcm, SsrSystem::glonass, SsrKind::clock, 1064, 0},
    {"1066", SsrFormat::rtcm, SsrSystem::glonass, SsrKind::combined, 1066, 0},
    {"1067", SsrFormat::rtcm, SsrSystem::glonass, SsrKind::ura, 1067, 0},
    {"1068", SsrFormat::rtcm, SsrSystem::glonass, SsrKind::highRateClock, 1068, 0},
    {"1240", SsrFormat::rtcm, SsrSystem::galileo, SsrKind::orbit, 1240, 0},
    {"1241", SsrFormat::rtcm, SsrSystem::galileo, SsrKind::clock, 1241, 0},
    {"1243", SsrFormat::rtcm, SsrSystem::galileo, SsrKind::combined, 1243, 0},
    {"1244", SsrFormat::rtcm, SsrSystem::galileo, SsrKind::ura, 1244, 0},
    {"1245", SsrFormat::rtcm, SsrSystem::galileo, SsrKind::highRateClock, 1245, 0},
    {"4076/21", SsrFormat::igs, SsrSystem::gps, SsrKind::orbit, 4076, 21},
    {"4076/22", SsrFormat::igs, SsrSystem::gps, SsrKind::clock, 4076, 22},
    {"4076/23", SsrFormat::igs, SsrSystem::gps, SsrKind::combined, 4076, 23},
    {"4076/24", SsrFormat::igs, SsrSystem::gps, SsrKind::highRateClock, 4076, 24},
    {"4076/27", SsrFormat::igs, SsrSystem::gps, SsrKind::ura, 4076, 27},
    {"4076/41", SsrFormat::igs, SsrSystem::glonass, SsrKind::orbit, 4076, 41},
    {"4076/42", SsrFormat::igs, SsrSystem::glonass, SsrKind::clock, 4076, 42},
    {"4076/43", SsrFormat::igs, SsrSystem::glonass, SsrKind::combined, 4076, 43},
    {"4076/44", SsrFormat::igs, SsrSystem::glonass, SsrKind::highRateClock, 4076, 44},
    {"4076/47", SsrFormat::igs, SsrSystem::glonass, SsrKind::ura, 4076, 47},
    {"4076/61", SsrFormat::igs, SsrSystem::galileo, SsrKind::orbit, 4076, 61},
    {"4076/62", SsrFormat::igs, SsrSystem::galileo, SsrKind::clock, 4076, 62},
    {"4076/63", SsrFormat::igs, SsrSystem::galileo, SsrKind::combined, 4076, 63},
    {"4076/64", SsrFormat::igs, SsrSystem::galileo, SsrKind::highRateClock, 4076, 64},
    {"4076/67", SsrFormat::igs, SsrSystem::galileo, SsrKind::ura, 4076, 67},
};

// The combined kind counts as both orbit and clock. The header and satellite layouts below are put
// together from these two answers, and orbit kinds also have the datum bit in the header.
bool hasOrbit(const StdKind& k) { return k.kind == SsrKind::orbit || k.kind == SsrKind::combined; }
bool hasClock(const StdKind& k) { return k.kind == SsrKind::clock || k.kind == SsrKind::combined; }

// The only group with a 17-bit epoch within the day and 5-bit satellite ids. The IGS format uses
// 20 bits and 6 bits for GLONASS as well, so the system alone does not decide.
bool rtcmGlonass(const StdKind& k) {
  return k.format == SsrFormat::rtcm && k.system == SsrSystem::glonass;
}

Bytes encodeStd(const StdKind& k, const SsrStdHeader& h, const std::vector<SsrSatCorrection>& sats,
                size_t* skipped = nullptr) {
  // Big enough for all output of these tests: the longest list has 130 satellites and needs four
  // frames of at most 1029 bytes in the combined kind. As with the other encoders, a return value
  // of 0 gives an empty vector.
  Bytes buffer(16384);
  buffer.resize(encodeSsrEpoch(k.format, k.system, k.kind, h, sats.data(), sats.size(),
                               buffer.data(), buffer.size(), skipped));
  return buffer;
}

// Decodes every frame of an encoder output; fails the test on a frame the
// decoder refuses.
std::vector<SsrStdMessage> decodeAll(const Bytes& out) {
  std::vector<SsrStdMessage> messages;
  for (size_t pos = 0; pos < out.size();) {
    SsrStdMessage m;
    const int n = decodeSsrFrame(out.data() + pos, out.size() - pos, m);
    EXPECT_GT(n, 0) << "frame at " << pos;
    // Without a positive size there is no way to the next frame, so the loop ends with what has
    // been decoded. Callers compare the number of messages or satellites and so notice the missing
    // rest.
    if (n <= 0) break;
    messages.push_back(m);
    pos += static_cast<size_t>(n);
  }
  return messages;
}

// Each field has a value of its own, so two exchanged fields show. The epoch of 345599 needs more
// than 17 bits; the RTCM GLONASS messages get the last second of the day instead.
SsrStdHeader fixtureHeader(const StdKind& k) {
  SsrStdHeader h{};
  h.epochTime = rtcmGlonass(k) ? 86399 : 345599;
  h.updateIndex = 5;
  h.iodSsr = 9;
  h.providerId = 0xABCD;
  h.solutionId = 3;
  h.refDatum = 1;
  return h;
}

// One satellite of the fixture frames, and its fields in units of the
// resolution (RTCM 10403 SSR tables; ROUND = floor(x + 0.5)).
SsrSatCorrection fixtureSat(const StdKind& k) {
  // The values sit where mistakes show: at the ends of a field, as with crossTrack and
  // crossTrackRate, and between two steps. For radial, -12345.6 + 0.5 = -12345.1, whose floor is
  // -12346, while truncation would give -12345. Fields that a kind does not send are set too, so
  // the tests can check that they are left out.
  const SsrSystem system = k.system;
  SsrSatCorrection s{};
  s.id = system == SsrSystem::gps ? 31 : system == SsrSystem::glonass ? 21 : 36;
  s.iod = system == SsrSystem::gps ? 200 : system == SsrSystem::glonass ? 96 : 1000;
  if (k.format == SsrFormat::igs) s.iod &= 0xFF;  // IGS SSR: the caller gives IODnav's low 8 bits
  s.radial = -1.23456;    // -12345.6 -> -12346
  s.alongTrack = 0.5;          // 1250
  s.crossTrack = -209.7152;    // -524288, the 20-bit minimum
  s.radialRate = 0.001234; // 1234
  s.alongTrackRate = -0.000007; // -1.75 -> -2
  s.crossTrackRate = 1.048572;  // 262143, the 19-bit maximum
  s.clockC0 = 123.4567;        // 1234567
  s.clockC1 = -0.5;            // -500000
  s.clockC2 = 0.0000013;       // 65
  s.highRateClock = -0.01234;  // -123.4 -> -123
  s.ura = 24;
  return s;
}

// The values of fixtureSat in steps, in sending order: three positions, then their three rates.
// The widths add up to 121 bits, and those of the clock terms below to 70.
const std::vector<Field> kFixtureOrbit = {{22, -12346}, {20, 1250},  {20, -524288},
                                          {21, 1234},   {19, -2},    {19, 262143}};
const std::vector<Field> kFixtureClock = {{22, 1234567}, {21, -500000}, {27, 65}};

// The fixture frame of each kind, field by field from the layout tables of
// RTCM 10403 (SSR) and IGS SSR v1; one satellite, two for URA (indices 24
// and 63).
std::vector<Field> fixtureHeaderFields(const StdKind& k, int satCount) {
  // The two formats order the header differently. RTCM has the datum bit before the IOD SSR, IGS
  // behind the solution id. An RTCM orbit header for GPS has 68 bits, for GLONASS 65, an IGS one
  // 79; without the datum bit each is one shorter.
  std::vector<Field> f;
  if (k.format == SsrFormat::rtcm) {
    f.insert(f.end(), {{12, k.number},
                       {rtcmGlonass(k) ? 17 : 20, rtcmGlonass(k) ? 86399 : 345599},
                       {4, 5},
                       {1, 0}});
    if (hasOrbit(k)) f.push_back({1, 1});  // reference datum
    f.insert(f.end(), {{4, 9}, {16, 0xABCD}, {4, 3}, {6, satCount}});
  } else {
    f.insert(f.end(), {{12, 4076}, {3, 1}, {8, k.subtype}, {20, 345599}, {4, 5}, {1, 0},
                       {4, 9}, {16, 0xABCD}, {4, 3}});
    if (hasOrbit(k)) f.push_back({1, 1});  // global/regional CRS
    f.push_back({6, satCount});
  }
  return f;
}

// The block of one satellite in the order id, iod, orbit, clock, or the single value of the last
// two kinds. Only orbit kinds have an iod. A combined GPS block has 6 + 8 + 121 + 70 = 205 bits.
std::vector<Field> fixtureSatFields(const StdKind& k, int id, int ura) {
  std::vector<Field> f;
  const SsrSatCorrection s = fixtureSat(k);
  f.push_back({rtcmGlonass(k) ? 5 : 6, id});
  if (hasOrbit(k)) {
    f.push_back({k.format == SsrFormat::rtcm && k.system == SsrSystem::galileo ? 10 : 8, s.iod});
    f.insert(f.end(), kFixtureOrbit.begin(), kFixtureOrbit.end());
  }
  if (hasClock(k)) f.insert(f.end(), kFixtureClock.begin(), kFixtureClock.end());
  if (k.kind == SsrKind::highRateClock) f.push_back({22, -123});
  if (k.kind == SsrKind::ura) f.push_back({6, ura});
  return f;
}

std::vector<Field> fixtureFields(const StdKind& k) {
  const bool ura = k.kind == SsrKind::ura;
  std::vector<Field> f = fixtureHeaderFields(k, ura ? 2 : 1);
  // The id is that of the fixture satellite, and a second satellite with id 1 follows for URA.
  // fixtureSats must list the same satellites in the same order, because the encoder's output for
  // them is compared with this frame.
  for (const Field& field : fixtureSatFields(k, fixtureSat(k).id, 24)) f.push_back(field);
  if (ura)
    for (const Field& field : fixtureSatFields(k, 1, 63)) f.push_back(field);
  return f;
}

// Gives header and block lengths to the split test, so its expected frame sizes come from the
// hand-written layout and not from the encoder.
int bitsOf(const std::vector<Field>& fields) {
  int bits = 0;
  for (const Field& f : fields) bits += f.width;
  return bits;
}

// The encoder input for the frame that fixtureFields describes. The second URA satellite needs
// only id and index, since nothing else of it is sent.
std::vector<SsrSatCorrection> fixtureSats(const StdKind& k) {
  std::vector<SsrSatCorrection> sats = {fixtureSat(k)};
  if (k.kind == SsrKind::ura) {
    SsrSatCorrection second{};
    second.id = 1;
    second.ura = 63;
    sats.push_back(second);
  }
  return sats;
}

// Each orbit, clock and high-rate clock term with its width and resolution
// from the RTCM 10403 SSR tables, and the fixture satellite's value as it
// comes back.
enum class Carrier { orbit, clock, highRate };

// Describes one term for table-driven checks: the member selects it in a satellite, width and
// resolution give its range, and fixture is the value after rounding to whole steps. So radial has
// -1.2346 here, not the -1.23456 that was put in.
struct Term {
  const char* name;
  double SsrSatCorrection::*member;
  int width;
  double resolution;
  Carrier carrier;
  double fixture;
};

const Term kTerms[] = {
    {"radial", &SsrSatCorrection::radial, 22, 0.0001, Carrier::orbit, -1.2346},
    {"along", &SsrSatCorrection::alongTrack, 20, 0.0004, Carrier::orbit, 0.5},
    {"cross", &SsrSatCorrection::crossTrack, 20, 0.0004, Carrier::orbit, -209.7152},
    {"radialRate", &SsrSatCorrection::radialRate, 21, 0.000001, Carrier::orbit, 0.001234},
    {"alongTrackRate", &SsrSatCorrection::alongTrackRate, 19, 0.000004, Carrier::orbit, -0.000008},
    {"crossTrackRate", &SsrSatCorrection::crossTrackRate, 19, 0.000004, Carrier::orbit, 1.048572},
    {"c0", &SsrSatCorrection::clockC0, 22, 0.0001, Carrier::clock, 123.4567},
    {"clockC1", &SsrSatCorrection::clockC1, 21, 0.000001, Carrier::clock, -0.5},
    {"clockC2", &SsrSatCorrection::clockC2, 27, 0.00000002, Carrier::clock, 0.0000013},
    {"highRateClock", &SsrSatCorrection::highRateClock, 22, 0.0001, Carrier::highRate, -0.0123},
};

// Tells whether a kind sends this term. A combined message has the orbit and the clock terms but
// not the high-rate clock, which is sent in a kind of its own.
bool carries(const StdKind& k, const Term& t) {
  switch (t.carrier) {
    case Carrier::orbit: return hasOrbit(k);
    case Carrier::clock: return hasClock(k);
    case Carrier::highRate: return k.kind == SsrKind::highRateClock;
  }
  return false;
}

TEST(StandardMessages, FixtureFramesFieldByField) {
  for (const StdKind& k : kStdKinds) {
    SCOPED_TRACE(k.name);
    const Bytes expected = frameOf(fixtureFields(k));
    // Encoder and decoder are each checked against the hand-built frame. The decoder below reads
    // that frame and not the encoder's output, so an error that both share would still be found.
    EXPECT_EQ(encodeStd(k, fixtureHeader(k), fixtureSats(k)), expected);

    SsrStdMessage m;
    ASSERT_EQ(decodeSsrFrame(expected.data(), expected.size(), m), int(expected.size()));
    EXPECT_EQ(m.messageNumber, k.number);
    EXPECT_EQ(m.igsSubtype, k.subtype);
    EXPECT_EQ(m.format, k.format);
    EXPECT_EQ(m.system, k.system);
    EXPECT_EQ(m.kind, k.kind);
    EXPECT_EQ(m.multipleMessage, 0);
    const SsrStdHeader h = fixtureHeader(k);
    EXPECT_EQ(m.header.epochTime, h.epochTime);
    EXPECT_EQ(m.header.updateIndex, 5);
    EXPECT_EQ(m.header.iodSsr, 9);
    EXPECT_EQ(m.header.providerId, 0xABCD);
    EXPECT_EQ(m.header.solutionId, 3);
    // A kind without the datum bit must report 0, although the header given to the encoder has 1.
    // The same holds below for iod, ura and the terms that are not sent.
    EXPECT_EQ(m.header.refDatum, hasOrbit(k) ? 1 : 0);
    const SsrSatCorrection s = fixtureSat(k);
    if (k.kind == SsrKind::ura) {
      ASSERT_EQ(m.sats.size(), 2u);
      EXPECT_EQ(m.sats[0].id, s.id);
      EXPECT_EQ(m.sats[0].ura, 24);
      EXPECT_EQ(m.sats[1].id, 1);
      EXPECT_EQ(m.sats[1].ura, 63);
      continue;
    }
    ASSERT_EQ(m.sats.size(), 1u);
    const SsrSatCorrection& d = m.sats[0];
    EXPECT_EQ(d.id, s.id);
    EXPECT_EQ(d.iod, hasOrbit(k) ? s.iod : 0);
    EXPECT_EQ(d.ura, 0);
    for (const Term& t : kTerms) {
      SCOPED_TRACE(t.name);
      if (carries(k, t))
        EXPECT_NEAR(d.*t.member, t.fixture, 1e-12 * std::max(1.0, std::fabs(t.fixture)));
      else
        EXPECT_EQ(d.*t.member, 0.0);
    }
  }
}

TEST(StandardMessages, UpdateIntervalIndex) {
  // The index is that of the shortest interval in the table that is not shorter than the seconds
  // given: 4.9 and 5 give 2, 5.1 already gives 3. Zero and negative values give index 0. Anything
  // above 7200 gives 15, and so does NaN, for which each ordinary comparison is false.
  const std::pair<double, int> cases[] = {
      {-3, 0},   {0, 0},    {1, 0},     {1.5, 1},    {2, 1},      {4.9, 2},
      {5, 2},    {5.1, 3},  {30, 5},    {31, 6},     {300, 9},    {900, 11},
      {3600, 13}, {7200, 14}, {7201, 15}, {10800, 15}, {86400, 15},
      {std::numeric_limits<double>::quiet_NaN(), 15}};
  for (const auto& [seconds, index] : cases) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(ssrUpdateIndex(seconds), index);
  }
}

TEST(StandardMessages, RandomRoundTripOfEveryKind) {
  std::mt19937_64 rng(1060);
  for (const StdKind& k : kStdKinds) {
    for (int round = 0; round < 40; ++round) {
      SCOPED_TRACE(testing::Message() << k.name << " round " << round);
      SsrStdHeader h{};
      h.epochTime = static_cast<uint32_t>(uniformInt(rng, 0, rtcmGlonass(k) ? 86399 : 604799));
      h.updateIndex = uniformInt(rng, 0, 15);
      h.iodSsr = uniformInt(rng, 0, 15);
      h.providerId = uniformInt(rng, 0, 65535);
      h.solutionId = uniformInt(rng, 0, 15);
      h.refDatum = hasOrbit(k) ? uniformInt(rng, 0, 1) : 0;
      // Up to 130 satellites, so many rounds are split over several frames, with a limit of 63
      // satellites or fewer per frame.
      std::vector<SsrSatCorrection> sats(static_cast<size_t>(uniformInt(rng, 1, 130)));
      const int maxIod = k.format == SsrFormat::rtcm && k.system == SsrSystem::galileo ? 1023 : 255;
      for (SsrSatCorrection& s : sats) {
        s.id = uniformInt(rng, 0, rtcmGlonass(k) ? 31 : 63);
        s.iod = uniformInt(rng, 0, maxIod);
        s.ura = uniformInt(rng, 0, 63);
        // The limit is the largest step count of the field times the resolution, for 22 bits
        // 2097151 * 0.0001, so rounding cannot leave the field. Terms that the kind does not send
        // get values too and must come back as 0.
        for (const Term& t : kTerms)
          s.*t.member = uniform(rng, t.resolution * ((1 << (t.width - 1)) - 1));
      }
      const Bytes out = encodeStd(k, h, sats);
      const std::vector<SsrStdMessage> messages = decodeAll(out);
      std::vector<SsrSatCorrection> decoded;
      for (size_t i = 0; i < messages.size(); ++i) {
        const SsrStdMessage& m = messages[i];
        EXPECT_EQ(m.messageNumber, k.number);
        EXPECT_EQ(m.igsSubtype, k.subtype);
        EXPECT_EQ(m.kind, k.kind);
        // Only the last frame of an epoch has indicator 0. All other header fields must be the
        // same in each frame of the epoch.
        EXPECT_EQ(m.multipleMessage, i + 1 < messages.size() ? 1 : 0);
        EXPECT_EQ(m.header.epochTime, h.epochTime);
        EXPECT_EQ(m.header.updateIndex, h.updateIndex);
        EXPECT_EQ(m.header.iodSsr, h.iodSsr);
        EXPECT_EQ(m.header.providerId, h.providerId);
        EXPECT_EQ(m.header.solutionId, h.solutionId);
        EXPECT_EQ(m.header.refDatum, h.refDatum);
        // The satellites of all frames are joined in the order of arrival. They must match the
        // input one by one, so the split may neither reorder nor drop any.
        decoded.insert(decoded.end(), m.sats.begin(), m.sats.end());
      }
      ASSERT_EQ(decoded.size(), sats.size());
      for (size_t i = 0; i < sats.size(); ++i) {
        const SsrSatCorrection& a = sats[i];
        const SsrSatCorrection& d = decoded[i];
        ASSERT_EQ(d.id, a.id) << i;
        EXPECT_EQ(d.ura, k.kind == SsrKind::ura ? a.ura : 0);
        EXPECT_EQ(d.iod, hasOrbit(k) ? a.iod : 0);
        for (const Term& t : kTerms) {
          SCOPED_TRACE(t.name);
          // Rounding to the nearest step: at most half a step off; a term
          // the kind does not carry comes back as 0.
          if (carries(k, t))
            EXPECT_LE(std::fabs(d.*t.member - a.*t.member), 0.5 * t.resolution * (1 + 1e-6));
          else
            EXPECT_EQ(d.*t.member, 0.0);
        }
      }
    }
  }
}

TEST(StandardMessages, ValuesBeyondTheirFieldAreLeftOutAtTheExactLimits) {
  struct Case {
    std::string what;
    SsrSatCorrection sat;
    bool fits;
  };
  for (const StdKind& k : kStdKinds) {
    SCOPED_TRACE(k.name);
    const SsrSatCorrection base = fixtureSat(k);
    std::vector<Case> cases;
    // Makes a case out of the fixture satellite with a single field changed, so only this field
    // can decide whether the satellite is sent. The parameters are generic because the members are
    // both integers and doubles.
    auto with = [&](const std::string& what, auto member, auto value, bool fits) {
      SsrSatCorrection s = base;
      s.*member = value;
      cases.push_back({what, s, fits});
    };
    const int maxId = rtcmGlonass(k) ? 31 : 63;
    with("ID max", &SsrSatCorrection::id, maxId, true);
    with("ID max + 1", &SsrSatCorrection::id, maxId + 1, false);
    with("ID 0", &SsrSatCorrection::id, 0, true);
    with("ID -1", &SsrSatCorrection::id, -1, false);
    if (hasOrbit(k)) {
      // RTCM SSR sends Galileo's 10-bit IODnav; IGS SSR 8 bits for every
      // system (the caller's mapping gives Galileo's low 8).
      const int maxIod = k.format == SsrFormat::rtcm && k.system == SsrSystem::galileo ? 1023 : 255;
      with("IOD max", &SsrSatCorrection::iod, maxIod, true);
      with("IOD max + 1", &SsrSatCorrection::iod, maxIod + 1, false);
      with("IOD -1", &SsrSatCorrection::iod, -1, false);
    } else {
      // Fields that the kind does not send are not checked either: an iod of -1, a term of 1e300
      // or a URA of 64 must not cost a satellite its place there.
      with("IOD not sent", &SsrSatCorrection::iod, -1, true);
    }
    for (const Term& t : kTerms) {
      if (!carries(k, t)) {
        with(std::string(t.name) + " not sent", t.member, 1e300, true);
        continue;
      }
      // For a 22-bit term the step counts run from -2097152 to 2097151. Rounding takes the floor
      // of x + 0.5: top + 0.4 gives top, top + 0.6 gives top + 1 and is out; at the lower end
      // bottom - 0.6 gives bottom - 1.
      const double top = (1 << (t.width - 1)) - 1;  // largest step count
      const double bottom = -(1 << (t.width - 1));
      // Rounding decides: 0.4 step beyond the last value rounds back into the
      // field, 0.6 step does not (truncation would keep it).
      with(std::string(t.name) + " top + 0.4", t.member, (top + 0.4) * t.resolution, true);
      with(std::string(t.name) + " top + 0.6", t.member, (top + 0.6) * t.resolution, false);
      with(std::string(t.name) + " bottom - 0.4", t.member, (bottom - 0.4) * t.resolution, true);
      with(std::string(t.name) + " bottom - 0.6", t.member, (bottom - 0.6) * t.resolution, false);
      with(std::string(t.name) + " NaN", t.member, std::numeric_limits<double>::quiet_NaN(), false);
      with(std::string(t.name) + " inf", t.member, -std::numeric_limits<double>::infinity(), false);
      with(std::string(t.name) + " 1e300", t.member, 1e300, false);
    }
    if (k.kind == SsrKind::ura) {
      with("URA 63", &SsrSatCorrection::ura, 63, true);
      with("URA 64", &SsrSatCorrection::ura, 64, false);
      with("URA -1", &SsrSatCorrection::ura, -1, false);
    } else {
      with("URA not sent", &SsrSatCorrection::ura, 64, true);
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Between two good satellites: left out, never wrapped.
      SsrSatCorrection before = base, after = base;
      before.id = 2;
      after.id = 3;
      size_t skipped = 99;
      // The satellites around the case have ids 2 and 3. If they are still first and last in the
      // decoded frame, leaving out the one between them has neither shifted the bits nor upset the
      // count.
      const Bytes out = encodeStd(k, fixtureHeader(k), {before, c.sat, after}, &skipped);
      EXPECT_EQ(skipped, c.fits ? 0u : 1u);
      const std::vector<SsrStdMessage> m = decodeAll(out);
      ASSERT_EQ(m.size(), 1u);
      ASSERT_EQ(m[0].sats.size(), c.fits ? 3u : 2u);
      EXPECT_EQ(m[0].sats.front().id, 2);
      EXPECT_EQ(m[0].sats.back().id, 3);
    }
    // Nothing that fits: nothing to send.
    SsrSatCorrection bad = base;
    bad.id = -1;
    size_t skipped = 0;
    // If no satellite is left, no frame with a count of 0 is sent, but the skipped ones are still
    // reported. The next call shows that the counter is set anew and does not add up over calls.
    EXPECT_TRUE(encodeStd(k, fixtureHeader(k), {bad, bad}, &skipped).empty());
    EXPECT_EQ(skipped, 2u);
    EXPECT_TRUE(encodeStd(k, fixtureHeader(k), {}, &skipped).empty());
    EXPECT_EQ(skipped, 0u);
  }
}

TEST(StandardMessages, HeaderFieldsBeyondTheirWidthSendNothing) {
  struct Case {
    const char* what;
    int32_t SsrStdHeader::*member;
    int32_t value;
  };
  // A header value that does not fit stops the whole epoch, unlike a satellite value, which only
  // costs that satellite. The buffer must stay untouched.
  const Case cases[] = {
      {"update index 16", &SsrStdHeader::updateIndex, 16},
      {"update index -1", &SsrStdHeader::updateIndex, -1},
      {"IOD SSR 16", &SsrStdHeader::iodSsr, 16},
      {"provider 65536", &SsrStdHeader::providerId, 65536},
      {"solution 16", &SsrStdHeader::solutionId, 16},
      {"solution -1", &SsrStdHeader::solutionId, -1},
  };
  for (const StdKind& k : kStdKinds) {
    SCOPED_TRACE(k.name);
    const auto sats = fixtureSats(k);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      SsrStdHeader h = fixtureHeader(k);
      h.*c.member = c.value;
      Bytes buffer(4096, 0xAA);
      EXPECT_EQ(encodeSsrEpoch(k.format, k.system, k.kind, h, sats.data(), sats.size(),
                               buffer.data(), buffer.size()),
                0u);
      EXPECT_EQ(buffer, Bytes(4096, 0xAA));
    }
    SsrStdHeader h = fixtureHeader(k);
    h.refDatum = 2;
    // The datum is checked only where it is sent. For kinds without the bit, a value of 2 has no
    // effect and the output is not empty.
    EXPECT_EQ(encodeStd(k, h, sats).empty(), hasOrbit(k)) << "datum bit";
    // Epoch: a day of Moscow time in 1066/1067, a GPS week everywhere else.
    const uint32_t period = rtcmGlonass(k) ? 86400 : 604800;
    h = fixtureHeader(k);
    // The period itself is the first invalid epoch. For the week this is a check of value, not of
    // width, since 604800 would still fit into 20 bits; the same goes for 86400 in 17 bits.
    h.epochTime = period - 1;
    EXPECT_FALSE(encodeStd(k, h, sats).empty());
    h.epochTime = period;
    EXPECT_TRUE(encodeStd(k, h, sats).empty());
  }
}

TEST(StandardMessages, SplitsAtTheByteAndCountLimits) {
  // Satellites per frame from the fixture's own field widths: as many as
  // 1023 payload bytes (8184 bits) hold after the header, at most 63 (the
  // 6-bit count). Combined: (8184 - 68) / 205 = 39 (GLONASS 65 + 204n, Galileo
  // 68 + 207n and IGS 79 + 205n bits: 39 as well); orbit: 60, Galileo RTCM
  // (68 + 137n) 59; clock, high-rate clock and URA: the count binds.
  for (const StdKind& k : kStdKinds) {
    const int header = bitsOf(fixtureHeaderFields(k, 1));
    const int sat = bitsOf(fixtureSatFields(k, 1, 1));
    const size_t perFrame = std::min<size_t>(63, size_t(8184 - header) / size_t(sat));
    if (k.kind == SsrKind::combined) {
      EXPECT_EQ(perFrame, 39u) << k.name;
    }
    if (k.kind == SsrKind::orbit) {
      EXPECT_EQ(perFrame, k.format == SsrFormat::rtcm && k.system == SsrSystem::galileo ? 59u : 60u)
          << k.name;
    }
    // The counts lie on both sides of each limit: 39 and 40 for combined, 59 to 61 for orbit, 63
    // and 64 for the rest. 127 makes at least three frames in all kinds, for instance 63 + 63 + 1.
    for (size_t count : {1, 39, 40, 59, 60, 61, 63, 64, 127}) {
      SCOPED_TRACE(testing::Message() << k.name << ", " << count << " satellites");
      std::vector<size_t> expected;
      // Each frame is filled completely before the next begins, so all but the last have perFrame
      // satellites: 127 combined satellites give 39, 39, 39 and 10.
      for (size_t left = count; left > 0; left -= std::min(left, perFrame))
        expected.push_back(std::min(left, perFrame));
      std::vector<SsrSatCorrection> sats(count, fixtureSat(k));
      // Ids run from 1 to 31 and repeat, so they also fit the 5 bits of the RTCM GLONASS messages.
      // They serve to check the order across frames.
      for (size_t i = 0; i < sats.size(); ++i) sats[i].id = int(i % 31) + 1;
      const Bytes out = encodeStd(k, fixtureHeader(k), sats);
      const std::vector<Bytes> frames = framesOf(out);
      ASSERT_EQ(frames.size(), expected.size());
      size_t next = 0;
      for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_LE(payloadLength(frames[i]), 1023u);
        EXPECT_EQ(payloadLength(frames[i]), size_t(header + sat * int(expected[i]) + 7) / 8);
        SsrStdMessage m;
        ASSERT_EQ(decodeSsrFrame(frames[i].data(), frames[i].size(), m), int(frames[i].size()));
        EXPECT_EQ(m.sats.size(), expected[i]);
        EXPECT_EQ(m.multipleMessage, i + 1 < frames.size() ? 1 : 0);
        for (const SsrSatCorrection& s : m.sats) EXPECT_EQ(s.id, sats.at(next++).id);
      }
      EXPECT_EQ(next, sats.size());
    }
    // Satellites left out at the end do not leave a frame that announces more.
    SCOPED_TRACE(k.name);
    // The first frame is full and one satellite is left, but its id 99 fits neither 5 nor 6 bits.
    // The encoder must know this before it sets the indicator of the first frame, or that frame
    // would promise one that never comes.
    std::vector<SsrSatCorrection> sats(perFrame + 1, fixtureSat(k));
    sats.back().id = 99;
    const std::vector<SsrStdMessage> m = decodeAll(encodeStd(k, fixtureHeader(k), sats));
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].multipleMessage, 0);
    EXPECT_EQ(m[0].sats.size(), sats.size() - 1);
  }
}

TEST(StandardMessages, BufferBoundary) {
  for (const StdKind& k : kStdKinds) {
    SCOPED_TRACE(k.name);
    // A frame holds at most 63 satellites, so 70 always need two. The boundary is thus tested for
    // the total size and not for a single frame.
    const std::vector<SsrSatCorrection> sats(70, fixtureSat(k));
    const SsrStdHeader h = fixtureHeader(k);
    const Bytes full = encodeStd(k, h, sats);
    ASSERT_FALSE(full.empty());
    Bytes exact(full.size());
    EXPECT_EQ(encodeSsrEpoch(k.format, k.system, k.kind, h, sats.data(), sats.size(),
                             exact.data(), exact.size()),
              full.size());
    EXPECT_EQ(exact, full);
    Bytes shorter(full.size() - 1, 0xAA);
    // If the buffer is too small, nothing is sent and the count of skipped satellites is 0, not
    // the start value and not 70: lack of room does not count as skipping.
    size_t skipped = 99;
    EXPECT_EQ(encodeSsrEpoch(k.format, k.system, k.kind, h, sats.data(), sats.size(),
                             shorter.data(), shorter.size(), &skipped),
              0u);
    EXPECT_EQ(skipped, 0u);
    EXPECT_EQ(encodeSsrEpoch(k.format, k.system, k.kind, h, sats.data(), sats.size(), nullptr,
                             0),
              0u);
    // A null satellite list with a count of 5 is refused as well, although the buffer would have
    // room.
    EXPECT_EQ(encodeSsrEpoch(k.format, k.system, k.kind, h, nullptr, 5, exact.data(),
                             exact.size()),
              0u);
  }
}

TEST(StandardMessages, TruncatedAndDamagedFramesAreRefused) {
  for (const StdKind& k : kStdKinds) {
    SCOPED_TRACE(k.name);
    const Bytes frame = encodeStd(k, fixtureHeader(k), fixtureSats(k));
    ASSERT_FALSE(frame.empty());
    // The odd message number marks the object. If it is still there after a refusal, the decoder
    // has not written its result before the frame was accepted.
    SsrStdMessage untouched;
    untouched.messageNumber = -7;
    // The result 0 means that the data so far are the start of a possible frame and more are
    // needed, while -1 means that this is no usable frame. A reader of a stream relies on this
    // difference to decide between waiting and moving on.
    for (size_t size = 0; size < frame.size(); ++size) {
      SCOPED_TRACE(testing::Message() << size << " bytes");
      SsrStdMessage m = untouched;
      EXPECT_EQ(decodeSsrFrame(frame.data(), size, m), 0) << "incomplete";
      EXPECT_EQ(m.messageNumber, -7);
    }
    for (size_t bit = 0; bit < frame.size() * 8; ++bit) {
      SCOPED_TRACE(testing::Message() << "bit " << bit);
      Bytes f = frame;
      f[bit / 8] ^= static_cast<unsigned char>(0x80u >> (bit % 8));
      SsrStdMessage m = untouched;
      const int result = decodeSsrFrame(f.data(), f.size(), m);
      // A flip in the length field may announce a longer frame: incomplete.
      if (bit >= 14 && bit < 24)
        EXPECT_LE(result, 0);
      else
        EXPECT_EQ(result, -1);
      EXPECT_EQ(m.messageNumber, -7);
    }
  }
}

TEST(StandardMessages, ValidFramesOfOtherContentAreRefused) {
  struct Case {
    const char* name;
    std::vector<Field> fields;
  };
  // The header fields behind the message number as in a GPS orbit or combined message, with the
  // datum bit. Together with the number and the count they make 68 bits.
  const std::vector<Field> gpsHeader = {{20, 1}, {4, 0}, {1, 0}, {1, 0}, {4, 0}, {16, 0}, {4, 0}};
  // Builds a message with any number, a count and satBits zero bits in place of the satellites.
  // Count and data are independent, so a message can announce more than it carries.
  auto rtcm = [&](int number, int count, int satBits) {
    std::vector<Field> f = {{12, number}};
    f.insert(f.end(), gpsHeader.begin(), gpsHeader.end());
    f.push_back({6, count});
    if (satBits) f.push_back({satBits, 0});
    return f;
  };
  auto igs = [](int subtype, int count, int satBits) {
    std::vector<Field> f = {{12, 4076}, {3, 1}, {8, subtype}, {20, 1}, {4, 0}, {1, 0},
                            {4, 0},     {16, 0}, {4, 0},      {1, 0},  {6, count}};
    if (satBits) f.push_back({satBits, 0});
    return f;
  };
  // All these frames have a valid length and CRC, so only the content can be the reason for the
  // refusal. A count larger than the data must give -1 and not 0, because the frame is complete
  // and waiting for more bytes would not help.
  const Case cases[] = {
      {"1059 code bias", rtcm(1059, 0, 0)},
      {"1246 QZSS orbit", rtcm(1246, 1, 135)},
      {"1265 phase bias", rtcm(1265, 0, 0)},
      {"4056", rtcm(4056, 1, 60)},
      {"4076/25 code bias", igs(25, 0, 0)},
      {"4076/83 QZSS", igs(83, 1, 205)},
      {"4076/103 BDS", igs(103, 1, 205)},
      {"1060 announcing 2, carrying 1", rtcm(1060, 2, 205)},
      {"4076/23 announcing 2, carrying 1", igs(23, 2, 205)},
      {"1060 header cut short", {{12, 1060}, {20, 1}, {4, 0}}},
      {"4076 without a subtype", {{12, 4076}, {2, 0}}},
      {"empty payload", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes f = frameOf(c.fields);
    SsrStdMessage m;
    m.messageNumber = -7;
    EXPECT_EQ(decodeSsrFrame(f.data(), f.size(), m), -1);
    EXPECT_EQ(m.messageNumber, -7);
  }
  // The same layouts with the count the payload holds are accepted.
  for (const auto& fields : {rtcm(1060, 1, 205), rtcm(1057, 1, 135), igs(23, 1, 205),
                             igs(21, 1, 135), igs(67, 2, 24)}) {
    const Bytes f = frameOf(fields);
    SsrStdMessage m;
    EXPECT_EQ(decodeSsrFrame(f.data(), f.size(), m), int(f.size()));
  }
}

// The encoder's frames as a stream with a following frame: each decode takes
// exactly its own frame.
TEST(StandardMessages, DecodesFrameByFrameFromAStream) {
  Bytes stream;
  for (const StdKind& k : kStdKinds) {
    // 45 satellites exceed the 39 of a combined frame but stay below the 59 or more that the other
    // kinds hold.
    const Bytes f = encodeStd(k, fixtureHeader(k), std::vector<SsrSatCorrection>(45, fixtureSat(k)));
    stream.insert(stream.end(), f.begin(), f.end());
  }
  std::vector<int> numbers;
  size_t pos = 0;
  // The guard ends the loop after 100 frames, well above the number expected, in case a wrong size
  // makes the decoder find too many.
  for (int guard = 0; pos < stream.size() && guard < 100; ++guard) {
    SsrStdMessage m;
    const int n = decodeSsrFrame(stream.data() + pos, stream.size() - pos, m);
    ASSERT_GT(n, 0);
    // All IGS messages have the number 4076, so their subtype is recorded instead. RTCM messages
    // have subtype 0 and are recorded by number; the expected list below is built by the same
    // rule.
    numbers.push_back(m.igsSubtype ? m.igsSubtype : m.messageNumber);
    pos += static_cast<size_t>(n);
  }
  EXPECT_EQ(pos, stream.size());
  // Combined kinds split 39 + 6, the others fit 45 into one frame.
  std::vector<int> expected;
  for (const StdKind& k : kStdKinds)
    for (int i = 0; i < (k.kind == SsrKind::combined ? 2 : 1); ++i)
      expected.push_back(k.subtype ? k.subtype : k.number);
  EXPECT_EQ(numbers, expected);
}

}  // namespace
