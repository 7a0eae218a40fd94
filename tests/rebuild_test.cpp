// The precise state rebuilt from the real day's upstream state-space streams
// (made independently from the day's precise orbits, see the data README):
// at every epoch they share with the precise orbit file (300 s), the rebuilt
// positions equal it within 3 mm and the clocks within 0.01 ns, for GPS,
// GLONASS and Galileo; the IGS SSR stream refers to the centre of mass with
// non-zero rates, the RTCM SSR stream to the antenna phase centre.

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "antex.h"
#include "gnsstime.h"
#include "ephgal.h"
#include "ephglo.h"
#include "ephgps.h"
#include "ephtable.h"
#include "navconverter.h"
#include "navrecordeph.h"
#include "rebuild.h"
#include "sunposition.h"
#include "testsupport.h"

namespace {

struct Precise {
  double position[3];  // [m]
  double clock;        // [s], NaN without one
};

// The precise orbit file: GPS time -> satellite -> position and clock.
std::map<double, std::map<std::string, Precise>> readSp3(const QString& path) {
  std::map<double, std::map<std::string, Precise>> epochs;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return epochs;
  std::map<std::string, Precise>* current = nullptr;
  while (!file.atEnd()) {
    const QString line = QString::fromLatin1(file.readLine());
    const QStringList t = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (line.startsWith(QLatin1String("* ")) && t.size() >= 7) {
      int week = 0;
      double sow = 0.0;
      calendarToGpsWeekSeconds(t[1].toInt(), t[2].toInt(), t[3].toInt(), t[4].toInt(),
                               t[5].toInt(), t[6].toDouble(), week, sow);
      current = &epochs[week * 604800.0 + sow];
    } else if (current && line.startsWith(QLatin1Char('P')) && t.size() >= 5) {
      const double clock = t[4].toDouble();
      (*current)[t[0].mid(1, 3).toStdString()] = {
          {t[1].toDouble() * 1000.0, t[2].toDouble() * 1000.0, t[3].toDouble() * 1000.0},
          clock > 999999.0 ? std::nan("") : clock * 1e-6};
    }
  }
  return epochs;
}


struct Upstream {
  const char* file;
  std::optional<t_antennaReference> reference;  // empty: the format's default
};

TEST(Rebuild, RealDayEqualsThePreciseOrbitFile) {
  const QString dir = testsupport::dataDir();
  if (dir.isEmpty()) GTEST_SKIP() << "real data not found (set ZEB_TEST_DATA)";
  const t_navFile nav =
      readNavigationFile(dir + QStringLiteral("/2023-001/BRDC00IGS_R_20230010000_01D_MN.rnx"));
  ASSERT_TRUE(nav.error.isEmpty());
  const auto sp3 = readSp3(dir + QStringLiteral("/2023-001/COD0OPSFIN_20230010000_01D_05M_ORB.SP3"));
  ASSERT_EQ(sp3.size(), 289u);
  t_antex antex;
  ASSERT_TRUE(antex.load(dir + QStringLiteral("/antennas/igs20-2023001-subset.atx")));

  // The IGS SSR stream at its default (centre of mass), the RTCM SSR stream
  // once by default (phase centre) and once as the operator says it.
  for (const Upstream u : {Upstream{"ssr-upstream-igs-com.rtcm3", {}},
                           Upstream{"ssr-upstream-rtcm-apc.rtcm3", {}},
                           Upstream{"ssr-upstream-rtcm-apc.rtcm3", t_antennaReference::phaseCentre}}) {
    SCOPED_TRACE(u.file);
    QFile file(dir + QStringLiteral("/2023-001/") + QString::fromLatin1(u.file));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();

    t_ephTable table;
    int next = 0;  // next navigation record to hand to the table
    SsrUpstreamDecoder decoder(kGpsMinusUtc);
    t_rebuildOptions options;
    options.reference = u.reference;
    options.antex = &antex;
    t_rebuildCounts counts;
    double worstPosition[3] = {}, worstClock[3] = {};
    int compared[3] = {}, epochs = 0;
    size_t offered = 0;
    auto onEpoch = [&](const SsrUpstreamEpoch& e) {
      ++epochs;
      offered += e.sats.size();
      // The records a receiver has by then, in the order it gets them.
      for (; next < nav.records.size(); ++next) {
        const t_navRecord& r = nav.records[next];
        if (r.availableWeek * 604800.0 + r.availableSeconds > e.time) break;
        table.add(testsupport::ephOf(r), e.time);
      }
      t_epochRecord rebuilt;
      rebuildEpoch(e, table, options, rebuilt, counts);
      if (epochs == 100 && !e.sats.empty()) {
        // An IOD that names no set of the table: left out and counted, never
        // rebuilt from another set.
        SsrUpstreamEpoch wrong = e;
        wrong.sats.resize(1);
        wrong.sats[0].correction.iod ^= 0x40;
        t_rebuildCounts c;
        t_epochRecord r;
        rebuildEpoch(wrong, table, options, r, c);
        EXPECT_TRUE(r.sats.empty());
        EXPECT_EQ(c.unknownSet, 1u);
        EXPECT_EQ(r.seconds, e.time - 2243 * 604800.0);
      }
      const auto found = sp3.find(e.time);
      if (found == sp3.end()) return;
      for (const t_preciseSat& s : rebuilt.sats) {
        char id[4];
        std::snprintf(id, sizeof id, "%c%02d", s.system, s.number);
        const auto p = found->second.find(id);
        if (p == found->second.end()) continue;
        const int k = systemIndex(s.system);
        const double d = std::hypot(s.position[0] - p->second.position[0],
                                    s.position[1] - p->second.position[1],
                                    s.position[2] - p->second.position[2]);
        worstPosition[k] = std::max(worstPosition[k], d);
        if (!std::isnan(p->second.clock))
          worstClock[k] = std::max(worstClock[k], std::fabs(s.clock - p->second.clock));
        ++compared[k];
      }
    };
    // Frame by frame, each with a current time a little after its epoch.
    size_t at = 0;
    double now = 2243 * 604800.0;
    while (at + 3 <= size_t(data.size())) {
      const size_t size = ((size_t(uint8_t(data[at + 1]) & 3) << 8) | uint8_t(data[at + 2])) + 6;
      decoder.push(reinterpret_cast<const unsigned char*>(data.constData()) + at, size, now,
                   [&](const SsrUpstreamEpoch& e) {
                     now = e.time + 32.0;
                     onEpoch(e);
                   });
      at += size;
    }
    SsrUpstreamEpoch last;
    ASSERT_TRUE(decoder.finish(last));
    onEpoch(last);

    EXPECT_EQ(epochs, 2881);
    std::printf("%s: %llu of %zu satellites rebuilt, %llu with an unknown set, %llu without "
                "geometry\n",
                u.file, (unsigned long long)counts.rebuilt, offered,
                (unsigned long long)counts.unknownSet, (unsigned long long)counts.noGeometry);
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE("GRE"[k]);
      std::printf("  %c: %d compared, position %.4f m, clock %.4f ns at worst\n", "GRE"[k],
                  compared[k], worstPosition[k], worstClock[k] * 1e9);
      EXPECT_GT(compared[k], 280 * (k == 0 ? 25 : 15));
      EXPECT_LE(worstPosition[k], 0.003);
      EXPECT_LE(worstClock[k], 0.01e-9);
    }
    EXPECT_GE(counts.rebuilt, offered * 99 / 100);
  }
}

}  // namespace
