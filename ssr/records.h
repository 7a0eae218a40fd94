#pragma once

// Plain records of the state-space messages: the proposed RTCM v3 messages
// 4050 to 4057 and the standard RTCM SSR and IGS SSR messages share one
// satellite record. A cleared record is `SsrClockOrbit r{};`.

#include <cstdint>

constexpr int kSsrMaxGpsSats = 32;      // slots 0..31
constexpr int kSsrMaxGlonassSats = 24;  // slots 32..55
constexpr int kSsrGlonassOffset = 32;   // first GLONASS slot
constexpr int kSsrMaxEpochTimes = 101;
constexpr int kSsrMaxBiases = 10;
constexpr int kSsrMaxSatsPerMessage = 31;  // 5-bit satellite count of 4050..4057

// The corrections of one satellite. The proposed messages carry the orbit
// with its rates and second derivatives and the clock polynomial; the
// standard messages the orbit with its rates, the clock polynomial, the
// high-rate clock and the URA index.
struct SsrSatCorrection {
  int32_t id{};               // GPS PRN, GLONASS slot number or Galileo PRN
  int32_t iod{};              // GPS IODE, GLONASS IOD (tb slot), Galileo IODnav
  double radial{};            // [m]
  double alongTrack{};        // [m]
  double crossTrack{};        // [m]
  double radialRate{};        // [m/s]
  double alongTrackRate{};    // [m/s]
  double crossTrackRate{};    // [m/s]
  double radialAccel{};       // [m/s^2]
  double alongTrackAccel{};   // [m/s^2]
  double crossTrackAccel{};   // [m/s^2]
  double clockC0{};           // [m]
  double clockC1{};           // [m/s]
  double clockC2{};           // [m/s^2]
  double highRateClock{};     // [m]
  int32_t ura{};              // URA index 0..63: class in bits 5-3, value in bits 2-0
};

struct SsrClockOrbit {
  int32_t gpsEpochTime{};      // [s of GPS week] 0..604799
  int32_t glonassEpochTime{};  // [s of day] 0..86399
  int32_t gpsSatCount{};       // slots sats[0] onwards
  int32_t glonassSatCount{};   // slots sats[32] onwards
  int32_t hasClockData{};      // flag
  int32_t hasOrbitData{};      // flag
  int32_t epochTimes[kSsrMaxEpochTimes]{};  // decoder only
  int32_t epochTimeCount{};                 // decoder only
  int32_t orbitIndicator1{};   // lowest bit sent
  int32_t orbitIndicator2{};   // lowest bit sent
  SsrSatCorrection sats[kSsrMaxGpsSats + kSsrMaxGlonassSats]{};
};

struct SsrBiasEntry {
  int32_t type{};  // code indicator 0..31, not interpreted
  float bias{};    // [m]
};

struct SsrSatBias {
  int32_t id{};
  int32_t biasCount{};  // 0..10
  SsrBiasEntry biases[kSsrMaxBiases]{};
};

constexpr int kSsrMaxGlonassBiasSats = 31;

struct SsrCodeBias {
  int32_t gpsEpochTime{};      // [s of GPS week]
  int32_t glonassEpochTime{};  // [s], sent in 20 bits
  int32_t gpsSatCount{};
  int32_t glonassSatCount{};
  SsrSatBias sats[kSsrMaxGpsSats + kSsrMaxGlonassBiasSats]{};
};

// The message families: the proposed messages 4050..4057, RTCM SSR (RTCM
// 10403, 1057..1068 and 1240..1245) and IGS SSR (message 4076).
enum class SsrFormat { proposed, rtcm, igs };
enum class SsrSystem { gps, glonass, galileo };
enum class SsrKind { orbit, clock, combined, ura, highRateClock, codeBias };

struct SsrStdHeader {
  // [s]: GPS seconds of week (RTCM GPS/Galileo, IGS all systems) or Moscow
  // time of day (RTCM GLONASS); the caller computes it.
  uint32_t epochTime{};
  int32_t updateIndex{};  // index into the update-interval table, 0..15
  int32_t iodSsr{};       // 0..15
  int32_t providerId{};   // 0..65535
  int32_t solutionId{};   // 0..15
  int32_t refDatum{};     // 0 = ITRF/global, 1 = regional (orbit and combined kinds only)
};
