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
#include "zebresources.h"
#include "zebstatusview.h"

namespace {

constexpr int kLogCharacters = 10000;  // the log view keeps the newest characters
constexpr int kStopWaitMs = 100;       // wait for the engine thread at Stop
// Property of a spin box: the value it shows while its key is absent.
constexpr char kAbsentValue[] = "zebAbsentValue";

QStringList referenceSystems() { return {QStringLiteral("IGS05"), QStringLiteral("ETRF2000")}; }

QStringList intervals() {
  return {QStringLiteral("1 min"),  QStringLiteral("2 min"),  QStringLiteral("5 min"),
          QStringLiteral("10 min"), QStringLiteral("15 min"), QStringLiteral("30 min"),
          QStringLiteral("1 hour"), QStringLiteral("1 day")};
}

bool isSecretKey(const QString& key) { return zebSettings::secretKeys().contains(key); }

int wwOf(const QFont& font) {
  return qMax(1, QFontMetrics(font).horizontalAdvance(QLatin1Char('w')));
}

QLabel* rightAligned(const QString& text) {
  auto* label = new QLabel(text);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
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
  buildTabs();
  loadOptions();

  logView = new QTextBrowser(central);
  logView->setObjectName(QStringLiteral("logView"));
  logView->setReadOnly(true);
  logView->setWhatsThis(QStringLiteral("Records of ZEB's activities are shown in the Log section."));

  buildStatus();
  buildMonitor();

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

QLineEdit* zebWindow::newLineEdit(const QString& key, const QString& whatsThis, int maxWw) {
  auto* edit = new QLineEdit(this);
  edit->setObjectName(key);
  edit->setWhatsThis(whatsThis);
  if (maxWw > 0) maxWidthsWw.emplace_back(edit, maxWw);
  return edit;
}

QGridLayout* zebWindow::newPage(const QString& label) {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  tabs->addTab(page, label);
  pageGrids.push_back(grid);
  return grid;
}

void zebWindow::buildTabs() {
  tabs = new QTabWidget(central);
  tabs->setObjectName(QStringLiteral("tabs"));
  const auto left = Qt::AlignLeft;

  // Controls, with their what's-this help.
  QLineEdit* proxyHost = newLineEdit(
      QStringLiteral("proxyHost"),
      QStringLiteral(
          "<p>You may need to send all connections of ZEB through a proxy server when you work "
          "inside a protected local area network (LAN), where a firewall stands between you and "
          "the Internet. Enter the IP address or host name of your proxy server and its port "
          "number; your network administrator knows them, and your web browser's connection "
          "settings usually show them. Leave both fields empty when no proxy is needed.</p>"
          "<p>Note that streaming of clock and orbit corrections may be blocked inside such a "
          "network. Ask your administrator for a TCP relay to the NTRIP broadcasters in that "
          "case, or run ZEB on a computer outside the protected network.</p>"));
  QLineEdit* proxyPort = newLineEdit(
      QStringLiteral("proxyPort"),
      QStringLiteral("<p>Enter your proxy server port number in case one is operated in front of "
                     "ZEB.</p>"),
      9);
  QLineEdit* logFile = newLineEdit(
      QStringLiteral("logFile"),
      QStringLiteral("<p>Records of ZEB activities are shown in the Log section on the bottom of "
                     "this window. They can be saved into a file when a valid path is specified "
                     "in the 'Logfile (full path)' field.</p>"));
  auto* fileAppend = new QCheckBox(this);
  fileAppend->setObjectName(QStringLiteral("fileAppend"));
  fileAppend->setWhatsThis(QStringLiteral(
      "<p>When ZEB is started, new files are created by default and any existing files with the "
      "same name will be overwritten. However, users might want to append already existing files "
      "following a restart of ZEB, a system crash or when ZEB crashed. Tick 'Append files' to "
      "continue with existing files and keep what has been recorded so far.</p>"));

  QLineEdit* ephHost = newLineEdit(
      QStringLiteral("ephHost"),
      QStringLiteral("ZEB reads Broadcast Ephemeris in RINEX Version 3 Navigation file format "
                     "from an IP address. Specify the host IP e.g. of a Kodal installation "
                     "providing this information."));
  QLineEdit* ephPort = newLineEdit(
      QStringLiteral("ephPort"),
      QStringLiteral("ZEB reads Broadcast Ephemeris in RINEX Version 3 Navigation file format "
                     "from an IP address. Specify the IP port e.g. of a Kodal installation "
                     "providing this information."),
      9);
  QLineEdit* ephEcho = newLineEdit(
      QStringLiteral("ephEcho"),
      QStringLiteral("Specify the full path to a file where incoming Broadcast Ephemeris are "
                     "saved. Beware that the size of this file can rapidly increase. Default is "
                     "an empty option field meaning that incoming Broadcast Ephemeris are not "
                     "saved."));

  QLineEdit* clkPort = newLineEdit(
      QStringLiteral("clkPort"),
      QStringLiteral("ZEB reads clocks and orbits referring to the IGS system (X,Y,Z, ECEF) in "
                     "SP3 format from an IP port. Specify a local IP port e.g. of a real-time "
                     "GNSS engine installation providing this information."),
      9);
  QLineEdit* inpEcho = newLineEdit(
      QStringLiteral("inpEcho"),
      QStringLiteral("Specify the full path to a file where incoming clocks and orbits are saved. "
                     "Beware that the size of this file can rapidly increase. Default is an empty "
                     "option field meaning that incoming clocks and orbits are not saved."));
  QLineEdit* clkAllow = newLineEdit(
      QStringLiteral("clkAllow"),
      QStringLiteral(
          "<p>Specify who may send clocks and orbits to the listening port: a comma-separated "
          "list of IP addresses or subnets in CIDR notation, e.g. '192.168.1.20, 10.0.0.0/8', or "
          "'*' for any peer. Default is an empty option field meaning that only programs on this "
          "computer (loopback address) may connect.</p><p>A connection from any other peer is "
          "closed at once and logged with its address; it never replaces the current client. "
          "Open the port to other peers only in a network you trust: whoever feeds this port "
          "decides the corrections that ZEB broadcasts.</p>"));

  QLineEdit* outHost[2];
  QLineEdit* outPort[2];
  QLineEdit* mountpoint[2];
  QLineEdit* password[2];
  QComboBox* refSys[2];
  QLineEdit* outFile[2];
  QComboBox* ntripVersion[2];
  QLineEdit* user[2];
  QComboBox* tls[2];
  QLineEdit* tlsCaFile[2];
  const auto newChoice = [this](const QString& key, const QStringList& items, const QString& help) {
    auto* box = new QComboBox(this);
    box->setObjectName(key);
    box->addItems(items);
    box->setEditable(false);
    box->setWhatsThis(help);
    maxWidthsWw.emplace_back(box, 5);
    return box;
  };
  for (int i = 0; i < 2; ++i) {
    const QString n = QString::number(i + 1);
    outHost[i] = newLineEdit(
        QStringLiteral("outHost") + n,
        QStringLiteral("ZEB can stream clock and orbit corrections to Broadcast Ephemeris in RTCM "
                       "Version 3 format. Specify the host IP of an NTRIP Broadcaster to upload "
                       "the stream. An empty option field means that you don't want to upload "
                       "corrections."));
    outPort[i] = newLineEdit(
        QStringLiteral("outPort") + n,
        QStringLiteral("Specify the IP port of an NTRIP Broadcaster to upload the stream. Default "
                       "is port 80."),
        9);
    mountpoint[i] = newLineEdit(
        QStringLiteral("mountpoint_") + n,
        QStringLiteral("Specify the mounpoint for stream upload to an NTRIP Broadcaster."), 12);
    password[i] = newLineEdit(
        QStringLiteral("password") + n,
        QStringLiteral("Specify the stream upload password protecting the mounpoint on an NTRIP "
                       "Broadcaster."),
        9);
    password[i]->setEchoMode(QLineEdit::Password);
    refSys[i] = new QComboBox(this);
    refSys[i]->setObjectName(QStringLiteral("refSys_") + n);
    refSys[i]->addItems(referenceSystems());
    refSys[i]->setEditable(false);
    refSys[i]->setWhatsThis(QStringLiteral(
        "Select the target reference system for outgoing clock and orbit corrections."));
    maxWidthsWw.emplace_back(refSys[i], 12);
    outFile[i] = newLineEdit(
        QStringLiteral("outFile_") + n,
        QStringLiteral("Specify the full path to a file where outgoing clock and orbit corrections "
                       "to Broadcast Ephemeris are saved. Beware that the size of this file can "
                       "rapidly increase. Default is an empty option field meaning that outgoing "
                       "corrections are not saved."));
    ntripVersion[i] = newChoice(
        QStringLiteral("ntripVersion_") + n, {QStringLiteral("1"), QStringLiteral("2")},
        QStringLiteral("<p>Select the NTRIP version of the stream upload.</p><p>'1' (default) "
                       "sends an NTRIP 1.0 SOURCE request with the password. '2' sends an NTRIP "
                       "2.0 HTTP POST request with the user name and password (Basic "
                       "authentication) and uploads each epoch as one HTTP chunk.</p>"));
    user[i] = newLineEdit(
        QStringLiteral("user_") + n,
        QStringLiteral("Specify the user name for an NTRIP 2.0 stream upload. The password is the "
                       "one of the Password field. NTRIP 1.0 uploads use no user name."),
        9);
    tls[i] = newChoice(
        QStringLiteral("tls_") + n, {QStringLiteral("0"), QStringLiteral("1")},
        QStringLiteral("<p>Select '1' to upload through an encrypted TLS connection (TLS 1.2 or "
                       "newer). The caster's certificate must be valid for its host name and "
                       "trusted by the system's certificate store or the CA file; otherwise the "
                       "attempt ends with a log line that says why. There is no fallback to an "
                       "unencrypted connection. Default '0' means plain TCP.</p>"));
    tlsCaFile[i] = newLineEdit(
        QStringLiteral("tlsCaFile_") + n,
        QStringLiteral("Specify the full path to a PEM file of extra trusted certificates, for a "
                       "caster whose certificate comes from a private certificate authority. "
                       "Default is an empty option field meaning that only the system's "
                       "certificate store is trusted."));
  }

  QLineEdit* rnxPath = newLineEdit(
      QStringLiteral("rnxPath"),
      QStringLiteral("Specify the path for saving the generated clock corrections as Clock RINEX "
                     "files. If the specified directory does not exist, ZEB will not create "
                     "Clock RINEX files."));
  auto* rnxIntr = new QComboBox(this);
  rnxIntr->setObjectName(QStringLiteral("rnxIntr"));
  rnxIntr->setWhatsThis(QStringLiteral("Select the length of the Clock RINEX file."));
  auto* rnxSampl = new QSpinBox(this);
  rnxSampl->setObjectName(QStringLiteral("rnxSampl"));
  rnxSampl->setRange(0, 60);
  rnxSampl->setSingleStep(5);
  rnxSampl->setWhatsThis(QStringLiteral(
      "Select the Clock RINEX file sampling interval in seconds. A value of zero '0' tells ZEB to "
      "store all available samples into Clock RINEX files."));

  QLineEdit* sp3Path = newLineEdit(
      QStringLiteral("sp3Path"),
      QStringLiteral("Specify the path for saving the generated orbit corrections as SP3 orbit "
                     "files. If the specified directory does not exist, ZEB will not create SP3 "
                     "orbit files."));
  auto* sp3Intr = new QComboBox(this);
  sp3Intr->setObjectName(QStringLiteral("sp3Intr"));
  sp3Intr->setWhatsThis(QStringLiteral("Select the length of the SP3 orbit file."));
  auto* sp3Sampl = new QSpinBox(this);
  sp3Sampl->setObjectName(QStringLiteral("sp3Sampl"));
  sp3Sampl->setRange(0, 900);
  sp3Sampl->setSingleStep(60);
  sp3Sampl->setWhatsThis(QStringLiteral(
      "Select the SP3 orbit file sampling interval in seconds. A value of zero '0' tells ZEB to "
      "store all available samples into SP3 orbit files."));

  for (QComboBox* list : {rnxIntr, sp3Intr}) {
    list->addItems(intervals());
    list->setEditable(false);
    maxWidthsWw.emplace_back(list, 9);
  }
  for (QSpinBox* box : {rnxSampl, sp3Sampl}) {
    box->setSuffix(QStringLiteral(" sec"));
    maxWidthsWw.emplace_back(box, 9);
  }

  // Pages, in tab order.
  QGridLayout* g = newPage(QStringLiteral("Proxy"));
  g->addWidget(new QLabel(QStringLiteral("Host")), 0, 0);
  g->addWidget(proxyHost, 0, 1);
  g->addWidget(new QLabel(QStringLiteral("Port")), 1, 0);
  g->addWidget(proxyPort, 1, 1, left);
  g->addWidget(new QLabel(QStringLiteral(
                   "Settings for the proxy in protected networks, leave boxes blank if none.")),
               2, 0, 1, 2, left);
  g->addWidget(new QLabel(QStringLiteral("    ")), 3, 0);

  g = newPage(QStringLiteral("General"));
  g->addWidget(new QLabel(QStringLiteral("Logfile (full path)")), 0, 0);
  g->addWidget(logFile, 0, 1);
  g->addWidget(new QLabel(QStringLiteral("Append files")), 1, 0);
  g->addWidget(fileAppend, 1, 1);
  g->addWidget(new QLabel(QStringLiteral("General settings for logfile and file handling.")), 2,
               0, 1, 2, left);
  g->addWidget(new QLabel(QStringLiteral("    ")), 3, 0);

  g = newPage(QStringLiteral("RINEX Ephemeris"));
  g->addWidget(new QLabel(QStringLiteral("Host")), 0, 0);
  g->addWidget(ephHost, 0, 1);
  g->addWidget(new QLabel(QStringLiteral("Port")), 1, 0);
  g->addWidget(ephPort, 1, 1, left);
  g->addWidget(new QLabel(QStringLiteral("Save (full path)")), 2, 0);
  g->addWidget(ephEcho, 2, 1);
  g->addWidget(new QLabel(QStringLiteral(
                   "Read broadcast ephemeris in RINEX Version 3 Navigation format.")),
               3, 0, 1, 2, left);

  g = newPage(QStringLiteral("Clocks && Orbits"));
  g->addWidget(new QLabel(QStringLiteral("Listening port")), 0, 0);
  g->addWidget(clkPort, 0, 1, left);
  g->addWidget(new QLabel(QStringLiteral("Save (full path)")), 1, 0);
  g->addWidget(inpEcho, 1, 1);
  g->addWidget(new QLabel(QStringLiteral("Allowed peers")), 2, 0);
  g->addWidget(clkAllow, 2, 1);
  g->addWidget(new QLabel(QStringLiteral("Read clocks and orbits in SP3 format.")), 3, 0, 1, 2,
               left);
  g->addWidget(new QLabel, 4, 0);

  for (int i = 0; i < 2; ++i) {
    g = newPage(i == 0 ? QStringLiteral("Ephemeris Corrections I")
                       : QStringLiteral("Ephemeris Corrections II"));
    g->addWidget(new QLabel(QStringLiteral("Host")), 0, 0);
    g->addWidget(outHost[i], 0, 1, 1, 3);
    g->addWidget(rightAligned(QStringLiteral("Port")), 0, 4);
    g->addWidget(outPort[i], 0, 5, left);
    g->addWidget(new QLabel(QStringLiteral("Mountpoint")), 1, 0);
    g->addWidget(mountpoint[i], 1, 1, left);
    g->addWidget(rightAligned(QStringLiteral("Password")), 1, 2);
    g->addWidget(password[i], 1, 3, left);
    g->addWidget(new QLabel(QStringLiteral(" ")), 1, 4);
    g->addWidget(new QLabel(QStringLiteral(" ")), 1, 5);
    g->addWidget(new QLabel(QStringLiteral("System")), 2, 0);
    g->addWidget(refSys[i], 2, 1, left);
    g->addWidget(rightAligned(QStringLiteral("Save (full path)")), 2, 2);
    g->addWidget(outFile[i], 2, 3, 1, 10);
    g->addWidget(new QLabel(QStringLiteral("NTRIP")), 3, 0);
    g->addWidget(ntripVersion[i], 3, 1, left);
    g->addWidget(rightAligned(QStringLiteral("User")), 3, 2);
    g->addWidget(user[i], 3, 3, left);
    g->addWidget(rightAligned(QStringLiteral("TLS")), 3, 4);
    g->addWidget(tls[i], 3, 5, left);
    g->addWidget(new QLabel(QStringLiteral("CA file")), 4, 0);
    g->addWidget(tlsCaFile[i], 4, 1, 1, 10);
    g->addWidget(new QLabel(QStringLiteral("Produce broadcast ephemeris corrections, upload to "
                                           "caster, reference system, local storage.")),
                 5, 0, 1, 10);
  }

  g = newPage(QStringLiteral("RINEX Clocks "));
  g->addWidget(new QLabel(QStringLiteral("Directory")), 0, 0);
  g->addWidget(rnxPath, 0, 1);
  g->addWidget(new QLabel(QStringLiteral("Interval")), 1, 0);
  g->addWidget(rnxIntr, 1, 1, left);
  g->addWidget(new QLabel(QStringLiteral("Sampling")), 2, 0);
  g->addWidget(rnxSampl, 2, 1, left);
  g->addWidget(new QLabel(QStringLiteral("Save clock corrections in Clock RINEX file format.")),
               3, 0, 1, 2, left);

  g = newPage(QStringLiteral("SP3 Orbits"));
  g->addWidget(new QLabel(QStringLiteral("Directory")), 0, 0);
  g->addWidget(sp3Path, 0, 1);
  g->addWidget(new QLabel(QStringLiteral("Interval")), 1, 0);
  g->addWidget(sp3Intr, 1, 1, left);
  g->addWidget(new QLabel(QStringLiteral("Sampling")), 2, 0);
  g->addWidget(sp3Sampl, 2, 1, left);
  g->addWidget(new QLabel(QStringLiteral("Save orbit corrections in SP3 file format.")), 3, 0, 1,
               2, left);

  buildAddedFields();

  // Rows keep their natural height; spare height goes below the last row.
  for (QGridLayout* grid : pageGrids) grid->setRowStretch(grid->rowCount(), 1);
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

// Fields of the standard formats, the input timing and the metrics endpoint.
void zebWindow::buildAddedFields() {
  const auto left = Qt::AlignLeft;
  auto spinBox = [this](const char* key, int minimum, int maximum, int absent, const char* suffix,
                        const QString& whatsThis) {
    auto* box = new QSpinBox(this);
    box->setObjectName(QString::fromLatin1(key));
    box->setRange(minimum, maximum);
    box->setSuffix(QString::fromLatin1(suffix));
    box->setWhatsThis(whatsThis);
    if (absent != 0) box->setProperty(kAbsentValue, absent);
    maxWidthsWw.emplace_back(box, 10);
    return box;
  };

  for (int i = 0; i < 2; ++i) {
    auto* format = new QComboBox(this);
    format->setObjectName(QStringLiteral("format_%1").arg(i + 1));
    format->addItems({QStringLiteral("4056"), QStringLiteral("RTCM-SSR"),
                      QStringLiteral("IGS-SSR")});
    format->setEditable(false);
    format->setWhatsThis(QStringLiteral(
        "<p>Select the messages of this stream.</p><p>'4056' (the default): the proposed "
        "state-space messages 4056 (GPS) and 4057 (GLONASS), combined orbit and clock.</p>"
        "<p>'RTCM-SSR': the standard RTCM SSR messages 1060 (GPS), 1066 (GLONASS) and 1243 "
        "(Galileo), combined orbit and clock, referring to the satellite antenna phase centre "
        "(see 'ANTEX file' on the 'Standard SSR' tab), with URA messages 1061, 1067 and 1244 "
        "when 'URA' is set.</p><p>'IGS-SSR': the IGS SSR message 4076, combined orbit and "
        "clock (subtypes 23 GPS, 43 GLONASS, 63 Galileo), referring to the centre of mass, "
        "with URA subtypes 27, 47 and 67 when 'URA' is set.</p><p>Standard rovers decode only "
        "RTCM-SSR or IGS-SSR.</p>"));
    maxWidthsWw.emplace_back(format, 12);
    QGridLayout* g = pageGrids[size_t(4 + i)];
    g->addWidget(rightAligned(QStringLiteral("Format")), 1, 6);
    g->addWidget(format, 1, 7, left);
  }

  QSpinBox* ephTimeout = spinBox(
      "ephTimeout", 1, 86400, 600, " s",
      QStringLiteral("<p>Seconds without a single byte from the ephemeris server after which ZEB "
                     "closes the connection, logs it and connects again. 1 to 86400 s, default "
                     "600 s.</p>"));
  QGridLayout* g = pageGrids[2];
  g->addWidget(rightAligned(QStringLiteral("Timeout")), 1, 2);
  g->addWidget(ephTimeout, 1, 3, left);

  QSpinBox* clkSettle = spinBox(
      "clkSettle", 0, 1000, 10, " ms",
      QStringLiteral("<p>An epoch of clocks and orbits ends when the next epoch line arrives or "
                     "when the input has paused this long, so that an epoch split across network "
                     "packets is not cut in two. 0 to 1000 ms, default 10 ms; 0 ends the epoch "
                     "as soon as no more input is waiting.</p>"));
  g = pageGrids[3];
  g->addWidget(rightAligned(QStringLiteral("Settle time")), 0, 2);
  g->addWidget(clkSettle, 0, 3, left);

  QSpinBox* provider = spinBox(
      "ssrProvider", 0, 65535, 0, "",
      QStringLiteral("<p>SSR provider ID written into the header of every RTCM-SSR and IGS-SSR "
                     "message. 0 to 65535, default 0. With the solution ID it tells rovers "
                     "apart correction services.</p>"));
  QSpinBox* solution = spinBox(
      "ssrSolution", 0, 15, 0, "",
      QStringLiteral("<p>SSR solution ID written into the header of every RTCM-SSR and IGS-SSR "
                     "message: tells apart several solutions of one provider. 0 to 15, default "
                     "0.</p>"));
  QSpinBox* iod = spinBox(
      "ssrIod", 0, 15, 0, "",
      QStringLiteral("<p>IOD SSR written into the header of every RTCM-SSR and IGS-SSR message. "
                     "Change it when the source or the processing of the corrections changes, so "
                     "that rovers never combine corrections of different kinds. 0 to 15, default "
                     "0.</p>"));
  QSpinBox* ura = spinBox(
      "ssrUra", 0, 5466, 0, " mm",
      QStringLiteral("<p>User range accuracy in millimetres. When set, every epoch of the "
                     "RTCM-SSR and IGS-SSR streams also carries URA messages (1061, 1067, 1244, "
                     "or 4076 subtypes 27, 47, 67) with the index of the URA class that covers "
                     "this value. 0 to 5466 mm; 0 (the default, shown as 'off') sends no URA "
                     "messages.</p>"));
  ura->setSpecialValueText(QStringLiteral("off"));
  QLineEdit* antexFile = newLineEdit(
      QStringLiteral("antexFile"),
      QStringLiteral("<p>Specify the full path to the satellite antenna file (ANTEX 1.4). "
                     "RTCM-SSR corrections refer to the satellite antenna phase centre: ZEB adds "
                     "each satellite's ionosphere-free phase centre offset from this file. A "
                     "satellite without an entry valid at the epoch is left out of RTCM-SSR "
                     "streams, logged once. An RTCM-SSR stream needs the file: without a readable "
                     "one that stream is not started, with one log line that says why. 4056 and "
                     "IGS-SSR streams refer to the centre of mass and do not use the file. Default "
                     "is an empty option field.</p>"));
  QSpinBox* iodDelay = spinBox(
      "iodDelay", 0, 3600, 0, " s",
      QStringLiteral("<p>Seconds for which RTCM-SSR and IGS-SSR streams keep referring to a "
                     "satellite's previous broadcast set after a new one arrives, as long as the "
                     "previous set is still usable, so that rovers that have not decoded the new "
                     "set yet can still apply the corrections. 0 to 3600 s, default 0 (switch at "
                     "once); 60 s is common.</p>"));

  g = newPage(QStringLiteral("Standard SSR"));
  g->addWidget(new QLabel(QStringLiteral("Provider")), 0, 0);
  g->addWidget(provider, 0, 1, left);
  g->addWidget(rightAligned(QStringLiteral("Solution")), 0, 2);
  g->addWidget(solution, 0, 3, left);
  g->addWidget(rightAligned(QStringLiteral("IOD SSR")), 0, 4);
  g->addWidget(iod, 0, 5, left);
  g->addWidget(rightAligned(QStringLiteral("URA")), 0, 6);
  g->addWidget(ura, 0, 7, left);
  g->addWidget(new QLabel(QStringLiteral("ANTEX file")), 1, 0);
  g->addWidget(antexFile, 1, 1, 1, 7);
  g->addWidget(new QLabel(QStringLiteral("IOD hold-off")), 2, 0);
  g->addWidget(iodDelay, 2, 1, left);
  g->addWidget(new QLabel(QStringLiteral("Message header, accuracy, antenna offsets and IOD "
                                         "hold-off of the RTCM-SSR and IGS-SSR streams.")),
               3, 0, 1, 8, left);
  g->setColumnStretch(8, 1);

  QSpinBox* metricsPort = spinBox(
      "metricsPort", 0, 65535, 0, "",
      QStringLiteral("<p>TCP port of the metrics endpoint for monitoring tools: HTTP 'GET "
                     "/metrics' answers in the Prometheus text format with the counters and "
                     "states of the run (epochs, streams, satellites, ephemeris ages, memory). "
                     "0 (the default, shown as 'off') opens no port.</p>"));
  metricsPort->setSpecialValueText(QStringLiteral("off"));
  QLineEdit* metricsAllow = newLineEdit(
      QStringLiteral("metricsAllow"),
      QStringLiteral("<p>Specify who may read the metrics: a comma-separated list of IP addresses "
                     "or subnets in CIDR notation, e.g. '192.168.1.20, 10.0.0.0/8', or '*' for "
                     "any peer. Default is an empty option field meaning that only programs on "
                     "this computer (loopback address) may connect. A connection from any other "
                     "peer is closed at once and logged with its address.</p>"));
  g = newPage(QStringLiteral("Metrics"));
  g->addWidget(new QLabel(QStringLiteral("Port")), 0, 0);
  g->addWidget(metricsPort, 0, 1, left);
  g->addWidget(new QLabel(QStringLiteral("Allowed peers")), 1, 0);
  g->addWidget(metricsAllow, 1, 1);
  g->addWidget(new QLabel(QStringLiteral("Serve the counters and states of a run to monitoring "
                                         "tools (Prometheus text format).")),
               2, 0, 1, 2, left);

  buildEphemerisSourceFields();
  buildPreciseSourceFields();
}

// The NTRIP ephemeris sources: the first takes its caster from the 'RINEX
// Ephemeris' tab's host and port, the second has its own.
void zebWindow::buildEphemerisSourceFields() {
  const auto left = Qt::AlignLeft;
  QGridLayout* g = newPage(QStringLiteral("NTRIP Ephemeris"));
  const QStringList captions = {QStringLiteral("Source"),    QStringLiteral("Host"),
                                QStringLiteral("Port"),      QStringLiteral("Mountpoint"),
                                QStringLiteral("User"),      QStringLiteral("Password"),
                                QStringLiteral("Version"),   QStringLiteral("TLS"),
                                QStringLiteral("CA file")};
  for (int row = 0; row < captions.size(); ++row) g->addWidget(new QLabel(captions[row]), row + 1, 0);
  for (int i = 0; i < 2; ++i) {
    const QString prefix = i == 0 ? QStringLiteral("eph") : QStringLiteral("eph2");
    const QString which = i == 0 ? QStringLiteral("the first ephemeris source")
                                 : QStringLiteral("the second ephemeris source");
    const int column = 1 + i;
    g->addWidget(new QLabel(i == 0 ? QStringLiteral("First") : QStringLiteral("Second")), 0, column);
    auto choice = [this, &prefix](const char* name, const QStringList& items, const QString& help) {
      auto* box = new QComboBox(this);
      box->setObjectName(prefix + QLatin1String(name));
      box->addItems(items);
      box->setEditable(false);
      box->setWhatsThis(help);
      maxWidthsWw.emplace_back(box, 6);
      return box;
    };
    QStringList sources = {QStringLiteral("rinex"), QStringLiteral("ntrip")};
    if (i == 1) sources.prepend(QString());
    g->addWidget(
        choice("Source", sources,
               i == 0 ? QStringLiteral(
                            "<p>Where ZEB reads broadcast ephemeris. 'rinex' (the default): the "
                            "ephemeris server of the 'RINEX Ephemeris' tab, RINEX 3 navigation "
                            "records over TCP. 'ntrip': RTCM 3 messages 1019 (GPS), 1020 "
                            "(GLONASS), 1045 and 1046 (Galileo) from a mountpoint of an NTRIP "
                            "caster, as reference receivers and public ephemeris streams send "
                            "them; the caster is the host and port of the 'RINEX Ephemeris' tab. "
                            "Other messages of the mountpoint are skipped and counted.</p>")
                      : QStringLiteral(
                            "<p>A second ephemeris source for redundancy, read at the same time "
                            "as the first: both feed one table, so that one failing receiver or "
                            "caster loses nothing. A set that both deliver is kept once. Empty "
                            "(the default): no second source. 'rinex': a second ephemeris "
                            "server; 'ntrip': a second NTRIP mountpoint.</p>")),
        1, column, left);
    if (i == 1) {
      g->addWidget(newLineEdit(QStringLiteral("eph2Host"),
                               QStringLiteral("<p>Host of the ephemeris server or NTRIP caster "
                                              "of the second ephemeris source.</p>")),
                   2, column);
      g->addWidget(newLineEdit(QStringLiteral("eph2Port"),
                               QStringLiteral("<p>Port of the ephemeris server or NTRIP caster "
                                              "of the second ephemeris source, 1 to "
                                              "65535.</p>"),
                               9),
                   3, column, left);
    } else {
      g->addWidget(new QLabel(QStringLiteral("(RINEX Ephemeris tab)")), 2, column, 2, 1, left);
    }
    g->addWidget(newLineEdit(prefix + QStringLiteral("Mountpoint"),
                             QStringLiteral("<p>Mountpoint of the RTCM 3 ephemeris stream of %1 "
                                            "on the NTRIP caster, without the leading "
                                            "slash.</p>")
                                 .arg(which),
                             12),
                 4, column);
    g->addWidget(newLineEdit(prefix + QStringLiteral("User"),
                             QStringLiteral("<p>User name for the caster of %1 (Basic "
                                            "authentication). Empty: the request carries no "
                                            "credentials.</p>")
                                 .arg(which),
                             9),
                 5, column);
    QLineEdit* password = newLineEdit(
        prefix + QStringLiteral("Password"),
        QStringLiteral("<p>Password of the user for %1. It is kept in the system's credential "
                       "store where one is available, never shown in the log.</p>")
            .arg(which),
        9);
    password->setEchoMode(QLineEdit::Password);
    g->addWidget(password, 6, column);
    g->addWidget(choice("NtripVersion", {QStringLiteral("1"), QStringLiteral("2")},
                        QStringLiteral("<p>NTRIP version of the request. '1' (default): "
                                       "'GET /mountpoint HTTP/1.0', accepted on 'ICY 200 OK'. "
                                       "'2': 'GET /mountpoint HTTP/1.1' with 'Ntrip-Version: "
                                       "Ntrip/2.0', accepted on 'HTTP/1.1 200 OK' (and on 'ICY "
                                       "200 OK', which casters also answer); chunked bodies are "
                                       "decoded.</p>")),
                 7, column, left);
    g->addWidget(choice("Tls", {QStringLiteral("0"), QStringLiteral("1")},
                        QStringLiteral("<p>Select '1' to download through an encrypted TLS "
                                       "connection (TLS 1.2 or newer). The caster's certificate "
                                       "must be valid for its host name and trusted by the "
                                       "system's certificate store or the CA file. Default '0' "
                                       "means plain TCP.</p>")),
                 8, column, left);
    g->addWidget(newLineEdit(prefix + QStringLiteral("TlsCaFile"),
                             QStringLiteral("<p>Full path to a PEM file of extra trusted "
                                            "certificates for the caster of %1. Empty: only the "
                                            "system's certificate store is trusted.</p>")
                                 .arg(which)),
                 9, column);
  }
  g->addWidget(new QLabel(QStringLiteral("Read broadcast ephemeris as RTCM 3 messages from NTRIP "
                                         "casters, from one or two sources.")),
               10, 0, 1, 3, left);
}

// The precise source: the clock and orbit port, or an upstream state-space
// stream from an NTRIP caster.
void zebWindow::buildPreciseSourceFields() {
  const auto left = Qt::AlignLeft;
  QGridLayout* g = newPage(QStringLiteral("Precise NTRIP"));
  auto choice = [this](const QString& key, const QStringList& items, const QString& help) {
    auto* box = new QComboBox(this);
    box->setObjectName(key);
    box->addItems(items);
    box->setEditable(false);
    box->setWhatsThis(help);
    maxWidthsWw.emplace_back(box, 6);
    return box;
  };
  QLineEdit* password = newLineEdit(
      QStringLiteral("precisePassword"),
      QStringLiteral("<p>Password of the user for the upstream stream's caster. It is kept in "
                     "the system's credential store where one is available, never shown in the "
                     "log.</p>"),
      9);
  password->setEchoMode(QLineEdit::Password);
  const QList<QPair<QString, QWidget*>> rows = {
      {QStringLiteral("Source"),
       choice(QStringLiteral("preciseSource"), {QStringLiteral("port"), QStringLiteral("ntrip")},
              QStringLiteral(
                  "<p>Where ZEB takes precise orbits and clocks. 'port' (the default): the "
                  "clock and orbit stream on the port of the 'Clocks & Orbits' tab. "
                  "'ntrip': an analysis centre's state-space corrections (RTCM SSR 1057-1068 "
                  "and 1240-1245, or IGS SSR 4076) from a mountpoint of an NTRIP caster; ZEB "
                  "rebuilds the precise orbits and clocks from them and the broadcast ephemeris "
                  "sets they name, and serves them in every stream format, reference system "
                  "and file as it does with the port. Code and phase biases and the messages of "
                  "other systems are skipped and counted.</p>"))},
      {QStringLiteral("Host"),
       newLineEdit(QStringLiteral("preciseHost"),
                   QStringLiteral("<p>Host of the NTRIP caster of the upstream state-space "
                                  "stream.</p>"))},
      {QStringLiteral("Port"),
       newLineEdit(QStringLiteral("precisePort"),
                   QStringLiteral("<p>Port of that caster, 1 to 65535.</p>"), 9)},
      {QStringLiteral("Mountpoint"),
       newLineEdit(QStringLiteral("preciseMountpoint"),
                   QStringLiteral("<p>Mountpoint of the upstream stream on the caster, without "
                                  "the leading slash.</p>"),
                   12)},
      {QStringLiteral("User"),
       newLineEdit(QStringLiteral("preciseUser"),
                   QStringLiteral("<p>User name for the caster (Basic authentication). Empty: "
                                  "the request carries no credentials.</p>"),
                   9)},
      {QStringLiteral("Password"), password},
      {QStringLiteral("Version"),
       choice(QStringLiteral("preciseNtripVersion"), {QStringLiteral("1"), QStringLiteral("2")},
              QStringLiteral("<p>NTRIP version of the request: '1' (default) or '2', as for "
                             "the NTRIP ephemeris sources.</p>"))},
      {QStringLiteral("TLS"),
       choice(QStringLiteral("preciseTls"), {QStringLiteral("0"), QStringLiteral("1")},
              QStringLiteral("<p>Select '1' to download through an encrypted TLS connection "
                             "(TLS 1.2 or newer), the caster's certificate verified; default "
                             "'0' means plain TCP.</p>"))},
      {QStringLiteral("CA file"),
       newLineEdit(QStringLiteral("preciseTlsCaFile"),
                   QStringLiteral("<p>Full path to a PEM file of extra trusted certificates for "
                                  "the upstream stream's caster.</p>"))},
      {QStringLiteral("Reference"),
       choice(QStringLiteral("preciseReference"),
              {QString(), QStringLiteral("com"), QStringLiteral("apc")},
              QStringLiteral(
                  "<p>What the upstream orbit corrections refer to: 'com' the satellite's "
                  "centre of mass, 'apc' the antenna phase centre of the ionosphere-free "
                  "combination, whose offsets ZEB removes with the antenna file (ANTEX) of the "
                  "'Standard SSR' tab. Empty (default): by message set, IGS SSR centre "
                  "of mass, RTCM SSR antenna phase centre. Services publish RTCM SSR referred "
                  "to the centre of mass too: ask the provider.</p>"))},
  };
  for (int row = 0; row < rows.size(); ++row) {
    g->addWidget(new QLabel(rows[row].first), row, 0);
    g->addWidget(rows[row].second, row, 1, left);
  }
  g->addWidget(new QLabel(QStringLiteral("Take precise orbits and clocks from an upstream "
                                         "state-space stream instead of the clock port.")),
               int(rows.size()), 0, 1, 2, left);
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
}

QList<QPair<QString, QVariant>> zebWindow::optionValues() const {
  QList<QPair<QString, QVariant>> values;
  for (const QString& key : zebSettings::optionKeys() + zebSettings::addedOptionKeys()) {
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
  return values;
}

void zebWindow::applySizes(const QFont& font) {
  const int ww = wwOf(font);
  setMinimumSize(77 * ww, 65 * ww);
  for (const auto& [widget, width] : maxWidthsWw) widget->setMaximumWidth(width * ww);
  tabs->setMaximumHeight(20 * ww);
  for (QGridLayout* grid : pageGrids) grid->setColumnMinimumWidth(0, 9 * ww);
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
  connect(engine->core(), &t_engineCore::newOutBytes1, this, &zebWindow::slotOutBytes1);
  connect(engine->core(), &t_engineCore::newOutBytes2, this, &zebWindow::slotOutBytes2);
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
  // Released on the event loop, never here: this may run inside the
  // engine's own signal emission (an error line), and never before its
  // thread has ended.
  connect(stopping, &QThread::finished, stopping, &QObject::deleteLater);
  stopping->requestStop();
  if (stopping->wait(kStopWaitMs)) stopping->deleteLater();
}

void zebWindow::slotEphBytes(int count) { addToCounter(0, count); }

void zebWindow::slotClkBytes(int count) { addToCounter(1, count); }

void zebWindow::slotOutBytes1(int count) { addToCounter(2, count); }

void zebWindow::slotOutBytes2(int count) { addToCounter(3, count); }

void zebWindow::addToCounter(int index, int count) {
  if (index < 0 || index >= int(counters.size())) return;
  QMutexLocker lock(&counterMutex);
  double& total = counters[index];
  total += count;
  QString text;
  if (total < 1000)
    text = QStringLiteral("%1 byte(s)").arg(qint64(total));
  else if (total < 1000000)
    text = QStringLiteral("%1 kb").arg(total / 1000, 5, 'g', 6);
  else
    text = QStringLiteral("%1 Mb").arg(total / 1000000, 5, 'g', 6);
  counterLabels[index]->setText(text);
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
