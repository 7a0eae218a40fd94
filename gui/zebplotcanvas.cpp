/*
 * Draws the correction plot and finds the sample under the pointer. Painting and pointing both
 * start from frameFor, which derives the plot area, the time window and the value range from the
 * satellites not hidden, so a hit is measured in the pixels that were drawn. The static functions
 * keep no state; the event handlers pass them the widget's rectangle and font with the history and
 * view. Those two are held by reference: they must outlive the canvas, and nothing here schedules
 * a repaint when they change.
 */
#include "zebplotcanvas.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <limits>

#include "gnsstime.h"

namespace {

constexpr double kHitPixels = 6.0;   // [px] how near the pointer must come to a line
constexpr double kGapSeconds = 120;  // [s] a longer pause breaks a line while the spacing is not known
constexpr double kTickPixels = 5.0;  // [px] half the height of a set change mark
constexpr double kRingPixels = 3.0;  // [px] radius of the mark of a satellite's return

// The gaps must be sorted by their start for the binary search. Times are compared exactly, so a
// satellite's pause counts as the stream's only if both ends agree; one that starts earlier or
// ends later is the satellite's own.
bool isStreamGap(const std::vector<t_plotGap>& gaps, double from, double to) {
  const auto it = std::lower_bound(gaps.begin(), gaps.end(), from,
                                   [](const t_plotGap& g, double t) { return g.from < t; });
  return it != gaps.end() && it->from == from && it->to == to;
}

// A step of 1, 2 or 5 times a power of ten giving about `count` intervals.
double niceStep(double span, int count) {
  // For a span of 0.37 and 8 intervals raw is 0.04625 and power 0.01, so the step becomes 0.05.
  // The span must be positive, as the logarithm of zero has no finite value; the margin in
  // frameFor sees to that.
  const double raw = span / std::max(1, count);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0})
    if (m * power >= raw) return m * power;
  // Reached when raw lies above five powers: 0.07 gives 0.1.
  return 10 * power;
}

const char* componentName(int component) {
  switch (component) {
    case kRadial: return "Radial";
    case kAlong: return "Along-track";
    case kCross: return "Cross-track";
    default: return "Clock";
  }
}

}  // namespace

zebPlotCanvas::zebPlotCanvas(const zebCorrectionHistory& history_, const t_plotView& view_,
                             QWidget* parent)
    : QWidget(parent), history(history_), view(view_) {
  // Without tracking, Qt sends move events only while a button is held, and hovering would report
  // nothing.
  setMouseTracking(true);
  setMinimumHeight(QFontMetrics(font()).height() * 8);
  // Qt no longer clears the background, so paintPlot has to fill the whole rectangle before
  // anything else.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

QColor zebPlotCanvas::satelliteColour(char system, int number) {
  // The shift keeps R01 from sharing G01's colour: it takes that of number 8. Equal colours across
  // systems do not meet in the plot, which shows one system at a time.
  const int n = number + (system == 'R' ? 7 : 0);
  // Golden-ratio steps around the hue circle keep neighbouring numbers apart.
  const int hue = int(std::fmod(n * 137.508, 360.0));
  // Odd numbers are brighter than even ones, a second difference where two hues come close.
  return QColor::fromHsv(hue, 220, n % 2 ? 200 : 150);
}

QColor zebPlotCanvas::gapColour() {
  QColor c = QPalette().color(QPalette::Mid);
  // Translucent, because the bands are painted after the grid, which has to show through.
  c.setAlpha(90);
  return c;
}

t_plotFrame zebPlotCanvas::frameFor(const QRect& rect, const QFont& font,
                                    const zebCorrectionHistory& history, const t_plotView& view) {
  const QFontMetrics metrics(font);
  t_plotFrame f;
  const int left = metrics.horizontalAdvance(QStringLiteral("-0.000 ")) + metrics.height() / 2;
  f.area = QRectF(rect.left() + left, rect.top() + metrics.height() * 0.6,
                  rect.width() - left - metrics.height(), rect.height() - metrics.height() * 2.8);
  // The right edge is the stream's newest time and not the present, so the plot stands still while
  // nothing arrives.
  f.t1 = history.newestTime(view.stream);
  f.t0 = f.t1 - zebCorrectionHistory::kSpanSeconds;
  // The limits start reversed. If no visible sample falls into the window they stay so, which
  // marks the frame as empty.
  double low = std::numeric_limits<double>::max(), high = -low;
  for (const auto* t : history.tracks(view.stream, view.system)) {
    // Hidden satellites do not count for the range, so hiding an outlier stretches the remaining
    // lines.
    if (view.hidden.contains(t->name)) continue;
    for (std::size_t i = t->lowerBound(f.t0); i < t->size(); ++i) {
      const double v = t->at(i).value[std::size_t(view.component)];
      low = std::min(low, v);
      high = std::max(high, v);
    }
  }
  f.empty = low > high;
  if (f.empty) {
    low = -1;
    high = 1;
  }
  // Values from -0.2 to 0.6 get a margin of 0.04 on each side. The minimum of 1 mm keeps the range
  // above zero for a constant line, since t_plotFrame::y divides by it.
  const double margin = std::max(0.05 * (high - low), 1e-3);
  f.v0 = low - margin;
  f.v1 = high + margin;
  return f;
}

// Paints from back to front: background, grid and labels, outage bands, frame, then each
// satellite's line with its marks. The painter's font decides the layout, so it must be set before
// the call and be the one given to hitAt.
void zebPlotCanvas::paintPlot(QPainter& painter, const QRect& rect,
                              const zebCorrectionHistory& history, const t_plotView& view) {
  const t_plotFrame f = frameFor(rect, painter.font(), history, view);
  const QFontMetrics metrics(painter.font());
  const QPalette palette;
  painter.fillRect(rect, palette.color(QPalette::Base));
  const QColor text = palette.color(QPalette::Text);
  const QColor grid = palette.color(QPalette::Mid);

  // Value axis: grid lines at round values.
  const double step =
      niceStep(f.v1 - f.v0, std::max(2, int(f.area.height() / (metrics.height() * 1.6))));
  // A step of 0.05 has the logarithm -1.3, rounded down to -2, hence two decimals; a step of 20
  // gives none.
  const int decimals = std::max(0, -int(std::floor(std::log10(step))));
  for (double v = std::ceil(f.v0 / step) * step; v <= f.v1; v += step) {
    const double y = f.y(v);
    // Repeated addition can leave the zero line a tiny amount off zero. Anything within half a
    // step therefore counts as zero, here and in the label, which then cannot read "-0.00".
    painter.setPen(std::abs(v) < step / 2 ? text : grid);
    painter.drawLine(QPointF(f.area.left(), y), QPointF(f.area.right(), y));
    painter.setPen(text);
    painter.drawText(QRectF(rect.left(), y - metrics.height(), f.area.left() - rect.left() - 4,
                            2 * metrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter,
                     QString::number(std::abs(v) < step / 2 ? 0.0 : v, 'f', decimals));
  }
  // Time axis: every ten minutes, labelled with the GPS time of day.
  if (f.t1 > 0) {
    // A window from 1000 s to 4600 s gets its first line at 1200 s and its last at 4200 s.
    for (double t = std::ceil(f.t0 / 600) * 600; t <= f.t1; t += 600) {
      const double x = f.x(t);
      painter.setPen(grid);
      painter.drawLine(QPointF(x, f.area.top()), QPointF(x, f.area.bottom()));
      const int week = int(std::floor(t / kSecondsPerWeek));
      const QString label =
          fromGpsWeekSeconds(week, t - week * kSecondsPerWeek).toString(QStringLiteral("hh:mm"));
      painter.setPen(text);
      painter.drawText(QRectF(x - 40, f.area.bottom() + 2, 80, metrics.height()),
                       Qt::AlignHCenter | Qt::AlignTop, label);
    }
    const QRectF footer(rect.left(), f.area.bottom() + metrics.height(), rect.width(),
                        metrics.height() * 1.2);
    const QString caption = QStringLiteral("%1 [m], stream %2, %3 - GPS time")
                                .arg(QLatin1String(componentName(view.component)))
                                .arg(view.stream == 1 ? QStringLiteral("I") : QStringLiteral("II"))
                                .arg(QLatin1Char(view.system));
    painter.drawText(footer, Qt::AlignLeft | Qt::AlignVCenter, caption);
    // The marks explained, where the line has room for it.
    const QString legend = QStringLiteral("| new set   o back after missing epochs   shaded: no epochs");
    if (metrics.horizontalAdvance(caption + legend) + 4 * metrics.height() < footer.width())
      painter.drawText(footer, Qt::AlignRight | Qt::AlignVCenter, legend);
  }

  // The stream's outages: bands over the whole height, at least 2 px wide.
  for (const t_plotGap& gap : history.gaps(view.stream)) {
    if (gap.to < f.t0) continue;
    const double x0 = std::max(f.area.left(), f.x(gap.from));
    const double x1 = std::min(f.area.right(), f.x(gap.to));
    const double middle = (x0 + x1) / 2;
    // A gap from x 100 to 100.4 has its middle at 100.2 and is widened to 99.2 to 101.2, so a
    // short outage stays visible in a long window.
    painter.fillRect(QRectF(QPointF(std::min(x0, middle - 1), f.area.top()),
                            QPointF(std::max(x1, middle + 1), f.area.bottom())),
                     gapColour());
  }
  painter.setPen(text);
  painter.drawRect(f.area);
  // Axes and outage bands are already drawn here, so an empty plot still shows when the stream was
  // down.
  if (f.empty) {
    painter.drawText(f.area, Qt::AlignCenter, QStringLiteral("No corrections in the last hour"));
    return;
  }

  // Lines: at most two points (lowest, highest) per pixel column, so the
  // cost follows the width, not the number of samples.
  painter.save();
  // Bridges may begin left of the window, and marks at the edge reach beyond it; the clip keeps
  // both off the labels.
  painter.setClipRect(f.area);
  painter.setRenderHint(QPainter::Antialiasing, false);
  QPolygonF line;
  std::vector<QLineF> bridges;   // over a satellite's missing epochs
  std::vector<QPointF> returns;  // first sample after epochs missed by the satellite alone
  std::vector<QPointF> changes;  // first sample of another broadcast set
  const std::size_t c = std::size_t(view.component);
  const bool spacingKnown = history.interval(view.stream) > 0;
  const std::vector<t_plotGap>& streamGaps = history.gaps(view.stream);
  for (const auto* t : history.tracks(view.stream, view.system)) {
    if (view.hidden.contains(t->name)) continue;
    const QColor colour = satelliteColour(t->system, t->number);
    QPen pen(colour);
    pen.setWidthF(t->name == view.highlighted ? 3.0 : 1.0);
    painter.setPen(pen);
    line.clear();
    bridges.clear();
    returns.clear();
    changes.clear();
    // The smallest int stands for "no column open", which flushColumn tests before adding points.
    int column = std::numeric_limits<int>::min();
    double low = 0, high = 0;
    auto flushColumn = [&] {
      if (column == std::numeric_limits<int>::min()) return;
      line << QPointF(column, f.y(low));
      if (high != low) line << QPointF(column, f.y(high));
    };
    bool started = false;
    const std::size_t first = t->lowerBound(f.t0);
    for (std::size_t i = first; i < t->size(); ++i) {
      const t_plotSample& s = t->at(i);
      // While the spacing is unknown, only the fixed limit can tell a pause from normal sampling.
      const bool outage = spacingKnown ? history.outageBefore(view.stream, *t, i)
                                       : i > 0 && s.time - t->at(i - 1).time > kGapSeconds;
      if (outage) {
        // Needs a predecessor: the fallback tests for i > 0, and outageBefore has to be false for
        // a track's first sample. The predecessor may lie before the window.
        const t_plotSample& before = t->at(i - 1);
        const QPointF to(f.x(s.time), f.y(s.value[c]));
        bridges.emplace_back(QPointF(f.x(before.time), f.y(before.value[c])), to);
        if (!isStreamGap(streamGaps, before.time, s.time)) returns.push_back(to);
      }
      // The first sample in the window gets no tick, even if its set differs from that of the
      // sample before the left edge.
      if (i > first && t->setChangeAt(i)) changes.emplace_back(f.x(s.time), f.y(s.value[c]));
      // Ends the polyline before the outage so that no solid line crosses it. The open column is
      // not yet in the line and must be flushed first; a lone sample between two outages is drawn
      // as a point.
      if (started && outage) {
        flushColumn();
        if (line.size() > 1) painter.drawPolyline(line);
        else if (line.size() == 1) painter.drawPoint(line.front());
        line.clear();
        // Otherwise a sample falling into the same pixel column after the outage would be merged
        // with the values before it.
        column = std::numeric_limits<int>::min();
      }
      started = true;
      const int x = int(std::lround(f.x(s.time)));
      const double v = s.value[c];
      // Samples 0.10, 0.30 and 0.20 in one column leave the two points 0.10 and 0.30, a vertical
      // stroke that keeps the extremes.
      if (x != column) {
        flushColumn();
        column = x;
        low = high = v;
      } else {
        low = std::min(low, v);
        high = std::max(high, v);
      }
    }
    // The last column is still open when the samples end.
    flushColumn();
    if (line.size() > 1)
      painter.drawPolyline(line);
    else if (line.size() == 1)
      painter.drawPoint(line.front());
    // The marks, in the satellite's colour.
    QPen marks(colour);
    marks.setWidthF(2.0);
    painter.setPen(marks);
    for (const QPointF& p : changes)
      painter.drawLine(QPointF(p.x(), p.y() - kTickPixels), QPointF(p.x(), p.y() + kTickPixels));
    painter.setBrush(Qt::NoBrush);
    for (const QPointF& p : returns) painter.drawEllipse(p, kRingPixels, kRingPixels);
    QPen dotted(colour);
    dotted.setStyle(Qt::DotLine);
    painter.setPen(dotted);
    for (const QLineF& bridge : bridges) painter.drawLine(bridge);
  }
  painter.restore();
}

t_plotHit zebPlotCanvas::hitAt(const QPointF& point, const QRect& rect, const QFont& font,
                               const zebCorrectionHistory& history, const t_plotView& view) {
  t_plotHit hit;
  const t_plotFrame f = frameFor(rect, font, history, view);
  if (f.empty || !f.area.adjusted(-kHitPixels, -kHitPixels, kHitPixels, kHitPixels)
                      .contains(point))
    return hit;
  // The inverse of t_plotFrame::x. With an hour across 720 pixels a pixel is 5 s, so samples
  // within 30 s of the pointer are examined.
  const double time = f.t0 + (point.x() - f.area.left()) / f.area.width() * (f.t1 - f.t0);
  const double secondsPerPixel = (f.t1 - f.t0) / f.area.width();
  double best = kHitPixels;
  const std::size_t c = std::size_t(view.component);
  for (const auto* t : history.tracks(view.stream, view.system)) {
    if (view.hidden.contains(t->name)) continue;
    // The samples within a few pixels of the pointer's time.
    const std::size_t from = t->lowerBound(time - kHitPixels * secondsPerPixel);
    for (std::size_t i = from; i < t->size(); ++i) {
      const t_plotSample& s = t->at(i);
      // Samples are in time order, so none of the later ones can be near enough.
      if (s.time > time + kHitPixels * secondsPerPixel) break;
      const double distance = std::hypot(f.x(s.time) - point.x(), f.y(s.value[c]) - point.y());
      // Distances go to the samples, not to the segments between them. On a tie the later track
      // wins, which is the one painted on top.
      if (distance <= best) {
        best = distance;
        hit = {t->name, s.time, s.value[c], s.iod};
      }
    }
  }
  return hit;
}

void zebPlotCanvas::paintEvent(QPaintEvent*) {
  ++paints;
  QPainter painter(this);
  painter.setFont(font());
  paintPlot(painter, rect(), history, view);
}

void zebPlotCanvas::mouseMoveEvent(QMouseEvent* event) {
  emit pointed(hitAt(event->position(), rect(), font(), history, view));
}

// An empty hit tells the receiver that the pointer is no longer near any satellite.
void zebPlotCanvas::leaveEvent(QEvent*) { emit pointed({}); }
