#pragma once

// Epoch processing as plain functions over plain records: the broadcast
// state of every satellite once per epoch and broadcast model, then per
// stream the reference-system transformation, the corrections in the
// stream's conventions (its format row), its messages and its text lines.

#include <QByteArray>
#include <array>
#include <functional>
#include <vector>

#include <newmat/newmat.h>

#include "epochrecord.h"
#include "records.h"
#include "standard.h"
#include "streamformat.h"
#include "status.h"

class t_antex;
class t_eph;
class t_textBuffer;
class t_ephTable;

// The broadcast state of one satellite in one broadcast model.
struct t_broadcastState {
  bool valid{};            // false: no usable set in this model
  int iod{};               // the set's IOD in this model (before the format's mapping)
  double position[3]{};    // [m] Earth-fixed
  double velocity[3]{};    // [m/s]
  double clock{};          // [s]
  // Ionosphere-free antenna phase-centre offset of the set's satellite,
  // Earth-fixed [m], to add to the precise centre of mass.
  bool apcValid{};
  double apc[3]{};
};

// One satellite of one epoch, shared by every stream.
struct t_satState {
  t_preciseSat precise;
  t_eph* newest{};  // the newest record (result files); null: none
  std::array<t_broadcastState, kBroadcastModels> broadcast;
};

struct t_epochStates {
  int week{};
  double seconds{};  // [s of GPS week]
  std::vector<t_satState> sats;
  // Work vectors of the record interface, kept to reuse their storage.
  NEWMAT::ColumnVector xc{4};
  NEWMAT::ColumnVector vv{3};
};

// What the streams of one run ask of a broadcast model.
struct t_modelUse {
  unsigned systems{};   // systems whose states are needed (systemBit); 0: model unused
  bool phaseCentre{};   // some stream refers to the antenna phase centre
};

struct t_stateOptions {
  std::array<t_modelUse, kBroadcastModels> models{};
  double iodDelay{};       // [s] hold-off of the rover's choice after a new set arrives
  const t_antex* antex{};  // null: no phase-centre offsets
};

// What the streams of a run need from the models: the union of their rows.
// systems: each stream's systems (systemBit), default the format's.
void addModelUse(const t_streamFormat& format, unsigned systems, t_stateOptions& options);

// Looks every satellite of the epoch up in the table and computes its
// broadcast state once in every model some stream uses. Satellites without
// any record are left out (nothing to correct, nothing for the files).
// log receives the table's lines about rejected sets.
void computeStates(const t_epochRecord& epoch, t_ephTable& table, const t_stateOptions& options,
                   t_epochStates& states, const std::function<void(const QByteArray&)>& log);

// One stream's result for one epoch.
struct t_streamEpoch {
  std::vector<t_satCorrection> lines;  // every satellite with a correction, in arrival order
  std::vector<unsigned char> frames;   // the encoded upload of the epoch
  size_t outOfRange{};  // lines left out of frames: a value beyond its message field
  // The codec's records per system, kept to reuse their storage.
  std::vector<SsrSatCorrection> messageSats[kSysCount];
  void clear() {
    lines.clear();
    frames.clear();
    outOfRange = 0;
  }
};

// The corrections of one stream in its format's conventions: the orbit
// difference between the precise position (transformed to ETRF2000 when
// asked, moved to the antenna phase centre when the format refers to it)
// and the model's broadcast position with the format's sign, projected on
// its basis; the clock correction c (precise - broadcast) [m], for GLONASS
// less 2 r.v/c when the format says so. Only the systems in systems
// (systemBit) that the format carries. missingApc collects satellites left
// out for want of an antenna entry (system index * 100 + number).
void streamCorrections(const t_epochStates& states, const t_streamFormat& format,
                       unsigned systems, bool etrf2000, t_streamEpoch& out,
                       std::vector<int>* missingApc);

// The header values of the standard state-space messages.
struct t_messageHeader {
  int iodSsr{};
  int providerId{};
  int solutionId{};
  int uraMm{};          // 0: no URA messages
  double spacing{5.0};  // [s] between the last two epochs
};

// Encodes out.lines into out.frames as the format's messages, the epoch
// fields per the format's rules. Corrections that a message field cannot hold
// stay in the lines (and the correction log) but are not sent. 4056/4057:
// records of at most 31 GPS and 24 GLONASS satellites, every one but the last
// announcing that more messages of the epoch follow. Standard formats: per
// system the combined messages, then, with a URA set, the URA messages.
void encodeEpoch(const t_epochStates& states, const t_streamFormat& format,
                 const t_messageHeader& header, t_streamEpoch& out);

// The URA index whose standard deviation is the smallest at least mm.
int uraIndex(double mm);

// Appends the correction log lines of out.
void appendLines(int week, double seconds, const t_streamEpoch& out, t_textBuffer& text);
