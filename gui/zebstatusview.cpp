/*
 * Shows the upload streams, the ephemeris connection and the clock port as a grid of labels. The
 * constructor creates all rows at once and ends in the stopped state; slotNewSummary then rewrites
 * the texts from each engine summary and hides unused stream rows beyond the second. casterText
 * and casterLevel translate a caster's status into words and a background colour, which the slot
 * adjusts when an accepted stream carries no satellites. Ages and waiting times are reckoned from
 * the wall time in the summary, so they advance only when a new one arrives.
 */
#include "zebstatusview.h"

#include <QDateTime>
#include <QGridLayout>
#include <QLabel>
#include <QPalette>
#include <algorithm>
#include <cmath>
#include <iterator>

#include "gnsstime.h"

namespace {

constexpr int kAnswerCharacters = 120;  // a caster's answer line is shown up to this length
// The order has to match the per-system arrays of the summary, which are read with the same index.
constexpr char kSystemLetters[kSysCount] = {'G', 'R', 'E'};

QString utcText(int64_t ms) {
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)
             .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) +
         QStringLiteral(" UTC");
}

QString gpsText(int week, double seconds) {
  // A week of zero or less means that no epoch has been seen, so there is no date to convert.
  if (week <= 0) return QStringLiteral("none yet");
  const QDateTime t = fromGpsWeekSeconds(week, seconds);
  return t.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + QStringLiteral(" GPS");
}

// [s] -> "45 s", "12 min", "3 h 20 min".
QString durationText(double seconds) {
  // A negative duration, as after a clock set back, is shown as 0 s.
  const qint64 s = qint64(std::floor(std::max(0.0, seconds)));
  // Each unit is kept up to twice its size or more, so small values stay precise: 119 s remains
  // "119 s", 120 s becomes "2 min", 7199 s is "119 min" and 12000 s is "3 h 20 min".
  if (s < 120) return QStringLiteral("%1 s").arg(s);
  if (s < 7200) return QStringLiteral("%1 min").arg(s / 60);
  return QStringLiteral("%1 h %2 min").arg(s / 3600).arg(s / 60 % 60);
}

QString roman(int n) {
  static const char* const kNumerals[] = {"I",   "II",  "III", "IV",   "V",   "VI",
                                          "VII", "VIII", "IX", "X",    "XI",  "XII",
                                          "XIII", "XIV", "XV", "XVI"};
  // Numbers outside the table fall back to digits, so more than sixteen streams would still get
  // distinct captions.
  return n >= 1 && n <= int(std::size(kNumerals)) ? QLatin1String(kNumerals[n - 1])
                                                  : QString::number(n);
}

// Both times must come from the same clock, in milliseconds; a moment later than nowMs reads "0 s
// ago".
QString agoText(int64_t thenMs, int64_t nowMs) {
  return durationText(double(nowMs - thenMs) / 1000.0) + QStringLiteral(" ago");
}

QString countText(uint64_t n, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

// The kind of a failure, in the operator's words.
QString failureWord(t_casterFailure failure) {
  // Without a default branch a compiler can warn when a new kind of failure has no word here. For
  // none the result is empty, and downText tests for that kind before asking.
  switch (failure) {
    case t_casterFailure::refused: return QStringLiteral("connection refused");
    case t_casterFailure::timeout: return QStringLiteral("timeout");
    case t_casterFailure::tls: return QStringLiteral("TLS error");
    case t_casterFailure::closed: return QStringLiteral("closed");
    case t_casterFailure::answer: return QStringLiteral("refused by the caster");
    case t_casterFailure::other: return QStringLiteral("failed");
    case t_casterFailure::none: break;
  }
  return QString();
}

// Peer text (a caster's answer) on one line of bounded length.
QString shortened(const QString& text) {
  // simplified() turns line breaks and runs of white space into single blanks, so a peer cannot
  // spread its answer over several lines of the grid.
  QString line = text.simplified();
  // The limit applies to the text itself; the three dots come on top, giving at most 123
  // characters.
  if (line.size() > kAnswerCharacters) line = line.left(kAnswerCharacters) + QStringLiteral("...");
  return line;
}

// "; timeout (no connection within 5000 ms); down since ... (2 min), 3 attempts"
QString downText(const t_casterStatus& caster, int64_t wallMs) {
  QString text;
  // A refusal by the caster is left out because casterText already puts the answer at the front of
  // the line.
  if (caster.lastFailure != t_casterFailure::none && caster.lastFailure != t_casterFailure::answer) {
    const QString word = failureWord(caster.lastFailure);
    const QString detail = shortened(caster.lastFailureText);
    text += QStringLiteral("; ") + word;
    // The detail only where it says more than the word ("Connection refused").
    if (!detail.isEmpty() && detail.compare(word, Qt::CaseInsensitive) != 0)
      text += QStringLiteral(" (%1)").arg(detail);
  }
  // Zero means that no start of a down time is known; without it the duration would be counted
  // from 1970.
  if (caster.downSinceMs > 0)
    text += QStringLiteral("; down since %1 (%2), %3")
                .arg(utcText(caster.downSinceMs),
                     durationText(double(wallMs - caster.downSinceMs) / 1000.0),
                     countText(caster.attemptsDown, "attempt", "attempts"));
  return text;
}

QString perSystem(const std::array<int, kSysCount>& counts) {
  QStringList parts;
  // Counts of 9, 7 and 8 give "G 9  R 7  E 8". Systems without satellites are listed with 0, so
  // the text keeps its shape.
  for (int i = 0; i < kSysCount; ++i)
    parts << QStringLiteral("%1 %2").arg(QLatin1Char(kSystemLetters[i])).arg(counts[size_t(i)]);
  return parts.join(QStringLiteral("  "));
}

}  // namespace

// Lays out eight columns: captions in column 0 and values in 1 to 7. Row 0 holds the headers, the
// streams follow from row 1, then the ephemeris server and the clock port. The labels are children
// of this widget, which deletes them.
zebStatusView::zebStatusView(QWidget* parent) : QWidget(parent) {
  auto* grid = new QGridLayout(this);
  const QStringList headers = {QString(), QStringLiteral("Mountpoint"), QStringLiteral("Format"),
                               QStringLiteral("Caster"), QStringLiteral("Last epoch sent"),
                               QStringLiteral("Last upload"), QStringLiteral("Satellites"),
                               QStringLiteral("Last minute")};
  // Starts at 1 because column 0 has captions and no header; the empty first entry only keeps
  // index and column equal.
  for (int c = 1; c < headers.size(); ++c) {
    auto* header = new QLabel(QStringLiteral("<b>%1</b>").arg(headers[c]), this);
    grid->addWidget(header, 0, c);
  }
  for (int i = 0; i < int(streamRows.size()); ++i) {
    const QString n = QString::number(i + 1);
    t_streamRow& row = streamRows[size_t(i)];
    auto* caption = new QLabel(QStringLiteral("Stream ") + roman(i + 1), this);
    row.caption = caption;
    caption->setWhatsThis(QStringLiteral(
        "Correction stream %1: its mountpoint and format, the state of its caster connection "
        "(green: accepted; amber: connecting, waiting for the next attempt, or accepted without "
        "satellites; red: refused by the caster), with the last failure, since when the stream "
        "has been down and the attempts since; the GPS time of the last epoch sent and how long "
        "ago it was uploaded, its satellites per system (G GPS, R GLONASS, E Galileo), and the "
        "RTCM frames and bytes sent in the last minute.")
                              .arg(n));
    grid->addWidget(caption, i + 1, 0);
    // Object names count from 1 like the streams of the summary, so the first row's labels end in
    // "_1".
    row.mountpoint = valueLabel(QStringLiteral("streamMountpoint_") + n);
    row.format = valueLabel(QStringLiteral("streamFormat_") + n);
    row.state = valueLabel(QStringLiteral("streamState_") + n);
    row.epoch = valueLabel(QStringLiteral("streamEpoch_") + n);
    row.upload = valueLabel(QStringLiteral("streamUpload_") + n);
    row.satellites = valueLabel(QStringLiteral("streamSatellites_") + n);
    row.lastMinute = valueLabel(QStringLiteral("streamLastMinute_") + n);
    // The state holds the longest text, with failure, down time and attempts, and has to wrap
    // instead of widening the window.
    row.state->setWordWrap(true);
    // Leaves a small rim of the level's colour around the words.
    row.state->setMargin(2);
    int c = 1;
    // The order here must follow the headers above, as the column is simply counted up.
    for (QLabel* l : {row.mountpoint, row.format, row.state, row.epoch, row.upload,
                      row.satellites, row.lastMinute})
      grid->addWidget(l, i + 1, c++);
    // From the third row on, streams stay hidden until a summary contains them.
    showRow(row, i < 2);
  }
  // The stream rows take 1 up to their number, so this is the first free row, whether or not some
  // of them are hidden.
  const int ephRow = int(streamRows.size()) + 1;

  auto* ephCaption = new QLabel(QStringLiteral("Ephemeris server"), this);
  ephCaption->setWhatsThis(QStringLiteral(
      "The connection to the ephemeris server, the broadcast records received since Start (the "
      "repeats of sets already kept, routine on a broadcast stream, and the records or sets "
      "rejected), and the age of the newest record of each system."));
  ephState = valueLabel(QStringLiteral("ephState"));
  ephRecords = valueLabel(QStringLiteral("ephRecords"));
  ephAge = valueLabel(QStringLiteral("ephAge"));
  grid->addWidget(ephCaption, ephRow, 0);
  // The spans divide columns 1 to 7 differently from the streams: the state takes two, the records
  // one and the ages four.
  grid->addWidget(ephState, ephRow, 1, 1, 2);
  grid->addWidget(ephRecords, ephRow, 3);
  grid->addWidget(ephAge, ephRow, 4, 1, 4);

  auto* clkCaption = new QLabel(QStringLiteral("Clock port"), this);
  clkCaption->setWhatsThis(QStringLiteral(
      "The client feeding clocks and orbits, the epochs received since Start, the GPS time of "
      "the last one and how long ago it arrived, and the epochs lost or merged with another."));
  clkClient = valueLabel(QStringLiteral("clkClient"));
  clkEpochs = valueLabel(QStringLiteral("clkEpochs"));
  clkLastEpoch = valueLabel(QStringLiteral("clkLastEpoch"));
  clkLost = valueLabel(QStringLiteral("clkLost"));
  grid->addWidget(clkCaption, ephRow + 1, 0);
  grid->addWidget(clkClient, ephRow + 1, 1, 1, 2);
  grid->addWidget(clkEpochs, ephRow + 1, 3);
  grid->addWidget(clkLastEpoch, ephRow + 1, 4, 1, 2);
  grid->addWidget(clkLost, ephRow + 1, 6, 1, 2);

  grid->setHorizontalSpacing(fontMetrics().horizontalAdvance(QLatin1Char('w')));
  // Column 3 carries the caster state and takes the spare width.
  grid->setColumnStretch(3, 1);
  // An empty row at the bottom takes the spare height, so the rows above stay together at the top.
  grid->setRowStretch(ephRow + 2, 1);
  // Has to come last, since it writes into labels created above.
  showStopped();
}

// Covers the caption as well as the values. The grid gives hidden labels no space, so an unused
// row closes up.
void zebStatusView::showRow(const t_streamRow& row, bool visible) {
  for (QLabel* l : {row.caption, row.mountpoint, row.format, row.state, row.epoch, row.upload,
                    row.satellites, row.lastMinute})
    l->setVisible(visible);
}

// Pale backgrounds under dark text, so that the words stay readable in any
// colour scheme; no level: the widget's own colours.
QColor zebStatusView::levelColour(t_level level) {
  switch (level) {
    case t_level::good: return QColor(0xc6, 0xef, 0xce);
    case t_level::pending: return QColor(0xff, 0xe8, 0xa8);
    case t_level::bad: return QColor(0xf8, 0xc4, 0xc4);
    case t_level::none: break;
  }
  return QColor();
}

void zebStatusView::showLevel(QLabel* label, t_level level) {
  // Starts from the parent's palette and not from the label's own, so a colour set by an earlier
  // level does not linger when the level goes back to none.
  QPalette palette = label->parentWidget() ? label->parentWidget()->palette() : QPalette();
  // A label paints its background only with this set; the palette alone would not show the colour.
  label->setAutoFillBackground(level != t_level::none);
  if (level != t_level::none) {
    palette.setColor(QPalette::Window, levelColour(level));
    // Black is set together with the pale background, as a dark scheme's light text would be hard
    // to read on it.
    palette.setColor(QPalette::WindowText, Qt::black);
  }
  label->setPalette(palette);
}

zebStatusView::t_level zebStatusView::casterLevel(const t_casterStatus& caster) {
  switch (caster.state) {
    case t_casterState::off: return t_level::none;
    case t_casterState::attempting: return t_level::pending;
    case t_casterState::waiting:
      // Only a caster that answered with a refusal is shown red. A timeout or closed connection
      // may pass by itself and stays amber while the next attempt is awaited.
      return caster.lastFailure == t_casterFailure::answer ? t_level::bad : t_level::pending;
    case t_casterState::accepted: return t_level::good;
  }
  return t_level::none;
}

QString zebStatusView::byteText(double bytes) {
  // The limits lie where rounding would reach the next size: 999.4 is shown as 999 bytes, while
  // 999.5 moves on and becomes "1.00 kB".
  if (bytes < 999.5) return QStringLiteral("%1 byte(s)").arg(qint64(std::max(0.0, bytes)));
  static const char* const kUnits[] = {"kB", "MB", "GB", "TB"};
  double value = bytes;
  for (const char* unit : kUnits) {
    value /= 1000.0;
    // 999500 bytes are 999.5 kB, which would round to 1000, so they are shown as "1.00 MB". The
    // last unit accepts whatever is left, and the loop always returns.
    if (value < 999.5 || unit == kUnits[std::size(kUnits) - 1]) {
      // Keeps three significant digits: 12345 bytes give "12.3 kB", and 9.996 is written "10.0"
      // because two decimals would make it "10.00".
      const int decimals = value < 9.995 ? 2 : value < 99.95 ? 1 : 0;
      return QStringLiteral("%1 %2").arg(value, 0, 'f', decimals).arg(QLatin1String(unit));
    }
  }
  return QString();
}

// Creates a label whose text can be selected and copied with the mouse. The caller still has to
// place it in the grid.
QLabel* zebStatusView::valueLabel(const QString& name) {
  auto* label = new QLabel(this);
  label->setObjectName(name);
  // Texts from peers (a caster's answer, addresses) are never read as markup.
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

QString zebStatusView::casterText(const t_casterStatus& caster, int64_t wallMs) {
  // The time spent in the present state. It serves the waiting and accepted texts, while down
  // times are counted from downSinceMs.
  const double elapsed = double(wallMs - caster.sinceMs) / 1000.0;  // [s]
  switch (caster.state) {
    case t_casterState::off:
      return QStringLiteral("no upload (correction log only)");
    case t_casterState::attempting: {
      QString text = QStringLiteral("attempting (attempt %1, %2 failed)")
                         .arg(caster.attempts)
                         .arg(caster.refusals);
      // After a failure: what failed last and since when the stream is down.
      if (caster.lastFailure != t_casterFailure::none) text += downText(caster, wallMs);
      return text;
    }
    case t_casterState::waiting: {
      // With a wait of 30 s and 12.7 s elapsed, 18 s are left. The result stops at zero when the
      // next attempt starts late, and a clock set back cannot lengthen the wait.
      const int left = std::max(0, caster.waitSeconds - int(std::floor(std::max(0.0, elapsed))));
      QString text = QStringLiteral("waiting %1 s before the next attempt").arg(left);
      // The refusal goes first: "refused: ...; waiting 18 s before the next attempt; down since
      // ...". If the caster's answer is empty, the failure text takes its place.
      if (caster.lastFailure == t_casterFailure::answer) {
        const QString answer = shortened(caster.lastAnswer);
        text = QStringLiteral("refused: %1; ")
                   .arg(answer.isEmpty() ? shortened(caster.lastFailureText) : answer) +
               text;
      }
      return text + downText(caster, wallMs);
    }
    case t_casterState::accepted:
      return QStringLiteral("accepted since %1 (%2)")
          .arg(utcText(caster.sinceMs), durationText(elapsed));
  }
  return QString();
}

// Only the state fields and the clock client change. The other labels keep the values of the last
// summary, so the end of a run can still be read after it stops.
void zebStatusView::showStopped() {
  for (t_streamRow& row : streamRows) {
    row.state->setText(QStringLiteral("not running"));
    showLevel(row.state, t_level::none);
  }
  ephState->setText(QStringLiteral("not running"));
  clkClient->setText(QStringLiteral("not running"));
}

void zebStatusView::slotNewSummary(const t_engineSummary& summary) {
  // Marks the rows that this summary fills; the second loop resets the others.
  std::array<bool, zebSettings::kMaxStreams> seen{};
  for (const t_streamSummary& s : summary.streams) {
    // Stream indices count from 1. One outside the rows is skipped, as it would otherwise address
    // past the arrays.
    if (s.index < 1 || s.index > int(streamRows.size())) continue;
    seen[size_t(s.index - 1)] = true;
    t_streamRow& row = streamRows[size_t(s.index - 1)];
    row.mountpoint->setText(s.mountpoint.isEmpty() ? QStringLiteral("-") : s.mountpoint);
    row.format->setText(s.format.isEmpty() ? QStringLiteral("4056") : s.format);
    QString state = casterText(s.caster, summary.wallMs);
    t_level level = casterLevel(s.caster);
    // Accepted, and the last epoch had nothing for this stream (systems_N,
    // ephemeris, antenna offsets): the caster gets no corrections.
    const int satellites = s.satellites[0] + s.satellites[1] + s.satellites[2];
    // The summary's week guards against a false warning: before the first epoch every stream has
    // zero satellites although nothing is wrong.
    if (s.caster.state == t_casterState::accepted && satellites == 0 && summary.lastWeek > 0) {
      state += QStringLiteral("; warning: no satellites in the last epoch");
      level = t_level::pending;
    }
    row.state->setText(state);
    showLevel(row.state, level);
    row.epoch->setText(gpsText(s.lastWeek, s.lastSeconds));
    // A dash for a stream that does not upload, in contrast to "none yet" for one that should but
    // has sent nothing.
    row.upload->setText(s.caster.state == t_casterState::off ? QStringLiteral("-")
                        : s.caster.lastUploadMs > 0
                            ? agoText(s.caster.lastUploadMs, summary.wallMs)
                            : QStringLiteral("none yet"));
    row.satellites->setText(perSystem(s.satellites));
    row.lastMinute->setText(QStringLiteral("%1 frames, %2")
                                .arg(s.framesLastMinute)
                                .arg(byteText(double(s.bytesLastMinute))));
  }
  for (size_t i = 0; i < streamRows.size(); ++i) {
    t_streamRow& row = streamRows[i];
    // The first two rows always show; the others follow the run's streams.
    showRow(row, i < 2 || seen[i]);
    if (seen[i]) continue;
    // Clears what an earlier run may have left, so a row without a stream does not show old values
    // beside "not configured".
    for (QLabel* l : {row.mountpoint, row.format, row.epoch, row.upload, row.satellites,
                      row.lastMinute})
      l->clear();
    row.state->setText(QStringLiteral("not configured"));
    showLevel(row.state, t_level::none);
  }

  ephState->setText(summary.ephConnected ? QStringLiteral("connected")
                                         : QStringLiteral("not connected"));
  ephRecords->setText(QStringLiteral("%1 records received, %2 repeats, %3 rejected")
                          .arg(summary.ephRecords)
                          .arg(summary.ephRepeats)
                          .arg(summary.ephRejected));
  QStringList ages;
  for (int i = 0; i < kSysCount; ++i) {
    // A negative age means that no record of this system exists; zero is a valid age.
    const double age = summary.newestEphAge[size_t(i)];
    ages << QStringLiteral("%1 %2").arg(QLatin1Char(kSystemLetters[i]))
                .arg(age < 0 ? QStringLiteral("none") : durationText(age));
  }
  ephAge->setText(QStringLiteral("newest record: ") + ages.join(QStringLiteral(", ")));

  clkClient->setText(summary.clockClient.isEmpty()
                         ? QStringLiteral("no client")
                         : QStringLiteral("client %1").arg(summary.clockClient));
  clkEpochs->setText(QStringLiteral("%1 epochs received").arg(summary.epochsReceived));
  QString lastEpoch = QStringLiteral("last: ") + gpsText(summary.lastWeek, summary.lastSeconds);
  // Both are needed: the week tells that an epoch came, the wall time when it arrived. Without the
  // latter the age would be counted from 1970.
  if (summary.lastWeek > 0 && summary.lastEpochWallMs > 0)
    lastEpoch += QStringLiteral(", ") + agoText(summary.lastEpochWallMs, summary.wallMs);
  clkLastEpoch->setText(lastEpoch);
  clkLost->setText(QStringLiteral("%1 lost, %2 merged")
                       .arg(summary.epochsLost)
                       .arg(summary.epochsMerged));
}
