/*
 * Builds the pages of the options window, one tab per topic. The build methods make their controls
 * through the shared fields object, which names each after its settings key, and place them with
 * their captions in the grid of a new page; the page of streams is a widget of its own that is
 * handed the same object. No settings are read or written here: the object names are the link to
 * them, so a name changed here cuts the control off from its key. The constructor builds the pages
 * once, and applySizes sets the widths afterwards.
 */
#include "zeboptiontabs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPair>
#include <QSpinBox>

#include "zebstreamlist.h"

namespace {

// Given to addWidget, this keeps a control at its own width at the left edge of its cell; a
// control added without it fills the cell as far as its maximum width allows.
constexpr auto left = Qt::AlignLeft;

// The items serve as the stored text as well as the label: a stored interval is shown only if it
// equals one of these strings. Rewording "1 hour" to "60 min" would leave settings that hold the
// old text without a match.
QStringList intervals() {
  return {QStringLiteral("1 min"),  QStringLiteral("2 min"),  QStringLiteral("5 min"),
          QStringLiteral("10 min"), QStringLiteral("15 min"), QStringLiteral("30 min"),
          QStringLiteral("1 hour"), QStringLiteral("1 day")};
}

}  // namespace

// Each build call adds its tab at the end, so moving a call moves its tab. The row stretch has to
// come after the last page is built, since it runs over the grids collected so far. rowCount() is
// one past the last row in use: a page with rows 0 to 3 gets its stretch on the empty row 4.
zebOptionTabs::zebOptionTabs(QWidget* parent) : QTabWidget(parent) {
  setObjectName(QStringLiteral("tabs"));
  // In tab order.
  buildProxyPage();
  buildGeneralPage();
  buildRinexEphemerisPage();
  buildClocksPage();
  buildCorrectionsPage();
  buildResultFilesPage(false);
  buildResultFilesPage(true);
  buildStandardSsrPage();
  buildMetricsPage();
  buildNtripEphemerisPage();
  buildPrecisePage();
  // Rows keep their natural height; spare height goes below the last row.
  for (QGridLayout* grid : fields.grids()) grid->setRowStretch(grid->rowCount(), 1);
}

// Widths are left to fields, which scales each noted limit by ww; only the height of the whole tab
// area is set here. With ww = 8 that is at most 160 pixels, while the caption column of each grid
// gets at least 72. A repeated call replaces the earlier values, so it can follow a change of
// font.
void zebOptionTabs::applySizes(int ww) {
  fields.applySizes(ww);
  setMaximumHeight(20 * ww);
}

// Creates the two controls first and the page after them. A control begins as a child of the owner
// given to fields; addWidget then hands it to the page that the grid lies on, and that page
// deletes it. The captions are created without a parent and get theirs in the same way.
void zebOptionTabs::buildProxyPage() {
  QLineEdit* proxyHost = fields.lineEdit(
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
  // A text line and not a spin box, so the port can be left empty when there is no proxy. The
  // limit of 9 ww keeps it short, while the host above has no limit and fills its column.
  QLineEdit* proxyPort = fields.lineEdit(
      QStringLiteral("proxyPort"),
      QStringLiteral("<p>Enter your proxy server port number in case one is operated in front of "
                     "ZEB.</p>"),
      9);
  QGridLayout* g = fields.page(*this, QStringLiteral("Proxy"));
  g->addWidget(new QLabel(QStringLiteral("Host")), 0, 0);
  g->addWidget(proxyHost, 0, 1);
  g->addWidget(new QLabel(QStringLiteral("Port")), 1, 0);
  g->addWidget(proxyPort, 1, 1, left);
  g->addWidget(new QLabel(QStringLiteral(
                   "Settings for the proxy in protected networks, leave boxes blank if none.")),
               2, 0, 1, 2, left);
  g->addWidget(new QLabel(QStringLiteral("    ")), 3, 0);
}

void zebOptionTabs::buildGeneralPage() {
  QLineEdit* logFile = fields.lineEdit(
      QStringLiteral("logFile"),
      QStringLiteral("<p>Records of ZEB activities are shown in the Log section on the bottom of "
                     "this window. They can be saved into a file when a valid path is specified "
                     "in the 'Logfile (full path)' field.</p>"));
  // zebFields has no maker for check boxes, so this one does by hand what the makers do: it sets
  // the key as object name and attaches the help. Without the name the window could not find the
  // control for its key.
  auto* fileAppend = new QCheckBox(this);
  fileAppend->setObjectName(QStringLiteral("fileAppend"));
  fileAppend->setWhatsThis(QStringLiteral(
      "<p>When ZEB is started, new files are created by default and any existing files with the "
      "same name will be overwritten. However, users might want to append already existing files "
      "following a restart of ZEB, a system crash or when ZEB crashed. Tick 'Append files' to "
      "continue with existing files and keep what has been recorded so far.</p>"));
  QGridLayout* g = fields.page(*this, QStringLiteral("General"));
  g->addWidget(new QLabel(QStringLiteral("Logfile (full path)")), 0, 0);
  g->addWidget(logFile, 0, 1);
  g->addWidget(new QLabel(QStringLiteral("Append files")), 1, 0);
  g->addWidget(fileAppend, 1, 1);
  g->addWidget(new QLabel(QStringLiteral("General settings for logfile and file handling.")), 2,
               0, 1, 2, left);
  g->addWidget(new QLabel(QStringLiteral("    ")), 3, 0);
}

void zebOptionTabs::buildRinexEphemerisPage() {
  QLineEdit* ephHost = fields.lineEdit(
      QStringLiteral("ephHost"),
      QStringLiteral("ZEB reads Broadcast Ephemeris in RINEX Version 3 Navigation file format "
                     "from an IP address. Specify the host IP e.g. of a Kodal installation "
                     "providing this information."));
  QLineEdit* ephPort = fields.lineEdit(
      QStringLiteral("ephPort"),
      QStringLiteral("ZEB reads Broadcast Ephemeris in RINEX Version 3 Navigation file format "
                     "from an IP address. Specify the IP port e.g. of a Kodal installation "
                     "providing this information."),
      9);
  QLineEdit* ephEcho = fields.lineEdit(
      QStringLiteral("ephEcho"),
      QStringLiteral("Specify the full path to a file where incoming Broadcast Ephemeris are "
                     "saved. Beware that the size of this file can rapidly increase. Default is "
                     "an empty option field meaning that incoming Broadcast Ephemeris are not "
                     "saved."));
  // 600 is recorded as the value for an absent key, not set in the box: setRange lifts the box's
  // initial 0 to the minimum, so it stands at 1 until a value is loaded. The minimum of 1 also
  // means that the timeout cannot be set to zero here.
  QSpinBox* ephTimeout = fields.spinBox(
      QStringLiteral("ephTimeout"), 1, 86400, 600, QStringLiteral(" s"),
      QStringLiteral("<p>Seconds without a single byte from the ephemeris server after which ZEB "
                     "closes the connection, logs it and connects again. 1 to 86400 s, default "
                     "600 s.</p>"));
  QGridLayout* g = fields.page(*this, QStringLiteral("RINEX Ephemeris"));
  g->addWidget(new QLabel(QStringLiteral("Host")), 0, 0);
  g->addWidget(ephHost, 0, 1);
  g->addWidget(new QLabel(QStringLiteral("Port")), 1, 0);
  g->addWidget(ephPort, 1, 1, left);
  g->addWidget(new QLabel(QStringLiteral("Save (full path)")), 2, 0);
  g->addWidget(ephEcho, 2, 1);
  g->addWidget(new QLabel(QStringLiteral(
                   "Read broadcast ephemeris in RINEX Version 3 Navigation format.")),
               3, 0, 1, 2, left);
  g->addWidget(rightAligned(QStringLiteral("Timeout")), 1, 2);
  g->addWidget(ephTimeout, 1, 3, left);
}

void zebOptionTabs::buildClocksPage() {
  QLineEdit* clkPort = fields.lineEdit(
      QStringLiteral("clkPort"),
      QStringLiteral("ZEB reads clocks and orbits referring to the IGS system (X,Y,Z, ECEF) in "
                     "SP3 format from an IP port. Specify a local IP port e.g. of a real-time "
                     "GNSS engine installation providing this information."),
      9);
  QLineEdit* inpEcho = fields.lineEdit(
      QStringLiteral("inpEcho"),
      QStringLiteral("Specify the full path to a file where incoming clocks and orbits are saved. "
                     "Beware that the size of this file can rapidly increase. Default is an empty "
                     "option field meaning that incoming clocks and orbits are not saved."));
  QLineEdit* clkAllow = fields.lineEdit(
      QStringLiteral("clkAllow"),
      QStringLiteral(
          "<p>Specify who may send clocks and orbits to the listening port: a comma-separated "
          "list of IP addresses or subnets in CIDR notation, e.g. '192.168.1.20, 10.0.0.0/8', or "
          "'*' for any peer. Default is an empty option field meaning that only programs on this "
          "computer (loopback address) may connect.</p><p>A connection from any other peer is "
          "closed at once and logged with its address; it never replaces the current client. "
          "Open the port to other peers only in a network you trust: whoever feeds this port "
          "decides the corrections that ZEB broadcasts.</p>"));
  // Here 0 is a real setting, ending the epoch as soon as no input waits, and differs from an
  // absent key, which stands for 10 ms. The absent value is therefore recorded with the box; the
  // range alone could not express it.
  QSpinBox* clkSettle = fields.spinBox(
      QStringLiteral("clkSettle"), 0, 1000, 10, QStringLiteral(" ms"),
      QStringLiteral("<p>An epoch of clocks and orbits ends when the next epoch line arrives or "
                     "when the input has paused this long, so that an epoch split across network "
                     "packets is not cut in two. 0 to 1000 ms, default 10 ms; 0 ends the epoch "
                     "as soon as no more input is waiting.</p>"));
  // Qt reads a single ampersand in a tab label as the mark of a shortcut key; the doubled one is
  // shown as one "&".
  QGridLayout* g = fields.page(*this, QStringLiteral("Clocks && Orbits"));
  g->addWidget(new QLabel(QStringLiteral("Listening port")), 0, 0);
  g->addWidget(clkPort, 0, 1, left);
  g->addWidget(new QLabel(QStringLiteral("Save (full path)")), 1, 0);
  g->addWidget(inpEcho, 1, 1);
  g->addWidget(new QLabel(QStringLiteral("Allowed peers")), 2, 0);
  g->addWidget(clkAllow, 2, 1);
  g->addWidget(new QLabel(QStringLiteral("Read clocks and orbits in SP3 format.")), 3, 0, 1, 2,
               left);
  g->addWidget(new QLabel, 4, 0);
  g->addWidget(rightAligned(QStringLiteral("Settle time")), 0, 2);
  g->addWidget(clkSettle, 0, 3, left);
}

// This page is a widget of its own and does not come from fields.page. It is handed the same
// fields object, so controls it makes there get the same naming and font-dependent widths as the
// others. The pointer is kept in list, while addTab makes the tab widget the owner.
void zebOptionTabs::buildCorrectionsPage() {
  list = new zebStreamList(fields);
  addTab(list, QStringLiteral("Ephemeris Corrections"));
}

// The Clock RINEX and the SP3 pages: a directory, a file length and a
// sampling interval each.
void zebOptionTabs::buildResultFilesPage(bool sp3) {
  // Holds what differs between the two pages, so that the code after the table serves both. The
  // texts are plain char pointers because a constexpr table cannot hold QString. They are
  // converted with fromLatin1, which takes each byte as one character, so a non-ASCII letter in a
  // UTF-8 source would come out garbled.
  struct t_page {
    const char* label;
    const char* stem;  // of the keys: stemPath, stemIntr, stemSampl
    int maximumSampling, samplingStep;  // [s]
    const char* pathHelp;
    const char* intervalHelp;
    const char* samplingHelp;
    const char* caption;
  };
  // Row 0 is Clock RINEX and row 1 is SP3, the order that the index below relies on. The two
  // numbers are the largest sampling and the step: 60 and 5 walk through 0, 5, 10 up to 60 s, and
  // 900 and 60 through 0, 60, 120 up to 900 s.
  static constexpr t_page pages[] = {
      {"RINEX Clocks ", "rnx", 60, 5,
       "Specify the path for saving the generated clock corrections as Clock RINEX files. If "
       "the specified directory does not exist, ZEB will not create Clock RINEX files.",
       "Select the length of the Clock RINEX file.",
       "Select the Clock RINEX file sampling interval in seconds. A value of zero '0' tells ZEB "
       "to store all available samples into Clock RINEX files.",
       "Save clock corrections in Clock RINEX file format."},
      {"SP3 Orbits", "sp3", 900, 60,
       "Specify the path for saving the generated orbit corrections as SP3 orbit files. If the "
       "specified directory does not exist, ZEB will not create SP3 orbit files.",
       "Select the length of the SP3 orbit file.",
       "Select the SP3 orbit file sampling interval in seconds. A value of zero '0' tells ZEB to "
       "store all available samples into SP3 orbit files.",
       "Save orbit corrections in SP3 file format."},
  };
  const t_page& p = pages[sp3 ? 1 : 0];
  // The stem begins all three keys: "rnx" gives rnxPath, rnxIntr and rnxSampl, "sp3" gives
  // sp3Path, sp3Intr and sp3Sampl. Changing a stem renames three settings at once.
  const QString stem = QLatin1String(p.stem);
  QLineEdit* path = fields.lineEdit(stem + QStringLiteral("Path"), QString::fromLatin1(p.pathHelp));
  QComboBox* interval = fields.choice(stem + QStringLiteral("Intr"), intervals(),
                                      QString::fromLatin1(p.intervalHelp), 9);
  // The 0 after the maximum says that there is no separate value for an absent key, so no property
  // is set. The 0 before it is the lower end of the range and, by the help text, means all
  // samples.
  QSpinBox* sampling = fields.spinBox(stem + QStringLiteral("Sampl"), 0, p.maximumSampling, 0,
                                      QStringLiteral(" sec"), QString::fromLatin1(p.samplingHelp),
                                      9);
  // The step only affects the arrows and the wheel; a value in between, such as 7 s, can still be
  // typed.
  sampling->setSingleStep(p.samplingStep);

  QGridLayout* g = fields.page(*this, QString::fromLatin1(p.label));
  g->addWidget(new QLabel(QStringLiteral("Directory")), 0, 0);
  g->addWidget(path, 0, 1);
  g->addWidget(new QLabel(QStringLiteral("Interval")), 1, 0);
  g->addWidget(interval, 1, 1, left);
  g->addWidget(new QLabel(QStringLiteral("Sampling")), 2, 0);
  g->addWidget(sampling, 2, 1, left);
  g->addWidget(new QLabel(QString::fromLatin1(p.caption)), 3, 0, 1, 2, left);
}


// Sets the values shared by the RTCM-SSR and IGS-SSR streams; by the help texts, a stream's own
// entry takes precedence over provider, solution, IOD SSR and URA. The ranges of the first three
// follow the header fields, 16 bits for the provider (0 to 65535) and 4 bits each for solution and
// IOD SSR (0 to 15), so that no number entered can overflow its field.
void zebOptionTabs::buildStandardSsrPage() {
  QSpinBox* provider = fields.spinBox(
      QStringLiteral("ssrProvider"), 0, 65535, 0, QString(),
      QStringLiteral("<p>SSR provider ID written into the header of every RTCM-SSR and IGS-SSR "
                     "message. 0 to 65535, default 0. With the solution ID it tells rovers "
                     "apart correction services. A stream's own value (its 'Provider' field on "
                     "the 'Ephemeris Corrections' tab) takes its place for that stream.</p>"));
  QSpinBox* solution = fields.spinBox(
      QStringLiteral("ssrSolution"), 0, 15, 0, QString(),
      QStringLiteral("<p>SSR solution ID written into the header of every RTCM-SSR and IGS-SSR "
                     "message: tells apart several solutions of one provider. 0 to 15, default "
                     "0. A stream's own value takes its place for that stream.</p>"));
  QSpinBox* iod = fields.spinBox(
      QStringLiteral("ssrIod"), 0, 15, 0, QString(),
      QStringLiteral("<p>IOD SSR written into the header of every RTCM-SSR and IGS-SSR message. "
                     "Change it when the source or the processing of the corrections changes, so "
                     "that rovers never combine corrections of different kinds. 0 to 15, default "
                     "0. A stream's own value takes its place for that stream.</p>"));
  QSpinBox* ura = fields.spinBox(
      QStringLiteral("ssrUra"), 0, 5466, 0, QStringLiteral(" mm"),
      QStringLiteral("<p>User range accuracy in millimetres. When set, every epoch of the "
                     "RTCM-SSR and IGS-SSR streams also carries URA messages (1061, 1067, 1244, "
                     "or 4076 subtypes 27, 47, 67) with the index of the URA class that covers "
                     "this value. 0 to 5466 mm; 0 (the default, shown as 'off') sends no URA "
                     "messages. A stream's own value takes its place for that stream.</p>"));
  // The special text replaces the number at the minimum of the range, without the suffix, so 0
  // reads "off" and not "0 mm", while value() still returns 0. It depends on that minimum: with a
  // range starting at 1, "off" would stand for 1 mm.
  ura->setSpecialValueText(QStringLiteral("off"));
  QLineEdit* antexFile = fields.lineEdit(
      QStringLiteral("antexFile"),
      QStringLiteral("<p>Specify the full path to the satellite antenna file (ANTEX 1.4). "
                     "RTCM-SSR corrections refer to the satellite antenna phase centre: ZEB adds "
                     "each satellite's ionosphere-free phase centre offset from this file. A "
                     "satellite without an entry valid at the epoch is left out of RTCM-SSR "
                     "streams, logged once. An RTCM-SSR stream needs the file: without a readable "
                     "one that stream is not started, with one log line that says why. 4056 and "
                     "IGS-SSR streams refer to the centre of mass and do not use the file. Default "
                     "is an empty option field.</p>"));
  QSpinBox* iodDelay = fields.spinBox(
      QStringLiteral("iodDelay"), 0, 3600, 0, QStringLiteral(" s"),
      QStringLiteral("<p>Seconds for which RTCM-SSR and IGS-SSR streams keep referring to a "
                     "satellite's previous broadcast set after a new one arrives, as long as the "
                     "previous set is still usable, so that rovers that have not decoded the new "
                     "set yet can still apply the corrections. 0 to 3600 s, default 0 (switch at "
                     "once); 60 s is common.</p>"));

  // Row 0 holds four pairs of caption and field in columns 0 to 7. The captions from the second
  // pair on are right-aligned, so that each stands close to its own field and not to the one
  // before it.
  QGridLayout* g = fields.page(*this, QStringLiteral("Standard SSR"));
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
  // Column 8 holds no control and takes the spare width, which keeps the four pairs together at
  // the left when the window is widened.
  g->setColumnStretch(8, 1);
}

// Port 0 is how the endpoint is switched off, so the port is a spin box with a named zero, unlike
// the proxy and listening ports, which are text lines that may be empty.
void zebOptionTabs::buildMetricsPage() {
  QSpinBox* metricsPort = fields.spinBox(
      QStringLiteral("metricsPort"), 0, 65535, 0, QString(),
      QStringLiteral("<p>TCP port of the metrics endpoint for monitoring tools: HTTP 'GET "
                     "/metrics' answers in the Prometheus text format with the counters and "
                     "states of the run (epochs, streams, satellites, ephemeris ages, memory). "
                     "0 (the default, shown as 'off') opens no port.</p>"));
  metricsPort->setSpecialValueText(QStringLiteral("off"));
  QLineEdit* metricsAllow = fields.lineEdit(
      QStringLiteral("metricsAllow"),
      QStringLiteral("<p>Specify who may read the metrics: a comma-separated list of IP addresses "
                     "or subnets in CIDR notation, e.g. '192.168.1.20, 10.0.0.0/8', or '*' for "
                     "any peer. Default is an empty option field meaning that only programs on "
                     "this computer (loopback address) may connect. A connection from any other "
                     "peer is closed at once and logged with its address.</p>"));
  QGridLayout* g = fields.page(*this, QStringLiteral("Metrics"));
  g->addWidget(new QLabel(QStringLiteral("Port")), 0, 0);
  g->addWidget(metricsPort, 0, 1, left);
  g->addWidget(new QLabel(QStringLiteral("Allowed peers")), 1, 0);
  g->addWidget(metricsAllow, 1, 1);
  g->addWidget(new QLabel(QStringLiteral("Serve the counters and states of a run to monitoring "
                                         "tools (Prometheus text format).")),
               2, 0, 1, 2, left);
}

// The NTRIP ephemeris sources: the first takes its caster from the 'RINEX
// Ephemeris' tab's host and port, the second has its own.
void zebOptionTabs::buildNtripEphemerisPage() {
  // Here the page comes first, because captions and controls are added as they are made. Column 0
  // holds the captions, column 1 the first source and column 2 the second.
  QGridLayout* g = fields.page(*this, QStringLiteral("NTRIP Ephemeris"));
  // The order must match the row numbers written out in the loop below: the entry at index n
  // labels row n + 1, because row 0 carries the headings. "Port" has index 2 and so labels row 3.
  // A caption inserted in the middle shifts those after it, and their rows in the loop must be
  // moved with them.
  const QStringList captions = {QStringLiteral("Source"),    QStringLiteral("Host"),
                                QStringLiteral("Port"),      QStringLiteral("Mountpoint"),
                                QStringLiteral("User"),      QStringLiteral("Password"),
                                QStringLiteral("Version"),   QStringLiteral("TLS"),
                                QStringLiteral("CA file")};
  for (int row = 0; row < captions.size(); ++row) g->addWidget(new QLabel(captions[row]), row + 1, 0);
  for (int i = 0; i < 2; ++i) {
    // The prefix tells the keys of the two sources apart: "Source" becomes ephSource for the first
    // and eph2Source for the second. The first shares its prefix with the RINEX Ephemeris page, so
    // the names ephHost, ephPort, ephEcho and ephTimeout are already taken.
    const QString prefix = i == 0 ? QStringLiteral("eph") : QStringLiteral("eph2");
    const QString which = i == 0 ? QStringLiteral("the first ephemeris source")
                                 : QStringLiteral("the second ephemeris source");
    const int column = 1 + i;
    g->addWidget(new QLabel(i == 0 ? QStringLiteral("First") : QStringLiteral("Second")), 0, column);
    // Completes the key itself, so callers pass only its ending. Capturing the prefix by reference
    // is enough, because the lambda is used only within this pass of the loop, while the prefix
    // lives.
    auto choice = [this, &prefix](const char* name, const QStringList& items, const QString& help) {
      return fields.choice(prefix + QLatin1String(name), items, help, 6);
    };
    QStringList sources = {QStringLiteral("rinex"), QStringLiteral("ntrip")};
    // Only the second source can be absent. The empty item goes first, so a newly filled box
    // stands on it and means no second source, while the first box stands on "rinex". An empty
    // stored text has a match only in the second list.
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
    // Host and port get fields only for the second source. The first uses ephHost and ephPort from
    // the RINEX Ephemeris page; making them again here would give two controls the same object
    // name, and a search by name would find just one of them.
    if (i == 1) {
      g->addWidget(fields.lineEdit(QStringLiteral("eph2Host"),
                               QStringLiteral("<p>Host of the ephemeris server or NTRIP caster "
                                              "of the second ephemeris source.</p>")),
                   2, column);
      g->addWidget(fields.lineEdit(QStringLiteral("eph2Port"),
                               QStringLiteral("<p>Port of the ephemeris server or NTRIP caster "
                                              "of the second ephemeris source, 1 to "
                                              "65535.</p>"),
                               9),
                   3, column, left);
    } else {
      g->addWidget(new QLabel(QStringLiteral("(RINEX Ephemeris tab)")), 2, column, 2, 1, left);
    }
    g->addWidget(fields.lineEdit(prefix + QStringLiteral("Mountpoint"),
                             QStringLiteral("<p>Mountpoint of the RTCM 3 ephemeris stream of %1 "
                                            "on the NTRIP caster, without the leading "
                                            "slash.</p>")
                                 .arg(which),
                             12),
                 4, column);
    g->addWidget(fields.lineEdit(prefix + QStringLiteral("User"),
                             QStringLiteral("<p>User name for the caster of %1 (Basic "
                                            "authentication). Empty: the request carries no "
                                            "credentials.</p>")
                                 .arg(which),
                             9),
                 5, column);
    QLineEdit* password = fields.lineEdit(
        prefix + QStringLiteral("Password"),
        QStringLiteral("<p>Password of the user for %1. It is kept in the system's credential "
                       "store where one is available, never shown in the log.</p>")
            .arg(which),
        9);
    // Masks only what is drawn; text() still returns the password as typed.
    password->setEchoMode(QLineEdit::Password);
    g->addWidget(password, 6, column);
    // The items are the stored values themselves, so '1' and '2' must not be reworded. The first
    // one is the default named in the help and is what the box stands on before anything is
    // loaded.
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
    g->addWidget(fields.lineEdit(prefix + QStringLiteral("TlsCaFile"),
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
void zebOptionTabs::buildPrecisePage() {
  // The layout comes from a list in which an entry's position is its row, so no row numbers are
  // written out. There is one source, hence full key names instead of a prefix, and no heading
  // row.
  QGridLayout* g = fields.page(*this, QStringLiteral("Precise NTRIP"));
  auto choice = [this](const QString& key, const QStringList& items, const QString& help) {
    return fields.choice(key, items, help, 6);
  };
  // Made ahead of the list, because setEchoMode is a separate call that does not fit into an entry
  // of the list.
  QLineEdit* password = fields.lineEdit(
      QStringLiteral("precisePassword"),
      QStringLiteral("<p>Password of the user for the upstream stream's caster. It is kept in "
                     "the system's credential store where one is available, never shown in the "
                     "log.</p>"),
      9);
  password->setEchoMode(QLineEdit::Password);
  // Pairs a caption with its control, so an entry added or moved needs no renumbering. The
  // controls come into being while the list is filled and belong to the owner given to fields
  // until the loop below places them. The last choice starts with an empty item, which by its help
  // text leaves the reference to the message set.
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
       fields.lineEdit(QStringLiteral("preciseHost"),
                   QStringLiteral("<p>Host of the NTRIP caster of the upstream state-space "
                                  "stream.</p>"))},
      {QStringLiteral("Port"),
       fields.lineEdit(QStringLiteral("precisePort"),
                   QStringLiteral("<p>Port of that caster, 1 to 65535.</p>"), 9)},
      {QStringLiteral("Mountpoint"),
       fields.lineEdit(QStringLiteral("preciseMountpoint"),
                   QStringLiteral("<p>Mountpoint of the upstream stream on the caster, without "
                                  "the leading slash.</p>"),
                   12)},
      {QStringLiteral("User"),
       fields.lineEdit(QStringLiteral("preciseUser"),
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
       fields.lineEdit(QStringLiteral("preciseTlsCaFile"),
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
  // With the ten entries above, the loop fills rows 0 to 9, captions in column 0 and controls in
  // column 1. The controls are left-aligned throughout, so even the path of the CA file keeps its
  // natural width and does not fill the cell.
  for (int row = 0; row < rows.size(); ++row) {
    g->addWidget(new QLabel(rows[row].first), row, 0);
    g->addWidget(rows[row].second, row, 1, left);
  }
  // Uses the row after the last entry, so 10 with ten entries, and moves down by itself when the
  // list grows. size() has a wider type than int in Qt 6, hence the cast.
  g->addWidget(new QLabel(QStringLiteral("Take precise orbits and clocks from an upstream "
                                         "state-space stream instead of the clock port.")),
               int(rows.size()), 0, 1, 2, left);
}
