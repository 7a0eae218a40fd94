// The correction plot at its largest: 60 satellites, an hour of 1 s epochs.
// Times appending one epoch to a full history and painting the full hour
// into an image of a typical plot size.

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <cmath>

#include "zebcorrectionhistory.h"
#include "zebplotcanvas.h"

namespace {

// Builds a synthetic hour of corrections and times the two costs of keeping it on show, adding an
// epoch and drawing the curves. epoch() makes a one-stream summary for a given second, and
// fullHour() appends 3600 of them in rising time order. Both benchmarks start from that history
// and build it outside the timed loop.
constexpr int kSatellites = 60;
constexpr int kWeek = 2243;

t_engineSummary epoch(int second) {
  t_engineSummary summary;
  t_streamSummary s;
  s.index = 1;
  s.lastWeek = kWeek;
  s.lastSeconds = second;
  for (int prn = 1; prn <= kSatellites; ++prn) {
    const double phase = second / 600.0 + prn;
    // Adding prn to the phase gives each satellite its own curve. One cycle of sin(phase) takes 2
    // pi x 600 = 3770 s, so the hour holds almost a whole one.
    s.corrections.push_back({'G', prn, 1, 0.05 * std::sin(phase), 0.3 * std::cos(phase),
                             0.1 * std::sin(2 * phase), 0.5 * std::sin(phase / 3)});
  }
  summary.streams.push_back(s);
  return summary;
}

zebCorrectionHistory fullHour() {
  zebCorrectionHistory history;
  for (int t = 0; t < 3600; ++t) history.append(epoch(t));
  return history;
}

void BM_AppendEpochToFullHour(benchmark::State& state) {
  zebCorrectionHistory history = fullHour();
  std::vector<t_engineSummary> next;
  for (int t = 3600; t < 3600 + 4096; ++t) next.push_back(epoch(t));
  std::size_t i = 0;
  for (auto _ : state) {
    if (i == next.size()) {
      state.PauseTiming();
      // Keeps time rising when the epochs are used again: the first, at 3600 s, returns at 7696 s,
      // right after the 7695 s just appended.
      for (auto& e : next) e.streams[0].lastSeconds += next.size();
      i = 0;
      state.ResumeTiming();
    }
    history.append(next[i++]);
  }
  benchmark::DoNotOptimize(history.sampleCount());
}
BENCHMARK(BM_AppendEpochToFullHour);

void BM_PaintFullHour(benchmark::State& state) {
  const zebCorrectionHistory history = fullHour();
  t_plotView view;
  view.component = int(state.range(0));
  QImage image(1200, 500, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QPainter painter(&image);
    zebPlotCanvas::paintPlot(painter, image.rect(), history, view);
  }
  state.SetLabel("1200x500, 60 satellites x 3600 points");
}
BENCHMARK(BM_PaintFullHour)->Arg(kRadial)->Arg(kClock)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Must come before the application object, which picks the platform when built. A value already
  // set is kept.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);  // fonts for the axis labels
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
