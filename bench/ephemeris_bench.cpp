// Cost of the broadcast orbit computations and of parsing one record.

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "antex.h"
#include "ephgal.h"
#include "ephglo.h"
#include "ephgps.h"
#include "sunposition.h"

namespace {

// The reference time, 216000 s of week 1489, is the record's own Tuesday 12:00: 2 x 86400 + 43200.
// BM_GpsStateAt has this time and kWeek written in, so another record needs those changed with it.
const char* const kGpsLines[] = {
    "G32 2008 07 22 12 00 00  3.08818183839e-04  2.72848410532e-12  0.00000000000e+00\n",
    "     1.10000000000e+01 -4.00312500000e+01  4.63269297026e-09  9.74027926504e-01\n",
    "    -2.19419598579e-06  1.39143558918e-02  8.25151801109e-06  5.15381674576e+03\n",
    "     2.16000000000e+05 -8.56816768646e-08 -3.26801342873e-02 -2.94297933578e-07\n",
    "     9.68688494953e-01  2.30468750000e+02 -1.30607654294e+00 -8.26105839196e-09\n",
    "    -3.62872257943e-10  1.00000000000e+00  1.48900000000e+03  0.00000000000e+00\n",
    "     2.00000000000e+00  0.00000000000e+00 -2.79396772385e-09  1.10000000000e+01\n",
    "     0.00000000000e+00  0.00000000000e+00\n",
};

// Positions are in km and velocities in km/s, one axis per line from the second on. The three
// positions give a radius of about 25515 km, a plausible GLONASS orbit.
const char* const kGloLines[] = {
    "R04 2008 07 22 08 15 14  4.76110726595e-05  0.00000000000e+00  2.88600000000e+04\n",
    "    -1.76267827148e+04 -4.64202880859e-01  1.86264514923e-09  0.00000000000e+00\n",
    "    -1.79631489258e+04 -3.41343879700e-01 -2.79396772385e-09  6.00000000000e+00\n",
    "    -4.20270556641e+03  3.50097942352e+00  0.00000000000e+00  0.00000000000e+00\n",
};

// Belongs to week 2243, not kWeek. That works because standardStateLoop takes week and start time
// from the parsed record.
const char* const kGalLines[] = {
    "E13 2023 01 01 10 00 00  4.30155138020e-04 -1.13686837722e-13  0.00000000000e+00\n",
    "     6.00000000000e+01 -9.94062500000e+01  2.50260424351e-09 -2.90200465249e+00\n",
    "    -4.66033816338e-06  3.06005356833e-04  6.64032995701e-06  5.44060646820e+03\n",
    "     3.60000000000e+04 -1.86264514923e-09 -1.47435219870e+00  2.79396772385e-08\n",
    "     9.98675095695e-01  2.13593750000e+02 -1.29015912088e+00 -5.39951062558e-09\n",
    "    -9.50039572962e-11  5.17000000000e+02  2.24300000000e+03  0.00000000000e+00\n",
    "     3.11999988556e+00  0.00000000000e+00  6.98491930962e-10  2.32830643654e-10\n",
    "     3.66940000000e+04\n",
};

// Week of the GPS and GLONASS records only.
constexpr int kWeek = 1489;
// The epoch of kGloLines, Tuesday 08:15:14: 2 x 86400 + 8 x 3600 + 15 x 60 + 14 = 202514.
constexpr double kGloEpoch = 202514.0;  // [s of week]

// N is deduced from the array, so records of four and eight lines share this helper without a
// count that could go stale.
template <size_t N>
QStringList toLines(const char* const (&lines)[N]) {
  QStringList list;
  for (const char* line : lines) list << QString::fromLatin1(line);
  return list;
}

void BM_GpsStateAt(benchmark::State& state) {
  t_ephGPS eph;
  eph.parseLines(toLines(kGpsLines));
  // Allocated before the loop, so that the timing holds no construction of the result vectors.
  NEWMAT::ColumnVector xc(4), vv(3);
  // Sweeps two hours either side of the reference time, 208800 to 223200 s, in whole seconds that
  // a double holds exactly. Varying the time keeps each call from repeating the one before.
  double t = 216000.0 - 7200.0;
  for (auto _ : state) {
    eph.stateAt(kWeek, t, xc, vv);
    benchmark::DoNotOptimize(xc.Store());
    benchmark::DoNotOptimize(vv.Store());
    t += 1.0;
    if (t > 216000.0 + 7200.0) t = 216000.0 - 7200.0;
  }
}
BENCHMARK(BM_GpsStateAt);

// The engine's pattern: one request per epoch, each continuing the last.
// The record is renewed every two hours of simulated time so that the
// integration stays within the span a record is used for.
void BM_GloStateAtNextEpoch(benchmark::State& state) {
  const double epochInterval = double(state.range(0));  // [s]
  t_ephGlo fresh;
  fresh.parseLines(toLines(kGloLines));
  t_ephGlo eph = fresh;
  NEWMAT::ColumnVector xc(4), vv(3);
  double t = kGloEpoch;
  for (auto _ : state) {
    t += epochInterval;
    // The end of the span itself is still computed; the next step starts over. With an interval of
    // 5 s that is 1440 calls for each copy of the record, with 1 s it is 7200, so the copy hardly
    // weighs in the mean.
    if (t > kGloEpoch + 7200.0) {
      eph = fresh;
      t = kGloEpoch + epochInterval;
    }
    eph.stateAt(kWeek, t, xc, vv);
    benchmark::DoNotOptimize(xc.Store());
  }
}
BENCHMARK(BM_GloStateAtNextEpoch)->Arg(1)->Arg(5);

// A freshly received record asked for a time 900 s after its epoch: 91 steps.
void BM_GloStateAtAfterGap(benchmark::State& state) {
  t_ephGlo fresh;
  fresh.parseLines(toLines(kGloLines));
  t_ephGlo eph = fresh;
  NEWMAT::ColumnVector xc(4), vv(3);
  for (auto _ : state) {
    // Time and state vector must go back together, or the state would be paired with the wrong
    // time. Without the reset, later iterations would continue from the state already reached and
    // not measure the gap. NEWMAT indices start at 1.
    eph.stateSeconds = fresh.stateSeconds;
    for (int i = 1; i <= 6; ++i) eph.stateVector(i) = fresh.stateVector(i);
    eph.stateAt(kWeek, kGloEpoch + 900.0, xc, vv);
    benchmark::DoNotOptimize(xc.Store());
  }
}
BENCHMARK(BM_GloStateAtAfterGap);

// The rovers' broadcast model, at one request per second.
template <class T, size_t N>
void standardStateLoop(benchmark::State& state, const char* const (&lines)[N], double span) {
  T eph;
  eph.parseLines(toLines(lines));
  // Taken from the record, so that one loop serves every system and week.
  const int week = eph.referenceWeek();
  const double start = eph.referenceSeconds();
  double t = start;
  double p[3], v[3], clock;
  for (auto _ : state) {
    benchmark::DoNotOptimize(eph.standardState(week, t, p, v, clock));
    benchmark::DoNotOptimize(p);
    t += 1.0;
    // With a span of 7200 s the loop runs through 7201 different times, both ends included, before
    // it returns to the reference time.
    if (t > start + span) t = start;
  }
}

void BM_GpsStandardState(benchmark::State& state) { standardStateLoop<t_ephGPS>(state, kGpsLines, 7200.0); }
BENCHMARK(BM_GpsStandardState);

void BM_GalStandardState(benchmark::State& state) { standardStateLoop<t_ephGal>(state, kGalLines, 14400.0); }
BENCHMARK(BM_GalStandardState);

// GLONASS at increasing times over the 30 min a rover uses a record: the
// kept 60 s node leaves one step per call.
void BM_GloStandardStateNextSecond(benchmark::State& state) {
  standardStateLoop<t_ephGlo>(state, kGloLines, 1800.0);
}
BENCHMARK(BM_GloStandardStateNextSecond);

// A fresh GLONASS record asked for 30 min after tb: 30 full steps.
void BM_GloStandardStateAfter30Minutes(benchmark::State& state) {
  t_ephGlo fresh;
  fresh.parseLines(toLines(kGloLines));
  double p[3], v[3], clock;
  for (auto _ : state) {
    // A new copy in every iteration, as the node kept by an earlier call would shorten the work.
    // The copy is part of the measured time.
    t_ephGlo eph = fresh;
    // 1800 s are 30 steps of 60 s; the extra 0.5 s puts the request off that grid.
    benchmark::DoNotOptimize(eph.standardState(kWeek, kGloEpoch + 1800.0 + 0.5, p, v, clock));
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_GloStandardStateAfter30Minutes);

void BM_ParseGpsRecord(benchmark::State& state) {
  // Converted once outside the loop, so that the timing covers the parsing and the life of the
  // record object, but not the making of the strings.
  const QStringList lines = toLines(kGpsLines);
  for (auto _ : state) {
    t_ephGPS eph;
    eph.parseLines(lines);
    benchmark::DoNotOptimize(eph.sqrtA);
  }
}
BENCHMARK(BM_ParseGpsRecord);

void BM_ParseGloRecord(benchmark::State& state) {
  const QStringList lines = toLines(kGloLines);
  for (auto _ : state) {
    t_ephGlo eph;
    eph.parseLines(lines);
    benchmark::DoNotOptimize(eph.stateVector.Store());
  }
}
BENCHMARK(BM_ParseGloRecord);

// The ionosphere-free phase-centre offsets of one epoch in ECEF: 31 GPS, 24
// GLONASS and 24 Galileo satellites with the entries of the shared ANTEX file
// (ZEB_TEST_DATA or ../shared/data), the Sun computed once. Matrix form
// (one ColumnVector per satellite) and plain-array form.
struct t_pcoEpoch {
  t_antex antex;
  bool loaded{};
  struct t_sat {
    char system;
    int number;
    double r[3];
  };
  std::vector<t_sat> sats;
  double sun[3]{};
  NEWMAT::ColumnVector sunVector;
  t_pcoEpoch() {
    const char* env = std::getenv("ZEB_TEST_DATA");
    // The directory compiled in serves only when the variable is unset.
    const QString dir = env ? QString::fromLocal8Bit(env) : QString::fromUtf8(ZEB_DEFAULT_DATA);
    loaded = antex.load(dir + QStringLiteral("/antennas/igs20-2023001-subset.atx"));
    const struct {
      char system;
      int count;
      double radius;  // [m]
    } systems[] = {{'G', 31, 26.56e6}, {'R', 24, 25.51e6}, {'E', 24, 29.6e6}};
    for (const auto& s : systems)
      for (int n = 1; n <= s.count; ++n) {
        // The letter's character code enters the angle and so shifts each system's longitudes: 'G'
        // is 71, so G01 gets a = 71.7 and b = 0.37 rad. Whatever the angles, the position keeps
        // the length s.radius.
        const double a = n * 0.7 + s.system, b = n * 0.37;
        // Galileo numbers run 1 to 18 and then 25 to 30: n = 19 becomes 25, n = 24 becomes 30.
        sats.push_back({s.system, s.system == 'E' && n > 18 ? n + 6 : n,
                        {s.radius * std::cos(a) * std::cos(b), s.radius * std::sin(a) * std::cos(b),
                         s.radius * std::sin(b)}});
      }
    // Both forms of the Sun hold the same values, for the same week and second that the benchmarks
    // pass on, so the two variants compute from equal input.
    sunVector = sunPositionEcef(2243, 43200.0);
    for (int k = 0; k < 3; ++k) sun[k] = sunVector(k + 1);
  }
};

void BM_PhaseCentreOffsetsEpoch(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles the
  // iteration count; the file is then read once, ahead of the timed loop.
  static t_pcoEpoch epoch;
  if (!epoch.loaded) {
    // SkipWithError only marks the run as failed and does not leave the function, hence the
    // return.
    state.SkipWithError("no shared ANTEX file (set ZEB_TEST_DATA)");
    return;
  }
  NEWMAT::ColumnVector r(3);
  for (auto _ : state) {
    double sum = 0.0;
    for (const t_pcoEpoch::t_sat& s : epoch.sats) {
      // Filling the vector is part of the cost of the matrix form, so it stays inside the timed
      // loop.
      for (int k = 0; k < 3; ++k) r(k + 1) = s.r[k];
      const auto o = phaseCentreOffsetEcef(epoch.antex, s.system, s.number, 1, r, epoch.sunVector,
                                           2243, 43200.0);
      // A satellite without a result adds nothing. The sum makes every result count, so that no
      // call can be dropped as unused.
      if (o) sum += (*o)(1);
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_PhaseCentreOffsetsEpoch)->Unit(benchmark::kMicrosecond);

void BM_PhaseCentreOffsetsEpochPlain(benchmark::State& state) {
  // Separate from the static in BM_PhaseCentreOffsetsEpoch: each benchmark loads its own copy and
  // can run alone under a filter.
  static t_pcoEpoch epoch;
  if (!epoch.loaded) {
    state.SkipWithError("no shared ANTEX file (set ZEB_TEST_DATA)");
    return;
  }
  for (auto _ : state) {
    double sum = 0.0;
    double offset[3];
    for (const t_pcoEpoch::t_sat& s : epoch.sats)
      if (phaseCentreOffsetEcef(epoch.antex, s.system, s.number, 1, s.r, epoch.sun, 2243, 43200.0,
                                offset))
        sum += offset[0];
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_PhaseCentreOffsetsEpochPlain)->Unit(benchmark::kMicrosecond);

}  // namespace
