#pragma once

// Epoch processing as plain functions over plain records: the broadcast
// state of every satellite once per epoch, then per stream the
// reference-system transformation, the projection in the stream's
// convention, the values for its messages and its text lines.

#include <string>
#include <vector>

#include <newmat/newmat.h>

#include "epochrecord.h"
#include "records.h"
#include "status.h"

class t_eph;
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

// One stream's result for one epoch.
struct t_streamEpoch {
  std::vector<t_satCorrection> lines;  // every satellite with a correction, in arrival order
  std::vector<SsrSatCorrection> gps;      // 4056: the corrections whose fields can hold them
  std::vector<SsrSatCorrection> glonass;  // 4057
  std::vector<unsigned char> frames;      // the encoded upload of the epoch
  int frameCount{};
  void clear() {
    lines.clear();
    gps.clear();
    glonass.clear();
    frames.clear();
    frameCount = 0;
  }
};

// 4056/4057: precise (transformed to ETRF2000 when asked) minus broadcast,
// projected on r, v and r x v; clock precise minus broadcast.
void legacyCorrections(const t_epochStates& states, bool etrf2000, t_streamEpoch& out);

// Encodes out.gps/out.glonass as 4056/4057 frames into out.frames: records of
// at most 31 GPS and 24 GLONASS satellites, every one but the last
// announcing that more messages of the epoch follow.
void encodeLegacy(int wholeSeconds, t_streamEpoch& out);

// Appends the correction log lines of out.
void appendLines(int week, double seconds, const t_streamEpoch& out, std::string& text);

// Whole seconds for the epoch fields; out of int range gives 0.
int wholeSeconds(double seconds);
