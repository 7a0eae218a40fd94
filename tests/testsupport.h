#pragma once

// Shared helpers of the test executables: a temporary settings store, the
// real-data folder, a QCoreApplication for tests that need Qt's event
// machinery, bounded waits, free ports, and the broadcast records that
// several modules' tests use. The helpers without Qt are in testdata.h.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>
#include <functional>
#include <memory>

namespace testsupport {

// How long a replay may take to listen [ms]: it reads and converts the whole
// day's navigation file first, about 20 s in a sanitizer build on a busy
// machine.
constexpr int kReplayStartMs = 90000;

// Folder of the real GNSS data (ZEB_TEST_DATA, default ../shared/data).
// Empty when it does not exist.
QString dataDir();

// Points the settings store at a fresh temporary folder (XDG_CONFIG_HOME) for
// the life of the object, and writes the given keys.
class TempSettings {
 public:
  explicit TempSettings(const QVariantMap& values = {});
  ~TempSettings();
  void set(const QString& key, const QVariant& value);
  QString path() const { return dir.path(); }
  QString configFile() const;

 private:
  QTemporaryDir dir;
  QByteArray oldXdg;
  bool hadXdg{};
};

// A QCoreApplication for the whole test executable: created on first use
// (or the one the executable made), deleted after its last test.
void ensureApplication();

// Handles this thread's events (QTest::qWait) until condition() holds or
// timeoutMs has passed; whether it held.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

// A TCP port that no one listened on a moment ago (any address, no proxy).
quint16 freePort();

// A TCP port held for this process until it ends: bound on every IPv4
// address with SO_REUSEADDR, never listening. No other bind or outgoing
// connection of the machine is given it, while a server that sets
// SO_REUSEADDR as well (every QTcpServer, so ZEB and the replay) can still
// listen on it. For a port a program is told before it listens, where a
// port from freePort() can be taken in between under parallel load.
quint16 reservedPort();

// The whole file; empty when it cannot be read.
QByteArray fileBytes(const QString& path);

// Runs task in the thread of target and waits until it has run (as
// Qt::BlockingQueuedConnection). That wait ends on a semaphore inside Qt,
// which ThreadSanitizer cannot see in a Qt that is not built with it: the
// task's writes are marked as handed back to the caller, and the caller's
// as handed to the task, so the checker sees the order that Qt guarantees.
void runBlocking(QObject* target, const std::function<void()>& task);

// Collects Qt's warnings (and worse) from every thread while it lives: a
// test that checks warnings().isEmpty() at its end fails on each one (a
// socket used after its close, a timer stopped from another thread).
class QtWarnings {
 public:
  QtWarnings();
  ~QtWarnings();
  QStringList warnings() const;
};

// Broadcast records in the layout the ephemeris server sends (RINEX 3
// navigation records without header) of 2008-07-22: GPS PRN 32 (toc 12:00,
// week 1489) and GLONASS slot 4 (08:15:14).
inline constexpr char kGpsG32Record[] =
    "G32 2008 07 22 12 00 00  3.08818183839e-04  2.72848410532e-12  0.00000000000e+00\n"
    "     1.10000000000e+01 -4.00312500000e+01  4.63269297026e-09  9.74027926504e-01\n"
    "    -2.19419598579e-06  1.39143558918e-02  8.25151801109e-06  5.15381674576e+03\n"
    "     2.16000000000e+05 -8.56816768646e-08 -3.26801342873e-02 -2.94297933578e-07\n"
    "     9.68688494953e-01  2.30468750000e+02 -1.30607654294e+00 -8.26105839196e-09\n"
    "    -3.62872257943e-10  1.00000000000e+00  1.48900000000e+03  0.00000000000e+00\n"
    "     2.00000000000e+00  0.00000000000e+00 -2.79396772385e-09  1.10000000000e+01\n"
    "     0.00000000000e+00  0.00000000000e+00\n";
inline constexpr char kGloR04Record[] =
    "R04 2008 07 22 08 15 14  4.76110726595e-05  0.00000000000e+00  2.88600000000e+04\n"
    "    -1.76267827148e+04 -4.64202880859e-01  1.86264514923e-09  0.00000000000e+00\n"
    "    -1.79631489258e+04 -3.41343879700e-01 -2.79396772385e-09  6.00000000000e+00\n"
    "    -4.20270556641e+03  3.50097942352e+00  0.00000000000e+00  0.00000000000e+00\n";

}  // namespace testsupport
