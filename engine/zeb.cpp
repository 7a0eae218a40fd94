#include "zeb.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QMetaType>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "corrections.h"
#include "encoder.h"
#include "eph.h"
#include "gnsstime.h"
#include "handover.h"
#include "records.h"
#include "settings.h"
#include "zebcaster.h"
#include "zebeph.h"
#include "zebrinex.h"
#include "zebsp3.h"

namespace {

constexpr int kSliceMs = 10;  // longest single wait of the run loop, so a stop is prompt

// Read buffer of the clock and orbit connection [bytes]. SP3 lines are about
// 60 characters; a peer that sends more than this without a newline has its
// line dropped instead of growing memory.
constexpr qint64 kClockReadBuffer = 64 * 1024;

// Satellite lines taken from one epoch; far above any constellation, it only
// bounds the work a flood of lines can cause.
constexpr int kMaxSatelliteLines = 1024;

constexpr int kUploadBufferBytes = 2048;  // one record's frames: 31 GPS + 24 GLONASS need 1784

// Satellites per message and record: the 5-bit count of a message, and the
// record's 24 GLONASS slots.
constexpr int kGpsPerRecord = kSsrMaxSatsPerMessage;
constexpr int kGlonassPerRecord = std::min(kSsrMaxSatsPerMessage, kSsrMaxGlonassSats);

// Integers of the epoch line beyond this magnitude count as unreadable (0),
// so that the week of calendarToGpsWeekSeconds stays a representable int.
constexpr int kMaxEpochField = 100000;
constexpr double kMaxEpochSecond = 1.0e7;  // [s]

int epochField(const QByteArray& token) {
  bool ok = false;
  const int value = token.toInt(&ok);
  // Compared without std::abs, which has no value for INT_MIN.
  return ok && value >= -kMaxEpochField && value <= kMaxEpochField ? value : 0;
}

// A number of the input in the usual decimal notation (an exponent is
// accepted); missing, unreadable and non-finite values count as 0. Parsed in
// the C locale whatever the process locale is.
double inputNumber(const QStringView token, double scale) {
  char text[64];
  qsizetype n = token.size();
  if (n == 0 || n >= qsizetype(sizeof text)) return 0.0;
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = token[i].unicode();
    if (c > 0x7f) return 0.0;
    text[i] = char(c);
  }
  const char* first = text;
  if (*first == '+' && n > 1 && text[1] != '-') ++first;  // from_chars takes no plus sign
  double value = 0.0;
  const auto result = std::from_chars(first, text + n, value);
  if (result.ec != std::errc() || result.ptr != text + n) return 0.0;
  value *= scale;
  return std::isfinite(value) ? value : 0.0;
}

// Whole seconds for the 20- and 17-bit epoch fields; out of int range gives 0.
int wholeSeconds(double seconds) {
  if (!std::isfinite(seconds) || std::fabs(seconds) >= double(std::numeric_limits<int>::max()))
    return 0;
  return int(seconds);
}

// Splits a line at white space into at most max fields.
int splitFields(const QString& line, QStringView* fields, int max) {
  int count = 0;
  const QChar* p = line.constData();
  const QChar* const end = p + line.size();
  while (count < max) {
    while (p < end && p->isSpace()) ++p;
    if (p == end) break;
    const QChar* const start = p;
    while (p < end && !p->isSpace()) ++p;
    fields[count++] = QStringView(start, p - start);
  }
  return count;
}

bool isSatelliteName(const QString& name) {
  return name.size() == 3 && name[0] >= QLatin1Char('A') && name[0] <= QLatin1Char('Z') &&
         name[1].isDigit() && name[2].isDigit();
}

// The 6-bit satellite ID and the 8-bit IOD of a state-space message: a
// larger value would wrap into another satellite or another ephemeris.
constexpr int kMaxSatelliteId = 63;
constexpr int kMaxIod = 255;

bool fitsRecord(const SsrSatCorrection& slot) {
  return slot.id >= 0 && slot.id <= kMaxSatelliteId && slot.iod >= 0 && slot.iod <= kMaxIod &&
         fitsCorrectionField(slot.radial) && fitsCorrectionField(slot.alongTrack) &&
         fitsCorrectionField(slot.crossTrack) && fitsCorrectionField(slot.clockC0);
}

}  // namespace

t_ephEntry::~t_ephEntry() {
  delete current;
  delete previous;
}

t_zeb::t_zeb(QObject* parent) : QThread(parent) {
  qRegisterMetaType<t_eph*>("t_eph*");
  connect(this, &t_zeb::moveSocket, this, &t_zeb::slotMoveSocket);

  // Every outgoing connection (ephemeris server, casters) follows the
  // application proxy; the listening server gets none below.
  const QString proxyHost = zebSettings::readText(QStringLiteral("proxyHost"));
  const quint16 proxyPort = quint16(zebSettings::readInt(QStringLiteral("proxyPort")));
  if (!proxyHost.isEmpty())
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::Socks5Proxy, proxyHost, proxyPort));
  else
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));

  ephReader = std::make_unique<t_zebeph>(nullptr);
  connect(ephReader.get(), &t_zebeph::newEph, this, &t_zeb::slotNewEph);
  connect(ephReader.get(), &t_zebeph::newMessage, this, &t_zeb::slotMessage);
  connect(ephReader.get(), &t_zebeph::error, this, &t_zeb::slotError);

  // The real-time GNSS engine connects from this machine or the local
  // network; through a SOCKS5 proxy the server would try a BIND on the proxy
  // and the port would be unreachable for it.
  clockServer = std::make_unique<QTcpServer>();
  clockServer->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
  clockServer->listen(QHostAddress::AnyIPv4,
                      quint16(zebSettings::readInt(QStringLiteral("clkPort"))));
  connect(clockServer.get(), &QTcpServer::newConnection, this, &t_zeb::slotNewConnection);
  clockPeers = t_peerFilter(zebSettings::readText(QStringLiteral("clkAllow")));

  bool plainPassword = false;
  for (int index = 1; index <= 2; ++index) {
    const QString mountpoint = zebSettings::readText(QStringLiteral("mountpoint_%1").arg(index));
    const QString outFile = zebSettings::readText(QStringLiteral("outFile_%1").arg(index));
    if (mountpoint.isEmpty() && outFile.isEmpty()) continue;
    const QString refSys = zebSettings::readText(QStringLiteral("refSys_%1").arg(index));
    auto caster = std::make_unique<t_zebcaster>(mountpoint, outFile, refSys, index);
    connect(caster.get(), &t_zebcaster::error, this, &t_zeb::slotError);
    connect(caster.get(), &t_zebcaster::newMessage, this, &t_zeb::slotMessage);
    casters.push_back(std::move(caster));
    if (!mountpoint.isEmpty() &&
        !zebSettings::readText(zebSettings::passwordKey(index)).isEmpty())
      plainPassword = true;
  }

  QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
  mode |= zebSettings::appendFiles() ? QIODevice::Append : QIODevice::Truncate;

  const QString logFile = zebSettings::readText(QStringLiteral("logFile"));
  if (!logFile.isEmpty()) {
    logDevice = std::make_unique<QFile>(logFile);
    if (logDevice->open(mode)) logStream = std::make_unique<QTextStream>(logDevice.get());
  }
  const QString inpEcho = zebSettings::readText(QStringLiteral("inpEcho"));
  if (!inpEcho.isEmpty()) {
    echoDevice = std::make_unique<QFile>(inpEcho);
    if (echoDevice->open(mode)) {
      echoStream = std::make_unique<QTextStream>(echoDevice.get());
      echoStream->setEncoding(QStringConverter::Latin1);  // a byte-exact copy of the input
    }
  }

  const QString rnxPath = zebSettings::readText(QStringLiteral("rnxPath"));
  if (!rnxPath.isEmpty())
    rinexWriter = std::make_unique<zebRinex>(
        QStringLiteral("ZEB"), QStringLiteral(".clk"), rnxPath,
        zebSettings::readText(QStringLiteral("rnxIntr")),
        zebSettings::readInt(QStringLiteral("rnxSampl")));
  const QString sp3Path = zebSettings::readText(QStringLiteral("sp3Path"));
  if (!sp3Path.isEmpty())
    sp3Writer = std::make_unique<zebSP3>(
        QStringLiteral("ZEB"), QStringLiteral(".sp3"), sp3Path,
        zebSettings::readText(QStringLiteral("sp3Intr")),
        zebSettings::readInt(QStringLiteral("sp3Sampl")));

  // Lines that need the open log. They go to the log file now; newMessage
  // has no receiver yet, so it is emitted again from the event loop, once
  // the creator (the window) has connected to it.
  QList<QByteArray> notes;
  for (const QString& entry : clockPeers.invalidEntries())
    notes << "Clocks & orbits port: Ignoring invalid clkAllow entry " + entry.toUtf8();
  if (plainPassword && !zebSettings::credentialStoreAvailable())
    notes << QByteArrayLiteral(
        "Settings: No credential store reachable, upload password kept in the plain settings "
        "store");
  for (const QByteArray& note : notes) slotMessage(note);
  if (!notes.isEmpty())
    QMetaObject::invokeMethod(
        this, [this, notes] {
          if (destroying) return;
          for (const QByteArray& note : notes) emit newMessage(note);
        },
        Qt::QueuedConnection);
}

t_zeb::~t_zeb() {
  requestStop();
  wait();
  destroying = true;

  stopEphemerisReader();
  // Records the reader emitted before it ended may still wait in the event
  // queue; they are owned from the moment they were emitted, so deliver them
  // now (into the table, which is deleted below) instead of losing them.
  if (QCoreApplication::instance() && thread() == QThread::currentThread())
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);

  clockServer.reset();
  QTcpSocket* parked = nullptr;
  {
    QMutexLocker lock(&socketMutex);
    parked = pendingSocket;
    pendingSocket = nullptr;
  }
  delete parked;  // never reached the engine thread
  delete clockSocket;
  clockSocket = nullptr;

  for (auto& caster : casters) caster.reset();
  casters.clear();

  logStream.reset();
  logDevice.reset();
  echoStream.reset();
  echoDevice.reset();

  qDeleteAll(ephTable);
  ephTable.clear();

  rinexWriter.reset();
  sp3Writer.reset();
}

void t_zeb::requestStop() { requestInterruption(); }

// Run loop ///////////////////////////////////////////////////////////////////

void t_zeb::run() {
  slotMessage(QByteArrayLiteral("============ Start ZEB ============"));
  startEphemerisReader();
  // The uploads are event-driven in this thread: the first attempts start
  // now, and every slice lets their sockets and timers advance.
  for (auto& caster : casters) caster->ensureConnected();

  while (!isInterruptionRequested()) {
    QCoreApplication::processEvents();
    adoptNewClient();
    // Complete lines that arrived before the peer closed are still read.
    if (clockSocket && (clockSocket->state() == QAbstractSocket::ConnectedState ||
                        clockSocket->canReadLine()))
      serviceClockSocket();
    else
      QThread::msleep(kSliceMs);
  }
  for (auto& caster : casters) caster->closeUpload();
  releaseSockets();
}

void t_zeb::serviceClockSocket() {
  if (clockSocket->canReadLine()) {
    if (discardingLine) {
      clockSocket->readLine();  // the end of an overlong line
      discardingLine = false;
      return;
    }
    processEpoch();
    return;
  }
  if (clockSocket->bytesAvailable() >= kClockReadBuffer) {
    // A full buffer without a newline: no line of this stream is that long.
    clockSocket->skip(clockSocket->bytesAvailable());
    discardingLine = true;
    return;
  }
  if (clockSocket->state() == QAbstractSocket::ConnectedState)
    clockSocket->waitForReadyRead(kSliceMs);
  else
    QThread::msleep(kSliceMs);
}

// Socket hand-over ///////////////////////////////////////////////////////////

void t_zeb::slotNewConnection() {
  while (clockServer && clockServer->hasPendingConnections()) {
    QTcpSocket* socket = clockServer->nextPendingConnection();
    if (!socket) break;
    const QHostAddress peer = socket->peerAddress();
    const QByteArray peerText = peer.toString().toLatin1();
    if (!clockPeers.allows(peer)) {
      socket->abort();
      delete socket;
      slotMessage("Clocks & orbits port: Connection from " + peerText + " refused");
      continue;
    }
    slotMessage(QByteArrayLiteral("Clocks & orbits port: Waiting for client to connect"));
    // Set before the first read, so the buffer is bounded from the start.
    socket->setReadBufferSize(kClockReadBuffer);
    socket->setParent(nullptr);  // a child cannot change threads

    QTcpSocket* replaced = nullptr;
    {
      QMutexLocker lock(&socketMutex);
      if (pendingSocket) {
        if (pendingSocket->thread() == QThread::currentThread())
          replaced = pendingSocket;
        else
          retiredSockets.push_back(pendingSocket);  // the engine thread deletes it
      }
      pendingSocket = socket;
      ++pendingSerial;
    }
    delete replaced;
    slotMessage("Clocks & orbits port: Connection from " + peerText + " accepted");
  }
}

void t_zeb::slotMoveSocket(QThread* tt) {
  if (destroying || !tt) return;
  bool moved = false;
  {
    QMutexLocker lock(&socketMutex);
    if (acceptingSockets && pendingSocket &&
        pendingSocket->thread() == QThread::currentThread()) {
      pendingSocket->setParent(nullptr);
      pendingSocket->moveToThread(tt);
      moved = true;
    }
  }
  if (moved) slotMessage(QByteArrayLiteral("Clocks & orbits port: Socket moved to thread"));
}

// Engine thread: takes the newest client once it belongs to this thread and
// deletes the one it replaces; until then asks the main thread to move it.
void t_zeb::adoptNewClient() {
  QTcpSocket* adopted = nullptr;
  bool requestMove = false;
  std::vector<QTcpSocket*> retired;
  {
    QMutexLocker lock(&socketMutex);
    retired.swap(retiredSockets);
    if (pendingSocket) {
      if (pendingSocket->thread() == QThread::currentThread()) {
        adopted = pendingSocket;
        pendingSocket = nullptr;
      } else if (pendingSerial != moveRequestedSerial) {
        moveRequestedSerial = pendingSerial;
        requestMove = true;
      }
    }
  }
  for (QTcpSocket* socket : retired) delete socket;
  if (adopted) {
    delete clockSocket;
    clockSocket = adopted;
    // An epoch line of the previous client must not date the new client's
    // satellite lines.
    clockLine.clear();
    discardingLine = false;
  }
  if (requestMove) emit moveSocket(QThread::currentThread());
}

// Engine thread, at its end: every socket that belongs to it goes with it.
void t_zeb::releaseSockets() {
  std::vector<QTcpSocket*> mine;
  {
    QMutexLocker lock(&socketMutex);
    acceptingSockets = false;
    mine.swap(retiredSockets);
    if (pendingSocket && pendingSocket->thread() == QThread::currentThread()) {
      mine.push_back(pendingSocket);
      pendingSocket = nullptr;
    }
  }
  for (QTcpSocket* socket : mine) delete socket;
  delete clockSocket;
  clockSocket = nullptr;
}

// Log ////////////////////////////////////////////////////////////////////////

void t_zeb::writeLog(const QByteArray& line) {
  QMutexLocker lock(&logMutex);
  if (!logStream) return;
  *logStream << QString::fromUtf8(line);
  logStream->flush();
}

void t_zeb::slotMessage(const QByteArray msg) {
  const QByteArray stamp =
      QDateTime::currentDateTimeUtc().toString(QStringLiteral("yy-MM-dd hh:mm:ss ")).toLatin1();
  writeLog(stamp + msg + '\n');
  if (!destroying) emit newMessage(msg);
}

void t_zeb::slotError(const QByteArray msg) {
  writeLog(msg + '\n');
  if (destroying) return;
  if (stopReaderOnError) stopEphemerisReader();
  emit error(msg);  // the receiver may delete this engine: nothing after it
}

// Ephemeris table ////////////////////////////////////////////////////////////

void t_zeb::startEphemerisReader() {
  QMutexLocker lock(&readerMutex);
  if (!readerStopped && ephReader) ephReader->start(QThread::InheritPriority);
}

void t_zeb::stopEphemerisReader() {
  std::unique_ptr<t_zebeph> reader;
  {
    QMutexLocker lock(&readerMutex);
    readerStopped = true;
    reader = std::move(ephReader);
  }
  if (!reader) return;
  reader->requestInterruption();
  reader->wait();  // the reader observes the request at every 10 ms wait
}

void t_zeb::slotNewEph(t_eph* ep, int nBytes) {
  emit newEphBytes(nBytes);  // before the lock: receivers take locks of their own
  if (!ep) return;
  markTakenOver(ep);
  // Only names of a system letter and two digits can match a satellite;
  // anything else would only grow the table.
  if (!isSatelliteName(ep->satId())) {
    delete ep;
    return;
  }
  QMutexLocker lock(&ephMutex);
  t_ephEntry*& entry = ephTable[ep->satId()];
  if (!entry) entry = new t_ephEntry;
  if (ep == entry->current || ep == entry->previous) return;  // already owned
  if (!entry->current) {
    entry->current = ep;
  } else if (ep->isLaterThan(*entry->current)) {
    delete entry->previous;
    entry->previous = entry->current;
    entry->current = ep;
  } else {
    delete ep;
  }
}

// Clock and orbit intake /////////////////////////////////////////////////////

QByteArray t_zeb::readClockLine() {
  QByteArray line = clockSocket->readLine();
  echo(line);
  return line;
}

void t_zeb::echo(const QByteArray& line) {
  if (!echoStream) return;
  *echoStream << QString::fromLatin1(line);
  echoStream->flush();
}

void t_zeb::processEpoch() {
  if (!clockLine.contains('*')) {
    clockLine = readClockLine();
    emit newClkBytes(int(clockLine.size()));
  }
  if (!clockLine.contains('*')) return;

  const QList<QByteArray> tokens = clockLine.simplified().split(' ');
  const auto token = [&](int i) { return i < tokens.size() ? tokens[i] : QByteArray(); };
  bool ok = false;
  double second = token(6).toDouble(&ok);
  if (!ok || !std::isfinite(second) || std::fabs(second) > kMaxEpochSecond) second = 0.0;
  int week = 0;
  double seconds = 0.0;
  calendarToGpsWeekSeconds(epochField(token(1)), epochField(token(2)), epochField(token(3)),
                           epochField(token(4)), epochField(token(5)), second, week, seconds);

  QStringList satelliteLines;
  for (;;) {
    if (!clockSocket->canReadLine()) {
      if (!satelliteLines.isEmpty()) break;
      return;
    }
    clockLine = readClockLine();
    if (clockLine.startsWith('*')) return;  // a newer epoch: this one is dropped
    if (clockLine.startsWith('P')) {
      clockLine.remove(0, 1);
      if (satelliteLines.size() < kMaxSatelliteLines)
        satelliteLines.append(QString::fromLatin1(clockLine));
    }
  }
  correctEpoch(week, seconds, satelliteLines);
}

// Epoch processing ///////////////////////////////////////////////////////////

void t_zeb::correctEpoch(int week, double seconds, const QStringList& satelliteLines) {
  // The table entry of every line, found in pass 0. Entries are never removed
  // while the engine lives, and one created after pass 0 has no precise
  // values for this epoch, so later passes need no second lookup.
  epochEntries.assign(size_t(satelliteLines.size()), nullptr);
  NEWMAT::ColumnVector parsed(4);

  for (size_t pass = 0; pass < casters.size(); ++pass) {
    t_zebcaster& caster = *casters[pass];
    caster.ensureConnected();
    const bool transform = caster.transformsToEtrf2000();
    gpsCorrections.clear();
    glonassCorrections.clear();
    passLines.resize(casters.size());
    passLines[pass].clear();

    for (int i = 0; i < satelliteLines.size(); ++i) {
      QString name;
      if (pass == 0) {
        QStringView fields[5];
        splitFields(satelliteLines[i], fields, 5);
        name = fields[0].toString();
        parsed(1) = inputNumber(fields[1], 1000.0);  // [km] -> [m]
        parsed(2) = inputNumber(fields[2], 1000.0);
        parsed(3) = inputNumber(fields[3], 1000.0);
        parsed(4) = inputNumber(fields[4], 1.0e-6);  // [us] -> [s]
        const QChar system = name.isEmpty() ? QChar() : name.at(0);
        if (system != QLatin1Char('G') && system != QLatin1Char('R')) continue;
      } else if (!epochEntries[size_t(i)]) {
        continue;
      }

      SsrSatCorrection slot{};
      QString text;
      bool gps = false;
      {
        QMutexLocker lock(&ephMutex);
        t_ephEntry* entry = epochEntries[size_t(i)];
        if (pass == 0) {
          const auto it = ephTable.constFind(name);
          if (it == ephTable.constEnd() || !(*it)->current) continue;
          entry = epochEntries[size_t(i)] = *it;
          if (entry->precise.Nrows() != 4) entry->precise.ReSize(4);
          for (int k = 1; k <= 4; ++k) entry->precise(k) = parsed(k);
        } else {
          if (entry->precise.Nrows() < 4) continue;
          name = entry->current->satId();
        }
        gps = name.at(0) == QLatin1Char('G');
        text = computeCorrection(int(pass), transform, entry->current, week, seconds, name,
                                 entry->precise, slot);
      }
      if (text.isEmpty()) continue;  // no usable broadcast geometry
      passLines[pass].push_back(text);
      // A term beyond its field would reach users wrapped into a wrong value
      // (or another satellite); the operator still sees it in the correction log.
      if (!fitsRecord(slot)) continue;
      (gps ? gpsCorrections : glonassCorrections).push_back(slot);
    }

    if (caster.hasConnection() && (!gpsCorrections.empty() || !glonassCorrections.empty()))
      sendRecords(caster, wholeSeconds(seconds));
  }
  for (size_t pass = 0; pass < casters.size(); ++pass)
    for (const QString& line : passLines[pass]) casters[pass]->writeAsciiLine(line);
  writeResultFiles(week, seconds);
}

// Every satellite of pass 0 that had an ephemeris, in arrival order: the
// Clock RINEX record first, then the SP3 record.
void t_zeb::writeResultFiles(int week, double seconds) {
  NEWMAT::ColumnVector state(4);
  for (const t_preciseState& item : writerQueue) {
    for (int k = 1; k <= 4; ++k) state(k) = item.state[k - 1];
    if (rinexWriter) rinexWriter->write(week, seconds, item.name, state);
    if (sp3Writer) sp3Writer->write(week, seconds, item.name, state);
  }
  writerQueue.clear();
}

// Encodes the epoch's corrections in records of at most 31 GPS and 24
// GLONASS satellites; every record but the last announces that more
// messages of the epoch follow.
void t_zeb::sendRecords(t_zebcaster& caster, int seconds) {
  const size_t gpsRecords = (gpsCorrections.size() + kGpsPerRecord - 1) / kGpsPerRecord;
  const size_t glonassRecords =
      (glonassCorrections.size() + kGlonassPerRecord - 1) / kGlonassPerRecord;
  const size_t records = std::max(gpsRecords, glonassRecords);

  uploadBytes.clear();
  for (size_t k = 0; k < records; ++k) {
    SsrClockOrbit record{};
    record.gpsEpochTime = seconds;
    record.glonassEpochTime = seconds % 86400;
    record.hasClockData = 1;
    record.hasOrbitData = 1;
    record.orbitIndicator1 = 1;
    record.orbitIndicator2 = 0;
    for (size_t j = k * kGpsPerRecord;
         j < gpsCorrections.size() && j < (k + 1) * kGpsPerRecord; ++j)
      record.sats[record.gpsSatCount++] = gpsCorrections[j];
    for (size_t j = k * kGlonassPerRecord;
         j < glonassCorrections.size() && j < (k + 1) * kGlonassPerRecord; ++j)
      record.sats[kSsrGlonassOffset + record.glonassSatCount++] = glonassCorrections[j];

    unsigned char buffer[kUploadBufferBytes];
    const size_t n = encodeClockOrbit(record, 0, k + 1 < records ? 1 : 0, buffer, sizeof buffer);
    uploadBytes.insert(uploadBytes.end(), buffer, buffer + n);
  }
  if (uploadBytes.empty()) return;

  const int n = int(uploadBytes.size());
  if (caster.casterIndex() == 1) emit newOutBytes1(n);
  if (caster.casterIndex() == 2) emit newOutBytes2(n);
  caster.sendBytes(reinterpret_cast<const char*>(uploadBytes.data()), n);
}

QString t_zeb::computeCorrection(int pass, bool transform, t_eph* ephemeris, int week,
                                 double seconds, const QString& name,
                                 const NEWMAT::ColumnVector& precise, SsrSatCorrection& slot) {
  // The work vectors keep their storage from call to call (engine thread).
  NEWMAT::ColumnVector& xc = workState;
  NEWMAT::ColumnVector& vv = workVelocity;
  if (xc.Nrows() != 4) xc.ReSize(4);
  if (vv.Nrows() != 3) vv.ReSize(3);
  xc = 0.0;
  vv = 0.0;
  ephemeris->stateAt(week, seconds, xc, vv);

  NEWMAT::ColumnVector& position = workPosition;
  if (position.Nrows() != 3) position.ReSize(3);
  for (int i = 1; i <= 3; ++i) position(i) = precise(i);
  if (transform) helmertToEtrf2000(week, position);
  NEWMAT::ColumnVector& difference = workDifference;
  if (difference.Nrows() != 3) difference.ReSize(3);
  for (int i = 1; i <= 3; ++i) difference(i) = position(i) - xc(i);
  const double clock = (precise(4) - xc(4)) * kSpeedOfLight;  // [m]
  // xc carries the broadcast position in its first three rows.
  const t_radialAlongCross rac = toRadialAlongCross(xc, vv, difference);

  if (pass == 0 && (rinexWriter || sp3Writer))
    writerQueue.push_back({name, {precise(1), precise(2), precise(3), precise(4)}});
  if (!rac.valid || !std::isfinite(clock)) return QString();

  slot.id = QStringView(name).mid(1).toInt();
  slot.iod = ephemeris->issueOfData();
  slot.clockC0 = clock;
  slot.radial = rac.radial;
  slot.alongTrack = rac.alongTrack;
  slot.crossTrack = rac.crossTrack;
  return correctionLine(week, seconds, ephemeris->satId(), slot.iod, clock, rac.radial,
                        rac.alongTrack, rac.crossTrack);
}

void t_zeb::helmertToEtrf2000(int week, NEWMAT::ColumnVector& position) const {
  applyHelmert(etrf2000Parameters(week), position);
}
