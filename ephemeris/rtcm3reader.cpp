#include "rtcm3reader.h"

#include "ephgal.h"
#include "ephglo.h"
#include "ephgps.h"
#include "rtcm3eph.h"

void t_rtcm3Reader::setCurrentTime(int week, double seconds) {
  _currentWeek = week;
  _currentSeconds = seconds;
}

void t_rtcm3Reader::referenceTime(int& week, double& seconds) const {
  week = _haveStreamTime ? _streamWeek : _currentWeek;
  seconds = _haveStreamTime ? _streamSeconds : _currentSeconds;
}

uint64_t t_rtcm3Reader::skipped(int type) const {
  return type >= 0 && type < kMessageTypes ? _skipped[size_t(type)] : 0;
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
  const t_burst now{_framer.skippedBytes(), _framer.badFrames(), _refused};
  const t_burst burst{now.skippedBytes - _burstStart.skippedBytes, now.badFrames - _burstStart.badFrames,
                      now.refused - _burstStart.refused};
  _burstStart = now;
  if (burst.skippedBytes == 0 && burst.badFrames == 0 && burst.refused == 0) return;
  if (_bursts.size() < kMaxBursts) {
    _bursts.push_back(burst);
    return;
  }
  t_burst& last = _bursts.back();
  last.skippedBytes += burst.skippedBytes;
  last.badFrames += burst.badFrames;
  last.refused += burst.refused;
}

std::vector<t_rtcm3Reader::t_burst> t_rtcm3Reader::takeBursts() {
  std::vector<t_burst> bursts;
  bursts.swap(_bursts);
  return bursts;
}

void t_rtcm3Reader::endOfInput() {
  _framer.reset();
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
  _framer.push(reinterpret_cast<const unsigned char*>(data), size_t(size), [&](const Rtcm3Frame& frame) {
    switch (decodeRtcm3Eph(frame.payload, frame.length, message)) {
      case Rtcm3EphResult::otherType:
        ++_skipped[size_t(frame.messageType) % kMessageTypes];
        ++_skippedTotal;
        endBurst();
        return;
      case Rtcm3EphResult::truncated:
        ++_refused;
        return;
      case Rtcm3EphResult::decoded:
        break;
    }
    std::unique_ptr<t_eph> eph = record(message);
    if (!eph) {
      ++_refused;
      return;
    }
    if (message.type != 1020) {
      _haveStreamTime = true;
      _streamWeek = eph->epochWeek();
      _streamSeconds = eph->epochSeconds();
    }
    ++_records;
    endBurst();
    out.push_back(std::move(eph));
    if (frameBytes) frameBytes->push_back(int(frame.length + 6));
  });
}
