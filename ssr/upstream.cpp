/*
 * Turns RTCM frames into epochs of paired orbit and clock corrections. frameMessage decodes a
 * frame or counts why it could not; add resolves the message's time, closes the open epoch into
 * readyEpoch if the message is newer, then merges its values into the satellite slots. close
 * matches each clock with a stored orbit, and finish closes the last epoch on request. Slots
 * outlive an epoch, so one orbit can serve several later clocks.
 */
#include "upstream.h"

#include <cmath>

#include "bitreader.h"
#include "gnssconstants.h"
#include "layout.h"

namespace {


int systemIndex(SsrSystem s) {
  switch (s) {
    case SsrSystem::gps: return 0;
    case SsrSystem::glonass: return 1;
    case SsrSystem::galileo: return 2;
  }
  return 0;
}

// Inverse of systemIndex: close uses it to turn a slot row back into its system, so both must keep
// the same order.
constexpr SsrSystem kSystemOf[3] = {SsrSystem::gps, SsrSystem::glonass, SsrSystem::galileo};

}  // namespace

bool SsrUpstreamDecoder::frameMessage(const Rtcm3Frame& frame) {
  if (decodeSsrPayload(frame.payload, frame.length, decodedMessage)) return true;
  int type = frame.messageType;
  int subtype = 0;
  if (type == kSsrIgsMessage) {
    SsrBitReader bits(frame.payload, frame.length);
    // The subtype ends at bit 23 (12 + 3 + 8); a shorter payload keeps subtype 0 and is looked up
    // as such.
    if (bits.has(23)) {
      bits.skip(12);
      bits.skip(3);  // IGS SSR version
      subtype = static_cast<int>(bits.get(8));
    }
    type = 4076000 + subtype;
  }
  const size_t layout = ssrLayoutIndexOf(frame.messageType, subtype);
  if (layout != kSsrNoLayout && kSsrLayouts[layout].format != SsrFormat::proposed)
    ++malformedCount;  // a type this decoder reads, with fewer bits than it announces
  else
    countSkipped(type);
  return false;
}

void SsrUpstreamDecoder::countSkipped(int type) {
  for (SsrSkippedType& s : skippedTypeList)
    if (s.type == type) {
      ++s.count;
      return;
    }
  // Types already listed keep counting when the list is full; skippedOtherCount counts messages,
  // not distinct types.
  if (skippedTypeList.size() < kMaxSkippedTypes)
    skippedTypeList.push_back({type, 1});
  else
    ++skippedOtherCount;
}

// GPS and Galileo epochs are seconds of the GPS week (IGS SSR: every system);
// RTCM SSR GLONASS epochs are Moscow time of day, UTC + 3 h.
double SsrUpstreamDecoder::resolve(const SsrStdMessage& m, double referenceTime) const {
  const double e = m.header.epochTime;
  if (m.format == SsrFormat::rtcm && m.system == SsrSystem::glonass) {
    // May be negative: Moscow midnight with an 18 s offset gives -10782, which the rounding to the
    // nearest day absorbs.
    const double gpsOfDay = e - kMoscowMinusUtc + gpsMinusUtcSeconds;
    const double day = std::floor((referenceTime - gpsOfDay) / kSecondsPerDay + 0.5);
    return day * kSecondsPerDay + gpsOfDay;
  }
  // Rounds to the nearest week: a reference 10 s into week 2243 and an epoch of 604790 s give week
  // 2242, 20 s earlier.
  const double week = std::floor((referenceTime - e) / kSecondsPerWeek + 0.5);
  return week * kSecondsPerWeek + e;
}

bool SsrUpstreamDecoder::add(const SsrStdMessage& m, double referenceTime) {
  const double t = resolve(m, referenceTime);
  if (!std::isfinite(t)) return false;
  if (epochOpen && t < openEpochTime) {
    ++lateCount;
    return false;
  }
  bool completed = false;
  if (epochOpen && t > openEpochTime) {
    // Must run before the slots and openEpochTime take the new message's values, because close
    // reads both.
    close(readyEpoch);
    completed = true;
  }
  epochOpen = true;
  openEpochTime = t;
  ++messageCount;

  const unsigned blocks = ssrBlocks(m.kind);
  const Part part{true, t, m.header.iodSsr, m.format};
  for (const SsrSatCorrection& sat : m.sats) {
    if (sat.id < 0 || sat.id >= kIds) continue;
    Slot& slot = satSlots[systemIndex(m.system)][sat.id];
    SsrSatCorrection& v = slot.values;
    if (blocks & kSsrOrbitBlock) {
      v.iod = sat.iod;
      v.radial = sat.radial;
      v.alongTrack = sat.alongTrack;
      v.crossTrack = sat.crossTrack;
      v.radialRate = sat.radialRate;
      v.alongTrackRate = sat.alongTrackRate;
      v.crossTrackRate = sat.crossTrackRate;
      slot.orbit = part;
    }
    if (blocks & kSsrClockBlock) {
      v.clockC0 = sat.clockC0;
      v.clockC1 = sat.clockC1;
      v.clockC2 = sat.clockC2;
      slot.clock = part;
    }
    if (blocks & kSsrHighRateBlock) {
      v.highRateClock = sat.highRateClock;
      slot.highRate = part;
    }
    // URA has no time stamp of its own, so the last value received goes out with later epochs too.
    if (blocks & kSsrUraBlock) v.ura = sat.ura;
  }
  return completed;
}

void SsrUpstreamDecoder::close(SsrUpstreamEpoch& out) {
  const double t = openEpochTime;
  out.time = t;
  out.sats.clear();
  out.clockWithoutOrbit = 0;
  out.orbitWithoutClock = 0;
  for (int s = 0; s < kSystems; ++s) {
    for (int id = 0; id < kIds; ++id) {
      Slot& slot = satSlots[s][id];
      const bool clockNow = slot.clock.present && slot.clock.time == t;
      const bool orbitNow = slot.orbit.present && slot.orbit.time == t;
      if (!clockNow) {
        if (orbitNow) ++out.orbitWithoutClock;
        continue;
      }
      // Keeps a clock from going out twice when finish ended the epoch and another message of the
      // same time reopens it.
      slot.clock.present = false;  // a clock serves its own epoch only
      const double orbitAge = t - slot.orbit.time;
      // An age of exactly 90 s still passes. The age can be negative, since after finish an
      // earlier epoch may open.
      if (!slot.orbit.present || slot.orbit.iodSsr != slot.clock.iodSsr ||
          !(orbitAge >= 0.0 && orbitAge <= kMaxOrbitAge)) {
        ++out.clockWithoutOrbit;
        continue;
      }
      SsrUpstreamSat sat;
      sat.system = kSystemOf[s];
      sat.format = slot.clock.format;
      sat.correction = slot.values;
      sat.correction.id = id;
      sat.orbitTime = slot.orbit.time;
      sat.clockTime = slot.clock.time;
      sat.iodSsr = slot.clock.iodSsr;
      const double highRateAge = t - slot.highRate.time;
      if (slot.highRate.present && slot.highRate.iodSsr == slot.clock.iodSsr &&
          highRateAge >= 0.0 && highRateAge < kMaxHighRateAge) {
        sat.highRateTime = slot.highRate.time;
      } else {
        // The slot still holds the old high-rate value, so it is cleared in the copy; an age of
        // exactly 10 s is already too old.
        sat.correction.highRateClock = 0.0;
      }
      out.sats.push_back(sat);
    }
  }
  clockWithoutOrbitCount += static_cast<uint64_t>(out.clockWithoutOrbit);
  orbitWithoutClockCount += static_cast<uint64_t>(out.orbitWithoutClock);
  ++epochCount;
  epochOpen = false;
}

bool SsrUpstreamDecoder::finish(SsrUpstreamEpoch& out) {
  if (!epochOpen) return false;
  close(out);
  return true;
}
