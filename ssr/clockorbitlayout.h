#pragma once

// Field tables of the proposed RTCM v3 state-space messages 4050..4057,
// shared by the encoder, the decoder and the tests: the message kinds, the
// header and the orbit/clock satellite block, in the order of transmission.
// Values go out as value × scale truncated toward zero, in two's complement
// of the field's width, and come back as units × (1 / scale).

#include <cstddef>
#include <cstdint>

#include "records.h"

struct SsrClockOrbitKind {
  int number;
  bool glonass;
  bool orbit;
  bool clock;
  bool bias;
  int epochBits;  // 20, or 17 (seconds of the day) for GLONASS orbit and clock
};

// In message-number order, 4050 first.
inline constexpr SsrClockOrbitKind kSsrClockOrbitKinds[] = {
    {4050, false, true, false, false, 20},  // GPS orbit
    {4051, false, false, true, false, 20},  // GPS clock
    {4052, false, false, false, true, 20},  // GPS code bias
    {4053, true, true, false, false, 17},   // GLONASS orbit
    {4054, true, false, true, false, 17},   // GLONASS clock
    {4055, true, false, false, true, 20},   // GLONASS code bias, epoch in 20 bits
    {4056, false, true, true, false, 20},   // GPS orbit and clock
    {4057, true, true, true, false, 17},    // GLONASS orbit and clock
};

constexpr const SsrClockOrbitKind* ssrClockOrbitKind(int number) {
  for (const SsrClockOrbitKind& k : kSsrClockOrbitKinds)
    if (k.number == number) return &k;
  return nullptr;
}

enum class SsrClockOrbitHeaderTerm { messageNumber, epochTime, multipleMessage, reserved, satCount };

struct SsrClockOrbitHeaderField {
  SsrClockOrbitHeaderTerm term;
  int width;  // [bits]; 0: the kind's epochBits
};

// 44 bits with a 20-bit epoch, 41 with a 17-bit one.
inline constexpr SsrClockOrbitHeaderField kSsrClockOrbitHeader[] = {
    {SsrClockOrbitHeaderTerm::messageNumber, 12},
    {SsrClockOrbitHeaderTerm::epochTime, 0},
    {SsrClockOrbitHeaderTerm::multipleMessage, 1},
    {SsrClockOrbitHeaderTerm::reserved, 6},
    {SsrClockOrbitHeaderTerm::satCount, 5},
};

constexpr int ssrClockOrbitHeaderWidth(const SsrClockOrbitHeaderField& f,
                                       const SsrClockOrbitKind& kind) {
  return f.width ? f.width : kind.epochBits;
}

// Bits of the header after the epoch: indicator, reserved bits, count.
constexpr int ssrClockOrbitHeaderBitsAfterEpoch() {
  int bits = 0;
  bool after = false;
  for (const SsrClockOrbitHeaderField& f : kSsrClockOrbitHeader) {
    if (after) bits += f.width;
    if (f.term == SsrClockOrbitHeaderTerm::epochTime) after = true;
  }
  return bits;
}

enum class SsrBlock { identity, orbit, clock };

// One field of a satellite block: an integer of the satellite, a real of the
// satellite sent in units of 1/scale, or an integer of the whole record
// (the orbit indicators, repeated in every satellite's orbit block).
struct SsrClockOrbitField {
  SsrBlock block;
  int width;     // [bits]
  double scale;  // units per SI unit; 0 for integers
  int32_t SsrSatCorrection::*integer;
  double SsrSatCorrection::*real;
  int32_t SsrClockOrbit::*recordInteger;
};

namespace ssrclockorbit {

using C = SsrSatCorrection;

constexpr SsrClockOrbitField satInteger(int width, int32_t C::*member) {
  return {SsrBlock::identity, width, 0, member, nullptr, nullptr};
}
constexpr SsrClockOrbitField term(SsrBlock block, double scale, double C::*member) {
  return {block, 20, scale, nullptr, member, nullptr};
}
constexpr SsrClockOrbitField indicator(int32_t SsrClockOrbit::*member) {
  return {SsrBlock::orbit, 1, 0, nullptr, nullptr, member};  // lowest bit sent
}

constexpr double kPosition = 1000;   // 0.001 m
constexpr double kRate = 100000;     // 0.00001 m/s
constexpr double kAccel = 5000000;   // 0.0000002 m/s^2
constexpr SsrBlock kOrbit = SsrBlock::orbit;
constexpr SsrBlock kClock = SsrBlock::clock;

}  // namespace ssrclockorbit

// Satellite block: identity 14 bits, orbit 182 bits, clock 60 bits. Orbit
// messages carry identity and orbit, clock messages identity and clock,
// combined messages all three.
inline constexpr SsrClockOrbitField kSsrClockOrbitSat[] = {
    ssrclockorbit::satInteger(6, &SsrSatCorrection::id),
    ssrclockorbit::satInteger(8, &SsrSatCorrection::iod),
    // clang-format off
    ssrclockorbit::term(ssrclockorbit::kOrbit, ssrclockorbit::kPosition, &SsrSatCorrection::radial),
    ssrclockorbit::term(ssrclockorbit::kOrbit, ssrclockorbit::kPosition, &SsrSatCorrection::alongTrack),
    ssrclockorbit::term(ssrclockorbit::kOrbit, ssrclockorbit::kPosition, &SsrSatCorrection::crossTrack),
    ssrclockorbit::term(ssrclockorbit::kOrbit, ssrclockorbit::kRate, &SsrSatCorrection::radialRate),
    ssrclockorbit::term(ssrclockorbit::kOrbit, ssrclockorbit::kRate, &SsrSatCorrection::alongTrackRate),
    ssrclockorbit::term(ssrclockorbit::kOrbit, ssrclockorbit::kRate, &SsrSatCorrection::crossTrackRate),
    ssrclockorbit::term(ssrclockorbit::kOrbit, ssrclockorbit::kAccel, &SsrSatCorrection::radialAccel),
    ssrclockorbit::term(ssrclockorbit::kOrbit, ssrclockorbit::kAccel, &SsrSatCorrection::alongTrackAccel),
    ssrclockorbit::term(ssrclockorbit::kOrbit, ssrclockorbit::kAccel, &SsrSatCorrection::crossTrackAccel),
    ssrclockorbit::indicator(&SsrClockOrbit::orbitIndicator1),
    ssrclockorbit::indicator(&SsrClockOrbit::orbitIndicator2),
    ssrclockorbit::term(ssrclockorbit::kClock, ssrclockorbit::kPosition, &SsrSatCorrection::clockC0),
    ssrclockorbit::term(ssrclockorbit::kClock, ssrclockorbit::kRate, &SsrSatCorrection::clockC1),
    ssrclockorbit::term(ssrclockorbit::kClock, ssrclockorbit::kAccel, &SsrSatCorrection::clockC2),
    // clang-format on
};

constexpr bool ssrCarries(const SsrClockOrbitKind& kind, SsrBlock block) {
  return block == SsrBlock::identity || (block == SsrBlock::orbit && kind.orbit) ||
         (block == SsrBlock::clock && kind.clock);
}

// Bits of one satellite block of the kind; without the leading satellite ID
// when withoutId is set.
constexpr int ssrClockOrbitSatBits(const SsrClockOrbitKind& kind, bool withoutId = false) {
  int bits = 0;
  for (const SsrClockOrbitField& f : kSsrClockOrbitSat)
    if (ssrCarries(kind, f.block)) bits += f.width;
  return withoutId ? bits - kSsrClockOrbitSat[0].width : bits;
}

// Code-bias satellite block: ID, number of biases, then per bias its code
// indicator and the bias in 0.01 m.
constexpr int kSsrBiasIdBits = 6;
constexpr int kSsrBiasCountBits = 5;
constexpr int kSsrBiasTypeBits = 5;
constexpr int kSsrBiasValueBits = 20;
constexpr double kSsrBiasScale = 100;  // 0.01 m
