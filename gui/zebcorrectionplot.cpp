/*
 * Runs the correction plot's controls and feeds its canvas. Summaries go into the history even
 * while the widget is hidden; the drawing is then only marked stale and caught up when it is
 * shown. The choice boxes, the satellite ticks and the pointer change the shared view, and the
 * canvas is then asked to redraw. Repaints caused by new data are held back by a timer, those
 * caused by the user are requested at once.
 */
#include "zebcorrectionplot.h"

#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <cmath>

#include "gnsstime.h"

namespace {

// Indexed by the position in systemChoice, so the order must match the items added there.
constexpr char kSystems[] = {'G', 'R', 'E'};

}  // namespace

zebCorrectionPlot::zebCorrectionPlot(QWidget* parent) : QWidget(parent) {
  streamChoice = new QComboBox(this);
  streamChoice->setObjectName(QStringLiteral("plotStream"));
  streamChoice->setWhatsThis(QStringLiteral("Select the correction stream whose corrections are "
                                            "drawn."));
  systemChoice = new QComboBox(this);
  systemChoice->setObjectName(QStringLiteral("plotSystem"));
  systemChoice->addItems({QStringLiteral("GPS"), QStringLiteral("GLONASS"),
                          QStringLiteral("Galileo")});
  systemChoice->setWhatsThis(QStringLiteral("Select the satellite system drawn."));
  componentChoice = new QComboBox(this);
  componentChoice->setObjectName(QStringLiteral("plotComponent"));
  // The item positions are used directly as t_plotComponent values, so their order must stay
  // radial, along, cross, clock.
  componentChoice->addItems({QStringLiteral("Radial"), QStringLiteral("Along-track"),
                             QStringLiteral("Cross-track"), QStringLiteral("Clock")});
  componentChoice->setWhatsThis(QStringLiteral(
      "Select the correction drawn: the radial, along-track or cross-track orbit correction or "
      "the clock correction, all in metres as sent."));

  satelliteList = new QListWidget(this);
  satelliteList->setObjectName(QStringLiteral("plotSatellites"));
  satelliteList->setWhatsThis(QStringLiteral(
      "The satellites of the chosen stream and system in the last hour, each in the colour of "
      "its line. Untick a satellite to leave its line out of the plot."));
  auto* all = new QPushButton(QStringLiteral("All"), this);
  all->setObjectName(QStringLiteral("plotAll"));
  auto* none = new QPushButton(QStringLiteral("None"), this);
  none->setObjectName(QStringLiteral("plotNone"));

  // The canvas is given history and view once. Later changes to either are followed by a plain
  // update().
  plotCanvas = new zebPlotCanvas(history, view, this);
  plotCanvas->setObjectName(QStringLiteral("plotCanvas"));
  plotCanvas->setWhatsThis(QStringLiteral(
      "Corrections of every ticked satellite over the last hour, one line per satellite. A "
      "vertical tick marks where a satellite's corrections refer to another broadcast set (a new "
      "IOD), a ring where it is back after epochs it alone missed, a dotted line its missing "
      "epochs; a shaded band is a time without any epoch of the stream. The satellite under the "
      "pointer is named above the plot, with the IOD of its set."));
  pointerLabel = new QLabel(this);
  pointerLabel->setObjectName(QStringLiteral("plotPointer"));
  pointerLabel->setTextFormat(Qt::PlainText);

  auto* choices = new QHBoxLayout;
  choices->addWidget(new QLabel(QStringLiteral("Stream")));
  choices->addWidget(streamChoice);
  choices->addWidget(new QLabel(QStringLiteral("System")));
  choices->addWidget(systemChoice);
  choices->addWidget(new QLabel(QStringLiteral("Correction")));
  choices->addWidget(componentChoice);
  choices->addStretch(1);
  choices->addWidget(pointerLabel, 2);

  auto* side = new QVBoxLayout;
  side->addWidget(satelliteList, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(all);
  buttons->addWidget(none);
  side->addLayout(buttons);

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->addLayout(choices, 0, 0, 1, 2);
  grid->addWidget(plotCanvas, 1, 0);
  grid->addLayout(side, 1, 1);
  grid->setColumnStretch(0, 1);
  const int ww = fontMetrics().horizontalAdvance(QLatin1Char('w'));
  satelliteList->setMaximumWidth(10 * ww);

  // The timer is started only when idle and never restarted while running, so steady data cannot
  // keep pushing the repaint back. Several summaries within one interval share one repaint.
  repaintTimer.setSingleShot(true);
  repaintTimer.setInterval(kRepaintIntervalMs);
  connect(&repaintTimer, &QTimer::timeout, this, [this] {
    if (isVisible()) {
      plotCanvas->update();
    } else {
      // The widget was hidden while the timer ran, so the repaint is left to showEvent.
      stale = true;
    }
  });
  // Connected after the boxes got their items, so that filling them does not call slotViewChanged
  // on a half-built widget.
  for (QComboBox* choice : {streamChoice, systemChoice, componentChoice})
    connect(choice, &QComboBox::currentIndexChanged, this, &zebCorrectionPlot::slotViewChanged);
  connect(satelliteList, &QListWidget::itemChanged, this,
          &zebCorrectionPlot::slotSatelliteToggled);
  connect(plotCanvas, &zebPlotCanvas::pointed, this, &zebCorrectionPlot::slotPointed);
  // Each changed tick emits itemChanged, so slotSatelliteToggled keeps view.hidden in step. Only
  // the satellites now listed are affected.
  auto tickAll = [this](bool ticked) {
    for (int i = 0; i < satelliteList->count(); ++i)
      satelliteList->item(i)->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
  };
  connect(all, &QPushButton::clicked, this, [tickAll] { tickAll(true); });
  connect(none, &QPushButton::clicked, this, [tickAll] { tickAll(false); });
}

// Counts the shown tracks before and after the append, because a rebuild clears the list and with
// it the user's selection. It is done only when the number has changed.
void zebCorrectionPlot::slotNewSummary(const t_engineSummary& summary) {
  const std::size_t shown = history.tracks(view.stream, view.system).size();
  history.append(summary);
  if (history.tracks(view.stream, view.system).size() != shown) fillSatelliteList();
  scheduleRepaint();
}

// Keeps the shown stream selected if it is still in the list, else takes the first entry. With
// stream 3 shown and only 1 and 2 given, findData returns -1 and stream 1 is selected.
void zebCorrectionPlot::setStreams(const QList<QPair<int, QString>>& streams) {
  const int shown = view.stream;
  {
    // Clearing and adding items would emit currentIndexChanged and switch the view to entries of a
    // half-filled box.
    const QSignalBlocker blocker(streamChoice);
    streamChoice->clear();
    for (const auto& [index, mountpoint] : streams)
      streamChoice->addItem(mountpoint.isEmpty()
                                ? QStringLiteral("Stream %1").arg(index)
                                : QStringLiteral("Stream %1 (%2)").arg(index).arg(mountpoint),
                            index);
    streamChoice->setCurrentIndex(std::max(0, streamChoice->findData(shown)));
  }
  // The signals were blocked, so a real change of stream has to be passed on by hand. An empty box
  // gives 0, for which the history returns no tracks.
  if (streamChoice->currentData().toInt() != shown) slotViewChanged();
}

// While hidden, only remembers that something changed, so no timer runs for a plot nobody sees.
void zebCorrectionPlot::scheduleRepaint() {
  if (!isVisible()) {
    stale = true;
    return;
  }
  if (!repaintTimer.isActive()) repaintTimer.start();
}

void zebCorrectionPlot::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (stale) {
    stale = false;
    // The list is rebuilt along with the plot, since satellites may have come or gone in the
    // meantime.
    fillSatelliteList();
    plotCanvas->update();
  }
}

// Reads all three boxes afresh, whichever one changed. A box without a selection has index -1,
// which max turns into the first entry.
void zebCorrectionPlot::slotViewChanged() {
  view.stream = streamChoice->currentData().toInt();
  view.system = kSystems[std::max(0, systemChoice->currentIndex())];
  view.component = std::max(0, componentChoice->currentIndex());
  // The satellite under the pointer may not exist in the new view, so its highlight and text go.
  view.highlighted.clear();
  pointerLabel->clear();
  fillSatelliteList();
  plotCanvas->update();
}

// Rebuilds the list from the history and restores the ticks from view.hidden, so an unticked
// satellite stays unticked across rebuilds and changes of view. Without the blocker, setting up
// each item would call slotSatelliteToggled and request a repaint.
void zebCorrectionPlot::fillSatelliteList() {
  const QSignalBlocker blocker(satelliteList);
  satelliteList->clear();
  for (const auto* t : history.tracks(view.stream, view.system)) {
    auto* item = new QListWidgetItem(t->name, satelliteList);
    item->setData(Qt::DecorationRole, zebPlotCanvas::satelliteColour(t->system, t->number));
    item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setCheckState(view.hidden.contains(t->name) ? Qt::Unchecked : Qt::Checked);
  }
}

// The item's text is the track name and serves as the key in view.hidden. Names begin with the
// system letter, so satellites of different systems do not collide.
void zebCorrectionPlot::slotSatelliteToggled(QListWidgetItem* item) {
  if (item->checkState() == Qt::Checked)
    view.hidden.remove(item->text());
  else
    view.hidden.insert(item->text());
  plotCanvas->update();
}

// Repaints only when the satellite under the pointer changes, while the text follows every hit. An
// empty satellite name means that nothing was hit, and clears label and tooltip.
void zebCorrectionPlot::slotPointed(const t_plotHit& hit) {
  if (hit.satellite != view.highlighted) {
    view.highlighted = hit.satellite;
    plotCanvas->update();
  }
  if (hit.satellite.isEmpty()) {
    pointerLabel->clear();
    plotCanvas->setToolTip(QString());
    return;
  }
  // Splits the continuous time into week and seconds: 1356912000 s gives week 2243 and 345600 s.
  const int week = int(std::floor(hit.time / kSecondsPerWeek));
  const QString text =
      QStringLiteral("%1  %2 m  at %3 GPS  IOD %4")
          .arg(hit.satellite)
          .arg(hit.value, 0, 'f', 3)
          .arg(fromGpsWeekSeconds(week, hit.time - week * kSecondsPerWeek)
                   .toString(QStringLiteral("hh:mm:ss")))
          .arg(hit.iod);
  pointerLabel->setText(text);
  plotCanvas->setToolTip(text);
}
