// Broadcast ephemeris from RTCM 3: one 1019 frame into a record (frame
// check, decode, record), and the real day's stream (7303 frames) decoded
// and put into the engine's ephemeris table.

#include <benchmark/benchmark.h>

#include <QFile>
#include <memory>
#include <vector>

#include "eph.h"
#include "ephgps.h"
#include "gnsstime.h"
#include "ephtable.h"
#include "rtcm3eph.h"
#include "rtcm3framer.h"
#include "rtcm3reader.h"

namespace {

// Measures ephemeris decoding on a recorded stream, found under ZEB_TEST_DATA or else the built-in
// default folder. A file that cannot be opened gives empty bytes, and both benchmarks then skip
// with an error. One takes the first frame step by step through framer, decoder and record; the
// other sends the whole stream through the reader and moves the resulting records into a fresh
// table on each pass.
QByteArray dayStream() {
  const QByteArray dir = qEnvironmentVariableIsSet("ZEB_TEST_DATA") ? qgetenv("ZEB_TEST_DATA")
                                                                    : QByteArray(ZEB_DEFAULT_DATA);
  QFile f(QString::fromLocal8Bit(dir) + QStringLiteral("/2023-001/ephemeris-stream.rtcm3"));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void BM_Rtcm3GpsFrameToRecord(benchmark::State& state) {
  const QByteArray stream = dayStream();
  if (stream.isEmpty()) {
    state.SkipWithError("day stream not found (ZEB_TEST_DATA)");
    return;
  }
  // The payload length is the low two bits of byte 1 and all of byte 2; 3 header and 3 checksum
  // bytes make the 6. Bytes 0x00 0x3D give 61 + 6 = 67.
  const int length = ((uchar(stream[1]) & 3) << 8 | uchar(stream[2])) + 6;  // the first frame: G21
  const QByteArray frame = stream.left(length);
  Rtcm3Framer framer;
  Rtcm3EphMessage message;
  for (auto _ : state) {
    framer.feed(reinterpret_cast<const unsigned char*>(frame.constData()), size_t(frame.size()));
    Rtcm3Frame f;
    framer.next(f);
    decodeRtcm3Eph(f.payload, f.length, message);
    auto eph = std::make_unique<t_ephGPS>();
    eph->fromRtcm3(message.gps, 2242, 597584.0);
    benchmark::DoNotOptimize(eph.get());
  }
}
BENCHMARK(BM_Rtcm3GpsFrameToRecord);

void BM_Rtcm3DayDecodedAndTabled(benchmark::State& state) {
  const QByteArray stream = dayStream();
  if (stream.isEmpty()) {
    state.SkipWithError("day stream not found (ZEB_TEST_DATA)");
    return;
  }
  size_t records = 0;
  for (auto _ : state) {
    t_rtcm3Reader reader;
    reader.setCurrentTime(2242, 597584.0);
    std::vector<std::unique_ptr<t_eph>> out;
    out.reserve(7303);
    reader.addBytes(stream.constData(), stream.size(), out);
    auto table = std::make_unique<t_ephTable>();
    for (auto& eph : out) {
      // Read before the move below, which leaves eph null. Each record is added with its own epoch
      // as the current time.
      const double now = gpsTotal(eph->epochWeek(), eph->epochSeconds());
      table->add(std::move(eph), now);
    }
    // Moving the pointers out leaves the elements in place, so the size still counts the decoded
    // records.
    records = out.size();
    benchmark::DoNotOptimize(table.get());
  }
  state.counters["records"] = double(records);
}
BENCHMARK(BM_Rtcm3DayDecodedAndTabled)->Unit(benchmark::kMillisecond);

}  // namespace
