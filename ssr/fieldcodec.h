#pragma once

// The field tables of layout.h folded into code at compile time: for each
// layout, its header and satellite fields are resolved (widths, the fields
// its kind carries) into constant lists, and each field becomes one bit-writer
// or bit-reader call with its width, resolution and member as constants.
// kSsrCodecs gives the functions of a layout by its index in kSsrLayouts.
// Internal to the codec's sources.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "bitreader.h"
#include "bitwriter.h"
#include "layout.h"

// The record-wide orbit indicators of 4050, 4053, 4056 and 4057, repeated in
// every satellite's orbit block.
struct SsrOrbitIndicators {
  int32_t first{};
  int32_t second{};
};

// The values of one frame's header fields.
struct SsrHeaderValues {
  SsrStdHeader header{};
  int32_t messageNumber{};
  int32_t igsSubtype{};
  int32_t multipleMessage{};
  int32_t satCount{};
};

constexpr int kSsrIgsVersion = 1;

constexpr double SsrSatCorrection::*ssrRealMember(SsrTerm t) {
  switch (t) {
    case SsrTerm::radial: return &SsrSatCorrection::radial;
    case SsrTerm::alongTrack: return &SsrSatCorrection::alongTrack;
    case SsrTerm::crossTrack: return &SsrSatCorrection::crossTrack;
    case SsrTerm::radialRate: return &SsrSatCorrection::radialRate;
    case SsrTerm::alongTrackRate: return &SsrSatCorrection::alongTrackRate;
    case SsrTerm::crossTrackRate: return &SsrSatCorrection::crossTrackRate;
    case SsrTerm::radialAccel: return &SsrSatCorrection::radialAccel;
    case SsrTerm::alongTrackAccel: return &SsrSatCorrection::alongTrackAccel;
    case SsrTerm::crossTrackAccel: return &SsrSatCorrection::crossTrackAccel;
    case SsrTerm::clockC0: return &SsrSatCorrection::clockC0;
    case SsrTerm::clockC1: return &SsrSatCorrection::clockC1;
    case SsrTerm::clockC2: return &SsrSatCorrection::clockC2;
    case SsrTerm::highRateClock: return &SsrSatCorrection::highRateClock;
    default: return nullptr;
  }
}

constexpr int32_t SsrSatCorrection::*ssrIntegerMember(SsrTerm t) {
  switch (t) {
    case SsrTerm::satId: return &SsrSatCorrection::id;
    case SsrTerm::iod: return &SsrSatCorrection::iod;
    case SsrTerm::ura: return &SsrSatCorrection::ura;
    default: return nullptr;
  }
}

constexpr int32_t SsrOrbitIndicators::*ssrIndicatorMember(SsrTerm t) {
  switch (t) {
    case SsrTerm::orbitIndicator1: return &SsrOrbitIndicators::first;
    case SsrTerm::orbitIndicator2: return &SsrOrbitIndicators::second;
    default: return nullptr;
  }
}

constexpr bool ssrIsSatTerm(SsrTerm t) {
  return ssrRealMember(t) || ssrIntegerMember(t) || ssrIndicatorMember(t);
}

inline int64_t ssrHeaderValue(SsrTerm t, const SsrHeaderValues& v) {
  switch (t) {
    case SsrTerm::messageNumber: return v.messageNumber;
    case SsrTerm::igsVersion: return kSsrIgsVersion;
    case SsrTerm::igsSubtype: return v.igsSubtype;
    case SsrTerm::epochTime: return v.header.epochTime;
    case SsrTerm::updateIndex: return v.header.updateIndex;
    case SsrTerm::multipleMessage: return v.multipleMessage;
    case SsrTerm::refDatum: return v.header.refDatum;
    case SsrTerm::iodSsr: return v.header.iodSsr;
    case SsrTerm::providerId: return v.header.providerId;
    case SsrTerm::solutionId: return v.header.solutionId;
    case SsrTerm::satCount: return v.satCount;
    default: return 0;
  }
}

inline void ssrSetHeaderValue(SsrTerm t, uint32_t value, SsrHeaderValues& v) {
  const auto i = static_cast<int32_t>(value);
  switch (t) {
    case SsrTerm::messageNumber: v.messageNumber = i; break;
    case SsrTerm::igsSubtype: v.igsSubtype = i; break;
    case SsrTerm::epochTime: v.header.epochTime = value; break;
    case SsrTerm::updateIndex: v.header.updateIndex = i; break;
    case SsrTerm::multipleMessage: v.multipleMessage = i; break;
    case SsrTerm::refDatum: v.header.refDatum = i; break;
    case SsrTerm::iodSsr: v.header.iodSsr = i; break;
    case SsrTerm::providerId: v.header.providerId = i; break;
    case SsrTerm::solutionId: v.header.solutionId = i; break;
    case SsrTerm::satCount: v.satCount = i; break;
    default: break;
  }
}

namespace ssrfields {

constexpr int kMaxFields = 16;

// The fields a layout carries, with their widths resolved.
struct List {
  SsrField field[kMaxFields]{};
  size_t size{};
};

constexpr List resolve(const SsrLayout& l, const SsrField* fields, size_t count) {
  List list{};
  for (size_t i = 0; i < count && list.size < kMaxFields; ++i) {
    if (!ssrCarries(l, fields[i])) continue;
    SsrField f = fields[i];
    f.width = ssrWidth(l, f);
    list.field[list.size++] = f;
  }
  return list;
}

template <size_t L>
struct Message {
  static constexpr const SsrLayout& layout = kSsrLayouts[L];
  static constexpr List header = resolve(layout, layout.header, layout.headerFields);
  static constexpr List sat = resolve(layout, layout.sat, layout.satFields);
  static_assert(sat.size <= kMaxFields && header.size <= kMaxFields);
};

// value / resolution truncated toward zero, as value × steps per unit (1000,
// 100000, 5000000). Only the low bits of
// the result are sent, so a value beyond the field wraps around (600 m ->
// -448576 units at 20 bits). Products beyond the range of int64_t are reduced
// exactly modulo 2^width instead of being cast (which would be undefined);
// NaN and infinities send 0.
inline int64_t wrappedUnits(double value, double scale, int width) {
  const double x = value * scale;
  if (std::fabs(x) < 9.0e18) return static_cast<int64_t>(x);
  if (!std::isfinite(x)) return 0;
  return static_cast<int64_t>(std::fmod(std::trunc(x), std::ldexp(1.0, width)));
}

// One field of the satellite as it goes out of a proposed message: integers
// and indicators as they are (their low bits), reals truncated and wrapped.
template <size_t L, size_t F>
inline int64_t wrapped(const SsrSatCorrection& sat, const SsrOrbitIndicators& ind) {
  constexpr SsrField f = Message<L>::sat.field[F];
  if constexpr (ssrIndicatorMember(f.member) != nullptr) {
    return ind.*ssrIndicatorMember(f.member);
  } else if constexpr (ssrIntegerMember(f.member) != nullptr) {
    return sat.*ssrIntegerMember(f.member);
  } else {
    // Steps per unit: the whole number whose reciprocal is the resolution.
    constexpr double scale = static_cast<double>(static_cast<int64_t>(1 / f.resolution + 0.5));
    static_assert(1 / scale == f.resolution, "a whole number of steps per unit");
    return wrappedUnits(sat.*ssrRealMember(f.member), scale, f.width);
  }
}

// One field of the satellite as it goes out of a standard message; false when
// it does not fit its width. ROUND(x) = floor(x + 0.5), as the RTCM SSR
// encoders round; the range is compared in double first so that no
// out-of-range value is cast; within it, floor is the truncation stepped down
// for negative fractions (cheaper than the library call).
template <size_t L, size_t F>
inline bool checked(const SsrSatCorrection& sat, int64_t& out) {
  constexpr SsrField f = Message<L>::sat.field[F];
  if constexpr (ssrIntegerMember(f.member) != nullptr) {
    const int64_t v = sat.*ssrIntegerMember(f.member);
    if (v < 0 || v >= (int64_t{1} << f.width)) return false;
    out = v;
    return true;
  } else {
    static_assert(f.rounding == SsrRounding::nearest, "standard reals round to nearest");
    const double x = sat.*ssrRealMember(f.member) / f.resolution + 0.5;
    constexpr double limit = static_cast<double>(int64_t{1} << (f.width - 1));
    if (!(x >= -limit && x < limit)) return false;  // NaN included
    const auto t = static_cast<int64_t>(x);
    out = static_cast<double>(t) > x ? t - 1 : t;
    return true;
  }
}

template <size_t L, size_t F>
inline void read(SsrBitReader& bits, SsrSatCorrection& sat, SsrOrbitIndicators& ind) {
  constexpr SsrField f = Message<L>::sat.field[F];
  if constexpr (ssrIndicatorMember(f.member) != nullptr) {
    ind.*ssrIndicatorMember(f.member) = static_cast<int32_t>(bits.get(f.width));
  } else if constexpr (ssrIntegerMember(f.member) != nullptr) {
    sat.*ssrIntegerMember(f.member) = static_cast<int32_t>(bits.get(f.width));
  } else {
    // Steps × resolution: an encoded 1 becomes 0.001 m, not 1 / 1000.
    sat.*ssrRealMember(f.member) = bits.getSigned(f.width) * f.resolution;
  }
}

// The writer works on a local copy, which the byte stores into the buffer
// cannot alias, so that its state stays in registers.
template <size_t L, size_t... F>
void writeWrappedSats(SsrBitWriter& out, const SsrSatCorrection* sats, int count,
                      const SsrOrbitIndicators& ind, std::index_sequence<F...>) {
  SsrBitWriter bits = out;
  for (int i = 0; i < count; ++i)
    (bits.add(Message<L>::sat.field[F].width, wrapped<L, F>(sats[i], ind)), ...);
  out = bits;
}

template <size_t L, size_t... F>
bool checkedValues(const SsrSatCorrection& sat, int64_t* out, std::index_sequence<F...>) {
  return (checked<L, F>(sat, out[F]) && ...);
}

template <size_t L, size_t... F>
void writeValues(SsrBitWriter& out, const int64_t* values, std::index_sequence<F...>) {
  SsrBitWriter bits = out;
  (bits.add(Message<L>::sat.field[F].width, values[F]), ...);
  out = bits;
}

template <size_t L, size_t... F>
void readSat(SsrBitReader& bits, SsrSatCorrection& sat, SsrOrbitIndicators& ind,
             std::index_sequence<F...>) {
  (read<L, F>(bits, sat, ind), ...);
}

}  // namespace ssrfields

// The folded functions of one layout.
struct SsrCodec {
  size_t satFields;  // fields of one satellite block
  // Proposed messages: count satellites with their low bits, no range check.
  void (*writeWrapped)(SsrBitWriter&, const SsrSatCorrection*, int, const SsrOrbitIndicators&);
  // Standard messages: the satellite's step counts, false when one does not fit.
  bool (*values)(const SsrSatCorrection&, int64_t*);
  void (*writeValues)(SsrBitWriter&, const int64_t*);
  // One satellite block; the caller checked that its bits are in the payload.
  void (*read)(SsrBitReader&, SsrSatCorrection&, SsrOrbitIndicators&);
};

namespace ssrfields {

template <size_t L>
constexpr SsrCodec codec() {
  using Seq = std::make_index_sequence<Message<L>::sat.size>;
  constexpr auto read = [](SsrBitReader& b, SsrSatCorrection& s, SsrOrbitIndicators& ind) {
    readSat<L>(b, s, ind, Seq{});
  };
  if constexpr (Message<L>::layout.format == SsrFormat::proposed) {
    constexpr auto write = [](SsrBitWriter& b, const SsrSatCorrection* s, int n,
                              const SsrOrbitIndicators& ind) {
      writeWrappedSats<L>(b, s, n, ind, Seq{});
    };
    return {Message<L>::sat.size, write, nullptr, nullptr, read};
  } else {
    constexpr auto values = [](const SsrSatCorrection& s, int64_t* out) {
      return checkedValues<L>(s, out, Seq{});
    };
    constexpr auto write = [](SsrBitWriter& b, const int64_t* v) { writeValues<L>(b, v, Seq{}); };
    return {Message<L>::sat.size, nullptr, values, write, read};
  }
}

template <size_t... L>
constexpr auto codecs(std::index_sequence<L...>) {
  struct Table {
    SsrCodec codec[sizeof...(L)];
  };
  return Table{{codec<L>()...}};
}

inline constexpr auto kTable = codecs(std::make_index_sequence<kSsrLayoutCount>{});

}  // namespace ssrfields

inline const SsrCodec& ssrCodec(size_t layoutIndex) {
  return ssrfields::kTable.codec[layoutIndex];
}

// Header of one frame, field by field from the layout.
inline void ssrWriteHeader(SsrBitWriter& bits, const SsrLayout& l, const SsrHeaderValues& v) {
  for (size_t i = 0; i < l.headerFields; ++i) {
    const SsrField& f = l.header[i];
    if (ssrCarries(l, f)) bits.add(ssrWidth(l, f), ssrHeaderValue(f.member, v));
  }
}

// Reads the header fields of the layout after the first `skip` carried
// fields; false when the payload ends first.
inline bool ssrReadHeader(SsrBitReader& bits, const SsrLayout& l, size_t skip,
                          SsrHeaderValues& v) {
  size_t carried = 0;
  for (size_t i = 0; i < l.headerFields; ++i) {
    const SsrField& f = l.header[i];
    if (!ssrCarries(l, f) || carried++ < skip) continue;
    const int width = ssrWidth(l, f);
    if (!bits.has(static_cast<size_t>(width))) return false;
    ssrSetHeaderValue(f.member, bits.get(width), v);
  }
  return true;
}
