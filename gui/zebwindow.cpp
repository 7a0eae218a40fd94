#include "zebwindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFont>
#include <QFontDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMutexLocker>
#include <QSpinBox>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTextCursor>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWhatsThis>

#include "enginecore.h"
#include "settings.h"
#include "status.h"
#include "zeb.h"
#include "zebaboutdlg.h"
#include "zebcorrectionplot.h"
#include "zebflowchartdlg.h"
#include "zebhlpdlg.h"
#include "zeboptiontabs.h"
#include "zebresources.h"
#include "zebstatusview.h"
#include "zebstreamlist.h"

namespace {

constexpr int kLogCharacters = 10000;  // the log view keeps the newest characters
constexpr int kStopWaitMs = 100;       // wait for the engine thread at Stop
bool isSecretKey(const QString& key) { return zebSettings::secretKeys().contains(key); }

int wwOf(const QFont& font) {
  return qMax(1, QFontMetrics(font).horizontalAdvance(QLatin1Char('w')));
}

// At most 20 ww high, and no higher than the page shown needs, so that in a
// small window the height it leaves goes to the status and the plot below.
void fitTabsHeight(QTabWidget* tabs, int ww) {
  int tallest = 0;
  for (int i = 0; i < tabs->count(); ++i)
    tallest = qMax(tallest, tabs->widget(i)->sizeHint().height());
  const QWidget* page = tabs->currentWidget();
  const int need = page ? tabs->sizeHint().height() - tallest + page->sizeHint().height() : 20 * ww;
  tabs->setMaximumHeight(qMin(20 * ww, need));
}

}  // namespace

zebWindow::zebWindow(QWidget* parent) : QMainWindow(parent) {
  zebInitResources();

  // 1. Application font from the store; a description that does not parse
  //    leaves the platform default.
  const QString fontText = zebSettings::readText(QStringLiteral("font"));
  QFont storedFont;
  if (!fontText.isEmpty() && storedFont.fromString(fontText)) QApplication::setFont(storedFont);

  // 2. Title and icon; the minimum size follows in applySizes.
  setWindowTitle(QStringLiteral("Zebster (ZEB) Version 1.0"));
  setWindowIcon(QIcon(QStringLiteral(":ntrip-logo.png")));

  // 3. Actions, menus, tool bar.
  helpAction = new QAction(QStringLiteral("&Help Contents"), this);
  connect(helpAction, &QAction::triggered, this, &zebWindow::slotHelp);
  aboutAction = new QAction(QStringLiteral("&About ZEB"), this);
  connect(aboutAction, &QAction::triggered, this, &zebWindow::slotAbout);
  flowchartAction = new QAction(QStringLiteral("&Flow Chart"), this);
  connect(flowchartAction, &QAction::triggered, this, &zebWindow::slotFlowchart);
  fontAction = new QAction(QStringLiteral("Select &Font"), this);
  connect(fontAction, &QAction::triggered, this, &zebWindow::slotFontSel);
  saveAction = new QAction(QStringLiteral("&Save Options"), this);
  connect(saveAction, &QAction::triggered, this, &zebWindow::slotSaveOptions);
  quitAction = new QAction(QStringLiteral("&Quit"), this);
  connect(quitAction, &QAction::triggered, this, &QWidget::close);
  // No shortcut of its own: Shift+F1 on a focused control shows that
  // control's help (the toolkit's standard behaviour).
  whatsThisAction = new QAction(QStringLiteral("Help=Shift+F1"), this);
  connect(whatsThisAction, &QAction::triggered, this, &zebWindow::slotWhatsThis);
  startAction = new QAction(QStringLiteral("Sta&rt"), this);
  connect(startAction, &QAction::triggered, this, &zebWindow::slotStart);
  stopAction = new QAction(QStringLiteral("Sto&p"), this);
  connect(stopAction, &QAction::triggered, this, &zebWindow::slotStop);
  stopAction->setEnabled(false);
  buildMenus();
  buildToolBar();

  // 4.-7. Options, tab pages, log view and status; central layout.
  central = new QWidget(this);
  tabs = new zebOptionTabs(central);
  streams = tabs->streamList();
  connect(tabs, &QTabWidget::currentChanged, this, [this] { fitTabsHeight(tabs, wwOf(font())); });
  loadOptions();

  logView = new QTextBrowser(central);
  logView->setObjectName(QStringLiteral("logView"));
  logView->setReadOnly(true);
  logView->setWhatsThis(QStringLiteral("Records of ZEB's activities are shown in the Log section."));

  buildStatus();
  buildMonitor();
  // The plot offers the streams of the list.
  const auto offerStreams = [this] { correctionPlot->setStreams(streams->streams()); };
  connect(streams, &zebStreamList::streamsChanged, this, offerStreams);
  offerStreams();

  auto* layout = new QVBoxLayout(central);
  layout->addWidget(tabs);
  layout->addWidget(monitorTabs, 3);
  layout->addWidget(logView, 1);
  layout->addWidget(statusGroup);
  setCentralWidget(central);

  // The widgets learn of a new application font through events still to
  // come; the sizes follow the font the window is about to have.
  const QFont windowFont = QApplication::font(this);
  applySizes(windowFont);

  // At 77 ww the eight tab labels do not fit side by side, and the tab bar
  // offers its scroll buttons; the window opens wide enough to show them all.
  const QFontMetrics metrics(windowFont);
  const int tabSpace = style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, tabs->tabBar());
  int labels = 0;
  for (int i = 0; i < tabs->count(); ++i)
    labels += metrics.horizontalAdvance(tabs->tabText(i).replace(QStringLiteral("&&"),
                                                                 QStringLiteral("&"))) +
              tabSpace;
  const int ww = wwOf(windowFont);
  resize(qMax(77 * ww, labels + 4 * ww), 65 * ww);
}

zebWindow::~zebWindow() {
  // Never delete a thread that still runs: ask, then wait. Every wait of the
  // engine observes the request, so this returns promptly.
  if (engine) {
    engine->requestStop();
    engine->wait();
    engine.reset();
  }
  for (const QPointer<t_zeb>& stopping : retired) {
    if (!stopping) continue;
    stopping->requestStop();
    stopping->wait();
    delete stopping.data();
  }
}

void zebWindow::buildMenus() {
  fileMenu = menuBar()->addMenu(QStringLiteral("&File"));
  fileMenu->addAction(fontAction);
  fileMenu->addSeparator();
  fileMenu->addAction(saveAction);
  fileMenu->addSeparator();
  fileMenu->addAction(quitAction);

  helpMenu = menuBar()->addMenu(QStringLiteral("&Help"));
  helpMenu->addAction(helpAction);
  helpMenu->addAction(flowchartAction);
  helpMenu->addAction(aboutAction);
}

void zebWindow::buildToolBar() {
  auto* toolBar = new QToolBar(QStringLiteral("Run"), this);
  toolBar->setObjectName(QStringLiteral("toolBar"));
  addToolBar(Qt::BottomToolBarArea, toolBar);
  toolBar->setMovable(false);
  toolBar->addAction(startAction);
  toolBar->addAction(stopAction);
  toolBar->addWidget(new QLabel(QString(35, QLatin1Char(' '))));
  toolBar->addAction(whatsThisAction);
}

void zebWindow::buildStatus() {
  statusGroup = new QGroupBox(QStringLiteral("Status"), central);
  statusGroup->setObjectName(QStringLiteral("statusGroup"));
  auto* grid = new QGridLayout(statusGroup);

  struct Cell {
    const char* caption;
    const char* name;
    const char* captionHelp;
    const char* counterHelp;
    int row, column;
  };
  // In counter index order.
  const Cell cells[4] = {
      {"RINEX Ephemeris:", "ephBytes", "Status of incoming broadcast ephemeris.",
       "Status of incoming broadcast ephemeris.", 0, 0},
      {"Clocks & Orbits:", "clkBytes", "Status of incoming stream of clocks and orbits I.",
       "Status of incoming stream of clocks and orbits.", 1, 0},
      {"Ephemeris Corrections I:", "outBytes1", "Status of outgoing stream to NTRIP broadcaster I.",
       "Status of outgoing stream to NTRIP broadcaster.", 0, 2},
      {"Ephemeris Corrections II:", "outBytes2",
       "Status of outgoing stream to NTRIP broadcaster II.",
       "Status of outgoing stream to NTRIP broadcaster II.", 1, 2},
  };
  for (int i = 0; i < 4; ++i) {
    const Cell& c = cells[i];
    captionLabels[i] = new QLabel(QString::fromLatin1(c.caption), statusGroup);
    captionLabels[i]->setWhatsThis(QString::fromLatin1(c.captionHelp));
    counterLabels[i] = new QLabel(QStringLiteral("0 byte(s)"), statusGroup);
    counterLabels[i]->setObjectName(QString::fromLatin1(c.name));
    counterLabels[i]->setWhatsThis(QString::fromLatin1(c.counterHelp));
    grid->addWidget(captionLabels[i], c.row, c.column);
    grid->addWidget(counterLabels[i], c.row, c.column + 1);
  }
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
}

// Below the option tabs: the live status of the streams and the plot.
void zebWindow::buildMonitor() {
  qRegisterMetaType<t_engineSummary>();
  monitorTabs = new QTabWidget(central);
  monitorTabs->setObjectName(QStringLiteral("monitorTabs"));
  statusView = new zebStatusView;
  statusView->setObjectName(QStringLiteral("statusView"));
  correctionPlot = new zebCorrectionPlot;
  correctionPlot->setObjectName(QStringLiteral("correctionPlot"));
  monitorTabs->addTab(statusView, QStringLiteral("Streams"));
  monitorTabs->addTab(correctionPlot, QStringLiteral("Correction plot"));
}

void zebWindow::slotNewSummary(const t_engineSummary& summary) {
  // A summary still queued from a run that was stopped is not shown.
  if (sender() && sender() != (engine ? static_cast<QObject*>(engine->core()) : nullptr)) return;
  statusView->slotNewSummary(summary);
  streams->showSummary(summary);
  correctionPlot->slotNewSummary(summary);
}

void zebWindow::loadOptions() {
  // Filled by the store's rules: texts as stored; the check box ticked only
  // at 2; lists by exact, case-sensitive lookup, else their first entry;
  // spin boxes clamp to their range.
  for (const QString& key : zebSettings::optionKeys() + zebSettings::addedOptionKeys()) {
    QWidget* control = findChild<QWidget*>(key);
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
      edit->setText(isSecretKey(key) ? zebSettings::readSecret(key) : zebSettings::readText(key));
    } else if (auto* check = qobject_cast<QCheckBox*>(control)) {
      check->setCheckState(zebSettings::readInt(key) == Qt::Checked ? Qt::Checked : Qt::Unchecked);
    } else if (auto* list = qobject_cast<QComboBox*>(control)) {
      const int found =
          list->findText(zebSettings::readText(key), Qt::MatchExactly | Qt::MatchCaseSensitive);
      list->setCurrentIndex(found >= 0 ? found : 0);
    } else if (auto* box = qobject_cast<QSpinBox*>(control)) {
      // Fields whose default is not 0 show it while their key is absent.
      const QVariant absent = box->property(kAbsentValue);
      if (absent.isValid() && zebSettings::readText(key).isEmpty())
        box->setValue(absent.toInt());
      else
        box->setValue(zebSettings::readInt(key));
    }
  }
  streams->load();
}

QList<QPair<QString, QVariant>> zebWindow::optionValues() const {
  // The keys of streams 1 and 2 where they have always been; those of the
  // other streams and the overrides that are set after every other key.
  QList<QPair<QString, QVariant>> streamValues = streams->values();
  QList<QPair<QString, QVariant>> values;
  for (const QString& key : zebSettings::optionKeys() + zebSettings::addedOptionKeys()) {
    if (zebStreamList::isStreamKey(key)) {
      for (auto it = streamValues.begin(); it != streamValues.end(); ++it)
        if (it->first == key) {
          values.append(*it);
          streamValues.erase(it);
          break;
        }
      continue;
    }
    const QWidget* control = findChild<QWidget*>(key);
    QVariant value;
    if (auto* edit = qobject_cast<const QLineEdit*>(control))
      value = edit->text();
    else if (auto* check = qobject_cast<const QCheckBox*>(control))
      value = int(check->checkState());
    else if (auto* list = qobject_cast<const QComboBox*>(control))
      value = list->currentText();
    else if (auto* box = qobject_cast<const QSpinBox*>(control))
      value = box->value();
    values.append({key, value});
  }
  return values + streamValues;
}

void zebWindow::applySizes(const QFont& font) {
  const int ww = wwOf(font);
  setMinimumSize(77 * ww, 65 * ww);
  tabs->applySizes(ww);
  fitTabsHeight(tabs, ww);
}

void zebWindow::slotMessage(const QByteArray msg) {
  QString text = logView->toPlainText();
  text += QLatin1Char('\n');
  text += QDateTime::currentDateTimeUtc().toString(QStringLiteral("yy-MM-dd hh:mm:ss "));
  text += QString::fromLocal8Bit(msg.constData(), int(qstrnlen(msg.constData(), msg.size())));
  if (text.size() > kLogCharacters) {
    text = text.right(kLogCharacters);
    if (text.at(0).isLowSurrogate()) text.remove(0, 1);  // never half a character
  }
  logView->clear();
  logView->setPlainText(text);
  logView->moveCursor(QTextCursor::End);
  logView->ensureCursorVisible();
}

void zebWindow::slotError(const QByteArray msg) {
  slotMessage(msg);
  stopEngine();
}

void zebWindow::slotHelp() { new zebHlpDlg(nullptr, QStringLiteral(":zebhelp.html")); }

void zebWindow::slotAbout() { new zebAboutDlg(nullptr); }

void zebWindow::slotFlowchart() { new zebFlowchartDlg(nullptr); }

void zebWindow::slotFontSel() {
  bool ok = false;
  const QFont chosen = QFontDialog::getFont(&ok, font(), this);
  if (!ok) return;
  zebSettings::writeValue(QStringLiteral("font"), chosen.toString());
  QApplication::setFont(chosen);
  applySizes(chosen);
}

void zebWindow::slotSaveOptions() {
  for (const auto& [key, value] : optionValues()) {
    if (isSecretKey(key))
      zebSettings::writeSecret(key, value.toString());
    else
      zebSettings::writeValue(key, value);
  }
  // A removed stream leaves neither keys nor a password behind.
  for (const QString& key : streams->droppedSecrets()) zebSettings::writeSecret(key, QString());
  zebSettings::removeValues(streams->absentKeys());
  streams->saved();
}

void zebWindow::slotWhatsThis() { QWhatsThis::enterWhatsThisMode(); }

void zebWindow::slotStart() {
  if (engine || !startAction->isEnabled()) return;
  // Neither Start nor Stop while saving: the credential store may run a
  // nested event loop, in which a second Start or an early Stop could land.
  startAction->setEnabled(false);
  slotSaveOptions();
  engine = std::make_unique<t_zeb>(nullptr);
  connect(engine->core(), &t_engineCore::newMessage, this, &zebWindow::slotMessage);
  connect(engine->core(), &t_engineCore::error, this, &zebWindow::slotError);
  connect(engine->core(), &t_engineCore::newEphBytes, this, &zebWindow::slotEphBytes);
  connect(engine->core(), &t_engineCore::newClkBytes, this, &zebWindow::slotClkBytes);
  connect(engine->core(), &t_engineCore::newOutBytes, this, &zebWindow::slotOutBytes);
  connect(engine->core(), &t_engineCore::newSummary, this, &zebWindow::slotNewSummary);
  engine->start(QThread::InheritPriority);
  stopAction->setEnabled(true);
}

void zebWindow::slotStop() {
  if (ask(QStringLiteral("Stop"), QStringLiteral("Do you want to stop?"),
          QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
    stopEngine();
}

void zebWindow::stopEngine() {
  startAction->setEnabled(true);
  stopAction->setEnabled(false);
  if (!engine) return;

  t_zeb* stopping = engine.release();
  retired.removeAll(nullptr);
  retired.append(stopping);
  // A late error line of this engine is still shown, but must not stop a
  // run started after it.
  disconnect(stopping->core(), &t_engineCore::error, this, &zebWindow::slotError);
  connect(stopping->core(), &t_engineCore::error, this, &zebWindow::slotMessage);
  // Its last summaries would show states of a run that has ended.
  disconnect(stopping->core(), &t_engineCore::newSummary, this, &zebWindow::slotNewSummary);
  statusView->showStopped();
  streams->showStopped();
  // Released on the event loop, never here: this may run inside the
  // engine's own signal emission (an error line), and never before its
  // thread has ended.
  connect(stopping, &QThread::finished, stopping, &QObject::deleteLater);
  stopping->requestStop();
  if (stopping->wait(kStopWaitMs)) stopping->deleteLater();
}

void zebWindow::slotEphBytes(int count) { addToCounter(0, count); }

void zebWindow::slotClkBytes(int count) { addToCounter(1, count); }

void zebWindow::slotOutBytes(int index, int count) {
  if (index >= 1 && index <= zebSettings::kMaxStreams) addToCounter(1 + index, count);
}

void zebWindow::addToCounter(int index, int count) {
  if (index < 0 || index >= int(counters.size())) return;
  QMutexLocker lock(&counterMutex);
  double& total = counters[size_t(index)];
  total += count;
  const QString text = zebStatusView::byteText(total);
  if (index < int(counterLabels.size())) counterLabels[size_t(index)]->setText(text);
  if (index >= 2) streams->showSent(index - 1, text);
}

void zebWindow::closeEvent(QCloseEvent* event) {
  // Only Yes and No close; Cancel, or a box closed without an answer, keeps
  // the window (and a running engine) as it is.
  const QMessageBox::StandardButton answer =
      ask(QStringLiteral("Close"), QStringLiteral("Save Options?"),
          QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  if (answer != QMessageBox::Yes && answer != QMessageBox::No) {
    event->ignore();
    return;
  }
  if (answer == QMessageBox::Yes) slotSaveOptions();
  event->accept();
}

QMessageBox::StandardButton zebWindow::ask(const QString& title, const QString& text,
                                           QMessageBox::StandardButtons buttons) {
  return QMessageBox::question(this, title, text, buttons);
}
