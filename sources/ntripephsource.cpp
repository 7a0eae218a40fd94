/*
 * Turns the bytes of an NTRIP client into ephemeris records: each chunk goes through the RTCM
 * reader, and the records it yields are written to the copy as RINEX lines, if there is one, and
 * then delivered to the queue. The client's state changes set the source's status and end the
 * reader's input whenever the connection is not accepted. The client exists only between start()
 * and stop(), which the slots rely on.
 */
#include "ntripephsource.h"

#include <QDateTime>
#include <vector>

#include "eph.h"
#include "gnsstime.h"
#include "ntripclient.h"
#include "settings.h"

namespace {

constexpr int kDefaultTimeoutSeconds = 600;  // ephTimeout when unset or not positive
constexpr int kMaxTimeoutSeconds = 86400;

// The current time for resolving the messages' weeks and days. UTC taken as
// GPS time: the 18 s between them do not matter for a choice between weeks
// or days that lie hours apart.
void currentGpsTime(int& week, double& seconds) {
  toGpsWeekSeconds(QDateTime::currentDateTimeUtc(), week, seconds);
}

// The prefix's own key wins, then ephTimeout, then the default. With eph2Timeout "abc" and
// ephTimeout "100000" the first fails to parse and the second is capped to 86400. A fraction such
// as "0.5" fails toInt too and counts as unset.
int timeoutSetting(const QString& prefix) {
  bool ok = false;
  int value = zebSettings::readText(prefix + QStringLiteral("Timeout")).toInt(&ok);
  if (!ok || value <= 0) value = zebSettings::readText(QStringLiteral("ephTimeout")).toInt(&ok);
  if (!ok || value <= 0) return kDefaultTimeoutSeconds;
  return value > kMaxTimeoutSeconds ? kMaxTimeoutSeconds : value;
}

t_sourceState sourceState(t_ntripClient::t_state state) {
  switch (state) {
    case t_ntripClient::t_state::connecting: return t_sourceState::connecting;
    case t_ntripClient::t_state::accepted: return t_sourceState::connected;
    case t_ntripClient::t_state::waiting: return t_sourceState::waiting;
    case t_ntripClient::t_state::off: break;
  }
  return t_sourceState::off;
}

}  // namespace

t_ntripEphSource::t_ntripEphSource(const QString& prefix, QObject* parent)
    : t_ephSource(parent),
      prefix(prefix),
      label(prefix == QLatin1String("eph") ? QByteArrayLiteral("Ephemeris NTRIP")
                                           : QByteArrayLiteral("Ephemeris NTRIP 2")),
      typeReported(std::make_unique<bool[]>(t_rtcm3Reader::kMessageTypes)) {
  // Only the primary source opens the copy, so a second source does not mix its records into the
  // same file.
  if (prefix == QLatin1String("eph")) openEcho(zebSettings::readText(QStringLiteral("ephEcho")));
}

t_ntripEphSource::~t_ntripEphSource() { stop(); }

t_ntripClientSettings t_ntripEphSource::readSettings() const {
  t_ntripClientSettings s = readNtripClientSettings(prefix);
  s.timeoutSeconds = timeoutSetting(prefix);
  return s;
}

void t_ntripEphSource::start() {
  if (client) return;
  client = std::make_unique<t_ntripClient>(label, [this] { return readSettings(); });
  connect(client.get(), &t_ntripClient::newBytes, this, [this](const QByteArray& data) { received(data); });
  connect(client.get(), &t_ntripClient::newMessage, this, &t_ntripEphSource::newMessage);
  connect(client.get(), &t_ntripClient::stateChanged, this, [this] { clientState(); });
  client->start();
}

void t_ntripEphSource::stop() {
  if (!client) return;
  // The signals are cut while the client still exists; otherwise a state change during its stop
  // could reach clientState and count as a failure.
  client->disconnect(this);
  client->stop();
  client.reset();
  rtcm.endOfInput();
  reportBursts();
  setState(t_sourceState::off);
}

void t_ntripEphSource::clientState() {
  if (!client) return;
  const t_ntripClient::t_state state = client->state();
  if (state != t_ntripClient::t_state::accepted) {
    // A lost connection: its unfinished frame is no frame of the next one.
    rtcm.endOfInput();
    reportBursts();
  }
  // Each change to waiting counts one failure, before setState announces the new state.
  if (state == t_ntripClient::t_state::waiting) countFailure();
  setState(sourceState(state), QString::fromLatin1(client->endpoint()));
}

void t_ntripEphSource::received(const QByteArray& data) {
  countBytes(data.size());
  // The time is set anew for every chunk, so a connection that lasts over a week change keeps
  // resolving against the current week.
  int week = 0;
  double seconds = 0.0;
  currentGpsTime(week, seconds);
  rtcm.setCurrentTime(week, seconds);
  std::vector<std::unique_ptr<t_eph>> records;
  std::vector<int> frameBytes;
  rtcm.addBytes(data.constData(), data.size(), records, &frameBytes);

  // The test of skippedTotal ends the scan at once while nothing has been skipped. The flags are
  // not cleared on a reconnect, so a type is announced once in the object's life.
  for (int type = 0; type < t_rtcm3Reader::kMessageTypes && rtcm.skippedTotal() > 0; ++type) {
    if (typeReported[size_t(type)] || rtcm.skipped(type) == 0) continue;
    typeReported[size_t(type)] = true;
    emit newMessage(label + QByteArrayLiteral(": message type ") + QByteArray::number(type) +
                    QByteArrayLiteral(" skipped (no broadcast ephemeris), counted from now on"));
  }
  reportBursts();
  for (size_t i = 0; i < records.size(); ++i) {
    // The copy must be written before deliver, because the move leaves records[i] null.
    if (echoing()) {
      const QByteArray lines = records[i]->rinexLines();
      writeEcho(lines.constData(), lines.size());
    }
    deliver(std::move(records[i]), frameBytes[i]);
  }
}

void t_ntripEphSource::reportBursts() {
  for (const t_rtcm3Reader::t_burst& b : rtcm.takeBursts())
    emit newMessage(label + QByteArrayLiteral(": ") + QByteArray::number(qulonglong(b.skippedBytes)) +
                    QByteArrayLiteral(" bytes skipped (no valid frame), ") +
                    QByteArray::number(qulonglong(b.badFrames)) +
                    QByteArrayLiteral(" frames with a bad CRC, ") + QByteArray::number(qulonglong(b.refused)) +
                    QByteArrayLiteral(" ephemeris messages refused"));
}
