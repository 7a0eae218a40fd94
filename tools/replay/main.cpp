// zebreplay: replays real or synthetic GNSS input into ZEB, and the small
// helpers of a self-contained trial run (caster stand-in, summary).

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTcpServer>
#include <cstdio>
#include <memory>
#include <vector>
#include <unistd.h>

#include "casterstub.h"
#include "gnsstime.h"
#include "navconverter.h"
#include "replayer.h"
#include "rtcm3schedule.h"
#include "sp3reader.h"
#include "standard.h"
#include "summary.h"
#include "synthetic.h"

namespace {

// Text goes out in the local 8-bit encoding of the terminal. The flush after the line matters when
// stdout is a pipe or a file: it would be block-buffered there, and a script waiting for a line
// such as "caster listening on ..." would not see it while the program keeps running.
void printLine(const QString& line, FILE* to = stdout) {
  std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), to);
  std::fflush(to);
}

// Returns the code it was given, so that a caller can report and leave in one statement: return
// fail(...). The callers pass 2 for a wrong command line and leave the default 1 for input or
// start-up that failed.
int fail(const QString& message, int code = 1) {
  printLine(QStringLiteral("zebreplay: ") + message, stderr);
  return code;
}

// "2023-01-01 03:00:00" or "2023-01-01T03:00:00", a label of GPS time.
bool parseGpsTime(const QString& text, QDateTime& out) {
  // The whole text has to match one of the formats below, and missing parts count as zero:
  // "2023-01-01" is midnight. On failure the result is left untouched.
  QString t = text.trimmed();
  t.replace(QLatin1Char('T'), QLatin1Char(' '));
  for (const char* format : {"yyyy-MM-dd hh:mm:ss", "yyyy-MM-dd hh:mm", "yyyy-MM-dd"}) {
    const QDateTime dt = QDateTime::fromString(t, QLatin1String(format));
    if (dt.isValid()) {
      // The parsed value would be in local time. Date and time are taken over unchanged and only
      // labelled UTC, so that no time zone or daylight saving rule moves them; this is no
      // conversion from GPS time to UTC.
      out = QDateTime(dt.date(), dt.time(), Qt::UTC);
      return true;
    }
  }
  return false;
}

// Puts a label on the same continuous count of seconds that the SP3 epochs and the navigation
// records are compared on, so a span may cross a week boundary without special handling.
double gpsTimeOfLabel(const QDateTime& label) {
  int week = 0;
  double seconds = 0;
  toGpsWeekSeconds(label, week, seconds);
  return gpsTimeOf(week, seconds);
}

// An empty path means that the option was not given, which counts as success. Callers write the
// file after their server has started, as with port 0 the number is not known earlier. An older
// file is replaced.
bool writePortFile(const QString& path, quint16 port) {
  if (path.isEmpty()) return true;
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  f.write(QByteArray::number(port) + '\n');
  return true;
}

// An option without a default that was not given has an empty value, fails toInt and so returns
// false. Zero passes here; a caller for which it makes no sense tests for it itself.
bool readPort(const QCommandLineParser& p, const QString& name, quint16& port) {
  bool ok = false;
  const int v = p.value(name).toInt(&ok);
  // The range is tested on the int, before the cast: 65536 would become port 0 as quint16.
  if (!ok || v < 0 || v > 65535) return false;
  port = quint16(v);
  return true;
}

// The frames of an upstream state-space stream with their epoch times in
// the GPS week of the replay. RTCM SSR GLONASS messages count their epoch
// in GLONASS time of day; they take the time of the frame before them,
// which is of the same epoch in every stream written epoch by epoch.
QVector<t_ssrFrame> readSsrFrames(const QString& path, int week, QString& error) {
  // Walks through the bytes by hand: find the preamble, take the length, decode the payload, then
  // step over the whole frame. Anything the decoder does not recognise is passed over, so the
  // stream may hold other messages too.
  QVector<t_ssrFrame> frames;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    error = QStringLiteral("cannot read %1").arg(path);
    return frames;
  }
  const QByteArray all = f.readAll();
  // The view is unsigned because plain char may be signed, in which case a byte of 0xD3 would be
  // negative and never equal the constant.
  const auto* bytes = reinterpret_cast<const unsigned char*>(all.constData());
  // Negative until a frame with a usable epoch time has been met.
  double last = -1;
  qsizetype at = 0;
  // Six bytes are the frame around an empty payload: three of preamble and length before it, three
  // of checksum after it.
  while (at + 6 <= all.size()) {
    if (bytes[at] != 0xD3) {
      ++at;
      continue;
    }
    // The length is the lower 10 bits of the two bytes after the preamble. Bytes 0x01 0x2C give 1
    // * 256 + 44 = 300 payload bytes, hence a frame of 306 bytes.
    const int length = (bytes[at + 1] & 3) << 8 | bytes[at + 2];
    // The decoder reads through a raw pointer, so the complete frame must lie in the buffer before
    // it is called.
    if (at + length + 6 > all.size()) break;
    SsrStdMessage m;
    // After a failure the search moves on by one byte and not by the length: 0xD3 can also occur
    // inside other data, and the length read behind it would then mean nothing.
    if (!decodeSsrPayload(bytes + at + 3, size_t(length), m)) {
      ++at;  // no state-space frame: look for the next preamble
      continue;
    }
    const bool glonassDay = m.messageNumber >= 1063 && m.messageNumber <= 1068;
    // The message holds seconds of the week only, so the week has to come from the caller. For
    // example, a GPS message at 100800 s followed by a message 1066 gives both frames the time
    // 100800 s of that week.
    if (!glonassDay) last = gpsTimeOf(week, double(m.header.epochTime));
    // GLONASS frames ahead of the first frame of another system have no time to take over and are
    // left out. The frame is kept with its header and checksum, ready to be sent as it is.
    if (last >= 0) frames.append({last, all.mid(at, length + 6)});
    at += length + 6;
  }
  if (frames.isEmpty()) error = QStringLiteral("%1: no state-space frame").arg(path);
  return frames;
}

// Works in stages: check the options, load the navigation data and the SP3 file, cut both to the
// chosen span, load the state-space stream if there is one, then hand everything to a t_replayer
// and run the event loop. The replayer is started last, so an input error ends the program before
// a client is served.
int runReplay(QCoreApplication& app, const QStringList& args) {
  QCommandLineParser p;
  p.setApplicationDescription(QStringLiteral(
      "Replays a RINEX 3 navigation file (as the ephemeris server) and an SP3 file (as the "
      "real-time GNSS engine pushing to ZEB's clock port) against one replayed clock. With "
      "--rtcm3 the ephemeris goes out as RTCM 3 frames at the times of their schedule instead, "
      "and with --mountpoint the ephemeris server is an NTRIP caster (version 1 and 2 clients)."));
  p.addHelpOption();
  // Options with a default return it from value() while isSet() stays false. The checks for
  // required options therefore use isSet(), and the numeric ones can be parsed without asking
  // whether they were given.
  p.addOptions({
      {QStringLiteral("nav"), QStringLiteral("RINEX 3.0x navigation file."), QStringLiteral("file")},
      {QStringLiteral("rtcm3"), QStringLiteral("RTCM 3 ephemeris stream, sent instead of --nav."),
       QStringLiteral("file")},
      {QStringLiteral("rtcm3-schedule"),
       QStringLiteral("Schedule of the --rtcm3 frames (week, seconds, type, satellite, IOD, offset, "
                      "length per line)."),
       QStringLiteral("file")},
      {QStringLiteral("mountpoint"), QStringLiteral("Serve the ephemeris as an NTRIP caster of this mountpoint."),
       QStringLiteral("name")},
      {QStringLiteral("repeat"),
       QStringLiteral("Send the newest record of every satellite again every this many replayed "
                      "seconds, before an epoch (0: never)."),
       QStringLiteral("s"), QStringLiteral("0")},
      {QStringLiteral("ntrip-user"), QStringLiteral("Caster: accept only this user (Basic authentication)."),
       QStringLiteral("name")},
      {QStringLiteral("ntrip-password-file"),
       QStringLiteral("Caster: the password of --ntrip-user, from the first line of this file."),
       QStringLiteral("file")},
      {QStringLiteral("sp3"), QStringLiteral("SP3 orbit and clock file."), QStringLiteral("file")},
      {QStringLiteral("ssr"),
       QStringLiteral("Upstream state-space stream (RTCM 3 frames): served by an NTRIP caster on "
                      "--ssr-port, each epoch's frames at the SP3 epoch of their time, instead of "
                      "pushing the SP3 epochs to the clock port."),
       QStringLiteral("file")},
      {QStringLiteral("ssr-port"), QStringLiteral("Port of the --ssr caster."), QStringLiteral("port")},
      {QStringLiteral("ssr-mountpoint"), QStringLiteral("Mountpoint of the --ssr caster."),
       QStringLiteral("name"), QStringLiteral("SSRA00ZEB0")},
      {QStringLiteral("speed"), QStringLiteral("Replayed seconds per second (1 = real time)."),
       QStringLiteral("factor"), QStringLiteral("1")},
      {QStringLiteral("start"), QStringLiteral("First epoch to send (GPS time)."), QStringLiteral("time")},
      {QStringLiteral("end"), QStringLiteral("Last epoch to send (GPS time)."), QStringLiteral("time")},
      {QStringLiteral("epochs"), QStringLiteral("Number of epochs to send."), QStringLiteral("n")},
      {QStringLiteral("interval"),
       QStringLiteral("Seconds between epochs sent; epochs between those of the SP3 file are "
                      "interpolated (orbit: 10-point Lagrange, clock: linear)."),
       QStringLiteral("s")},
      {QStringLiteral("clock-host"), QStringLiteral("Host of ZEB's clock port."), QStringLiteral("host"),
       QStringLiteral("127.0.0.1")},
      {QStringLiteral("clock-port"), QStringLiteral("ZEB's clock port (its clkPort)."), QStringLiteral("port")},
      {QStringLiteral("eph-port"), QStringLiteral("Port of the ephemeris server (0: any free one)."),
       QStringLiteral("port"), QStringLiteral("0")},
      {QStringLiteral("eph-listen"), QStringLiteral("Address the ephemeris server listens on."),
       QStringLiteral("address"), QStringLiteral("127.0.0.1")},
      {QStringLiteral("port-file"), QStringLiteral("Write the ephemeris server's port to this file."),
       QStringLiteral("file")},
      {QStringLiteral("leap-seconds"), QStringLiteral("GPS - UTC for GLONASS epochs (default: file header)."),
       QStringLiteral("s")},
      {QStringLiteral("pause"), QStringLiteral("Least pause after each epoch [ms]."), QStringLiteral("ms"),
       QStringLiteral("50")},
      {QStringLiteral("settle"), QStringLiteral("Wait after ZEB has connected, before the first epoch [ms]."),
       QStringLiteral("ms"), QStringLiteral("500")},
      {QStringLiteral("no-wait"), QStringLiteral("Start the clock at once, without waiting for ZEB.")},
      {QStringLiteral("processed-log"),
       QStringLiteral("ZEB's correction log of a stream with lines at every epoch: a record after "
                      "an epoch waits until the epoch is in it (at most 5 s)."),
       QStringLiteral("file")},
      {QStringLiteral("eph-echo"),
       QStringLiteral("ZEB's copy of the ephemeris (its ephEcho): an epoch waits until the records "
                      "sent before it are in it (at most 5 s)."),
       QStringLiteral("file")},
      {QStringLiteral("plain"), QStringLiteral("Plain progress lines even on a terminal.")},
  });
  // process() does not return for --help or for an unknown option: it prints its text and ends the
  // program. It skips the first element of the list as the program name.
  p.process(args);

  const bool rtcm3 = p.isSet(QStringLiteral("rtcm3"));
  const bool ssr = p.isSet(QStringLiteral("ssr"));
  // The SP3 file is needed with --ssr as well, since its epochs set the times at which the frames
  // go out. The clock port is not, because the SP3 epochs are not pushed then. If both --nav and
  // --rtcm3 are given, --rtcm3 is used.
  if ((!p.isSet(QStringLiteral("nav")) && !rtcm3) || !p.isSet(QStringLiteral("sp3")) ||
      (!p.isSet(QStringLiteral("clock-port")) && !ssr))
    return fail(QStringLiteral("--nav (or --rtcm3), --sp3 and --clock-port (or --ssr) are required (see --help)"), 2);
  if (ssr && !p.isSet(QStringLiteral("ssr-port")))
    return fail(QStringLiteral("--ssr needs --ssr-port"), 2);
  if (rtcm3 && !p.isSet(QStringLiteral("rtcm3-schedule")))
    return fail(QStringLiteral("--rtcm3 needs --rtcm3-schedule"), 2);

  t_replayOptions options;
  bool ok = false;
  options.speed = p.value(QStringLiteral("speed")).toDouble(&ok);
  if (!ok || !(options.speed > 0 && options.speed <= 1e6))
    return fail(QStringLiteral("--speed must be a number above 0 and at most 1000000"), 2);
  options.clockHost = p.value(QStringLiteral("clock-host"));
  // The short-circuit keeps readPort away from the port that the mode does not use; it would fail
  // on the missing option. Port 0 is refused for the clock and the --ssr port, which the other
  // side must know beforehand, but allowed for the ephemeris server, whose real port can be read
  // from --port-file.
  if ((!ssr && (!readPort(p, QStringLiteral("clock-port"), options.clockPort) || options.clockPort == 0)) ||
      (ssr && (!readPort(p, QStringLiteral("ssr-port"), options.ssrPort) || options.ssrPort == 0)) ||
      !readPort(p, QStringLiteral("eph-port"), options.ephPort))
    return fail(QStringLiteral("ports are numbers from 1 (0 for --eph-port) to 65535"), 2);
  // Takes numeric addresses only; a name such as "localhost" is refused here, whereas --clock-host
  // is passed on as text.
  if (!options.ephListen.setAddress(p.value(QStringLiteral("eph-listen"))))
    return fail(QStringLiteral("--eph-listen is no IP address"), 2);
  // A pause of 10 ms at least, so that no two epochs ever leave in one burst.
  options.minPauseMs = qMax(10, p.value(QStringLiteral("pause")).toInt());
  options.settleMs = qMax(0, p.value(QStringLiteral("settle")).toInt());
  options.waitForPeers = !p.isSet(QStringLiteral("no-wait"));
  options.processedLog = p.value(QStringLiteral("processed-log"));
  options.ephEcho = p.value(QStringLiteral("eph-echo"));
  // The status line needs a terminal. With stdout redirected to a file or a pipe, plain lines are
  // used even without --plain.
  options.statusLine = !p.isSet(QStringLiteral("plain")) && ::isatty(STDOUT_FILENO);
  options.repeatSeconds = p.value(QStringLiteral("repeat")).toDouble(&ok);
  if (!ok || !(options.repeatSeconds >= 0 && options.repeatSeconds <= 86400))
    return fail(QStringLiteral("--repeat must be 0 to 86400 seconds"), 2);
  options.mountpoint = p.value(QStringLiteral("mountpoint"));
  // "/NAME" and "NAME" mean the same mountpoint. One leading slash is removed, not several.
  if (options.mountpoint.startsWith(QLatin1Char('/'))) options.mountpoint.remove(0, 1);
  options.ntripUser = p.value(QStringLiteral("ntrip-user"));
  if (p.isSet(QStringLiteral("ntrip-password-file"))) {
    QFile f(p.value(QStringLiteral("ntrip-password-file")));
    if (!f.open(QIODevice::ReadOnly)) return fail(QStringLiteral("cannot read --ntrip-password-file"), 2);
    // trimmed() takes off the line end, and with it blanks at either end, so a password cannot
    // begin or end with a blank.
    options.ntripPassword = QString::fromUtf8(f.readLine(1024)).trimmed();
  }

  // -1 means "not given": the reader then uses the LEAP SECONDS line of the file header or,
  // without one, its table at the epoch of the record. With 18, a GLONASS epoch of 12:15:00 UTC is
  // sent as 12:15:18 GPS time. The range check below keeps a typed negative number from being
  // taken for "not given".
  int leap = -1;
  if (p.isSet(QStringLiteral("leap-seconds"))) {
    leap = p.value(QStringLiteral("leap-seconds")).toInt(&ok);
    if (!ok || leap < 0 || leap > 100) return fail(QStringLiteral("--leap-seconds must be 0 to 100"), 2);
  }

  t_navFile nav;
  // Both branches fill nav.records, so the selection further down need not know the source. The
  // counters for skipped records and leap seconds are set by the RINEX reader alone, which is why
  // the report has two forms.
  if (rtcm3) {
    t_rtcm3Schedule frames =
        readRtcm3Schedule(p.value(QStringLiteral("rtcm3")), p.value(QStringLiteral("rtcm3-schedule")));
    if (!frames.error.isEmpty()) return fail(frames.error);
    nav.records = frames.frames;
  } else {
    nav = readNavigationFile(p.value(QStringLiteral("nav")), leap);
    if (!nav.error.isEmpty()) return fail(QStringLiteral("%1: %2").arg(p.value(QStringLiteral("nav")), nav.error));
  }
  t_sp3File sp3 = readSp3File(p.value(QStringLiteral("sp3")));
  if (!sp3.error.isEmpty()) return fail(QStringLiteral("%1: %2").arg(p.value(QStringLiteral("sp3")), sp3.error));
  // Counted before interpolation replaces sp3, so that the report shows what the file itself held.
  const int fileEpochs = sp3.epochs.size();
  if (p.isSet(QStringLiteral("interval"))) {
    const double interval = p.value(QStringLiteral("interval")).toDouble(&ok);
    if (!ok || !(interval >= 1 && interval <= 86400))
      return fail(QStringLiteral("--interval must be 1 to 86400 seconds"), 2);
    // The whole file, so that windows near the span's edges still have their epochs.
    sp3 = interpolateSp3(sp3, interval);
  }

  // Limits far outside any GPS time stand for "no limit", which spares the loop below a separate
  // case for a missing --start or --end.
  double from = -1e300, to = 1e300;
  QDateTime dt;
  if (p.isSet(QStringLiteral("start"))) {
    if (!parseGpsTime(p.value(QStringLiteral("start")), dt)) return fail(QStringLiteral("--start: not a time"), 2);
    from = gpsTimeOfLabel(dt);
  }
  if (p.isSet(QStringLiteral("end"))) {
    if (!parseGpsTime(p.value(QStringLiteral("end")), dt)) return fail(QStringLiteral("--end: not a time"), 2);
    to = gpsTimeOfLabel(dt);
  }
  int maxEpochs = -1;
  if (p.isSet(QStringLiteral("epochs"))) {
    maxEpochs = p.value(QStringLiteral("epochs")).toInt(&ok);
    if (!ok || maxEpochs < 1) return fail(QStringLiteral("--epochs must be 1 or more"), 2);
  }
  QVector<t_sp3Epoch> epochs;
  for (const t_sp3Epoch& e : sp3.epochs) {
    const double t = gpsTimeOf(e.week, e.seconds);
    // Both limits are inclusive. Epochs outside them are passed over before the count is tested,
    // so they do not use up --epochs: with epochs at 00:00, 00:15, 00:30 and 00:45, --start 00:15
    // and --epochs 2 select 00:15 and 00:30.
    if (t < from || t > to) continue;
    if (maxEpochs >= 0 && epochs.size() >= maxEpochs) break;
    epochs.append(e);
  }
  if (epochs.isEmpty()) return fail(QStringLiteral("no SP3 epoch in the chosen time span"));
  // Nothing that becomes available after the last epoch is needed.
  const double last = gpsTimeOf(epochs.last().week, epochs.last().seconds);
  QVector<t_navRecord> records;
  // There is no lower limit on purpose: the records in force at the first epoch became available
  // before it, and a late --start would otherwise leave ZEB without ephemeris. A record available
  // exactly at the last epoch is kept.
  for (const t_navRecord& r : nav.records)
    if (gpsTimeOf(r.availableWeek, r.availableSeconds) <= last) records.append(r);

  if (rtcm3)
    printLine(QStringLiteral("navigation: %1 RTCM 3 frames").arg(nav.records.size()));
  else
    printLine(QStringLiteral("navigation: %1 GPS/GLONASS records (%2 skipped, %3 of other systems), "
                             "GLONASS epochs + %4 s%5")
                  .arg(nav.records.size())
                  .arg(nav.skippedRecords)
                  .arg(nav.otherSystemRecords)
                  .arg(nav.leapSeconds)
                  .arg(nav.leapSecondsFromHeader ? QStringLiteral(" (header)") : QString()));
  // The first number is the count in the file, the last the count after interpolation and
  // selection, so with --interval the last can be the larger one.
  printLine(QStringLiteral("SP3: %1 epochs in %2 time (%3 skipped), %4 to replay")
                .arg(fileEpochs)
                .arg(QString::fromLatin1(sp3.timeSystem))
                .arg(sp3.skippedEpochs)
                .arg(epochs.size()));

  QVector<t_ssrFrame> ssrFrames;
  if (ssr) {
    options.ssrMountpoint = p.value(QStringLiteral("ssr-mountpoint"));
    if (options.ssrMountpoint.startsWith(QLatin1Char('/'))) options.ssrMountpoint.remove(0, 1);
    if (options.ssrMountpoint.isEmpty()) return fail(QStringLiteral("--ssr-mountpoint is empty"), 2);
    QString error;
    // The stream is read this late because its frames take their week from the first chosen epoch.
    // The check for an empty selection above makes first() valid here.
    ssrFrames = readSsrFrames(p.value(QStringLiteral("ssr")), epochs.first().week, error);
    if (!error.isEmpty()) return fail(error);
    printLine(QStringLiteral("state-space stream: %1 frames").arg(ssrFrames.size()));
  }

  t_replayer replayer(options, records, epochs);
  // Has to come before start(). Without --ssr the list is empty.
  replayer.setSsrFrames(ssrFrames);
  QString error;
  // The port is asked for after start(), since with --eph-port 0 the system picks it when the
  // server begins to listen. A script can thus take the port file as the sign that the server is
  // up.
  if (!replayer.start(error)) return fail(error);
  if (!writePortFile(p.value(QStringLiteral("port-file")), replayer.ephemerisPort()))
    return fail(QStringLiteral("cannot write the port file"));
  // Queued, so that quit() runs from inside the event loop. Called directly before exec() it would
  // have no effect, and a replay that finished during start-up would leave the program waiting.
  QObject::connect(&replayer, &t_replayer::finished, &app, &QCoreApplication::quit,
                   Qt::QueuedConnection);
  return app.exec();
}

// Needs no event loop: the files are written in one call and the exit code follows from its
// result.
int runSynthetic(const QStringList& args) {
  QCommandLineParser p;
  p.setApplicationDescription(QStringLiteral(
      "Writes a synthetic constellation with known errors: synthetic.rnx, synthetic.sp3 and "
      "injected.txt."));
  p.addHelpOption();
  // With the defaults the epochs run from 12:00:00 to 12:59:30, as 120 epochs span 119 intervals
  // of 30 s.
  p.addOptions({
      {QStringLiteral("out"), QStringLiteral("Folder for the files."), QStringLiteral("dir")},
      {QStringLiteral("start"), QStringLiteral("First epoch (GPS time)."), QStringLiteral("time"),
       QStringLiteral("2024-03-10 12:00:00")},
      {QStringLiteral("epochs"), QStringLiteral("Number of epochs."), QStringLiteral("n"), QStringLiteral("120")},
      {QStringLiteral("interval"), QStringLiteral("Seconds between epochs."), QStringLiteral("s"),
       QStringLiteral("30")},
  });
  p.process(args);
  if (!p.isSet(QStringLiteral("out"))) return fail(QStringLiteral("--out is required"), 2);
  t_syntheticOptions options;
  if (!parseGpsTime(p.value(QStringLiteral("start")), options.start))
    return fail(QStringLiteral("--start: not a time"), 2);
  // Two flags, because a second toInt on the same one would overwrite the result of the first.
  bool ok1 = false, ok2 = false;
  options.epochs = p.value(QStringLiteral("epochs")).toInt(&ok1);
  options.intervalSeconds = p.value(QStringLiteral("interval")).toInt(&ok2);
  // The upper limits bound the size of the output. At the default interval of 30 s, 100000 epochs
  // already cover nearly 35 days.
  if (!ok1 || !ok2 || options.epochs < 1 || options.epochs > 100000 || options.intervalSeconds < 1 ||
      options.intervalSeconds > 86400)
    return fail(QStringLiteral("--epochs 1..100000 and --interval 1..86400"), 2);
  QString error;
  if (!writeSyntheticInput(p.value(QStringLiteral("out")), options, error)) return fail(error);
  printLine(QStringLiteral("synthetic input written to %1 (synthetic.rnx, synthetic.sp3, injected.txt)")
                .arg(p.value(QStringLiteral("out"))));
  return 0;
}

// Runs until it is stopped from outside, as nothing here ends the event loop. The caster lives on
// the stack of this function and so lasts as long as exec() does.
int runCaster(QCoreApplication& app, const QStringList& args) {
  QCommandLineParser p;
  p.setApplicationDescription(QStringLiteral(
      "A local NTRIP caster stand-in: accepts NTRIP 1.0 source uploads (answer \"ICY 200 OK\") "
      "and NTRIP 2.0 POST uploads (Basic authentication, chunked body; answers 200, 401 or 409), "
      "and records each mountpoint's payload in <dir>/<mountpoint>.rtcm."));
  p.addHelpOption();
  p.addOptions({
      {QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free one)."), QStringLiteral("port"),
       QStringLiteral("0")},
      {QStringLiteral("listen"), QStringLiteral("Address to listen on."), QStringLiteral("address"),
       QStringLiteral("127.0.0.1")},
      {QStringLiteral("capture-dir"), QStringLiteral("Folder of the capture files."), QStringLiteral("dir"),
       QStringLiteral(".")},
      {QStringLiteral("password"), QStringLiteral("Accept only this upload password."), QStringLiteral("text")},
      {QStringLiteral("user"), QStringLiteral("Accept only this NTRIP 2.0 user name."), QStringLiteral("name")},
      {QStringLiteral("port-file"), QStringLiteral("Write the port to this file."), QStringLiteral("file")},
  });
  p.process(args);
  quint16 port = 0;
  QHostAddress address;
  if (!readPort(p, QStringLiteral("port"), port) || !address.setAddress(p.value(QStringLiteral("listen"))))
    return fail(QStringLiteral("bad --port or --listen"), 2);
  // Options that were not given yield empty strings, which the caster takes as "accept any".
  t_casterStub caster(p.value(QStringLiteral("capture-dir")), p.value(QStringLiteral("password")),
                      nullptr, p.value(QStringLiteral("user")));
  // Connected before listen(), so that no message of the caster is lost once uploads can arrive.
  QObject::connect(&caster, &t_casterStub::message, [](const QString& line) { printLine(line); });
  QString error;
  if (!caster.listen(address, port, error)) return fail(QStringLiteral("caster: ") + error);
  // Prints caster.port() and not the requested port, which may be 0. The port file gets the same
  // number, again once the caster is listening.
  printLine(QStringLiteral("caster listening on %1:%2").arg(address.toString()).arg(caster.port()));
  if (!writePortFile(p.value(QStringLiteral("port-file")), caster.port()))
    return fail(QStringLiteral("cannot write the port file"));
  return app.exec();
}

// The exit code makes this usable as a check in a script: 0 needs both a good verdict from
// writeSummary and at least one correction line in the log.
int runSummary(const QStringList& args) {
  QCommandLineParser p;
  p.setApplicationDescription(QStringLiteral(
      "Summarises a correction log; with --capture also checks every uploaded frame against it, "
      "with --injected compares the recovered errors with the injected ones."));
  p.addHelpOption();
  p.addOptions({
      {QStringLiteral("log"), QStringLiteral("Correction log (outFile_1)."), QStringLiteral("file")},
      {QStringLiteral("capture"), QStringLiteral("Recorded upload."), QStringLiteral("file")},
      {QStringLiteral("injected"), QStringLiteral("injected.txt of the synthetic input."), QStringLiteral("file")},
  });
  p.process(args);
  if (!p.isSet(QStringLiteral("log"))) return fail(QStringLiteral("--log is required"), 2);
  int bad = 0;
  const QVector<t_correctionLine> log = readCorrectionLog(p.value(QStringLiteral("log")), &bad);
  t_uploadCapture capture;
  if (p.isSet(QStringLiteral("capture"))) {
    QFile f(p.value(QStringLiteral("capture")));
    if (!f.open(QIODevice::ReadOnly)) return fail(QStringLiteral("cannot read the capture"));
    capture = decodeUpload(f.readAll());
  }
  QVector<t_injectedError> injected;
  if (p.isSet(QStringLiteral("injected"))) injected = readInjectedErrors(p.value(QStringLiteral("injected")));
  QString report;
  // The null pointer says that no capture was asked for. An empty capture file is something else
  // and is passed on as a capture without content, so that the two cases can be told apart.
  const bool good = writeSummary(log, p.isSet(QStringLiteral("capture")) ? &capture : nullptr, injected, report);
  std::fputs(report.toLocal8Bit().constData(), stdout);
  // Lines that could not be read as corrections are reported but do not change the exit code by
  // themselves.
  if (bad) printLine(QStringLiteral("(%1 lines of the log were not correction lines)").arg(bad));
  // The conditional binds more loosely than &&, so the 0 depends on both conditions. An empty log
  // counts as a failure, since it would otherwise pass without anything having been compared.
  return good && !log.isEmpty() ? 0 : 1;
}

// Ports that are free at this moment (all distinct), for a settings store
// to be written before the programs that will listen on them start.
int runFreePort(const QStringList& args) {
  QCommandLineParser p;
  p.addHelpOption();
  p.addOption({QStringLiteral("count"), QStringLiteral("How many ports."), QStringLiteral("n"),
               QStringLiteral("1")});
  p.process(args);
  // Text that is no number gives 0 and is caught by the range check.
  const int count = p.value(QStringLiteral("count")).toInt();
  if (count < 1 || count > 16) return fail(QStringLiteral("--count 1..16"), 2);
  std::vector<std::unique_ptr<QTcpServer>> probes;  // held together, so the ports differ
  QStringList ports;
  for (int i = 0; i < count; ++i) {
    probes.push_back(std::make_unique<QTcpServer>());
    // Port 0 lets the system choose. Binding to all interfaces means that the port is free on each
    // of them, whichever address the later program listens on.
    if (!probes.back()->listen(QHostAddress::Any, 0)) return fail(QStringLiteral("no free port"));
    ports << QString::number(probes.back()->serverPort());
  }
  // The ports are still held at this point; they are released when the probes are destroyed on
  // return, and the programs they are meant for can listen after that.
  printLine(ports.join(QLatin1Char(' ')));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Must exist before arguments() is read and before any socket or event loop is used by the
  // commands.
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("zebreplay"));
  QStringList args = app.arguments();
  const QString command = args.size() > 1 ? args[1] : QString();
  // Drops the command name but keeps the program name in front, because the parser skips the first
  // element. removeAt(1) needs at least two elements; that holds at every call, as a command has
  // been matched by then.
  const auto rest = [&args] {
    QStringList r = args;
    r.removeAt(1);
    return r;
  };
  if (command == QLatin1String("synthetic")) return runSynthetic(rest());
  if (command == QLatin1String("caster")) return runCaster(app, rest());
  if (command == QLatin1String("summary")) return runSummary(rest());
  if (command == QLatin1String("free-port")) return runFreePort(rest());
  if (command == QLatin1String("replay")) return runReplay(app, rest());
  // A first argument that is an option means "replay" with its name left out. The arguments are
  // then passed on unchanged, for there is no command name to remove.
  if (command.startsWith(QLatin1Char('-')) || command.isEmpty()) {
    // This general help appears only when the help option comes first. In "zebreplay --sp3 FILE
    // --help" the option reaches the parser of the replay command, which prints its own text.
    if (command == QLatin1String("--help") || command == QLatin1String("-h") || command.isEmpty()) {
      printLine(QStringLiteral(
          "usage: zebreplay [replay] --nav FILE --sp3 FILE --clock-port PORT [options]\n"
          "       zebreplay [replay] --rtcm3 FILE --rtcm3-schedule FILE [--mountpoint M] --sp3 FILE --clock-port PORT\n"
          "       zebreplay synthetic --out DIR [--start TIME] [--epochs N] [--interval S]\n"
          "       zebreplay caster [--port P] [--capture-dir DIR] [--password P] [--user U] [--port-file F]\n"
          "       zebreplay summary --log FILE [--capture FILE] [--injected FILE]\n"
          "       zebreplay free-port [--count N]\n"
          "Each command has --help."));
      // Asking for help is a success; calling the program without arguments prints the same text
      // but counts as wrong usage.
      return command.isEmpty() ? 2 : 0;
    }
    return runReplay(app, args);
  }
  return fail(QStringLiteral("unknown command %1 (see --help)").arg(command), 2);
}
