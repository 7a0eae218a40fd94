#include "zeb.h"

#include <QCoreApplication>
#include <QMetaType>
#include <QNetworkProxy>

#include "eph.h"
#include "enginecore.h"
#include "handover.h"
#include "settings.h"

t_zeb::t_zeb(QObject* parent) : QThread(parent) {
  qRegisterMetaType<t_eph*>("t_eph*");
  qRegisterMetaType<t_engineSummary>("t_engineSummary");

  // Every outgoing connection (ephemeris server, casters) follows the
  // application proxy; the clock port gets none.
  const QString proxyHost = zebSettings::readText(QStringLiteral("proxyHost"));
  QString problem;
  const int proxyPort = zebSettings::readPort(QStringLiteral("proxyPort"), &problem);
  t_engineConfig config = readEngineConfig();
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

  engineCore = std::make_unique<t_engineCore>(config);
  engineCore->moveToThread(this);
  // The first event of the engine thread: ports, sources, first attempts.
  QMetaObject::invokeMethod(engineCore.get(), &t_engineCore::begin, Qt::QueuedConnection);
}

t_zeb::~t_zeb() {
  requestStop();
  wait();
  markTakenOver(this);  // the end of run(), across QThread::wait
  // Calls queued to this object pass their records on to the core, and the
  // core, handed back after its run, takes them into its table (deleted with
  // it). A core whose thread never ran was never begun: it holds no socket,
  // no timer runs, and the calls still queued to it are dropped with it,
  // the records they own included.
  if (QCoreApplication::instance() && thread() == QThread::currentThread()) {
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    if (engineCore->thread() == QThread::currentThread())
      QCoreApplication::sendPostedEvents(engineCore.get(), QEvent::MetaCall);
  }
  engineCore.reset();
}

void t_zeb::requestStop() {
  requestInterruption();
  quit();
}

void t_zeb::setStopReaderOnError(bool stop) { engineCore->setStopSourcesOnError(stop); }

quint16 t_zeb::clockPort() const { return engineCore->clockPort(); }

void t_zeb::slotNewEph(t_eph* ep, int nBytes) {
  t_engineCore* const target = engineCore.get();
  markHandedOver(ep);
  QMetaObject::invokeMethod(
      target,
      [target, record = std::unique_ptr<t_eph>(ep), nBytes]() mutable {
        markTakenOver(record.get());
        target->takeEph(std::move(record), nBytes);
      },
      Qt::QueuedConnection);
}

void t_zeb::reopenFiles() {
  t_engineCore* const target = engineCore.get();
  QMetaObject::invokeMethod(target, [target] { target->reopenFiles(); }, Qt::QueuedConnection);
}

void t_zeb::slotMessage(const QByteArray msg) {
  t_engineCore* const target = engineCore.get();
  QMetaObject::invokeMethod(
      target, [target, msg] { target->slotMessage(msg); }, Qt::QueuedConnection);
}

void t_zeb::slotError(const QByteArray msg) {
  t_engineCore* const target = engineCore.get();
  QMetaObject::invokeMethod(
      target, [target, msg] { target->slotError(msg); }, Qt::QueuedConnection);
}

void t_zeb::run() {
  if (!isInterruptionRequested()) exec();
  // The sockets and timers of the run were made in this thread and end here.
  engineCore->finish();
  // What was queued before the end is still handled (records are owned and
  // go into the table); nothing is started again after finish().
  QCoreApplication::sendPostedEvents(engineCore.get(), QEvent::MetaCall);
  engineCore->logStop();
  // Handed back to the owner's thread, which deletes it.
  engineCore->moveToThread(thread());
  markHandedOver(this);
}
