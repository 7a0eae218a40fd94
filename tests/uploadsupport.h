#pragma once

// Helpers of the upload tests: an engine thread with its own event loop that
// owns the casters it drives, the lines the casters report, and helper
// programs started without fork().

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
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

#include "handover.h"
#include "testsupport.h"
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
    testsupport::runBlocking(&worker, task);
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
    markTakenOver(this);  // what run() did, across QThread::wait
    return double(clock.nsecsElapsed()) / 1e6;
  }

 protected:
  void run() override {
    exec();
    for (auto& caster : casters) caster->closeUpload();
    casters.clear();
    markHandedOver(this);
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

// Certificates made by openssl for a TLS server (socat) in front of a stand-in:
// a CA ("ca"), certificates it signs for "localhost" ("good") and for another
// name ("other"), an expired one ("expired") and a self-signed one ("self").
class Certificates {
 public:
  bool make() {
    const auto run = [](std::vector<std::string> args) { return ChildProcess::run(args) == 0; };
    const std::string d = dir.path().toStdString() + "/";
    const std::string key = "-newkey";
    const std::vector<std::string> ec = {"ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    auto req = [&](const std::string& name, const std::string& cn, bool selfSigned,
                   const std::string& san) {
      std::vector<std::string> a = {kOpenssl, "req", "-batch", key};
      a.insert(a.end(), ec.begin(), ec.end());
      a.insert(a.end(), {"-keyout", d + name + ".key", "-subj", "/CN=" + cn});
      if (selfSigned) {
        a.insert(a.end(), {"-x509", "-days", "2", "-out", d + name + ".pem", "-addext",
                           "subjectAltName=" + san});
      } else {
        a.insert(a.end(), {"-out", d + name + ".csr"});
      }
      return run(a);
    };
    auto sign = [&](const std::string& name, const std::string& san) {
      QFile ext(QString::fromStdString(d + name + ".ext"));
      if (!ext.open(QIODevice::WriteOnly)) return false;
      ext.write(QByteArray::fromStdString("subjectAltName=" + san + "\n"));
      ext.close();
      return run({kOpenssl, "x509", "-req", "-in", d + name + ".csr", "-CA", d + "ca.pem", "-CAkey",
                  d + "ca.key", "-CAcreateserial", "-days", "2", "-out", d + name + ".pem",
                  "-extfile", d + name + ".ext"});
    };
    // The CA, a server certificate it signs for "localhost", one for another
    // name, an expired one (openssl ca with explicit dates) and a self-signed one.
    if (!run({kOpenssl, "req", "-batch", "-x509", key, "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
              "-nodes", "-keyout", d + "ca.key", "-out", d + "ca.pem", "-days", "2", "-subj",
              "/CN=ZEB test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
              "keyUsage=critical,keyCertSign,cRLSign"}))
      return false;
    if (!req("good", "localhost", false, "") || !sign("good", "DNS:localhost")) return false;
    if (!req("other", "other.example", false, "") || !sign("other", "DNS:other.example")) return false;
    if (!req("self", "localhost", true, "DNS:localhost")) return false;
    if (!req("expired", "localhost", false, "")) return false;
    QFile conf(QString::fromStdString(d + "ca.cnf"));
    if (!conf.open(QIODevice::WriteOnly)) return false;
    conf.write(QByteArray::fromStdString(
        "[ca]\ndefault_ca = d\n[d]\ndatabase = " + d + "index.txt\nnew_certs_dir = " + d +
        "\nserial = " + d + "serial\ndefault_md = sha256\npolicy = p\nx509_extensions = e\n"
        "[p]\ncommonName = supplied\n[e]\nsubjectAltName = DNS:localhost\n"));
    conf.close();
    QFile(QString::fromStdString(d + "index.txt")).open(QIODevice::WriteOnly);
    QFile serial(QString::fromStdString(d + "serial"));
    if (!serial.open(QIODevice::WriteOnly)) return false;
    serial.write("1000\n");
    serial.close();
    return run({kOpenssl, "ca", "-batch", "-config", d + "ca.cnf", "-cert", d + "ca.pem", "-keyfile",
                d + "ca.key", "-in", d + "expired.csr", "-out", d + "expired.pem", "-startdate",
                "20200101000000Z", "-enddate", "20200102000000Z", "-notext"});
  }
  QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
  static constexpr const char* kOpenssl = "/usr/bin/openssl";

 private:
  QTemporaryDir dir;
};

}  // namespace uploadtest
