#include "settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QThread>
#include <QRegularExpression>
#include <QTimer>
#include <atomic>
#include <qt6keychain/keychain.h>

namespace zebSettings {

namespace {

// Written only by useStoreFile(), before any other thread exists; thread
// creation orders that write before every read.
QString& selectedFile() {
  static QString path;
  return path;
}

QSettings store() {
  const QString& file = selectedFile();
  if (!file.isEmpty()) return QSettings(file, QSettings::NativeFormat);
  return QSettings(kOrganisation, kApplication);
}

constexpr int kKeychainTimeoutMs = 3000;
constexpr qint64 kMaxCredentialBytes = 4096;  // a password, not a file to slurp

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

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

bool isPasswordKey(const QString& key) { return secretKeys().contains(key); }

// Before a password goes into the settings file: the file exists, and only
// its owner may read it, before the secret is in it. QSettings writes through
// a new file that takes over the old one's permissions; protectStore() after
// the write covers a toolkit that does not.
void prepareOwnerOnlyFile() {
  const QString path = store().fileName();
  const QFileInfo info(path);
  if (!info.isAbsolute()) return;  // not a file (the registry on Windows)
  if (!info.exists()) {
    QDir().mkpath(info.absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return;
  }
  QFile::setPermissions(path, kOwnerOnly);
}

}  // namespace

void useStoreFile(const QString& path) { selectedFile() = path; }

QString storeFileName() { return store().fileName(); }

QStringList optionKeys() {
  return {"proxyHost", "proxyPort", "logFile", "fileAppend", "refSys_1", "refSys_2",
          "inpEcho", "ephHost", "ephPort", "ephEcho", "clkPort", "outHost1",
          "outPort1", "outHost2", "outPort2", "mountpoint_1", "mountpoint_2",
          "outFile_1", "outFile_2", "password1", "password2", "ntripVersion_1",
          "ntripVersion_2", "user_1", "user_2", "tls_1", "tls_2", "tlsCaFile_1", "tlsCaFile_2",
          "rnxPath", "rnxIntr",
          "rnxSampl", "sp3Path", "sp3Intr", "sp3Sampl"};
}

QStringList addedOptionKeys() {
  return {"clkAllow",   "format_1",   "format_2",  "ssrProvider", "ssrSolution",
          "ssrIod",     "ssrUra",     "antexFile", "iodDelay",    "clkSettle",
          "ephTimeout", "metricsPort", "metricsAllow",
          "ephSource", "ephMountpoint", "ephUser", "ephPassword", "ephNtripVersion", "ephTls",
          "ephTlsCaFile", "eph2Source", "eph2Host", "eph2Port", "eph2Mountpoint", "eph2User",
          "eph2Password", "eph2NtripVersion", "eph2Tls", "eph2TlsCaFile",
          "preciseSource", "preciseHost", "precisePort", "preciseMountpoint", "preciseUser",
          "precisePassword", "preciseNtripVersion", "preciseTls", "preciseTlsCaFile",
          "preciseReference"};
}

QString readText(const QString& key) {
  const QVariant value = store().value(key);
  // A hand-written value with a comma outside quotes ("10.0.0.0/8,
  // 192.168.1.20") comes back from the INI reader as a list, which would
  // read as empty: it is the text as written, in the form the window saves.
  if (value.userType() == QMetaType::QStringList)
    return value.toStringList().join(QStringLiteral(", "));
  return value.toString();
}

int readInt(const QString& key) {
  bool ok = false;
  const int value = store().value(key).toString().toInt(&ok, 10);
  return ok ? value : 0;
}

bool appendFiles() { return readInt(QStringLiteral("fileAppend")) == 2; }

int readPort(const QString& key, QString* problem) {
  const QString text = readText(key).trimmed();
  bool ok = false;
  const qlonglong value = text.toLongLong(&ok, 10);
  if (!ok) {
    // Not a number at all is 0 by the integer rule; digits beyond the range
    // of a long long are still a number outside the port range.
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
    if (!digits.match(text).hasMatch()) return 0;
  } else if (value >= 0 && value <= 65535) {
    return int(value);
  }
  if (problem)
    *problem = QStringLiteral("%1: %2 is not a port number (1-65535), ignored").arg(key, text.left(40));
  return -1;
}

void writeValue(const QString& key, const QVariant& value) {
  const bool secret = isPasswordKey(key) && !value.toString().isEmpty();
  if (secret) prepareOwnerOnlyFile();
  store().setValue(key, value);
  if (secret) protectStore();
}

void removeValues(const QStringList& keys) {
  QSettings settings = store();
  for (const QString& key : keys)
    if (settings.contains(key)) settings.remove(key);
}

bool protectStore() {
  const QSettings settings = store();
  bool holdsPassword = false;
  for (const QString& key : secretKeys())
    holdsPassword = holdsPassword || !settings.value(key).toString().isEmpty();
  const QString path = settings.fileName();
  if (holdsPassword && QFileInfo(path).isAbsolute() && QFileInfo::exists(path))
    QFile::setPermissions(path, kOwnerOnly);
  return holdsPassword;
}

QString passwordKey(int index) { return QStringLiteral("password%1").arg(index); }

QStringList secretKeys() {
  QStringList keys;
  for (int index = 1; index <= kMaxStreams; ++index) keys << passwordKey(index);
  return keys << QStringLiteral("ephPassword") << QStringLiteral("eph2Password")
              << QStringLiteral("precisePassword");
}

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

QString readPassword(int index) { return readSecret(passwordKey(index)); }

bool writePassword(int index, const QString& password) {
  return writeSecret(passwordKey(index), password);
}

QString readSecret(const QString& key) {
  if (!isPasswordKey(key)) return QString();
  // A service has no credential store of its own; systemd hands a secret
  // over as a file in $CREDENTIALS_DIRECTORY (LoadCredential=), readable by
  // this process only.
  const QString credentials = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
  if (!credentials.isEmpty()) {
    QFile file(credentials + QLatin1Char('/') + key);
    if (file.open(QIODevice::ReadOnly)) {
      QByteArray secret = file.read(kMaxCredentialBytes);
      while (secret.endsWith('\n') || secret.endsWith('\r')) secret.chop(1);
      return QString::fromUtf8(secret);
    }
  }
  if (credentialStoreAvailable()) {
    QKeychain::ReadPasswordJob job(QString::fromLatin1(kApplication));
    job.setKey(key);
    if (runJob(job)) return job.textData();
  }
  const QString plain = readText(key);
  if (!plain.isEmpty()) protectStore();  // a file written before the rule
  return plain;
}

bool writeSecret(const QString& key, const QString& password) {
  if (!isPasswordKey(key)) return false;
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
