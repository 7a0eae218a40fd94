#include "zebstatusview.h"

#include <QDateTime>
#include <QGridLayout>
#include <QLabel>
#include <cmath>

#include "gnsstime.h"

namespace {

constexpr int kAnswerCharacters = 120;  // a caster's answer line is shown up to this length
constexpr char kSystemLetters[kSysCount] = {'G', 'R', 'E'};

QString utcText(int64_t ms) {
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)
             .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) +
         QStringLiteral(" UTC");
}

QString gpsText(int week, double seconds) {
  if (week <= 0) return QStringLiteral("none yet");
  const QDateTime t = fromGpsWeekSeconds(week, seconds);
  return t.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + QStringLiteral(" GPS");
}

// [s] -> "45 s", "12 min", "3 h 20 min".
QString durationText(double seconds) {
  const qint64 s = qint64(std::floor(std::max(0.0, seconds)));
  if (s < 120) return QStringLiteral("%1 s").arg(s);
  if (s < 7200) return QStringLiteral("%1 min").arg(s / 60);
  return QStringLiteral("%1 h %2 min").arg(s / 3600).arg(s / 60 % 60);
}

QString roman(int n) {
  static const char* const kNumerals[] = {"I",   "II",  "III", "IV",   "V",   "VI",
                                          "VII", "VIII", "IX", "X",    "XI",  "XII",
                                          "XIII", "XIV", "XV", "XVI"};
  return n >= 1 && n <= int(std::size(kNumerals)) ? QLatin1String(kNumerals[n - 1])
                                                  : QString::number(n);
}

QString perSystem(const std::array<int, kSysCount>& counts) {
  QStringList parts;
  for (int i = 0; i < kSysCount; ++i)
    parts << QStringLiteral("%1 %2").arg(QLatin1Char(kSystemLetters[i])).arg(counts[size_t(i)]);
  return parts.join(QStringLiteral("  "));
}

}  // namespace

zebStatusView::zebStatusView(QWidget* parent) : QWidget(parent) {
  auto* grid = new QGridLayout(this);
  const QStringList headers = {QString(), QStringLiteral("Mountpoint"), QStringLiteral("Format"),
                               QStringLiteral("Caster"), QStringLiteral("Last epoch sent"),
                               QStringLiteral("Satellites"), QStringLiteral("Last minute")};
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
        "Correction stream %1: its mountpoint and format, the state of its caster connection, "
        "the GPS time of the last epoch sent with its satellites per system (G GPS, R GLONASS, "
        "E Galileo), and the RTCM frames and bytes sent in the last minute.")
                              .arg(n));
    grid->addWidget(caption, i + 1, 0);
    row.mountpoint = valueLabel(QStringLiteral("streamMountpoint_") + n);
    row.format = valueLabel(QStringLiteral("streamFormat_") + n);
    row.state = valueLabel(QStringLiteral("streamState_") + n);
    row.epoch = valueLabel(QStringLiteral("streamEpoch_") + n);
    row.satellites = valueLabel(QStringLiteral("streamSatellites_") + n);
    row.lastMinute = valueLabel(QStringLiteral("streamLastMinute_") + n);
    row.state->setWordWrap(true);
    int c = 1;
    for (QLabel* l : {row.mountpoint, row.format, row.state, row.epoch, row.satellites,
                      row.lastMinute})
      grid->addWidget(l, i + 1, c++);
    showRow(row, i < 2);
  }
  const int ephRow = int(streamRows.size()) + 1;

  auto* ephCaption = new QLabel(QStringLiteral("Ephemeris server"), this);
  ephCaption->setWhatsThis(QStringLiteral(
      "The connection to the ephemeris server, the broadcast records received (and rejected) "
      "since Start, and the age of the newest record of each system."));
  ephState = valueLabel(QStringLiteral("ephState"));
  ephRecords = valueLabel(QStringLiteral("ephRecords"));
  ephAge = valueLabel(QStringLiteral("ephAge"));
  grid->addWidget(ephCaption, ephRow, 0);
  grid->addWidget(ephState, ephRow, 1, 1, 2);
  grid->addWidget(ephRecords, ephRow, 3);
  grid->addWidget(ephAge, ephRow, 4, 1, 3);

  auto* clkCaption = new QLabel(QStringLiteral("Clock port"), this);
  clkCaption->setWhatsThis(QStringLiteral(
      "The client feeding clocks and orbits, the epochs received since Start, the GPS time of "
      "the last one, and the epochs lost or merged with another."));
  clkClient = valueLabel(QStringLiteral("clkClient"));
  clkEpochs = valueLabel(QStringLiteral("clkEpochs"));
  clkLastEpoch = valueLabel(QStringLiteral("clkLastEpoch"));
  clkLost = valueLabel(QStringLiteral("clkLost"));
  grid->addWidget(clkCaption, ephRow + 1, 0);
  grid->addWidget(clkClient, ephRow + 1, 1, 1, 2);
  grid->addWidget(clkEpochs, ephRow + 1, 3);
  grid->addWidget(clkLastEpoch, ephRow + 1, 4);
  grid->addWidget(clkLost, ephRow + 1, 5, 1, 2);

  grid->setHorizontalSpacing(fontMetrics().horizontalAdvance(QLatin1Char('w')));
  grid->setColumnStretch(3, 1);
  grid->setRowStretch(ephRow + 2, 1);
  showStopped();
}

void zebStatusView::showRow(const t_streamRow& row, bool visible) {
  for (QLabel* l : {row.caption, row.mountpoint, row.format, row.state, row.epoch,
                    row.satellites, row.lastMinute})
    l->setVisible(visible);
}

QLabel* zebStatusView::valueLabel(const QString& name) {
  auto* label = new QLabel(this);
  label->setObjectName(name);
  // Texts from peers (a caster's answer, addresses) are never read as markup.
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

QString zebStatusView::casterText(const t_casterStatus& caster, int64_t wallMs) {
  const double elapsed = double(wallMs - caster.sinceMs) / 1000.0;  // [s]
  switch (caster.state) {
    case t_casterState::off:
      return QStringLiteral("no upload (correction log only)");
    case t_casterState::attempting:
      return QStringLiteral("attempting (attempt %1, %2 failed)")
          .arg(caster.attempts)
          .arg(caster.refusals);
    case t_casterState::waiting: {
      const int left = std::max(0, caster.waitSeconds - int(std::floor(std::max(0.0, elapsed))));
      QString text = QStringLiteral("waiting %1 s before the next attempt").arg(left);
      if (!caster.lastAnswer.isEmpty()) {
        QString answer = caster.lastAnswer.simplified();
        if (answer.size() > kAnswerCharacters)
          answer = answer.left(kAnswerCharacters) + QStringLiteral("...");
        text = QStringLiteral("refused: %1; ").arg(answer) + text;
      }
      return text;
    }
    case t_casterState::accepted:
      return QStringLiteral("accepted since %1 (%2)")
          .arg(utcText(caster.sinceMs), durationText(elapsed));
  }
  return QString();
}

void zebStatusView::showStopped() {
  for (t_streamRow& row : streamRows) row.state->setText(QStringLiteral("not running"));
  ephState->setText(QStringLiteral("not running"));
  clkClient->setText(QStringLiteral("not running"));
}

void zebStatusView::slotNewSummary(const t_engineSummary& summary) {
  std::array<bool, zebSettings::kMaxStreams> seen{};
  for (const t_streamSummary& s : summary.streams) {
    if (s.index < 1 || s.index > int(streamRows.size())) continue;
    seen[size_t(s.index - 1)] = true;
    t_streamRow& row = streamRows[size_t(s.index - 1)];
    row.mountpoint->setText(s.mountpoint.isEmpty() ? QStringLiteral("-") : s.mountpoint);
    row.format->setText(s.format.isEmpty() ? QStringLiteral("4056") : s.format);
    row.state->setText(casterText(s.caster, summary.wallMs));
    row.epoch->setText(gpsText(s.lastWeek, s.lastSeconds));
    row.satellites->setText(perSystem(s.satellites));
    row.lastMinute->setText(QStringLiteral("%1 frames, %2 bytes")
                                .arg(s.framesLastMinute)
                                .arg(s.bytesLastMinute));
  }
  for (size_t i = 0; i < streamRows.size(); ++i) {
    t_streamRow& row = streamRows[i];
    // The first two rows always show; the others follow the run's streams.
    showRow(row, i < 2 || seen[i]);
    if (seen[i]) continue;
    for (QLabel* l : {row.mountpoint, row.format, row.epoch, row.satellites, row.lastMinute})
      l->clear();
    row.state->setText(QStringLiteral("not configured"));
  }

  ephState->setText(summary.ephConnected ? QStringLiteral("connected")
                                         : QStringLiteral("not connected"));
  ephRecords->setText(QStringLiteral("%1 records received, %2 rejected")
                          .arg(summary.ephRecords)
                          .arg(summary.ephRejected));
  QStringList ages;
  for (int i = 0; i < kSysCount; ++i) {
    const double age = summary.newestEphAge[size_t(i)];
    ages << QStringLiteral("%1 %2").arg(QLatin1Char(kSystemLetters[i]))
                .arg(age < 0 ? QStringLiteral("none") : durationText(age));
  }
  ephAge->setText(QStringLiteral("newest record: ") + ages.join(QStringLiteral(", ")));

  clkClient->setText(summary.clockClient.isEmpty()
                         ? QStringLiteral("no client")
                         : QStringLiteral("client %1").arg(summary.clockClient));
  clkEpochs->setText(QStringLiteral("%1 epochs received").arg(summary.epochsReceived));
  clkLastEpoch->setText(QStringLiteral("last: ") + gpsText(summary.lastWeek, summary.lastSeconds));
  clkLost->setText(QStringLiteral("%1 lost, %2 merged")
                       .arg(summary.epochsLost)
                       .arg(summary.epochsMerged));
}
