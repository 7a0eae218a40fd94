// CPU of the upstream precise source per epoch on the real day: one epoch of
// the IGS SSR stream (12:00, orbit and clock messages of 75 GPS, GLONASS and
// Galileo satellites in 6 frames) framed, decoded and assembled, and the
// precise state rebuilt from it against the day's broadcast records.

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "ephgal.h"
#include "ephglo.h"
#include "ephgps.h"
#include "ephtable.h"
#include "navconverter.h"
#include "navrecordeph.h"
#include "rebuild.h"
#include "sunposition.h"
#include "upstream.h"

namespace {

QString dataDir() {
  QString dir = qEnvironmentVariable("ZEB_TEST_DATA");
  if (dir.isEmpty()) dir = QStringLiteral(ZEB_DEFAULT_DATA);
  return QDir(dir).exists() ? QDir(dir).absolutePath() : QString();
}

constexpr double kWeek2243 = 2243 * 604800.0;  // [s] GPS time of 2023-01-01 00:00
constexpr int kEpoch = 1440;                    // 12:00

struct Day {
  std::vector<unsigned char> epochFrames;  // the 6 frames of epoch kEpoch
  std::vector<unsigned char> nextFrame;    // the first frame of the next epoch, which ends it
  t_ephTable table;                        // the records available at 12:00
  bool ok{};
};


Day& day() {
  static Day d = [] {
    Day out;
    const QString dir = dataDir();
    QFile file(dir + QStringLiteral("/2023-001/ssr-upstream-igs-com.rtcm3"));
    if (dir.isEmpty() || !file.open(QIODevice::ReadOnly)) return out;
    const QByteArray data = file.readAll();
    size_t at = 0;
    for (int frame = 0; at + 3 <= size_t(data.size()); ++frame) {
      const size_t size = ((size_t(uint8_t(data[int(at + 1)]) & 3) << 8) |
                           uint8_t(data[int(at + 2)])) + 6;
      const auto* p = reinterpret_cast<const unsigned char*>(data.constData()) + at;
      if (frame / 6 == kEpoch) out.epochFrames.insert(out.epochFrames.end(), p, p + size);
      if (frame == 6 * (kEpoch + 1)) out.nextFrame.assign(p, p + size);
      at += size;
    }
    const t_navFile nav =
        readNavigationFile(dir + QStringLiteral("/2023-001/BRDC00IGS_R_20230010000_01D_MN.rnx"));
    const double t = kWeek2243 + 30.0 * kEpoch;
    for (const t_navRecord& r : nav.records)
      if (r.availableWeek * 604800.0 + r.availableSeconds <= t) out.table.add(testsupport::ephOf(r), t);
    out.ok = !out.epochFrames.empty() && !out.nextFrame.empty();
    return out;
  }();
  return d;
}

void BM_DecodeUpstreamEpoch(benchmark::State& state) {
  Day& d = day();
  if (!d.ok) {
    state.SkipWithError("real data not found (ZEB_TEST_DATA)");
    return;
  }
  const double now = kWeek2243 + 30.0 * kEpoch + 2.0;
  SsrUpstreamDecoder decoder(kGpsMinusUtc);
  size_t sats = 0;
  for (auto _ : state) {
    decoder.push(d.epochFrames.data(), d.epochFrames.size(), now,
                 [&](const SsrUpstreamEpoch& e) { sats = e.sats.size(); });
    SsrUpstreamEpoch e;
    decoder.finish(e);
    sats = e.sats.size();
    benchmark::DoNotOptimize(sats);
  }
  if (sats < 70) state.SkipWithError("the epoch did not assemble");
  state.counters["satellites"] = double(sats);
}
BENCHMARK(BM_DecodeUpstreamEpoch)->Unit(benchmark::kMicrosecond);

void BM_RebuildUpstreamEpoch(benchmark::State& state) {
  Day& d = day();
  if (!d.ok) {
    state.SkipWithError("real data not found (ZEB_TEST_DATA)");
    return;
  }
  SsrUpstreamDecoder decoder(kGpsMinusUtc);
  SsrUpstreamEpoch epoch;
  decoder.push(d.epochFrames.data(), d.epochFrames.size(), kWeek2243 + 30.0 * kEpoch,
               [](const SsrUpstreamEpoch&) {});
  decoder.finish(epoch);
  t_rebuildOptions options;
  t_rebuildCounts counts;
  t_epochRecord out;
  for (auto _ : state) {
    rebuildEpoch(epoch, d.table, options, out, counts);
    benchmark::DoNotOptimize(out.sats.data());
  }
  if (out.sats.size() < 70) state.SkipWithError("the epoch was not rebuilt");
}
BENCHMARK(BM_RebuildUpstreamEpoch)->Unit(benchmark::kMicrosecond);

}  // namespace
