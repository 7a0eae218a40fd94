/*
 * Loads the whole stream into memory, then walks the schedule line by line and cuts out the frame
 * that each line points at, once it has been checked against the stream. The first line that fails
 * ends the read with an error, and the frames taken before it stay in the result, so callers must
 * look at the error first.
 */
#include "rtcm3schedule.h"

#include <QFile>
#include <QList>

#include "textlines.h"

namespace {

constexpr qint64 kMaxStreamBytes = 64 * 1024 * 1024;  // far above a day of ephemeris (0.5 MB)
constexpr int kMaxFrames = 1000000;
constexpr int kFields = 7;
constexpr qint64 kMaxFrameBytes = 1029;  // RTCM 3: 3 header bytes, 1023 payload, 3 CRC

}  // namespace

t_rtcm3Schedule readRtcm3Schedule(const QString& streamPath, const QString& schedulePath) {
  t_rtcm3Schedule out;
  QFile stream(streamPath);
  if (!stream.open(QIODevice::ReadOnly) || stream.size() > kMaxStreamBytes) {
    out.error = QStringLiteral("cannot read %1 (or larger than 64 MB)").arg(streamPath);
    return out;
  }
  const QByteArray bytes = stream.readAll();
  QFile schedule(schedulePath);
  if (!schedule.open(QIODevice::ReadOnly)) {
    out.error = QStringLiteral("cannot read %1: %2").arg(schedulePath, schedule.errorString());
    return out;
  }
  QByteArray line;
  int number = 0;
  // Blank lines are skipped but counted, so an error names the line's place in the file.
  while (readTextLine(schedule, line)) {
    ++number;
    if (line.trimmed().isEmpty()) continue;
    const QList<QByteArray> f = line.simplified().split(' ');
    bool ok[4] = {};
    if (f.size() != kFields) {
      out.error = QStringLiteral("%1, line %2: %3 fields, not %4").arg(schedulePath).arg(number).arg(f.size()).arg(kFields);
      return out;
    }
    t_navRecord r;
    r.availableWeek = f[0].toInt(&ok[0]);
    r.availableSeconds = f[1].toDouble(&ok[1]);
    r.satId = QString::fromLatin1(f[3]);
    const qint64 offset = f[5].toLongLong(&ok[2]);
    const qint64 length = f[6].toLongLong(&ok[3]);
    // The length must equal the frame's own 10-bit payload length plus 6 bytes of header and CRC:
    // length bytes 00 3D give 61, so the schedule has to say 67. The range tests come first
    // because the later ones read the frame's first three bytes.
    if (!(ok[0] && ok[1] && ok[2] && ok[3]) || offset < 0 || length < 6 || length > kMaxFrameBytes ||
        offset + length > bytes.size() || uchar(bytes[offset]) != 0xD3 ||
        ((uchar(bytes[offset + 1]) & 3) << 8 | uchar(bytes[offset + 2])) + 6 != length) {
      out.error = QStringLiteral("%1, line %2: no frame of the stream at that offset and length")
                      .arg(schedulePath)
                      .arg(number);
      return out;
    }
    r.text = bytes.mid(offset, length);
    if (out.frames.size() >= kMaxFrames) break;
    out.frames.append(r);
  }
  if (out.frames.isEmpty()) out.error = QStringLiteral("%1: no frames").arg(schedulePath);
  return out;
}
