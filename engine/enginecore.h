#pragma once

// Everything one run of the engine owns, living in the engine thread: the
// clock intake, the ephemeris table, the streams and their casters, the
// result files and the activity log. One epoch flows one way: intake ->
// processing -> streams -> files.

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ephtable.h"
#include "loglimiter.h"
#include "preciserecord.h"
#include "processing.h"
#include "status.h"
#include "streamformat.h"
#include "textbuffer.h"

class QFile;
class t_antex;
class t_upstreamSource;
class t_clockIntake;
class t_metricsServer;
class t_eph;
class t_ephSource;
class t_zebcaster;
class zebRinex;
class zebSP3;

// The options of one run, read once from the settings store when the engine
// is built.
struct t_streamConfig {
  int index{};  // 1..kMaxStreams
  QString mountpoint;
  QString outFile;
  QString refSys;
  const t_streamFormat* format{};  // never null once read
  unsigned systems{kAllSystems};   // systemBit of systems_N, within the format's
  // The header values of its standard messages: ssrProvider_N and the like,
  // or the global keys.
  int ssrProvider{};
  int ssrSolution{};
  int ssrIod{};
  int ssrUra{};  // [mm], 0: no URA messages
};

struct t_engineConfig {
  QString logFile;
  QString inpEcho;
  int clkPort{};         // -1: no valid port, the clock port stays closed
  QString clkAllow;
  int clkSettle{10};     // [ms]
  // Precise orbits and clocks from an upstream state-space stream over NTRIP
  // (preciseSource "ntrip") instead of the clock port; its caster settings
  // are read at every attempt. preciseReference: "com", "apc" or empty (by
  // message set).
  bool preciseNtrip{};
  QString preciseReference;
  std::vector<t_streamConfig> streams;
  QString rnxPath, rnxIntr;
  int rnxSampl{};
  QString sp3Path, sp3Intr;
  int sp3Sampl{};
  QString antexFile;
  double iodDelay{};     // [s]
  int metricsPort{};      // 0: off
  QString metricsAllow;
  QList<QByteArray> notes;  // activity lines found while reading the options
};

t_engineConfig readEngineConfig();

// Frames and bytes of the last minute (wall clock) in one bucket per second:
// the same memory and cost at any epoch rate.
struct t_minuteCounter {
  struct t_bucket {
    qint64 second{-1};  // [s since 1970] of the bucket, -1: unused
    int frames{};
    qint64 bytes{};
  };
  std::array<t_bucket, 60> buckets{};

  void add(qint64 wallMs, int frames, qint64 bytes);
  // Sums of the bucket of wallMs and the 59 seconds before it.
  void lastMinute(qint64 wallMs, int& frames, int64_t& bytes) const;
};

// One stream: its format, its caster connection and its correction log.
struct t_stream {
  t_streamConfig config;
  const t_streamFormat* format{};
  unsigned systems{};  // systemBit of the systems the stream carries
  bool etrf2000{};
  t_messageHeader header;
  std::unique_ptr<t_zebcaster> caster;  // null without a mountpoint
  std::unique_ptr<QFile> correctionLog;
  // A stream with the same format, reference system, systems and header as
  // an earlier one shares that one's epoch: one computation, one encoding,
  // the same bytes to both casters. Null: the stream computes its own.
  t_stream* sharesWith{};
  t_streamEpoch ownEpoch;
  bool encoded{};  // ownEpoch.frames hold this epoch's messages
  t_streamEpoch& epoch() { return sharesWith ? sharesWith->ownEpoch : ownEpoch; }
  bool correctionLogFailing{};  // the last write failed (and was said once)
  // The correction log's lines of the epoch; streams that share an epoch
  // share its lines too, built once by the first of them that writes.
  t_textBuffer text;
  bool textBuilt{};  // text holds this epoch's lines
  int lastWeek{};
  double lastSeconds{};
  std::array<int, kSysCount> satellites{};
  t_minuteCounter sent;  // frames and bytes handed to the caster
  uint64_t epochsNotUploaded{};  // epochs processed while the caster had no accepted connection
  std::array<int, kLeftOutCount> epochLeftOut{};  // this epoch's satellites left out (stream computing its own epoch)
  std::array<uint64_t, kLeftOutCount> leftOut{};  // of the epochs sent, by t_leftOut
};

// Built with its sources, files and streams but no socket; begin() then
// opens the ports and starts the sources in the thread the object lives in,
// and finish() ends them there.
class t_engineCore : public QObject {
  Q_OBJECT
 public:
  explicit t_engineCore(const t_engineConfig& config, QObject* parent = nullptr);
  ~t_engineCore() override;

  // An error line ends the ephemeris sources when set (the window then
  // restarts the whole run). Set before begin().
  void setStopSourcesOnError(bool stop) { stopSourcesOnError = stop; }

  // Logs the banner and the notes of the options, listens on the ports,
  // starts the sources and the first upload attempts.
  void begin();
  // Any thread: the clock port once listening, 0 before and after.
  quint16 clockPort() const { return listeningPort.load(); }
  // Hands on what is still open, stops the sources and closes the uploads
  // and ports. Nothing is started again afterwards.
  void finish();
  // The last line of a run, once the lines still on their way are logged.
  void logStop();
  // Log rotation: the activity log, the input copies (clock port and
  // ephemeris) and the correction logs are closed and opened again at their
  // paths, always continued, so that a file renamed by the rotation is
  // replaced by a new one and a file left in place loses nothing.
  void reopenFiles();

  // One record for the table; the engine owns it from here.
  void slotNewEph(t_eph* ep, int nBytes);
  void takeEph(std::unique_ptr<t_eph> eph, int nBytes);
  void slotMessage(const QByteArray msg);
  void slotError(const QByteArray msg);

  // Epoch processing without the socket: tests and benchmarks.
  void processEpoch(const t_epochRecord& epoch);
  // Starts due connection attempts; whether every caster is accepted.
  void ensureConnected();
  bool allAccepted() const;

 signals:
  void newClkBytes(int nBytes);
  void newEphBytes(int nBytes);
  // Bytes of one epoch handed to the caster of stream index (1..kMaxStreams).
  void newOutBytes(int index, int nBytes);
  void newMessage(QByteArray msg);
  void error(QByteArray msg);
  void newSummary(t_engineSummary summary);
  // A setup that cannot do its work (clock or metrics port not opened, log
  // file not writable, an RTCM-SSR stream refused for want of an antenna
  // file); the line was logged just before. Emitted by begin().
  void setupFailed(QByteArray line);

 private:
  bool admitEpoch(const t_epochRecord& epoch);
  void writeLog(const QByteArray& line);
  void stopEphSources();
  void takeRecords(t_ephSource* source);
  void takeLateRecords();
  void casterFailure(const QByteArray msg);
  void writeResultFiles();
  // A summary for the observers: at once, or when kSummaryGapMs have passed
  // since the last one; nothing while nobody listens.
  void requestSummary();
  void emitSummary();
  // On demand, for the metrics endpoint and the observers.
  t_engineSummary buildSummary() const;
  void sendEpoch(t_stream& stream);

  std::unique_ptr<QFile> logFile;
  std::unique_ptr<QFile> echoFile;
  std::vector<std::unique_ptr<t_ephSource>> ephSources;
  // Sets delivered again with the same IOD and epoch but another orbit or
  // clock (t_ephTable::t_added::conflict); one line per set, for at most
  // this many sets.
  static constexpr size_t kMaxConflictsLogged = 1000;
  uint64_t ephConflicts{};
  std::set<QByteArray> conflictsLogged;
  std::unique_ptr<t_clockIntake> intake;
  // Records that came while the intake's epoch was complete but not yet
  // handed on, in order, with their sizes [bytes]: taken after it.
  std::vector<std::pair<std::unique_ptr<t_eph>, int>> lateRecords;
  std::unique_ptr<t_upstreamSource> upstream;  // instead of the intake
  std::unique_ptr<t_metricsServer> metrics;
  t_ephTable table;
  std::vector<std::unique_ptr<t_stream>> streams;
  std::unique_ptr<zebRinex> rinexWriter;
  std::unique_ptr<zebSP3> sp3Writer;
  QList<QByteArray> notes;
  QList<QByteArray> setupFaults;  // logged and signalled by begin()
  bool stopSourcesOnError{true};
  bool begun{};
  bool finished{};
  std::atomic<quint16> listeningPort{0};
  int clkPortSetting{};
  QTimer* summaryTimer{};    // child: the next summary when they come fast
  QTimer* refreshTimer{};    // child: once a second while a window listens, so ages count up
  QElapsedTimer summaryClock;  // monotonic, since the last summary
  std::unique_ptr<t_antex> antex;
  t_stateOptions stateOptions;
  double spacing{5.0};  // [s] between the last two epochs
  double previousEpoch{-1.0};  // [s since GPS week 0]
  std::vector<int> missingApc;
  std::vector<int> missingApcLogged;

  t_epochStates states;
  std::vector<t_preciseRecord> precise;
  double newestEpoch{-1.0};  // [s since GPS week 0] newest clock epoch
  double newestRecord{-1.0};  // [s since the GPS epoch] of the newest stored broadcast record
  quint64 ephRecords{};
  quint64 epochsRejected{};  // epochs that cannot be a real time
  t_logLimiter futureRecordLog{this, [this](quint64 n) {
    slotMessage("Ephemeris: " + QByteArray::number(n) +
                " further records more than a day ahead in the last minute, not used");
  }};
  t_logLimiter rejectedEpochLog{this, [this](quint64 n) {
    slotMessage("Clocks & orbits: " + QByteArray::number(n) +
                " further epochs in the last minute not used");
  }};
  std::array<qint64, kSysCount> ephArrivalMs{{-1, -1, -1}};  // wall time of the newest record
  int lastWeek{};
  double lastSeconds{};
  qint64 lastEpochWallMs{};
  std::array<uint64_t, kOutputFileCount> writeErrors{};  // this object's failed writes by t_outputFile
  t_latencyHistogram latency;
};
