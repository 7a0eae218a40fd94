#pragma once

// Epoch processing as plain functions over plain records: the broadcast
// state of every satellite once per epoch, then per stream the
// reference-system transformation, the projection in the stream's
// convention, the values for its messages and its text lines.

#include <QByteArray>
#include <functional>
#include <string>
#include <vector>

#include <newmat/newmat.h>

#include "epochrecord.h"
#include "records.h"
#include "standard.h"
#include "streamformat.h"
#include "status.h"

class t_eph;
class t_textBuffer;
class t_ephTable;

// One satellite of one epoch, shared by every stream.
struct t_satState {
  t_preciseSat precise;
  t_eph* newest{};  // the newest record (4056/4057 rule, result files); null: none
  // Broadcast state in the 4056/4057 conventions.
  bool legacyValid{};
  double legacyPosition[3]{};  // [m]
  double legacyVelocity[3]{};  // [m/s]
  double legacyClock{};        // [s], relativistic term included
  // Broadcast state as a standard rover computes it, from the set a rover
  // would use (standardValid false: none).
  bool standardValid{};
  int standardIod{};
  double standardPosition[3]{};  // [m]
  double standardVelocity[3]{};  // [m/s]
  double standardClock{};        // [s], broadcast polynomial only
  // Ionosphere-free antenna phase-centre offset, Earth-fixed [m], to add to
  // the precise centre of mass (RTCM SSR).
  bool apcValid{};
  double apc[3]{};
};

struct t_epochStates {
  int week{};
  double seconds{};  // [s of GPS week]
  std::vector<t_satState> sats;
  // Work vectors of the record interface, kept to reuse their storage.
  NEWMAT::ColumnVector xc{4};
  NEWMAT::ColumnVector vv{3};
};

// Looks every satellite up in the table and, when legacy is true, computes
// its broadcast state in the 4056/4057 conventions.
void computeStates(const t_epochRecord& epoch, t_ephTable& table, bool legacy,
                   t_epochStates& states);

class t_antex;

struct t_standardOptions {
  double iodDelay{};             // [s] hold-off after a new set arrives
  const t_antex* antex{};        // null: no phase-centre offsets
  bool phaseCentre{};            // some stream needs the offsets
};

// Chooses for every satellite with a precise state the set a standard rover
// would use (healthy, Galileo I/NAV, within the rover's age limits,
// broadcast position within 100 m of the precise one; the newest such set,
// or during the hold-off after it was first seen the set sent until then while that is
// still usable) and computes its broadcast state.
void computeStandardStates(t_epochStates& states, t_ephTable& table,
                           const t_standardOptions& options, quint64& fnavSkipped,
                           std::function<void(const QByteArray&)> log);

// One stream's result for one epoch.
struct t_streamEpoch {
  std::vector<t_satCorrection> lines;  // every satellite with a correction, in arrival order
  std::vector<SsrSatCorrection> gps;      // 4056: the corrections whose fields can hold them
  std::vector<SsrSatCorrection> glonass;  // 4057
  std::vector<SsrSatCorrection> standard[3];  // standard formats, per system (G, R, E)
  std::vector<unsigned char> frames;      // the encoded upload of the epoch
  void clear() {
    lines.clear();
    gps.clear();
    glonass.clear();
    for (auto& list : standard) list.clear();
    frames.clear();
  }
};

// 4056/4057: precise (transformed to ETRF2000 when asked) minus broadcast,
// projected on r, v and r x v; clock precise minus broadcast.
void legacyCorrections(const t_epochStates& states, bool etrf2000, t_streamEpoch& out);

// Encodes out.gps/out.glonass as 4056/4057 frames into out.frames: records of
// at most 31 GPS and 24 GLONASS satellites, every one but the last
// announcing that more messages of the epoch follow.
void encodeLegacy(int wholeSeconds, t_streamEpoch& out);

// Standard formats: broadcast minus precise (transformed when asked, moved to
// the antenna phase centre when the format refers to it) in the orthonormal
// standard basis; clock C0 = c (precise - broadcast polynomial), for GLONASS
// less 2 r.v/c. missingApc collects satellites left out for want of an
// antenna entry.
void standardCorrections(const t_epochStates& states, const t_streamFormat& format,
                         bool etrf2000, t_streamEpoch& out, std::vector<int>* missingApc);

struct t_standardHeader {
  int iodSsr{};
  int providerId{};
  int solutionId{};
  int uraMm{};          // 0: no URA messages
  double spacing{5.0};  // [s] between the last two epochs
};

// Encodes the standard messages of the epoch into out.frames.
void encodeStandard(const t_epochStates& states, const t_streamFormat& format,
                    const t_standardHeader& header, t_streamEpoch& out);

// The URA index whose standard deviation is the smallest at least mm.
int uraIndex(double mm);

// Appends the correction log lines of out.
void appendLines(int week, double seconds, const t_streamEpoch& out, t_textBuffer& text);

// Whole seconds for the epoch fields; out of int range gives 0.
int wholeSeconds(double seconds);
