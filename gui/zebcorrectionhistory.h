#pragma once

// The last hour of every satellite's corrections, per stream, for the
// correction plot: one ring buffer per satellite, bounded in points and in
// time, so that months of running never grow it; and the stream's outages,
// the pauses between its epochs longer than its epoch spacing allows.

#include <QString>
#include <array>
#include <cstddef>
#include <vector>

#include "settings.h"
#include "status.h"

enum t_plotComponent : int { kRadial = 0, kAlong = 1, kCross = 2, kClock = 3, kComponentCount = 4 };

struct t_plotSample {
  double time{};                          // [s] GPS time since 1980-01-06 (week * 604800 + seconds)
  std::array<float, kComponentCount> value{};  // [m] radial, along, cross, clock
  int iod{};                              // issue of data of the broadcast set referred to
};

// A pause of a stream's epochs: the last epoch before it and the first after.
struct t_plotGap {
  double from{};  // [s] GPS time, as t_plotSample::time
  double to{};    // [s]
};

class zebCorrectionHistory {
 public:
  static constexpr std::size_t kCapacity = 3600;  // points per satellite: an hour at 1 s
  static constexpr double kSpanSeconds = 3600.0;  // [s] time shown and kept
  static constexpr int kStreams = zebSettings::kMaxStreams;
  // A pause longer than this many epoch spacings is an outage (one missing
  // epoch at 1 s makes a pause of 2 s).
  static constexpr double kGapFactor = 1.5;

  // One satellite of one stream, oldest sample first.
  class t_track {
   public:
    QString name;  // "G05"
    char system{};
    int number{};
    std::size_t size() const { return count; }
    const t_plotSample& at(std::size_t i) const { return ring[(start + i) % ring.size()]; }
    const t_plotSample& newest() const { return at(count - 1); }
    // Index of the first sample at or after time (size() if none).
    std::size_t lowerBound(double time) const;
    // Sample i refers to another broadcast set than the sample before it.
    bool setChangeAt(std::size_t i) const { return i > 0 && at(i).iod != at(i - 1).iod; }

   private:
    friend class zebCorrectionHistory;
    void push(const t_plotSample& sample);
    void dropBefore(double time);
    std::vector<t_plotSample> ring;
    std::size_t start{};
    std::size_t count{};
  };

  // Adds the last epoch of every stream of a summary. A summary that repeats
  // a stream's epoch (they are also sent on caster state changes) adds
  // nothing; an epoch more than an hour before the newest one starts that
  // stream's history afresh (a new run or a replay). A pause since the
  // stream's epoch before of more than kGapFactor spacings is an outage; the
  // spacing is that of the last two epochs without one between them, or a
  // longer one met twice in a row (the epoch rate changed).
  void append(const t_engineSummary& summary);
  void append(int stream, double time, const std::vector<t_satCorrection>& corrections);
  void clear();

  // Tracks of a stream (1..kStreams) that hold samples, in satellite order.
  std::vector<const t_track*> tracks(int stream, char system) const;
  const t_track* track(int stream, const QString& name) const;
  double newestTime(int stream) const;  // [s], 0: none
  // [s] spacing of the stream's epochs, 0: not known yet.
  double interval(int stream) const;
  // The stream's outages within the last hour, oldest first.
  const std::vector<t_plotGap>& gaps(int stream) const;
  // The satellite missed epochs between its samples i - 1 and i, at the
  // stream's spacing.
  bool outageBefore(int stream, const t_track& track, std::size_t i) const;
  std::size_t sampleCount() const;

 private:
  struct t_stream {
    std::vector<t_track> tracks;  // sorted by name
    double newest{};
    double interval{};            // [s] spacing of the epochs, 0: not known yet
    double pause{};               // [s] the pause before the newest epoch
    std::vector<t_plotGap> gaps;  // at most kCapacity, within the last hour
  };
  std::array<t_stream, kStreams> streams;
};
