// ZEB entry point: window mode, or headless with "-nw".

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

#include "settings.h"
#include "zeb.h"

namespace {

bool noWindowRequested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-nw") == 0) return true;
  return false;
}

void setIdentity() {
  QCoreApplication::setOrganizationName(QString::fromLatin1(zebSettings::kOrganisation));
  QCoreApplication::setOrganizationDomain(QString::fromLatin1(zebSettings::kOrganisationDomain));
  QCoreApplication::setApplicationName(QString::fromLatin1(zebSettings::kApplication));
}

// SIGTERM/SIGINT reach the event loop through a socket pair, the only safe
// way out of a signal handler.
int signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
  const char c = 1;
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[0], &c, 1);
}

int runHeadless(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  setIdentity();

  // The handlers go in before the engine is built: a signal that arrives
  // while it reads its settings then waits in the socket pair for the event
  // loop instead of killing the process with its files unflushed.
  const bool haveSignalPipe =
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0;
  if (haveSignalPipe) {
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
  }

  zebSettings::protectStore();  // an older store may hold a password readable by others
  auto engine = std::make_unique<t_zeb>(nullptr);

  if (haveSignalPipe) {
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &app);
    // notifier by value: the lambda outlives this block.
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier, &engine] {
      notifier->setEnabled(false);
      char c;
      [[maybe_unused]] const ssize_t n = ::read(signalPipe[1], &c, 1);
      engine->requestStop();
      engine->wait();  // every wait of the engine observes the stop request
      engine.reset();  // closes and flushes every file
      QCoreApplication::quit();
    });
  }

  // Nobody restarts a headless run after a caster error, and the caster
  // retries by itself: ephemeris updates must go on.
  engine->setStopReaderOnError(false);
  engine->start(QThread::InheritPriority);
  return app.exec();
}

// The window lives in a module next to the executable, so that headless
// runs never load the window libraries.
int runWindow(int argc, char** argv) {
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  const QString dir = n > 0 ? QFileInfo(QString::fromLocal8Bit(exe, int(n))).absolutePath()
                            : QString::fromLatin1(".");
  QLibrary module(dir + QStringLiteral("/libzebgui"));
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

int main(int argc, char** argv) {
  return noWindowRequested(argc, argv) ? runHeadless(argc, argv) : runWindow(argc, argv);
}
