#include "ephsource.h"

#include "eph.h"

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
