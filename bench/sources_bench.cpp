// The clock port's position lines: one epoch of the real day (31 GPS, 20
// GLONASS, 26 Galileo lines) read per iteration, by the port's reader and,
// for comparison, by a split at white space with std::from_chars per field.

#include <benchmark/benchmark.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decimalfield.h"

namespace {

// The position lines of the day's first epoch after their 'P', with their LF.
std::vector<std::string> firstEpochLines() {
  std::ifstream in(std::string(ZEB_DEFAULT_DATA) +
                   "/2023-001/COD0OPSFIN_20230010000_01D_05M_ORB.SP3");
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> lines;
  int epochs = 0;
  size_t p = 0;
  while (p < all.size() && epochs < 2) {
    size_t end = all.find('\n', p);
    if (end == std::string::npos) end = all.size();
    if (all[p] == '*') ++epochs;
    if (all[p] == 'P' && epochs == 1) lines.push_back(all.substr(p + 1, end - p));
    p = end + 1;
  }
  return lines;
}

void BM_PositionLines(benchmark::State& state) {
  const std::vector<std::string> lines = firstEpochLines();
  const char* starts[5];
  int lengths[5];
  double values[4];
  for (auto _ : state)
    for (const std::string& line : lines) {
      positionLineFields(line.data(), int(line.size()), starts, lengths, values);
      benchmark::DoNotOptimize(values);
    }
  state.counters["lines"] = double(lines.size());
}

void BM_PositionLinesSplitAndFromChars(benchmark::State& state) {
  const std::vector<std::string> lines = firstEpochLines();
  const char* starts[5];
  int lengths[5];
  double values[4];
  for (auto _ : state)
    for (const std::string& line : lines) {
      const int n = splitFields(line.data(), line.data() + line.size(), starts, lengths, 5);
      for (int k = 1; k < n; ++k)
        std::from_chars(starts[k], starts[k] + lengths[k], values[k - 1]);
      benchmark::DoNotOptimize(values);
    }
  state.counters["lines"] = double(lines.size());
}

}  // namespace

BENCHMARK(BM_PositionLines)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PositionLinesSplitAndFromChars)->Unit(benchmark::kMicrosecond);
