/*
 * Queues finished records under a lock until another thread takes them all in one swap, and
 * appends received input to an optional copy on disk. The wake-up signal goes out only when a push
 * finds the queue empty, so its receiver must call takeRecords each time.
 */
#include "ephsource.h"

#include <QFile>

#include "eph.h"
#include "outputfile.h"

t_ephSource::t_ephSource(QObject* parent) : t_source(parent) {}

t_ephSource::~t_ephSource() = default;

std::vector<t_ephSource::t_record> t_ephSource::takeRecords() {
  std::vector<t_record> records;
  QMutexLocker lock(&queueMutex);
  records.swap(queue);
  return records;
}

uint64_t t_ephSource::dropped() const {
  QMutexLocker lock(&queueMutex);
  return droppedRecords;
}

void t_ephSource::deliver(std::unique_ptr<t_eph> eph, int bytes) {
  if (!eph) return;
  bool first = false;
  {
    QMutexLocker lock(&queueMutex);
    // A record refused here also stays out of the status's record count, since countRecord comes
    // later.
    if (queue.size() >= kMaxQueued) {
      ++droppedRecords;
      return;
    }
    first = queue.empty();
    queue.push_back({std::move(eph), bytes});
  }
  countRecord();
  if (first) emit recordsReady();
}

void t_ephSource::openEcho(const QString& path) {
  echoPath = path;
  echoFile = openOutputFile(path);
}

void t_ephSource::writeEcho(const char* data, qint64 size) {
  if (echoPath.isEmpty()) return;
  if (echoReopen.exchange(false, std::memory_order_relaxed)) {
    auto file = std::make_unique<QFile>(echoPath);
    // The old file is closed before its path is opened again.
    echoFile.reset();
    echoLost = !file->open(QIODevice::WriteOnly | QIODevice::Unbuffered | QIODevice::Append);
    if (!echoLost) echoFile = std::move(file);
  }
  // A copy that could not be opened at the start is none, not a failure;
  // one lost on a reopen fails every write until the next reopen.
  if (echoFile ? !writeWhole(*echoFile, data, size) : echoLost)
    echoFailures.fetch_add(1, std::memory_order_relaxed);
}
