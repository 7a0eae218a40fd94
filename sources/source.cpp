/*
 * Keeps an input's status under one mutex, so a reader gets a consistent copy while other threads
 * update it. Connects and losses are derived from the state transitions.
 */
#include "source.h"

#include <QDateTime>

t_source::t_source(QObject* parent) : QObject(parent) {
  sourceStatus.sinceMs = QDateTime::currentMSecsSinceEpoch();
}

t_source::~t_source() = default;

t_sourceStatus t_source::status() const {
  QMutexLocker lock(&statusMutex);
  return sourceStatus;
}

void t_source::setState(t_sourceState state, const QString& peer) {
  {
    QMutexLocker lock(&statusMutex);
    // A repeated state leaves sinceMs at the time it began.
    if (sourceStatus.state == state && sourceStatus.peer == peer) return;
    const bool wasConnected = sourceStatus.state == t_sourceState::connected;
    // Going from one connected peer straight to another counts a connect but no loss; connected to
    // off counts neither.
    if (state == t_sourceState::connected && (!wasConnected || sourceStatus.peer != peer))
      ++sourceStatus.connects;
    if (wasConnected && (state == t_sourceState::connecting || state == t_sourceState::waiting))
      ++sourceStatus.losses;
    sourceStatus.state = state;
    sourceStatus.peer = peer;
    sourceStatus.sinceMs = QDateTime::currentMSecsSinceEpoch();
  }
  emit statusChanged();
}

void t_source::countRecord() {
  QMutexLocker lock(&statusMutex);
  ++sourceStatus.records;
}

void t_source::countBytes(qint64 bytes) {
  if (bytes <= 0) return;
  QMutexLocker lock(&statusMutex);
  sourceStatus.bytes += uint64_t(bytes);
}

void t_source::countFailure() {
  QMutexLocker lock(&statusMutex);
  ++sourceStatus.failures;
}
