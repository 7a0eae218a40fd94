// One epoch as the server sends it: 31 GPS satellites in a 4056 frame and 24
// GLONASS satellites in a 4057 frame (1784 bytes), encoded and decoded back;
// the same epoch in the standard combined messages (RTCM SSR 1060 + 1066,
// IGS SSR 4076 subtypes 23 + 43).

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "decoder.h"
#include "encoder.h"
#include "standard.h"

namespace {

// Times encoding and decoding of one made-up epoch in two message families, each with its own
// input builder. The random generators have fixed seeds, so each run with the same library works
// on the same corrections. GPS and GLONASS frames lie back to back in one buffer, and the decoders
// find the second by the bytes the first took up. The decode benchmarks encode once before the
// timed loop and stop with an error if a frame does not come back as expected.
constexpr size_t kBufferSize = 2048;  // the engine's output buffer

std::unique_ptr<SsrClockOrbit> fullEpoch() {
  auto r = std::make_unique<SsrClockOrbit>();
  std::mt19937_64 rng(2243);
  std::uniform_real_distribution<double> metres(-6.0, 6.0);  // broadcast orbit errors
  r->gpsEpochTime = 345600;
  // GLONASS time counts within the day: 345600 s is exactly four days, so this is 0.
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
  // Both systems share one array. GLONASS starts at kSsrGlonassOffset, whatever the number of GPS
  // satellites, and its ids start again at 1.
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
  // A fixed size, not the n of the loop; BM_DecodeEpoch checks that the encoder yields 1784 bytes
  // for this same record.
  state.SetBytesProcessed(state.iterations() * 1784);
}
BENCHMARK(BM_EncodeEpoch);

// Includes clearing the two records, which every receiver does per epoch.
void BM_DecodeEpoch(benchmark::State& state) {
  const auto record = fullEpoch();
  unsigned char buffer[kBufferSize];
  const size_t total = encodeClockOrbit(*record, 0, 0, buffer, sizeof buffer);
  // The byte rate below counts on this size, so another one ends the benchmark before any timing.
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
    // The arguments are evaluated before the call, so the offset and the rest still use the size
    // of the first frame; only then does the call overwrite used.
    int second = decodeSsr(glonass.get(), nullptr, buffer + used, total - used, &used);
    benchmark::DoNotOptimize(first);
    benchmark::DoNotOptimize(second);
    benchmark::ClobberMemory();
    // The first frame must announce that another follows and the second must be the last,
    // otherwise the epoch was not read as a pair.
    if (first != kSsrDecodedMore || second != kSsrDecodedLast) {
      state.SkipWithError("decode failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * 1784);
}
BENCHMARK(BM_DecodeEpoch);

// Standard combined messages: GPS and GLONASS in one frame each.
struct StandardEpoch {
  SsrStdHeader header{};
  SsrStdHeader glonassHeader{};
  std::vector<SsrSatCorrection> gps, glonass;
};

StandardEpoch standardEpoch() {
  StandardEpoch e;
  std::mt19937_64 rng(1060);
  std::uniform_real_distribution<double> metres(-6.0, 6.0);  // broadcast orbit errors
  e.header.epochTime = 345600;
  e.header.updateIndex = 2;
  e.glonassHeader = e.header;
  // GPS time less 18 leap seconds plus three hours: 356382 s, which modulo a day is 10782 s, or
  // 02:59:42.
  e.glonassHeader.epochTime = (345600 - 18 + 10800) % 86400;  // Moscow time of day
  auto fill = [&](std::vector<SsrSatCorrection>& sats, int count) {
    for (int i = 0; i < count; ++i) {
      SsrSatCorrection s{};
      s.id = i + 1;
      s.iod = i * 7 % 256;
      s.radial = metres(rng) / 3;
      s.alongTrack = metres(rng);
      s.crossTrack = metres(rng);
      s.clockC0 = metres(rng);
      sats.push_back(s);
    }
  };
  fill(e.gps, 31);
  fill(e.glonass, 24);
  return e;
}

// Writes the GPS message, then the GLONASS one right behind it in the space left, and returns the
// sum of both sizes. The decode benchmark relies on there being no gap between them.
size_t encodeStandard(SsrFormat format, const StandardEpoch& e, unsigned char* buffer,
                      size_t size) {
  const size_t n = encodeSsrEpoch(format, SsrSystem::gps, SsrKind::combined, e.header,
                                  e.gps.data(), e.gps.size(), buffer, size);
  // Only the RTCM format takes the Moscow time of day for GLONASS; the IGS format uses the GPS
  // epoch time for both systems.
  const SsrStdHeader& glonass = format == SsrFormat::rtcm ? e.glonassHeader : e.header;
  return n + encodeSsrEpoch(format, SsrSystem::glonass, SsrKind::combined, glonass,
                            e.glonass.data(), e.glonass.size(), buffer + n, size - n);
}

void BM_EncodeStandardEpoch(benchmark::State& state) {
  const SsrFormat format = state.range(0) ? SsrFormat::igs : SsrFormat::rtcm;
  const StandardEpoch e = standardEpoch();
  unsigned char buffer[kBufferSize];
  size_t n = 0;
  for (auto _ : state) {
    n = encodeStandard(format, e, buffer, sizeof buffer);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  // n holds the size from the last pass. As a sum, it is zero only if neither system gave any
  // bytes.
  if (n == 0) state.SkipWithError("nothing encoded");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_EncodeStandardEpoch)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("igs");

// The receiver keeps its message between frames, as a stream decoder does.
void BM_DecodeStandardEpoch(benchmark::State& state) {
  const SsrFormat format = state.range(0) ? SsrFormat::igs : SsrFormat::rtcm;
  const StandardEpoch e = standardEpoch();
  unsigned char buffer[kBufferSize];
  const size_t total = encodeStandard(format, e, buffer, sizeof buffer);
  SsrStdMessage gps, glonass;
  for (auto _ : state) {
    const int first = decodeSsrFrame(buffer, total, gps);
    // The size of the first frame is the offset of the second, so the second is tried only if the
    // first was decoded. Otherwise -1 makes the check below fail.
    const int second = first > 0 ? decodeSsrFrame(buffer + first, total - first, glonass) : -1;
    benchmark::DoNotOptimize(second);
    benchmark::ClobberMemory();
    // Both frames together must use up the whole buffer content, and the satellite counts must
    // match the 31 and 24 put in, so a partly decoded epoch is not timed as a good one.
    if (first <= 0 || second <= 0 || size_t(first + second) != total ||
        gps.sats.size() != 31 || glonass.sats.size() != 24) {
      state.SkipWithError("decode failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_DecodeStandardEpoch)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("igs");

}  // namespace
