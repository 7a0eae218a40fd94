// The program behind the launcher (main.cpp): command line, headless run or
// the window module. Loaded by the launcher once it has put in the signal
// handlers, so that no signal finds the process without them.

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "enginecore.h"
#include "settings.h"
#include "zeb.h"

#ifndef ZEB_VERSION
#define ZEB_VERSION "unknown"
#endif
#ifndef ZEB_MODULE_RELDIR
#define ZEB_MODULE_RELDIR "../lib/zeb"
#endif

namespace {

// The command line. Scanned before any application object exists, so that
// --help and --version need neither a display nor the window libraries.
struct t_options {
  bool noWindow{};
  bool help{};
  bool version{};
  QString configFile;  // empty: the default store
  std::string problem;  // a malformed option, for the one line on stderr
  std::string unknown;  // the first argument that is none of the above
};

t_options parseArguments(int argc, char** argv) {
  t_options options;
  static const char kConfig[] = "--config";
  const size_t configLength = std::strlen(kConfig);
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "-nw") == 0) {
      options.noWindow = true;
    } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
      options.help = true;
    } else if (std::strcmp(arg, "--version") == 0) {
      options.version = true;
    } else if (std::strcmp(arg, kConfig) == 0) {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        options.problem = "--config needs the settings file as its argument";
        continue;
      }
      options.configFile = QString::fromLocal8Bit(argv[++i]);
    } else if (std::strncmp(arg, kConfig, configLength) == 0 && arg[configLength] == '=') {
      options.configFile = QString::fromLocal8Bit(arg + configLength + 1);
      if (options.configFile.isEmpty())
        options.problem = "--config needs the settings file as its argument";
    } else if (options.unknown.empty()) {
      // Left to the toolkit in window mode (-platform, -display, ...).
      options.unknown = arg;
    }
  }
  return options;
}

void writeStderr(const QByteArray& text) {
  // One write per line: lines from the two sources never interleave.
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text.constData(), size_t(text.size()));
}

void printUsage() {
  const QByteArray settings = zebSettings::storeFileName().toLocal8Bit();
  std::printf(
      "Usage: zeb [-nw] [--config FILE]\n"
      "       zeb --help | --version\n"
      "\n"
      "Real-time GNSS correction server: corrections to the GPS, GLONASS and Galileo\n"
      "broadcast ephemeris as RTCM v3 state-space messages, uploaded to NTRIP casters.\n"
      "\n"
      "  -nw            run headless (no window, no display) until SIGTERM or SIGINT;\n"
      "                 log lines also go to standard error, SIGHUP reopens the log,\n"
      "                 the input copy and the correction logs\n"
      "  --config FILE  the settings file to use instead of the default\n"
      "  -h, --help     print this text and exit\n"
      "  --version      print the version and exit\n"
      "\n"
      "Exit status: 0 after SIGTERM or SIGINT; 1 when the setup cannot work (no\n"
      "settings file, a port in use, an unwritable log file, an RTCM-SSR stream\n"
      "without antenna file: the reason on standard error); 2 a command-line error.\n"
      "\n"
      "Settings file: %s\n",
      settings.constData());
}

void setIdentity() {
  QCoreApplication::setOrganizationName(QString::fromLatin1(zebSettings::kOrganisation));
  QCoreApplication::setOrganizationDomain(QString::fromLatin1(zebSettings::kOrganisationDomain));
  QCoreApplication::setApplicationName(QString::fromLatin1(zebSettings::kApplication));
}

// A setup that cannot work (no settings file, or one ZEB cannot read): one
// line on standard error; the caller exits non-zero.
bool settingsFileUsable() {
  const QString path = zebSettings::storeFileName();
  const QFileInfo info(path);
  if (!info.exists()) {
    writeStderr("zeb: settings file " + path.toLocal8Bit() + " not found\n");
    return false;
  }
  if (!info.isFile() || !info.isReadable()) {
    writeStderr("zeb: settings file " + path.toLocal8Bit() + " cannot be read\n");
    return false;
  }
  return true;
}

// signalFd: the reading end of the launcher's socket pair, one byte per
// signal ('T' stop, 'H' reopen), -1 without one.
int runHeadless(int argc, char** argv, int signalFd) {
  QCoreApplication app(argc, argv);
  setIdentity();

  if (!settingsFileUsable()) return 1;

  std::unique_ptr<t_zeb> engine;
  int status = 0;
  // Ends the run: every file closed and flushed, the lines the engine sent
  // on its way out written, then the event loop ends.
  const auto stopRun = [&engine] {
    if (engine) {
      engine->requestStop();
      engine->wait();  // every wait of the engine observes the stop request
      engine.reset();
    }
    QCoreApplication::sendPostedEvents();
    QCoreApplication::quit();
  };

  if (signalFd >= 0) {
    // A signal that arrived while the program was loaded and the application
    // built waits in the socket pair and is handled on the first turn of the
    // event loop.
    auto* notifier = new QSocketNotifier(signalFd, QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app,
                     [notifier, signalFd, &engine, stopRun] {
      char received[64];
      const ssize_t n = ::read(signalFd, received, sizeof received);
      bool stop = false;
      bool reopen = false;
      for (ssize_t i = 0; i < n; ++i) {
        stop = stop || received[i] == 'T';
        reopen = reopen || received[i] == 'H';
      }
      if (stop) {
        notifier->setEnabled(false);
        stopRun();
      } else if (reopen && engine) {
        engine->reopenFiles();
      }
    });
  }

  zebSettings::protectStore();  // an older store may hold a password readable by others
  engine = std::make_unique<t_zeb>(nullptr);
  // The journal (or the terminal) gets every line the log file gets; it
  // stamps them itself.
  QObject::connect(engine->core(), &t_engineCore::newMessage, &app,
                   [](const QByteArray& msg) { writeStderr(msg + '\n'); });
  QObject::connect(engine->core(), &t_engineCore::error, &app,
                   [](const QByteArray& msg) { writeStderr(msg + '\n'); });
  // The line that says why is already on its way to standard error (queued
  // before this); a run that cannot do its work ends with status 1, so that
  // a service manager shows a failed unit.
  QObject::connect(engine->core(), &t_engineCore::setupFailed, &app, [&status, stopRun](const QByteArray&) {
    if (status != 0) return;
    status = 1;
    stopRun();
  });

  // Nobody restarts a headless run after a caster error, and the caster
  // retries by itself: ephemeris updates must go on.
  engine->setStopReaderOnError(false);
  engine->start(QThread::InheritPriority);
  const int loopStatus = app.exec();
  engine.reset();
  return status != 0 ? status : loopStatus;
}

// Whether the toolkit can find a window system: a display in the
// environment, or a platform or display chosen on the command line. Without
// one the toolkit aborts (SIGABRT) after a page of plugin text; an operator
// who started zeb over ssh or from a service wants one line and -nw instead.
bool displayAvailable(int argc, char** argv) {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "-display") == 0) return true;
  return false;
}

// The window lives in a module next to the executable, so that headless
// runs never load the window libraries.
int runWindow(int argc, char** argv) {
  if (!displayAvailable(argc, argv)) {
    std::fprintf(stderr,
                 "zeb: no display for the window (DISPLAY is not set); use -nw for a headless run\n");
    return 1;
  }
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  const QString dir = n > 0 ? QFileInfo(QString::fromLocal8Bit(exe, int(n))).absolutePath()
                            : QString::fromLatin1(".");
  // Beside the program in the build tree, in <libdir>/zeb once installed.
  QLibrary module(dir + QStringLiteral("/libzebgui"));
  if (!module.load())
    module.setFileName(dir + QStringLiteral("/" ZEB_MODULE_RELDIR "/libzebgui"));
  using t_windowMain = int (*)(int, char**);
  auto windowMain = reinterpret_cast<t_windowMain>(module.resolve("zebWindowMain"));
  if (!windowMain) {
    std::fprintf(stderr, "zeb: window mode not available (%s); use -nw\n",
                 module.errorString().toLocal8Bit().constData());
    return 1;
  }
  return windowMain(argc, argv);
}

}  // namespace

extern "C" Q_DECL_EXPORT int zebMain(int argc, char** argv, int signalFd) {
  const t_options options = parseArguments(argc, argv);
  if (!options.problem.empty()) {
    std::fprintf(stderr, "zeb: %s (zeb --help shows the usage)\n", options.problem.c_str());
    return 2;
  }
  if (!options.configFile.isEmpty())
    zebSettings::useStoreFile(QFileInfo(options.configFile).absoluteFilePath());
  if (options.help) {
    printUsage();
    return 0;
  }
  if (options.version) {
    std::printf("zeb %s\n", ZEB_VERSION);
    return 0;
  }
  // A headless run has no toolkit options: a mistyped --config would
  // otherwise run silently with the default store.
  if (options.noWindow && !options.unknown.empty()) {
    std::fprintf(stderr, "zeb: unknown option %s (zeb --help shows the usage)\n", options.unknown.c_str());
    return 2;
  }
  return options.noWindow ? runHeadless(argc, argv, signalFd) : runWindow(argc, argv);
}
