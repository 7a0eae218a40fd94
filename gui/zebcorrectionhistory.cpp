#include "zebcorrectionhistory.h"

#include <algorithm>

void zebCorrectionHistory::t_track::push(const t_plotSample& sample) {
  if (count == ring.size() && ring.size() < kCapacity) {
    // Grows until the capacity; keep the oldest sample first in storage.
    std::rotate(ring.begin(), ring.begin() + std::ptrdiff_t(start), ring.end());
    start = 0;
    ring.push_back(sample);
    ++count;
  } else if (count == ring.size()) {
    ring[start] = sample;  // full: the newest replaces the oldest
    start = (start + 1) % ring.size();
  } else {
    ring[(start + count) % ring.size()] = sample;
    ++count;
  }
}

void zebCorrectionHistory::t_track::dropBefore(double time) {
  while (count > 0 && ring[start].time < time) {
    start = (start + 1) % ring.size();
    --count;
  }
  if (count == 0) start = 0;
}

std::size_t zebCorrectionHistory::t_track::lowerBound(double time) const {
  std::size_t low = 0, high = count;
  while (low < high) {
    const std::size_t mid = (low + high) / 2;
    if (at(mid).time < time)
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}

void zebCorrectionHistory::append(const t_engineSummary& summary) {
  for (const t_streamSummary& s : summary.streams) {
    if (s.lastWeek <= 0) continue;
    append(s.index, s.lastWeek * 604800.0 + s.lastSeconds, s.corrections);
  }
}

void zebCorrectionHistory::append(int stream, double time,
                                  const std::vector<t_satCorrection>& corrections) {
  if (stream < 1 || stream > kStreams) return;
  t_stream& s = streams[std::size_t(stream - 1)];
  if (time == s.newest) return;
  if (time < s.newest - kSpanSeconds) s = t_stream{};
  if (time > s.newest) s.newest = time;

  for (const t_satCorrection& c : corrections) {
    const QString name =
        QStringLiteral("%1%2").arg(QLatin1Char(c.system)).arg(c.number, 2, 10, QLatin1Char('0'));
    auto it = std::lower_bound(s.tracks.begin(), s.tracks.end(), name,
                               [](const t_track& t, const QString& n) { return t.name < n; });
    if (it == s.tracks.end() || it->name != name) {
      t_track fresh;
      fresh.name = name;
      fresh.system = c.system;
      fresh.number = c.number;
      it = s.tracks.insert(it, std::move(fresh));
    }
    if (it->count > 0 && it->newest().time >= time) continue;  // only forward in time
    it->push({time, {float(c.radial), float(c.along), float(c.cross), float(c.clock)}});
  }
  const double oldest = s.newest - kSpanSeconds;
  for (t_track& t : s.tracks) t.dropBefore(oldest);
}

void zebCorrectionHistory::clear() { streams = {}; }

std::vector<const zebCorrectionHistory::t_track*> zebCorrectionHistory::tracks(int stream,
                                                                               char system) const {
  std::vector<const t_track*> found;
  if (stream < 1 || stream > kStreams) return found;
  for (const t_track& t : streams[std::size_t(stream - 1)].tracks)
    if (t.system == system && t.count > 0) found.push_back(&t);
  return found;
}

const zebCorrectionHistory::t_track* zebCorrectionHistory::track(int stream,
                                                                 const QString& name) const {
  if (stream < 1 || stream > kStreams) return nullptr;
  for (const t_track& t : streams[std::size_t(stream - 1)].tracks)
    if (t.name == name) return &t;
  return nullptr;
}

double zebCorrectionHistory::newestTime(int stream) const {
  if (stream < 1 || stream > kStreams) return 0;
  return streams[std::size_t(stream - 1)].newest;
}

std::size_t zebCorrectionHistory::sampleCount() const {
  std::size_t n = 0;
  for (const t_stream& s : streams)
    for (const t_track& t : s.tracks) n += t.count;
  return n;
}
