/*
 * Keeps recent corrections per stream and satellite for the plot. Each new epoch first updates the
 * stream's spacing and outages, then adds a sample to each satellite's ring, and last drops what
 * has grown too old. Ages are measured from the stream's newest epoch, not from the clock, so a
 * stalled stream keeps its samples. Queries with a stream number out of range get an empty result.
 */
#include "zebcorrectionhistory.h"

#include <algorithm>

#include "gnsstime.h"

// Storage grows only while every slot is in use and the capacity is not reached. Slots freed by
// dropBefore are used again first: with 4 slots, start 3 and count 2, the next sample goes to slot
// 1.
void zebCorrectionHistory::t_track::push(const t_plotSample& sample) {
  if (count == ring.size() && ring.size() < kCapacity) {
    // Grows until the capacity; keep the oldest sample first in storage.
    std::rotate(ring.begin(), ring.begin() + std::ptrdiff_t(start), ring.end());
    // The rotation has moved the oldest sample to slot 0. Without it, a sample appended to a
    // wrapped ring would come out of order.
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

// Moves only start and count; the storage stays for later samples. A sample exactly at time is
// kept.
void zebCorrectionHistory::t_track::dropBefore(double time) {
  while (count > 0 && ring[start].time < time) {
    start = (start + 1) % ring.size();
    --count;
  }
  if (count == 0) start = 0;
}

// Binary search over logical positions. It needs ascending times, which append ensures. For times
// 10, 20 and 30, a search for 20 gives 1 and for 35 gives 3.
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
    append(s.index, gpsTotal(s.lastWeek, s.lastSeconds), s.corrections);
  }
}

void zebCorrectionHistory::append(int stream, double time,
                                  const std::vector<t_satCorrection>& corrections) {
  if (stream < 1 || stream > kStreams) return;
  t_stream& s = streams[std::size_t(stream - 1)];
  if (time == s.newest) return;
  // The reset also sets newest to 0, so no pause is computed against the old run.
  if (time < s.newest - kSpanSeconds) s = t_stream{};
  if (time > s.newest) {
    if (s.newest > 0) {
      const double pause = time - s.newest;
      // With epochs at 100, 101 and 104 the last pause is 3, above 1.5 * 1, so 101 to 104 becomes
      // an outage. If 107 follows, the pause of 3 is met again and becomes the spacing.
      if (s.interval > 0 && pause > kGapFactor * s.interval && pause != s.pause) {
        if (s.gaps.size() == kCapacity) s.gaps.erase(s.gaps.begin());
        s.gaps.push_back({s.newest, time});
      } else {
        s.interval = pause;
      }
      s.pause = pause;
    }
    s.newest = time;
  }

  for (const t_satCorrection& c : corrections) {
    // The zero padding makes name order number order, G05 before G12, as the binary search below
    // needs.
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
    // An epoch older than the stream's newest can get here; it must not break the ascending order
    // of a track.
    if (it->count > 0 && it->newest().time >= time) continue;  // only forward in time
    it->push({time, {float(c.radial), float(c.along), float(c.cross), float(c.clock)}, c.iod});
  }
  const double oldest = s.newest - kSpanSeconds;
  for (t_track& t : s.tracks) t.dropBefore(oldest);
  // Gaps are stored in time order, so all before the first one still reaching into the span can
  // go.
  const auto kept = std::find_if(s.gaps.begin(), s.gaps.end(),
                                 [oldest](const t_plotGap& g) { return g.to >= oldest; });
  s.gaps.erase(s.gaps.begin(), kept);
}

void zebCorrectionHistory::clear() { streams = {}; }

// The pointers lead into the stream's own vector, so they hold only until the next append or
// clear. Tracks emptied by age are left out.
std::vector<const zebCorrectionHistory::t_track*> zebCorrectionHistory::tracks(int stream,
                                                                               char system) const {
  std::vector<const t_track*> found;
  if (stream < 1 || stream > kStreams) return found;
  for (const t_track& t : streams[std::size_t(stream - 1)].tracks)
    if (t.system == system && t.count > 0) found.push_back(&t);
  return found;
}

// Unlike tracks(), this can return a track without samples, so check size() before calling
// newest().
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

double zebCorrectionHistory::interval(int stream) const {
  if (stream < 1 || stream > kStreams) return 0;
  return streams[std::size_t(stream - 1)].interval;
}

const std::vector<t_plotGap>& zebCorrectionHistory::gaps(int stream) const {
  // Static, because the function returns a reference that must outlive the call.
  static const std::vector<t_plotGap> none;
  if (stream < 1 || stream > kStreams) return none;
  return streams[std::size_t(stream - 1)].gaps;
}

// Judges by the stream's present spacing: at 1 s, samples at 10 and 12 are 2 s apart, above 1.5,
// and count as an outage.
bool zebCorrectionHistory::outageBefore(int stream, const t_track& track, std::size_t i) const {
  const double spacing = interval(stream);
  return i > 0 && i < track.size() && spacing > 0 &&
         track.at(i).time - track.at(i - 1).time > kGapFactor * spacing;
}

std::size_t zebCorrectionHistory::sampleCount() const {
  std::size_t n = 0;
  for (const t_stream& s : streams)
    for (const t_track& t : s.tracks) n += t.count;
  return n;
}
