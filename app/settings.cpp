#include "settings.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <qt6keychain/keychain.h>

namespace zebSettings {

namespace {

QSettings store() { return QSettings(kOrganisation, kApplication); }

constexpr int kKeychainTimeoutMs = 3000;

// Runs a keychain job to its end in the calling thread. The wait is sliced
// so that a stop request of the calling thread ends it promptly.
bool runJob(QKeychain::Job& job) {
  job.setAutoDelete(false);
  QEventLoop loop;
  bool done = false;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
    done = true;
    loop.quit();
  });
  QTimer tick;
  int waited = 0;
  QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
    waited += 10;
    if (waited >= kKeychainTimeoutMs || QThread::currentThread()->isInterruptionRequested())
      loop.quit();
  });
  tick.start(10);
  job.start();
  if (!done) loop.exec();
  return done && job.error() == QKeychain::NoError;
}

std::atomic<int> storeState{-1};  // -1 unknown, 0 unreachable, 1 reachable

}  // namespace

QStringList optionKeys() {
  return {"proxyHost", "proxyPort", "logFile", "fileAppend", "refSys_1", "refSys_2",
          "inpEcho", "ephHost", "ephPort", "ephEcho", "ephTimeout", "clkPort", "outHost1",
          "outPort1", "outHost2", "outPort2", "mountpoint_1", "mountpoint_2",
          "outFile_1", "outFile_2", "password1", "password2", "rnxPath", "rnxIntr",
          "rnxSampl", "sp3Path", "sp3Intr", "sp3Sampl"};
}

QString readText(const QString& key) { return store().value(key).toString(); }

int readInt(const QString& key) {
  bool ok = false;
  const int value = store().value(key).toString().toInt(&ok, 10);
  return ok ? value : 0;
}

bool appendFiles() { return readInt(QStringLiteral("fileAppend")) == 2; }

void writeValue(const QString& key, const QVariant& value) { store().setValue(key, value); }

QString passwordKey(int index) { return QStringLiteral("password%1").arg(index); }

bool credentialStoreAvailable() {
  int state = storeState.load();
  if (state < 0) {
    if (!QCoreApplication::instance()) return false;
    QKeychain::ReadPasswordJob probe(QString::fromLatin1(kApplication));
    probe.setKey(QStringLiteral("zeb-probe"));
    // A job that never finished also reports NoError: only an answer counts.
    const bool answered = runJob(probe) || probe.error() != QKeychain::NoError;
    if (!answered && QThread::currentThread()->isInterruptionRequested())
      return false;  // cut short by a stop: probe again next time
    const bool reachable = answered && (probe.error() == QKeychain::NoError ||
                                        probe.error() == QKeychain::EntryNotFound);
    state = reachable ? 1 : 0;
    storeState.store(state);
  }
  return state == 1;
}

QString readPassword(int index) {
  const QString key = passwordKey(index);
  if (credentialStoreAvailable()) {
    QKeychain::ReadPasswordJob job(QString::fromLatin1(kApplication));
    job.setKey(key);
    if (runJob(job)) return job.textData();
  }
  return readText(key);
}

bool writePassword(int index, const QString& password) {
  const QString key = passwordKey(index);
  if (credentialStoreAvailable()) {
    QKeychain::WritePasswordJob job(QString::fromLatin1(kApplication));
    job.setKey(key);
    job.setTextData(password);
    if (runJob(job)) {
      store().remove(key);  // the secret must not stay in the plain file
      return true;
    }
  }
  writeValue(key, password);
  return false;
}

}  // namespace zebSettings
