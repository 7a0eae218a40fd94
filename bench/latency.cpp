// End-to-end latency and idle cost of the real `zeb -nw` program over
// loopback. This one process plays every peer of zeb:
//   - the ephemeris server: the GPS and GLONASS records of 2023-01-01 that a
//     receiver has at 00:00 GPS time, in the stream layout zeb reads;
//   - the real-time GNSS engine: one epoch of 31 GPS + 24 GLONASS satellites
//     ('*' line and 55 'P' lines) written to zeb's clock port in one send(),
//     then a pause;
//   - two casters (streams 1 IGS05 and 2 ETRF2000) that answer the NTRIP
//     version 1 SOURCE request with "ICY 200 OK" and time-stamp the RTCM v3
//     frames as they arrive.
// Everything runs in one poll() loop and is timed with the monotonic clock
// (std::chrono::steady_clock, CLOCK_MONOTONIC on Linux).
//
// Latency of an epoch: from the return of the send() that put the epoch's
// last line on the wire to the arrival of the last byte of that epoch's 4056
// and 4057 frames (frame length from the RTCM v3 transport header: preamble
// 0xD3, 10-bit payload length, plus 3 header and 3 CRC bytes). Reported per
// caster and for the later of the two.
//
// Idle mode (--idle S): with the ephemeris server, the clock feeder and both
// casters connected and no input for S seconds, zeb's CPU time over the
// interval from /proc/PID/stat (utime + stime), with a per-thread breakdown.
//
// Precise orbits: SP3 positions and clocks of the day's first epoch. Later
// epochs (one second apart) keep each satellite's SP3-minus-broadcast offset
// of that first epoch, so the corrections stay at their real size of metres
// while the satellites move on. GLONASS satellites missing from the SP3 file
// get their broadcast state plus one metre and 10 ns.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <newmat/newmat.h>

#include "decoder.h"
#include "eph.h"
#include "ephglo.h"
#include "ephgps.h"
#include "gnsstime.h"
#include "records.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWeek = 2243;             // 2023-01-01, the day of the shared data
constexpr double kFirstSeconds = 0.0;   // [s of week] 00:00:00 GPS, the first SP3 epoch
constexpr double kEpochStep = 1.0;      // [s] epoch spacing, as a 1 Hz engine sends
constexpr int kGpsSats = 31;            // one full 4056 message
constexpr int kGlonassSats = 24;        // one full 4057 message (the record's 24 slots)
constexpr int kGpsLines = 8;            // GPS record of the ephemeris stream
constexpr int kGloLines = 4;            // GLONASS record
constexpr double kSp3NoClock = 999999.0;  // [us] SP3 "no value" clock and beyond

constexpr int kMessageGps = 4056;      // RTCM v3 SSR GPS combined orbit and clock
constexpr int kMessageGlonass = 4057;  // GLONASS combined orbit and clock
constexpr size_t kFrameOverhead = 6;   // preamble, reserved + length, CRC-24Q [bytes]
constexpr size_t kMaxRequestBytes = 4096;        // an NTRIP v1 SOURCE request is far shorter
constexpr size_t kMaxCaptureBytes = 64u << 20;   // upload bytes kept for the final check

constexpr int kConnectDeadlineMs = 15000;  // zeb up and all four connections made
constexpr int kEpochDeadlineMs = 2000;     // an epoch's frames not complete by then are missing
constexpr int kMaxWarmUpEpochs = 30;
constexpr int kWarmUpStreak = 3;           // complete epochs in a row before measuring
constexpr int kSettleMs = 300;             // ephemeris records reach zeb's table
constexpr int kIdleSettleMs = 2000;        // the last warm-up epoch is long done
constexpr int kStopDeadlineMs = 5000;      // SIGTERM to exit

// zeb's default clkSettle: an epoch counts as complete after this pause
// behind its last line, so it is part of every epoch's latency.
constexpr double kClockSettleMs = 10.0;
constexpr double kMedianTargetMs = 1.0 + kClockSettleMs;
constexpr double kP99TargetMs = 3.0 + kClockSettleMs;
constexpr double kIdleTargetPercent = 0.5;  // of one core

double msSince(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Options ////////////////////////////////////////////////////////////////////

struct t_options {
  std::string zeb = ZEB_BINARY;
  QString data;
  int epochs = 500;
  int pauseMs = 200;
  QStringList files;  // outputs on: echo, corrections, rinex, sp3
  double idleSeconds = 0.0;  // > 0: idle mode
  bool keep = false;
  bool trace = false;  // one line per measured epoch
};

void usage() {
  std::fprintf(stderr,
               "usage: latency_bench [--zeb PATH] [--data DIR] [--epochs N] [--pause MS] "
               "[--files [LIST]] [--idle SECONDS] [--keep] [--trace]\n"
               "  --files LIST  outputs on, comma-separated: echo (both input copies), corrections\n"
               "                (both correction logs), rinex, sp3; without a list all of them\n"
               "  --idle S      zeb's CPU use with all connections up and no input for S s\n"
               "  --trace       one line per measured epoch\n"
               "  --keep        keep the work folder (settings, logs, zeb's output)\n");
}

bool parseOptions(int argc, char** argv, t_options& o) {
  o.data = qEnvironmentVariable("ZEB_TEST_DATA");
  if (o.data.isEmpty()) o.data = QString::fromUtf8(ZEB_DEFAULT_DATA);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--zeb" && hasValue) {
      o.zeb = argv[++i];
    } else if (a == "--data" && hasValue) {
      o.data = QString::fromLocal8Bit(argv[++i]);
    } else if (a == "--epochs" && hasValue) {
      o.epochs = std::atoi(argv[++i]);
    } else if (a == "--pause" && hasValue) {
      o.pauseMs = std::atoi(argv[++i]);
    } else if (a == "--idle" && hasValue) {
      o.idleSeconds = std::atof(argv[++i]);
    } else if (a == "--files") {
      const QStringList all{"echo", "corrections", "rinex", "sp3"};
      o.files = all;
      if (hasValue && argv[i + 1][0] != '-') {
        o.files = QString::fromLocal8Bit(argv[++i]).split(',', Qt::SkipEmptyParts);
        for (const QString& f : o.files)
          if (!all.contains(f)) {
            usage();
            return false;
          }
      }
    } else if (a == "--keep") {
      o.keep = true;
    } else if (a == "--trace") {
      o.trace = true;
    } else {
      usage();
      return false;
    }
  }
  // Bounded so that a run stays inside one GPS week.
  if (o.epochs < 1 || o.epochs > 20000 || o.pauseMs < 20 || o.pauseMs > 10000 ||
      o.idleSeconds < 0.0 || o.idleSeconds > 3600.0) {
    std::fprintf(stderr, "latency: epochs 1..20000, pause 20..10000 ms, idle 0..3600 s\n");
    return false;
  }
  return true;
}

// Scenario: ephemeris text and epoch bursts //////////////////////////////////

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct t_satellite {
  QString name;
  QStringList lines;            // the record as the ephemeris server sends it
  std::unique_ptr<t_eph> eph;   // the feeder's own copy (GLONASS integrates on)
  double offset[4]{};           // precise - broadcast: x, y, z [m], clock [s]
  bool fromSp3{};
};

struct t_scenario {
  QByteArray ephemerisText;
  std::vector<QByteArray> bursts;  // per epoch: '*' line and 55 'P' lines
  std::vector<int> seconds;        // [s of GPS week] per epoch
  int fromSp3{};
  QString error;
};

t_scenario buildScenario(const QString& dataDir, int epochCount) {
  t_scenario s;
  const QString day = dataDir + QStringLiteral("/2023-001");
  const QStringList stream =
      QString::fromLatin1(readFile(day + QStringLiteral("/ephemeris-stream.txt"))).split('\n');
  const QStringList schedule = QString::fromLatin1(readFile(day + QStringLiteral("/ephemeris-schedule.txt")))
                                   .split('\n', Qt::SkipEmptyParts);
  const QList<QByteArray> sp3 = readFile(day + QStringLiteral("/COD0OPSFIN_20230010000_01D_05M_ORB.SP3")).split('\n');
  if (stream.size() < 2 || schedule.isEmpty() || sp3.size() < 2) {
    s.error = QStringLiteral("real data 2023-001 not found in %1 (set ZEB_TEST_DATA or --data)").arg(dataDir);
    return s;
  }

  // The newest record of every satellite that a receiver has at the first
  // epoch (the schedule lists records in the order they become available).
  QMap<QString, QStringList> newest;
  int line = 0;
  for (const QString& entry : schedule) {
    const QStringList f = entry.split(' ', Qt::SkipEmptyParts);
    if (f.size() < 3) break;
    const int count = f[2].startsWith('R') ? kGloLines : kGpsLines;
    if (line + count > stream.size()) break;
    const int week = f[0].toInt();
    const double available = f[1].toDouble();
    if (week < kWeek || (week == kWeek && available <= kFirstSeconds))
      newest[f[2]] = stream.mid(line, count);
    line += count;
  }

  std::vector<t_satellite> sats;
  int gps = 0, glonass = 0;
  for (auto it = newest.begin(); it != newest.end(); ++it) {
    const bool isGps = it.key().startsWith('G');
    if (isGps ? gps >= kGpsSats : (!it.key().startsWith('R') || glonass >= kGlonassSats)) continue;
    (isGps ? gps : glonass)++;
    t_satellite sat;
    sat.name = it.key();
    sat.lines = it.value();
    sat.eph = isGps ? std::unique_ptr<t_eph>(new t_ephGPS) : std::unique_ptr<t_eph>(new t_ephGlo);
    sat.eph->parseLines(sat.lines);
    sats.push_back(std::move(sat));
  }
  if (gps < kGpsSats || glonass < kGlonassSats) {
    s.error = QStringLiteral("only %1 GPS and %2 GLONASS records at the first epoch").arg(gps).arg(glonass);
    return s;
  }
  for (const t_satellite& sat : sats) s.ephemerisText += sat.lines.join('\n').toLatin1() + '\n';

  // Precise x, y, z [km] and clock [us] of the first SP3 epoch.
  QMap<QString, std::vector<double>> precise;
  int epochLines = 0;
  for (const QByteArray& text : sp3) {
    if (text.startsWith('*') && ++epochLines > 1) break;
    if (epochLines != 1 || !text.startsWith('P')) continue;
    const QList<QByteArray> f = text.mid(4).simplified().split(' ');
    if (f.size() < 4) continue;
    std::vector<double> v(4);
    for (int k = 0; k < 4; ++k) v[size_t(k)] = f[k].toDouble();
    if (std::fabs(v[3]) >= kSp3NoClock || (v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0)) continue;
    precise[QString::fromLatin1(text.mid(1, 3))] = v;
  }

  NEWMAT::ColumnVector xc(4), vv(3);
  for (t_satellite& sat : sats) {
    xc = 0.0;
    vv = 0.0;
    sat.eph->stateAt(kWeek, kFirstSeconds, xc, vv);
    const auto it = precise.constFind(sat.name);
    if (it != precise.constEnd()) {
      for (int k = 0; k < 3; ++k) sat.offset[k] = (*it)[size_t(k)] * 1000.0 - xc(k + 1);
      sat.offset[3] = (*it)[3] * 1.0e-6 - xc(4);
      sat.fromSp3 = true;
      ++s.fromSp3;
    } else {
      sat.offset[0] = 1.0;      // [m]
      sat.offset[3] = 1.0e-8;   // [s]
    }
  }

  char buffer[128];
  for (int e = 0; e < epochCount; ++e) {
    const double seconds = kFirstSeconds + e * kEpochStep;
    const QDateTime t = fromGpsWeekSeconds(kWeek, seconds);
    QByteArray burst;
    std::snprintf(buffer, sizeof buffer, "*  %4d %2d %2d %2d %2d %11.8f\n", t.date().year(),
                  t.date().month(), t.date().day(), t.time().hour(), t.time().minute(),
                  t.time().second() + t.time().msec() / 1000.0);
    burst += buffer;
    for (t_satellite& sat : sats) {
      xc = 0.0;
      vv = 0.0;
      sat.eph->stateAt(kWeek, seconds, xc, vv);
      std::snprintf(buffer, sizeof buffer, "P%s%14.6f%14.6f%14.6f%14.6f\n",
                    sat.name.toLatin1().constData(), (xc(1) + sat.offset[0]) / 1000.0,
                    (xc(2) + sat.offset[1]) / 1000.0, (xc(3) + sat.offset[2]) / 1000.0,
                    (xc(4) + sat.offset[3]) * 1.0e6);
      burst += buffer;
    }
    s.bursts.push_back(burst);
    s.seconds.push_back(int(seconds));
  }
  return s;
}

// Sockets ////////////////////////////////////////////////////////////////////

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

int listenOn(uint32_t address, quint16& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  setNonBlocking(fd);
  return fd;
}

// A port that is free now, for zeb's clock port (zeb listens on all
// addresses). Another process could take it before zeb does; then zeb's
// clock port stays closed and the connection deadline reports it.
quint16 freePort() {
  quint16 port = 0;
  int fd = listenOn(INADDR_ANY, port);
  closeFd(fd);
  return port;
}

void setNoDelay(int fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Frames /////////////////////////////////////////////////////////////////////

uint32_t bitsAt(const uint8_t* p, int pos, int len) {
  uint32_t v = 0;
  for (int i = pos; i < pos + len; ++i) v = (v << 1) | ((p[i >> 3] >> (7 - (i & 7))) & 1u);
  return v;
}

struct t_frameHeader {
  int number{};
  int epoch{};  // [s of week] 4056, [s of day] 4057
  int count{};  // satellites
};

// Message number, epoch time and satellite count of a 4056/4057 payload:
// 12-bit number, 20-bit (GPS) or 17-bit (GLONASS) epoch, 1-bit multiple
// message indicator, 6 reserved bits, 5-bit count.
bool readHeader(const uint8_t* payload, size_t length, t_frameHeader& h) {
  if (length < 6) return false;
  h.number = int(bitsAt(payload, 0, 12));
  if (h.number != kMessageGps && h.number != kMessageGlonass) return false;
  const int epochBits = h.number == kMessageGps ? 20 : 17;
  h.epoch = int(bitsAt(payload, 12, epochBits));
  h.count = int(bitsAt(payload, 12 + epochBits + 1 + 6, 5));
  return true;
}

// Peers //////////////////////////////////////////////////////////////////////

struct t_caster {
  int index{};
  QByteArray mountpoint;
  int listenFd{-1};
  quint16 port{};
  int fd{-1};
  bool accepted{};
  std::string request;
  std::vector<uint8_t> pending;  // bytes of an incomplete frame
  std::vector<uint8_t> capture;  // every upload byte, for the final decode
  int connections{};
  int garbageBytes{};
  int otherFrames{};  // frames of no epoch in progress (late, or unexpected)
  // The epoch in progress.
  int epoch{-1};
  bool haveGps{}, haveGlonass{};
  bool complete{};
  Clock::time_point completeAt;
};

struct t_rig {
  t_options options;
  QString work;
  pid_t zebPid{-1};
  bool zebExited{};
  int zebStatus{};

  int ephListen{-1};
  quint16 ephPort{};
  int ephFd{-1};
  std::string ephOut;
  int ephConnections{};

  quint16 clockPort{};
  int clockFd{-1};
  std::string clockOut;
  int splitBursts{};

  t_caster casters[2];
  QByteArray ephemerisText;

  bool allConnected() const {
    return ephFd >= 0 && ephOut.empty() && clockFd >= 0 && casters[0].accepted && casters[1].accepted;
  }

  bool zebAlive() {
    if (zebExited || zebPid < 0) return false;
    int status = 0;
    if (waitpid(zebPid, &status, WNOHANG) == zebPid) {
      zebExited = true;
      zebStatus = status;
      return false;
    }
    return true;
  }

  void flushOut(int& fd, std::string& out) {
    while (fd >= 0 && !out.empty()) {
      const ssize_t n = send(fd, out.data(), out.size(), MSG_NOSIGNAL);
      if (n > 0) {
        out.erase(0, size_t(n));
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
      } else {
        closeFd(fd);
        out.clear();
      }
    }
  }

  void acceptEph() {
    const int fd = accept4(ephListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    closeFd(ephFd);  // a reconnecting reader gets the records again
    ephFd = fd;
    ++ephConnections;
    ephOut.assign(ephemerisText.constData(), size_t(ephemerisText.size()));
    flushOut(ephFd, ephOut);
  }

  void acceptCaster(t_caster& c) {
    const int fd = accept4(c.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    closeFd(c.fd);
    c.fd = fd;
    setNoDelay(fd);
    c.accepted = false;
    c.request.clear();
    c.pending.clear();
    ++c.connections;
  }

  void frames(t_caster& c, Clock::time_point arrival) {
    size_t pos = 0;
    while (pos < c.pending.size()) {
      if (c.pending[pos] != 0xD3) {  // resynchronise on the next preamble
        ++pos;
        ++c.garbageBytes;
        continue;
      }
      if (c.pending.size() - pos < 3) break;
      const size_t length = (size_t(c.pending[pos + 1] & 0x03) << 8) | c.pending[pos + 2];
      if (c.pending.size() - pos < length + kFrameOverhead) break;
      t_frameHeader h;
      const bool known = readHeader(&c.pending[pos + 3], length, h);
      pos += length + kFrameOverhead;
      if (!known || c.epoch < 0 || c.complete) {
        ++c.otherFrames;
        continue;
      }
      if (h.number == kMessageGps && h.epoch == c.epoch && h.count == kGpsSats)
        c.haveGps = true;
      else if (h.number == kMessageGlonass && h.epoch == c.epoch % 86400 && h.count == kGlonassSats)
        c.haveGlonass = true;
      else
        ++c.otherFrames;
      if (c.haveGps && c.haveGlonass) {
        c.complete = true;
        c.completeAt = arrival;
      }
    }
    c.pending.erase(c.pending.begin(), c.pending.begin() + long(pos));
  }

  void readCaster(t_caster& c) {
    uint8_t buffer[65536];
    for (;;) {
      const ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
      if (n <= 0) {
        closeFd(c.fd);
        c.accepted = false;
        return;
      }
      const Clock::time_point arrival = Clock::now();
      const uint8_t* data = buffer;
      size_t size = size_t(n);
      if (!c.accepted) {
        const size_t room = kMaxRequestBytes - c.request.size();
        const size_t take = std::min(size, room);
        c.request.append(reinterpret_cast<const char*>(data), take);
        const size_t end = c.request.find("\r\n\r\n");
        if (end == std::string::npos) {
          if (c.request.size() < kMaxRequestBytes) continue;
          closeFd(c.fd);  // no NTRIP source sends that much before the empty line
          return;
        }
        const std::string expected = "/" + c.mountpoint.toStdString() + "\r\n";
        if (c.request.compare(0, 7, "SOURCE ") != 0 || c.request.find(expected) == std::string::npos) {
          std::fprintf(stderr, "latency: caster %d: unexpected request\n", c.index);
          closeFd(c.fd);
          return;
        }
        static const char answer[] = "ICY 200 OK\r\n";
        send(c.fd, answer, sizeof answer - 1, MSG_NOSIGNAL);
        c.accepted = true;
        // Anything after the request's empty line is upload data.
        const size_t consumed = take - (c.request.size() - (end + 4));
        data += consumed;
        size -= consumed;
      }
      if (c.capture.size() + size <= kMaxCaptureBytes) c.capture.insert(c.capture.end(), data, data + size);
      c.pending.insert(c.pending.end(), data, data + size);
      frames(c, arrival);
    }
  }

  void drainEph() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = recv(ephFd, buffer, sizeof buffer, 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
      if (n <= 0) {
        closeFd(ephFd);
        ephOut.clear();
        return;
      }
    }
  }

  void drainClock() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = recv(clockFd, buffer, sizeof buffer, 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
      if (n <= 0) {
        closeFd(clockFd);
        clockOut.clear();
        return;
      }
    }
  }

  // One pass of the poll loop: waits at most timeoutMs for any peer.
  void step(int timeoutMs) {
    enum Kind { ephListenK, ephK, clockK, casterListenK, casterK };
    pollfd fds[8];
    int kinds[8], which[8];
    int n = 0;
    auto add = [&](int fd, short events, int kind, int index) {
      if (fd < 0) return;
      fds[n] = pollfd{fd, events, 0};
      kinds[n] = kind;
      which[n] = index;
      ++n;
    };
    add(ephListen, POLLIN, ephListenK, 0);
    add(ephFd, short(POLLIN | (ephOut.empty() ? 0 : POLLOUT)), ephK, 0);
    add(clockFd, short(POLLIN | (clockOut.empty() ? 0 : POLLOUT)), clockK, 0);
    for (int i = 0; i < 2; ++i) {
      add(casters[i].listenFd, POLLIN, casterListenK, i);
      add(casters[i].fd, POLLIN, casterK, i);
    }
    if (poll(fds, nfds_t(n), std::max(timeoutMs, 0)) <= 0) return;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      switch (kinds[i]) {
        case ephListenK: acceptEph(); break;
        case ephK:
          if (fds[i].revents & POLLOUT) flushOut(ephFd, ephOut);
          if (ephFd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) drainEph();
          break;
        case clockK:
          if (fds[i].revents & POLLOUT) flushOut(clockFd, clockOut);
          if (clockFd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) drainClock();
          break;
        case casterListenK: acceptCaster(casters[which[i]]); break;
        case casterK: readCaster(casters[which[i]]); break;
      }
    }
  }

  // Runs the loop until done() holds, zeb has gone or ms have passed.
  template <typename Done>
  bool runUntil(int ms, Done done) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (done()) return true;
      if (!zebAlive()) return false;
      const Clock::time_point now = Clock::now();
      if (now >= end) return false;
      // Short enough to notice zeb's exit promptly.
      step(int(std::min<double>(100.0, std::ceil(msSince(now, end)))));
    }
  }

  void connectClock() {
    if (clockFd >= 0) return;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(clockPort);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {  // loopback: at once
      close(fd);
      return;
    }
    setNoDelay(fd);  // the burst goes out at once, whatever went before
    setNonBlocking(fd);
    clockFd = fd;
  }

  // Writes one epoch in a single send(). Returns the moment just before the
  // call; sendMs receives how long the call took.
  Clock::time_point sendEpoch(const QByteArray& burst, int seconds, double* sendMs = nullptr) {
    for (t_caster& c : casters) {
      c.epoch = seconds;
      c.haveGps = c.haveGlonass = c.complete = false;
    }
    clockOut.assign(burst.constData(), size_t(burst.size()));
    const Clock::time_point before = Clock::now();
    flushOut(clockFd, clockOut);
    if (sendMs) *sendMs = msSince(before, Clock::now());
    if (!clockOut.empty()) ++splitBursts;  // the rest follows on POLLOUT
    return before;
  }

  bool epochComplete() const { return casters[0].complete && casters[1].complete; }

  bool spawnZeb() {
    const std::string out = (work + QStringLiteral("/zeb.out")).toStdString();
    const std::string xdg = "XDG_CONFIG_HOME=" + (work + QStringLiteral("/config")).toStdString();
    // The upload passwords are empty; without a session bus zeb does not wait
    // for a credential store either.
    std::vector<std::string> env{xdg};
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0 &&
          std::strncmp(*e, "DBUS_SESSION_BUS_ADDRESS=", 25) != 0)
        env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = options.zeb, flag = "-nw";
    char* argv[] = {program.data(), flag.data(), nullptr};

    const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // no zeb left behind if this program dies
      if (getppid() != parent) _exit(127);
      if (outFd >= 0) {
        dup2(outFd, 1);
        dup2(outFd, 2);
      }
      execve(argv[0], argv, envp.data());
      _exit(127);
    }
    if (outFd >= 0) close(outFd);
    zebPid = pid;
    return true;
  }

  // SIGTERM, then a bounded wait; SIGKILL only if zeb does not end by itself.
  void stopZeb() {
    if (zebPid < 0 || zebExited) return;
    kill(zebPid, SIGTERM);
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(kStopDeadlineMs);
    while (Clock::now() < end) {
      if (!zebAlive()) return;
      usleep(10000);
    }
    std::fprintf(stderr, "latency: zeb did not end within %d ms of SIGTERM; killed\n", kStopDeadlineMs);
    kill(zebPid, SIGKILL);
    waitpid(zebPid, &zebStatus, 0);
    zebExited = true;
  }

  ~t_rig() {
    stopZeb();
    closeFd(ephListen);
    closeFd(ephFd);
    closeFd(clockFd);
    for (t_caster& c : casters) {
      closeFd(c.listenFd);
      closeFd(c.fd);
    }
  }
};

void writeSettings(const t_rig& rig, const QStringList& files) {
  const QString dir = rig.work + QStringLiteral("/config/Quelm");
  QDir().mkpath(dir);
  QSettings store(dir + QStringLiteral("/Quelm_NTRIP_Server.conf"), QSettings::IniFormat);
  // The activity log only gets connection lines, none during the measured
  // epochs; it is kept in both set-ups to explain a failed start.
  store.setValue("logFile", rig.work + QStringLiteral("/zeb.log"));
  store.setValue("clkPort", rig.clockPort);
  store.setValue("ephHost", "127.0.0.1");
  store.setValue("ephPort", rig.ephPort);
  for (const t_caster& c : rig.casters) {
    store.setValue(QStringLiteral("mountpoint_%1").arg(c.index), QString::fromLatin1(c.mountpoint));
    store.setValue(QStringLiteral("outHost%1").arg(c.index), "127.0.0.1");
    store.setValue(QStringLiteral("outPort%1").arg(c.index), c.port);
  }
  store.setValue("refSys_1", "IGS05");
  store.setValue("refSys_2", "ETRF2000");
  if (files.contains("echo")) {
    store.setValue("inpEcho", rig.work + QStringLiteral("/clock-input.txt"));
    store.setValue("ephEcho", rig.work + QStringLiteral("/ephemeris-input.txt"));
  }
  if (files.contains("corrections")) {
    store.setValue("outFile_1", rig.work + QStringLiteral("/corrections-1.txt"));
    store.setValue("outFile_2", rig.work + QStringLiteral("/corrections-2.txt"));
  }
  for (const QString& kind : {QStringLiteral("rinex"), QStringLiteral("sp3")}) {
    if (!files.contains(kind)) continue;
    const QString key = kind == QLatin1String("rinex") ? QStringLiteral("rnx") : kind;
    QDir().mkpath(rig.work + '/' + kind);
    store.setValue(key + QStringLiteral("Path"), rig.work + '/' + kind);
    store.setValue(key + QStringLiteral("Intr"), "15 min");
    store.setValue(key + QStringLiteral("Sampl"), 0);
  }
  store.sync();
}

void printTail(const QString& path) {
  const QList<QByteArray> lines = readFile(path).split('\n');
  std::fprintf(stderr, "--- %s (last lines)\n", path.toLocal8Bit().constData());
  for (qsizetype i = std::max<qsizetype>(0, lines.size() - 15); i < lines.size(); ++i)
    std::fprintf(stderr, "%s\n", lines[i].constData());
}

// Statistics /////////////////////////////////////////////////////////////////

// Nearest-rank percentile of sorted values.
double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0.0;
  const size_t rank = size_t(std::ceil(p / 100.0 * double(sorted.size())));
  return sorted[std::min(sorted.size(), std::max<size_t>(rank, 1)) - 1];
}

void printStats(const char* label, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  double sum = 0.0;
  for (double v : ms) sum += v;
  std::printf("latency: %-22s min %.3f  median %.3f  mean %.3f  p90 %.3f  p99 %.3f  max %.3f ms\n",
              label, ms.empty() ? 0.0 : ms.front(), percentile(ms, 50), ms.empty() ? 0.0 : sum / double(ms.size()),
              percentile(ms, 90), percentile(ms, 99), ms.empty() ? 0.0 : ms.back());
}

// Decodes a caster's whole upload with the project's decoder: frames that
// pass the CRC and carry a full 4056 or 4057.
void checkUpload(const t_caster& c, int epochs) {
  int gps = 0, glonass = 0, bad = 0, other = 0;
  size_t pos = 0;
  while (pos < c.capture.size()) {
    if (c.capture[pos] != 0xD3) {
      ++pos;
      continue;
    }
    auto record = std::make_unique<SsrClockOrbit>();
    size_t used = 0;
    const int result = decodeSsr(record.get(), nullptr, &c.capture[pos], c.capture.size() - pos, &used);
    if (result < 0 || used == 0) {
      ++bad;
      ++pos;
      continue;
    }
    pos += used;
    if (record->gpsSatCount == kGpsSats && record->glonassSatCount == 0)
      ++gps;
    else if (record->glonassSatCount == kGlonassSats && record->gpsSatCount == 0)
      ++glonass;
    else
      ++other;
  }
  std::printf("latency: caster %d (%s): %d connection(s), %d x 4056 with %d GPS, %d x 4057 with %d "
              "GLONASS for %d epochs sent; %d other, %d undecodable, %d stray bytes, %d frames "
              "outside their epoch's wait\n",
              c.index, c.index == 1 ? "IGS05" : "ETRF2000", c.connections, gps, kGpsSats, glonass,
              kGlonassSats, epochs, other, bad, c.garbageBytes, c.otherFrames);
}

// Idle cost //////////////////////////////////////////////////////////////////

struct t_threadTimes {
  int tid{};
  std::string name;
  long long ticks{};          // utime + stime [clock ticks]
  long long runNs{};          // on-CPU time from schedstat [ns]
  long long switches{};       // voluntary + involuntary context switches
};

std::string fileText(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

// utime and stime of a /proc stat line: fields 14 and 15, counted after the
// command name, which is in parentheses and may hold blanks.
long long statTicks(const std::string& stat) {
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  long long utime = -1, stime = -1;
  size_t pos = close + 1;
  for (int field = 3; field <= 15; ++field) {
    const size_t start = stat.find_first_not_of(' ', pos);
    if (start == std::string::npos) return -1;
    pos = stat.find(' ', start);
    if (field == 14) utime = std::atoll(stat.c_str() + start);
    if (field == 15) stime = std::atoll(stat.c_str() + start);
    if (pos == std::string::npos) break;
  }
  return utime < 0 || stime < 0 ? -1 : utime + stime;
}

long long processTicks(pid_t pid) { return statTicks(fileText("/proc/" + std::to_string(pid) + "/stat")); }

std::vector<t_threadTimes> threadTimes(pid_t pid) {
  std::vector<t_threadTimes> out;
  const std::string base = "/proc/" + std::to_string(pid) + "/task/";
  DIR* dir = opendir(base.c_str());
  if (!dir) return out;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const std::string task = base + entry->d_name + "/";
    t_threadTimes t;
    t.tid = std::atoi(entry->d_name);
    t.name = fileText(task + "comm");
    while (!t.name.empty() && t.name.back() == '\n') t.name.pop_back();
    t.ticks = statTicks(fileText(task + "stat"));
    t.runNs = std::atoll(fileText(task + "schedstat").c_str());
    const std::string status = fileText(task + "status");
    for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
      const size_t at = status.find(key);
      if (at != std::string::npos) t.switches += std::atoll(status.c_str() + at + std::strlen(key));
    }
    out.push_back(t);
  }
  closedir(dir);
  std::sort(out.begin(), out.end(), [](const t_threadTimes& a, const t_threadTimes& b) { return a.tid < b.tid; });
  return out;
}

// The machine's own price of a timed wait: a thread of this process that
// does nothing but poll() an idle socket with a 10 ms timeout, as zeb's
// engine and reader threads do while there is no input. Runs while zeb is
// measured, so both see the same machine.
class t_pollReference {
 public:
  t_pollReference() {
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    worker = std::thread([this] {
      const long long start = ownRunNs();
      long long n = 0;
      while (!stop.load()) {
        pollfd p{pair[0], POLLIN, 0};
        poll(&p, 1, kWaitMs);
        ++n;
      }
      runNs = ownRunNs() - start;
      wakeups = n;
    });
  }
  ~t_pollReference() {
    finish();
    closeFd(pair[0]);
    closeFd(pair[1]);
  }
  void finish() {
    stop = true;
    if (worker.joinable()) worker.join();
  }
  long long runNs{};   // on-CPU time of the polling thread [ns]
  long long wakeups{};

 private:
  static constexpr int kWaitMs = 10;
  static long long ownRunNs() { return std::atoll(fileText("/proc/thread-self/schedstat").c_str()); }
  int pair[2]{-1, -1};
  std::atomic<bool> stop{false};
  std::thread worker;
};

int measureIdle(t_rig& rig, double seconds) {
  rig.runUntil(kIdleSettleMs, [] { return false; });
  if (!rig.zebAlive() || !rig.allConnected()) {
    std::fprintf(stderr, "idle: a connection went away before the interval\n");
    return 2;
  }
  const long tick = sysconf(_SC_CLK_TCK);
  std::printf("idle: zeb pid %d, interval starts\n", int(rig.zebPid));
  std::fflush(stdout);
  const std::vector<t_threadTimes> before = threadTimes(rig.zebPid);
  const long long ticks0 = processTicks(rig.zebPid);
  const Clock::time_point start = Clock::now();
  t_pollReference reference;
  rig.runUntil(int(seconds * 1000.0), [] { return false; });
  const long long ticks1 = processTicks(rig.zebPid);
  reference.finish();
  const double elapsed = msSince(start, Clock::now()) / 1000.0;  // [s]
  const std::vector<t_threadTimes> after = threadTimes(rig.zebPid);
  if (!rig.zebAlive() || !rig.allConnected() || ticks0 < 0 || ticks1 < 0) {
    std::fprintf(stderr, "idle: zeb or a connection went away during the interval\n");
    return 2;
  }

  const double cpu = double(ticks1 - ticks0) / double(tick);  // [s]
  const double percent = 100.0 * cpu / elapsed;
  std::printf("idle: ephemeris server, clock feeder and both casters connected; %.1f s without input\n",
              elapsed);
  std::printf("idle: zeb used %.3f %% of one core (utime+stime %.0f ms over %.1f s, resolution %.0f ms; "
              "target < %.1f %%)\n",
              percent, cpu * 1000.0, elapsed, 1000.0 / double(tick), kIdleTargetPercent);
  double totalNs = 0.0;
  for (const t_threadTimes& a : after) {
    const auto b = std::find_if(before.begin(), before.end(), [&](const t_threadTimes& t) { return t.tid == a.tid; });
    if (b == before.end()) continue;
    const double ns = double(a.runNs - b->runNs);
    totalNs += ns;
    const double wakeups = double(a.switches - b->switches) / elapsed;
    std::printf("idle:   thread %-16s %7.3f %% (on-CPU %.1f ms), %6.0f context switches/s, %.1f us each\n",
                a.name.c_str(), 100.0 * ns / 1e9 / elapsed, ns / 1e6, wakeups,
                wakeups > 0 ? ns / 1e3 / (wakeups * elapsed) : 0.0);
  }
  std::printf("idle:   all threads by schedstat: %.3f %% of one core\n", 100.0 * totalNs / 1e9 / elapsed);
  const double referencePercent = 100.0 * double(reference.runNs) / 1e9 / elapsed;
  std::printf("idle: reference on this machine: a bare poll() with a 10 ms timeout costs %.1f us per "
              "wakeup, %.3f %% of one core per waiting thread\n",
              reference.wakeups > 0 ? double(reference.runNs) / 1e3 / double(reference.wakeups) : 0.0,
              referencePercent);
  const bool pass = percent < kIdleTargetPercent;
  std::printf("idle: %s\n", pass ? "PASS" : "FAIL (target missed)");
  return pass ? 0 : 1;
}

// Latency ////////////////////////////////////////////////////////////////////

int measureLatency(t_rig& rig, const t_scenario& s, size_t first) {
  const t_options& o = rig.options;
  std::vector<double> c1, c2, later;
  int missing = 0;
  std::vector<double> sendMs;  // duration of the feeder's send() calls
  for (int e = 0; e < o.epochs; ++e) {
    rig.runUntil(o.pauseMs, [] { return false; });  // the engine sees the pause first
    const size_t k = first + size_t(e);
    double callMs = 0.0;
    const Clock::time_point sent = rig.sendEpoch(s.bursts[k], s.seconds[k], &callMs);
    sendMs.push_back(callMs);
    if (!rig.runUntil(kEpochDeadlineMs, [&] { return rig.epochComplete(); })) {
      ++missing;
      if (!rig.zebAlive()) break;
      continue;
    }
    const double a = msSince(sent, rig.casters[0].completeAt);
    const double b = msSince(sent, rig.casters[1].completeAt);
    c1.push_back(a);
    c2.push_back(b);
    later.push_back(std::max(a, b));
    if (o.trace)
      std::printf("epoch %4d  %6d s  send() %.3f ms  caster 1 %.3f ms  caster 2 %.3f ms\n", e,
                  s.seconds[k], callMs, a, b);
  }
  rig.runUntil(100, [] { return false; });  // late frames still arrive and are checked

  std::printf("latency: %d epochs of %d GPS + %d GLONASS satellites (%d from SP3), pause %d ms, "
              "two casters (IGS05, ETRF2000), files %s\n",
              o.epochs, kGpsSats, kGlonassSats, s.fromSp3, o.pauseMs,
              o.files.isEmpty() ? "off" : o.files.join(',').toLocal8Bit().constData());
  printStats("caster 1 (IGS05)", c1);
  printStats("caster 2 (ETRF2000)", c2);
  printStats("later of the two", later);
  std::vector<double> sorted = later;
  std::sort(sorted.begin(), sorted.end());
  const double median = percentile(sorted, 50), p99 = percentile(sorted, 99);
  std::sort(sendMs.begin(), sendMs.end());
  std::printf("latency: %zu epochs complete at both casters, %d missing; %d bursts not taken in one "
              "send(); the feeder's send() itself took median %.3f ms, max %.3f ms (latencies count "
              "from before the call)\n",
              later.size(), missing, rig.splitBursts, percentile(sendMs, 50),
              sendMs.empty() ? 0.0 : sendMs.back());
  std::printf("latency: ephemeris server: %d connection(s)\n", rig.ephConnections);
  for (const t_caster& c : rig.casters) checkUpload(c, int(first) + o.epochs);
  const bool pass = missing == 0 && !later.empty() && median < kMedianTargetMs && p99 < kP99TargetMs;
  std::printf("latency: later caster median %.3f ms (target < %.1f), p99 %.3f ms (target < %.1f): %s\n",
              median, kMedianTargetMs, p99, kP99TargetMs, pass ? "PASS" : "FAIL");
  return pass ? 0 : 1;
}

int run(const t_options& o) {
  const bool idle = o.idleSeconds > 0.0;
  const t_scenario s = buildScenario(o.data, kMaxWarmUpEpochs + (idle ? 0 : o.epochs));
  if (!s.error.isEmpty()) {
    std::fprintf(stderr, "latency: %s\n", s.error.toLocal8Bit().constData());
    return 2;
  }
  if (access(o.zeb.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "latency: no zeb program at %s (build the zeb target or use --zeb)\n", o.zeb.c_str());
    return 2;
  }

  QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/zeb-latency.XXXXXX"));
  if (!dir.isValid()) return 2;
  dir.setAutoRemove(!o.keep);

  t_rig rig;
  rig.options = o;
  rig.work = dir.path();
  rig.ephemerisText = s.ephemerisText;
  rig.ephListen = listenOn(INADDR_LOOPBACK, rig.ephPort);
  for (int i = 0; i < 2; ++i) {
    t_caster& c = rig.casters[i];
    c.index = i + 1;
    c.mountpoint = i == 0 ? "LATIGS" : "LATETRF";
    c.listenFd = listenOn(INADDR_LOOPBACK, c.port);
  }
  rig.clockPort = freePort();
  if (rig.ephListen < 0 || rig.casters[0].listenFd < 0 || rig.casters[1].listenFd < 0 || !rig.clockPort) {
    std::fprintf(stderr, "latency: cannot listen on loopback\n");
    return 2;
  }
  writeSettings(rig, o.files);
  if (!rig.spawnZeb()) return 2;

  const auto fail = [&](const char* what) {
    std::fprintf(stderr, "latency: %s\n", what);
    rig.stopZeb();
    printTail(rig.work + QStringLiteral("/zeb.log"));
    printTail(rig.work + QStringLiteral("/zeb.out"));
    return 2;
  };

  // zeb connects to the ephemeris server and takes the records, then the
  // feeder connects to its clock port.
  if (!rig.runUntil(kConnectDeadlineMs, [&] { return rig.ephFd >= 0 && rig.ephOut.empty(); }))
    return fail("zeb did not connect to the ephemeris server");
  if (!rig.runUntil(kConnectDeadlineMs, [&] {
        rig.connectClock();
        return rig.clockFd >= 0;
      }))
    return fail("zeb's clock port did not accept the feeder");
  rig.runUntil(kSettleMs, [] { return false; });

  // Warm-up epochs: the first connects both casters (zeb connects them when
  // it has an epoch to upload), the next ones show the steady state.
  size_t next = 0;
  int streak = 0;
  while (streak < kWarmUpStreak && next < size_t(kMaxWarmUpEpochs)) {
    rig.runUntil(o.pauseMs, [] { return false; });
    rig.sendEpoch(s.bursts[next], s.seconds[next]);
    ++next;
    streak = rig.runUntil(kEpochDeadlineMs + 5000, [&] { return rig.epochComplete(); }) ? streak + 1 : 0;
    if (!rig.zebAlive()) break;
  }
  if (streak < kWarmUpStreak) return fail("no complete frames from both casters during the warm-up");

  const int result = idle ? measureIdle(rig, o.idleSeconds) : measureLatency(rig, s, next);
  rig.stopZeb();
  const bool clean = WIFEXITED(rig.zebStatus) && WEXITSTATUS(rig.zebStatus) == 0;
  std::printf("%s: zeb exit after SIGTERM: %s\n", idle ? "idle" : "latency", clean ? "status 0" : "not clean");
  if (o.keep) std::printf("%s: files in %s\n", idle ? "idle" : "latency", rig.work.toLocal8Bit().constData());
  return clean ? result : std::max(result, 1);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  t_options o;
  if (!parseOptions(argc, argv, o)) return 2;
  return run(o);
}
