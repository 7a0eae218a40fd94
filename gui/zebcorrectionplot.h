#pragma once

// The correction plot with its choices: stream, system, component and the
// satellites drawn. Summaries only go into the history; the drawing is
// refreshed at most a few times per second, and only while visible.

#include <QList>
#include <QPair>
#include <QTimer>
#include <QWidget>

#include "status.h"
#include "zebcorrectionhistory.h"
#include "zebplotcanvas.h"

class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;

class zebCorrectionPlot : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kRepaintIntervalMs = 250;

  explicit zebCorrectionPlot(QWidget* parent = nullptr);

  const zebCorrectionHistory& correctionHistory() const { return history; }
  const zebPlotCanvas* canvas() const { return plotCanvas; }

 public slots:
  void slotNewSummary(const t_engineSummary& summary);
  // The streams offered, by number with their mountpoints; the one shown
  // stays chosen while it is offered.
  void setStreams(const QList<QPair<int, QString>>& streams);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void slotViewChanged();
  void slotSatelliteToggled(QListWidgetItem* item);
  void slotPointed(const t_plotHit& hit);
  void fillSatelliteList();
  void scheduleRepaint();

  zebCorrectionHistory history;
  t_plotView view;
  QComboBox* streamChoice{};
  QComboBox* systemChoice{};
  QComboBox* componentChoice{};
  QListWidget* satelliteList{};
  QLabel* pointerLabel{};
  zebPlotCanvas* plotCanvas{};
  QTimer repaintTimer;
  bool stale{};
};
