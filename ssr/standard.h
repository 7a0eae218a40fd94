#pragma once

// Standard state-space messages: RTCM SSR combined orbit and clock (1060,
// 1066, 1243) and URA (1061, 1067, 1244), and IGS SSR message 4076 with the
// combined subtypes 23, 43, 63 and the URA subtypes 27, 47, 67. The field
// layouts live in stdlayout.h, one table per message kind.

#include <cstddef>
#include <cstdint>
#include <vector>

enum class SsrFormat { rtcm, igs };
enum class SsrSystem { gps, glonass, galileo };
enum class SsrKind { combined, ura };

struct SsrStdSatellite {
  int32_t id{};     // PRN or GLONASS slot
  int32_t iod{};    // GPS IODE, GLONASS IOD (tb slot), Galileo IODnav (10 bits; IGS sends the low 8)
  double radial{};  // [m]
  double along{};   // [m]
  double cross{};   // [m]
  double dotRadial{};  // [m/s]
  double dotAlong{};   // [m/s]
  double dotCross{};   // [m/s]
  double c0{};  // [m]
  double c1{};  // [m/s]
  double c2{};  // [m/s^2]
  int32_t ura{};  // URA index 0..63: class in bits 5-3, value in bits 2-0
};

struct SsrStdHeader {
  // [s]: GPS seconds of week (RTCM GPS/Galileo, IGS all systems) or Moscow
  // time of day (RTCM GLONASS); the caller computes it.
  uint32_t epochTime{};
  int32_t updateIndex{};  // index into the update-interval table, 0..15
  int32_t iodSsr{};       // 0..15
  int32_t providerId{};   // 0..65535
  int32_t solutionId{};   // 0..15
  int32_t refDatum{};     // 0 = ITRF/global, 1 = regional (combined kind only)
};

// Update-interval index for a spacing in seconds: the first table value at
// least as large, 15 if none (NaN included).
int ssrUpdateIndex(double seconds);

// Seconds of an update-interval index 0..15; 0 for any other index.
int ssrUpdateSeconds(int index);

// Whether every field of the satellite fits its width for this message kind:
// the ID, the IOD and every value after rounding (floor(x/resolution + 0.5)).
// NaN and infinities do not fit.
bool ssrFits(SsrFormat format, SsrSystem system, SsrKind kind, const SsrStdSatellite& sat);

// Encodes one epoch's messages of one kind and system as RTCM v3 frames: as
// many as needed so that no payload exceeds 1023 bytes and no satellite count
// exceeds its 6-bit field. The multiple-message indicator is 1 on every frame
// but the last one of this call. Satellites that do not fit (ssrFits) are
// left out; their number goes to *skipped when skipped is non-null, whatever
// the result. Returns the bytes written; 0 when no satellite is left to send,
// when a header field does not fit its width (an epoch time beyond its day or
// week included; the buffer is untouched) or when the buffer is too small
// (the bytes that had room may have been written, but none count).
size_t encodeSsrEpoch(SsrFormat format, SsrSystem system, SsrKind kind, const SsrStdHeader& header,
                      const SsrStdSatellite* sats, size_t count, unsigned char* buffer, size_t size,
                      size_t* skipped = nullptr);

struct SsrStdMessage {
  int32_t messageNumber{};  // 1060, 1061, 1066, 1067, 1243, 1244 or 4076
  int32_t igsSubtype{};     // 0 for the RTCM messages
  SsrFormat format{};
  SsrSystem system{};
  SsrKind kind{};
  SsrStdHeader header{};
  int32_t multipleMessage{};  // 1: more messages of this epoch follow
  std::vector<SsrStdSatellite> sats;
};

// Decodes one complete frame at the start of data. Returns the frame length
// (3 header bytes, payload, 3 CRC bytes); 0 when the frame is incomplete (the
// data end before its CRC); -1 when it is not a valid standard frame (no
// preamble, bad CRC, a message number or IGS subtype other than those above,
// or a payload shorter than its satellite count requires). out is written
// only when a frame length is returned. The IGS version field is not checked.
int decodeSsrFrame(const unsigned char* data, size_t size, SsrStdMessage& out);
