#pragma once

// The operator's view of a run: one row per stream (mountpoint, format,
// caster state in words on a background of its level, last epoch sent, age
// of the last upload, satellites, traffic of the last minute) and one row
// each for the ephemeris server and the clock port. Filled from the engine's
// summaries only.

#include <QColor>
#include <QString>
#include <QWidget>
#include <array>

#include "settings.h"
#include "status.h"

class QLabel;

class zebStatusView : public QWidget {
  Q_OBJECT
 public:
  explicit zebStatusView(QWidget* parent = nullptr);

  // How a stream's state reads at a glance; the words say it too.
  enum class t_level { none, good, pending, bad };

  // The caster state in words, at the summary's wall time.
  static QString casterText(const t_casterStatus& caster, int64_t wallMs);
  static t_level casterLevel(const t_casterStatus& caster);
  // [bytes] -> "999 byte(s)", "1.50 kB", "288 kB", "12.3 MB": three
  // significant digits in SI units.
  static QString byteText(double bytes);
  static QColor levelColour(t_level level);

 public slots:
  void slotNewSummary(const t_engineSummary& summary);
  // No run: every state reads "not running" until the next run's summary.
  void showStopped();

 private:
  struct t_streamRow {
    QLabel* caption{};
    QLabel* mountpoint{};
    QLabel* format{};
    QLabel* state{};
    QLabel* epoch{};
    QLabel* upload{};
    QLabel* satellites{};
    QLabel* lastMinute{};
  };
  QLabel* valueLabel(const QString& name);
  void showRow(const t_streamRow& row, bool visible);
  static void showLevel(QLabel* label, t_level level);
  // Streams 1..16; rows beyond the first two show only while a run has them.
  std::array<t_streamRow, zebSettings::kMaxStreams> streamRows;
  QLabel* ephState{};
  QLabel* ephRecords{};
  QLabel* ephAge{};
  QLabel* clkClient{};
  QLabel* clkEpochs{};
  QLabel* clkLastEpoch{};
  QLabel* clkLost{};
};
