#pragma once

// Broadcast ephemeris records from a stream of RTCM 3 frames, as NTRIP
// casters relay them: 1019 GPS, 1020 GLONASS, 1045 Galileo F/NAV and 1046
// Galileo I/NAV become the same record classes that the RINEX reader builds;
// every other message is skipped and counted per type.
//
// The messages carry weeks modulo 1024 (GPS) or 4096 (Galileo) and GLONASS
// times within a day. They are resolved against a reference time: the time
// of the stream once a GPS or Galileo record has given it (its toc), so that
// a replayed day resolves as it was sent, and before that the current GPS
// time that the owner gives.

#include <QByteArray>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "rtcm3framer.h"

class t_eph;
struct Rtcm3EphMessage;

class t_rtcm3Reader {
 public:
  static constexpr int kMessageTypes = 4096;  // 12-bit message number

  // What went by between two good frames: bytes outside any valid frame,
  // complete candidates with a bad CRC, ephemeris messages that gave no
  // record. A burst ends at the next valid frame that gives a record or is
  // of another type, or at the end of the input.
  struct t_burst {
    uint64_t skippedBytes{};
    uint64_t badFrames{};
    uint64_t refused{};
  };
  // Bursts kept until taken; beyond this many the last one takes the rest.
  static constexpr size_t kMaxBursts = 64;

  // Current GPS time [week, s of week], used until the stream gives its own.
  void setCurrentTime(int week, double seconds);

  // Takes received bytes and appends every record they complete to `out`.
  void addBytes(const char* data, qint64 size, std::vector<std::unique_ptr<t_eph>>& out);

  // Like addBytes; frameBytes, when given, receives the frame length of
  // each record appended to `out`.
  void addBytes(const char* data, qint64 size, std::vector<std::unique_ptr<t_eph>>& out,
                std::vector<int>* frameBytes);

  // The connection ended: an unfinished frame is dropped (and counted as
  // skipped bytes) and an open burst ends; the stream's time is kept.
  void endOfInput();

  // The bursts that ended since the last call, in order.
  std::vector<t_burst> takeBursts();

  // The record of one decoded message, resolved against the reference
  // time; null for a message that gives no usable record (a satellite number
  // outside the system's range, a time outside the day).
  std::unique_ptr<t_eph> record(const Rtcm3EphMessage& message) const;

  const Rtcm3Framer& framer() const { return rtcmFramer; }
  // Frames of a type that is no ephemeris message of this reader.
  uint64_t skipped(int type) const;
  uint64_t skippedTotal() const { return skippedCount; }
  // Ephemeris messages that gave no record: payload too short, or refused.
  uint64_t refused() const { return refusedCount; }
  uint64_t records() const { return recordCount; }

 private:
  void referenceTime(int& week, double& seconds) const;
  // A valid frame that ends the open burst, if there is one.
  void endBurst();

  Rtcm3Framer rtcmFramer;
  int currentWeek{};
  double currentSeconds{};  // [s of GPS week]
  bool haveStreamTime{};
  int streamWeek{};
  double streamSeconds{};  // [s of GPS week] toc of the last GPS or Galileo record
  std::array<uint32_t, kMessageTypes> skippedByType{};
  uint64_t skippedCount{};
  uint64_t refusedCount{};
  uint64_t recordCount{};
  t_burst burstStart;  // the counters when the open burst began
  std::vector<t_burst> endedBursts;
};
