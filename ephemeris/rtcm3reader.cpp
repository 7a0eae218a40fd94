/*
 * Turns a byte stream into broadcast ephemeris records: the framer cuts out frames, each payload
 * is decoded, and a usable message becomes a GPS, GLONASS or Galileo record. Its time is resolved
 * against the owner's clock until a record has set the stream's own. Losses add up in running
 * counters, and their growth between good frames is kept as a burst for the owner to collect.
 */
#include "rtcm3reader.h"

#include "ephgal.h"
#include "ephglo.h"
#include "ephgps.h"
#include "rtcm3eph.h"

void t_rtcm3Reader::setCurrentTime(int week, double seconds) {
  currentWeek = week;
  currentSeconds = seconds;
}

void t_rtcm3Reader::referenceTime(int& week, double& seconds) const {
  week = haveStreamTime ? streamWeek : currentWeek;
  seconds = haveStreamTime ? streamSeconds : currentSeconds;
}

uint64_t t_rtcm3Reader::skipped(int type) const {
  return type >= 0 && type < kMessageTypes ? skippedByType[size_t(type)] : 0;
}

std::unique_ptr<t_eph> t_rtcm3Reader::record(const Rtcm3EphMessage& message) const {
  int week = 0;
  double seconds = 0.0;
  referenceTime(week, seconds);
  switch (message.type) {
    case 1019: {
      auto eph = std::make_unique<t_ephGPS>();
      if (eph->fromRtcm3(message.gps, week, seconds)) return eph;
      break;
    }
    case 1020: {
      auto eph = std::make_unique<t_ephGlo>();
      if (eph->fromRtcm3(message.glo, week, seconds)) return eph;
      break;
    }
    case 1045:
    case 1046: {
      auto eph = std::make_unique<t_ephGal>();
      if (eph->fromRtcm3(message.gal, week, seconds)) return eph;
      break;
    }
    default:
      break;
  }
  return nullptr;
}

void t_rtcm3Reader::endBurst() {
  // A burst is the difference of two snapshots: 130 skipped bytes now against 100 at its start
  // gives 30.
  const t_burst now{rtcmFramer.skippedBytes(), rtcmFramer.badFrames(), refusedCount};
  const t_burst burst{now.skippedBytes - burstStart.skippedBytes,
                      now.badFrames - burstStart.badFrames, now.refused - burstStart.refused};
  burstStart = now;
  if (burst.skippedBytes == 0 && burst.badFrames == 0 && burst.refused == 0) return;
  if (endedBursts.size() < kMaxBursts) {
    endedBursts.push_back(burst);
    return;
  }
  // With 64 bursts waiting, the 65th is added to the last, so the totals stay right while the list
  // stays bounded.
  t_burst& last = endedBursts.back();
  last.skippedBytes += burst.skippedBytes;
  last.badFrames += burst.badFrames;
  last.refused += burst.refused;
}

std::vector<t_rtcm3Reader::t_burst> t_rtcm3Reader::takeBursts() {
  std::vector<t_burst> bursts;
  bursts.swap(endedBursts);
  return bursts;
}

void t_rtcm3Reader::endOfInput() {
  // The reset comes first, so that the bytes of the dropped frame are counted before the burst is
  // closed.
  rtcmFramer.reset();
  endBurst();
}

void t_rtcm3Reader::addBytes(const char* data, qint64 size,
                             std::vector<std::unique_ptr<t_eph>>& out) {
  addBytes(data, size, out, nullptr);
}

void t_rtcm3Reader::addBytes(const char* data, qint64 size,
                             std::vector<std::unique_ptr<t_eph>>& out, std::vector<int>* frameBytes) {
  if (!data || size <= 0) return;
  Rtcm3EphMessage message;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  rtcmFramer.push(bytes, size_t(size), [&](const Rtcm3Frame& frame) {
    switch (decodeRtcm3Eph(frame.payload, frame.length, message)) {
      case Rtcm3EphResult::otherType:
        ++skippedByType[size_t(frame.messageType) % kMessageTypes];
        ++skippedCount;
        endBurst();
        return;
      case Rtcm3EphResult::truncated:
        // The burst stays open, so refusals in a row are reported together.
        ++refusedCount;
        return;
      case Rtcm3EphResult::decoded:
        break;
    }
    std::unique_ptr<t_eph> eph = record(message);
    if (!eph) {
      ++refusedCount;
      return;
    }
    // A GLONASS message gives only a time within a day and takes its date from the reference, so
    // it must not set that reference.
    if (message.type != 1020) {
      haveStreamTime = true;
      streamWeek = eph->epochWeek();
      streamSeconds = eph->epochSeconds();
    }
    ++recordCount;
    endBurst();
    out.push_back(std::move(eph));
    // Payload plus 3 header and 3 CRC bytes: a payload of 61 bytes counts as 67.
    if (frameBytes) frameBytes->push_back(int(frame.length + 6));
  });
}
