// ZEB entry point: window mode, or headless with "-nw".
//
// A launcher without Qt. Loading the Qt libraries takes several milliseconds,
// in which a SIGTERM from a service manager would end the process with the
// default action (status -15). So the headless signal handlers go in first,
// and only then the program itself (libzebcore, beside this executable or in
// <libdir>/zeb once installed) is loaded and run.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef ZEB_MODULE_RELDIR
#define ZEB_MODULE_RELDIR "../lib/zeb"
#endif

namespace {

// SIGTERM/SIGINT/SIGHUP reach the event loop through a socket pair, the only
// safe way out of a signal handler: one byte per signal, 'T' to stop, 'H' to
// reopen the files.
int signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
  const int saved = errno;
  const char c = 'T';
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[0], &c, 1);
  errno = saved;
}

void onHangUpSignal(int) {
  const int saved = errno;
  const char c = 'H';
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[0], &c, 1);
  errno = saved;
}

// The reading end for the program, -1 when no socket pair could be made
// (the signals then keep their default action).
int installSignalHandlers() {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return -1;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = onTerminationSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  action.sa_handler = onHangUpSignal;
  sigaction(SIGHUP, &action, nullptr);
  // A journal or pipe that went away must not end the run on the next log
  // line; the write just fails.
  std::signal(SIGPIPE, SIG_IGN);
  return signalPipe[1];
}

// Headless, and not just asked for the usage or the version.
bool headlessRun(int argc, char** argv) {
  bool noWindow = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0 ||
        std::strcmp(arg, "--version") == 0)
      return false;
    if (std::strcmp(arg, "-nw") == 0) noWindow = true;
    if (std::strcmp(arg, "--config") == 0) ++i;  // its file may be called anything
  }
  return noWindow;
}

// The folder of this executable into folder (no trailing slash).
void programFolder(char* folder, size_t size) {
  const ssize_t n = ::readlink("/proc/self/exe", folder, size - 1);
  char* slash = nullptr;
  if (n > 0) {
    folder[n] = '\0';
    slash = std::strrchr(folder, '/');
  }
  if (slash)
    *slash = '\0';
  else
    std::snprintf(folder, size, ".");
}

}  // namespace

int main(int argc, char** argv) {
  const int signalFd = headlessRun(argc, argv) ? installSignalHandlers() : -1;

  // RTLD_GLOBAL: the window module resolves the program's symbols from it.
  char folder[4096];
  programFolder(folder, sizeof folder);
  char path[4200];
  char why[1024] = "";
  std::snprintf(path, sizeof path, "%s/libzebcore.so", folder);
  void* core = ::dlopen(path, RTLD_NOW | RTLD_GLOBAL);
  if (!core) {
    std::snprintf(why, sizeof why, "%s", ::dlerror());
    std::snprintf(path, sizeof path, "%s/" ZEB_MODULE_RELDIR "/libzebcore.so", folder);
    core = ::dlopen(path, RTLD_NOW | RTLD_GLOBAL);
    if (!core) {
      const size_t used = std::strlen(why);
      std::snprintf(why + used, sizeof why - used, "; %s", ::dlerror());
    }
  }
  using t_zebMain = int (*)(int, char**, int);
  const auto zebMain = core ? reinterpret_cast<t_zebMain>(::dlsym(core, "zebMain")) : nullptr;
  if (!zebMain) {
    std::fprintf(stderr, "zeb: cannot load the program library libzebcore.so (%s)\n",
                 core ? ::dlerror() : why);
    return 1;
  }
  return zebMain(argc, argv, signalFd);
}
