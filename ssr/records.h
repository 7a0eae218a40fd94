#pragma once

// Plain records of the proposed RTCM v3 state-space messages 4050 to 4057.
// A cleared record is `SsrClockOrbit r{};`.

#include <cstdint>

constexpr int kSsrMaxGpsSats = 32;      // slots 0..31
constexpr int kSsrMaxGlonassSats = 24;  // slots 32..55
constexpr int kSsrGlonassOffset = 32;   // first GLONASS slot
constexpr int kSsrMaxEpochTimes = 101;
constexpr int kSsrMaxBiases = 10;
constexpr int kSsrMaxSatsPerMessage = 31;  // 5-bit satellite count

struct SsrSatCorrection {
  int32_t id{};               // GPS PRN or GLONASS slot number
  int32_t iod{};              // issue of data of the broadcast ephemeris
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
