#include "encoder.h"

#include "bitwriter.h"
#include "fieldcodec.h"
#include "frame.h"

namespace {

// Most parts one call can produce: a system with 32 satellites needs two
// messages per kind, and at most two kinds (orbit and clock) go out per system.
constexpr int kMaxParts = 8;

// A proposed message: its layout and its index in kSsrLayouts.
struct MessageKind {
  size_t index;
  const SsrLayout& layout;
  int number;
  bool glonass;
};

constexpr MessageKind kind(int number) {
  const size_t index = ssrLayoutIndexOf(number, 0);
  return {index, kSsrLayouts[index], number, kSsrLayouts[index].system == SsrSystem::glonass};
}

// In the order of output.
constexpr MessageKind kGpsOrbit = kind(4050);
constexpr MessageKind kGpsClock = kind(4051);
constexpr MessageKind kGpsCombined = kind(4056);
constexpr MessageKind kGlonassOrbit = kind(4053);
constexpr MessageKind kGlonassClock = kind(4054);
constexpr MessageKind kGlonassCombined = kind(4057);
constexpr MessageKind kGpsBias = kind(4052);
constexpr MessageKind kGlonassBias = kind(4055);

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

void addHeader(SsrBitWriter& bits, const MessageKind& kind, int32_t epoch, int indicator,
               int count) {
  SsrHeaderValues v{};
  v.header.epochTime = static_cast<uint32_t>(epoch);
  v.messageNumber = kind.number;
  v.multipleMessage = indicator;
  v.satCount = count;
  ssrWriteHeader(bits, kind.layout, v);
}

constexpr double kBiasScale = 1 / kSsrBiasResolution;  // steps per metre
static_assert(kBiasScale == 100);

void addCodeBiasSat(SsrBitWriter& bits, const SsrSatBias& sat) {
  bits.add(kGpsBias.layout.idBits, sat.id);
  bits.add(kSsrBiasCountBits, sat.biasCount);
  for (int i = 0; i < sat.biasCount; ++i) {
    bits.add(kSsrBiasTypeBits, sat.biases[i].type);
    // From the single-precision value as held: 0.01f is a little below 0.01
    // and goes out as 0.
    bits.add(kSsrBiasValueBits,
             ssrfields::wrappedUnits(static_cast<double>(sat.biases[i].bias), kBiasScale,
                                     kSsrBiasValueBits));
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

  const SsrOrbitIndicators indicators{record.orbitIndicator1, record.orbitIndicator2};
  SsrBitWriter bits(buffer, size);
  int counter = firstIndicatorCounter(list, moreFollow);
  for (int p = 0; p < list.size; ++p, --counter) {
    const Part& part = list.parts[p];
    const size_t start = ssrBeginFrame(bits);
    addHeader(bits, *part.kind, part.kind->glonass ? record.glonassEpochTime : record.gpsEpochTime,
              counter != 0, part.count);
    ssrCodec(part.kind->index)
        .writeWrapped(bits, record.sats + part.first, part.count, indicators);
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
