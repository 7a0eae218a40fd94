// End-to-end cost, throughput and latency of the real `zeb -nw` program
// over loopback. This one process plays every peer of zeb:
//   - the ephemeris server: the broadcast records of 2023-01-01 (from the
//     IGS daily navigation file, as the ephemeris server sends them) that a
//     receiver has at 00:00 GPS time, then each later record of the chosen
//     satellites at the epoch at which a receiver first has it;
//   - the real-time GNSS engine: per epoch 31 GPS + 24 GLONASS (+ 24
//     Galileo) satellites ('*' line and one 'P' line each) written to zeb's
//     clock port in one send();
//   - one caster per stream (--streams, default two: stream 1 IGS05 and
//     stream 2 ETRF2000, further ones in turn) that answers the NTRIP version
//     1 SOURCE request with "ICY 200 OK" and time-stamps the RTCM v3 frames as
//     they arrive.
// Everything runs in one poll() loop and is timed with the monotonic clock
// (std::chrono::steady_clock, CLOCK_MONOTONIC on Linux). Over loopback the
// kernel delivers each of zeb's writes in zeb's own system call, and waking
// the caster's loop that sleeps in poll() is charged to zeb too; with --spin
// the loop never sleeps, so that zeb's figures hold only what zeb costs when
// its casters are other machines.
//
// Pacing: by default each epoch follows a pause (--pause) after the previous
// one's frames, as a 1 Hz engine sends them. With --in-flight N the epochs
// come as fast as zeb takes them: the next epoch is sent as soon as fewer
// than N epochs await their frames at both casters (N = 1: closed loop; N > 1:
// pipelined, as after an outage or in a replay).
//
// An epoch is complete at a caster when the last frame of that epoch (the
// multiple message indicator 0) of every system the stream carries has
// arrived: 4056 and 4057 for a 4056 stream; 1060, 1066 (and 1243 with
// Galileo) for RTCM-SSR; 4076 subtypes 23, 43 (and 63) for IGS-SSR. Frame
// length from the RTCM v3 transport header: preamble 0xD3, 10-bit payload
// length, plus 3 header and 3 CRC bytes. Latency of an epoch: from just before
// the send() that puts its lines on the wire to its completion at the last of
// the casters, taken two ways: when the bytes reached that caster's socket
// (the kernel's receive time stamp, SO_TIMESTAMPNS: the caster has them; the
// targets are checked on this one) and when this loop read them, which adds
// this program's own wake-up and its walk over every socket (on a virtual
// machine whose idle CPUs halt, a few tenths of a millisecond).
//
// Cost: zeb's CPU time over the measured epochs from /proc/PID/stat (utime +
// stime, 10 ms ticks) and from the threads' /proc/PID/task/TID/schedstat
// (on-CPU ns), divided by the epochs. Memory: VmRSS of /proc/PID/status at
// the start of the measured epochs, every --rss-every epochs and at the end.
//
// Idle mode (--idle S): with the ephemeris server, the clock feeder and both
// casters connected and no input for S seconds, zeb's CPU time over the
// interval from /proc/PID/stat (utime + stime), with a per-thread breakdown.
//
// Precise orbits: each satellite's SP3-minus-broadcast offset at the day's
// first epoch (CODE final orbits), added to the broadcast state of the
// newest record the feeder has, so the corrections stay at their real size
// of metres while the satellites move on. Satellites missing from the SP3
// file get their broadcast state plus one metre and 10 ns.

#include <QCryptographicHash>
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
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <newmat/newmat.h>

#include "decoder.h"
#include "eph.h"
#include "ephgal.h"
#include "ephglo.h"
#include "ephgps.h"
#include "gnsstime.h"
#include "navconverter.h"
#include "records.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWeek = 2243;             // 2023-01-01, the day of the shared data
constexpr double kFirstSeconds = 0.0;   // [s of week] 00:00:00 GPS, the first SP3 epoch
constexpr double kEpochStep = 1.0;      // [s] epoch spacing, as a 1 Hz engine sends
constexpr int kDayEpochs = 86400;       // a whole day at 1 s
constexpr int kGpsSats = 31;            // one full 4056 message
constexpr int kGlonassSats = 24;        // one full 4057 message (the record's 24 slots)
constexpr int kGalileoSats = 24;
constexpr int kMaxStreams = 64;
constexpr double kSp3NoClock = 999999.0;  // [us] SP3 "no value" clock and beyond

constexpr size_t kFrameOverhead = 6;   // preamble, reserved + length, CRC-24Q [bytes]
constexpr size_t kMaxRequestBytes = 4096;        // an NTRIP v1 SOURCE request is far shorter
constexpr size_t kMaxCaptureBytes = 64u << 20;   // upload bytes kept for the final check
constexpr size_t kMaxQueuedEpochs = 20000;       // bursts the feeder prepares ahead

constexpr int kConnectDeadlineMs = 15000;  // zeb up and all four connections made
constexpr int kEpochDeadlineMs = 2000;     // an epoch's frames not complete by then are missing
constexpr int kMaxWarmUpEpochs = 30;
constexpr int kWarmUpStreak = 3;           // complete epochs in a row before measuring
constexpr int kWarmUpPauseMs = 200;
constexpr int kDigestRecordPauseMs = 50;  // --digest: new records reach zeb's table first
constexpr int kSettleMs = 300;             // ephemeris records reach zeb's table
constexpr int kIdleSettleMs = 2000;        // the last warm-up epoch is long done
constexpr int kStopDeadlineMs = 5000;      // SIGTERM to exit
constexpr int kNoDataStatus = 77;          // exit status without the real data (CTest: skipped)

// zeb's default clkSettle: an epoch counts as complete after this pause
// behind its last line, so it is part of every epoch's latency.
constexpr int kDefaultSettleMs = 10;
constexpr double kMedianMarginMs = 1.0;  // latency targets beyond the settle time
constexpr double kP99MarginMs = 3.0;
constexpr double kIdleTargetPercent = 0.5;  // of one core

double msSince(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Stream formats and the messages that end an epoch ///////////////////////////

enum class t_format { legacy4056, rtcmSsr, igsSsr };
enum t_systemBit { kGpsBit = 1, kGlonassBit = 2, kGalileoBit = 4 };

struct t_formatName {
  t_format format;
  const char* name;  // as the format_N setting names it
};
constexpr t_formatName kFormatNames[] = {
    {t_format::legacy4056, "4056"}, {t_format::rtcmSsr, "RTCM-SSR"}, {t_format::igsSsr, "IGS-SSR"}};

// The end-of-epoch message of one system in one format.
struct t_messageRow {
  t_format format;
  int number;
  int subtype;     // IGS SSR subtype, else 0
  int system;      // t_systemBit
  int epochBits;   // 20: GPS seconds of week; 17: seconds of day
  bool moscow;     // 17-bit RTCM SSR GLONASS epoch: Moscow time of day
  int mmiBit;      // bit position of the multiple message indicator of the
                   // system's messages; -1: one message per system (the 4056
                   // indicator says that the 4057 follows)
  int countBit;    // bit position of the satellite count
  int countBits;
};
// Header layouts: 4056/4057 (number 12, epoch 20/17, indicator 1, reserved 6,
// count 5); RTCM SSR combined 1060/1066/1243 (number 12, epoch 20/17, update
// interval 4, indicator 1, datum 1, IOD SSR 4, provider 16, solution 4, count
// 6); IGS SSR 4076 combined (number 12, version 3, subtype 8, epoch 20,
// update interval 4, indicator 1, IOD SSR 4, provider 16, solution 4, CRS 1,
// count 6).
constexpr t_messageRow kMessages[] = {
    {t_format::legacy4056, 4056, 0, kGpsBit, 20, false, -1, 39, 5},
    {t_format::legacy4056, 4057, 0, kGlonassBit, 17, false, -1, 36, 5},
    {t_format::rtcmSsr, 1060, 0, kGpsBit, 20, false, 36, 62, 6},
    {t_format::rtcmSsr, 1066, 0, kGlonassBit, 17, true, 33, 59, 6},
    {t_format::rtcmSsr, 1243, 0, kGalileoBit, 20, false, 36, 62, 6},
    {t_format::igsSsr, 4076, 23, kGpsBit, 20, false, 47, 73, 6},
    {t_format::igsSsr, 4076, 43, kGlonassBit, 20, false, 47, 73, 6},
    {t_format::igsSsr, 4076, 63, kGalileoBit, 20, false, 47, 73, 6},
};

// The epoch field a message carries for an epoch at GPS seconds of week.
int epochField(const t_messageRow& m, int gpsSeconds) {
  if (m.moscow)
    return int(std::fmod(gpsSeconds - kGpsMinusUtc + kMoscowMinusUtc + 604800.0, 86400.0));
  return m.epochBits == 17 ? gpsSeconds % 86400 : gpsSeconds % 604800;
}

// Options ////////////////////////////////////////////////////////////////////

struct t_options {
  std::string zeb = ZEB_BINARY;
  QString data;
  int epochs = 500;
  int pauseMs = 200;
  int inFlight = 0;      // 0: paced by pauseMs; N: N epochs in flight
  int settleMs = -1;     // clkSettle; -1: not set (zeb's default)
  int streams = 2;
  // Stream i takes formats[i % size]; stream 1 refers to IGS05, stream 2 to
  // ETRF2000, and so on in turn.
  std::vector<t_format> formats{t_format::legacy4056};
  QString antex;         // antexFile; default for RTCM-SSR: the shared subset
  int rssEvery = 0;      // VmRSS sample interval [epochs]; 0: a twentieth of the run
  QStringList files;  // outputs on: echo, corrections, rinex, sp3
  double idleSeconds = 0.0;  // > 0: idle mode
  bool keep = false;
  bool digest = false;  // MD5 of each caster's upload, to compare two programs' bytes
  bool trace = false;  // one line per measured epoch
  bool spin = false;   // poll() without waiting: no peer of zeb sleeps
  std::string label;   // printed on the result line

  t_format format(int stream) const { return formats[size_t(stream) % formats.size()]; }
  bool standard() const {
    for (int i = 0; i < streams; ++i)
      if (format(i) != t_format::legacy4056) return true;
    return false;
  }
  std::string formatList() const;
  // Galileo goes with the standard formats; a 4056 stream carries none.
  bool galileo() const { return standard(); }
  int settle() const { return settleMs < 0 ? kDefaultSettleMs : settleMs; }
};

const char* formatName(t_format f) {
  for (const t_formatName& n : kFormatNames)
    if (n.format == f) return n.name;
  return "?";
}

std::string t_options::formatList() const {
  std::string list;
  for (size_t i = 0; i < formats.size(); ++i) list += (i ? "," : "") + std::string(formatName(formats[i]));
  return list;
}

void usage() {
  std::fprintf(stderr,
               "usage: latency_bench [--zeb PATH] [--data DIR] [--epochs N] [--pause MS] "
               "[--in-flight N] [--streams N] [--formats F1,F2,...] [--settle MS] [--antex PATH] [--files [LIST]] "
               "[--rss-every N] [--idle SECONDS] [--label TEXT] [--keep] [--digest] [--trace] [--spin]\n"
               "  --epochs N    measured epochs (1 s apart, up to a whole day: 86400 minus the warm-up)\n"
               "  --in-flight N no pause: send while fewer than N epochs await their frames\n"
               "                (1: closed loop; 8: pipelined)\n"
               "  --streams N   streams and casters (default 2)\n"
               "  --formats F1,F2,...  the streams' format_N in turn: 4056, RTCM-SSR, IGS-SSR\n"
               "                (default 4056); a standard format brings Galileo and the antenna file\n"
               "  --settle MS   clkSettle (default: not set, zeb's 10 ms)\n"
               "  --files LIST  outputs on, comma-separated: echo (both input copies), corrections\n"
               "                (both correction logs), rinex, sp3; without a list all of them\n"
               "  --rss-every N VmRSS every N measured epochs (default: 20 samples per run)\n"
               "  --idle S      zeb's CPU use with all connections up and no input for S s\n"
               "  --trace       one line per measured epoch\n"
               "  --spin        this program's peers never sleep (poll() without waiting, a core\n"
               "                busy): zeb's writes do not pay for waking the caster that reads\n"
               "                them, which a caster on another machine does not cost zeb\n"
               "  --keep        keep the work folder (settings, logs, zeb's output)\n"
               "  --digest      MD5 of every byte each caster received (two programs, the same bytes?);\n"
               "                new records go out 50 ms before their epoch, so that no epoch races them\n");
}

bool parseFormats(const QString& text, t_options& o) {
  const QStringList names = text.split(',');
  if (names.isEmpty() || names.size() > kMaxStreams) return false;
  o.formats.clear();
  for (const QString& name : names) {
    bool found = false;
    for (const t_formatName& n : kFormatNames)
      if (name.compare(QLatin1String(n.name), Qt::CaseInsensitive) == 0) {
        o.formats.push_back(n.format);
        found = true;
      }
    if (!found) return false;
  }
  return true;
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
    } else if (a == "--in-flight" && hasValue) {
      o.inFlight = std::atoi(argv[++i]);
    } else if (a == "--streams" && hasValue) {
      o.streams = std::atoi(argv[++i]);
    } else if (a == "--settle" && hasValue) {
      o.settleMs = std::atoi(argv[++i]);
    } else if (a == "--formats" && hasValue) {
      if (!parseFormats(QString::fromLocal8Bit(argv[++i]), o)) {
        usage();
        return false;
      }
    } else if (a == "--antex" && hasValue) {
      o.antex = QString::fromLocal8Bit(argv[++i]);
    } else if (a == "--rss-every" && hasValue) {
      o.rssEvery = std::atoi(argv[++i]);
    } else if (a == "--label" && hasValue) {
      o.label = argv[++i];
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
    } else if (a == "--digest") {
      o.digest = true;
    } else if (a == "--trace") {
      o.trace = true;
    } else if (a == "--spin") {
      o.spin = true;
    } else {
      usage();
      return false;
    }
  }
  // Bounded so that a run stays inside the day of the data (and one GPS week).
  if (o.epochs < 1 || o.epochs > kDayEpochs - kMaxWarmUpEpochs || o.pauseMs < 1 ||
      o.pauseMs > 10000 || o.inFlight < 0 || o.inFlight > 64 || o.settleMs > 1000 ||
      o.streams < 1 || o.streams > kMaxStreams ||
      o.rssEvery < 0 || o.idleSeconds < 0.0 || o.idleSeconds > 3600.0) {
    std::fprintf(stderr,
                 "latency: epochs 1..%d, pause 1..10000 ms, in flight 0..64, streams 1..%d, settle "
                 "0..1000 ms, idle 0..3600 s\n",
                 kDayEpochs - kMaxWarmUpEpochs, kMaxStreams);
    return false;
  }
  if (o.antex.isEmpty() && o.standard())
    o.antex = o.data + QStringLiteral("/antennas/igs20-2023001-subset.atx");
  return true;
}

// Scenario: ephemeris records and epoch bursts ///////////////////////////////

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::unique_ptr<t_eph> parseRecord(const t_navRecord& record) {
  std::unique_ptr<t_eph> eph;
  switch (record.satId.at(0).toLatin1()) {
    case 'G': eph = std::make_unique<t_ephGPS>(); break;
    case 'R': eph = std::make_unique<t_ephGlo>(); break;
    case 'E': eph = std::make_unique<t_ephGal>(); break;
    default: return eph;
  }
  eph->parseLines(QString::fromLatin1(record.text).split('\n', Qt::SkipEmptyParts));
  return eph;
}

// The feeder's own set of a Galileo satellite: I/NAV, as a rover picks it.
bool feederRecord(const t_eph& eph) {
  const auto* gal = dynamic_cast<const t_ephGal*>(&eph);
  return !gal || gal->isInav();
}

struct t_satellite {
  QString name;
  std::unique_ptr<t_eph> eph;   // the feeder's current record (GLONASS integrates on)
  double offset[4]{};           // precise - broadcast at the first epoch: x, y, z [m], clock [s]
  bool fromSp3{};
};

// One epoch as the feeder sends it.
struct t_epochInput {
  int seconds{};          // [s of GPS week]
  std::string burst;      // '*' line and one 'P' line per satellite
  std::string ephemeris;  // records that become available at this epoch
};

// The day as the feeder plays it. Bursts come from a thread of their own,
// a bounded queue ahead of the sender.
class t_scenario {
 public:
  ~t_scenario() { stop(); }

  bool load(const QString& dataDir, bool galileo, int epochCount);
  void start();
  void stop();
  // The next epoch; waits when the producer is behind (counted).
  bool next(t_epochInput& out);
  // Waits until the queue is full or the producer is done.
  void waitAhead();

  QByteArray ephemerisText;  // every record of the chosen satellites at the first epoch
  int gps{}, glonass{}, galileo{}, fromSp3{};
  int producerWaits{};       // times the sender found no burst ready
  QString error;

 private:
  void produce();
  t_epochInput makeEpoch(int index);

  std::vector<t_satellite> sats;
  std::vector<t_navRecord> later;  // records of the chosen satellites after the first epoch
  size_t laterNext{};
  int epochCount{};

  std::thread producer;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<t_epochInput> queue;
  int produced{};
  bool stopping{};
};

bool t_scenario::load(const QString& dataDir, bool withGalileo, int count) {
  epochCount = count;
  const QString day = dataDir + QStringLiteral("/2023-001");
  const t_navFile nav = readNavigationFile(day + QStringLiteral("/BRDC00IGS_R_20230010000_01D_MN.rnx"),
                                           -1, withGalileo ? "GRE" : "GR");
  const QList<QByteArray> sp3 = readFile(day + QStringLiteral("/COD0OPSFIN_20230010000_01D_05M_ORB.SP3")).split('\n');
  if (!nav.error.isEmpty() || nav.records.isEmpty() || sp3.size() < 2) {
    error = QStringLiteral("real data 2023-001 not found in %1 (set ZEB_TEST_DATA or --data)").arg(dataDir);
    return false;
  }
  const double first = gpsTimeOf(kWeek, kFirstSeconds);

  // The newest record of every satellite that a receiver has at the first
  // epoch; the first satellites of each system up to a full message.
  QMap<QString, int> newest;
  for (int i = 0; i < nav.records.size(); ++i) {
    const t_navRecord& r = nav.records[i];
    if (gpsTimeOf(r.availableWeek, r.availableSeconds) > first) continue;
    std::unique_ptr<t_eph> eph = parseRecord(r);
    if (eph && feederRecord(*eph)) newest[r.satId] = i;
  }
  QStringList chosen;
  for (auto it = newest.begin(); it != newest.end(); ++it) {
    const char system = it.key().at(0).toLatin1();
    int& n = system == 'G' ? gps : system == 'R' ? glonass : galileo;
    const int limit = system == 'G' ? kGpsSats : system == 'R' ? kGlonassSats : kGalileoSats;
    if (n >= limit) continue;
    ++n;
    chosen << it.key();
    t_satellite sat;
    sat.name = it.key();
    sat.eph = parseRecord(nav.records[it.value()]);
    sats.push_back(std::move(sat));
  }
  if (gps < kGpsSats || glonass < kGlonassSats || (withGalileo && galileo < kGalileoSats)) {
    error = QStringLiteral("only %1 GPS, %2 GLONASS and %3 Galileo records at the first epoch")
                .arg(gps)
                .arg(glonass)
                .arg(galileo);
    return false;
  }
  // What the ephemeris server has sent by the first epoch: the records of
  // the last four hours (older ones no rover uses); the rest follows later.
  for (const t_navRecord& r : nav.records) {
    if (!chosen.contains(r.satId)) continue;
    const double available = gpsTimeOf(r.availableWeek, r.availableSeconds);
    if (available > first)
      later.push_back(r);
    else if (gpsTimeOf(r.epochWeek, r.epochSeconds) > first - 4 * 3600.0)
      ephemerisText += r.text;
  }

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
      ++fromSp3;
    } else {
      sat.offset[0] = 1.0;      // [m]
      sat.offset[3] = 1.0e-8;   // [s]
    }
  }
  return true;
}

t_epochInput t_scenario::makeEpoch(int index) {
  t_epochInput in;
  const double seconds = kFirstSeconds + index * kEpochStep;
  in.seconds = int(seconds);
  const double now = gpsTimeOf(kWeek, seconds);
  // Records that a receiver has from this epoch on: sent before the epoch,
  // and the feeder's own state moves to the newest.
  while (laterNext < later.size() &&
         gpsTimeOf(later[laterNext].availableWeek, later[laterNext].availableSeconds) <= now) {
    const t_navRecord& r = later[laterNext++];
    in.ephemeris.append(r.text.constData(), size_t(r.text.size()));
    for (t_satellite& sat : sats) {
      if (sat.name != r.satId) continue;
      std::unique_ptr<t_eph> eph = parseRecord(r);
      if (eph && feederRecord(*eph) && eph->isLaterThan(*sat.eph)) sat.eph = std::move(eph);
    }
  }
  const QDateTime t = fromGpsWeekSeconds(kWeek, seconds);
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "*  %4d %2d %2d %2d %2d %11.8f\n", t.date().year(),
                t.date().month(), t.date().day(), t.time().hour(), t.time().minute(),
                t.time().second() + t.time().msec() / 1000.0);
  in.burst += buffer;
  NEWMAT::ColumnVector xc(4), vv(3);
  for (t_satellite& sat : sats) {
    xc = 0.0;
    vv = 0.0;
    sat.eph->stateAt(kWeek, seconds, xc, vv);
    std::snprintf(buffer, sizeof buffer, "P%s%14.6f%14.6f%14.6f%14.6f\n",
                  sat.name.toLatin1().constData(), (xc(1) + sat.offset[0]) / 1000.0,
                  (xc(2) + sat.offset[1]) / 1000.0, (xc(3) + sat.offset[2]) / 1000.0,
                  (xc(4) + sat.offset[3]) * 1.0e6);
    in.burst += buffer;
  }
  return in;
}

void t_scenario::produce() {
  for (int index = 0; index < epochCount; ++index) {
    t_epochInput in = makeEpoch(index);
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return stopping || queue.size() < kMaxQueuedEpochs; });
    if (stopping) return;
    queue.push_back(std::move(in));
    ++produced;
    changed.notify_all();
  }
}

void t_scenario::start() { producer = std::thread([this] { produce(); }); }

void t_scenario::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  changed.notify_all();
  if (producer.joinable()) producer.join();
}

bool t_scenario::next(t_epochInput& out) {
  std::unique_lock<std::mutex> lock(mutex);
  if (queue.empty() && produced < epochCount) ++producerWaits;
  changed.wait(lock, [&] { return !queue.empty() || produced >= epochCount || stopping; });
  if (queue.empty()) return false;
  out = std::move(queue.front());
  queue.pop_front();
  changed.notify_all();
  return true;
}

void t_scenario::waitAhead() {
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait(lock, [&] {
    return stopping || produced >= epochCount || queue.size() >= kMaxQueuedEpochs;
  });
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

uint32_t bitsAt(const uint8_t* p, size_t length, int pos, int len) {
  if (size_t(pos + len) > length * 8) return 0;
  uint32_t v = 0;
  for (int i = pos; i < pos + len; ++i) v = (v << 1) | ((p[i >> 3] >> (7 - (i & 7))) & 1u);
  return v;
}

struct t_frameHeader {
  const t_messageRow* row{};
  int epoch{};  // as the message carries it
  bool last{};  // multiple message indicator 0
  int count{};  // satellites
};

bool readHeader(const uint8_t* payload, size_t length, t_format format, t_frameHeader& h) {
  if (length < 10) return false;
  const int number = int(bitsAt(payload, length, 0, 12));
  const int subtype = number == 4076 ? int(bitsAt(payload, length, 15, 8)) : 0;
  for (const t_messageRow& m : kMessages) {
    if (m.format != format || m.number != number || m.subtype != subtype) continue;
    h.row = &m;
    h.epoch = int(bitsAt(payload, length, number == 4076 ? 23 : 12, m.epochBits));
    h.last = m.mmiBit < 0 || bitsAt(payload, length, m.mmiBit, 1) == 0;
    h.count = int(bitsAt(payload, length, m.countBit, m.countBits));
    return true;
  }
  return false;
}

// Peers //////////////////////////////////////////////////////////////////////

// One epoch awaiting its frames.
struct t_inFlight {
  int seconds{};  // [s of GPS week]
  Clock::time_point sentAt;
  std::vector<int> seen;  // per caster: systems whose last frame arrived (t_systemBit)
  std::vector<Clock::time_point> completeAt;
  std::vector<Clock::time_point> inSocketAt;  // the kernel's receive time of the same bytes
};

struct t_caster {
  int index{};
  t_format format{};
  int expected{};  // systems of a complete epoch (t_systemBit)
  QByteArray mountpoint;
  int listenFd{-1};
  quint16 port{};
  int fd{-1};
  bool accepted{};
  std::string request;
  std::vector<uint8_t> pending;  // bytes of an incomplete frame
  std::vector<uint8_t> capture;  // upload bytes (up to kMaxCaptureBytes), for the final check
  std::unique_ptr<QCryptographicHash> digest;  // --digest: MD5 of every upload byte
  long long uploadBytes{};
  int connections{};
  int garbageBytes{};
  int otherFrames{};  // frames of no epoch in flight (late, or unexpected)
  long long frames{};
  int minCount[3]{99, 99, 99};  // satellites per system over the end-of-epoch frames
  int maxCount[3]{};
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

  std::vector<t_caster> casters;
  QByteArray ephemerisText;
  std::deque<t_inFlight> inFlight;  // oldest first
  std::vector<pollfd> pollFds;
  std::vector<int> pollKinds, pollWhich;
  std::vector<t_inFlight> done;     // completed since the caller last took them

  bool allConnected() const {
    if (ephFd < 0 || !ephOut.empty() || clockFd < 0) return false;
    for (const t_caster& c : casters)
      if (!c.accepted) return false;
    return true;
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
    // The kernel's receive time stamp of each read: when the bytes reached
    // the caster's socket, before this loop's own wake-up.
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
    c.accepted = false;
    c.request.clear();
    c.pending.clear();
    ++c.connections;
  }

  // Completed epochs leave the window in order of sending; a younger one
  // that completes first waits for the older.
  void retire() {
    while (!inFlight.empty()) {
      for (size_t i = 0; i < casters.size(); ++i)
        if (inFlight.front().seen[i] != casters[i].expected) return;
      done.push_back(std::move(inFlight.front()));
      inFlight.pop_front();
    }
  }

  void frames(t_caster& c, Clock::time_point arrival, Clock::time_point inSocket) {
    const int ci = c.index - 1;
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
      const bool known = readHeader(&c.pending[pos + 3], length, c.format, h);
      pos += length + kFrameOverhead;
      ++c.frames;
      if (!known) {
        ++c.otherFrames;
        continue;
      }
      if (!h.last) continue;
      const int system = h.row->system == kGpsBit ? 0 : h.row->system == kGlonassBit ? 1 : 2;
      c.minCount[system] = std::min(c.minCount[system], h.count);
      c.maxCount[system] = std::max(c.maxCount[system], h.count);
      bool matched = false;
      for (t_inFlight& e : inFlight) {
        if (epochField(*h.row, e.seconds) != h.epoch || (e.seen[ci] & h.row->system)) continue;
        e.seen[ci] |= h.row->system;
        if (e.seen[ci] == c.expected) {
          e.completeAt[ci] = arrival;
          e.inSocketAt[ci] = inSocket;
        }
        matched = true;
        break;
      }
      if (!matched) ++c.otherFrames;
    }
    c.pending.erase(c.pending.begin(), c.pending.begin() + long(pos));
    retire();
  }

  void readCaster(t_caster& c) {
    uint8_t buffer[65536];
    for (;;) {
      iovec io{buffer, sizeof buffer};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
      msghdr m{};
      m.msg_iov = &io;
      m.msg_iovlen = 1;
      m.msg_control = control;
      m.msg_controllen = sizeof control;
      const ssize_t n = recvmsg(c.fd, &m, 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
      if (n <= 0) {
        closeFd(c.fd);
        c.accepted = false;
        return;
      }
      const Clock::time_point arrival = Clock::now();
      Clock::time_point inSocket = arrival;
      for (cmsghdr* h = CMSG_FIRSTHDR(&m); h; h = CMSG_NXTHDR(&m, h)) {
        if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_TIMESTAMPNS) continue;
        // CLOCK_REALTIME; taken over to the monotonic clock by the two
        // clocks' difference now (constant over the microseconds between).
        timespec kernel{}, realNow{};
        std::memcpy(&kernel, CMSG_DATA(h), sizeof kernel);
        clock_gettime(CLOCK_REALTIME, &realNow);
        const long long agoNs = (long long)(realNow.tv_sec - kernel.tv_sec) * 1000000000LL +
                                (realNow.tv_nsec - kernel.tv_nsec);
        if (agoNs >= 0) inSocket = arrival - std::chrono::nanoseconds(agoNs);
      }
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
      if (c.digest) c.digest->addData(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
      c.uploadBytes += (long long)size;
      c.pending.insert(c.pending.end(), data, data + size);
      frames(c, arrival, inSocket);
    }
  }

  void drain(int& fd, std::string& out) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
      if (n <= 0) {
        closeFd(fd);
        out.clear();
        return;
      }
    }
  }

  // One pass of the poll loop: waits at most timeoutMs for any peer.
  void step(int timeoutMs) {
    enum Kind { ephListenK, ephK, clockK, casterListenK, casterK };
    const size_t entries = 3 + 2 * casters.size();
    pollFds.resize(entries);
    pollKinds.resize(entries);
    pollWhich.resize(entries);
    pollfd* fds = pollFds.data();
    int* kinds = pollKinds.data();
    int* which = pollWhich.data();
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
    for (size_t i = 0; i < casters.size(); ++i) {
      add(casters[i].listenFd, POLLIN, casterListenK, int(i));
      add(casters[i].fd, POLLIN, casterK, int(i));
    }
    if (poll(fds, nfds_t(n), std::max(timeoutMs, 0)) <= 0) return;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      switch (kinds[i]) {
        case ephListenK: acceptEph(); break;
        case ephK:
          if (fds[i].revents & POLLOUT) flushOut(ephFd, ephOut);
          if (ephFd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) drain(ephFd, ephOut);
          break;
        case clockK:
          if (fds[i].revents & POLLOUT) flushOut(clockFd, clockOut);
          if (clockFd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) drain(clockFd, clockOut);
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
      // Short enough to notice zeb's exit promptly. Spinning, poll() puts
      // nothing on the sockets' wait queues, so a write by zeb wakes nobody.
      step(options.spin ? 0 : int(std::min<double>(100.0, std::ceil(msSince(now, end)))));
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

  // Writes the epoch's new ephemeris records, then the epoch in a single
  // send(). The epoch joins the window; sendMs receives how long the call
  // took.
  void sendEpoch(const t_epochInput& in, double* sendMs = nullptr) {
    if (!in.ephemeris.empty()) {
      ephOut += in.ephemeris;
      flushOut(ephFd, ephOut);
    }
    t_inFlight e;
    e.seconds = in.seconds;
    e.seen.assign(casters.size(), 0);
    e.completeAt.resize(casters.size());
    e.inSocketAt.resize(casters.size());
    const bool backlog = !clockOut.empty();  // an earlier burst still waits for room
    clockOut += in.burst;
    const Clock::time_point before = Clock::now();
    flushOut(clockFd, clockOut);
    if (sendMs) *sendMs = msSince(before, Clock::now());
    if (backlog || !clockOut.empty()) ++splitBursts;  // the rest follows on POLLOUT
    e.sentAt = before;
    inFlight.push_back(e);
  }

  // Epochs whose frames did not come within the deadline leave the window.
  int expire(Clock::time_point now) {
    int expired = 0;
    while (!inFlight.empty() &&
           msSince(inFlight.front().sentAt, now) > kEpochDeadlineMs) {
      inFlight.pop_front();
      ++expired;
    }
    retire();
    return expired;
  }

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

void writeSettings(const t_rig& rig, const t_options& o) {
  const QString dir = rig.work + QStringLiteral("/config/Quelm");
  QDir().mkpath(dir);
  QSettings store(dir + QStringLiteral("/Quelm_NTRIP_Server.conf"), QSettings::IniFormat);
  // The activity log only gets connection lines, none during the measured
  // epochs; it is kept in both set-ups to explain a failed start.
  store.setValue("logFile", rig.work + QStringLiteral("/zeb.log"));
  store.setValue("clkPort", rig.clockPort);
  store.setValue("ephHost", "127.0.0.1");
  store.setValue("ephPort", rig.ephPort);
  if (o.settleMs >= 0) store.setValue("clkSettle", o.settleMs);
  for (const t_caster& c : rig.casters) {
    store.setValue(QStringLiteral("mountpoint_%1").arg(c.index), QString::fromLatin1(c.mountpoint));
    store.setValue(QStringLiteral("outHost%1").arg(c.index), "127.0.0.1");
    store.setValue(QStringLiteral("outPort%1").arg(c.index), c.port);
    store.setValue(QStringLiteral("refSys_%1").arg(c.index), c.index % 2 ? "IGS05" : "ETRF2000");
    if (c.format != t_format::legacy4056)
      store.setValue(QStringLiteral("format_%1").arg(c.index), formatName(c.format));
    if (o.files.contains("corrections"))
      store.setValue(QStringLiteral("outFile_%1").arg(c.index),
                     rig.work + QStringLiteral("/corrections-%1.txt").arg(c.index));
  }
  if (o.standard()) store.setValue("antexFile", o.antex);
  const QStringList& files = o.files;
  if (files.contains("echo")) {
    store.setValue("inpEcho", rig.work + QStringLiteral("/clock-input.txt"));
    store.setValue("ephEcho", rig.work + QStringLiteral("/ephemeris-input.txt"));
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

// Decodes a 4056 caster's whole upload with the project's decoder: frames
// that pass the CRC and carry a full 4056 or 4057.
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
  std::printf("latency: caster %d (%s): %d x 4056 with %d GPS, %d x 4057 with %d GLONASS for %d "
              "epochs sent%s; %d other, %d undecodable\n",
              c.index, c.index % 2 ? "IGS05" : "ETRF2000", gps, kGpsSats, glonass, kGlonassSats,
              epochs, c.capture.size() >= kMaxCaptureBytes - 65536 ? " (upload kept in part)" : "",
              other, bad);
}

void printCaster(const t_caster& c) {
  std::printf("latency: caster %d (%s, %s): %d connection(s), %lld frames, satellites per "
              "end-of-epoch frame GPS %d-%d, GLONASS %d-%d",
              c.index, c.index % 2 ? "IGS05" : "ETRF2000", formatName(c.format), c.connections,
              c.frames, c.minCount[0] == 99 ? 0 : c.minCount[0], c.maxCount[0],
              c.minCount[1] == 99 ? 0 : c.minCount[1], c.maxCount[1]);
  if (c.expected & kGalileoBit)
    std::printf(", Galileo %d-%d", c.minCount[2] == 99 ? 0 : c.minCount[2], c.maxCount[2]);
  std::printf("; %d stray bytes, %d frames of no epoch in flight\n", c.garbageBytes, c.otherFrames);
}

// Process cost ///////////////////////////////////////////////////////////////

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

// VmRSS of /proc/PID/status [kB]; -1 when unreadable.
long long residentKb(pid_t pid) {
  const std::string status = fileText("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmRSS:");
  return at == std::string::npos ? -1 : std::atoll(status.c_str() + at + 6);
}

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

long long totalRunNs(const std::vector<t_threadTimes>& threads) {
  long long ns = 0;
  for (const t_threadTimes& t : threads) ns += t.runNs;
  return ns;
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

// Measured epochs ////////////////////////////////////////////////////////////

int measureEpochs(t_rig& rig, t_scenario& s, int warmUp) {
  const t_options& o = rig.options;
  const bool paced = o.inFlight == 0;
  const int window = paced ? 1 : o.inFlight;
  const int rssEvery = o.rssEvery > 0 ? o.rssEvery : std::max(1, o.epochs / 20);
  std::vector<std::vector<double>> perCaster(rig.casters.size());
  std::vector<double> later;
  std::vector<double> laterInSocket;  // the same by the kernel's receive time stamps
  std::vector<double> sendMs;  // duration of the feeder's send() calls
  std::vector<long long> rss;  // [kB], at the start, every rssEvery epochs, at the end
  int missing = 0, sent = 0;
  s.waitAhead();

  const long tick = sysconf(_SC_CLK_TCK);
  const long long ticks0 = processTicks(rig.zebPid);
  const long long runNs0 = totalRunNs(threadTimes(rig.zebPid));
  rss.push_back(residentKb(rig.zebPid));
  const Clock::time_point start = Clock::now();
  Clock::time_point lastComplete = start;

  const auto collect = [&] {
    for (const t_inFlight& e : rig.done) {
      double last = 0.0, lastInSocket = 0.0;
      if (o.trace) std::printf("epoch %6d s ", e.seconds);
      for (size_t i = 0; i < e.completeAt.size(); ++i) {
        const double ms = msSince(e.sentAt, e.completeAt[i]);
        perCaster[i].push_back(ms);
        last = std::max(last, ms);
        lastInSocket = std::max(lastInSocket, msSince(e.sentAt, e.inSocketAt[i]));
        lastComplete = std::max(lastComplete, e.completeAt[i]);
        if (o.trace) std::printf(" caster %zu %.3f ms", i + 1, ms);
      }
      if (o.trace) std::printf("\n");
      later.push_back(last);
      laterInSocket.push_back(lastInSocket);
      const size_t n = later.size();
      if (n % size_t(rssEvery) == 0) rss.push_back(residentKb(rig.zebPid));
    }
    rig.done.clear();
  };

  t_epochInput in;
  while (sent < o.epochs && rig.zebAlive()) {
    if (paced) rig.runUntil(o.pauseMs, [] { return false; });  // the engine sees the pause first
    if (!s.next(in)) break;
    if (o.digest && !in.ephemeris.empty()) {
      // Records first, then a pause for zeb to take them: the uploads of two
      // programs are compared, so no epoch may race its records.
      rig.ephOut += in.ephemeris;
      rig.flushOut(rig.ephFd, rig.ephOut);
      in.ephemeris.clear();
      rig.runUntil(kDigestRecordPauseMs, [] { return false; });
    }
    double callMs = 0.0;
    rig.sendEpoch(in, &callMs);
    ++sent;
    sendMs.push_back(callMs);
    // Until the window has room again (closed loop: the epoch is complete).
    rig.runUntil(kEpochDeadlineMs + 100, [&] {
      missing += rig.expire(Clock::now());
      collect();
      return int(rig.inFlight.size()) < window;
    });
  }
  rig.runUntil(kEpochDeadlineMs + 100, [&] {
    missing += rig.expire(Clock::now());
    collect();
    return rig.inFlight.empty();
  });
  const double wallS = msSince(start, lastComplete) / 1000.0;
  const long long ticks1 = processTicks(rig.zebPid);
  const long long runNs1 = totalRunNs(threadTimes(rig.zebPid));
  rss.push_back(residentKb(rig.zebPid));
  rig.runUntil(100, [] { return false; });  // late frames still arrive and are checked
  missing += int(rig.inFlight.size());

  const int measured = int(later.size());
  const double cpuUs = measured ? double(ticks1 - ticks0) / double(tick) * 1e6 / measured : 0.0;
  const double schedUs = measured ? double(runNs1 - runNs0) / 1e3 / measured : 0.0;
  const double rate = wallS > 0 ? measured / wallS : 0.0;
  std::printf("latency: %d epochs of %d GPS + %d GLONASS + %d Galileo satellites (%d from SP3) after "
              "%d warm-up epochs, %s, %d streams (%s), clkSettle %d ms, files %s\n",
              sent, s.gps, s.glonass, s.galileo, s.fromSp3, warmUp,
              paced ? QStringLiteral("pause %1 ms").arg(o.pauseMs).toLatin1().constData()
                    : QStringLiteral("%1 in flight").arg(o.inFlight).toLatin1().constData(),
              o.streams, o.formatList().c_str(), o.settle(),
              o.files.isEmpty() ? "off" : o.files.join(',').toLocal8Bit().constData());
  for (size_t i = 0; i < perCaster.size() && perCaster.size() <= 4; ++i) {
    char label[48];
    std::snprintf(label, sizeof label, "caster %zu (%s)", i + 1, i % 2 ? "ETRF2000" : "IGS05");
    printStats(label, perCaster[i]);
  }
  printStats("last of all casters", later);
  printStats("in the last socket", laterInSocket);  // the kernel's receive time
  std::vector<double> sorted = later;
  std::sort(sorted.begin(), sorted.end());
  const double median = percentile(sorted, 50), p99 = percentile(sorted, 99);
  std::sort(laterInSocket.begin(), laterInSocket.end());
  const double socketMedian = percentile(laterInSocket, 50), socketP99 = percentile(laterInSocket, 99);
  std::sort(sendMs.begin(), sendMs.end());
  std::printf("latency: %d epochs complete at every caster, %d missing; %d bursts not taken in one "
              "send(); the feeder's send() itself took median %.3f ms, max %.3f ms (latencies count "
              "from before the call); the feeder waited %d times for its next burst\n",
              measured, missing, rig.splitBursts, percentile(sendMs, 50),
              sendMs.empty() ? 0.0 : sendMs.back(), s.producerWaits);
  std::printf("latency: ephemeris server: %d connection(s)\n", rig.ephConnections);
  for (const t_caster& c : rig.casters) printCaster(c);
  for (const t_caster& c : rig.casters)
    if (c.digest)
      std::printf("upload: caster %d md5 %s bytes %lld\n", c.index,
                  c.digest->result().toHex().constData(), c.uploadBytes);
  if (!o.standard())
    for (const t_caster& c : rig.casters) checkUpload(c, warmUp + sent);
  long long rssMin = rss.front(), rssMax = rss.front();
  for (long long kb : rss) {
    rssMin = std::min(rssMin, kb);
    rssMax = std::max(rssMax, kb);
  }
  std::printf("cost: zeb CPU per epoch %.1f us (utime+stime over %d epochs, %.0f ms resolution), "
              "%.1f us by the threads' schedstat; %.0f epochs/s over %.3f s\n",
              cpuUs, measured, 1000.0 / double(tick), schedUs, rate, wallS);
  std::printf("memory: zeb VmRSS %lld kB at the start, %lld kB at the end (growth %lld kB), min %lld, "
              "max %lld kB over %zu samples every %d epochs\n",
              rss.front(), rss.back(), rss.back() - rss.front(), rssMin, rssMax, rss.size(), rssEvery);
  std::printf("result: label=%s mode=%s%s streams=%d formats=%s settle=%d files=%s epochs=%d missing=%d "
              "cpu_us=%.1f sched_us=%.1f rate=%.0f median_ms=%.3f p99_ms=%.3f socket_median_ms=%.3f "
              "socket_p99_ms=%.3f rss_start_kb=%lld rss_end_kb=%lld rss_max_kb=%lld\n",
              o.label.empty() ? "-" : o.label.c_str(),
              paced ? "paced" : (o.inFlight == 1 ? "closed" : "pipelined"), o.spin ? "-spin" : "",
              o.streams,
              o.formatList().c_str(), o.settle(), o.files.isEmpty() ? "off" : "on", measured,
              missing, cpuUs, schedUs, rate, median, p99, socketMedian, socketP99, rss.front(),
              rss.back(), rssMax);
  if (!paced) return missing == 0 && measured > 0 ? 0 : 1;
  const double medianTarget = kMedianMarginMs + o.settle(), p99Target = kP99MarginMs + o.settle();
  const bool pass =
      missing == 0 && !later.empty() && socketMedian < medianTarget && socketP99 < p99Target;
  std::printf("latency: in the last caster's socket median %.3f ms (target < %.1f), p99 %.3f ms "
              "(target < %.1f): %s; read by this loop median %.3f ms, p99 %.3f ms\n",
              socketMedian, medianTarget, socketP99, p99Target, pass ? "PASS" : "FAIL", median, p99);
  return pass ? 0 : 1;
}

int run(const t_options& o) {
  const bool idle = o.idleSeconds > 0.0;
  t_scenario s;
  if (!s.load(o.data, o.galileo(), kMaxWarmUpEpochs + (idle ? 0 : o.epochs))) {
    std::fprintf(stderr, "latency: %s\n", s.error.toLocal8Bit().constData());
    return kNoDataStatus;
  }
  if (access(o.zeb.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "latency: no zeb program at %s (build the zeb target or use --zeb)\n", o.zeb.c_str());
    return 2;
  }
  s.start();

  QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/zeb-latency.XXXXXX"));
  if (!dir.isValid()) return 2;
  dir.setAutoRemove(!o.keep);

  t_rig rig;
  rig.options = o;
  rig.work = dir.path();
  rig.ephemerisText = s.ephemerisText;
  rig.ephListen = listenOn(INADDR_LOOPBACK, rig.ephPort);
  rig.casters.resize(size_t(o.streams));
  bool listening = rig.ephListen >= 0;
  for (int i = 0; i < o.streams; ++i) {
    t_caster& c = rig.casters[size_t(i)];
    c.index = i + 1;
    c.format = o.format(i);
    if (o.digest) c.digest = std::make_unique<QCryptographicHash>(QCryptographicHash::Md5);
    c.expected = kGpsBit | kGlonassBit | (c.format != t_format::legacy4056 ? kGalileoBit : 0);
    c.mountpoint = i == 0 ? QByteArray("LATIGS")
                   : i == 1 ? QByteArray("LATETRF")
                            : "LAT" + QByteArray::number(i + 1);
    c.listenFd = listenOn(INADDR_LOOPBACK, c.port);
    listening = listening && c.listenFd >= 0;
  }
  rig.clockPort = freePort();
  if (!listening || !rig.clockPort) {
    std::fprintf(stderr, "latency: cannot listen on loopback\n");
    return 2;
  }
  writeSettings(rig, o);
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

  // Warm-up epochs, paced: the first connects both casters (zeb connects
  // them when it has an epoch to upload), the next ones show the steady
  // state.
  int warmUp = 0;
  int streak = 0;
  t_epochInput in;
  while (streak < kWarmUpStreak && warmUp < kMaxWarmUpEpochs && s.next(in)) {
    rig.runUntil(kWarmUpPauseMs, [] { return false; });
    rig.sendEpoch(in);
    ++warmUp;
    const bool complete = rig.runUntil(kEpochDeadlineMs + 5000, [&] {
      rig.retire();
      return rig.inFlight.empty();
    });
    rig.inFlight.clear();
    rig.done.clear();
    streak = complete ? streak + 1 : 0;
    if (!rig.zebAlive()) break;
    // zeb connects every stream's caster with its first epoch to upload; a
    // caster still unconnected after a few epochs is a stream zeb does not run.
    if (warmUp >= 2 &&
        std::any_of(rig.casters.begin(), rig.casters.end(),
                    [](const t_caster& c) { return c.connections == 0; }))
      return fail("a stream's caster was never connected (does this zeb run that many streams?)");
  }
  if (streak < kWarmUpStreak) return fail("no complete frames from both casters during the warm-up");

  const int result = idle ? measureIdle(rig, o.idleSeconds) : measureEpochs(rig, s, warmUp);
  s.stop();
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
