// CPU per epoch of the result files: formatting and writing one epoch of 31
// GPS and 24 GLONASS satellites into a Clock RINEX and an SP3 file, one call
// per satellite (the engine's old pattern) against one call per epoch. The
// epoch moves on by one second per iteration, so daily files rotate as in a
// run; the files go to a temporary folder.

#include <benchmark/benchmark.h>

#include <QSettings>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "textbuffer.h"
#include "zebrinex.h"
#include "zebsp3.h"

namespace {

constexpr int kWeek = 2243;

struct Satellite {
  QString id;
  t_preciseRecord record;  // x, y, z [m], clock [s]
};

// Positions on a sphere of GNSS orbit radius and clocks of some 100 us, so
// that every field has the digits of real data.
std::vector<Satellite> epochSatellites() {
  std::vector<Satellite> sats;
  const auto add = [&](char system, int number, double radius) {
    Satellite s;
    char id[4];
    std::snprintf(id, sizeof id, "%c%02d", system, number);
    s.id = QString::fromLatin1(id);
    const double a = number * 0.7 + (system == 'R' ? 0.3 : 0.0);
    const double b = number * 0.37;
    s.record = t_preciseRecord{};
    std::snprintf(s.record.satId, sizeof s.record.satId, "%s", id);
    s.record.x = radius * std::cos(a) * std::cos(b) + 0.123;
    s.record.y = radius * std::sin(a) * std::cos(b) - 0.456;
    s.record.z = radius * std::sin(b) + 0.789;
    s.record.clock = (number % 2 ? 1.0 : -1.0) * (1.0e-4 + number * 3.3e-6);
    sats.push_back(s);
  };
  for (int prn = 1; prn <= 31; ++prn) add('G', prn, 26560.0e3);
  for (int slot = 1; slot <= 24; ++slot) add('R', slot, 25510.0e3);
  return sats;
}

// A settings store of its own: the writers read fileAppend at each file.
struct BenchSettings {
  BenchSettings() {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
  }
  QTemporaryDir dir;
};

template <class Writer>
void perSatellite(benchmark::State& state, const char* extension) {
  const BenchSettings settings;
  const QTemporaryDir out;
  const std::vector<Satellite> sats = epochSatellites();
  Writer writer("ZEB", extension, out.path(), "1 day", 0);
  std::vector<t_preciseRecord> one(1);
  double seconds = 0;
  for (auto _ : state) {
    for (const Satellite& s : sats) {
      one[0] = s.record;
      writer.writeEpoch(kWeek, seconds, one);
    }
    seconds += 1.0;
  }
  state.SetItemsProcessed(state.iterations() * int64_t(sats.size()));
}

template <class Writer>
void perEpoch(benchmark::State& state, const char* extension) {
  const BenchSettings settings;
  const QTemporaryDir out;
  std::vector<t_preciseRecord> records;
  for (const Satellite& s : epochSatellites()) records.push_back(s.record);
  Writer writer("ZEB", extension, out.path(), "1 day", 0);
  double seconds = 0;
  for (auto _ : state) {
    writer.writeEpoch(kWeek, seconds, records);
    seconds += 1.0;
  }
  state.SetItemsProcessed(state.iterations() * int64_t(records.size()));
}

void BM_ClockRinexPerSatellite(benchmark::State& state) { perSatellite<zebRinex>(state, ".clk"); }
void BM_Sp3PerSatellite(benchmark::State& state) { perSatellite<zebSP3>(state, ".sp3"); }
void BM_ClockRinexEpoch(benchmark::State& state) { perEpoch<zebRinex>(state, ".clk"); }
void BM_Sp3Epoch(benchmark::State& state) { perEpoch<zebSP3>(state, ".sp3"); }


// One epoch's numbers as the outputs write them: SP3 km (6 decimals, width
// 14) and us, correction-log metres (3 decimals) and Clock RINEX seconds
// (12 decimals), 55 satellites x 4 fields.
void BM_TextBufferFixed(benchmark::State& state) {
  std::vector<double> values;
  for (int i = 0; i < 55; ++i) {
    values.push_back(26560.0 * std::sin(i * 0.7) + i * 1e-7);
    values.push_back(-173.954389 + i * 3.1e-3);
    values.push_back(1.2345 * std::cos(i * 0.37));
    values.push_back(-0.000233598390 + i * 1e-9);
  }
  t_textBuffer text;
  text.reserve(8192);
  for (auto _ : state) {
    text.clear();
    for (size_t i = 0; i < values.size(); i += 4) {
      text.fixed(values[i], 6, 14);
      text.fixed(values[i + 1], 6, 14);
      text.fixed(values[i + 2], 3, 8);
      text.fixed(values[i + 3], 12, 19);
    }
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(values.size()));
}

// One epoch's Clock RINEX clocks [s] as "%19.12e", 77 satellites of some
// 1e-9 to 1e-3 s.
void BM_TextBufferScientific(benchmark::State& state) {
  std::vector<double> values;
  for (int i = 0; i < 77; ++i)
    values.push_back((i % 2 ? 1.0 : -1.0) * std::pow(10.0, -3.0 - (i % 7)) * (1.0 + i * 0.0123));
  t_textBuffer text;
  text.reserve(8192);
  for (auto _ : state) {
    text.clear();
    for (const double v : values) text.scientific(v, 12, 19);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(values.size()));
}

BENCHMARK(BM_ClockRinexPerSatellite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sp3PerSatellite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClockRinexEpoch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sp3Epoch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextBufferFixed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextBufferScientific)->Unit(benchmark::kMicrosecond);

}  // namespace
