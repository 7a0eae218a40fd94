#pragma once

// A source of precise orbits and clocks, epoch by epoch: the clock and orbit
// port today, an upstream state-space stream next. Each epoch reaches the
// engine's handler in the engine thread, in order; a source that works in
// a thread of its own hands its epochs over as copies through the engine
// thread's event loop.

#include <functional>

#include "epochrecord.h"
#include "source.h"

class t_preciseSource : public t_source {
  Q_OBJECT
 public:
  using t_epochHandler = std::function<void(const t_epochRecord&)>;

  // What the source saw of its input, for the status.
  struct t_counters {
    quint64 epochsReceived{};  // epochs announced by the input
    quint64 epochsHandedOn{};  // epoch records handed to the engine
    quint64 epochsMerged{};    // late satellites handed on under their epoch's time
    quint64 epochsLost{};      // satellites that arrived without any epoch
    quint64 duplicateLines{};  // a satellite listed twice in one epoch (the last one kept)
    quint64 echoWriteErrors{};  // writes to the input copy that failed
  };

  explicit t_preciseSource(QObject* parent = nullptr);
  ~t_preciseSource() override;

  // Set before start(); called in the engine thread for every epoch.
  void setEpochHandler(t_epochHandler handler) { epochHandler = std::move(handler); }
  // Engine thread.
  virtual t_counters counters() const = 0;

 signals:
  // [bytes] read from the input, for the window's byte counter.
  void newBytes(int nBytes);

 protected:
  // One complete epoch. In the engine thread the handler runs at once;
  // from any other thread a copy is queued to it.
  void handOn(const t_epochRecord& epoch);

 private:
  t_epochHandler epochHandler;
};
