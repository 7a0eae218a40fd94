#include "enginecore.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QTcpSocket>
#include <algorithm>
#include <cmath>

#include "antex.h"
#include "clockintake.h"
#include "upstreamsource.h"
#include "metricsserver.h"
#include "ntripephsource.h"
#include "outputfile.h"
#include "eph.h"
#include "gnssconstants.h"
#include "gnsstime.h"
#include "settings.h"
#include "utilities.h"
#include "zebcaster.h"
#include "zebeph.h"
#include "zebrinex.h"
#include "zebsp3.h"

namespace {

constexpr int kMaxSettleMs = 1000;  // a longer pause would only delay every epoch
// Summaries come at most this often [ms]: enough for a window and a
// scrape, and the cost of building them stays off the epochs at any rate.
constexpr int kSummaryGapMs = 250;

// A port setting; a value outside 1..65535 (other than 0, where the system
// may choose) would wrap into 16 bits and reach an unrelated port: it is
// refused with a log line and gives -1.
int portSetting(const QString& key, QList<QByteArray>& notes) {
  QString problem;
  const int port = zebSettings::readPort(key, &problem);
  if (port < 0) notes << "Settings: " + problem.toUtf8();
  return port;
}

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// Silence on the upstream precise stream before it is made again [s]:
// corrections older than this are of no use to a rover.
constexpr int kPreciseTimeoutSeconds = 90;

constexpr double kGpsEpochUnix = 315964800.0;  // [s since 1970] 1980-01-06 00:00:00 UTC, GPS week 0

// GPS time of a wall-clock time [s since GPS week 0].
double gpsTimeOfWall(qint64 wallMs) { return wallMs / 1000.0 - kGpsEpochUnix + kGpsMinusUtc; }

// GPS time of the system clock [s since GPS week 0].
double systemGpsTime() {
  int week = 0;
  double seconds = 0.0;
  toGpsWeekSeconds(QDateTime::currentDateTimeUtc(), week, seconds);
  return gpsTotal(week, seconds);
}

// Clock epochs are real times of this century: 2000-01-01 00:00:00 GPS time
// (GPS week 1042, day 6). An epoch before it is a zero or a week-rollover
// fault of the sender [s since GPS week 0].
constexpr double kEarliestEpoch = 1042 * kSecondsPerWeek + 6 * kSecondsPerDay;
// An epoch further ahead of the reference than this is no real one: one
// such epoch would roll the result files forwards and hold the newest epoch
// there for the rest of the run [s].
constexpr double kMaxEpochLead = 86400.0;

// Why an epoch at GPS time t cannot be a real one, or null. reference: the
// newest good epoch, or the system clock before the first one; the system
// clock counts as well afterwards, so that a feed that was away for more
// than a day is taken again when it comes back.
const char* implausibleEpoch(double t, double reference, double systemClock) {
  if (!std::isfinite(t) || t < kEarliestEpoch) return "lies before the year 2000";
  if (t > std::max(reference, systemClock) + kMaxEpochLead) return "lies more than a day ahead";
  return nullptr;
}

// An integer setting within low..high. Absent or empty: fallback. A value
// out of range or not a whole number is refused with a log line and gives
// fallback.
int boundedSetting(const QString& key, int low, int high, int fallback, QList<QByteArray>& notes) {
  const QString text = zebSettings::readText(key).trimmed();
  if (text.isEmpty()) return fallback;
  bool ok = false;
  const int value = text.toInt(&ok, 10);
  if (!ok || value < low || value > high) {
    notes << "Settings: " + key.toLatin1() + " " + text.left(40).toLatin1() + " is not " +
                 QByteArray::number(low) + "-" + QByteArray::number(high) + ", " +
                 QByteArray::number(fallback) + " used";
    return fallback;
  }
  return value;
}

// systems_N: the letters G, R, E in any order, separated or not by blanks,
// commas or '+'. Empty: every system of the format. Anything else is refused
// with a log line and gives every system of the format.
unsigned systemsSetting(int index, const t_streamFormat& format, QList<QByteArray>& notes) {
  const QString key = QStringLiteral("systems_%1").arg(index);
  const QString text = zebSettings::readText(key).trimmed();
  if (text.isEmpty()) return format.systems;
  unsigned systems = 0;
  bool valid = true;
  for (const QChar c : text) {
    const int system = systemIndex(char(c.toUpper().unicode()));
    if (c.unicode() < 128 && system >= 0)
      systems |= systemBit(system);
    else if (c != QLatin1Char(' ') && c != QLatin1Char(',') && c != QLatin1Char('+'))
      valid = false;
  }
  if (!valid || systems == 0) {
    notes << "Settings: " + key.toLatin1() + " " + text.left(40).toLatin1() +
                 " is not a list of G, R, E; every system of " + format.name + " used";
    return format.systems;
  }
  if ((systems & format.systems) == 0)
    notes << "Settings: " + key.toLatin1() + " " + text.toLatin1() + ": " + format.name +
                 " carries none of these systems, the stream sends no corrections";
  return systems & format.systems;
}

}  // namespace

void t_minuteCounter::add(qint64 wallMs, int frames, qint64 bytes) {
  const qint64 second = wallMs / 1000;
  t_bucket& bucket = buckets[size_t(second % qint64(buckets.size()))];
  if (bucket.second != second) bucket = {second, 0, 0};
  bucket.frames += frames;
  bucket.bytes += bytes;
}

void t_minuteCounter::lastMinute(qint64 wallMs, int& frames, int64_t& bytes) const {
  const qint64 second = wallMs / 1000;
  frames = 0;
  bytes = 0;
  for (const t_bucket& bucket : buckets) {
    if (bucket.second < 0 || bucket.second > second ||
        second - bucket.second >= qint64(buckets.size()))
      continue;
    frames += bucket.frames;
    bytes += bucket.bytes;
  }
}

t_engineConfig readEngineConfig() {
  t_engineConfig config;
  config.logFile = zebSettings::readText(QStringLiteral("logFile"));
  config.inpEcho = zebSettings::readText(QStringLiteral("inpEcho"));
  config.clkPort = portSetting(QStringLiteral("clkPort"), config.notes);
  const QString preciseSource = zebSettings::readText(QStringLiteral("preciseSource")).trimmed();
  config.preciseNtrip = preciseSource.compare(QLatin1String("ntrip"), Qt::CaseInsensitive) == 0;
  if (!preciseSource.isEmpty() && !config.preciseNtrip &&
      preciseSource.compare(QLatin1String("port"), Qt::CaseInsensitive) != 0)
    config.notes << "Settings: preciseSource " + preciseSource.toUtf8() +
                        " unknown, the clock and orbit port used";
  config.preciseReference =
      zebSettings::readText(QStringLiteral("preciseReference")).trimmed().toLower();
  if (!config.preciseReference.isEmpty() && config.preciseReference != QLatin1String("com") &&
      config.preciseReference != QLatin1String("apc")) {
    config.notes << "Settings: preciseReference " + config.preciseReference.toUtf8() +
                        " unknown, the message set's default used";
    config.preciseReference.clear();
  }
  config.clkAllow = zebSettings::readText(QStringLiteral("clkAllow"));
  const QString settle = zebSettings::readText(QStringLiteral("clkSettle")).trimmed();
  if (!settle.isEmpty()) {
    bool ok = false;
    const int ms = settle.toInt(&ok);
    if (ok && ms >= 0 && ms <= kMaxSettleMs)
      config.clkSettle = ms;
    else
      config.notes << "Settings: clkSettle " + settle.toLatin1() +
                          " is not 0-1000 ms, 10 ms used";
  }
  const int ssrProvider = boundedSetting(QStringLiteral("ssrProvider"), 0, 65535, 0, config.notes);
  const int ssrSolution = boundedSetting(QStringLiteral("ssrSolution"), 0, 15, 0, config.notes);
  const int ssrIod = boundedSetting(QStringLiteral("ssrIod"), 0, 15, 0, config.notes);
  const int ssrUra = boundedSetting(QStringLiteral("ssrUra"), 0, 5466, 0, config.notes);
  bool plainPassword = false;
  for (int index = 1; index <= zebSettings::kMaxStreams; ++index) {
    const auto key = [index](const char* name) {
      return QLatin1String(name) + QString::number(index);
    };
    t_streamConfig stream;
    stream.index = index;
    stream.mountpoint = zebSettings::readText(key("mountpoint_"));
    stream.outFile = zebSettings::readText(key("outFile_"));
    if (stream.mountpoint.isEmpty() && stream.outFile.isEmpty()) continue;
    stream.refSys = zebSettings::readText(key("refSys_"));
    const QString format = zebSettings::readText(key("format_"));
    stream.format = findStreamFormat(format);
    if (!stream.format) {
      stream.format = streamFormats(nullptr);
      config.notes << "Settings: format_" + QByteArray::number(index) + " " + format.toLatin1() +
                          " unknown, " + stream.format->name + " used";
    }
    stream.systems = systemsSetting(index, *stream.format, config.notes);
    stream.ssrProvider = boundedSetting(key("ssrProvider_"), 0, 65535, ssrProvider, config.notes);
    stream.ssrSolution = boundedSetting(key("ssrSolution_"), 0, 15, ssrSolution, config.notes);
    stream.ssrIod = boundedSetting(key("ssrIod_"), 0, 15, ssrIod, config.notes);
    stream.ssrUra = boundedSetting(key("ssrUra_"), 0, 5466, ssrUra, config.notes);
    config.streams.push_back(stream);
    if (!stream.mountpoint.isEmpty() &&
        !zebSettings::readText(zebSettings::passwordKey(index)).isEmpty())
      plainPassword = true;
  }
  config.rnxPath = zebSettings::readText(QStringLiteral("rnxPath"));
  config.rnxIntr = zebSettings::readText(QStringLiteral("rnxIntr"));
  config.rnxSampl = zebSettings::readInt(QStringLiteral("rnxSampl"));
  config.sp3Path = zebSettings::readText(QStringLiteral("sp3Path"));
  config.sp3Intr = zebSettings::readText(QStringLiteral("sp3Intr"));
  config.sp3Sampl = zebSettings::readInt(QStringLiteral("sp3Sampl"));
  config.iodDelay = boundedSetting(QStringLiteral("iodDelay"), 0, 86400, 0, config.notes);
  config.antexFile = zebSettings::readText(QStringLiteral("antexFile"));
  config.metricsPort = std::max(0, portSetting(QStringLiteral("metricsPort"), config.notes));
  config.metricsAllow = zebSettings::readText(QStringLiteral("metricsAllow"));
  if (plainPassword && !zebSettings::credentialStoreAvailable())
    config.notes << QByteArrayLiteral(
        "Settings: No credential store reachable, upload password kept in the plain settings "
        "store");
  return config;
}

t_engineCore::t_engineCore(const t_engineConfig& config, QObject* parent) : QObject(parent) {
  logFile = openOutputFile(config.logFile);
  if (!config.logFile.isEmpty() && !logFile)
    setupFaults << "Log file: " + config.logFile.toUtf8() + " cannot be opened for writing";
  echoFile = openOutputFile(config.inpEcho);
  // Outputs that cannot be written are said once; the run goes on without
  // them.
  QList<QByteArray> fileNotes;
  const auto unwritable = [&fileNotes](const QByteArray& what, const QString& path) {
    fileNotes << what + " " + path.toUtf8() + " cannot be opened for writing, not written";
  };
  if (!config.inpEcho.isEmpty() && !echoFile) unwritable("Input copy:", config.inpEcho);

  // RTCM SSR refers to the antenna phase centre: without the offsets every
  // satellite would be left out, and a stream that is "accepted" but
  // uploads nothing misleads everyone downstream. Such a stream is not
  // started; the others run.
  const auto formatOf = [](const t_streamConfig& stream) -> const t_streamFormat& {
    return stream.format ? *stream.format : *streamFormats(nullptr);
  };
  // An upstream stream may refer to the antenna phase centre (RTCM SSR by
  // default): its offsets are removed with the same antenna file.
  bool needAntex = config.preciseNtrip && config.preciseReference != QLatin1String("com");
  for (const t_streamConfig& streamConfig : config.streams)
    needAntex = needAntex || formatOf(streamConfig).antenna == t_antennaReference::phaseCentre;
  if (needAntex) {
    antex = std::make_unique<t_antex>();
    if (config.antexFile.isEmpty() || !antex->load(config.antexFile)) antex.reset();
  }

  for (const t_streamConfig& streamConfig : config.streams) {
    const t_streamFormat& format = formatOf(streamConfig);
    if (format.antenna == t_antennaReference::phaseCentre && !antex) {
      const QByteArray why = config.antexFile.isEmpty()
                                 ? QByteArrayLiteral("antexFile is not set")
                                 : "antexFile " + config.antexFile.toUtf8() + " is not readable";
      const QByteArray name = streamConfig.mountpoint.isEmpty()
                                  ? QByteArray()
                                  : " (" + streamConfig.mountpoint.toUtf8() + ")";
      setupFaults << "Stream " + QByteArray::number(streamConfig.index) + name + ": " + why +
                         ", " + format.name + " stream not started";
      continue;
    }
    auto stream = std::make_unique<t_stream>();
    stream->config = streamConfig;
    stream->format = &format;
    stream->systems = streamConfig.systems & format.systems;
    stream->etrf2000 = streamConfig.refSys == QLatin1String("ETRF2000");
    stream->header.iodSsr = streamConfig.ssrIod;
    stream->header.providerId = streamConfig.ssrProvider;
    stream->header.solutionId = streamConfig.ssrSolution;
    stream->header.uraMm = streamConfig.ssrUra;
    addModelUse(*stream->format, stream->systems, stateOptions);
    for (const auto& earlier : streams) {
      const t_messageHeader& a = earlier->header;
      const t_messageHeader& b = stream->header;
      if (earlier->format == stream->format && earlier->etrf2000 == stream->etrf2000 &&
          earlier->systems == stream->systems && a.iodSsr == b.iodSsr &&
          a.providerId == b.providerId && a.solutionId == b.solutionId && a.uraMm == b.uraMm) {
        stream->sharesWith = earlier.get();
        break;
      }
    }
    stream->correctionLog = openOutputFile(streamConfig.outFile);
    if (!streamConfig.outFile.isEmpty() && !stream->correctionLog)
      unwritable("Stream " + QByteArray::number(streamConfig.index) + ": correction log",
                 streamConfig.outFile);
    if (!streamConfig.mountpoint.isEmpty()) {
      stream->caster = std::make_unique<t_zebcaster>(streamConfig.mountpoint, streamConfig.index);
      // A child, so that it moves with the engine to the engine thread.
      stream->caster->setParent(this);
      connect(stream->caster.get(), &t_zebcaster::error, this, &t_engineCore::casterFailure);
      connect(stream->caster.get(), &t_zebcaster::newMessage, this, &t_engineCore::slotMessage);
    }
    streams.push_back(std::move(stream));
  }

  if (!config.rnxPath.isEmpty())
    rinexWriter = std::make_unique<zebRinex>(QStringLiteral("ZEB"), QStringLiteral(".clk"),
                                             config.rnxPath, config.rnxIntr, config.rnxSampl);
  if (!config.sp3Path.isEmpty())
    sp3Writer = std::make_unique<zebSP3>(QStringLiteral("ZEB"), QStringLiteral(".sp3"),
                                         config.sp3Path, config.sp3Intr, config.sp3Sampl);

  notes = config.notes;
  notes << fileNotes;
  for (const auto& [what, folder] : {std::pair{"Clock RINEX:", config.rnxPath},
                                     std::pair{"SP3:", config.sp3Path}}) {
    if (folder.isEmpty()) continue;
    QString resolved = folder;
    resolvePathVariables(resolved);
    const QFileInfo info(resolved);
    if (!info.isDir() || !info.isWritable())
      notes << QByteArray(what) + " folder " + resolved.toUtf8() +
                   " is not a writable folder, no files written";
  }
  stateOptions.iodDelay = config.iodDelay;
  stateOptions.antex = antex.get();
  summaryTimer = new QTimer(this);
  summaryTimer->setSingleShot(true);
  connect(summaryTimer, &QTimer::timeout, this, &t_engineCore::emitSummary);
  refreshTimer = new QTimer(this);
  refreshTimer->setInterval(1000);
  connect(refreshTimer, &QTimer::timeout, this, &t_engineCore::requestSummary);
  if (config.metricsPort > 0) {
    metrics = std::make_unique<t_metricsServer>(config.metricsPort, config.metricsAllow, this);
    metrics->setSummaryProvider([this] { return buildSummary(); });
    connect(metrics.get(), &t_metricsServer::newMessage, this, &t_engineCore::slotMessage);
  }
  if (config.preciseNtrip) {
    if (config.preciseReference != QLatin1String("com") && !antex)
      notes << "Precise NTRIP: " +
                   (config.antexFile.isEmpty()
                        ? QByteArrayLiteral("antexFile is not set")
                        : "antexFile " + config.antexFile.toUtf8() + " is not readable") +
                   ", satellites of corrections referred to the antenna phase centre are left out";
    t_upstreamSource::t_options options;
    options.settleMs = config.clkSettle;
    options.rebuild.antex = antex.get();
    // The day of the messages' epoch times: the newest epoch processed, else
    // the newest broadcast record (a replayed day), else the system clock.
    options.referenceTime = [this] {
      return newestEpoch >= 0.0 ? newestEpoch : newestRecord >= 0.0 ? newestRecord : systemGpsTime();
    };
    if (config.preciseReference == QLatin1String("com"))
      options.rebuild.reference = t_antennaReference::centreOfMass;
    else if (config.preciseReference == QLatin1String("apc"))
      options.rebuild.reference = t_antennaReference::phaseCentre;
    upstream = std::make_unique<t_upstreamSource>(
        table,
        [] {
          t_ntripClientSettings s = readNtripClientSettings(QStringLiteral("precise"));
          s.timeoutSeconds = kPreciseTimeoutSeconds;
          return s;
        },
        options, this);
    connect(upstream.get(), &t_upstreamSource::newMessage, this, &t_engineCore::slotMessage);
    connect(upstream.get(), &t_upstreamSource::newBytes, this, &t_engineCore::newClkBytes);
    upstream->setEpochHandler([this](const t_epochRecord& epoch) { processEpoch(epoch); });
  } else if (config.clkPort >= 0) {
    intake = std::make_unique<t_clockIntake>(quint16(config.clkPort), config.clkAllow,
                                             config.clkSettle, echoFile.get(), this);
    connect(intake.get(), &t_clockIntake::newMessage, this, &t_engineCore::slotMessage);
    connect(intake.get(), &t_clockIntake::newBytes, this, &t_engineCore::newClkBytes);
    intake->setEpochHandler([this](const t_epochRecord& epoch) { processEpoch(epoch); });
    for (const QString& entry : intake->invalidAllowEntries())
      notes << "Clocks & orbits port: Ignoring invalid clkAllow entry " + entry.toUtf8();
    clkPortSetting = config.clkPort;
  }

  // ephSource: the ephemeris server (rinex, the default) or an NTRIP
  // mountpoint of RTCM 3 messages; eph2Source: a second one, both feeding
  // the one table.
  if (zebSettings::readText(QStringLiteral("ephSource")).trimmed() == QLatin1String("ntrip"))
    ephSources.push_back(std::make_unique<t_ntripEphSource>(QStringLiteral("eph"), this));
  else
    ephSources.push_back(std::make_unique<t_zebeph>(this));
  const QString second = zebSettings::readText(QStringLiteral("eph2Source")).trimmed();
  if (second == QLatin1String("ntrip"))
    ephSources.push_back(std::make_unique<t_ntripEphSource>(QStringLiteral("eph2"), this));
  else if (!second.isEmpty())
    notes << "Ephemeris: eph2Source " + second.toUtf8().left(40) +
                 " is not a second source (ntrip), ignored";
  for (auto& source : ephSources) {
    t_ephSource* const s = source.get();
    connect(s, &t_ephSource::recordsReady, this, [this, s] { takeRecords(s); });
    connect(s, &t_ephSource::newMessage, this, &t_engineCore::slotMessage);
    connect(s, &t_ephSource::statusChanged, this, &t_engineCore::requestSummary);
  }
  if (intake)
    connect(intake.get(), &t_clockIntake::statusChanged, this, &t_engineCore::requestSummary);
}

void t_engineCore::begin() {
  if (begun || finished) return;
  begun = true;
  slotMessage(QByteArrayLiteral("============ Start ZEB ============"));
  for (const QByteArray& note : notes) slotMessage(note);
  notes.clear();
  if (intake) {
    intake->start();
    listeningPort = intake->port();
    const QString listenError = intake->listenError();
    if (!listenError.isEmpty())
      setupFaults << "Clocks & orbits port: Cannot listen on port " +
                         QByteArray::number(clkPortSetting) + ": " + listenError.toUtf8();
  }
  if (upstream) upstream->start();
  for (const QByteArray& fault : setupFaults) {
    slotMessage(fault);
    emit setupFailed(fault);
  }
  setupFaults.clear();
  if (metrics && !metrics->start())  // the server logged why
    emit setupFailed(QByteArrayLiteral("Metrics port: not opened"));
  for (auto& source : ephSources) source->start();
  // Upload connections are made before the first epoch, so that it is sent.
  ensureConnected();
  for (auto& stream : streams)
    if (stream->caster)
      connect(stream->caster.get(), &t_zebcaster::stateChanged, this, &t_engineCore::requestSummary);
  requestSummary();
  // A window shows ages (last epoch, last upload) that must count up
  // without input; headless nobody listens and nothing wakes.
  if (isSignalConnected(QMetaMethod::fromSignal(&t_engineCore::newSummary))) refreshTimer->start();
}

t_engineCore::~t_engineCore() {
  // Stopped sources hand nothing on; none may reach a half-destroyed engine.
  for (auto& source : ephSources) source->disconnect(this);
  ephSources.clear();
  metrics.reset();
  intake.reset();
  upstream.reset();
  streams.clear();
  rinexWriter.reset();
  sp3Writer.reset();
}

void t_engineCore::finish() {
  if (finished) return;
  finished = true;
  refreshTimer->stop();
  if (intake) intake->stop();
  takeLateRecords();
  if (upstream) upstream->stop();
  listeningPort = 0;
  if (metrics) metrics->stop();
  stopEphSources();
  // Their sockets and timers were made in this thread: they end in it.
  for (auto& stream : streams) {
    if (!stream->caster) continue;
    stream->caster->closeUpload();
    stream->caster.reset();
  }
}

// Records already received are owned: they go into the table (and are
// deleted with it) instead of being lost.
void t_engineCore::stopEphSources() {
  for (auto& source : ephSources) {
    source->stop();
    takeRecords(source.get());
  }
}

void t_engineCore::logStop() { slotMessage(QByteArrayLiteral("============ Stop ZEB ============")); }

void t_engineCore::reopenFiles() {
  const auto reopen = [](QFile* file) {
    if (!file) return true;
    file->close();
    return file->open(QIODevice::WriteOnly | QIODevice::Unbuffered | QIODevice::Append);
  };
  QByteArray failed;
  if (!reopen(logFile.get())) failed += " " + logFile->fileName().toUtf8();
  if (!reopen(echoFile.get())) failed += " " + echoFile->fileName().toUtf8();
  for (auto& stream : streams)
    if (!reopen(stream->correctionLog.get()))
      failed += " " + stream->correctionLog->fileName().toUtf8();
  // The ephemeris copy belongs to its source's thread: reopened there, at
  // the next write.
  for (auto& source : ephSources) source->reopenEcho();
  slotMessage(failed.isEmpty() ? QByteArrayLiteral("Files reopened")
                               : "Files reopened; cannot be written:" + failed);
}

void t_engineCore::ensureConnected() {
  for (auto& stream : streams)
    if (stream->caster) stream->caster->ensureConnected();
}

bool t_engineCore::allAccepted() const {
  for (const auto& stream : streams)
    if (stream->caster && !stream->caster->hasConnection()) return false;
  return true;
}

// Log ////////////////////////////////////////////////////////////////////////

void t_engineCore::writeLog(const QByteArray& line) {
  if (!logFile || !logFile->isOpen()) return;  // not open: a reopen failed
  // One write: lines never interleave or break.
  if (!writeWhole(*logFile, line.constData(), line.size()))
    ++writeErrors[size_t(t_outputFile::activityLog)];
}

void t_engineCore::slotMessage(const QByteArray msg) {
  const QByteArray stamp =
      QDateTime::currentDateTimeUtc().toString(QStringLiteral("yy-MM-dd hh:mm:ss ")).toLatin1();
  writeLog(stamp + msg + '\n');
  emit newMessage(msg);
}

void t_engineCore::slotError(const QByteArray msg) {
  writeLog(msg + '\n');
  if (stopSourcesOnError) stopEphSources();
  emit error(msg);
}

// A failed upload attempt. The stream retries by itself with its back-off,
// so the run goes on (ending it, as an error line does, would cost every
// stream its uploads until someone restarts it); the line is logged as error
// lines are, and shown.
void t_engineCore::casterFailure(const QByteArray msg) {
  writeLog(msg + '\n');
  emit newMessage(msg);
}

// Ephemeris //////////////////////////////////////////////////////////////////

void t_engineCore::takeRecords(t_ephSource* source) {
  for (t_ephSource::t_record& record : source->takeRecords())
    takeEph(std::move(record.eph), record.bytes);
}

void t_engineCore::takeLateRecords() {
  if (!finished && intake && intake->epochOverdue()) {
    QTimer::singleShot(0, this, &t_engineCore::takeLateRecords);
    return;
  }
  auto records = std::move(lateRecords);
  lateRecords.clear();
  for (auto& [record, nBytes] : records) takeEph(std::move(record), nBytes);
}

void t_engineCore::slotNewEph(t_eph* ep, int nBytes) { takeEph(std::unique_ptr<t_eph>(ep), nBytes); }

void t_engineCore::takeEph(std::unique_ptr<t_eph> record, int nBytes) {
  // A record that comes once the intake's epoch is complete (its settle
  // pause over) belongs after that epoch: a busy engine thread handles the
  // queued record before the settle timer, which would let it count for the
  // epoch before it (its set seen, and its hold-off counted, one epoch
  // early). It waits for that timer's turn, and later records behind it.
  if (!finished && ((intake && intake->epochOverdue()) || !lateRecords.empty())) {
    if (lateRecords.empty()) QTimer::singleShot(0, this, &t_engineCore::takeLateRecords);
    lateRecords.emplace_back(std::move(record), nBytes);
    return;
  }
  emit newEphBytes(nBytes);
  if (!record) return;
  ++ephRecords;
  const int system = systemIndex(record->system());
  // Before the first epoch the system clock stands for the clock port.
  const double now = newestEpoch < 0.0 ? systemGpsTime() : newestEpoch;
  const QString id = record->satId();
  const int week = record->epochWeek();
  const double seconds = record->epochSeconds();
  switch (table.add(std::move(record), now)) {
    case t_ephTable::t_added::stored:
      if (system >= 0) ephArrivalMs[size_t(system)] = nowMs();
      newestRecord = std::max(newestRecord, gpsTotal(week, seconds));
      break;
    case t_ephTable::t_added::future: {
      if (!futureRecordLog.admit()) break;
      const QDateTime epoch = fromGpsWeekSeconds(week, seconds);
      slotMessage("Ephemeris: " + id.toLatin1() + " record of " +
                  epoch.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toLatin1() +
                  " lies more than a day ahead, not used");
      break;
    }
    case t_ephTable::t_added::unnamed:
      break;
    case t_ephTable::t_added::conflict: {
      // One line per set, for a bounded number of sets.
      ++ephConflicts;
      const QByteArray key = id.toLatin1() + ' ' + QByteArray::number(week) + ' ' +
                             QByteArray::number(seconds, 'f', 0);
      if (conflictsLogged.size() >= kMaxConflictsLogged || !conflictsLogged.insert(key).second) break;
      slotMessage("Ephemeris: " + id.toLatin1() + " set of " +
                  fromGpsWeekSeconds(week, seconds).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toLatin1() +
                  " arrived again with the same IOD and another orbit or clock; the first is kept");
      break;
    }
    case t_ephTable::t_added::duplicate:
    case t_ephTable::t_added::older:
      break;
  }
}

// Epochs /////////////////////////////////////////////////////////////////////

// Every precise source's epochs pass here before processing: an epoch that
// cannot be a real time is counted, logged (once, then a count a minute)
// and touches no state.
bool t_engineCore::admitEpoch(const t_epochRecord& epoch) {
  const double t = gpsTotal(epoch.week, epoch.seconds);
  const double systemClock = systemGpsTime();
  const char* why = implausibleEpoch(t, newestEpoch < 0.0 ? systemClock : newestEpoch, systemClock);
  if (!why) return true;
  ++epochsRejected;
  if (rejectedEpochLog.admit()) {
    const QDateTime at = fromGpsWeekSeconds(epoch.week, epoch.seconds);
    const QByteArray when = at.isValid()
                                ? at.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toLatin1()
                                : QByteArrayLiteral("(no date)");
    slotMessage("Clocks & orbits: epoch " + when + " " + why + ", not used");
  }
  return false;
}

void t_engineCore::processEpoch(const t_epochRecord& epoch) {
  if (!admitEpoch(epoch)) return;
  newestEpoch = std::max(newestEpoch, gpsTotal(epoch.week, epoch.seconds));
  lastWeek = epoch.week;
  lastSeconds = epoch.seconds;
  lastEpochWallMs = nowMs();
  // Without a stream nothing is processed: no corrections, no text lines,
  // no result files.
  if (streams.empty()) return;

  ensureConnected();
  computeStates(epoch, table, stateOptions, states,
                [this](const QByteArray& line) { slotMessage(line); });
  std::array<int, kSysCount> preciseSats{};  // satellites of the epoch per system
  for (const t_preciseSat& sat : epoch.sats) {
    const int system = systemIndex(sat.system);
    if (system >= 0) ++preciseSats[size_t(system)];
  }
  const double t = gpsTotal(epoch.week, epoch.seconds);
  if (previousEpoch >= 0.0 && t > previousEpoch) spacing = t - previousEpoch;
  previousEpoch = t;

  // Uploads first: text and result files wait until every caster has its
  // frames.
  for (auto& stream : streams) {
    t_streamEpoch& out = stream->epoch();
    if (!stream->sharesWith) {
      out.clear();
      stream->encoded = false;
      stream->textBuilt = false;
      missingApc.clear();
      streamCorrections(states, *stream->format, stream->systems, stream->etrf2000, out,
                        &missingApc);
      int carried = 0;
      for (int system = 0; system < kSysCount; ++system)
        if (stream->systems & systemBit(system)) carried += preciseSats[size_t(system)];
      stream->epochLeftOut[size_t(t_leftOut::noAntennaOffset)] = int(missingApc.size());
      stream->epochLeftOut[size_t(t_leftOut::noSet)] =
          std::max(0, carried - int(out.lines.size()) - int(missingApc.size()));
      for (int sat : missingApc) {
        if (std::find(missingApcLogged.begin(), missingApcLogged.end(), sat) !=
            missingApcLogged.end())
          continue;
        missingApcLogged.push_back(sat);
        const char id[4] = {"GRE"[sat / 100], char('0' + sat % 100 / 10), char('0' + sat % 10), 0};
        slotMessage(QByteArray("Antenna file: no phase-centre offset of ") + id +
                    " at this epoch, left out of RTCM-SSR streams");
      }
    }
    stream->satellites = {};
    for (const t_satCorrection& line : out.lines) {
      const int system = systemIndex(line.system);
      if (system >= 0) ++stream->satellites[size_t(system)];
    }
    if (stream->caster && stream->caster->hasConnection()) {
      t_stream& owner = stream->sharesWith ? *stream->sharesWith : *stream;
      if (!owner.encoded) {
        t_messageHeader header = owner.header;
        header.spacing = spacing;
        encodeEpoch(states, *owner.format, header, out);
        owner.encoded = true;
      }
      sendEpoch(*stream);
      stream->leftOut[size_t(t_leftOut::noSet)] += uint64_t(owner.epochLeftOut[size_t(t_leftOut::noSet)]);
      stream->leftOut[size_t(t_leftOut::noAntennaOffset)] +=
          uint64_t(owner.epochLeftOut[size_t(t_leftOut::noAntennaOffset)]);
      stream->leftOut[size_t(t_leftOut::outOfRange)] += out.outOfRange;
    } else if (stream->caster) {
      ++stream->epochsNotUploaded;
    }
  }
  latency.observe(gpsTimeOfWall(nowMs()) - t);
  for (auto& stream : streams) {
    if (!stream->correctionLog || !stream->correctionLog->isOpen()) continue;
    t_stream& owner = stream->sharesWith ? *stream->sharesWith : *stream;
    if (!owner.textBuilt) {
      owner.text.clear();
      appendLines(epoch.week, epoch.seconds, owner.epoch(), owner.text);
      owner.textBuilt = true;
    }
    const t_textBuffer& text = owner.text;
    if (text.empty()) continue;
    QString why;
    const bool written =
        writeWhole(*stream->correctionLog, text.data(), qint64(text.size()), &why);
    if (!written) ++writeErrors[size_t(t_outputFile::correctionLog)];
    if (written == !stream->correctionLogFailing) continue;
    // One line when writing stops working and one when it works again.
    stream->correctionLogFailing = !written;
    const QByteArray name = stream->correctionLog->fileName().toUtf8();
    slotMessage(written ? "Correction log " + name + ": written again"
                        : "Correction log " + name + ": cannot write (" + why.toUtf8() +
                              "), epochs are left out until it works again");
  }
  writeResultFiles();
  requestSummary();
}

void t_engineCore::sendEpoch(t_stream& stream) {
  const t_streamEpoch& out = stream.epoch();
  if (out.frames.empty()) return;
  const int n = int(out.frames.size());
  emit newOutBytes(stream.config.index, n);
  const uint64_t framesBefore = stream.caster->status().framesSent;
  stream.caster->sendBytes(reinterpret_cast<const char*>(out.frames.data()), n);
  const int frames = int(stream.caster->status().framesSent - framesBefore);
  stream.lastWeek = states.week;
  stream.lastSeconds = states.seconds;
  stream.sent.add(nowMs(), frames, n);
}

// Every satellite of the epoch with an ephemeris, in arrival order, in one
// write per file.
void t_engineCore::writeResultFiles() {
  if (!rinexWriter && !sp3Writer) return;
  precise.clear();
  for (const t_satState& sat : states.sats) {
    t_preciseRecord record;
    record.satId[0] = sat.precise.system;
    record.satId[1] = char('0' + sat.precise.number / 10 % 10);
    record.satId[2] = char('0' + sat.precise.number % 10);
    record.x = sat.precise.position[0];
    record.y = sat.precise.position[1];
    record.z = sat.precise.position[2];
    record.clock = sat.precise.clock;
    precise.push_back(record);
  }
  if (rinexWriter) rinexWriter->writeEpoch(states.week, states.seconds, precise);
  if (sp3Writer) sp3Writer->writeEpoch(states.week, states.seconds, precise);
}

void t_engineCore::requestSummary() {
  if (!isSignalConnected(QMetaMethod::fromSignal(&t_engineCore::newSummary))) return;
  if (summaryTimer->isActive()) return;
  const qint64 since = summaryClock.isValid() ? summaryClock.elapsed() : kSummaryGapMs;
  if (since >= kSummaryGapMs)
    emitSummary();
  else
    summaryTimer->start(int(kSummaryGapMs - since));
}

void t_engineCore::emitSummary() {
  summaryTimer->stop();
  summaryClock.start();
  emit newSummary(buildSummary());
}

t_engineSummary t_engineCore::buildSummary() const {
  t_engineSummary summary;
  const qint64 now = nowMs();
  summary.wallMs = now;
  const t_preciseSource* precise = intake ? static_cast<const t_preciseSource*>(intake.get())
                                          : upstream.get();
  if (precise) {
    const t_preciseSource::t_counters c = precise->counters();
    if (intake) summary.clockClient = intake->clientAddress();
    summary.epochsReceived = c.epochsReceived;
    summary.epochsProcessed = c.epochsHandedOn - std::min<quint64>(c.epochsHandedOn, epochsRejected);
    summary.epochsMerged = c.epochsMerged;
    summary.epochsLost = c.epochsLost;
    summary.duplicateLines = c.duplicateLines;
    summary.writeErrors[size_t(t_outputFile::inputCopy)] = c.echoWriteErrors;
  }
  if (rinexWriter) summary.writeErrors[size_t(t_outputFile::clockRinex)] = rinexWriter->writeFailures();
  if (sp3Writer) summary.writeErrors[size_t(t_outputFile::sp3)] = sp3Writer->writeFailures();
  summary.lastWeek = lastWeek;
  summary.lastEpochWallMs = lastEpochWallMs;
  summary.lastSeconds = lastSeconds;
  summary.epochsRejected = epochsRejected;
  if (intake) summary.clockRefusals = intake->status().failures;  // the port's only failures
  for (const auto& source : ephSources) {
    const t_sourceStatus status = source->status();
    summary.ephConnected = summary.ephConnected || status.state == t_sourceState::connected;
    summary.ephConnects += status.connects;
    summary.ephLosses += status.losses;
    summary.writeErrors[size_t(t_outputFile::ephemerisCopy)] += source->echoWriteErrors();
  }
  summary.ephRecords = ephRecords;
  summary.ephRejectedBy = table.rejections();
  // A set received again is no fault: an RTCM 3 stream repeats every set at
  // its own interval, and two sources send each set twice, so a total with
  // the repeats would climb all day.
  for (const uint64_t n : summary.ephRejectedBy) summary.ephRejected += n;
  summary.ephRepeats = summary.ephRejectedBy[size_t(t_ephRejection::duplicate)];
  summary.ephRejected -= summary.ephRepeats;
  for (size_t f = 0; f < writeErrors.size(); ++f) summary.writeErrors[f] += writeErrors[f];
  summary.latency = latency;
  for (size_t s = 0; s < ephArrivalMs.size(); ++s)
    summary.newestEphAge[s] = ephArrivalMs[s] < 0 ? -1.0 : double(now - ephArrivalMs[s]) / 1000.0;
  for (const auto& stream : streams) {
    t_streamSummary row;
    row.index = stream->config.index;
    row.mountpoint = stream->config.mountpoint;
    row.format = QString::fromLatin1(stream->format->name);
    if (stream->caster) row.caster = stream->caster->status();
    row.lastWeek = stream->lastWeek;
    row.lastSeconds = stream->lastSeconds;
    row.satellites = stream->satellites;
    stream->sent.lastMinute(now, row.framesLastMinute, row.bytesLastMinute);
    row.corrections = stream->epoch().lines;
    row.epochsNotUploaded = stream->epochsNotUploaded;
    row.leftOut = stream->leftOut;
    summary.streams.push_back(std::move(row));
  }
  return summary;
}
