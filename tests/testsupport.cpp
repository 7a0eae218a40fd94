#include "testsupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <QSettings>
#include <QTcpServer>
#include <QTest>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "handover.h"

namespace testsupport {

QString dataDir() {
  QString dir = qEnvironmentVariable("ZEB_TEST_DATA");
  if (dir.isEmpty()) dir = QString::fromUtf8(ZEB_DEFAULT_DATA);
  return QDir(dir).exists() ? QDir(dir).absolutePath() : QString();
}

TempSettings::TempSettings(const QVariantMap& values) {
  hadXdg = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
  oldXdg = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
  // QSettings resolves XDG_CONFIG_HOME only once per process; set the path
  // explicitly so that every TempSettings of a test executable is a new store.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
  for (auto it = values.begin(); it != values.end(); ++it) set(it.key(), it.value());
}

TempSettings::~TempSettings() {
  if (hadXdg)
    qputenv("XDG_CONFIG_HOME", oldXdg);
  else
    qunsetenv("XDG_CONFIG_HOME");
}

void TempSettings::set(const QString& key, const QVariant& value) {
  QSettings("Quelm", "Quelm_NTRIP_Server").setValue(key, value);
}

QString TempSettings::configFile() const {
  return dir.path() + QStringLiteral("/Quelm/Quelm_NTRIP_Server.conf");
}

namespace {

std::mutex warningMutex;
QStringList recordedWarnings;
QtMessageHandler previousHandler{};

void recordWarning(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  std::lock_guard<std::mutex> lock(warningMutex);
  recordedWarnings << text;
}

}  // namespace

QtWarnings::QtWarnings() {
  {
    std::lock_guard<std::mutex> lock(warningMutex);
    recordedWarnings.clear();
  }
  previousHandler = qInstallMessageHandler(recordWarning);
}

QtWarnings::~QtWarnings() { qInstallMessageHandler(previousHandler); }

QStringList QtWarnings::warnings() const {
  std::lock_guard<std::mutex> lock(warningMutex);
  return recordedWarnings;
}

namespace {

// Deletes the application after the last test, while the program's statics
// still live. Left to the end of the process instead, Qt's host-name lookup
// manager (an application static) goes at exit with the application still
// there: a lookup that a stopped socket left queued in its thread pool then
// starts, finds the manager gone and crashes the process after every test
// has passed. Deleted with the application, the manager first waits for its
// lookups.
class ApplicationEnd : public ::testing::Environment {
 public:
  void TearDown() override { delete QCoreApplication::instance(); }
};

}  // namespace

void ensureApplication() {
  static bool endRegistered = false;
  if (!endRegistered) {
    endRegistered = true;
    ::testing::AddGlobalTestEnvironment(new ApplicationEnd);
  }
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "zeb_test";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QTest::qWait(5);
  }
  return true;
}

quint16 freePort() {
  QTcpServer probe;
  probe.setProxy(QNetworkProxy::NoProxy);
  probe.listen(QHostAddress::Any, 0);
  return probe.serverPort();
}

quint16 reservedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  const int on = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t length = sizeof address;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return 0;
  }
  return ntohs(address.sin_port);  // fd stays open: the reservation
}

QByteArray fileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void runBlocking(QObject* target, const std::function<void()>& task) {
  int toTask = 0;
  int toCaller = 0;
  markHandedOver(&toTask);
  QMetaObject::invokeMethod(
      target,
      [&] {
        markTakenOver(&toTask);
        task();
        markHandedOver(&toCaller);
      },
      Qt::BlockingQueuedConnection);
  markTakenOver(&toCaller);
}

}  // namespace testsupport
