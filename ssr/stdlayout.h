#pragma once

// Field tables of the standard state-space messages, one per message kind,
// shared by the encoder, the decoder and the tests. Each table lists the
// fields in the order of transmission with width and resolution, as the
// message descriptions of RTCM 10403 (SSR) and IGS SSR v1 do.

#include <cstddef>
#include <cstdint>

#include "standard.h"

// Header fields; their values come from SsrStdHeader, the message kind and
// the frame being written.
enum class SsrHeaderTerm {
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
  satCount,
};

struct SsrHeaderField {
  SsrHeaderTerm term;
  int width;  // [bits], unsigned
};

// A satellite field: an integer member sent as it is, or a real member sent
// as round(value / resolution).
struct SsrSatField {
  int width;  // [bits]
  bool isSigned;
  double resolution;  // SI units per least significant bit; 0 for integers
  int valueBits;      // bits the integer may use; above width only the low bits are sent
  int32_t SsrStdSatellite::*integer;
  double SsrStdSatellite::*real;
};

constexpr SsrSatField ssrUnsigned(int width, int32_t SsrStdSatellite::*member) {
  return {width, false, 0.0, width, member, nullptr};
}

// Only the low `width` bits of a `valueBits` wide number go out.
constexpr SsrSatField ssrLowBits(int width, int valueBits, int32_t SsrStdSatellite::*member) {
  return {width, false, 0.0, valueBits, member, nullptr};
}

constexpr SsrSatField ssrSigned(int width, double resolution, double SsrStdSatellite::*member) {
  return {width, true, resolution, width, nullptr, member};
}

struct SsrStdLayout {
  SsrFormat format;
  SsrSystem system;
  SsrKind kind;
  int messageNumber;
  int igsSubtype;  // 0 for RTCM
  const SsrHeaderField* header;
  size_t headerFields;
  const SsrSatField* satId;  // satellite ID and, for the combined kind, IOD
  size_t satIdFields;
  const SsrSatField* satBody;
  size_t satBodyFields;
};

namespace ssrlayout {

using H = SsrHeaderTerm;
using S = SsrStdSatellite;

// RTCM SSR header, GPS and Galileo, combined kind (68 bits).
inline constexpr SsrHeaderField kRtcmCombinedHeader[] = {
    {H::messageNumber, 12},
    {H::epochTime, 20},  // GPS seconds of week
    {H::updateIndex, 4},
    {H::multipleMessage, 1},
    {H::refDatum, 1},
    {H::iodSsr, 4},
    {H::providerId, 16},
    {H::solutionId, 4},
    {H::satCount, 6},
};

// RTCM SSR header, GLONASS, combined kind (65 bits).
inline constexpr SsrHeaderField kRtcmGlonassCombinedHeader[] = {
    {H::messageNumber, 12},
    {H::epochTime, 17},  // Moscow time of day
    {H::updateIndex, 4},
    {H::multipleMessage, 1},
    {H::refDatum, 1},
    {H::iodSsr, 4},
    {H::providerId, 16},
    {H::solutionId, 4},
    {H::satCount, 6},
};

// RTCM SSR header without the reference datum: URA, GPS and Galileo (67 bits).
inline constexpr SsrHeaderField kRtcmUraHeader[] = {
    {H::messageNumber, 12},
    {H::epochTime, 20},
    {H::updateIndex, 4},
    {H::multipleMessage, 1},
    {H::iodSsr, 4},
    {H::providerId, 16},
    {H::solutionId, 4},
    {H::satCount, 6},
};

// RTCM SSR URA header, GLONASS (64 bits).
inline constexpr SsrHeaderField kRtcmGlonassUraHeader[] = {
    {H::messageNumber, 12},
    {H::epochTime, 17},
    {H::updateIndex, 4},
    {H::multipleMessage, 1},
    {H::iodSsr, 4},
    {H::providerId, 16},
    {H::solutionId, 4},
    {H::satCount, 6},
};

// IGS SSR 4076 header of the orbit and combined subtypes (79 bits): GPS
// seconds of week for every system, the global/regional CRS bit after the
// solution ID.
inline constexpr SsrHeaderField kIgsCombinedHeader[] = {
    {H::messageNumber, 12},
    {H::igsVersion, 3},
    {H::igsSubtype, 8},
    {H::epochTime, 20},
    {H::updateIndex, 4},
    {H::multipleMessage, 1},
    {H::iodSsr, 4},
    {H::providerId, 16},
    {H::solutionId, 4},
    {H::refDatum, 1},
    {H::satCount, 6},
};

// IGS SSR 4076 header of the other subtypes (78 bits).
inline constexpr SsrHeaderField kIgsUraHeader[] = {
    {H::messageNumber, 12},
    {H::igsVersion, 3},
    {H::igsSubtype, 8},
    {H::epochTime, 20},
    {H::updateIndex, 4},
    {H::multipleMessage, 1},
    {H::iodSsr, 4},
    {H::providerId, 16},
    {H::solutionId, 4},
    {H::satCount, 6},
};

// Satellite ID and IOD of the combined kind.
inline constexpr SsrSatField kRtcmGpsId[] = {ssrUnsigned(6, &S::id), ssrUnsigned(8, &S::iod)};  // IODE
inline constexpr SsrSatField kRtcmGlonassId[] = {ssrUnsigned(5, &S::id), ssrUnsigned(8, &S::iod)};
inline constexpr SsrSatField kRtcmGalileoId[] = {ssrUnsigned(6, &S::id), ssrUnsigned(10, &S::iod)};
inline constexpr SsrSatField kIgsId[] = {ssrUnsigned(6, &S::id), ssrUnsigned(8, &S::iod)};
// IGS Galileo: the low 8 bits of the 10-bit IODnav.
inline constexpr SsrSatField kIgsGalileoId[] = {ssrUnsigned(6, &S::id), ssrLowBits(8, 10, &S::iod)};

// Satellite ID of the URA kind.
inline constexpr SsrSatField kId6[] = {ssrUnsigned(6, &S::id)};
inline constexpr SsrSatField kId5[] = {ssrUnsigned(5, &S::id)};

// Orbit and clock terms of the combined kind, the same for every system and
// both formats (191 bits).
inline constexpr SsrSatField kOrbitClock[] = {
    ssrSigned(22, 0.0001, &S::radial),     // δ radial [0.1 mm]
    ssrSigned(20, 0.0004, &S::along),      // δ along-track [0.4 mm]
    ssrSigned(20, 0.0004, &S::cross),      // δ cross-track [0.4 mm]
    ssrSigned(21, 0.000001, &S::dotRadial),  // [0.001 mm/s]
    ssrSigned(19, 0.000004, &S::dotAlong),   // [0.004 mm/s]
    ssrSigned(19, 0.000004, &S::dotCross),   // [0.004 mm/s]
    ssrSigned(22, 0.0001, &S::c0),         // [0.1 mm]
    ssrSigned(21, 0.000001, &S::c1),       // [0.001 mm/s]
    ssrSigned(27, 0.00000002, &S::c2),     // [0.00002 mm/s^2]
};

inline constexpr SsrSatField kUra[] = {ssrUnsigned(6, &S::ura)};  // class bits 5-3, value bits 2-0

template <size_t NH, size_t NI, size_t NB>
constexpr SsrStdLayout layout(SsrFormat format, SsrSystem system, SsrKind kind, int number,
                              int subtype, const SsrHeaderField (&header)[NH],
                              const SsrSatField (&id)[NI], const SsrSatField (&body)[NB]) {
  return {format, system, kind, number, subtype, header, NH, id, NI, body, NB};
}

constexpr SsrFormat kRtcm = SsrFormat::rtcm;
constexpr SsrFormat kIgs = SsrFormat::igs;
constexpr SsrSystem kGps = SsrSystem::gps;
constexpr SsrSystem kGlonass = SsrSystem::glonass;
constexpr SsrSystem kGalileo = SsrSystem::galileo;
constexpr SsrKind kCombined = SsrKind::combined;
constexpr SsrKind kUraKind = SsrKind::ura;

// Every standard message kind that is encoded and decoded.
inline constexpr SsrStdLayout kAll[] = {
    // clang-format off
    layout(kRtcm, kGps,     kCombined, 1060, 0,  kRtcmCombinedHeader,        kRtcmGpsId,     kOrbitClock),
    layout(kRtcm, kGlonass, kCombined, 1066, 0,  kRtcmGlonassCombinedHeader, kRtcmGlonassId, kOrbitClock),
    layout(kRtcm, kGalileo, kCombined, 1243, 0,  kRtcmCombinedHeader,        kRtcmGalileoId, kOrbitClock),
    layout(kRtcm, kGps,     kUraKind,  1061, 0,  kRtcmUraHeader,             kId6,           kUra),
    layout(kRtcm, kGlonass, kUraKind,  1067, 0,  kRtcmGlonassUraHeader,      kId5,           kUra),
    layout(kRtcm, kGalileo, kUraKind,  1244, 0,  kRtcmUraHeader,             kId6,           kUra),
    layout(kIgs,  kGps,     kCombined, 4076, 23, kIgsCombinedHeader,         kIgsId,         kOrbitClock),
    layout(kIgs,  kGlonass, kCombined, 4076, 43, kIgsCombinedHeader,         kIgsId,         kOrbitClock),
    layout(kIgs,  kGalileo, kCombined, 4076, 63, kIgsCombinedHeader,         kIgsGalileoId,  kOrbitClock),
    layout(kIgs,  kGps,     kUraKind,  4076, 27, kIgsUraHeader,              kId6,           kUra),
    layout(kIgs,  kGlonass, kUraKind,  4076, 47, kIgsUraHeader,              kId6,           kUra),
    layout(kIgs,  kGalileo, kUraKind,  4076, 67, kIgsUraHeader,              kId6,           kUra),
    // clang-format on
};

}  // namespace ssrlayout

inline constexpr int kSsrIgsMessage = 4076;

// The layout of a message kind; null for none.
inline const SsrStdLayout* ssrStdLayout(SsrFormat format, SsrSystem system, SsrKind kind) {
  for (const SsrStdLayout& l : ssrlayout::kAll)
    if (l.format == format && l.system == system && l.kind == kind) return &l;
  return nullptr;
}

// The layout of a message number (and IGS subtype for 4076); null for none.
inline const SsrStdLayout* ssrStdLayoutOf(int messageNumber, int igsSubtype) {
  for (const SsrStdLayout& l : ssrlayout::kAll)
    if (l.messageNumber == messageNumber &&
        (messageNumber != kSsrIgsMessage || l.igsSubtype == igsSubtype))
      return &l;
  return nullptr;
}

constexpr int ssrHeaderBits(const SsrStdLayout& l) {
  int bits = 0;
  for (size_t i = 0; i < l.headerFields; ++i) bits += l.header[i].width;
  return bits;
}

constexpr int ssrSatBits(const SsrStdLayout& l) {
  int bits = 0;
  for (size_t i = 0; i < l.satIdFields; ++i) bits += l.satId[i].width;
  for (size_t i = 0; i < l.satBodyFields; ++i) bits += l.satBody[i].width;
  return bits;
}
