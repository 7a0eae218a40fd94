/*
 * Runs the download of one correction stream and turns it into precise epochs. Bytes from the
 * NTRIP client go through takeBytes into the decoder; a finished epoch is rebuilt against the
 * ephemeris table and handed on if it holds a satellite. An epoch leaves the decoder either during
 * push or through onSettled, which the settle timer or takeBytes itself calls. reportMinute works
 * from the differences between the running totals and its last snapshot.
 */
#include "upstreamsource.h"

#include <QDateTime>
#include <chrono>

#include "gnsstime.h"
#include "sunposition.h"

namespace {

constexpr int kReportMs = 60000;

// The current GPS time [s since the GPS epoch] from the system clock.
double gpsNow() {
  int week = 0;
  double seconds = 0.0;
  // The offset goes in before the split, so that the week also follows GPS time in the seconds
  // around a week change.
  toGpsWeekSeconds(QDateTime::currentDateTimeUtc().addMSecs(qint64(kGpsMinusUtc * 1000.0)), week,
                   seconds);
  return week * kSecondsPerWeek + seconds;
}

// Types from 4076000 up carry the subtype in their last digits: 4076023 becomes "4076/23", while
// 1060 stays "1060".
QByteArray typeName(int type) {
  return type >= 4076000 ? "4076/" + QByteArray::number(type - 4076000) : QByteArray::number(type);
}

}  // namespace

t_upstreamSource::t_upstreamSource(const t_ephTable& table,
                                   std::function<t_ntripClientSettings()> readSettings,
                                   const t_options& options, QObject* parent)
    : t_preciseSource(parent),
      table(table),
      options(options),
      client(std::make_unique<t_ntripClient>(QByteArrayLiteral("Precise NTRIP"),
                                             std::move(readSettings), this)),
      upstream(kGpsMinusUtc) {
  settleTimer.setSingleShot(true);
  connect(&settleTimer, &QTimer::timeout, this, &t_upstreamSource::onSettled);
  reportTimer.setInterval(kReportMs);
  connect(&reportTimer, &QTimer::timeout, this, &t_upstreamSource::reportMinute);
  // The member is reached through this->options because the bare name would mean the constructor's
  // parameter, whose object may be gone when bytes arrive.
  connect(client.get(), &t_ntripClient::newBytes, this, [this](const QByteArray& data) {
    if (!running) return;
    countBytes(data.size());
    emit newBytes(int(data.size()));
    takeBytes(data, this->options.referenceTime ? this->options.referenceTime() : gpsNow());
  });
  connect(client.get(), &t_ntripClient::newMessage, this, &t_upstreamSource::newMessage);
  connect(client.get(), &t_ntripClient::stateChanged, this, &t_upstreamSource::onClientState);
}

// The decoder, timers and counters are declared after the client and so destroyed before it;
// stopping it here lets its slots still find them.
t_upstreamSource::~t_upstreamSource() { client->stop(); }

void t_upstreamSource::start() {
  if (running) return;
  running = true;
  reportTimer.start();
  client->start();
}

void t_upstreamSource::stop() {
  if (!running) return;
  // Cleared before the client stops, so that bytes delivered during the shutdown are dropped.
  running = false;
  client->stop();
  settleTimer.stop();
  reportTimer.stop();
  setState(t_sourceState::off);
}

void t_upstreamSource::onClientState(t_ntripClient::t_state state) {
  const QString peer = QString::fromLatin1(client->endpoint());
  switch (state) {
    case t_ntripClient::t_state::off: setState(t_sourceState::off); break;
    case t_ntripClient::t_state::connecting: setState(t_sourceState::connecting, peer); break;
    case t_ntripClient::t_state::accepted: setState(t_sourceState::connected, peer); break;
    case t_ntripClient::t_state::waiting:
      // A lost connection: a frame it cut is never completed by the next one.
      upstream.resetStream();
      countFailure();
      setState(t_sourceState::waiting, peer);
      break;
  }
}

void t_upstreamSource::takeBytes(const QByteArray& data, double now) {
  upstream.push(reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()),
                now, [this](const SsrUpstreamEpoch& epoch) { handOnEpoch(epoch); });
  if (!upstream.hasOpenEpoch()) return;
  if (options.settleMs <= 0) {
    onSettled();
    return;
  }
  // Starting a running timer again moves the deadline: with 10 ms, bytes at 0 and 6 ms close the
  // epoch at 16 ms.
  settleTimer.start(std::chrono::milliseconds(options.settleMs));
}

void t_upstreamSource::onSettled() {
  settleTimer.stop();
  SsrUpstreamEpoch epoch;
  if (upstream.finish(epoch)) handOnEpoch(epoch);
}

void t_upstreamSource::handOnEpoch(const SsrUpstreamEpoch& epoch) {
  // Counted before the rebuild, so the gap to epochsHandedOn is the number of epochs that came out
  // without a satellite.
  ++count.epochsReceived;
  rebuildEpoch(epoch, table, options.rebuild, record, rebuilt);
  if (record.sats.empty()) return;
  ++count.epochsHandedOn;
  handOn(record);
}

// One line a minute with what was left out since the last one.
void t_upstreamSource::reportMinute() {
  const SsrUpstreamDecoder& d = upstream;
  uint64_t skipped = d.skippedOther();
  for (const SsrSkippedType& s : d.skippedTypes()) skipped += s.count;
  // The values are assigned by position and must keep the order of the fields in t_reported.
  const t_reported now{rebuilt.unknownSet,  rebuilt.noGeometry, d.clockWithoutOrbit(),
                       d.orbitWithoutClock(), d.late(),         d.malformed(),
                       skipped,              d.framer().badFrames()};
  QByteArray line;
  auto add = [&line](uint64_t count, uint64_t before, const char* what) {
    // An unchanged count adds nothing, and the test keeps the unsigned difference from wrapping.
    // Late messages going from 40 to 43 add "3 late messages".
    if (count <= before) return;
    line += (line.isEmpty() ? " " : ", ") + QByteArray::number(qulonglong(count - before)) + ' ' +
            what;
  };
  add(now.unknownSet, reported.unknownSet, "satellites naming a set the table does not hold");
  add(now.noGeometry, reported.noGeometry, "satellites without a usable broadcast state");
  add(now.clockWithoutOrbit, reported.clockWithoutOrbit, "clocks without an orbit");
  add(now.orbitWithoutClock, reported.orbitWithoutClock, "orbits without a clock");
  add(now.late, reported.late, "late messages");
  add(now.malformed, reported.malformed, "malformed messages");
  add(now.badFrames, reported.badFrames, "frames with a bad CRC");
  // The number covers the time since the last report, while the types named are the decoder's
  // whole list.
  if (now.skipped > reported.skipped) {
    QByteArray types;
    for (const SsrSkippedType& s : d.skippedTypes())
      types += (types.isEmpty() ? "" : " ") + typeName(s.type);
    add(now.skipped, reported.skipped, "messages skipped");
    line += " (types " + types + ")";
  }
  reported = now;
  if (!line.isEmpty()) emit newMessage("Precise NTRIP: in the last minute" + line);
}
