#pragma once

// Message layouts of every state-space message the codec writes and reads:
// the proposed RTCM v3 messages 4050..4057, RTCM SSR (RTCM 10403, orbit,
// clock, combined, URA and high-rate clock of GPS, GLONASS and Galileo) and
// IGS SSR v1 (message 4076 with the same kinds as subtypes). One field type
// describes header and satellite fields alike, in the order of transmission,
// as the message descriptions list them; a layout names its header table, its
// satellite table and the widths that differ between systems.

#include <cstddef>
#include <cstdint>

#include "records.h"

// What a field carries: a header value, or a member of SsrSatCorrection (the
// orbit indicators are members of SsrClockOrbit, repeated in every
// satellite's orbit block).
enum class SsrTerm {
  messageNumber,
  igsVersion,  // IGS SSR version, written as 1
  igsSubtype,
  epochTime,
  updateIndex,
  multipleMessage,
  refDatum,
  iodSsr,
  providerId,
  solutionId,
  reserved,  // written as 0
  satCount,
  satId,
  iod,
  radial,
  alongTrack,
  crossTrack,
  radialRate,
  alongTrackRate,
  crossTrackRate,
  radialAccel,
  alongTrackAccel,
  crossTrackAccel,
  orbitIndicator1,
  orbitIndicator2,
  clockC0,
  clockC1,
  clockC2,
  highRateClock,
  ura,
};

// How a real becomes a count of steps: value / resolution truncated toward
// zero (the proposed messages), or ROUND(x) = floor(x + 0.5) of it (the RTCM
// SSR and IGS SSR encoders). Integers are sent as they are.
enum class SsrRounding { none, towardZero, nearest };

// Blocks of a message; a field belongs to the messages whose kind carries one
// of its blocks, or to every message when it names none.
enum SsrBlock : unsigned {
  kSsrEveryMessage = 0,
  kSsrOrbitBlock = 1,
  kSsrClockBlock = 2,
  kSsrUraBlock = 4,
  kSsrHighRateBlock = 8,
  kSsrBiasBlock = 16,
};

constexpr unsigned ssrBlocks(SsrKind kind) {
  switch (kind) {
    case SsrKind::orbit: return kSsrOrbitBlock;
    case SsrKind::clock: return kSsrClockBlock;
    case SsrKind::combined: return kSsrOrbitBlock | kSsrClockBlock;
    case SsrKind::ura: return kSsrUraBlock;
    case SsrKind::highRateClock: return kSsrHighRateBlock;
    case SsrKind::codeBias: return kSsrBiasBlock;
  }
  return 0;
}

struct SsrField {
  SsrTerm member{};
  int width{};  // [bits]; 0: the layout's own width (epoch time, satellite ID, IOD)
  double resolution{};  // SI units per step; 0 for integers
  SsrRounding rounding{};
  bool isSigned{};  // two's complement
  unsigned blocks{};  // SsrBlock mask; kSsrEveryMessage: in every message
};

namespace ssrlayout {

using T = SsrTerm;

constexpr SsrField u(T member, int width, unsigned blocks = kSsrEveryMessage) {
  return {member, width, 0.0, SsrRounding::none, false, blocks};
}
constexpr SsrField truncated(T member, double resolution, unsigned blocks) {
  return {member, 20, resolution, SsrRounding::towardZero, true, blocks};
}
constexpr SsrField rounded(T member, int width, double resolution, unsigned blocks) {
  return {member, width, resolution, SsrRounding::nearest, true, blocks};
}

constexpr unsigned kOrbit = kSsrOrbitBlock;
constexpr unsigned kClock = kSsrClockBlock;
constexpr unsigned kIdentified = kSsrOrbitBlock | kSsrClockBlock;  // orbit or clock terms

// Header of 4050..4057: 44 bits with a 20-bit epoch (GPS seconds of week, and
// both code-bias messages), 41 with a 17-bit one (GLONASS seconds of day).
inline constexpr SsrField kProposedHeader[] = {
    u(T::messageNumber, 12), u(T::epochTime, 0), u(T::multipleMessage, 1), u(T::reserved, 6),
    u(T::satCount, 5),
};

// Satellite block of 4050..4057: identity 14 bits, orbit 182 bits, clock 60
// bits. The code-bias messages carry the ID and then their list of biases.
inline constexpr SsrField kProposedSat[] = {
    u(T::satId, 6),
    u(T::iod, 8, kIdentified),
    truncated(T::radial, 0.001, kOrbit),               // [m]
    truncated(T::alongTrack, 0.001, kOrbit),           // [m]
    truncated(T::crossTrack, 0.001, kOrbit),           // [m]
    truncated(T::radialRate, 0.00001, kOrbit),         // [m/s]
    truncated(T::alongTrackRate, 0.00001, kOrbit),     // [m/s]
    truncated(T::crossTrackRate, 0.00001, kOrbit),     // [m/s]
    truncated(T::radialAccel, 0.0000002, kOrbit),      // [m/s^2]
    truncated(T::alongTrackAccel, 0.0000002, kOrbit),  // [m/s^2]
    truncated(T::crossTrackAccel, 0.0000002, kOrbit),  // [m/s^2]
    u(T::orbitIndicator1, 1, kOrbit),                  // lowest bit of the record's value
    u(T::orbitIndicator2, 1, kOrbit),
    truncated(T::clockC0, 0.001, kClock),      // [m]
    truncated(T::clockC1, 0.00001, kClock),    // [m/s]
    truncated(T::clockC2, 0.0000002, kClock),  // [m/s^2]
};

// RTCM SSR header: 68 bits for the orbit and combined kinds of GPS and
// Galileo, 67 for the others; GLONASS 3 bits less (epoch in Moscow time of
// day, 17 bits).
inline constexpr SsrField kRtcmHeader[] = {
    u(T::messageNumber, 12), u(T::epochTime, 0), u(T::updateIndex, 4),
    u(T::multipleMessage, 1), u(T::refDatum, 1, kOrbit), u(T::iodSsr, 4),
    u(T::providerId, 16),    u(T::solutionId, 4), u(T::satCount, 6),
};

// IGS SSR 4076 header: 79 bits for the orbit and combined subtypes, 78 for
// the others; GPS seconds of week for every system, the global/regional CRS
// bit after the solution ID.
inline constexpr SsrField kIgsHeader[] = {
    u(T::messageNumber, 12), u(T::igsVersion, 3), u(T::igsSubtype, 8), u(T::epochTime, 0),
    u(T::updateIndex, 4),    u(T::multipleMessage, 1), u(T::iodSsr, 4), u(T::providerId, 16),
    u(T::solutionId, 4),     u(T::refDatum, 1, kOrbit), u(T::satCount, 6),
};

// Satellite block of RTCM SSR and IGS SSR, every kind: the orbit terms 121
// bits, the clock terms 70, both 191 (RTCM 10403 SSR tables).
inline constexpr SsrField kStandardSat[] = {
    u(T::satId, 0),
    u(T::iod, 0, kOrbit),                                      // GPS IODE, GLONASS IOD, IODnav
    rounded(T::radial, 22, 0.0001, kOrbit),                    // [0.1 mm]
    rounded(T::alongTrack, 20, 0.0004, kOrbit),                // [0.4 mm]
    rounded(T::crossTrack, 20, 0.0004, kOrbit),                // [0.4 mm]
    rounded(T::radialRate, 21, 0.000001, kOrbit),              // [0.001 mm/s]
    rounded(T::alongTrackRate, 19, 0.000004, kOrbit),          // [0.004 mm/s]
    rounded(T::crossTrackRate, 19, 0.000004, kOrbit),          // [0.004 mm/s]
    rounded(T::clockC0, 22, 0.0001, kClock),                   // [0.1 mm]
    rounded(T::clockC1, 21, 0.000001, kClock),                 // [0.001 mm/s]
    rounded(T::clockC2, 27, 0.00000002, kClock),               // [0.00002 mm/s^2]
    rounded(T::highRateClock, 22, 0.0001, kSsrHighRateBlock),  // [0.1 mm]
    u(T::ura, 6, kSsrUraBlock),  // class bits 5-3, value bits 2-0
};

}  // namespace ssrlayout

struct SsrLayout {
  SsrFormat format{};
  SsrSystem system{};
  SsrKind kind{};
  int messageNumber{};
  int igsSubtype{};  // 0 outside IGS SSR
  int epochBits{};   // width of the epoch time
  int idBits{};      // width of the satellite ID
  int iodBits{};     // width of the IOD
  const SsrField* header{};
  size_t headerFields{};
  const SsrField* sat{};
  size_t satFields{};
};

inline constexpr int kSsrIgsMessage = 4076;

namespace ssrlayout {

template <size_t NH, size_t NS>
constexpr SsrLayout layout(SsrFormat format, SsrSystem system, SsrKind kind, int number,
                           int subtype, int epochBits, int idBits, int iodBits,
                           const SsrField (&header)[NH], const SsrField (&sat)[NS]) {
  return {format, system, kind, number, subtype, epochBits, idBits, iodBits, header, NH, sat, NS};
}

// RTCM SSR message numbers (GPS 1056 + t, GLONASS 1062 + t, Galileo 1239 + t)
// and IGS SSR subtypes (GPS 20 + t, GLONASS 40 + t, Galileo 60 + t) by kind.
constexpr int rtcmOffset(SsrKind kind) {
  switch (kind) {
    case SsrKind::orbit: return 1;
    case SsrKind::clock: return 2;
    case SsrKind::codeBias: return 3;
    case SsrKind::combined: return 4;
    case SsrKind::ura: return 5;
    case SsrKind::highRateClock: return 6;
  }
  return 0;
}
constexpr int igsOffset(SsrKind kind) {
  switch (kind) {
    case SsrKind::orbit: return 1;
    case SsrKind::clock: return 2;
    case SsrKind::combined: return 3;
    case SsrKind::highRateClock: return 4;
    case SsrKind::codeBias: return 5;
    case SsrKind::ura: return 7;
  }
  return 0;
}

constexpr SsrFormat kProposed = SsrFormat::proposed;
constexpr SsrFormat kRtcm = SsrFormat::rtcm;
constexpr SsrFormat kIgs = SsrFormat::igs;
constexpr SsrSystem kGps = SsrSystem::gps;
constexpr SsrSystem kGlonass = SsrSystem::glonass;
constexpr SsrSystem kGalileo = SsrSystem::galileo;

constexpr SsrLayout rtcm(SsrSystem system, SsrKind kind) {
  const bool glonass = system == kGlonass;
  const int base = glonass ? 1062 : system == kGalileo ? 1239 : 1056;
  return layout(kRtcm, system, kind, base + rtcmOffset(kind), 0, glonass ? 17 : 20,
                glonass ? 5 : 6, system == kGalileo ? 10 : 8, kRtcmHeader, kStandardSat);
}

// IGS SSR: 6-bit IDs and 8-bit IODs for every system (Galileo: the low 8 bits
// of IODnav, which the caller gives).
constexpr SsrLayout igs(SsrSystem system, SsrKind kind) {
  const int base = system == kGlonass ? 40 : system == kGalileo ? 60 : 20;
  return layout(kIgs, system, kind, kSsrIgsMessage, base + igsOffset(kind), 20, 6, 8, kIgsHeader,
                kStandardSat);
}

constexpr SsrLayout proposed(int number, SsrSystem system, SsrKind kind, int epochBits) {
  return layout(kProposed, system, kind, number, 0, epochBits, 6, 8, kProposedHeader,
                kProposedSat);
}

using K = SsrKind;

}  // namespace ssrlayout

// Every message the codec writes and reads. The proposed messages come first,
// in message-number order.
inline constexpr SsrLayout kSsrLayouts[] = {
    // clang-format off
    ssrlayout::proposed(4050, ssrlayout::kGps,     ssrlayout::K::orbit,    20),
    ssrlayout::proposed(4051, ssrlayout::kGps,     ssrlayout::K::clock,    20),
    ssrlayout::proposed(4052, ssrlayout::kGps,     ssrlayout::K::codeBias, 20),
    ssrlayout::proposed(4053, ssrlayout::kGlonass, ssrlayout::K::orbit,    17),
    ssrlayout::proposed(4054, ssrlayout::kGlonass, ssrlayout::K::clock,    17),
    ssrlayout::proposed(4055, ssrlayout::kGlonass, ssrlayout::K::codeBias, 20),
    ssrlayout::proposed(4056, ssrlayout::kGps,     ssrlayout::K::combined, 20),
    ssrlayout::proposed(4057, ssrlayout::kGlonass, ssrlayout::K::combined, 17),
    ssrlayout::rtcm(ssrlayout::kGps,     ssrlayout::K::orbit),
    ssrlayout::rtcm(ssrlayout::kGps,     ssrlayout::K::clock),
    ssrlayout::rtcm(ssrlayout::kGps,     ssrlayout::K::combined),
    ssrlayout::rtcm(ssrlayout::kGps,     ssrlayout::K::ura),
    ssrlayout::rtcm(ssrlayout::kGps,     ssrlayout::K::highRateClock),
    ssrlayout::rtcm(ssrlayout::kGlonass, ssrlayout::K::orbit),
    ssrlayout::rtcm(ssrlayout::kGlonass, ssrlayout::K::clock),
    ssrlayout::rtcm(ssrlayout::kGlonass, ssrlayout::K::combined),
    ssrlayout::rtcm(ssrlayout::kGlonass, ssrlayout::K::ura),
    ssrlayout::rtcm(ssrlayout::kGlonass, ssrlayout::K::highRateClock),
    ssrlayout::rtcm(ssrlayout::kGalileo, ssrlayout::K::orbit),
    ssrlayout::rtcm(ssrlayout::kGalileo, ssrlayout::K::clock),
    ssrlayout::rtcm(ssrlayout::kGalileo, ssrlayout::K::combined),
    ssrlayout::rtcm(ssrlayout::kGalileo, ssrlayout::K::ura),
    ssrlayout::rtcm(ssrlayout::kGalileo, ssrlayout::K::highRateClock),
    ssrlayout::igs(ssrlayout::kGps,      ssrlayout::K::orbit),
    ssrlayout::igs(ssrlayout::kGps,      ssrlayout::K::clock),
    ssrlayout::igs(ssrlayout::kGps,      ssrlayout::K::combined),
    ssrlayout::igs(ssrlayout::kGps,      ssrlayout::K::ura),
    ssrlayout::igs(ssrlayout::kGps,      ssrlayout::K::highRateClock),
    ssrlayout::igs(ssrlayout::kGlonass,  ssrlayout::K::orbit),
    ssrlayout::igs(ssrlayout::kGlonass,  ssrlayout::K::clock),
    ssrlayout::igs(ssrlayout::kGlonass,  ssrlayout::K::combined),
    ssrlayout::igs(ssrlayout::kGlonass,  ssrlayout::K::ura),
    ssrlayout::igs(ssrlayout::kGlonass,  ssrlayout::K::highRateClock),
    ssrlayout::igs(ssrlayout::kGalileo,  ssrlayout::K::orbit),
    ssrlayout::igs(ssrlayout::kGalileo,  ssrlayout::K::clock),
    ssrlayout::igs(ssrlayout::kGalileo,  ssrlayout::K::combined),
    ssrlayout::igs(ssrlayout::kGalileo,  ssrlayout::K::ura),
    ssrlayout::igs(ssrlayout::kGalileo,  ssrlayout::K::highRateClock),
    // clang-format on
};

constexpr size_t kSsrLayoutCount = sizeof(kSsrLayouts) / sizeof(kSsrLayouts[0]);
constexpr size_t kSsrNoLayout = kSsrLayoutCount;

constexpr bool ssrCarries(const SsrLayout& l, const SsrField& f) {
  return f.blocks == kSsrEveryMessage || (f.blocks & ssrBlocks(l.kind)) != 0;
}

// The width of a field in a layout.
constexpr int ssrWidth(const SsrLayout& l, const SsrField& f) {
  if (f.width) return f.width;
  switch (f.member) {
    case SsrTerm::epochTime: return l.epochBits;
    case SsrTerm::satId: return l.idBits;
    case SsrTerm::iod: return l.iodBits;
    default: return 0;
  }
}

// Index into kSsrLayouts of a message kind, or of a message number (and IGS
// subtype for 4076); kSsrNoLayout for none.
constexpr size_t ssrLayoutIndex(SsrFormat format, SsrSystem system, SsrKind kind) {
  for (size_t i = 0; i < kSsrLayoutCount; ++i)
    if (kSsrLayouts[i].format == format && kSsrLayouts[i].system == system &&
        kSsrLayouts[i].kind == kind)
      return i;
  return kSsrNoLayout;
}
constexpr size_t ssrLayoutIndexOf(int messageNumber, int igsSubtype) {
  for (size_t i = 0; i < kSsrLayoutCount; ++i)
    if (kSsrLayouts[i].messageNumber == messageNumber &&
        (messageNumber != kSsrIgsMessage || kSsrLayouts[i].igsSubtype == igsSubtype))
      return i;
  return kSsrNoLayout;
}

constexpr int ssrHeaderBits(const SsrLayout& l) {
  int bits = 0;
  for (size_t i = 0; i < l.headerFields; ++i)
    if (ssrCarries(l, l.header[i])) bits += ssrWidth(l, l.header[i]);
  return bits;
}

// Bits of one satellite block; for the code-bias kinds the ID only.
constexpr int ssrSatBits(const SsrLayout& l) {
  int bits = 0;
  for (size_t i = 0; i < l.satFields; ++i)
    if (ssrCarries(l, l.sat[i])) bits += ssrWidth(l, l.sat[i]);
  return bits;
}

// Code-bias satellite block of 4052/4055 after the ID: number of biases, then
// per bias its code indicator and the bias in 0.01 m.
constexpr int kSsrBiasCountBits = 5;
constexpr int kSsrBiasTypeBits = 5;
constexpr int kSsrBiasValueBits = 20;
constexpr double kSsrBiasResolution = 0.01;  // [m]
