/*
 * Counts each epoch before passing it on, so one that finds no handler still counts; a queued
 * epoch looks the handler up when it runs.
 */
#include "precisesource.h"

#include <QThread>

t_preciseSource::t_preciseSource(QObject* parent) : t_source(parent) {}

t_preciseSource::~t_preciseSource() = default;

void t_preciseSource::handOn(const t_epochRecord& epoch) {
  countRecord();
  if (QThread::currentThread() == thread()) {
    if (epochHandler) epochHandler(epoch);
    return;
  }
  QMetaObject::invokeMethod(
      this,
      [this, epoch] {
        if (epochHandler) epochHandler(epoch);
      },
      Qt::QueuedConnection);
}
