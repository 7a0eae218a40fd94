#pragma once

// The precise source of an upstream state-space stream: an analysis centre's
// RTCM SSR or IGS SSR corrections downloaded from an NTRIP caster, assembled
// into epochs and turned back into precise orbits and clocks against the
// engine's ephemeris table (rebuild.h). Each rebuilt epoch goes to the engine
// like a clock-port epoch.
//
// Lives and works in the engine thread: the download client and the timers
// are driven by its event loop, nothing blocks, so stop() ends it at once.
// An epoch ends at the first message of a later epoch time, or settleMs
// after the last bytes of the epoch arrived (0: once the bytes that arrived
// are used up).
//
// What is left out is counted (status, metrics) and reported in at most one
// activity line a minute, so that a stream that keeps naming sets the table
// does not hold cannot flood the log.

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

#include "ntripclient.h"
#include "precisesource.h"
#include "rebuild.h"
#include "upstream.h"

class t_ephTable;

class t_upstreamSource : public t_preciseSource {
  Q_OBJECT
 public:
  struct t_options {
    int settleMs{10};          // [ms]
    t_rebuildOptions rebuild;  // the antenna file is not owned
    // A GPS time [s since the GPS epoch] near the messages' epochs, which
    // resolves their week and day; null: the system clock.
    std::function<double()> referenceTime;
  };

  // table: the engine's, read at every epoch; readSettings is called at every
  // connection attempt.
  t_upstreamSource(const t_ephTable& table, std::function<t_ntripClientSettings()> readSettings,
                   const t_options& options, QObject* parent = nullptr);
  ~t_upstreamSource() override;

  void start() override;
  // Closes the connection; an epoch still being collected is dropped.
  void stop() override;
  t_counters counters() const override { return count; }

  const SsrUpstreamDecoder& decoder() const { return upstream; }
  const t_rebuildCounts& rebuildCounts() const { return rebuilt; }

  // Takes stream bytes as the download client delivers them; gpsTime
  // resolves the messages' epoch times. Public for the tests.
  void takeBytes(const QByteArray& data, double gpsTime);

 private:
  void onClientState(t_ntripClient::t_state state);
  void onSettled();
  void handOnEpoch(const SsrUpstreamEpoch& epoch);
  void reportMinute();

  const t_ephTable& table;
  t_options options;
  std::unique_ptr<t_ntripClient> client;
  SsrUpstreamDecoder upstream;
  QTimer settleTimer{this};
  QTimer reportTimer{this};
  t_rebuildCounts rebuilt;
  t_epochRecord record;
  t_counters count;
  bool running{};

  // Counts at the last minute's report.
  struct t_reported {
    uint64_t unknownSet{}, noGeometry{}, clockWithoutOrbit{}, orbitWithoutClock{}, late{},
        malformed{}, skipped{}, badFrames{};
  } reported;
};
