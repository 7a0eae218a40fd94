#include "standard.h"

#include "bitreader.h"
#include "bitwriter.h"
#include "frame.h"
#include "stdlayout.h"

namespace {

// Bit counts of the layouts, as the RTCM SSR and IGS SSR descriptions give them.
constexpr int headerBits(SsrFormat f, SsrSystem s, SsrKind k) {
  for (const SsrStdLayout& l : ssrlayout::kAll)
    if (l.format == f && l.system == s && l.kind == k) return ssrHeaderBits(l);
  return 0;
}
constexpr int satBits(SsrFormat f, SsrSystem s, SsrKind k) {
  for (const SsrStdLayout& l : ssrlayout::kAll)
    if (l.format == f && l.system == s && l.kind == k) return ssrSatBits(l);
  return 0;
}
using F = SsrFormat;
using Y = SsrSystem;
using K = SsrKind;
static_assert(headerBits(F::rtcm, Y::gps, K::combined) == 68);
static_assert(headerBits(F::rtcm, Y::galileo, K::combined) == 68);
static_assert(headerBits(F::rtcm, Y::glonass, K::combined) == 65);
static_assert(headerBits(F::rtcm, Y::gps, K::ura) == 67);
static_assert(headerBits(F::rtcm, Y::glonass, K::ura) == 64);
static_assert(headerBits(F::igs, Y::glonass, K::combined) == 79);
static_assert(headerBits(F::igs, Y::galileo, K::ura) == 78);
static_assert(satBits(F::rtcm, Y::gps, K::combined) == 205);
static_assert(satBits(F::rtcm, Y::glonass, K::combined) == 204);
static_assert(satBits(F::rtcm, Y::galileo, K::combined) == 207);
static_assert(satBits(F::igs, Y::glonass, K::combined) == 205);
static_assert(satBits(F::igs, Y::galileo, K::combined) == 205);
static_assert(satBits(F::rtcm, Y::glonass, K::ura) == 11);
static_assert(satBits(F::igs, Y::glonass, K::ura) == 12);

// Update-interval table of the SSR header [s], by index.
constexpr int kUpdateSeconds[16] = {1,   2,   5,   10,   15,   30,   60,   120,
                                    240, 300, 600, 900, 1800, 3600, 7200, 10800};

constexpr int kIgsVersion = 1;
constexpr int kMaxCountField = 63;  // 6-bit number of satellites
constexpr uint32_t kSecondsOfWeek = 604800;
constexpr uint32_t kSecondsOfDay = 86400;
constexpr int kMaxFieldsPerSat = 16;

// A field's value as it goes out; false when it does not fit the field (or,
// for an integer, the bits it may use).
inline bool fieldValue(const SsrSatField& f, const SsrStdSatellite& sat, int64_t& out) {
  if (f.integer) {
    const int64_t v = sat.*f.integer;
    if (v < 0 || v >= (int64_t{1} << f.valueBits)) return false;
    out = v & ((int64_t{1} << f.width) - 1);
    return true;
  }
  // ROUND(x) = floor(x + 0.5), as the RTCM SSR encoders round. The range is
  // compared in double first so that no out-of-range value is cast; within
  // it, floor is the truncation stepped down for negative fractions (cheaper
  // than the library call, which this runs 11 times per satellite).
  const double x = sat.*f.real / f.resolution + 0.5;
  const double limit = static_cast<double>(int64_t{1} << (f.width - 1));
  if (!(x >= -limit && x < limit)) return false;  // NaN included
  const auto t = static_cast<int64_t>(x);
  out = static_cast<double>(t) > x ? t - 1 : t;
  return true;
}

// The satellite's field values in the order of the layout; false when one
// does not fit.
bool satValues(const SsrStdLayout& l, const SsrStdSatellite& sat, int64_t* values) {
  size_t n = 0;
  for (size_t i = 0; i < l.satIdFields; ++i)
    if (!fieldValue(l.satId[i], sat, values[n++])) return false;
  for (size_t i = 0; i < l.satBodyFields; ++i)
    if (!fieldValue(l.satBody[i], sat, values[n++])) return false;
  return true;
}

inline void readField(const SsrSatField& f, SsrBitReader& bits, SsrStdSatellite& sat) {
  if (f.integer)
    sat.*f.integer = static_cast<int32_t>(bits.get(f.width));
  else
    sat.*f.real = bits.getSigned(f.width) * f.resolution;
}

struct HeaderValues {
  const SsrStdLayout& layout;
  const SsrStdHeader& header;
  int multipleMessage;
  int count;
};

int64_t headerValue(SsrHeaderTerm term, const HeaderValues& v) {
  switch (term) {
    case SsrHeaderTerm::messageNumber: return v.layout.messageNumber;
    case SsrHeaderTerm::igsVersion: return kIgsVersion;
    case SsrHeaderTerm::igsSubtype: return v.layout.igsSubtype;
    case SsrHeaderTerm::epochTime: return v.header.epochTime;
    case SsrHeaderTerm::updateIndex: return v.header.updateIndex;
    case SsrHeaderTerm::multipleMessage: return v.multipleMessage;
    case SsrHeaderTerm::refDatum: return v.header.refDatum;
    case SsrHeaderTerm::iodSsr: return v.header.iodSsr;
    case SsrHeaderTerm::providerId: return v.header.providerId;
    case SsrHeaderTerm::solutionId: return v.header.solutionId;
    case SsrHeaderTerm::satCount: return v.count;
  }
  return 0;
}

// Whether the caller's header fields fit their widths, and the epoch its
// week (20 bits) or day (17 bits).
bool headerFits(const SsrStdLayout& l, const SsrStdHeader& h) {
  for (size_t i = 0; i < l.headerFields; ++i) {
    const SsrHeaderField& f = l.header[i];
    const int64_t v = headerValue(f.term, HeaderValues{l, h, 0, 0});
    if (v < 0 || v >= (int64_t{1} << f.width)) return false;
    if (f.term == SsrHeaderTerm::epochTime &&
        h.epochTime >= (f.width == 17 ? kSecondsOfDay : kSecondsOfWeek))
      return false;
  }
  return true;
}

// Satellites per frame: the 6-bit count, and no payload beyond 1023 bytes.
size_t maxSatsPerFrame(const SsrStdLayout& l) {
  const size_t bySize = (8 * kSsrMaxPayload - ssrHeaderBits(l)) / ssrSatBits(l);
  return bySize < kMaxCountField ? bySize : kMaxCountField;
}

// Conversion and bit I/O of one satellite block. FixedSat names the field
// tables at compile time, so that widths, resolutions and members fold into
// the code (the per-epoch cost is dominated by these loops); GenericSat reads
// them from the layout at run time.
template <const auto& Id, const auto& Body>
struct FixedSat {
  static constexpr size_t idFields = sizeof(Id) / sizeof(Id[0]);
  static constexpr size_t bodyFields = sizeof(Body) / sizeof(Body[0]);
  size_t fields() const { return idFields + bodyFields; }
  bool values(const SsrStdSatellite& sat, int64_t* out) const {
    for (size_t i = 0; i < idFields; ++i)
      if (!fieldValue(Id[i], sat, out[i])) return false;
    for (size_t i = 0; i < bodyFields; ++i)
      if (!fieldValue(Body[i], sat, out[idFields + i])) return false;
    return true;
  }
  void write(SsrBitWriter& bits, const int64_t* v) const {
    for (size_t i = 0; i < idFields; ++i) bits.add(Id[i].width, v[i]);
    for (size_t i = 0; i < bodyFields; ++i) bits.add(Body[i].width, v[idFields + i]);
  }
  void read(SsrBitReader& bits, SsrStdSatellite& sat) const {
    for (size_t i = 0; i < idFields; ++i) readField(Id[i], bits, sat);
    for (size_t i = 0; i < bodyFields; ++i) readField(Body[i], bits, sat);
  }
};

struct GenericSat {
  const SsrStdLayout& l;
  size_t fields() const { return l.satIdFields + l.satBodyFields; }
  bool values(const SsrStdSatellite& sat, int64_t* out) const { return satValues(l, sat, out); }
  void write(SsrBitWriter& bits, const int64_t* v) const {
    for (size_t i = 0; i < l.satIdFields; ++i) bits.add(l.satId[i].width, *v++);
    for (size_t i = 0; i < l.satBodyFields; ++i) bits.add(l.satBody[i].width, *v++);
  }
  void read(SsrBitReader& bits, SsrStdSatellite& sat) const {
    for (size_t i = 0; i < l.satIdFields; ++i) readField(l.satId[i], bits, sat);
    for (size_t i = 0; i < l.satBodyFields; ++i) readField(l.satBody[i], bits, sat);
  }
};

// Calls f with the satellite codec of the layout.
template <typename F>
auto withSatCodec(const SsrStdLayout& l, F&& f) {
  using namespace ssrlayout;
  if (l.satBody == kOrbitClock) {
    if (l.satId == kRtcmGpsId) return f(FixedSat<kRtcmGpsId, kOrbitClock>{});
    if (l.satId == kRtcmGlonassId) return f(FixedSat<kRtcmGlonassId, kOrbitClock>{});
    if (l.satId == kRtcmGalileoId) return f(FixedSat<kRtcmGalileoId, kOrbitClock>{});
    if (l.satId == kIgsId) return f(FixedSat<kIgsId, kOrbitClock>{});
    if (l.satId == kIgsGalileoId) return f(FixedSat<kIgsGalileoId, kOrbitClock>{});
  }
  return f(GenericSat{l});
}

template <typename Codec>
size_t encodeFrames(const SsrStdLayout& l, const Codec& codec, const SsrStdHeader& header,
                    const SsrStdSatellite* sats, size_t count, unsigned char* buffer, size_t size,
                    size_t* skipped) {
  if (!sats) count = 0;
  size_t next = 0;  // next satellite to look at
  size_t left = 0;  // satellites left out so far
  // Converts the next satellite that fits into values; false when none is left.
  auto fetch = [&](int64_t* values) {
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
  if (!send) {
    while (fetch(frameValues)) {
    }
    if (skipped) *skipped = left;
    return 0;
  }

  const size_t perFrame = maxSatsPerFrame(l);
  const size_t fields = codec.fields();
  SsrBitWriter bits(buffer, size);
  bool complete = true;
  while (more) {
    size_t inFrame = 1;
    while (inFrame < perFrame && fetch(frameValues + inFrame * fields)) ++inFrame;
    int64_t following[kMaxFieldsPerSat];
    more = inFrame == perFrame && fetch(following);

    const size_t start = ssrBeginFrame(bits);
    const HeaderValues hv{l, header, more ? 1 : 0, static_cast<int>(inFrame)};
    for (size_t i = 0; i < l.headerFields; ++i)
      bits.add(l.header[i].width, headerValue(l.header[i].term, hv));
    for (size_t sat = 0; sat < inFrame; ++sat) codec.write(bits, frameValues + sat * fields);
    complete = complete && ssrFinishFrame(bits, start);
    if (more)
      for (size_t i = 0; i < fields; ++i) frameValues[i] = following[i];
  }
  if (skipped) *skipped = left;
  return complete ? bits.bytesWritten() : 0;
}

}  // namespace

int ssrUpdateIndex(double seconds) {
  for (int i = 0; i < 16; ++i)
    if (kUpdateSeconds[i] >= seconds) return i;
  return 15;
}

int ssrUpdateSeconds(int index) { return index >= 0 && index < 16 ? kUpdateSeconds[index] : 0; }

bool ssrFits(SsrFormat format, SsrSystem system, SsrKind kind, const SsrStdSatellite& sat) {
  const SsrStdLayout* l = ssrStdLayout(format, system, kind);
  int64_t values[kMaxFieldsPerSat];
  return l && satValues(*l, sat, values);
}

size_t encodeSsrEpoch(SsrFormat format, SsrSystem system, SsrKind kind, const SsrStdHeader& header,
                      const SsrStdSatellite* sats, size_t count, unsigned char* buffer, size_t size,
                      size_t* skipped) {
  const SsrStdLayout* layout = ssrStdLayout(format, system, kind);
  if (!layout) {
    if (skipped) *skipped = 0;
    return 0;
  }
  return withSatCodec(*layout, [&](const auto& codec) {
    return encodeFrames(*layout, codec, header, sats, count, buffer, size, skipped);
  });
}


int decodeSsrFrame(const unsigned char* data, size_t size, SsrStdMessage& out) {
  const int frameLength = ssrCheckFrame(data, size);
  if (frameLength <= 0) return frameLength;
  const size_t payload = static_cast<size_t>(frameLength) - kSsrFrameOverhead;

  SsrBitReader peek(data + 3, payload);
  if (!peek.has(12)) return -1;
  const int number = static_cast<int>(peek.get(12));
  int subtype = 0;
  if (number == kSsrIgsMessage) {
    if (!peek.has(11)) return -1;
    peek.skip(3);  // IGS SSR version
    subtype = static_cast<int>(peek.get(8));
  }
  const SsrStdLayout* layout = ssrStdLayoutOf(number, subtype);
  if (!layout) return -1;
  const SsrStdLayout& l = *layout;

  SsrBitReader bits(data + 3, payload);
  if (!bits.has(static_cast<size_t>(ssrHeaderBits(l)))) return -1;
  SsrStdHeader header{};
  int multipleMessage = 0;
  size_t count = 0;
  for (size_t i = 0; i < l.headerFields; ++i) {
    const auto v = bits.get(l.header[i].width);
    switch (l.header[i].term) {
      case SsrHeaderTerm::epochTime: header.epochTime = v; break;
      case SsrHeaderTerm::updateIndex: header.updateIndex = static_cast<int32_t>(v); break;
      case SsrHeaderTerm::multipleMessage: multipleMessage = static_cast<int>(v); break;
      case SsrHeaderTerm::refDatum: header.refDatum = static_cast<int32_t>(v); break;
      case SsrHeaderTerm::iodSsr: header.iodSsr = static_cast<int32_t>(v); break;
      case SsrHeaderTerm::providerId: header.providerId = static_cast<int32_t>(v); break;
      case SsrHeaderTerm::solutionId: header.solutionId = static_cast<int32_t>(v); break;
      case SsrHeaderTerm::satCount: count = v; break;
      case SsrHeaderTerm::messageNumber:
      case SsrHeaderTerm::igsVersion:
      case SsrHeaderTerm::igsSubtype: break;
    }
  }
  if (!bits.has(count * static_cast<size_t>(ssrSatBits(l)))) return -1;

  out.messageNumber = number;
  out.igsSubtype = subtype;
  out.format = l.format;
  out.system = l.system;
  out.kind = l.kind;
  out.header = header;
  out.multipleMessage = multipleMessage;
  out.sats.resize(count);  // count < 64
  withSatCodec(l, [&](const auto& codec) {
    for (SsrStdSatellite& sat : out.sats) {
      sat = SsrStdSatellite{};
      codec.read(bits, sat);
    }
    return 0;
  });
  return frameLength;
}
