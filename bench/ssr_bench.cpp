// One epoch as the server sends it: 31 GPS satellites in a 4056 frame and 24
// GLONASS satellites in a 4057 frame (1784 bytes), encoded and decoded back.

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "decoder.h"
#include "encoder.h"

namespace {

constexpr size_t kBufferSize = 2048;  // the engine's output buffer

std::unique_ptr<SsrClockOrbit> fullEpoch() {
  auto r = std::make_unique<SsrClockOrbit>();
  std::mt19937_64 rng(2243);
  std::uniform_real_distribution<double> metres(-6.0, 6.0);  // broadcast orbit errors
  r->gpsEpochTime = 345600;
  r->glonassEpochTime = 345600 % 86400;
  r->gpsSatCount = 31;
  r->glonassSatCount = 24;
  r->hasClockData = 1;
  r->hasOrbitData = 1;
  r->orbitIndicator1 = 1;
  auto fill = [&](SsrSatCorrection& s, int id) {
    s.id = id;
    s.iod = id * 7 % 256;
    s.radial = metres(rng);
    s.alongTrack = metres(rng);
    s.crossTrack = metres(rng);
    s.clockC0 = metres(rng);
  };
  for (int i = 0; i < 31; ++i) fill(r->sats[i], i + 1);
  for (int i = 0; i < 24; ++i) fill(r->sats[kSsrGlonassOffset + i], i + 1);
  return r;
}

void BM_EncodeEpoch(benchmark::State& state) {
  const auto record = fullEpoch();
  unsigned char buffer[kBufferSize];
  for (auto _ : state) {
    const size_t n = encodeClockOrbit(*record, 0, 0, buffer, sizeof buffer);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 1784);
}
BENCHMARK(BM_EncodeEpoch);

// Includes clearing the two records, which every receiver does per epoch.
void BM_DecodeEpoch(benchmark::State& state) {
  const auto record = fullEpoch();
  unsigned char buffer[kBufferSize];
  const size_t total = encodeClockOrbit(*record, 0, 0, buffer, sizeof buffer);
  if (total != 1784) {
    state.SkipWithError("encoder did not produce the 4056 + 4057 epoch");
    return;
  }
  auto gps = std::make_unique<SsrClockOrbit>();
  auto glonass = std::make_unique<SsrClockOrbit>();
  for (auto _ : state) {
    *gps = SsrClockOrbit{};
    *glonass = SsrClockOrbit{};
    size_t used = 0;
    int first = decodeSsr(gps.get(), nullptr, buffer, total, &used);
    int second = decodeSsr(glonass.get(), nullptr, buffer + used, total - used, &used);
    benchmark::DoNotOptimize(first);
    benchmark::DoNotOptimize(second);
    benchmark::ClobberMemory();
    if (first != kSsrDecodedMore || second != kSsrDecodedLast) {
      state.SkipWithError("decode failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * 1784);
}
BENCHMARK(BM_DecodeEpoch);

}  // namespace
