#include "zeb.h"

#include <QCoreApplication>
#include <QMetaType>
#include <QNetworkProxy>

#include "eph.h"
#include "handover.h"
#include "settings.h"
#include "zebeph.h"

t_zeb::t_zeb(QObject* parent) : QThread(parent) {
  qRegisterMetaType<t_eph*>("t_eph*");
  qRegisterMetaType<t_engineSummary>("t_engineSummary");

  // Every outgoing connection (ephemeris server, casters) follows the
  // application proxy; the clock port gets none.
  const QString proxyHost = zebSettings::readText(QStringLiteral("proxyHost"));
  QString problem;
  const int proxyPort = zebSettings::readPort(QStringLiteral("proxyPort"), &problem);
  config = readEngineConfig();
  if (!proxyHost.isEmpty() && proxyPort > 0) {
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::Socks5Proxy, proxyHost, quint16(proxyPort)));
  } else {
    if (!proxyHost.isEmpty())
      config.notes << "Settings: " +
                          (problem.isEmpty() ? QByteArrayLiteral("proxyPort 0 names no port")
                                             : problem.toUtf8()) +
                          ", no proxy used";
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
  }

  ephReader = std::make_unique<t_zebeph>(nullptr);
}

t_zeb::~t_zeb() {
  requestStop();
  wait();
  stopEphemerisReader();
  // Records queued to this object are owned from the moment they were sent.
  if (QCoreApplication::instance() && thread() == QThread::currentThread())
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  for (auto& [record, bytes] : earlyRecords) delete record;
  earlyRecords.clear();
}

void t_zeb::requestStop() {
  requestInterruption();
  quit();
}

void t_zeb::stopEphemerisReader() {
  std::unique_ptr<t_zebeph> reader;
  {
    QMutexLocker lock(&readerMutex);
    readerStopped = true;
    reader = std::move(ephReader);
  }
  if (!reader) return;
  reader->requestStop();
  reader->wait();
}

void t_zeb::slotNewEph(t_eph* ep, int nBytes) {
  if (ep) markHandedOver(ep);
  QMutexLocker lock(&coreMutex);
  if (!core) {
    earlyRecords.emplace_back(ep, nBytes);
    return;
  }
  t_engineCore* target = core;
  QMetaObject::invokeMethod(
      target, [target, ep, nBytes] { target->slotNewEph(ep, nBytes); }, Qt::QueuedConnection);
}

void t_zeb::reopenFiles() {
  QMutexLocker lock(&coreMutex);
  if (!core) return;
  t_engineCore* target = core;
  QMetaObject::invokeMethod(target, [target] { target->reopenFiles(); }, Qt::QueuedConnection);
}

void t_zeb::slotMessage(const QByteArray msg) { forwardLine(false, msg); }

void t_zeb::slotError(const QByteArray msg) { forwardLine(true, msg); }

void t_zeb::forwardLine(bool isError, const QByteArray& msg) {
  QMutexLocker lock(&coreMutex);
  if (!core) {
    if (isRunning()) earlyLines.emplace_back(isError, msg);
    return;
  }
  t_engineCore* target = core;
  QMetaObject::invokeMethod(
      target,
      [target, isError, msg] {
        if (isError)
          target->slotError(msg);
        else
          target->slotMessage(msg);
      },
      Qt::QueuedConnection);
}

void t_zeb::run() {
  auto run = std::make_unique<t_engineCore>(
      config, [this] { stopEphemerisReader(); }, stopReaderOnError);
  t_engineCore* const runCore = run.get();
  // Signal to signal: emitted in the engine thread, delivered to the
  // engine's receivers as they connected (queued across threads).
  connect(runCore, &t_engineCore::newClkBytes, this, &t_zeb::newClkBytes, Qt::DirectConnection);
  connect(runCore, &t_engineCore::newEphBytes, this, &t_zeb::newEphBytes, Qt::DirectConnection);
  connect(runCore, &t_engineCore::newOutBytes1, this, &t_zeb::newOutBytes1, Qt::DirectConnection);
  connect(runCore, &t_engineCore::newOutBytes2, this, &t_zeb::newOutBytes2, Qt::DirectConnection);
  connect(runCore, &t_engineCore::newMessage, this, &t_zeb::newMessage, Qt::DirectConnection);
  connect(runCore, &t_engineCore::error, this, &t_zeb::error, Qt::DirectConnection);
  connect(runCore, &t_engineCore::newSummary, this, &t_zeb::newSummary, Qt::DirectConnection);
  connect(runCore, &t_engineCore::setupFailed, this, &t_zeb::setupFailed, Qt::DirectConnection);
  listeningPort = runCore->clockPort();
  runCore->begin();

  std::vector<std::pair<t_eph*, int>> early;
  std::vector<std::pair<bool, QByteArray>> lines;
  {
    QMutexLocker lock(&coreMutex);
    core = runCore;
    early.swap(earlyRecords);
    lines.swap(earlyLines);
  }
  for (auto& [record, bytes] : early) runCore->slotNewEph(record, bytes);
  for (auto& [isError, line] : lines) {
    if (isError)
      runCore->slotError(line);
    else
      runCore->slotMessage(line);
  }

  {
    QMutexLocker lock(&readerMutex);
    if (!readerStopped && ephReader) {
      connect(ephReader.get(), &t_zebeph::newEph, runCore, &t_engineCore::slotNewEph);
      connect(ephReader.get(), &t_zebeph::newMessage, runCore, &t_engineCore::slotMessage);
      connect(ephReader.get(), &t_zebeph::error, runCore, &t_engineCore::slotError);
      ephReader->start(QThread::InheritPriority);
    }
  }

  if (!isInterruptionRequested()) exec();

  runCore->finish();
  // A run is never restarted: the reader ends with it, and the records it
  // queued before it ended are owned, so they are delivered into the table
  // (deleted with it) instead of being lost.
  stopEphemerisReader();
  {
    QMutexLocker lock(&coreMutex);
    core = nullptr;
  }
  QCoreApplication::sendPostedEvents(runCore, QEvent::MetaCall);
  runCore->logStop();
  run.reset();
  listeningPort = 0;
}
