#pragma once

// Standard state-space messages of GPS, GLONASS and Galileo: RTCM SSR orbit
// (1057, 1063, 1240), clock (1058, 1064, 1241), combined orbit and clock
// (1060, 1066, 1243), URA (1061, 1067, 1244) and high-rate clock (1062, 1068,
// 1245), and IGS SSR message 4076 with the same kinds as subtypes (GPS 21,
// 22, 23, 27, 24; GLONASS 41..47; Galileo 61..67). The field layouts live in
// layout.h.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "records.h"

// Update-interval index for a spacing in seconds: the first table value at
// least as large, 15 if none (NaN included).
int ssrUpdateIndex(double seconds);

// Encodes one epoch's messages of one kind and system as RTCM v3 frames: as
// many as needed so that no payload exceeds 1023 bytes and no satellite count
// exceeds its 6-bit field. The multiple-message indicator is 1 on every frame
// but the last one of this call. Satellites with a field that does not fit its
// width (the ID, the IOD, the URA index and every value after rounding,
// floor(x/resolution + 0.5); NaN and infinities do not fit) are left out;
// their number goes to *skipped when skipped is non-null, whatever the result.
// IGS SSR carries 8 IOD bits for every system: the caller gives Galileo's low
// 8 bits. Returns the bytes written; 0 when no satellite is left to send, when
// a header field does not fit its width (an epoch time beyond its day or week
// included; the buffer is untouched) or when the buffer is too small (the
// bytes that had room may have been written, but none count).
size_t encodeSsrEpoch(SsrFormat format, SsrSystem system, SsrKind kind, const SsrStdHeader& header,
                      const SsrSatCorrection* sats, size_t count, unsigned char* buffer,
                      size_t size, size_t* skipped = nullptr);

struct SsrStdMessage {
  int32_t messageNumber{};  // 1057..1068, 1240..1245 or 4076
  int32_t igsSubtype{};     // 0 for the RTCM messages
  SsrFormat format{};
  SsrSystem system{};
  SsrKind kind{};
  SsrStdHeader header{};
  int32_t multipleMessage{};  // 1: more messages of this epoch follow
  std::vector<SsrSatCorrection> sats;  // the kind's fields set, the others 0
};

// Decodes one complete frame at the start of data. Returns the frame length
// (3 header bytes, payload, 3 CRC bytes); 0 when the frame is incomplete (the
// data end before its CRC); -1 when it is not a valid standard frame (no
// preamble, bad CRC, a message number or IGS subtype other than those above,
// or a payload shorter than its satellite count requires). out is written
// only when a frame length is returned. The IGS version field is not checked.
int decodeSsrFrame(const unsigned char* data, size_t size, SsrStdMessage& out);

// The same for a payload that a framer has checked (the bytes between the
// 3-byte frame header and the CRC): true when it is one of the messages
// above and holds the satellites it announces; out is written only then.
bool decodeSsrPayload(const unsigned char* payload, size_t length, SsrStdMessage& out);
