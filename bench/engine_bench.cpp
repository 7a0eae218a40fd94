// CPU per epoch of the correction engine in a closed loop: the processing of
// one epoch of 31 GPS and 24 GLONASS satellites with real broadcast records,
// two streams (IGS05 and ETRF2000) uploading to loopback caster stand-ins.
// The precise positions move on with the epochs (broadcast state plus the
// offset of the first epoch), so every epoch is encoded and sent; the
// counters show the bytes uploaded per epoch.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <map>
#include <memory>

#include "eph.h"
#include "ephglo.h"
#include "ephgps.h"
#include "enginecore.h"
#include "epochrecord.h"
#include "settings.h"

namespace {

QString dataDir() {
  QString dir = qEnvironmentVariable("ZEB_TEST_DATA");
  if (dir.isEmpty()) dir = QFileInfo(QStringLiteral(__FILE__)).absolutePath() + "/../../shared/data";
  return QDir(dir).exists() ? QDir(dir).absolutePath() : QString();
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Accepts uploads, answers "ICY 200 OK" and drains what follows.
class SinkCaster : public QThread {
 public:
  SinkCaster() {
    start();
    while (!portNumber.load()) QThread::msleep(1);
  }
  ~SinkCaster() override {
    quit();
    wait();
  }
  quint16 port() const { return portNumber.load(); }

 protected:
  void run() override {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
      while (QTcpSocket* socket = server.nextPendingConnection()) {
        auto accepted = std::make_shared<bool>(false);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, accepted] {
          const QByteArray in = socket->readAll();
          if (!*accepted && in.contains("\r\n\r\n")) {
            socket->write("ICY 200 OK\r\n");
            *accepted = true;
          }
        });
      }
    });
    portNumber = server.serverPort();
    exec();
  }

 private:
  std::atomic<quint16> portNumber{0};
};

// One run with its settings store, casters and ephemeris, and the epochs of
// the first hour of 2023-01-01 at 1 s.
struct t_setup {
  QTemporaryDir dir;
  SinkCaster caster1, caster2;
  std::unique_ptr<t_engineCore> engine;
  QStringList lines;
  std::vector<t_epochRecord> epochs;
  quint64 bytes1{};
  int gps{}, glonass{};

  // streams 0: the two 4056 streams (IGS05, ETRF2000) to two casters; else
  // that many streams to one caster, formats, reference systems and systems
  // taking turns (stream 1 RTCM-SSR IGS05 with every system).
  explicit t_setup(bool correctionFiles, int streams = 0) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings store(QStringLiteral("Quelm"), QStringLiteral("Quelm_NTRIP_Server"));
    store.clear();
    if (streams > 0) {
      const char* const formats[] = {"RTCM-SSR", "IGS-SSR", "4056"};
      const char* const systems[] = {"", "G", "GR", "R"};
      store.setValue("antexFile", dataDir() + "/antennas/igs20-2023001-subset.atx");
      for (int n = 1; n <= streams; ++n) {
        const QString N = QString::number(n);
        store.setValue("mountpoint_" + N, "BENCH" + N);
        store.setValue("outHost" + N, "127.0.0.1");
        store.setValue("outPort" + N, QString::number(caster1.port()));
        store.setValue("format_" + N, formats[(n - 1) % 3]);
        store.setValue("refSys_" + N, (n - 1) / 3 % 2 ? "ETRF2000" : "IGS05");
        store.setValue("systems_" + N, systems[(n - 1) / 6 % 4]);
        if (correctionFiles) store.setValue("outFile_" + N, dir.path() + "/corr" + N + ".txt");
      }
    }
    if (streams == 0) {
      store.setValue("mountpoint_1", "BENCH1");
      store.setValue("outHost1", "127.0.0.1");
      store.setValue("outPort1", QString::number(caster1.port()));
      store.setValue("refSys_1", "IGS05");
      store.setValue("mountpoint_2", "BENCH2");
      store.setValue("outHost2", "127.0.0.1");
      store.setValue("outPort2", QString::number(caster2.port()));
      store.setValue("refSys_2", "ETRF2000");
      if (correctionFiles) {
        store.setValue("outFile_1", dir.path() + "/corr1.txt");
        store.setValue("outFile_2", dir.path() + "/corr2.txt");
      }
    }
    store.sync();
    engine = std::make_unique<t_engineCore>(readEngineConfig());
    QObject::connect(engine.get(), &t_engineCore::newOutBytes, [this](int index, int n) {
      if (index == 1) bytes1 += quint64(n);
    });

    const QString day = dataDir() + "/2023-001";
    // The newest record per satellite that is available at 00:00 of week 2243.
    const QStringList stream = QString::fromLatin1(readFile(day + "/ephemeris-stream.txt")).split('\n');
    const QStringList schedule =
        QString::fromLatin1(readFile(day + "/ephemeris-schedule.txt")).split('\n', Qt::SkipEmptyParts);
    QMap<QString, QStringList> newest;
    int line = 0;
    for (const QString& entry : schedule) {
      const QStringList f = entry.split(' ', Qt::SkipEmptyParts);
      if (f.size() < 3 || line >= stream.size()) break;
      const int count = f[2].startsWith('R') ? 4 : 8;
      if (f[0].toInt() < 2243 || f[1].toDouble() <= 0.0) newest[f[2]] = stream.mid(line, count);
      line += count;
    }
    for (auto it = newest.begin(); it != newest.end(); ++it) {
      t_eph* eph = it.key().startsWith('R') ? static_cast<t_eph*>(new t_ephGlo)
                                            : static_cast<t_eph*>(new t_ephGPS);
      eph->parseLines(it.value());
      engine->slotNewEph(eph, 0);
    }
    std::map<QString, std::unique_ptr<t_eph>> copies;
    for (auto it = newest.begin(); it != newest.end(); ++it) {
      std::unique_ptr<t_eph> eph(it.key().startsWith('R') ? static_cast<t_eph*>(new t_ephGlo)
                                                          : static_cast<t_eph*>(new t_ephGPS));
      eph->parseLines(it.value());
      copies[it.key()] = std::move(eph);
    }
    // The precise positions of the first SP3 epoch, 31 GPS and up to 24
    // GLONASS; the SP3 file carries 20 GLONASS satellites, the others get a
    // line made from their broadcast state plus a metre.
    const QList<QByteArray> sp3 = readFile(day + "/COD0OPSFIN_20230010000_01D_05M_ORB.SP3").split('\n');
    int epochs = 0;
    for (const QByteArray& text : sp3) {
      if (text.startsWith("* ") && ++epochs > 1) break;
      if (epochs != 1 || !text.startsWith('P')) continue;
      const QString sat = QString::fromLatin1(text.mid(1, 3));
      if (!newest.contains(sat)) continue;
      if (sat.startsWith('G') && gps < 31) {
        ++gps;
        lines.append(QString::fromLatin1(text.mid(1)));
      } else if (sat.startsWith('R') && glonass < 24) {
        ++glonass;
        lines.append(QString::fromLatin1(text.mid(1)));
      }
    }
    for (auto it = newest.begin(); it != newest.end() && glonass < 24; ++it) {
      if (!it.key().startsWith('R') || lines.join(' ').contains(it.key())) continue;
      t_ephGlo eph;
      eph.parseLines(it.value());
      NEWMAT::ColumnVector xc(4), vv(3);
      eph.stateAt(2243, 0.0, xc, vv);
      lines.append(QStringLiteral("%1 %2 %3 %4 %5\n")
                       .arg(it.key())
                       .arg(xc(1) / 1000.0 + 0.001, 0, 'f', 6)
                       .arg(xc(2) / 1000.0, 0, 'f', 6)
                       .arg(xc(3) / 1000.0, 0, 'f', 6)
                       .arg(xc(4) * 1.0e6 + 0.01, 0, 'f', 6));
      ++glonass;
    }
    makeEpochs(copies);
  }

  // Precise = broadcast + the first epoch's difference, at 1 s steps.
  void makeEpochs(std::map<QString, std::unique_ptr<t_eph>>& ephs) {
    struct t_offset {
      char system;
      int number;
      t_eph* eph;
      double d[4];
    };
    std::vector<t_offset> offsets;
    NEWMAT::ColumnVector xc(4), vv(3);
    for (const QString& text : lines) {
      const QStringList f = text.split(' ', Qt::SkipEmptyParts);
      if (f.size() < 5) continue;
      t_eph* eph = ephs[f[0]].get();
      if (!eph) continue;
      xc = 0.0;
      eph->stateAt(2243, 0.0, xc, vv);
      t_offset o{char(f[0][0].unicode()), f[0].mid(1).toInt(), eph, {}};
      for (int k = 0; k < 3; ++k) o.d[k] = f[k + 1].toDouble() * 1000.0 - xc(k + 1);
      o.d[3] = f[4].toDouble() * 1.0e-6 - xc(4);
      offsets.push_back(o);
    }
    for (int s = 0; s < 3600; ++s) {
      t_epochRecord epoch;
      epoch.week = 2243;
      epoch.seconds = s;
      for (const t_offset& o : offsets) {
        xc = 0.0;
        o.eph->stateAt(2243, s, xc, vv);
        t_preciseSat sat;
        sat.system = o.system;
        sat.number = o.number;
        for (int k = 0; k < 3; ++k) sat.position[k] = xc(k + 1) + o.d[k];
        sat.clock = xc(4) + o.d[3];
        epoch.sats.push_back(sat);
      }
      epochs.push_back(std::move(epoch));
    }
  }
};

void ensureApplication() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "engine_bench";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);
}

void runEpochs(benchmark::State& state, bool correctionFiles, int streams = 0) {
  ensureApplication();
  if (dataDir().isEmpty()) {
    state.SkipWithError("real GNSS data not found (set ZEB_TEST_DATA)");
    return;
  }
  t_setup setup(correctionFiles, streams);
  // The first epochs connect every caster.
  for (int i = 0; i < 200 && (setup.bytes1 == 0 || !setup.engine->allAccepted()); ++i) {
    setup.engine->processEpoch(setup.epochs[0]);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(5);
  }
  const quint64 before = setup.bytes1;
  size_t k = 0;
  for (auto _ : state) {
    k = (k + 1) % setup.epochs.size();
    setup.engine->processEpoch(setup.epochs[k]);
    QCoreApplication::processEvents();
  }
  state.counters["gps"] = setup.gps;
  state.counters["glonass"] = setup.glonass;
  state.counters["bytes1_per_epoch"] =
      benchmark::Counter(double(setup.bytes1 - before), benchmark::Counter::kAvgIterations);
}

// Encoding and upload to both casters; no correction files.
void BM_CorrectEpochTwoCasters(benchmark::State& state) { runEpochs(state, false); }
// The same with both correction files written and flushed line by line.
void BM_CorrectEpochTwoCastersWithFiles(benchmark::State& state) { runEpochs(state, true); }

// One RTCM-SSR stream, and sixteen streams of every format, both reference
// systems and four system selections, files off: the broadcast states are
// computed once per epoch whatever the number of streams.
void BM_CorrectEpochOneStream(benchmark::State& state) { runEpochs(state, false, 1); }
void BM_CorrectEpochSixteenStreams(benchmark::State& state) { runEpochs(state, false, 16); }

BENCHMARK(BM_CorrectEpochTwoCasters)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CorrectEpochOneStream)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CorrectEpochSixteenStreams)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CorrectEpochTwoCastersWithFiles)->Unit(benchmark::kMicrosecond);

}  // namespace
