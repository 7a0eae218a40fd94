#include "source.h"

#include <QDateTime>

t_source::t_source(QObject* parent) : QObject(parent) {
  _status.sinceMs = QDateTime::currentMSecsSinceEpoch();
}

t_source::~t_source() = default;

t_sourceStatus t_source::status() const {
  QMutexLocker lock(&statusMutex);
  return _status;
}

void t_source::setState(t_sourceState state, const QString& peer) {
  {
    QMutexLocker lock(&statusMutex);
    if (_status.state == state && _status.peer == peer) return;
    _status.state = state;
    _status.peer = peer;
    _status.sinceMs = QDateTime::currentMSecsSinceEpoch();
  }
  emit statusChanged();
}

void t_source::countRecord() {
  QMutexLocker lock(&statusMutex);
  ++_status.records;
}

void t_source::countBytes(qint64 bytes) {
  if (bytes <= 0) return;
  QMutexLocker lock(&statusMutex);
  _status.bytes += uint64_t(bytes);
}

void t_source::countFailure() {
  QMutexLocker lock(&statusMutex);
  ++_status.failures;
}
