// The ephemeris reader's input path over arbitrary bytes: lines cut at the
// newline and capped as the reader caps them, framed into RINEX 3 navigation
// records, each complete record parsed into its GPS, GLONASS or Galileo
// record and asked for its broadcast states at the reference time and a day
// away (GLONASS integrates across the gap). A framer result outside its
// contract aborts; ASan and UBSan catch the rest.

#include <QByteArray>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "eph.h"
#include "ephframer.h"
#include "ephgal.h"
#include "ephglo.h"
#include "ephgps.h"
#include "utilities.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void exercise(t_eph& eph) {
  NEWMAT::ColumnVector xc(4);
  NEWMAT::ColumnVector vv(3);
  double position[3];
  double velocity[3];
  double clock = 0;
  const int week = eph.referenceWeek();
  const double seconds = eph.referenceSeconds();
  for (const double dt : {0.0, 30.0, -900.0, 86400.0}) {
    eph.stateAt(week, seconds + dt, xc, vv);
    eph.standardState(week, seconds + dt, position, velocity, clock);
  }
  (void)eph.issueOfData();
  (void)eph.standardIod();
  (void)eph.isHealthy();
  check(eph.system() == 'G' || eph.system() == 'R' || eph.system() == 'E');
}

void handle(t_ephFramer& framer, const QByteArray& line) {
  const t_ephFramer::t_result result = framer.addLine(line);
  check(result.skippedBurst >= 0);
  if (!result.complete) return;
  const char system = framer.system();
  check(system == 'G' || system == 'R' || system == 'E');
  check(framer.lines().size() == (system == 'R' ? 4 : 8));
  check(framer.bytes() > 0);
  std::unique_ptr<t_eph> eph;
  switch (system) {
    case 'R': eph = std::make_unique<t_ephGlo>(); break;
    case 'E': eph = std::make_unique<t_ephGal>(); break;
    default: eph = std::make_unique<t_ephGPS>(); break;
  }
  eph->parseLines(framer.lines());
  exercise(*eph);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  t_ephFramer framer;
  QByteArray line;
  const char* at = reinterpret_cast<const char*>(data);
  const char* end = at + size;
  while (at != end) {
    const char* newline = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
    const char* stop = newline ? newline : end;
    const qsizetype room = kMaxLineLength - 1 - line.size();
    if (room > 0) line.append(at, qMin<qsizetype>(room, stop - at));
    if (!newline) break;
    line.append('\n');
    handle(framer, line);
    line.clear();
    at = newline + 1;
  }
  check(framer.endOfInput() >= 0);
  return 0;
}
