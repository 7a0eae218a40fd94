/*
 * Judges a replay by its correction log: it parses the log, decodes the captured upload bytes into
 * single corrections, and appends a text report that compares the two and, when errors were
 * injected, sets these against the logged means. Corrections from both sides meet under a key of
 * satellite and epoch second. The result is false when upload and log disagree, or when an
 * injected error is not found again within the tolerance.
 */
#include "summary.h"

#include <QFile>
#include <QMultiMap>
#include <QSet>
#include <cmath>
#include <map>

#include "decoder.h"
#include "gnsstime.h"
#include "records.h"
#include "textlines.h"

namespace {

constexpr double kFieldLimit = 524.287;     // [m] largest 20-bit value at 0.001 m
// A value of 0.1238 is logged as 0.124 and sent as 0.123, a full 0.001 apart; the small surplus
// leaves room for floating-point rounding.
constexpr double kLogTolerance = 0.0010001;  // [m] log rounds to 1 mm, the message truncates
constexpr double kRecoveryTolerance = 0.005;  // [m] injected vs recovered, SP3 rounds to 1 mm
constexpr int kMaxLogLines = 10000000;

QString keyOf(const QString& satId, int epochTime) {
  return satId + QLatin1Char('@') + QString::number(epochTime);
}

// GLONASS epochs are keyed by second of the day, the others by second of the week, to match the
// epoch times of the upload: R05 at 180030 s becomes R05@7230, while G05 stays G05@180030.
// Fractions of a second are cut off.
QString keyOf(const t_correctionLine& line) {
  const int sow = int(line.seconds);
  return keyOf(line.satId, line.satId.startsWith(QLatin1Char('R')) ? sow % 86400 : sow);
}

// The first 12 bits after the three header bytes: 0x42 0x40 gives 0x424, which is 1060.
int messageNumber(const unsigned char* frame) { return (frame[3] << 4) | (frame[4] >> 4); }

// Root mean square about zero, not about the mean, so a constant offset shows in full: 3 and 4
// give 3.54. The order radial, along, cross, clock is also that of the report's columns.
struct t_rms {
  double sum[4]{};
  int n{};
  void add(const t_correctionLine& l) {
    const double v[4] = {l.radial, l.alongTrack, l.crossTrack, l.clock};
    for (int i = 0; i < 4; ++i) sum[i] += v[i] * v[i];
    ++n;
  }
  double rms(int i) const { return n ? std::sqrt(sum[i] / n) : 0.0; }
};

}  // namespace

// A file that cannot be opened gives an empty list and a bad count of 0, the same as an empty
// file. A line is bad unless it has exactly eight fields and the seven numeric ones convert, so
// blank lines count as bad too.
QVector<t_correctionLine> readCorrectionLog(const QString& path, int* badLines) {
  QVector<t_correctionLine> out;
  int bad = 0;
  QFile in(path);
  if (in.open(QIODevice::ReadOnly)) {
    QByteArray line;
    while (out.size() < kMaxLogLines && readTextLine(in, line)) {
      const QList<QByteArray> t = line.simplified().split(' ');
      bool ok[7] = {};
      t_correctionLine c;
      if (t.size() == 8) {
        c.week = t[0].toInt(&ok[0]);
        c.seconds = t[1].toDouble(&ok[1]);
        c.satId = QString::fromLatin1(t[2]);
        c.iod = t[3].toInt(&ok[2]);
        c.clock = t[4].toDouble(&ok[3]);
        c.radial = t[5].toDouble(&ok[4]);
        c.alongTrack = t[6].toDouble(&ok[5]);
        c.crossTrack = t[7].toDouble(&ok[6]);
      }
      bool all = t.size() == 8;
      for (bool b : ok) all = all && b;
      if (all) out.append(c);
      else ++bad;
    }
  }
  if (badLines) *badLines = bad;
  return out;
}

t_uploadCapture decodeUpload(const QByteArray& bytes) {
  t_uploadCapture capture;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
  const size_t size = size_t(bytes.size());
  size_t pos = 0;
  while (pos < size) {
    if (data[pos] != 0xD3) {  // between frames: look for the next preamble
      ++pos;
      continue;
    }
    SsrClockOrbit record{};
    size_t used = 0;
    const int result = decodeSsr(&record, nullptr, data + pos, size - pos, &used);
    // The rest begins like a frame but ends too early. It is counted as trailing, not as bad,
    // since a capture can stop in the middle of a frame.
    if (result == kSsrInputEnded || result == kSsrFrameTruncated) {
      capture.trailingBytes = int(size - pos);
      break;
    }
    // Only one byte is skipped, since a false preamble may stand just in front of a real frame.
    if (result != kSsrDecodedLast && result != kSsrDecodedMore) {
      ++capture.badFrames;
      ++pos;
      continue;
    }
    const int type = messageNumber(data + pos);
    ++capture.framesByType[type];
    pos += used;
    // Both systems share the array sats, GLONASS from its own offset on, and a type other than
    // these three is read as GPS. The limit below keeps a count from running past its system's
    // part.
    const bool glonass = type == 4053 || type == 4054 || type == 4057;
    const int first = glonass ? kSsrGlonassOffset : 0;
    const int count = glonass ? record.glonassSatCount : record.gpsSatCount;
    const int limit = glonass ? kSsrMaxGlonassSats : kSsrMaxGpsSats;
    for (int i = 0; i < count && i < limit; ++i) {
      const SsrSatCorrection& s = record.sats[first + i];
      t_uploadedCorrection u;
      u.messageType = type;
      u.epochTime = glonass ? record.glonassEpochTime : record.gpsEpochTime;
      u.satId = QString::asprintf("%c%02d", glonass ? 'R' : 'G', s.id);
      u.iod = s.iod;
      u.clock = s.clockC0;
      u.radial = s.radial;
      u.alongTrack = s.alongTrack;
      u.crossTrack = s.crossTrack;
      capture.corrections.append(u);
    }
  }
  return capture;
}

bool fitsUpload(const t_correctionLine& line) {
  // The negated <= makes NaN fail as well. One value beyond the limit is enough: a clock of 600 m
  // keeps the whole line out of the missing count.
  for (double v : {line.clock, line.radial, line.alongTrack, line.crossTrack})
    if (!(std::fabs(v) <= kFieldLimit)) return false;
  return true;
}

t_comparison compareUploadWithLog(const QVector<t_uploadedCorrection>& uploaded,
                                  const QVector<t_correctionLine>& log) {
  t_comparison result;
  // The map holds pointers into log, which must stay unchanged meanwhile. The key has no week, and
  // for GLONASS no day, so a long log can have several lines under one key.
  QMultiMap<QString, const t_correctionLine*> byKey;
  for (const t_correctionLine& line : log) byKey.insert(keyOf(line), &line);

  QSet<QString> seen;
  for (const t_uploadedCorrection& u : uploaded) {
    const QString key = keyOf(u.satId, u.epochTime);
    seen.insert(key);
    bool found = false;
    for (auto it = byKey.constFind(key); it != byKey.cend() && it.key() == key; ++it) {
      const t_correctionLine& l = **it;
      // One agreeing line under the key is enough. Only the low 8 bits of the logged IOD are
      // compared, so a logged 300 matches an uploaded 44.
      if ((l.iod & 0xff) == u.iod && std::fabs(l.clock - u.clock) <= kLogTolerance &&
          std::fabs(l.radial - u.radial) <= kLogTolerance &&
          std::fabs(l.alongTrack - u.alongTrack) <= kLogTolerance &&
          std::fabs(l.crossTrack - u.crossTrack) <= kLogTolerance) {
        found = true;
        break;
      }
    }
    if (found) {
      ++result.matched;
      continue;
    }
    ++result.mismatched;
    if (result.firstProblem.isEmpty())
      result.firstProblem = QString::asprintf(
          "uploaded %s at %d (IOD %d, clock %.3f, radial %.3f, along %.3f, cross %.3f) has no "
          "matching log line",
          u.satId.toLatin1().constData(), u.epochTime, u.iod, u.clock, u.radial, u.alongTrack,
          u.crossTrack);
  }
  for (const t_correctionLine& line : log) {
    // Only the key matters here, so a correction uploaded with other values is a mismatch and not
    // missing as well.
    if (!fitsUpload(line) || seen.contains(keyOf(line))) continue;
    ++result.missing;
    if (result.firstProblem.isEmpty())
      result.firstProblem = QStringLiteral("log line %1 at %2 was not uploaded")
                                .arg(line.satId)
                                .arg(line.seconds, 0, 'f', 1);
  }
  return result;
}

bool writeSummary(const QVector<t_correctionLine>& log, const t_uploadCapture* capture,
                  const QVector<t_injectedError>& injected, QString& report) {
  bool good = true;
  QSet<QString> epochs;
  std::map<QString, t_rms> perSat;
  t_rms gps, glonass;
  double first = 1e300, last = -1e300;
  for (const t_correctionLine& l : log) {
    const double t = l.week * kSecondsPerWeek + l.seconds;
    first = std::min(first, t);
    last = std::max(last, t);
    epochs.insert(QString::number(t, 'f', 1));
    perSat[l.satId].add(l);
    (l.satId.startsWith(QLatin1Char('R')) ? glonass : gps).add(l);
  }
  const auto label = [](double t) {
    const int week = int(std::floor(t / kSecondsPerWeek));
    return fromGpsWeekSeconds(week, t - week * kSecondsPerWeek)
        .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
  };
  int nGps = 0, nGlo = 0;
  for (const auto& s : perSat) (s.first.startsWith(QLatin1Char('R')) ? nGlo : nGps)++;

  report += QStringLiteral("Epochs:       %1").arg(epochs.size());
  // With an empty log, first and last still hold their start values, which label() could not turn
  // into a week number.
  if (!log.isEmpty()) report += QStringLiteral(" (%1 .. %2 GPS)").arg(label(first), label(last));
  report += QStringLiteral("\nSatellites:   %1 (%2 GPS, %3 GLONASS), %4 correction lines\n")
                .arg(perSat.size())
                .arg(nGps)
                .arg(nGlo)
                .arg(log.size());
  report += QStringLiteral("RMS [m]         radial    along    cross    clock\n");
  const auto rmsLine = [&report](const char* name, const t_rms& rms) {
    if (rms.n)
      report += QString::asprintf("  %-10s %9.3f %8.3f %8.3f %8.3f\n", name, rms.rms(0),
                                  rms.rms(1), rms.rms(2), rms.rms(3));
  };
  rmsLine("GPS", gps);
  rmsLine("GLONASS", glonass);

  if (capture) {
    QStringList types;
    int frames = 0;
    for (auto it = capture->framesByType.cbegin(); it != capture->framesByType.cend(); ++it) {
      types << QStringLiteral("%1 x %2").arg(it.value()).arg(it.key());
      frames += it.value();
    }
    const t_comparison cmp = compareUploadWithLog(capture->corrections, log);
    report += QStringLiteral("Upload:       %1 frames (%2), %3 satellite corrections")
                  .arg(frames)
                  .arg(types.join(QStringLiteral(", ")))
                  .arg(capture->corrections.size());
    if (capture->badFrames) report += QStringLiteral(", %1 bad frames").arg(capture->badFrames);
    // A capture without a single frame counts as disagreement, even when the log is empty.
    if (cmp.mismatched == 0 && cmp.missing == 0 && capture->badFrames == 0 && frames > 0) {
      report += QStringLiteral("; every one equals its correction log line within 1 mm\n");
    } else {
      good = false;
      report += QStringLiteral("\n  DISAGREES with the correction log: %1 differ, %2 missing; %3\n")
                    .arg(cmp.mismatched)
                    .arg(cmp.missing)
                    .arg(cmp.firstProblem);
    }
  }

  if (!injected.isEmpty()) {
    report += QStringLiteral(
        "Injected vs recovered (mean over all epochs) [m]\n"
        "  sat        radial           along            cross            clock\n");
    double worst = 0;
    // The mean over all lines of the satellite is what must come back: 0.500 injected with 0.498
    // and 0.504 logged recovers 0.501, a difference of 0.001. The largest difference over all
    // components decides, while a satellite without lines fails the result directly.
    for (const t_injectedError& e : injected) {
      double sum[4] = {};
      int n = 0;
      for (const t_correctionLine& l : log) {
        if (l.satId != e.satId) continue;
        sum[0] += l.radial;
        sum[1] += l.alongTrack;
        sum[2] += l.crossTrack;
        sum[3] += l.clock;
        ++n;
      }
      if (!n) {
        report += QStringLiteral("  %1   not recovered (no correction line)\n").arg(e.satId);
        good = false;
        continue;
      }
      const double inj[4] = {e.radial, e.alongTrack, e.crossTrack, e.clock};
      report += QStringLiteral("  ") + e.satId;
      for (int i = 0; i < 4; ++i) {
        const double rec = sum[i] / n;
        worst = std::max(worst, std::fabs(rec - inj[i]));
        report += QString::asprintf("  %7.3f/%7.3f", inj[i], rec);
      }
      report += QLatin1Char('\n');
    }
    report += QString::asprintf("Largest difference injected - recovered: %.4f m", worst);
    if (worst > kRecoveryTolerance) {
      good = false;
      report += QStringLiteral("  (more than 5 mm: NOT recovered)\n");
    } else {
      report += QStringLiteral("  (recovered)\n");
    }
  }
  return good;
}
