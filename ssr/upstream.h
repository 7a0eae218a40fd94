#pragma once

// An upstream state-space stream (RTCM SSR or IGS SSR) turned into epochs of
// orbit and clock corrections: the RTCM 3 framer over the bytes, the standard
// decoder per frame, and the assembly of the messages of one epoch time.
//
// An epoch ends when a message of a later epoch time arrives, or when the
// caller's settle time after its last message expires (finish()). Clock
// messages make the epoch: each satellite with a clock correction of the
// epoch is combined with its latest orbit correction of the same IOD SSR no
// older than 90 s (the rover's age limit, so that orbits sent less often than
// clocks still apply; the rates carry them to the epoch). A satellite with a
// clock but no such orbit, or with an orbit of the epoch but no clock, is left
// out of the epoch and counted. The high-rate clock is added when it has the
// clock's IOD SSR and is less than 10 s old. Code and phase biases and the
// messages of other systems are skipped and counted per type.
//
// Memory is fixed: one slot per system and satellite number, a bounded list
// of skipped types.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "records.h"
#include "rtcm3framer.h"
#include "standard.h"

// One satellite of an assembled epoch: the orbit terms with their IOD, the
// clock polynomial, the high-rate clock, each with its reference time.
struct SsrUpstreamSat {
  SsrSystem system{};
  SsrFormat format{};          // of the clock message: its IOD and frame conventions
  SsrSatCorrection correction{};  // id, iod, orbit and clock terms, highRateClock, ura
  double orbitTime{};          // [s] GPS time of the orbit terms (weeks × 604800 + seconds)
  double clockTime{};          // [s] GPS time of the clock polynomial
  double highRateTime{};       // [s] GPS time of the high-rate clock (0 without one)
  int iodSsr{};
};

struct SsrUpstreamEpoch {
  double time{};  // [s] GPS time: weeks × 604800 + seconds of week
  std::vector<SsrUpstreamSat> sats;  // system, then satellite number order
  int clockWithoutOrbit{};  // left out: no orbit of the clock's IOD SSR within 90 s
  int orbitWithoutClock{};  // left out: an orbit of the epoch without a clock
};

struct SsrSkippedType {
  int type{};  // message number, or 4076000 + IGS subtype
  uint64_t count{};
};

class SsrUpstreamDecoder {
 public:
  static constexpr double kMaxOrbitAge = 90.0;     // [s] the rover's MAXAGESSR
  static constexpr double kMaxHighRateAge = 10.0;  // [s] the rover's MAXAGESSR_HRCLK
  static constexpr size_t kMaxSkippedTypes = 32;   // distinct types listed; the rest is "other"

  // gpsMinusUtc resolves the Moscow time of day of RTCM SSR GLONASS messages.
  explicit SsrUpstreamDecoder(double gpsMinusUtc) : gpsMinusUtcSeconds(gpsMinusUtc) {}

  // Takes stream bytes. referenceTime is a GPS time (weeks × 604800 +
  // seconds) near the messages' epochs, the current time, which resolves
  // their seconds of week (within half a week) and days (within half a day).
  // Calls onEpoch(const SsrUpstreamEpoch&) for each epoch a message completes.
  template <class Handler>
  void push(const unsigned char* data, size_t size, double referenceTime, Handler&& onEpoch) {
    rtcmFramer.push(data, size, [&](const Rtcm3Frame& frame) {
      if (frameMessage(frame) && add(decodedMessage, referenceTime)) onEpoch(readyEpoch);
    });
  }

  // Ends the open epoch (the settle time expired, the stream ended); true
  // with the epoch when one was open.
  bool finish(SsrUpstreamEpoch& out);

  // The connection was lost: an unfinished frame is dropped; the open epoch
  // and the kept orbits stay.
  void resetStream() { rtcmFramer.reset(); }

  // Adds one decoded message; true when it completed the previous epoch,
  // which ready() then holds.
  bool add(const SsrStdMessage& message, double referenceTime);
  const SsrUpstreamEpoch& ready() const { return readyEpoch; }

  bool hasOpenEpoch() const { return epochOpen; }

  const Rtcm3Framer& framer() const { return rtcmFramer; }
  uint64_t messages() const { return messageCount; }     // decoded
  uint64_t malformed() const { return malformedCount; }  // a decoded type refused (short payload)
  uint64_t late() const { return lateCount; }            // epoch time before the open epoch
  uint64_t epochs() const { return epochCount; }
  uint64_t clockWithoutOrbit() const { return clockWithoutOrbitCount; }
  uint64_t orbitWithoutClock() const { return orbitWithoutClockCount; }
  const std::vector<SsrSkippedType>& skippedTypes() const { return skippedTypeList; }
  uint64_t skippedOther() const { return skippedOtherCount; }  // beyond kMaxSkippedTypes types

 private:
  static constexpr int kSystems = 3;
  static constexpr int kIds = 64;  // 6-bit satellite IDs

  struct Part {
    bool present{};
    double time{};
    int iodSsr{};
    SsrFormat format{};
  };
  struct Slot {
    Part orbit, clock, highRate;
    SsrSatCorrection values{};
  };

  bool frameMessage(const Rtcm3Frame& frame);
  void countSkipped(int type);
  double resolve(const SsrStdMessage& m, double referenceTime) const;
  void close(SsrUpstreamEpoch& out);

  double gpsMinusUtcSeconds;
  Rtcm3Framer rtcmFramer;
  SsrStdMessage decodedMessage;
  SsrUpstreamEpoch readyEpoch;
  Slot satSlots[kSystems][kIds]{};
  bool epochOpen{};
  double openEpochTime{};
  uint64_t messageCount{};
  uint64_t malformedCount{};
  uint64_t lateCount{};
  uint64_t epochCount{};
  uint64_t clockWithoutOrbitCount{};
  uint64_t orbitWithoutClockCount{};
  std::vector<SsrSkippedType> skippedTypeList;
  uint64_t skippedOtherCount{};
};
