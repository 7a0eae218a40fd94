// Records from RTCM 3 ephemeris messages against the records of the same
// sets read from the day's broadcast file, the RINEX lines the records give
// back, the resolution of weeks and days, and the reader over a broken stream.

#include <QFile>
#include <QStringList>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "crc24q.h"
#include "eph.h"
#include "ephgal.h"
#include "ephglo.h"
#include "ephgps.h"
#include "navconverter.h"
#include "rtcm3eph.h"
#include "rtcm3reader.h"
#include "testsupport.h"

namespace {

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString dayFile(const char* name) {
  return testsupport::dataDir() + QStringLiteral("/2023-001/") + QLatin1String(name);
}

#define NEED_DAY(bytes)                                                                  \
  if ((bytes).isEmpty())                                                                 \
  GTEST_SKIP() << "real data not found: set ZEB_TEST_DATA to the shared data folder "    \
                  "(default ../shared/data)"

QStringList linesOf(const QByteArray& text) {
  QStringList lines = QString::fromLatin1(text).split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
  for (QString& l : lines) l += QLatin1Char('\n');
  return lines;
}

std::unique_ptr<t_eph> parsed(const QByteArray& text) {
  std::unique_ptr<t_eph> e;
  switch (text.at(0)) {
    case 'R': e = std::make_unique<t_ephGlo>(); break;
    case 'E': e = std::make_unique<t_ephGal>(); break;
    default: e = std::make_unique<t_ephGPS>(); break;
  }
  e->parseLines(linesOf(text));
  return e;
}

// Equal within the printed precision: the broadcast file prints 13
// significant digits, the server's layout ("%19.11e") in which its records
// are read rounds them again to 12, so a value is within half a unit of the
// 12th digit plus half a unit of the 13th.
bool printed(double a, double b) {
  if (b == 0.0) return a == 0.0;
  const double unit = std::pow(10.0, std::floor(std::log10(std::fabs(b))) - 11);
  return std::fabs(a - b) <= 0.56 * unit;  // 0.55 and the binary representation
}

// RTKLIB's rule from metres to the URA index, by which the stream was encoded.
int uraIndex(double metres) {
  constexpr double kBounds[] = {2.4, 3.4, 4.85, 6.85, 9.65, 13.65, 24, 48, 96, 192, 384, 768, 1536, 3072, 6144};
  int i = 0;
  while (i < 15 && kBounds[i] < metres) ++i;
  return i;
}

// The first field that differs, or empty when the records are the same set.
QString difference(const t_eph& rtcm, const t_eph& rinex) {
  if (rtcm.satId() != rinex.satId()) return QStringLiteral("satId");
  if (rtcm.epochWeek() != rinex.epochWeek() || rtcm.epochSeconds() != rinex.epochSeconds())
    return QStringLiteral("epoch");
  if (rtcm.issueOfData() != rinex.issueOfData() || rtcm.standardIod() != rinex.standardIod())
    return QStringLiteral("IOD");
  if (rtcm.isHealthy() != rinex.isHealthy()) return QStringLiteral("health");
  if (rtcm.referenceWeek() != rinex.referenceWeek() || rtcm.referenceSeconds() != rinex.referenceSeconds())
    return QStringLiteral("reference time");
  struct Value {
    const char* name;
    double a, b;
  };
  std::vector<Value> values;
  std::vector<Value> exact;
  if (auto* k = dynamic_cast<const t_ephKepler*>(&rtcm)) {
    auto* r = dynamic_cast<const t_ephKepler*>(&rinex);
    values = {{"af0", k->af0, r->af0},       {"af1", k->af1, r->af1},       {"af2", k->af2, r->af2},
              {"Crs", k->Crs, r->Crs},       {"deltaN", k->deltaN, r->deltaN}, {"M0", k->M0, r->M0},
              {"Cuc", k->Cuc, r->Cuc},       {"ecc", k->ecc, r->ecc},       {"Cus", k->Cus, r->Cus},
              {"sqrtA", k->sqrtA, r->sqrtA}, {"Cic", k->Cic, r->Cic},       {"OMEGA0", k->OMEGA0, r->OMEGA0},
              {"Cis", k->Cis, r->Cis},       {"i0", k->i0, r->i0},          {"Crc", k->Crc, r->Crc},
              {"omega", k->omega, r->omega}, {"OMEGADOT", k->OMEGADOT, r->OMEGADOT},
              {"IDOT", k->IDOT, r->IDOT}};
    exact = {{"toc", k->toc, r->toc}, {"toe", k->toe, r->toe}};
  }
  if (auto* g = dynamic_cast<const t_ephGPS*>(&rtcm)) {
    auto* r = dynamic_cast<const t_ephGPS*>(&rinex);
    values.push_back({"TGD", g->TGD, r->TGD});
    exact.insert(exact.end(), {{"IODE", g->IODE, r->IODE}, {"IODC", g->IODC, r->IODC},
                               {"health", g->health, r->health},
                               {"URA index", double(uraIndex(g->accuracy)), double(uraIndex(r->accuracy))},
                               {"codes on L2", g->codesOnL2, r->codesOnL2},
                               {"week", g->weekNumber, r->weekNumber}, {"L2 P", g->l2pFlag, r->l2pFlag},
                               {"fit", g->fitInterval, r->fitInterval}});
  }
  if (auto* e = dynamic_cast<const t_ephGal*>(&rtcm)) {
    auto* r = dynamic_cast<const t_ephGal*>(&rinex);
    const int clockBits = t_ephGal::kClockE5aE1 | t_ephGal::kClockE5bE1;
    const int healthBits = e->isInav() ? 0x1C7 : 0x038;  // the bits the message carries
    values.push_back({"BGD E5a/E1", e->BGDe5aE1, r->BGDe5aE1});
    if (e->isInav()) values.push_back({"BGD E5b/E1", e->BGDe5bE1, r->BGDe5bE1});
    exact.insert(exact.end(),
                 {{"IODnav", e->IODnav, r->IODnav},
                  {"clock", double(e->dataSources() & clockBits), double(r->dataSources() & clockBits)},
                  {"health", double(e->healthBits() & healthBits), double(r->healthBits() & healthBits)},
                  {"week", e->galWeek, r->galWeek}});
    // The stream's encoder truncates metres to an index: 3.12 m (index 107)
    // went out as 106 (2.96 m). One step of the index, 0.16 m above 2 m.
    if (std::fabs(e->SISA - r->SISA) > 0.16 + 1e-9) return QStringLiteral("SISA");
  }
  if (auto* g = dynamic_cast<const t_ephGlo*>(&rtcm)) {
    auto* r = dynamic_cast<const t_ephGlo*>(&rinex);
    values = {{"tauN", g->tauN, r->tauN}, {"gammaN", g->gammaN, r->gammaN}, {"xPos", g->xPos, r->xPos},
              {"xVel", g->xVel, r->xVel}, {"xAcc", g->xAcc, r->xAcc},       {"yPos", g->yPos, r->yPos},
              {"yVel", g->yVel, r->yVel}, {"yAcc", g->yAcc, r->yAcc},       {"zPos", g->zPos, r->zPos},
              {"zVel", g->zVel, r->zVel}, {"zAcc", g->zAcc, r->zAcc}};
    exact = {{"health", g->health, r->health}, {"frequency", g->frequencyNumber, r->frequencyNumber},
             {"age", g->ageE, r->ageE},        {"frame time", g->frameTime, r->frameTime}};
  }
  for (const Value& v : values)
    if (!printed(v.a, v.b)) return QString::asprintf("%s %.15g %.15g", v.name, v.a, v.b);
  for (const Value& v : exact)
    if (v.a != v.b) return QString::asprintf("%s %.15g %.15g", v.name, v.a, v.b);
  return {};
}

struct Sets {
  std::multimap<QString, std::unique_ptr<t_eph>> bySatellite;
  bool found{};
};

// Every GPS, GLONASS and Galileo record of the broadcast file, as the
// ephemeris server's path reads it.
const Sets& broadcastSets() {
  static const Sets sets = [] {
    Sets s;
    if (testsupport::dataDir().isEmpty()) return s;
    const t_navFile nav = readNavigationFile(dayFile("BRDC00IGS_R_20230010000_01D_MN.rnx"));
    s.found = nav.error.isEmpty() && !nav.records.isEmpty();
    for (const t_navRecord& r : nav.records) s.bySatellite.emplace(r.satId, parsed(r.text));
    return s;
  }();
  return sets;
}

struct DayDecode {
  std::vector<std::unique_ptr<t_eph>> records;
  uint64_t refused{}, skipped{}, badFrames{}, skippedBytes{};
};

DayDecode decodeDay(const QByteArray& stream, int week, double seconds, int piece) {
  DayDecode d;
  t_rtcm3Reader reader;
  reader.setCurrentTime(week, seconds);
  for (qsizetype at = 0; at < stream.size(); at += piece)
    reader.addBytes(stream.constData() + at, qMin<qsizetype>(piece, stream.size() - at), d.records);
  d.refused = reader.refused();
  d.skipped = reader.skippedTotal();
  d.badFrames = reader.framer().badFrames();
  d.skippedBytes = reader.framer().skippedBytes();
  return d;
}

// Every frame of the day gives a record equal, field by field, to a record
// of the same set in the broadcast file; with the replayed clock as the
// current time, and with a current time years later (a replay today), where
// the stream's own GPS and Galileo records give the time.
TEST(Rtcm3Records, EqualTheBroadcastFileFieldByField) {
  const QByteArray stream = readFile(dayFile("ephemeris-stream.rtcm3"));
  NEED_DAY(stream);
  const Sets& sets = broadcastSets();
  ASSERT_TRUE(sets.found);
  struct Case {
    const char* name;
    int week;
    double seconds;
  };
  for (const Case& c : {Case{"replayed clock", 2242, 597584.0}, Case{"three years later", 2400, 302400.0}}) {
    SCOPED_TRACE(c.name);
    const DayDecode d = decodeDay(stream, c.week, c.seconds, 1000);
    ASSERT_EQ(d.records.size(), 7303u);
    EXPECT_EQ(d.refused + d.skipped + d.badFrames + d.skippedBytes, 0u);
    std::map<char, int> matched;
    int shown = 0;
    for (const auto& e : d.records) {
      QString first;
      bool found = false;
      auto [from, to] = sets.bySatellite.equal_range(e->satId());
      for (auto it = from; it != to && !found; ++it) {
        const QString diff = difference(*e, *it->second);
        if (diff.isEmpty()) found = true;
        else if (first.isEmpty() && it->second->epochSeconds() == e->epochSeconds() &&
                 it->second->epochWeek() == e->epochWeek())
          first = diff;
      }
      if (found) ++matched[e->system()];
      else if (shown++ < 10)
        ADD_FAILURE() << e->satId().toStdString() << " " << e->epochWeek() << " " << e->epochSeconds()
                      << ": " << first.toStdString();
    }
    EXPECT_EQ(matched['G'], 436);
    EXPECT_EQ(matched['R'], 1198);
    EXPECT_EQ(matched['E'], 2835 + 2834);
  }
}

// The RINEX lines of a record parsed from the server's text are that text:
// the echo of a decoded record reads like the echo of a received one.
TEST(Rtcm3Records, RinexLinesRepeatTheServersText) {
  const QByteArray text = readFile(dayFile("ephemeris-stream.txt"));
  NEED_DAY(text);
  const QList<QByteArray> lines = text.split('\n');
  int records = 0;
  for (int i = 0; i + 1 < lines.size();) {
    const int n = lines[i].startsWith('R') ? 4 : 8;
    QByteArray record;
    for (int k = 0; k < n; ++k) record += lines[i + k] + '\n';
    i += n;
    ASSERT_EQ(parsed(record)->rinexLines(), record) << records;
    ++records;
  }
  EXPECT_EQ(records, 436 + 1198);
  // Galileo, in the server's layout from the broadcast file.
  int galileo = 0;
  // The spare field after the GAL week, present in some records of the file,
  // is left out.
  for (const t_navRecord& r : readNavigationFile(dayFile("BRDC00IGS_R_20230010000_01D_MN.rnx"), -1, "E").records) {
    const auto e = parsed(r.text);
    ASSERT_EQ(difference(*parsed(e->rinexLines()), *e), QString()) << r.satId.toStdString();
    ++galileo;
  }
  EXPECT_EQ(galileo, 11125);
}

// The day's first frames of each type, as decoded messages.
Rtcm3EphMessage firstMessage(const QByteArray& stream, int type) {
  Rtcm3Framer framer;
  Rtcm3EphMessage m, found;
  framer.push(reinterpret_cast<const unsigned char*>(stream.constData()), size_t(stream.size()),
              [&](const Rtcm3Frame& f) {
                if (found.type == 0 && f.messageType == type &&
                    decodeRtcm3Eph(f.payload, f.length, m) == Rtcm3EphResult::decoded)
                  found = m;
              });
  return found;
}

TEST(Rtcm3Records, WeeksResolveNearTheCurrentTime) {
  const QByteArray stream = readFile(dayFile("ephemeris-stream.rtcm3"));
  NEED_DAY(stream);
  const Rtcm3EphMessage g21 = firstMessage(stream, 1019);  // toe 604784 s of week 2242
  ASSERT_EQ(g21.type, 1019);
  struct Case {
    const char* name;
    int sentWeek;
    double toe;
    int week;
    double seconds;  // current time
    int expected;    // full week of the epoch
  };
  const Case cases[] = {
      {"as sent, end of the week", 2242 % 1024, 604784, 2242, 597584, 2242},
      {"received just after the rollover", 2242 % 1024, 604784, 2243, 100, 2242},
      {"toe in the next week, week of toe", 2243 % 1024, 0, 2242, 597600, 2243},
      {"toe in the next week, week of transmission", 2242 % 1024, 0, 2242, 600000, 2243},
      {"10-bit rollover, before", 1023, 600000, 2048, 3600, 2047},
      {"10-bit rollover, after", 0, 3600, 2047, 600000, 2048},
      {"years later", 2243 % 1024, 0, 2400, 0, 2243},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rtcm3GpsEph m = g21.gps;
    m.week = c.sentWeek;
    m.toe = m.toc = c.toe;
    t_ephGPS e;
    ASSERT_TRUE(e.fromRtcm3(m, c.week, c.seconds));
    EXPECT_EQ(e.epochWeek(), c.expected);
    EXPECT_EQ(e.epochSeconds(), c.toe);
    EXPECT_EQ(e.referenceWeek(), c.expected);
    EXPECT_EQ(e.weekNumber, c.expected);
  }
  const Rtcm3EphMessage e01 = firstMessage(stream, 1046);
  ASSERT_EQ(e01.type, 1046);
  t_ephGal gal;
  ASSERT_TRUE(gal.fromRtcm3(e01.gal, 2400, 0));
  EXPECT_EQ(gal.galWeek, 2242);
  EXPECT_TRUE(gal.isInav());
  EXPECT_FALSE(gal.isFnav());
  EXPECT_EQ(gal.dataSources(), 517);
  const Rtcm3EphMessage fnav = firstMessage(stream, 1045);
  ASSERT_TRUE(gal.fromRtcm3(fnav.gal, 2242, 600000));
  EXPECT_TRUE(gal.isFnav());
  EXPECT_FALSE(gal.isInav());
  EXPECT_EQ(gal.dataSources(), 258);
}

// tb 02:45 Moscow time of 2023-01-01 is 23:45 UTC of 2022-12-31, 23:45:18 GPS.
TEST(Rtcm3Records, GlonassDayFromTheMessageOrTheCurrentTime) {
  const QByteArray stream = readFile(dayFile("ephemeris-stream.rtcm3"));
  NEED_DAY(stream);
  const Rtcm3EphMessage r01 = firstMessage(stream, 1020);
  ASSERT_EQ(r01.type, 1020);
  ASSERT_EQ(r01.glo.tb, 11);
  ASSERT_EQ(r01.glo.additional, 0);
  struct Case {
    const char* name;
    int additional, n4, nt;
    int week;
    double seconds;  // current time
    int expectedWeek;
    double expectedSeconds;
  };
  const Case cases[] = {
      {"current time 15 min before", 0, 0, 0, 2242, 603018, 2242, 603918},
      {"current time 11 h after", 0, 0, 0, 2243, 39600, 2242, 603918},
      {"current time 13 h after: the next day", 0, 0, 0, 2243, 46800, 2243, 85518},
      {"N4 and NT", 1, 7, 1097, 2400, 0, 2242, 603918},
      {"NT out of range: current time", 1, 7, 1462, 2242, 603018, 2242, 603918},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rtcm3GloEph m = r01.glo;
    m.additional = c.additional;
    m.n4 = c.n4;
    m.nt = c.nt;
    t_ephGlo e;
    ASSERT_TRUE(e.fromRtcm3(m, c.week, c.seconds));
    EXPECT_EQ(e.epochWeek(), c.expectedWeek);
    EXPECT_EQ(e.epochSeconds(), c.expectedSeconds);
    EXPECT_EQ(e.standardIod(), 11);
    EXPECT_EQ(e.frameTime, c.expectedWeek == 2242 ? 603000.0 : 603000.0 + 86400.0 - 604800.0);
  }
  Rtcm3GloEph bad = r01.glo;
  bad.slot = 0;
  t_ephGlo e;
  EXPECT_FALSE(e.fromRtcm3(bad, 2242, 603018));
  bad = r01.glo;
  bad.tb = 97;
  EXPECT_FALSE(e.fromRtcm3(bad, 2242, 603018));
}

QByteArray frame(const QByteArray& payload) {
  QByteArray f;
  f.append(char(0xD3)).append(char(payload.size() >> 8)).append(char(payload.size() & 0xff)).append(payload);
  const uint32_t crc = crc24q(size_t(f.size()), reinterpret_cast<const unsigned char*>(f.constData()));
  f.append(char(crc >> 16)).append(char(crc >> 8)).append(char(crc));
  return f;
}

QByteArray unknownFrame(int type, int length) {
  QByteArray p(length, char(0xD3));
  p[0] = char(type >> 4);
  p[1] = char((type & 0xF) << 4);
  return frame(p);
}

// The day's stream with garbage, bad frames, cut frames and long frames of
// other types between its frames: every record still arrives, other types
// are counted per type.
TEST(Rtcm3Records, BrokenStreamLosesNoRecord) {
  const QByteArray stream = readFile(dayFile("ephemeris-stream.rtcm3"));
  NEED_DAY(stream);
  std::mt19937 random(3);
  QByteArray broken;
  int frames = 0;
  int cut = 0;
  for (qsizetype at = 0; at < stream.size(); ++frames) {
    const int length = ((uchar(stream[at + 1]) & 3) << 8 | uchar(stream[at + 2])) + 6;
    const QByteArray f = stream.mid(at, length);
    at += length;
    switch (frames % 5) {
      case 0: {
        QByteArray g(int(random() % 300), 0);
        for (char& c : g) c = char(random());
        broken += g;
        break;
      }
      case 1: {
        QByteArray bad = f;
        bad[10] = char(bad[10] ^ 0x40);
        broken += bad;
        break;
      }
      case 2:
        broken += f.left(int(random() % f.size()));  // cut by a reconnect
        ++cut;
        break;
      case 3:
        broken += unknownFrame(frames % 2 ? 1077 : 1230, 1023);
        break;
      default:
        broken += unknownFrame(1042, 64);
        break;
    }
    broken += f;
  }
  ASSERT_EQ(frames, 7303);
  const DayDecode whole = decodeDay(stream, 2242, 597584.0, 4096);
  const DayDecode d = decodeDay(broken, 2242, 597584.0, 333);
  ASSERT_EQ(d.records.size(), 7303u);
  for (size_t i = 0; i < d.records.size(); ++i)
    ASSERT_EQ(d.records[i]->rinexLines(), whole.records[i]->rinexLines()) << i;
  EXPECT_GT(d.badFrames, 1460u);
  EXPECT_EQ(d.skipped, 2 * 1460u);  // frames 3 and 4 of every 5
  // One burst per group of broken frames before a good one; frames of other
  // types end a burst too.
  {
    t_rtcm3Reader reader;
    std::vector<std::unique_ptr<t_eph>> out;
    std::vector<int> frameBytes;
    const int first = ((uchar(stream[1]) & 3) << 8 | uchar(stream[2])) + 6;
    const QByteArray good = stream.left(first);
    QByteArray bad = good;
    bad[8] = char(bad[8] ^ 1);
    const QByteArray input = QByteArray(100, 'x') + bad + good + good + QByteArray(7, 'y') +
                             unknownFrame(1077, 30) + QByteArray(5, 'z');
    reader.addBytes(input.constData(), input.size(), out, &frameBytes);
    reader.endOfInput();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(frameBytes, std::vector<int>({first, first}));
    const std::vector<t_rtcm3Reader::t_burst> bursts = reader.takeBursts();
    ASSERT_EQ(bursts.size(), 3u);
    EXPECT_EQ(bursts[0].skippedBytes, 100u + first);
    EXPECT_EQ(bursts[0].badFrames, 1u);
    EXPECT_EQ(bursts[1].skippedBytes, 7u);
    EXPECT_EQ(bursts[2].skippedBytes, 5u);
    EXPECT_TRUE(reader.takeBursts().empty());
  }
  t_rtcm3Reader reader;
  std::vector<std::unique_ptr<t_eph>> out;
  const QByteArray some = unknownFrame(1077, 1023) + unknownFrame(1077, 10) + unknownFrame(1230, 1023);
  reader.addBytes(some.constData(), some.size(), out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(reader.skipped(1077), 2u);
  EXPECT_EQ(reader.skipped(1230), 1u);
  EXPECT_EQ(reader.skipped(1019), 0u);
  EXPECT_EQ(reader.skippedTotal(), 3u);
}

}  // namespace
