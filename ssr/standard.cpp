/*
 * Encodes the satellite corrections of one epoch into standard SSR frames and decodes such frames
 * again, with layouts and codecs looked up by format, system and kind. The encoder turns
 * satellites into integer field values, spreads them over as many frames as needed and looks one
 * satellite ahead to set the multiple-message indicator. The decoder peeks at the message number
 * to find the layout, then reads the header and checks the length of all satellites before it
 * touches the output. Both directions turn away the proposed format.
 */
#include "standard.h"

#include "frame.h"
#include "fieldcodec.h"
#include "gnssconstants.h"

namespace {

// Bit counts of the layouts, as the RTCM SSR and IGS SSR descriptions give them.
using F = SsrFormat;
using Y = SsrSystem;
using K = SsrKind;
constexpr int headerBits(F f, Y s, K k) { return ssrHeaderBits(kSsrLayouts[ssrLayoutIndex(f, s, k)]); }
constexpr int satBits(F f, Y s, K k) { return ssrSatBits(kSsrLayouts[ssrLayoutIndex(f, s, k)]); }
static_assert(headerBits(F::rtcm, Y::gps, K::combined) == 68);
static_assert(headerBits(F::rtcm, Y::gps, K::orbit) == 68);
static_assert(headerBits(F::rtcm, Y::gps, K::clock) == 67);
static_assert(headerBits(F::rtcm, Y::galileo, K::combined) == 68);
static_assert(headerBits(F::rtcm, Y::glonass, K::combined) == 65);
static_assert(headerBits(F::rtcm, Y::glonass, K::highRateClock) == 64);
static_assert(headerBits(F::rtcm, Y::gps, K::ura) == 67);
static_assert(headerBits(F::rtcm, Y::glonass, K::ura) == 64);
static_assert(headerBits(F::igs, Y::glonass, K::combined) == 79);
static_assert(headerBits(F::igs, Y::gps, K::orbit) == 79);
static_assert(headerBits(F::igs, Y::gps, K::clock) == 78);
static_assert(headerBits(F::igs, Y::galileo, K::ura) == 78);
// A combined record carries the satellite identity once, so it is 6 bits shorter than an orbit and
// a clock record together: 135 + 76 - 6 = 205.
static_assert(satBits(F::rtcm, Y::gps, K::combined) == 205);
static_assert(satBits(F::rtcm, Y::glonass, K::combined) == 204);
static_assert(satBits(F::rtcm, Y::galileo, K::combined) == 207);
static_assert(satBits(F::rtcm, Y::gps, K::orbit) == 135);
static_assert(satBits(F::rtcm, Y::galileo, K::orbit) == 137);
static_assert(satBits(F::rtcm, Y::glonass, K::clock) == 75);
static_assert(satBits(F::rtcm, Y::gps, K::clock) == 76);
static_assert(satBits(F::rtcm, Y::gps, K::highRateClock) == 28);
static_assert(satBits(F::igs, Y::glonass, K::combined) == 205);
static_assert(satBits(F::igs, Y::galileo, K::combined) == 205);
static_assert(satBits(F::igs, Y::galileo, K::orbit) == 135);
static_assert(satBits(F::igs, Y::glonass, K::highRateClock) == 28);
static_assert(satBits(F::rtcm, Y::glonass, K::ura) == 11);
static_assert(satBits(F::igs, Y::glonass, K::ura) == 12);
// 4050..4057: headers of 44 and 41 bits; identity 14, orbit 182, clock 60.
static_assert(headerBits(F::proposed, Y::gps, K::combined) == 44);
static_assert(headerBits(F::proposed, Y::glonass, K::combined) == 41);
static_assert(headerBits(F::proposed, Y::glonass, K::codeBias) == 44);
static_assert(satBits(F::proposed, Y::gps, K::orbit) == 196);
static_assert(satBits(F::proposed, Y::gps, K::clock) == 74);
static_assert(satBits(F::proposed, Y::glonass, K::combined) == 256);
static_assert(satBits(F::proposed, Y::gps, K::codeBias) == 6);

// Update-interval table of the SSR header [s], by index.
constexpr int kUpdateSeconds[16] = {1,   2,   5,   10,   15,   30,   60,   120,
                                    240, 300, 600, 900, 1800, 3600, 7200, 10800};

constexpr int kMaxCountField = 63;  // 6-bit number of satellites
constexpr size_t kMaxFieldsPerSat = ssrfields::kMaxFields;

// Whether the caller's header fields fit their widths, and the epoch its
// week (20 bits) or day (17 bits).
bool headerFits(const SsrLayout& l, const SsrStdHeader& h) {
  SsrHeaderValues v{};
  v.header = h;
  for (size_t i = 0; i < l.headerFields; ++i) {
    const SsrField& f = l.header[i];
    // A value that this layout does not send is not checked and cannot reject the header.
    if (!ssrCarries(l, f)) continue;
    const int width = ssrWidth(l, f);
    const int64_t value = ssrHeaderValue(f.member, v);
    if (value < 0 || value >= (int64_t{1} << width)) return false;
    // The width alone is too loose: 20 bits reach 1048575 and 17 bits 131071, past the last second
    // of a week (604799) and of a day (86399).
    if (f.member == SsrTerm::epochTime &&
        h.epochTime >= (width == 17 ? kSecondsPerDay : kSecondsPerWeek))
      return false;
  }
  return true;
}

// Satellites per frame: the 6-bit count, and no payload beyond 1023 bytes.
size_t maxSatsPerFrame(const SsrLayout& l) {
  // For RTCM GPS combined, (8184 - 68) / 205 gives 39 satellites; for RTCM GPS clock, (8184 - 67)
  // / 76 gives 106, which the count field cuts to 63.
  const size_t bySize = (8 * kSsrMaxPayload - ssrHeaderBits(l)) / ssrSatBits(l);
  return bySize < kMaxCountField ? bySize : kMaxCountField;
}

size_t encodeFrames(const SsrLayout& l, const SsrCodec& codec, const SsrStdHeader& header,
                    const SsrSatCorrection* sats, size_t count, unsigned char* buffer, size_t size,
                    size_t* skipped) {
  if (!sats) count = 0;
  size_t next = 0;  // next satellite to look at
  size_t left = 0;  // satellites left out so far
  // Converts the next satellite that fits into values; false when none is left.
  auto fetch = [&](int64_t* values) {
    // The return bypasses the loop's increment, so left grows only for satellites the codec
    // refuses, while next moves on either way.
    for (; next < count; ++left)
      if (codec.values(sats[next++], values)) return true;
    return false;
  };
  // Every satellite is converted once: a frame's values are gathered first,
  // then one more satellite is looked for, which decides the frame's
  // multiple-message indicator.
  int64_t frameValues[kMaxCountField * kMaxFieldsPerSat];
  bool more = fetch(frameValues);
  const bool send = more && headerFits(l, header);
  // Nothing is written, but the remaining satellites are still run through the codec so that
  // skipped is complete. It counts those the codec refused, not those lost to an unfit header.
  if (!send) {
    while (fetch(frameValues)) {
    }
    if (skipped) *skipped = left;
    return 0;
  }

  const size_t perFrame = maxSatsPerFrame(l);
  const size_t fields = codec.satFields;
  SsrBitWriter bits(buffer, size);
  bool complete = true;
  SsrHeaderValues hv{};
  hv.header = header;
  hv.messageNumber = l.messageNumber;
  hv.igsSubtype = l.igsSubtype;
  while (more) {
    size_t inFrame = 1;
    while (inFrame < perFrame && fetch(frameValues + inFrame * fields)) ++inFrame;
    int64_t following[kMaxFieldsPerSat];
    // Looks ahead only when the frame is full; otherwise the loop above has already run out of
    // satellites. With 39 per frame, 40 satellites make a frame of 39 with the indicator set and
    // one of 1 without it.
    more = inFrame == perFrame && fetch(following);

    const size_t start = ssrBeginFrame(bits);
    hv.multipleMessage = more ? 1 : 0;
    hv.satCount = static_cast<int32_t>(inFrame);
    ssrWriteHeader(bits, l, hv);
    for (size_t sat = 0; sat < inFrame; ++sat) codec.writeValues(bits, frameValues + sat * fields);
    complete = complete && ssrFinishFrame(bits, start);
    // The satellite fetched ahead becomes the first of the next frame, which is why inFrame starts
    // at 1.
    if (more)
      for (size_t i = 0; i < fields; ++i) frameValues[i] = following[i];
  }
  if (skipped) *skipped = left;
  // All or nothing: if one frame could not be finished, the result is 0 even though earlier frames
  // may already be in the buffer.
  return complete ? bits.bytesWritten() : 0;
}

}  // namespace

int ssrUpdateIndex(double seconds) {
  // Picks the shortest interval that is not below the request: 7 s gives index 3 (10 s). Zero or
  // less gives 0, and anything above 10800 s gives 15.
  for (int i = 0; i < 16; ++i)
    if (kUpdateSeconds[i] >= seconds) return i;
  return 15;
}

size_t encodeSsrEpoch(SsrFormat format, SsrSystem system, SsrKind kind, const SsrStdHeader& header,
                      const SsrSatCorrection* sats, size_t count, unsigned char* buffer,
                      size_t size, size_t* skipped) {
  const size_t index = ssrLayoutIndex(format, system, kind);
  if (index == kSsrNoLayout || format == SsrFormat::proposed) {
    if (skipped) *skipped = 0;
    return 0;
  }
  return encodeFrames(kSsrLayouts[index], ssrCodec(index), header, sats, count, buffer, size,
                      skipped);
}

int decodeSsrFrame(const unsigned char* data, size_t size, SsrStdMessage& out) {
  const int frameLength = ssrCheckFrame(data, size);
  if (frameLength <= 0) return frameLength;
  const size_t payload = static_cast<size_t>(frameLength) - kSsrFrameOverhead;
  // A frame that passes the check but holds no decodable standard message also gives -1.
  return decodeSsrPayload(data + 3, payload, out) ? frameLength : -1;
}

bool decodeSsrPayload(const unsigned char* payload, size_t length, SsrStdMessage& out) {
  if (!payload) return false;
  SsrBitReader peek(payload, length);
  if (!peek.has(12)) return false;
  const int number = static_cast<int>(peek.get(12));
  int subtype = 0;
  if (number == kSsrIgsMessage) {
    if (!peek.has(11)) return false;
    peek.skip(3);  // IGS SSR version
    subtype = static_cast<int>(peek.get(8));
  }
  const size_t index = ssrLayoutIndexOf(number, subtype);
  if (index == kSsrNoLayout || kSsrLayouts[index].format == SsrFormat::proposed) return false;
  const SsrLayout& l = kSsrLayouts[index];

  // Starts again at bit 0, because the header layout includes the message number that peek has
  // consumed.
  SsrBitReader bits(payload, length);
  SsrHeaderValues v{};
  if (!ssrReadHeader(bits, l, 0, v)) return false;
  const auto count = static_cast<size_t>(v.satCount);
  // Last check before out is written, so a false return leaves the caller's message as it was, and
  // the reads below stay within the payload.
  if (!bits.has(count * static_cast<size_t>(ssrSatBits(l)))) return false;

  out.messageNumber = number;
  out.igsSubtype = subtype;
  out.format = l.format;
  out.system = l.system;
  out.kind = l.kind;
  out.header = v.header;
  out.multipleMessage = v.multipleMessage;
  out.sats.resize(count);  // count < 64
  const SsrCodec& codec = ssrCodec(index);
  SsrOrbitIndicators unused{};
  for (SsrSatCorrection& sat : out.sats) {
    // resize() keeps old elements, so without this a reused message would show earlier values in
    // fields this kind does not carry.
    sat = SsrSatCorrection{};
    codec.read(bits, sat, unused);
  }
  return true;
}
