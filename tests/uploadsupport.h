#pragma once

// Helpers of the upload tests: an engine thread with its own event loop that
// owns the casters it drives, the lines the casters report, and helper
// programs started without fork().

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTest>
#include <QThread>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <functional>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "zebcaster.h"

namespace uploadtest {

// Stands in for the engine thread: an event loop, and the casters created,
// driven and deleted in it. After its loop ends the thread closes and
// deletes its casters, as the engine does when it stops.
class EngineThread : public QThread {
 public:
  EngineThread() {
    worker.moveToThread(this);
    start();
  }
  ~EngineThread() override { stop(); }
  void call(const std::function<void()>& task) {
    QMetaObject::invokeMethod(&worker, task, Qt::BlockingQueuedConnection);
  }
  t_zebcaster* add(const QString& mountpoint, int index, const t_zebcaster::WaitLimits& limits = {}) {
    t_zebcaster* made = nullptr;
    call([&] {
      casters.push_back(std::make_unique<t_zebcaster>(mountpoint, index));
      casters.back()->setWaitLimits(limits);
      made = casters.back().get();
    });
    return made;
  }
  t_casterStatus status(t_zebcaster* caster) {
    t_casterStatus s;
    call([&] { s = caster->status(); });
    return s;
  }
  bool accepted(t_zebcaster* caster) {
    bool yes = false;
    call([&] { yes = caster->hasConnection(); });
    return yes;
  }
  // Ends the event loop and returns how long it took until the thread had
  // closed its uploads and ended [ms].
  double stop() {
    if (!isRunning()) return 0;
    QElapsedTimer clock;
    clock.start();
    quit();
    wait();
    return double(clock.nsecsElapsed()) / 1e6;
  }

 protected:
  void run() override {
    exec();
    for (auto& caster : casters) caster->closeUpload();
    casters.clear();
  }

 private:
  QObject worker;
  std::vector<std::unique_ptr<t_zebcaster>> casters;
};

// Every line any caster reported in this test executable (the test thread
// only), for the check that no password ever reaches a line.
inline QList<QByteArray>& everyLine() {
  static QList<QByteArray> lines;
  return lines;
}

// The lines one caster reports, collected in the test's thread as the engine
// receives them (queued from the engine thread).
class Lines : public QObject {
 public:
  explicit Lines(t_zebcaster* caster) {
    connect(caster, &t_zebcaster::error, this, [this](QByteArray m) {
      errors << m;
      everyLine() << m;
    });
    connect(caster, &t_zebcaster::newMessage, this, [this](QByteArray m) {
      messages << m;
      everyLine() << m;
    });
  }
  // Messages that begin with the given text.
  int count(const QByteArray& start) const {
    int n = 0;
    for (const QByteArray& m : messages + errors) n += m.startsWith(start) ? 1 : 0;
    return n;
  }
  bool has(const QByteArray& part) const {
    for (const QByteArray& m : messages + errors)
      if (m.contains(part)) return true;
    return false;
  }
  QByteArray text() const { return (messages + errors).join('\n'); }
  QList<QByteArray> errors;
  QList<QByteArray> messages;
};

// Processes this thread's events until condition() holds or timeoutMs pass.
inline bool eventually(const std::function<bool()>& condition, int timeoutMs = 5000) {
  for (QDeadlineTimer deadline(timeoutMs); !condition();) {
    if (deadline.hasExpired()) return false;
    QTest::qWait(2);
  }
  return true;
}

// The TCP_NODELAY option of this process's connection whose peer is the
// given port (the caster stand-in, the TLS server or the proxy): 1 set, 0
// not set, -1 no such connection. Read from the socket itself, so no hook in
// the code under test is needed.
inline int noDelayTowards(quint16 peerPort) {
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    quint16 port = 0;
    if (peer.ss_family == AF_INET) port = ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port);
    else if (peer.ss_family == AF_INET6) port = ntohs(reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port);
    if (port != peerPort) continue;
    int on = 0;
    socklen_t size = sizeof on;
    if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size) != 0) continue;
    return on ? 1 : 0;
  }
  return -1;
}

// A helper program of the test, started with posix_spawn (the thread
// sanitizer cannot follow fork() in a process that already runs threads).
class ChildProcess {
 public:
  ~ChildProcess() { stop(); }
  bool start(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0;
  }
  // Runs a program to its end; its exit code, -1 when it could not run.
  static int run(const std::vector<std::string>& arguments) {
    ChildProcess p;
    if (!p.start(arguments)) return -1;
    int status = 0;
    waitpid(p.pid, &status, 0);
    p.pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (QDeadlineTimer deadline(5000); waitpid(pid, nullptr, WNOHANG) == 0;) {
      if (deadline.hasExpired()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        break;
      }
      QThread::msleep(5);
    }
    pid = -1;
  }

 private:
  pid_t pid{-1};
};

}  // namespace uploadtest
