#pragma once

// Broadcast ephemeris from an NTRIP caster: a mountpoint of RTCM 3 messages
// (1019 GPS, 1020 GLONASS, 1045/1046 Galileo; every other type is skipped
// and counted), as reference receivers and public ephemeris streams send
// them. The download is the shared NTRIP client (NTRIP 1.0 or 2.0, TLS,
// SOCKS5 proxy, back-off 1, 2, 4 ... 256 s, silence limit), driven by the
// event loop of the engine thread, so a stop ends it at once in every state.
//
// The settings are those of one source, named by a prefix: "eph" reads
// ephHost, ephPort, ephMountpoint, ephUser, ephPassword (credential store),
// ephNtripVersion, ephTls, ephTlsCaFile; "eph2" the same keys under eph2.
// They are read again at every connection attempt.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

#include "ephsource.h"
#include "rtcm3reader.h"

class t_ntripClient;
struct t_ntripClientSettings;

class t_ntripEphSource : public t_ephSource {
  Q_OBJECT
 public:
  // prefix "eph" or "eph2". The primary source ("eph") writes the decoded
  // records to ephEcho as RINEX 3 records, as the RINEX reader writes what
  // it receives.
  explicit t_ntripEphSource(const QString& prefix, QObject* parent = nullptr);
  ~t_ntripEphSource() override;

  void start() override;
  void stop() override;

  const t_rtcm3Reader& reader() const { return rtcm; }

 private:
  t_ntripClientSettings readSettings() const;
  void received(const QByteArray& data);
  void clientState();
  // One line per burst of bytes, frames and messages that gave no record.
  void reportBursts();

  QString prefix;
  QByteArray label;                      // "Ephemeris NTRIP", "Ephemeris NTRIP 2"
  std::unique_ptr<t_ntripClient> client;  // created in start(), in the engine thread
  t_rtcm3Reader rtcm;
  std::unique_ptr<bool[]> typeReported;  // per message type: its first skip was logged
};
