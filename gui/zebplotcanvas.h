#pragma once

// The drawing of the correction plot: one line per satellite over the last
// hour, for one stream, one system and one component, with its marks: a
// vertical tick where a satellite's corrections refer to another broadcast
// set (IOD), a ring where it is back after epochs it alone missed, a dotted
// line over its missing epochs, and a shaded band where the stream had no
// epochs at all. The painting is a plain function of the history and the
// view, so that it can be timed and drawn into an image without a window.

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QWidget>

#include "zebcorrectionhistory.h"

class QPainter;

struct t_plotView {
  int stream{1};
  char system{'G'};
  int component{kRadial};
  QSet<QString> hidden;  // satellites not drawn
  QString highlighted;   // drawn thicker
};

// Where the axes stand for a view: computed alike by painting and pointing.
struct t_plotFrame {
  QRectF area;       // [px] inside the axes
  double t0{}, t1{};  // [s] GPS time at the left and right edge
  double v0{}, v1{};  // [m] value at the bottom and top edge
  bool empty{true};
  double x(double time) const { return area.left() + (time - t0) / (t1 - t0) * area.width(); }
  double y(double value) const {
    return area.bottom() - (value - v0) / (v1 - v0) * area.height();
  }
};

struct t_plotHit {
  QString satellite;  // empty: none near the point
  double time{};      // [s]
  double value{};     // [m]
  int iod{};          // of the broadcast set referred to
};

class zebPlotCanvas : public QWidget {
  Q_OBJECT
 public:
  zebPlotCanvas(const zebCorrectionHistory& history, const t_plotView& view,
                QWidget* parent = nullptr);

  // A satellite's colour, in the plot and in the list of satellites.
  static QColor satelliteColour(char system, int number);
  // The colour of the bands of the stream's outages.
  static QColor gapColour();

  static t_plotFrame frameFor(const QRect& rect, const QFont& font,
                              const zebCorrectionHistory& history, const t_plotView& view);
  static void paintPlot(QPainter& painter, const QRect& rect, const zebCorrectionHistory& history,
                        const t_plotView& view);
  // The visible satellite whose line passes nearest to the point, within a
  // few pixels.
  static t_plotHit hitAt(const QPointF& point, const QRect& rect, const QFont& font,
                         const zebCorrectionHistory& history, const t_plotView& view);

  int paintCount() const { return paints; }

 signals:
  void pointed(const t_plotHit& hit);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  const zebCorrectionHistory& history;
  const t_plotView& view;
  int paints{};
};
