// The program as an operator and a service manager meet it: the real zeb
// binary without a display, its command line, its fatal setup errors, log
// rotation by SIGHUP and SIGTERM at any moment; and the engine's refusal of
// an RTCM-SSR stream without antenna offsets while the other stream runs.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <sys/types.h>

#include "enginecore.h"
#include "settings.h"
#include "status.h"
#include "testsupport.h"
#include "zeb.h"

namespace {

using testsupport::waitUntil;

// How long the program may take to start, log or answer a signal [ms].
constexpr int kWaitMs = 10000;

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& text) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  file.write(text);
}

// The environment of a service or a shell without a window system: no
// display, no session bus (no credential store to wait for), the settings
// under configHome.
QProcessEnvironment programEnvironment(const QString& configHome) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"})
    env.remove(QString::fromLatin1(name));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
#if defined(__SANITIZE_THREAD__)
  env.insert(QStringLiteral("TSAN_OPTIONS"), QStringLiteral("ignore_noninstrumented_modules=1"));
#endif
  return env;
}

struct t_finished {
  bool ended{};
  QProcess::ExitStatus status{};
  int code{};
  QByteArray out, err;
};

t_finished runToEnd(const QStringList& args, const QString& configHome) {
  QProcess zeb;
  zeb.setProcessEnvironment(programEnvironment(configHome));
  zeb.start(QString::fromUtf8(ZEB_BINARY), args);
  t_finished result;
  if (!zeb.waitForStarted(5000)) return result;
  result.ended = zeb.waitForFinished(10000);
  if (!result.ended) {
    zeb.kill();
    zeb.waitForFinished(5000);
  }
  result.status = zeb.exitStatus();
  result.code = zeb.exitCode();
  result.out = zeb.readAllStandardOutput();
  result.err = zeb.readAllStandardError();
  return result;
}

// The settings file in the default place under configHome.
QString defaultStore(const QString& configHome) {
  return configHome + QStringLiteral("/Quelm/Quelm_NTRIP_Server.conf");
}

void writeStore(const QString& path, const QByteArray& keys) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  writeFile(path, "[General]\n" + keys);
}

// Whether the process catches signal (its SigCgt mask in /proc).
bool catches(qint64 pid, int signal) {
  const QByteArray status = readFile(QStringLiteral("/proc/%1/status").arg(pid));
  for (const QByteArray& line : status.split('\n')) {
    if (!line.startsWith("SigCgt:")) continue;
    bool ok = false;
    const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
    return ok && (mask >> (signal - 1) & 1u) != 0;
  }
  return false;
}

}  // namespace

// Command line ///////////////////////////////////////////////////////////////

TEST(CommandLine, HelpVersionAndConfigWithoutADisplay) {
  QTemporaryDir home;
  struct t_row {
    QStringList args;
    int code;
    QByteArray out;  // expected on standard output ("@" stands for the temporary folder)
    QByteArray err;  // expected on standard error
  };
  const std::vector<t_row> rows = {
      {{"--help"}, 0, "Settings file: @/Quelm/Quelm_NTRIP_Server.conf\n", ""},
      {{"-h"}, 0, "Usage: zeb [-nw] [--config FILE]", ""},
      {{"--help"}, 0, "Exit status: 0 after SIGTERM or SIGINT; 1 when the setup cannot work", ""},
      {{"-nw", "--help"}, 0, "--config FILE", ""},
      {{"--version"}, 0, "zeb " ZEB_TEST_VERSION "\n", ""},
      {{"--help", "--config", "@/etc/zeb.conf"}, 0, "Settings file: @/etc/zeb.conf\n", ""},
      {{"--config=@/zeb.conf", "--help"}, 0, "Settings file: @/zeb.conf\n", ""},
      {{"--config"}, 2, "", "zeb: --config needs the settings file as its argument"},
      {{"--config="}, 2, "", "zeb: --config needs the settings file as its argument"},
      // Headless has no toolkit options: a typo must not run the default store.
      {{"-nw", "--confg", "@/zeb.conf"}, 2, "", "zeb: unknown option --confg (zeb --help shows the usage)\n"},
      {{"-nw", "zeb.conf"}, 2, "", "zeb: unknown option zeb.conf (zeb --help shows the usage)\n"},
      // The window without a display: one line, not the toolkit's abort.
      {{}, 1, "", "zeb: no display for the window (DISPLAY is not set); use -nw for a headless run\n"},
      {{"--config", "@/zeb.conf"}, 1, "", "zeb: no display for the window"},
  };
  for (const t_row& row : rows) {
    SCOPED_TRACE(row.args.join(' ').toStdString());
    QStringList args;
    for (const QString& arg : row.args) args << QString(arg).replace('@', home.path());
    const t_finished run = runToEnd(args, home.path());
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, QProcess::NormalExit) << run.err.constData();
    EXPECT_EQ(run.code, row.code) << run.err.constData();
    const QByteArray out = QByteArray(row.out).replace('@', home.path().toUtf8());
    EXPECT_TRUE(run.out.contains(out)) << run.out.constData();
    EXPECT_TRUE(run.err.contains(row.err)) << run.err.constData();
    if (row.err.isEmpty()) {
      EXPECT_TRUE(run.err.isEmpty()) << run.err.constData();
    }
  }
  EXPECT_TRUE(QDir(home.path()).isEmpty()) << "the command line must not create a settings file";
}

TEST(CommandLine, ConfigSelectsTheSettingsFileOfTheRun) {
  testsupport::ensureApplication();
  QTemporaryDir home;
  const QString store = home.path() + QStringLiteral("/etc/zeb.conf");
  const QString logFile = home.path() + QStringLiteral("/chosen.log");
  writeStore(store, "logFile=" + logFile.toUtf8() + "\nephHost=127.0.0.1\nephPort=1\n");
  // The default store names another log: only the chosen file may be read.
  writeStore(defaultStore(home.path()), "logFile=" + home.path().toUtf8() + "/default.log\n");
  QProcess zeb;
  zeb.setProcessEnvironment(programEnvironment(home.path()));
  zeb.start(QString::fromUtf8(ZEB_BINARY), {"-nw", "--config", store});
  ASSERT_TRUE(zeb.waitForStarted(5000));
  ASSERT_TRUE(waitUntil([&] { return readFile(logFile).contains("Start ZEB"); }, kWaitMs))
      << zeb.readAllStandardError().constData();
  ::kill(pid_t(zeb.processId()), SIGTERM);
  ASSERT_TRUE(zeb.waitForFinished(10000));
  EXPECT_EQ(zeb.exitCode(), 0);
  EXPECT_FALSE(QFile::exists(home.path() + QStringLiteral("/default.log")));
}

// Fatal setup errors /////////////////////////////////////////////////////////

TEST(Headless, EveryFatalSetupErrorEndsTheRunWithItsLine) {
  testsupport::ensureApplication();
  QTcpServer taken;  // a port that someone else holds
  ASSERT_TRUE(taken.listen(QHostAddress::AnyIPv4, 0));
  const QByteArray takenPort = QByteArray::number(taken.serverPort());
  struct t_row {
    const char* what;
    QByteArray keys;  // nullptr-like "-": no settings file at all
    QByteArray line;  // the line on standard error ("@": the temporary folder)
  };
  const std::vector<t_row> rows = {
      {"no settings file", "-", "zeb: settings file @/Quelm/Quelm_NTRIP_Server.conf not found"},
      {"clock port in use", "clkPort=" + takenPort,
       "Clocks & orbits port: Cannot listen on port " + takenPort + ": "},
      {"metrics port in use", "metricsPort=" + takenPort,
       "Metrics port: Cannot listen on port " + takenPort + ": "},
      {"log file not writable", "logFile=@/no/such/folder/zeb.log",
       "Log file: @/no/such/folder/zeb.log cannot be opened for writing"},
      {"RTCM-SSR without antexFile", "format_1=RTCM-SSR\noutFile_1=@/c1.txt",
       "Stream 1: antexFile is not set, RTCM-SSR stream not started"},
      {"RTCM-SSR with an unreadable antexFile",
       "format_2=RTCM-SSR\nmountpoint_2=SSR2\noutHost2=127.0.0.1\noutPort2=1\nantexFile=@/none.atx",
       "Stream 2 (SSR2): antexFile @/none.atx is not readable, RTCM-SSR stream not started"},
  };
  for (const t_row& row : rows) {
    SCOPED_TRACE(row.what);
    QTemporaryDir home;
    const QByteArray folder = home.path().toUtf8();
    if (row.keys != "-")
      writeStore(defaultStore(home.path()), "clkPort=0\nephHost=127.0.0.1\nephPort=1\n" +
                                                QByteArray(row.keys).replace('@', folder) + "\n");
    const t_finished run = runToEnd({"-nw"}, home.path());
    ASSERT_TRUE(run.ended) << "still running";
    EXPECT_EQ(run.status, QProcess::NormalExit) << run.err.constData();
    EXPECT_EQ(run.code, 1) << run.err.constData();
    const QByteArray line = QByteArray(row.line).replace('@', folder);
    EXPECT_EQ(run.err.count(line), 1) << run.err.constData();
  }
}

// A sound setup with the ports free runs on: the faults above are the
// setup's, not the detection's.
TEST(Headless, SoundSetupRunsAndLogsToStandardError) {
  testsupport::ensureApplication();
  QTemporaryDir home;
  const QString logFile = home.path() + QStringLiteral("/zeb.log");
  writeStore(defaultStore(home.path()),
             "clkPort=0\nephHost=127.0.0.1\nephPort=1\nlogFile=" + logFile.toUtf8() +
                 "\nformat_1=IGS-SSR\noutFile_1=" + home.path().toUtf8() + "/c1.txt\n");
  QProcess zeb;
  zeb.setProcessEnvironment(programEnvironment(home.path()));
  zeb.start(QString::fromUtf8(ZEB_BINARY), {"-nw"});
  ASSERT_TRUE(zeb.waitForStarted(5000));
  QByteArray err;
  ASSERT_TRUE(waitUntil([&] {
    err += zeb.readAllStandardError();
    return err.contains("============ Start ZEB ============");
  }, kWaitMs)) << err.constData();
  ::kill(pid_t(zeb.processId()), SIGTERM);
  ASSERT_TRUE(zeb.waitForFinished(10000));
  err += zeb.readAllStandardError();
  EXPECT_EQ(zeb.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(zeb.exitCode(), 0) << err.constData();
  // The journal gets the lines of the log, without the log's stamps (it
  // stamps them itself), the stop line last.
  EXPECT_TRUE(err.endsWith("============ Stop ZEB ============\n")) << err.constData();
  const QByteArray log = readFile(logFile);
  EXPECT_TRUE(log.endsWith(" ============ Stop ZEB ============\n")) << log.constData();
  const QList<QByteArray> errLines = err.split('\n');
  for (const QByteArray& line : log.split('\n')) {
    if (line.isEmpty()) continue;
    EXPECT_TRUE(errLines.contains(line.mid(18))) << line.constData();  // "yy-MM-dd hh:mm:ss "
  }
}

// Outputs that cannot be written are no reason to stop the uploads: each is
// said once, and the run goes on.
TEST(Headless, UnwritableOutputsAreSaidOnceAndTheRunGoesOn) {
  testsupport::ensureApplication();
  QTemporaryDir home;
  const QByteArray dir = home.path().toUtf8();
  writeStore(defaultStore(home.path()),
             "clkPort=0\nephHost=127.0.0.1\nephPort=1\ninpEcho=" + dir + "/no/in.txt\noutFile_1=" +
                 dir + "/no/c1.txt\nrnxPath=" + dir + "/no/clk\nsp3Path=" + dir + "/no/sp3\n");
  const QList<QByteArray> lines = {
      "Input copy: " + dir + "/no/in.txt cannot be opened for writing, not written",
      "Stream 1: correction log " + dir + "/no/c1.txt cannot be opened for writing, not written",
      "Clock RINEX: folder " + dir + "/no/clk is not a writable folder, no files written",
      "SP3: folder " + dir + "/no/sp3 is not a writable folder, no files written"};
  QProcess zeb;
  zeb.setProcessEnvironment(programEnvironment(home.path()));
  zeb.start(QString::fromUtf8(ZEB_BINARY), {"-nw"});
  ASSERT_TRUE(zeb.waitForStarted(5000));
  QByteArray err;
  ASSERT_TRUE(waitUntil([&] {
    err += zeb.readAllStandardError();
    return err.contains(lines.last());
  }, kWaitMs)) << err.constData();
  EXPECT_EQ(zeb.state(), QProcess::Running);
  ::kill(pid_t(zeb.processId()), SIGTERM);
  ASSERT_TRUE(zeb.waitForFinished(10000));
  err += zeb.readAllStandardError();
  EXPECT_EQ(zeb.exitCode(), 0) << err.constData();
  for (const QByteArray& line : lines) EXPECT_EQ(err.count(line), 1) << line.constData();
}

// Signals ////////////////////////////////////////////////////////////////////

TEST(Headless, HangUpReopensTheLogTheInputCopiesAndTheCorrectionLogs) {
  testsupport::ensureApplication();
  QTemporaryDir home;
  const QString dir = home.path();
  // The ephemeris server: the lines it sends go to the ephemeris copy.
  QTcpServer ephServer;
  ASSERT_TRUE(ephServer.listen(QHostAddress::LocalHost, 0));
  const QStringList files = {dir + "/zeb.log", dir + "/input.txt", dir + "/corrections.txt",
                             dir + "/eph.txt"};
  writeStore(defaultStore(dir), "clkPort=0\nephHost=127.0.0.1\nephPort=" +
                                    QByteArray::number(ephServer.serverPort()) + "\nlogFile=" +
                                    files[0].toUtf8() + "\ninpEcho=" + files[1].toUtf8() +
                                    "\noutFile_1=" + files[2].toUtf8() + "\nephEcho=" +
                                    files[3].toUtf8() + "\n");
  QProcess zeb;
  zeb.setProcessEnvironment(programEnvironment(dir));
  zeb.start(QString::fromUtf8(ZEB_BINARY), {"-nw"});
  ASSERT_TRUE(zeb.waitForStarted(5000));
  ASSERT_TRUE(waitUntil([&] { return readFile(files[0]).contains("Start ZEB"); }, kWaitMs))
      << zeb.readAllStandardError().constData();
  ASSERT_TRUE(waitUntil([&] { return ephServer.hasPendingConnections(); }, kWaitMs));
  std::unique_ptr<QTcpSocket> eph(ephServer.nextPendingConnection());
  const auto marker = [](int n) { return "line " + QByteArray::number(n) + " of the server\n"; };
  eph->write(marker(0));
  ASSERT_TRUE(waitUntil([&] { return readFile(files[3]) == marker(0); }, kWaitMs));
  for (int rotation = 1; rotation <= 2; ++rotation) {
    SCOPED_TRACE(rotation);
    const QString suffix = "." + QString::number(rotation);
    for (const QString& file : files) ASSERT_TRUE(QFile::rename(file, file + suffix));
    ::kill(pid_t(zeb.processId()), SIGHUP);
    ASSERT_TRUE(waitUntil([&] { return readFile(files[0]).contains("Files reopened"); }, kWaitMs))
        << zeb.readAllStandardError().constData();
    // The ephemeris copy is its reader's: reopened there, for the next line.
    eph->write(marker(rotation));
    ASSERT_TRUE(waitUntil([&] { return readFile(files[3]).contains(marker(rotation)); }, kWaitMs));
    for (const QString& file : files) EXPECT_TRUE(QFile::exists(file)) << file.toStdString();
    // The line after the hang-up is the new file's, not the renamed one's.
    EXPECT_EQ(readFile(files[0]).count("Files reopened"), 1);
    EXPECT_EQ(readFile(files[0] + suffix).count("Files reopened"), rotation - 1);
    EXPECT_EQ(readFile(files[3]), marker(rotation));
    EXPECT_EQ(readFile(files[3] + suffix), marker(rotation - 1));
    EXPECT_EQ(zeb.state(), QProcess::Running);
  }
  ::kill(pid_t(zeb.processId()), SIGTERM);
  ASSERT_TRUE(zeb.waitForFinished(10000));
  EXPECT_EQ(zeb.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(zeb.exitCode(), 0);
  EXPECT_TRUE(readFile(files[0]).endsWith("============ Stop ZEB ============\n"));
}

// The rotation of the README's service section by the real logrotate: the
// files moved and compressed, one reopen per rotation of all of them, the
// lines after it in the new files.
TEST(Headless, LogrotateWithTheServiceSectionsRules) {
  testsupport::ensureApplication();
  if (!QFile::exists(QStringLiteral("/usr/sbin/logrotate")))
    GTEST_SKIP() << "logrotate is not installed (tools/install-deps.sh)";
  QTemporaryDir home;
  const QString dir = home.path();
  writeStore(defaultStore(dir), "clkPort=0\nephHost=127.0.0.1\nephPort=1\nfileAppend=2\nlogFile=" +
                                    dir.toUtf8() + "/zeb.log\nformat_1=IGS-SSR\noutFile_1=" +
                                    dir.toUtf8() + "/corrections-ssrc.txt\n");
  QProcess zeb;
  zeb.setProcessEnvironment(programEnvironment(dir));
  zeb.start(QString::fromUtf8(ZEB_BINARY), {"-nw"});
  ASSERT_TRUE(zeb.waitForStarted(5000));
  ASSERT_TRUE(waitUntil([&] { return readFile(dir + "/zeb.log").contains("Start ZEB"); }, kWaitMs))
      << zeb.readAllStandardError().constData();
  writeFile(dir + "/rotate.conf", dir.toUtf8() + "/zeb.log " + dir.toUtf8() +
                                      "/corrections-*.txt {\n"
                                      "    weekly\n    rotate 8\n    compress\n    delaycompress\n"
                                      "    missingok\n    sharedscripts\n    postrotate\n"
                                      "        kill -HUP " + QByteArray::number(zeb.processId()) +
                                      "\n    endscript\n}\n");
  for (int rotation = 1; rotation <= 2; ++rotation) {
    SCOPED_TRACE(rotation);
    ASSERT_EQ(QProcess::execute(QStringLiteral("/usr/sbin/logrotate"),
                                {"-s", dir + "/logrotate.state", "-f", dir + "/rotate.conf"}),
              0);
    ASSERT_TRUE(waitUntil([&] { return readFile(dir + "/zeb.log").contains("Files reopened"); }, kWaitMs))
        << zeb.readAllStandardError().constData();
    EXPECT_EQ(readFile(dir + "/zeb.log").count("Files reopened"), 1);
    EXPECT_TRUE(readFile(dir + "/zeb.log.1").contains(rotation == 1 ? "Start ZEB" : "Files reopened"));
    for (const char* file : {"/zeb.log", "/corrections-ssrc.txt", "/corrections-ssrc.txt.1"})
      EXPECT_TRUE(QFile::exists(dir + file)) << file;
    EXPECT_EQ(QFile::exists(dir + "/zeb.log.2.gz"), rotation == 2);
  }
  ::kill(pid_t(zeb.processId()), SIGTERM);
  ASSERT_TRUE(zeb.waitForFinished(10000));
  EXPECT_EQ(zeb.exitCode(), 0);
  EXPECT_TRUE(readFile(dir + "/zeb.log").endsWith("============ Stop ZEB ============\n"));
}

// logrotate's copytruncate, without a hang-up: the file copied and cut to
// nothing in place. The next line goes to the start of the emptied file
// (append mode), not after a hole as long as the file was.
TEST(Headless, CopyTruncateRotationLeavesNoHole) {
  testsupport::ensureApplication();
  if (!QFile::exists(QStringLiteral("/usr/sbin/logrotate")))
    GTEST_SKIP() << "logrotate is not installed (tools/install-deps.sh)";
  for (const int fileAppend : {0, 2}) {
    SCOPED_TRACE(fileAppend);
    QTemporaryDir home;
    const QString dir = home.path();
    const quint16 clockPort = testsupport::reservedPort();
    writeStore(defaultStore(dir), "clkPort=" + QByteArray::number(clockPort) +
                                      "\nephHost=127.0.0.1\nephPort=1\nfileAppend=" +
                                      QByteArray::number(fileAppend) + "\nlogFile=" + dir.toUtf8() +
                                      "/zeb.log\n");
    QProcess zeb;
    zeb.setProcessEnvironment(programEnvironment(dir));
    zeb.start(QString::fromUtf8(ZEB_BINARY), {"-nw"});
    ASSERT_TRUE(zeb.waitForStarted(5000));
    ASSERT_TRUE(waitUntil([&] { return readFile(dir + "/zeb.log").contains("Start ZEB"); }, kWaitMs));
    writeFile(dir + "/rotate.conf", dir.toUtf8() + "/zeb.log {\n    rotate 2\n    copytruncate\n}\n");
    ASSERT_EQ(QProcess::execute(QStringLiteral("/usr/sbin/logrotate"),
                                {"-s", dir + "/logrotate.state", "-f", dir + "/rotate.conf"}),
              0);
    EXPECT_TRUE(readFile(dir + "/zeb.log.1").contains("Start ZEB"));
    // A line of ZEB's own after the rotation: a connection to the clock port.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, clockPort);
    ASSERT_TRUE(client.waitForConnected(kWaitMs));
    ASSERT_TRUE(waitUntil([&] { return readFile(dir + "/zeb.log").contains("accepted\n"); }, kWaitMs));
    const QByteArray log = readFile(dir + "/zeb.log");
    EXPECT_FALSE(log.contains('\0')) << log.toHex().constData();
    EXPECT_FALSE(log.contains("Start ZEB"));
    ::kill(pid_t(zeb.processId()), SIGTERM);
    ASSERT_TRUE(zeb.waitForFinished(kWaitMs));
    EXPECT_EQ(zeb.exitCode(), 0);
  }
}

TEST(Headless, TerminationAsSoonAsItIsCaughtEndsWithStatus0) {
  QTemporaryDir home;
  writeStore(defaultStore(home.path()), "clkPort=0\nephHost=127.0.0.1\nephPort=1\n");
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    QProcess zeb;
    zeb.setProcessEnvironment(programEnvironment(home.path()));
    zeb.start(QString::fromUtf8(ZEB_BINARY), {"-nw"});
    ASSERT_TRUE(zeb.waitForStarted(5000));
    // The first moment at which the program can tell: its handler is in.
    // It is installed before the application object and the engine exist.
    ASSERT_TRUE(waitUntil([&] { return catches(zeb.processId(), signal); }, 10000));
    ::kill(pid_t(zeb.processId()), signal);
    if (signal == SIGHUP) {
      // A hang-up before the run exists is nothing to reopen: it runs on.
      ::kill(pid_t(zeb.processId()), SIGTERM);
    }
    ASSERT_TRUE(zeb.waitForFinished(10000));
    EXPECT_EQ(zeb.exitStatus(), QProcess::NormalExit) << zeb.readAllStandardError().constData();
    EXPECT_EQ(zeb.exitCode(), 0);
  }
}

// Loading Qt takes milliseconds; a service manager's SIGTERM in that time
// must find the handler in. Stopped the moment its handler shows, the
// process has not loaded Qt yet (seen at least once in a few tries: the
// moment is caught late now and then, never early).
TEST(Headless, SignalHandlersAreInBeforeQtIsLoaded) {
  QTemporaryDir home;
  writeStore(defaultStore(home.path()), "clkPort=0\nephHost=127.0.0.1\nephPort=1\n");
  bool seenBeforeQt = false;
  for (int attempt = 0; attempt < 20 && !seenBeforeQt; ++attempt) {
    QProcess zeb;
    zeb.setProcessEnvironment(programEnvironment(home.path()));
    zeb.start(QString::fromUtf8(ZEB_BINARY), {"-nw"});
    ASSERT_TRUE(zeb.waitForStarted(5000));
    const qint64 pid = zeb.processId();
    QElapsedTimer timer;
    timer.start();
    while (!catches(pid, SIGTERM) && timer.elapsed() < 10000) {
    }
    ::kill(pid_t(pid), SIGSTOP);
    ASSERT_TRUE(catches(pid, SIGTERM));
    seenBeforeQt = !readFile(QStringLiteral("/proc/%1/maps").arg(pid)).contains("libQt6Core");
    ::kill(pid_t(pid), SIGTERM);
    ::kill(pid_t(pid), SIGCONT);
    ASSERT_TRUE(zeb.waitForFinished(10000));
    EXPECT_EQ(zeb.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(zeb.exitCode(), 0);
  }
  EXPECT_TRUE(seenBeforeQt);
}

// The engine in the window ///////////////////////////////////////////////////

TEST(Engine, RtcmSsrStreamWithoutAntennaFileIsRefusedTheOtherRuns) {
  testsupport::ensureApplication();
  testsupport::TempSettings settings;
  settings.set("clkPort", 0);
  settings.set("ephHost", "127.0.0.1");
  settings.set("ephPort", 1);
  settings.set("format_1", "RTCM-SSR");
  settings.set("outFile_1", settings.path() + "/c1.txt");
  settings.set("format_2", "IGS-SSR");
  settings.set("outFile_2", settings.path() + "/c2.txt");
  qRegisterMetaType<t_engineSummary>("t_engineSummary");
  auto engine = std::make_unique<t_zeb>(nullptr);
  // The engine's signals come from its thread: received queued here (a
  // QSignalSpy would record them in that thread).
  QObject receiver;
  QList<QByteArray> messages, faults;
  std::vector<t_engineSummary> summaries;
  QObject::connect(engine->core(), &t_engineCore::newMessage, &receiver,
                   [&](const QByteArray& line) { messages << line; });
  QObject::connect(engine->core(), &t_engineCore::setupFailed, &receiver,
                   [&](const QByteArray& line) { faults << line; });
  QObject::connect(engine->core(), &t_engineCore::newSummary, &receiver,
                   [&](const t_engineSummary& summary) { summaries.push_back(summary); });
  engine->start();
  ASSERT_TRUE(waitUntil([&] { return !summaries.empty(); }, kWaitMs));
  const t_engineSummary& summary = summaries.back();
  ASSERT_EQ(summary.streams.size(), size_t(1));
  EXPECT_EQ(summary.streams[0].index, 2);
  ASSERT_EQ(faults.size(), 1);
  const QByteArray line = "Stream 1: antexFile is not set, RTCM-SSR stream not started";
  EXPECT_EQ(faults.at(0), line);
  EXPECT_EQ(messages.count(line), 1);
  EXPECT_FALSE(QFile::exists(settings.path() + "/c1.txt"));
  EXPECT_TRUE(QFile::exists(settings.path() + "/c2.txt"));
  engine->requestStop();
  EXPECT_TRUE(engine->wait(10000));
}

// The shipped sample ///////////////////////////////////////////////////////////

TEST(Sample, SettingsReadAsCommentedAndHoldNoPassword) {
  const QString sample = QStringLiteral(ZEB_SOURCE_DIR "/dist/zeb.conf.sample");
  ASSERT_TRUE(QFile::exists(sample));
  QSettings store(sample, QSettings::IniFormat);
  ASSERT_EQ(store.status(), QSettings::NoError);
  QStringList known = zebSettings::optionKeys() + zebSettings::addedOptionKeys();
  // The NTRIP ephemeris source's keys.
  known << "ephSource" << "ephMountpoint" << "ephUser" << "ephNtripVersion" << "ephTls"
        << "ephTlsCaFile";
  const QStringList keys = store.allKeys();
  for (const QString& key : keys) {
    SCOPED_TRACE(key.toStdString());
    EXPECT_TRUE(known.contains(key));
    EXPECT_FALSE(key.contains(QLatin1String("assword")));
  }
  const std::vector<std::pair<const char*, const char*>> expected = {
      {"format_1", "RTCM-SSR"}, {"format_2", "IGS-SSR"}, {"ephSource", "ntrip"},
      {"antexFile", "/etc/zeb/igs20.atx"}, {"logFile", "/var/log/zeb/zeb.log"}};
  for (const auto& [key, value] : expected) EXPECT_EQ(store.value(key).toString(), value) << key;
  for (const char* key : {"mountpoint_1", "mountpoint_2", "outHost1", "outHost2", "ephHost",
                          "ephMountpoint", "outFile_1", "outFile_2", "rnxPath", "sp3Path"})
    EXPECT_FALSE(store.value(key).toString().isEmpty()) << key;
}

// The sample as an administrator first runs it: its folders moved into a
// temporary one, its hosts to a loopback port where nobody listens, the
// clock and metrics ports free. Every part starts (both streams, the
// ephemeris source, the files), no key is complained about, and it stops
// with status 0.
TEST(Sample, RunsWithItsFoldersAndHostsMoved) {
  testsupport::ensureApplication();
  const QString antex = testsupport::dataDir() + "/antennas/igs20-2023001-subset.atx";
  if (testsupport::dataDir().isEmpty() || !QFile::exists(antex))
    GTEST_SKIP() << "real data not found (ZEB_TEST_DATA): the sample's RTCM-SSR stream needs an antenna file";
  QTemporaryDir home;
  const QString dir = home.path();
  QDir().mkpath(dir + "/lib");
  QDir().mkpath(dir + "/log");
  const QByteArray nobody = QByteArray::number(testsupport::reservedPort());
  const QByteArray metrics = QByteArray::number(testsupport::reservedPort());
  QByteArray text = readFile(QStringLiteral(ZEB_SOURCE_DIR "/dist/zeb.conf.sample"));
  text.replace("/var/lib/zeb", (dir + "/lib").toUtf8())
      .replace("/var/log/zeb", (dir + "/log").toUtf8())
      .replace("/etc/zeb/igs20.atx", antex.toUtf8());
  QString conf = QString::fromUtf8(text);
  conf.replace(QRegularExpression(QStringLiteral("^(\\w*Host\\d*)=(?=\\S)(.*)$"),
                                  QRegularExpression::MultilineOption),
               QStringLiteral("\\1=127.0.0.1"));
  conf.replace(QRegularExpression(QStringLiteral("^(outPort\\d+|ephPort)=.*$"), QRegularExpression::MultilineOption),
               QStringLiteral("\\1=") + QString::fromLatin1(nobody));
  conf.replace(QRegularExpression(QStringLiteral("^clkPort=.*$"), QRegularExpression::MultilineOption),
               QStringLiteral("clkPort=0"));
  conf.replace(QRegularExpression(QStringLiteral("^metricsPort=.*$"), QRegularExpression::MultilineOption),
               QStringLiteral("metricsPort=") + QString::fromLatin1(metrics));
  writeFile(dir + "/zeb.conf", conf.toUtf8());
  QProcess zeb;
  zeb.setProcessEnvironment(programEnvironment(dir));
  zeb.start(QString::fromUtf8(ZEB_BINARY), {"-nw", "--config", dir + "/zeb.conf"});
  ASSERT_TRUE(zeb.waitForStarted(5000));
  const QList<QByteArray> started = {
      "Broadcaster: SSRA00ZEB0: 127.0.0.1:" + nobody + ": Connection refused",
      "Broadcaster: SSRC00ZEB0: 127.0.0.1:" + nobody + ": Connection refused",
      "Ephemeris NTRIP: 127.0.0.1:" + nobody + "/RTCM3EPH: "};
  QByteArray err;
  EXPECT_TRUE(waitUntil([&] {
    err += zeb.readAllStandardError();
    return std::all_of(started.begin(), started.end(), [&](const QByteArray& line) { return err.contains(line); });
  }, kWaitMs)) << err.constData();
  ::kill(pid_t(zeb.processId()), SIGTERM);
  ASSERT_TRUE(zeb.waitForFinished(kWaitMs));
  err += zeb.readAllStandardError();
  EXPECT_EQ(zeb.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(zeb.exitCode(), 0) << err.constData();
  for (const char* complaint : {"Ignoring", "invalid", "not a whole number", "not started", "cannot",
                                "not a writable", "not readable", "not a port"})
    EXPECT_FALSE(err.contains(complaint)) << complaint << "\n" << err.constData();
  for (const char* file : {"/log/zeb.log", "/lib/corrections-ssra.txt", "/lib/corrections-ssrc.txt",
                           "/lib/ephemeris.rnx"})
    EXPECT_TRUE(QFile::exists(dir + file)) << file;
}

// A service's upload password from systemd's LoadCredential=: the caster
// accepts the upload with it; the settings file holds none.
TEST(Headless, UploadPasswordFromTheServiceManagersCredentials) {
  testsupport::ensureApplication();
  QTemporaryDir home;
  const QString dir = home.path();
  QDir().mkpath(dir + "/credentials");
  writeFile(dir + "/credentials/password1", "cred-secret\n");
  QProcess caster;
  caster.start(QString::fromUtf8(ZEBREPLAY_BINARY),
               {"caster", "--port", "0", "--password", "cred-secret", "--capture-dir", dir,
                "--port-file", dir + "/port"});
  ASSERT_TRUE(caster.waitForStarted(5000));
  ASSERT_TRUE(waitUntil([&] { return !readFile(dir + "/port").trimmed().isEmpty(); }, kWaitMs));
  const QByteArray port = readFile(dir + "/port").trimmed();
  const QString logFile = dir + "/zeb.log";
  writeStore(defaultStore(dir), "clkPort=0\nephHost=127.0.0.1\nephPort=1\nlogFile=" +
                                    logFile.toUtf8() +
                                    "\nmountpoint_1=ZEB1\noutHost1=127.0.0.1\noutPort1=" + port + "\n");
  QProcess zeb;
  QProcessEnvironment env = programEnvironment(dir);
  env.insert(QStringLiteral("CREDENTIALS_DIRECTORY"), dir + "/credentials");
  zeb.setProcessEnvironment(env);
  zeb.start(QString::fromUtf8(ZEB_BINARY), {"-nw"});
  ASSERT_TRUE(zeb.waitForStarted(5000));
  EXPECT_TRUE(waitUntil([&] { return readFile(logFile).contains("Broadcaster: ZEB1: upload accepted"); }, kWaitMs))
      << readFile(logFile).constData();
  ::kill(pid_t(zeb.processId()), SIGTERM);
  ASSERT_TRUE(zeb.waitForFinished(10000));
  EXPECT_EQ(zeb.exitCode(), 0);
  EXPECT_FALSE(readFile(logFile).contains("cred-secret"));
  caster.terminate();
  caster.waitForFinished(5000);
}
