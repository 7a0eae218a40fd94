#pragma once

// A source of broadcast ephemeris records: the RINEX record reader today,
// RTCM 3 ephemeris streams next. The engine may run several at once; each
// hands its records over one at a time, owned, through a queue that the
// engine empties in its own thread when recordsReady reaches it. The queue
// is the only thing shared with a source that works in its own thread, and
// its lock is held only to push or to swap the queue.

#include <QString>
#include <atomic>
#include <memory>
#include <vector>

#include "source.h"

class QFile;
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
  // Any thread (log rotation): the copy of the input (ephEcho) is closed
  // and opened again at its path, continued, just before its next write,
  // in the thread that writes it; so nothing written after the call goes to
  // a file renamed meanwhile.
  void reopenEcho() { echoReopen.store(true, std::memory_order_relaxed); }
  // Any thread: writes to the copy that failed.
  uint64_t echoWriteErrors() const { return echoFailures.load(std::memory_order_relaxed); }

 signals:
  // The queue was empty and holds a record now: one wake-up per burst.
  void recordsReady();

 protected:
  // Any thread: one complete record.
  void deliver(std::unique_ptr<t_eph> eph, int bytes);
  // In the constructor: the copy of the input at path (empty: none), opened
  // by the fileAppend rule; a file that cannot be opened is no copy.
  void openEcho(const QString& path);
  bool echoing() const { return !echoPath.isEmpty(); }
  // In the one thread that receives: bytes for the copy, written whole or
  // not at all.
  void writeEcho(const char* data, qint64 size);

 private:
  mutable QMutex queueMutex;  // guards queue and droppedRecords
  std::vector<t_record> queue;
  uint64_t droppedRecords{};
  // The copy belongs to the receiving thread; reopenEcho only raises the flag.
  QString echoPath;
  std::unique_ptr<QFile> echoFile;
  bool echoLost{};  // the last reopen failed
  std::atomic<bool> echoReopen{false};
  std::atomic<uint64_t> echoFailures{0};
};
