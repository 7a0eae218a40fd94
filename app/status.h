#pragma once

// Plain summaries that the engine hands to its observers (the window, the
// metrics endpoint) through queued signals: copies, never references into the
// engine's own data, so no observer takes a lock on the engine thread.

#include <QMetaType>
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

// Index of a satellite system in the per-system arrays below.
enum t_systemIndex : int { kSysGps = 0, kSysGlonass = 1, kSysGalileo = 2, kSysCount = 3 };

// State of one stream's upload connection.
enum class t_casterState : int {
  off,         // no mountpoint: the stream only writes its correction log
  attempting,  // resolving, connecting, request sent, waiting for the answer
  waiting,     // a failed attempt; the next one is due after waitSeconds
  accepted,    // the caster accepted the upload
};

// Why a stream's last connection attempt failed, or its accepted connection
// ended.
enum class t_casterFailure : int {
  none,
  refused,  // the caster's host refused the TCP connection
  timeout,  // no connection, request not taken, or no answer within its limit
  tls,      // the TLS handshake failed or the caster's certificate was refused
  closed,   // closed or broken before an answer, or an accepted connection lost
  answer,   // the caster answered with a refusal (lastAnswer)
  other,    // no caster host or port set, name not resolved, network unreachable
};
constexpr int kCasterFailureCount = int(t_casterFailure::other) + 1;

struct t_casterStatus {
  t_casterState state{t_casterState::off};
  int64_t sinceMs{};       // [ms since 1970, UTC] when the state was entered
  int waitSeconds{};       // [s] back-off before the next attempt (state waiting)
  QString lastAnswer;      // the caster's status line of the last refusal, as ntrip::t_secrets::shown() gives it
  uint64_t attempts{};     // connection attempts made
  uint64_t refusals{};     // attempts that failed (timeouts, refusals, TLS errors)
  uint64_t framesSent{};   // RTCM frames handed to the connection
  uint64_t bytesSent{};    // [bytes] handed to the connection
  t_casterFailure lastFailure{t_casterFailure::none};  // of the last failed attempt or lost connection
  QString lastFailureText;  // that failure in the words of its log line (caster text through t_secrets::shown())
  int64_t downSinceMs{};    // [ms since 1970, UTC] since when no connection has been accepted; 0: up, or none tried
  uint64_t attemptsDown{};  // connection attempts since downSinceMs
  int64_t lastUploadMs{};   // [ms since 1970, UTC] when bytes were last handed to the connection, 0: never
  std::array<uint64_t, kCasterFailureCount> failures{};  // failed attempts by t_casterFailure (none stays 0); they add up to refusals
};

// State of one input source (an ephemeris stream, the clock and orbit port).
enum class t_sourceState : int {
  off,         // not started, or stopped
  connecting,  // a connection attempt runs
  waiting,     // no connection; the next attempt is due, or the port waits for a client
  connected,   // records can arrive
};

struct t_sourceStatus {
  t_sourceState state{t_sourceState::off};
  QString peer;          // "host:port" of the server, or the client's address; empty: none
  int64_t sinceMs{};     // [ms since 1970, UTC] when the state was entered
  uint64_t records{};    // records (ephemeris) or epochs (precise) handed on
  uint64_t bytes{};      // [bytes] received
  uint64_t failures{};   // failed attempts, lost connections, refused clients
  uint64_t connects{};   // connections made (a client taken on the clock port)
  uint64_t losses{};     // connections lost, not ended by a stop
};

// One satellite's corrections of one stream in one epoch, as sent.
struct t_satCorrection {
  char system{};      // 'G', 'R', 'E'
  int number{};       // PRN or slot
  int iod{};
  double radial{};    // [m]
  double along{};     // [m]
  double cross{};     // [m]
  double clock{};     // [m]
};

// Why a satellite of an epoch has no correction in a stream's upload; the
// label values of zeb_stream_corrections_left_out_total.
enum class t_leftOut : int {
  noSet,            // no usable broadcast set at the epoch
  noAntennaOffset,  // the stream refers to the antenna phase centre, the antenna file has no offset
  outOfRange,       // a value beyond what the message field holds
  count
};
constexpr int kLeftOutCount = int(t_leftOut::count);

// Why a broadcast ephemeris record was not stored, or a stored set was not
// used as the rover's choice; the label values of
// zeb_ephemeris_rejected_total. A set is counted once per reason.
enum class t_ephRejection : int {
  unhealthy,    // its health flags (logged once per set)
  tooOld,       // past the rover's age limit at the epoch
  notYetValid,  // before its reference time (Galileo), or further ahead than the age limit
  implausible,  // no usable orbit, or its position far from the precise one (logged once per set)
  futureDated,  // its epoch more than a day ahead of the newest clock epoch (logged)
  fnav,         // Galileo F/NAV: never a correction reference
  duplicate,    // a set already kept arrived again (two sources, a reconnection)
  conflict,     // the IOD and epoch of a kept set with another orbit or clock (logged once per set)
  older,        // older than the newest kept set of its satellite and message
  unnamed,      // no satellite name of a system letter and two digits
  count
};
constexpr int kEphRejectionCount = int(t_ephRejection::count);

// Output files whose writes can fail; the label values of
// zeb_file_write_errors_total.
enum class t_outputFile : int {
  activityLog,
  correctionLog,
  inputCopy,      // inpEcho
  ephemerisCopy,  // ephEcho
  clockRinex,
  sp3,
  count
};
constexpr int kOutputFileCount = int(t_outputFile::count);

// Engine latency, wall time minus epoch time when the epoch's frames were
// handed to the casters: the upper bounds of the histogram's buckets [s].
constexpr std::array<double, 10> kLatencyBounds{{0.1, 0.25, 0.5, 1.0, 2.0, 5.0, 10.0, 30.0, 60.0, 300.0}};

struct t_latencyHistogram {
  std::array<uint64_t, kLatencyBounds.size()> buckets{};  // observations within each bound, not cumulative
  uint64_t count{};  // every observation, the ones beyond the last bound too
  double sum{};      // [s]
  void observe(double seconds);
};

inline void t_latencyHistogram::observe(double seconds) {
  if (!(seconds > 0.0)) seconds = 0.0;  // the sender's clock ahead of ours counts as no latency
  for (size_t i = 0; i < kLatencyBounds.size(); ++i)
    if (seconds <= kLatencyBounds[i]) {
      ++buckets[i];
      break;
    }
  ++count;
  sum += seconds;
}

struct t_streamSummary {
  int index{};            // 1..kMaxStreams
  QString mountpoint;
  QString format;         // "4056", "RTCM-SSR", "IGS-SSR"
  t_casterStatus caster;
  int lastWeek{};         // GPS week of the last epoch sent (0: none yet)
  double lastSeconds{};   // [s of GPS week]
  std::array<int, kSysCount> satellites{};  // satellites in the last epoch, per system
  int framesLastMinute{};
  int64_t bytesLastMinute{};  // [bytes]
  std::vector<t_satCorrection> corrections;  // the last epoch's corrections
  uint64_t epochsNotUploaded{};  // epochs processed while the caster had no accepted connection
  std::array<uint64_t, kLeftOutCount> leftOut{};  // satellite corrections left out of the upload by t_leftOut
};

struct t_engineSummary {
  int64_t wallMs{};  // [ms since 1970, UTC] when the summary was made
  // Clock and orbit port.
  QString clockClient;          // peer address of the current client, empty: none
  uint64_t epochsReceived{};
  uint64_t epochsProcessed{};
  uint64_t epochsMerged{};      // epochs whose lines were combined with another's
  uint64_t epochsLost{};
  uint64_t duplicateLines{};    // satellite lines listed twice in one epoch
  uint64_t epochsRejected{};    // epochs that cannot be a real time (before 2000, a day ahead)
  int lastWeek{};               // GPS week of the last epoch received (0: none)
  double lastSeconds{};         // [s of GPS week]
  int64_t lastEpochWallMs{};    // [ms since 1970, UTC] when the last epoch arrived, 0: none
  // Ephemeris server.
  bool ephConnected{};
  uint64_t ephRecords{};        // records received
  uint64_t ephRejected{};       // records or sets rejected, repeats not counted
  uint64_t ephRepeats{};        // records of a set already kept (routine: a broadcast stream repeats its sets)
  std::array<double, kSysCount> newestEphAge{{-1.0, -1.0, -1.0}};  // [s], -1: none
  std::vector<t_streamSummary> streams;
  std::array<uint64_t, kEphRejectionCount> ephRejectedBy{};  // by t_ephRejection; all but duplicate add up to ephRejected
  uint64_t ephConnects{};        // connections made by the ephemeris sources
  uint64_t ephLosses{};          // their connections lost
  uint64_t clockRefusals{};      // clients refused on the clock and orbit port
  std::array<uint64_t, kOutputFileCount> writeErrors{};  // failed writes by t_outputFile
  t_latencyHistogram latency;
};

Q_DECLARE_METATYPE(t_engineSummary)
