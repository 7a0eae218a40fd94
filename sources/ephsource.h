#pragma once

// A source of broadcast ephemeris records: the RINEX record reader today,
// RTCM 3 ephemeris streams next. The engine may run several at once; each
// hands its records over one at a time, owned, through a queue that the
// engine empties in its own thread when recordsReady reaches it. The queue
// is the only thing shared with a source that works in its own thread, and
// its lock is held only to push or to swap the queue.

#include <memory>
#include <vector>

#include "source.h"

class t_eph;

class t_ephSource : public t_source {
  Q_OBJECT
 public:
  struct t_record {
    std::unique_ptr<t_eph> eph;
    int bytes{};  // [bytes] of the record as received
  };

  // A stalled engine must not let a fast server grow memory: beyond this
  // many records not yet taken, new ones are dropped (and counted).
  static constexpr size_t kMaxQueued = 65536;

  explicit t_ephSource(QObject* parent = nullptr);
  ~t_ephSource() override;

  // Any thread: the records received since the last call, in arrival order;
  // the caller owns them.
  std::vector<t_record> takeRecords();
  // Records dropped because the queue was full.
  uint64_t dropped() const;

 signals:
  // The queue was empty and holds a record now: one wake-up per burst.
  void recordsReady();

 protected:
  // Any thread: one complete record.
  void deliver(std::unique_ptr<t_eph> eph, int bytes);

 private:
  mutable QMutex queueMutex;  // guards queue and droppedRecords
  std::vector<t_record> queue;
  uint64_t droppedRecords{};
};
