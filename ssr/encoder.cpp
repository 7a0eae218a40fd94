#include "encoder.h"

#include <cmath>

#include "bitwriter.h"
#include "clockorbitlayout.h"
#include "frame.h"

namespace {

// Most parts one call can produce: a system with 32 satellites needs two
// messages per kind, and at most two kinds (orbit and clock) go out per system.
constexpr int kMaxParts = 8;

// value × scale truncated toward zero. Only the low bits of the result are
// sent, so a value beyond the field wraps around (600 m -> -448576 units at
// 20 bits). Products beyond the range of int64_t are reduced exactly modulo
// 2^20 instead of being cast (which would be undefined); NaN and infinities
// send 0.
int64_t units(double value, double scale) {
  const double x = value * scale;
  if (std::fabs(x) < 9.0e18) return static_cast<int64_t>(x);
  if (!std::isfinite(x)) return 0;
  return static_cast<int64_t>(std::fmod(std::trunc(x), 1048576.0));
}

using MessageKind = SsrClockOrbitKind;

// In the order of output.
constexpr const MessageKind& kGpsOrbit = *ssrClockOrbitKind(4050);
constexpr const MessageKind& kGpsClock = *ssrClockOrbitKind(4051);
constexpr const MessageKind& kGpsCombined = *ssrClockOrbitKind(4056);
constexpr const MessageKind& kGlonassOrbit = *ssrClockOrbitKind(4053);
constexpr const MessageKind& kGlonassClock = *ssrClockOrbitKind(4054);
constexpr const MessageKind& kGlonassCombined = *ssrClockOrbitKind(4057);
constexpr const MessageKind& kGpsBias = *ssrClockOrbitKind(4052);
constexpr const MessageKind& kGlonassBias = *ssrClockOrbitKind(4055);

// One message to write: its kind and the slots it carries.
struct Part {
  const MessageKind* kind{};
  int first{};  // first slot
  int count{};  // satellites, at most 31
};

struct PartList {
  Part parts[kMaxParts];
  int size{};

  // Adds the messages of one kind for `count` satellites from slot `first`,
  // 31 per message: more would not fit the 5-bit satellite count.
  void add(const MessageKind& kind, int first, int count) {
    for (int done = 0; done < count && size < kMaxParts; done += kSsrMaxSatsPerMessage) {
      const int n = count - done < kSsrMaxSatsPerMessage ? count - done : kSsrMaxSatsPerMessage;
      parts[size++] = Part{&kind, first + done, n};
    }
  }
};

bool wanted(int requestedType, const MessageKind& kind) {
  return requestedType == 0 || requestedType == kind.number;
}

void chooseClockOrbit(const SsrClockOrbit& r, int requestedType, const MessageKind& orbit,
                      const MessageKind& clock, const MessageKind& combined, int first, int count,
                      PartList& list) {
  if (count == 0) return;
  if (r.hasOrbitData && r.hasClockData && wanted(requestedType, combined)) {
    list.add(combined, first, count);
    return;
  }
  if (r.hasOrbitData && wanted(requestedType, orbit)) list.add(orbit, first, count);
  if (r.hasClockData && wanted(requestedType, clock)) list.add(clock, first, count);
}

// Message header (kSsrClockOrbitHeader): 44 bits, 41 with a 17-bit epoch.
void addHeader(SsrBitWriter& bits, const MessageKind& kind, int32_t epoch, int indicator,
               int count) {
  for (const SsrClockOrbitHeaderField& f : kSsrClockOrbitHeader) {
    int64_t value = 0;
    switch (f.term) {
      case SsrClockOrbitHeaderTerm::messageNumber: value = kind.number; break;
      case SsrClockOrbitHeaderTerm::epochTime: value = epoch; break;
      case SsrClockOrbitHeaderTerm::multipleMessage: value = indicator; break;
      case SsrClockOrbitHeaderTerm::reserved: value = 0; break;
      case SsrClockOrbitHeaderTerm::satCount: value = count; break;
    }
    bits.add(ssrClockOrbitHeaderWidth(f, kind), value);
  }
}

void addOrbitClockSat(SsrBitWriter& bits, const SsrClockOrbit& r, const MessageKind& kind,
                      const SsrSatCorrection& sat) {
  for (const SsrClockOrbitField& f : kSsrClockOrbitSat) {
    if (!ssrCarries(kind, f.block)) continue;
    if (f.real)
      bits.add(f.width, units(sat.*f.real, f.scale));
    else if (f.integer)
      bits.add(f.width, sat.*f.integer);
    else
      bits.add(f.width, r.*f.recordInteger);
  }
}

void addCodeBiasSat(SsrBitWriter& bits, const SsrSatBias& sat) {
  bits.add(kSsrBiasIdBits, sat.id);
  bits.add(kSsrBiasCountBits, sat.biasCount);
  for (int i = 0; i < sat.biasCount; ++i) {
    bits.add(kSsrBiasTypeBits, sat.biases[i].type);
    // From the single-precision value as held: 0.01f is a little below 0.01
    // and goes out as 0.
    bits.add(kSsrBiasValueBits, units(static_cast<double>(sat.biases[i].bias), kSsrBiasScale));
  }
}

// Counter of the multiple message indicator: every message but the last of
// the call carries 1; the last one carries 1 only when more follow.
int firstIndicatorCounter(const PartList& list, int moreFollow) {
  return moreFollow ? list.size : list.size - 1;
}

bool biasCountsValid(const SsrCodeBias& r, int first, int count) {
  for (int i = first; i < first + count; ++i)
    if (r.sats[i].biasCount < 0 || r.sats[i].biasCount > kSsrMaxBiases) return false;
  return true;
}

}  // namespace

size_t encodeClockOrbit(const SsrClockOrbit& record, int requestedType, int moreFollow,
                        unsigned char* buffer, size_t size) {
  if (record.gpsSatCount < 0 || record.gpsSatCount > kSsrMaxGpsSats ||
      record.glonassSatCount < 0 || record.glonassSatCount > kSsrMaxGlonassSats)
    return 0;
  PartList list;
  chooseClockOrbit(record, requestedType, kGpsOrbit, kGpsClock, kGpsCombined, 0,
                   record.gpsSatCount, list);
  chooseClockOrbit(record, requestedType, kGlonassOrbit, kGlonassClock, kGlonassCombined,
                   kSsrGlonassOffset, record.glonassSatCount, list);
  if (list.size == 0) return 0;

  SsrBitWriter bits(buffer, size);
  int counter = firstIndicatorCounter(list, moreFollow);
  for (int p = 0; p < list.size; ++p, --counter) {
    const Part& part = list.parts[p];
    const size_t start = ssrBeginFrame(bits);
    addHeader(bits, *part.kind, part.kind->glonass ? record.glonassEpochTime : record.gpsEpochTime,
              counter != 0, part.count);
    for (int i = part.first; i < part.first + part.count; ++i)
      addOrbitClockSat(bits, record, *part.kind, record.sats[i]);
    if (!ssrFinishFrame(bits, start)) return 0;
  }
  return bits.bytesWritten();
}

size_t encodeCodeBias(const SsrCodeBias& record, int requestedType, int moreFollow,
                      unsigned char* buffer, size_t size) {
  if (record.gpsSatCount < 0 || record.gpsSatCount > kSsrMaxGpsSats ||
      record.glonassSatCount < 0 || record.glonassSatCount > kSsrMaxGlonassBiasSats)
    return 0;
  PartList list;
  if (record.gpsSatCount != 0 && wanted(requestedType, kGpsBias)) {
    if (!biasCountsValid(record, 0, record.gpsSatCount)) return 0;
    list.add(kGpsBias, 0, record.gpsSatCount);
  }
  if (record.glonassSatCount != 0 && wanted(requestedType, kGlonassBias)) {
    if (!biasCountsValid(record, kSsrGlonassOffset, record.glonassSatCount)) return 0;
    list.add(kGlonassBias, kSsrGlonassOffset, record.glonassSatCount);
  }
  if (list.size == 0) return 0;

  SsrBitWriter bits(buffer, size);
  int counter = firstIndicatorCounter(list, moreFollow);
  for (int p = 0; p < list.size; ++p, --counter) {
    const Part& part = list.parts[p];
    const size_t start = ssrBeginFrame(bits);
    // Both code-bias messages carry a 20-bit epoch, GLONASS included.
    addHeader(bits, *part.kind, part.kind->glonass ? record.glonassEpochTime : record.gpsEpochTime,
              counter != 0, part.count);
    for (int i = part.first; i < part.first + part.count; ++i)
      addCodeBiasSat(bits, record.sats[i]);
    if (!ssrFinishFrame(bits, start)) return 0;
  }
  return bits.bytesWritten();
}
