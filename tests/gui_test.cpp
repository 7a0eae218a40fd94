// The main window and its dialogs, on the offscreen platform, each test with
// its own temporary settings store. Runs use the real engine on loopback.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSettings>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QWhatsThis>
#include <array>
#include <functional>
#include <map>
#include <limits>
#include <memory>
#include <gtest/gtest.h>

#include "casterstub.h"
#include "ephgps.h"
#include "settings.h"
#include "testsupport.h"
#include "status.h"
#include "zeb.h"
#include "zebaboutdlg.h"
#include "zebcorrectionhistory.h"
#include "zebcorrectionplot.h"
#include "zebplotcanvas.h"
#include "zebflowchartdlg.h"
#include "zebhlpdlg.h"
#include "zebresources.h"
#include "zebstatusview.h"
#include "zebstreamlist.h"
#include "zebwindow.h"

#if defined(__SANITIZE_THREAD__)
// Qt and glibc are not built with ThreadSanitizer, which therefore cannot see
// their internal locks (the file cache shared by QSettings handles, the thread
// pool behind image rendering, tzset) and reports the guarded accesses as
// races. This executable's own threads are the engine's; their locking is
// checked by the engine's tests.
extern "C" const char* __tsan_default_suppressions() {
  // Entries are separated by line feeds, each the kind of report and a pattern. ThreadSanitizer
  // drops a race report when the pattern matches a function, source file or library name in its
  // stack trace, so a race between frames of this executable alone is still reported.
  return "race:libQt6Core.so\nrace:libQt6Gui.so\nrace:libQt6Widgets.so\nrace:tzset_internal\n";
}
#endif

namespace {

// Makes the one QApplication of the process; later calls return at the first line. It must run
// before anything creates a plain QCoreApplication, because an existing instance of either kind
// makes it return and widgets cannot live without a QApplication. Both environment variables are
// set before the constructor, since Qt picks its platform plugin there.
void ensureGuiApplication() {
  if (QCoreApplication::instance()) return;
  // A platform named in the environment wins, so a run can be watched on a real display; offscreen
  // is the fallback.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The credential store stays out of reach, so that the passwords these
  // tests save land in the temporary store and never in the user's keychain.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zeb-gui-test");
  // QApplication keeps a reference to argc and the argv pointer for its whole life, so these are
  // static and not locals of a function that returns. The array ends with a null pointer, as argv
  // does in main.
  static int argc = 1;
  static char name[] = "gui_test";
  static char* argv[] = {name, nullptr};
  // Not deleted by the tests: the object lives until the process ends, and later calls find it
  // through QCoreApplication::instance().
  auto* app = new QApplication(argc, argv);
  app->setQuitOnLastWindowClosed(false);  // a closed test window must not end the event loops
  testsupport::ensureApplication();
}

// Answers the window's questions in the user's place and records them.
class TestWindow : public zebWindow {
 public:
  // One call of ask(), with its arguments as the window passed them. Tests compare these to pin
  // the wording and the buttons offered.
  struct Question {
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
  };
  QList<QMessageBox::StandardButton> answers;  // used in order; none left: no answer
  // Grows by one with each question and is not emptied by ask(), so a test that expects silence
  // checks that it is empty and one that expects a single prompt checks its size.
  QList<Question> questions;

  // Finds a descendant by object name and type at any depth; null when the name is unknown or
  // belongs to another type. Asking for a base class such as QWidget finds the control whatever
  // its exact type, which the width and help checks use to loop over mixed controls.
  template <class T>
  T* control(const QString& name) const {
    return findChild<T*>(name);
  }

 protected:
  // Takes the place of the window's message box, so a question does not block the test in a modal
  // loop. The question is recorded before the answer is taken, and an empty queue gives NoButton.
  // A question that a test did not foresee therefore shows up in the list and does not hang the
  // run. Answers have to be queued before the slot that asks is called.
  QMessageBox::StandardButton ask(const QString& title, const QString& text,
                                  QMessageBox::StandardButtons buttons) override {
    questions.append({title, text, buttons});
    return answers.isEmpty() ? QMessageBox::NoButton : answers.takeFirst();
  }
};

using testsupport::waitUntil;  // QTest::qWait: also runs deferred deletions

// Matches the text exactly, with the ampersand that marks the shortcut letter: "Sto&p" is found,
// "Stop" is not. The search covers all descendants and gives the first match, or null.
QAction* action(const QWidget& window, const QString& text) {
  for (QAction* a : window.findChildren<QAction*>())
    if (a->text() == text) return a;
  return nullptr;
}

// The log as the user reads it, without markup. The view is dereferenced unchecked, so the window
// must have a child named logView.
QString logText(const zebWindow& window) {
  return window.findChild<QTextBrowser*>(QStringLiteral("logView"))->toPlainText();
}

// The width of a 'w' in the widget's own font, the unit of the window's layout rules. With a 'w'
// of 10 px the minimum size of 77 by 65 units is 770 by 650 px. Tests compute expected sizes from
// it, so they hold for whatever font the platform supplies.
int wwOf(const QWidget& widget) {
  return QFontMetrics(widget.font()).horizontalAdvance(QLatin1Char('w'));
}

// The grid of a tab page; the stream page holds its grid in a scroll area.
QGridLayout* gridOfPage(const QWidget& page) {
  // A page with a grid of its own is answered here. Otherwise the grid is looked for on the widget
  // inside the page's scroll area, and the result is null when there is neither, which the callers
  // assert against.
  if (auto* grid = qobject_cast<QGridLayout*>(page.layout())) return grid;
  const auto* scroll = page.findChild<QScrollArea*>();
  return scroll && scroll->widget() ? qobject_cast<QGridLayout*>(scroll->widget()->layout())
                                    : nullptr;
}

// Opens the store anew on each call and returns the value as text. A missing key and an empty
// value both give an empty string, so tests that must tell them apart ask QSettings::contains()
// instead.
QString storedText(const QString& key) {
  return QSettings(QStringLiteral("Quelm"), QStringLiteral("Quelm_NTRIP_Server"))
      .value(key)
      .toString();
}

// Base of the tests here. googletest calls SetUpTestSuite once before the first test of the suite,
// so the application exists before any test body builds a widget.
class Gui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ensureGuiApplication(); }
};

// Checks the window at rest: no run has started, so Stop is the one listed action that is
// disabled. Menus and tool bar are compared as whole ordered lists, which makes an added, lost or
// moved entry fail.
TEST_F(Gui, FrameActionsMenusAndToolBar) {
  // Declared before the window for two reasons: the window reads the store while it is
  // constructed, and locals are destroyed in reverse order, so the window is gone before its
  // temporary store is.
  testsupport::TempSettings settings;
  TestWindow window;
  EXPECT_EQ(window.windowTitle(), "Zebster (ZEB) Version 1.0");
  EXPECT_FALSE(window.windowIcon().isNull());
  const int ww = wwOf(window);
  EXPECT_EQ(window.minimumSize(), QSize(77 * ww, 65 * ww));

  const struct {
    const char* text;
    bool enabled;
  } actions[] = {{"&Help Contents", true}, {"&About ZEB", true},    {"&Flow Chart", true},
                 {"Select &Font", true},   {"&Save Options", true}, {"&Quit", true},
                 {"Help=Shift+F1", true},  {"Sta&rt", true},        {"Sto&p", false}};
  for (const auto& a : actions) {
    SCOPED_TRACE(a.text);
    const QAction* found = action(window, QString::fromLatin1(a.text));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->isEnabled(), a.enabled);
  }

  const QList<QAction*> menus = window.menuBar()->actions();
  ASSERT_EQ(menus.size(), 2);
  // Turns a menu into a list of texts with "-" for a separator, so that the grouping of the
  // entries is compared together with their order.
  auto entries = [](const QAction* menu) {
    QStringList list;
    for (const QAction* a : menu->menu()->actions())
      list << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return list;
  };
  EXPECT_EQ(menus[0]->text(), "&File");
  EXPECT_EQ(entries(menus[0]),
            QStringList({"Select &Font", "-", "&Save Options", "-", "&Quit"}));
  EXPECT_EQ(menus[1]->text(), "&Help");
  EXPECT_EQ(entries(menus[1]), QStringList({"&Help Contents", "&Flow Chart", "&About ZEB"}));

  const QList<QToolBar*> bars = window.findChildren<QToolBar*>();
  ASSERT_EQ(bars.size(), 1);
  EXPECT_EQ(window.toolBarArea(bars[0]), Qt::BottomToolBarArea);
  EXPECT_FALSE(bars[0]->isMovable());
  QStringList items;
  // A widget placed in a tool bar is represented by an action whose own text says nothing about
  // the widget. For labels the text is therefore read from the widget; for the buttons the
  // action's text is taken.
  for (QAction* a : bars[0]->actions()) {
    const auto* label = qobject_cast<QLabel*>(bars[0]->widgetForAction(a));
    items << (label ? label->text() : a->text());
  }
  // The 35 blanks are a label that stands as a spacer between Stop and the help entry.
  EXPECT_EQ(items, QStringList({"Sta&rt", "Sto&p", QString(35, ' '), "Help=Shift+F1"}));

  action(window, "Help=Shift+F1")->trigger();
  EXPECT_TRUE(QWhatsThis::inWhatsThisMode());
  // What's This mode belongs to the whole application, not to this window. Left on, it would
  // outlive the test and catch the mouse clicks of later ones.
  QWhatsThis::leaveWhatsThisMode();

  // Opened, the window shows every tab label without scrolling.
  window.show();
  // Layout work is posted as events, so the widths below are final only after the event loop has
  // run.
  QTest::qWait(1);
  const auto* tabs = window.control<QTabWidget>(QStringLiteral("tabs"));
  // The tab widget is at least as wide as its tab bar wants to be, the condition under which no
  // scroll buttons are needed.
  EXPECT_GE(tabs->width(), tabs->tabBar()->sizeHint().width());
}

// What stands where on the tab pages: (page, row, column) -> label text or
// control name, with the cell's column span.
TEST_F(Gui, TabPagesAndControls) {
  testsupport::TempSettings settings;
  TestWindow window;
  const int ww = wwOf(window);
  auto* tabs = window.control<QTabWidget>(QStringLiteral("tabs"));
  ASSERT_NE(tabs, nullptr);
  QStringList labels;
  for (int i = 0; i < tabs->count(); ++i) labels << tabs->tabText(i);
  // In a tab text a single ampersand marks a shortcut letter, so the doubled one shows as one "&".
  // The blank at the end of "RINEX Clocks " is part of the expected label.
  EXPECT_EQ(labels, QStringList({"Proxy", "General", "RINEX Ephemeris", "Clocks && Orbits",
                                 "Ephemeris Corrections", "RINEX Clocks ", "SP3 Orbits", "Standard SSR", "Metrics",
                                 "NTRIP Ephemeris", "Precise NTRIP"}));
  EXPECT_LE(tabs->maximumHeight(), 20 * ww);

  // The page numbers are positions in the label list above, from 0 for Proxy to 8 for Metrics; the
  // two NTRIP input pages, 9 and 10, have no rows here. Names ending in N belong to the one set of
  // fields that shows whichever stream is selected, hence no numbers in them. A new widget that
  // shifts a row or column has to be followed in this table.
  const struct {
    int page, row, column, columnSpan;
    const char* what;
  } cells[] = {
      {0, 0, 0, 1, "Host"},
      {0, 0, 1, 1, "proxyHost"},
      {0, 1, 1, 1, "proxyPort"},
      {0, 2, 0, 2, "Settings for the proxy in protected networks, leave boxes blank if none."},
      {0, 3, 0, 1, "    "},
      {1, 0, 0, 1, "Logfile (full path)"},
      {1, 0, 1, 1, "logFile"},
      {1, 1, 0, 1, "Append files"},
      {1, 1, 1, 1, "fileAppend"},
      {1, 2, 0, 2, "General settings for logfile and file handling."},
      {2, 0, 1, 1, "ephHost"},
      {2, 1, 1, 1, "ephPort"},
      {2, 2, 0, 1, "Save (full path)"},
      {2, 2, 1, 1, "ephEcho"},
      {2, 3, 0, 2, "Read broadcast ephemeris in RINEX Version 3 Navigation format."},
      {3, 0, 0, 1, "Listening port"},
      {3, 0, 1, 1, "clkPort"},
      {3, 1, 1, 1, "inpEcho"},
      {3, 2, 0, 1, "Allowed peers"},
      {3, 2, 1, 1, "clkAllow"},
      {3, 3, 0, 2, "Read clocks and orbits in SP3 format."},
      // The stream list above the fields of the selected stream.
      {4, 0, 0, 9, "streamList"},
      {4, 1, 0, 1, "Host"},
      {4, 1, 1, 3, "outHostN"},
      {4, 1, 4, 1, "Port"},
      {4, 1, 5, 1, "outPortN"},
      {4, 2, 0, 1, "Mountpoint"},
      {4, 2, 1, 1, "mountpoint_N"},
      {4, 2, 2, 1, "Password"},
      {4, 2, 3, 1, "passwordN"},
      {4, 2, 6, 1, "Format"},
      {4, 2, 7, 1, "format_N"},
      {4, 3, 1, 1, "refSys_N"},
      {4, 3, 2, 1, "Save (full path)"},
      {4, 3, 3, 7, "outFile_N"},
      {4, 4, 1, 1, "ntripVersion_N"},
      {4, 4, 3, 1, "user_N"},
      {4, 4, 5, 1, "tls_N"},
      {4, 5, 1, 9, "tlsCaFile_N"},
      {4, 6, 0, 1, "Systems"},
      {4, 6, 1, 1, "systems_N"},
      {4, 6, 2, 1, "Provider"},
      {4, 6, 3, 1, "ssrProvider_N"},
      {4, 6, 5, 1, "ssrSolution_N"},
      {4, 6, 6, 1, "IOD SSR"},
      {4, 6, 7, 1, "ssrIod_N"},
      {4, 6, 8, 1, "URA"},
      {4, 6, 9, 1, "ssrUra_N"},
      {4, 7, 0, 10,
       "Produce broadcast ephemeris corrections, upload to caster, reference system, local "
       "storage."},
      {5, 0, 0, 1, "Directory"},
      {5, 0, 1, 1, "rnxPath"},
      {5, 1, 1, 1, "rnxIntr"},
      {5, 2, 0, 1, "Sampling"},
      {5, 2, 1, 1, "rnxSampl"},
      {5, 3, 0, 2, "Save clock corrections in Clock RINEX file format."},
      {6, 0, 1, 1, "sp3Path"},
      {6, 1, 1, 1, "sp3Intr"},
      {6, 2, 1, 1, "sp3Sampl"},
      {6, 3, 0, 2, "Save orbit corrections in SP3 file format."},
      {2, 1, 2, 1, "Timeout"},
      {2, 1, 3, 1, "ephTimeout"},
      {3, 0, 2, 1, "Settle time"},
      {3, 0, 3, 1, "clkSettle"},
      {7, 0, 0, 1, "Provider"},
      {7, 0, 1, 1, "ssrProvider"},
      {7, 0, 3, 1, "ssrSolution"},
      {7, 0, 4, 1, "IOD SSR"},
      {7, 0, 5, 1, "ssrIod"},
      {7, 0, 6, 1, "URA"},
      {7, 0, 7, 1, "ssrUra"},
      {7, 1, 1, 7, "antexFile"},
      {7, 2, 0, 1, "IOD hold-off"},
      {7, 2, 1, 1, "iodDelay"},
      {8, 0, 1, 1, "metricsPort"},
      {8, 1, 0, 1, "Allowed peers"},
      {8, 1, 1, 1, "metricsAllow"},
  };
  for (const auto& c : cells) {
    SCOPED_TRACE(QStringLiteral("page %1 row %2 column %3").arg(c.page).arg(c.row).arg(c.column)
                     .toStdString());
    // Page 4 keeps its grid inside a scroll area, so the page's own layout is not enough to find
    // it.
    QGridLayout* grid = gridOfPage(*tabs->widget(c.page));
    ASSERT_NE(grid, nullptr);
    EXPECT_GE(grid->columnMinimumWidth(0), 9 * ww);
    const QLayoutItem* item = grid->itemAtPosition(c.row, c.column);
    ASSERT_NE(item, nullptr);
    ASSERT_NE(item->widget(), nullptr);
    const auto* label = qobject_cast<const QLabel*>(item->widget());
    // Labels are recognised by what they say, other controls by their object name, so one table
    // covers both.
    EXPECT_EQ(label ? label->text() : item->widget()->objectName(), QString::fromUtf8(c.what));
    int row, column, rowSpan, columnSpan;
    // itemAtPosition() also answers for a cell that a wide widget merely covers. The stream list
    // starts at column 0 and spans nine, so looking up column 5 of its row would find it too.
    // Reading the position back proves that the widget begins in the cell named by the table.
    grid->getItemPosition(grid->indexOf(item->widget()), &row, &column, &rowSpan, &columnSpan);
    EXPECT_EQ(QPoint(row, column), QPoint(c.row, c.column));
    EXPECT_EQ(columnSpan, c.columnSpan);
  }

  // Upper bounds in units of 'w': short fields such as ports and intervals may take 9 of them, the
  // names and lists below 12. Only an upper bound is checked, so a narrower control passes.
  for (const char* key : {"proxyPort", "ephPort", "clkPort", "outPortN", "passwordN", "systems_N",
                          "rnxIntr", "sp3Intr", "rnxSampl", "sp3Sampl"})
    EXPECT_LE(window.control<QWidget>(key)->maximumWidth(), 9 * ww) << key;
  for (const char* key : {"mountpoint_N", "refSys_N", "format_N"})
    EXPECT_LE(window.control<QWidget>(key)->maximumWidth(), 12 * ww) << key;
  EXPECT_EQ(window.control<QLineEdit>("passwordN")->echoMode(), QLineEdit::Password);

  const QStringList systems{"IGS05", "ETRF2000"};
  const QStringList intervals{"1 min",  "2 min",  "5 min",  "10 min",
                              "15 min", "30 min", "1 hour", "1 day"};
  // The first pair is spelled out because the element type of the list is deduced from it; the
  // braced pairs after it are converted to that type.
  for (const auto& [key, entries] :
       {std::pair{"refSys_N", systems}, {"rnxIntr", intervals},
        {"sp3Intr", intervals}}) {
    const auto* list = window.control<QComboBox>(key);
    QStringList shown;
    for (int i = 0; i < list->count(); ++i) shown << list->itemText(i);
    EXPECT_EQ(shown, entries) << key;
    // The lists must stay closed to typing: the values are matched against the entries when a
    // store is read, so free text could not be loaded again.
    EXPECT_FALSE(list->isEditable()) << key;
  }
  // Both boxes start at 0, which the help texts give the meaning of storing every available
  // sample.
  const struct {
    const char* key;
    int maximum, step;
  } boxes[] = {{"rnxSampl", 60, 5}, {"sp3Sampl", 900, 60}};
  for (const auto& b : boxes) {
    const auto* box = window.control<QSpinBox>(b.key);
    EXPECT_EQ(box->minimum(), 0) << b.key;
    EXPECT_EQ(box->maximum(), b.maximum) << b.key;
    EXPECT_EQ(box->singleStep(), b.step) << b.key;
    EXPECT_EQ(box->suffix(), " sec") << b.key;
  }

  const auto* format = window.control<QComboBox>(QStringLiteral("format_N"));
  QStringList formats;
  for (int i = 0; i < format->count(); ++i) formats << format->itemText(i);
  EXPECT_EQ(formats, QStringList({"4056", "RTCM-SSR", "IGS-SSR"}));
  EXPECT_FALSE(format->isEditable());
  // Ranges of the number boxes. Two of them, ssrUra and metricsPort, show "off" at their minimum
  // of 0, while others show the number with its unit, such as "0 s". The smallest ephTimeout is 1
  // and not 0.
  const struct {
    const char* key;
    int minimum, maximum;
    const char* suffix;
    const char* atMinimum;  // the text shown at the minimum
  } added[] = {{"ssrProvider", 0, 65535, "", "0"}, {"ssrSolution", 0, 15, "", "0"},
               {"ssrIod", 0, 15, "", "0"},         {"ssrUra", 0, 5466, " mm", "off"},
               {"iodDelay", 0, 3600, " s", "0 s"}, {"clkSettle", 0, 1000, " ms", "0 ms"},
               {"ephTimeout", 1, 86400, " s", "1 s"}, {"metricsPort", 0, 65535, "", "off"}};
  for (const auto& a : added) {
    auto* box = window.control<QSpinBox>(a.key);
    ASSERT_NE(box, nullptr) << a.key;
    EXPECT_EQ(box->minimum(), a.minimum) << a.key;
    EXPECT_EQ(box->maximum(), a.maximum) << a.key;
    EXPECT_EQ(box->suffix(), a.suffix) << a.key;
    // Moves the box to its lower end first, because a special text replaces number and suffix
    // together at the minimum and nowhere else. That is why " mm" is expected as the suffix of
    // ssrUra and yet "off" as its text.
    box->setValue(a.minimum);
    EXPECT_EQ(box->text(), a.atMinimum) << a.key;
  }
}

// Three kinds of check: help that must match to the letter, help that must mention certain words
// and may otherwise be reworded, and the captions of the status section, whose labels are found by
// the text they show.
TEST_F(Gui, WhatsThisTexts) {
  testsupport::TempSettings settings;
  TestWindow window;
  const QString upload = QStringLiteral(
      "ZEB can stream clock and orbit corrections to Broadcast Ephemeris in RTCM Version 3 "
      "format. Specify the host IP of an NTRIP Broadcaster to upload the stream. An empty option "
      "field means that you don't want to upload corrections.");
  const QString outFile = QStringLiteral(
      "Specify the full path to a file where outgoing clock and orbit corrections to Broadcast "
      "Ephemeris are saved. Beware that the size of this file can rapidly increase. Default is "
      "an empty option field meaning that outgoing corrections are not saved.");
  // Compared as whole strings with the paragraph tags, so an edit of one of these texts in the
  // window needs the same edit here. The long texts that are used as constants are built above.
  const QList<QPair<QString, QString>> verbatim = {
      {"proxyPort",
       "<p>Enter your proxy server port number in case one is operated in front of ZEB.</p>"},
      {"logFile",
       "<p>Records of ZEB activities are shown in the Log section on the bottom of this window. "
       "They can be saved into a file when a valid path is specified in the 'Logfile (full path)' "
       "field.</p>"},
      {"fileAppend",
       "<p>When ZEB is started, new files are created by default and any existing files with the "
       "same name will be overwritten. However, users might want to append already existing "
       "files following a restart of ZEB, a system crash or when ZEB crashed. Tick 'Append "
       "files' to continue with existing files and keep what has been recorded so far.</p>"},
      {"inpEcho",
       "Specify the full path to a file where incoming clocks and orbits are saved. Beware that "
       "the size of this file can rapidly increase. Default is an empty option field meaning "
       "that incoming clocks and orbits are not saved."},
      {"ephHost",
       "ZEB reads Broadcast Ephemeris in RINEX Version 3 Navigation file format from an IP "
       "address. Specify the host IP e.g. of a Kodal installation providing this information."},
      {"ephPort",
       "ZEB reads Broadcast Ephemeris in RINEX Version 3 Navigation file format from an IP "
       "address. Specify the IP port e.g. of a Kodal installation providing this information."},
      {"ephEcho",
       "Specify the full path to a file where incoming Broadcast Ephemeris are saved. Beware "
       "that the size of this file can rapidly increase. Default is an empty option field "
       "meaning that incoming Broadcast Ephemeris are not saved."},
      {"outHostN", upload},
      {"outPortN",
       "Specify the IP port of an NTRIP Broadcaster to upload the stream. Default is port 80."},
      {"passwordN",
       "Specify the stream upload password protecting the mounpoint on an NTRIP Broadcaster."},
      {"mountpoint_N", "Specify the mounpoint for stream upload to an NTRIP Broadcaster."},
      {"refSys_N", "Select the target reference system for outgoing clock and orbit corrections."},
      {"outFile_N", outFile},
      {"rnxPath",
       "Specify the path for saving the generated clock corrections as Clock RINEX files. If the "
       "specified directory does not exist, ZEB will not create Clock RINEX files."},
      {"rnxIntr", "Select the length of the Clock RINEX file."},
      {"rnxSampl",
       "Select the Clock RINEX file sampling interval in seconds. A value of zero '0' tells ZEB "
       "to store all available samples into Clock RINEX files."},
      {"sp3Path",
       "Specify the path for saving the generated orbit corrections as SP3 orbit files. If the "
       "specified directory does not exist, ZEB will not create SP3 orbit files."},
      {"sp3Intr", "Select the length of the SP3 orbit file."},
      {"sp3Sampl",
       "Select the SP3 orbit file sampling interval in seconds. A value of zero '0' tells ZEB to "
       "store all available samples into SP3 orbit files."},
      {"logView", "Records of ZEB's activities are shown in the Log section."},
      {"ephBytes", "Status of incoming broadcast ephemeris."},
      {"clkBytes", "Status of incoming stream of clocks and orbits."},
      {"outBytes1", "Status of outgoing stream to NTRIP broadcaster."},
      {"outBytes2", "Status of outgoing stream to NTRIP broadcaster II."},
  };
  for (const auto& [name, text] : verbatim) {
    const QWidget* w = window.control<QWidget>(name);
    ASSERT_NE(w, nullptr) << name.toStdString();
    EXPECT_EQ(w->whatsThis(), text) << name.toStdString();
  }

  // Texts written in the sense of their description.
  const QList<QPair<QString, QStringList>> described = {
      {"proxyHost", {"proxy", "port", "protected", "relay"}},
      {"clkPort", {"IGS", "SP3", "port", "real-time GNSS engine"}},
      {"clkAllow", {"CIDR", "'*'", "loopback"}},
      {"systems_N", {"'G'", "'R'", "'E'", "format", "Empty"}},
      {"ssrProvider_N", {"Provider", "'Standard SSR'", "65535", "'global'"}},
      {"ssrSolution_N", {"Solution", "15", "'global'", "solution ID per product"}},
      {"ssrIod_N", {"IOD SSR", "15", "'global'"}},
      {"ssrUra_N", {"URA", "5466 mm", "'global'"}},
      {"streamList", {"mountpoint", "caster", "format", "reference system", "state", "16"}},
      {"streamAdd", {"lowest free number"}},
      {"streamDuplicate", {"copy", "correction log is left empty"}},
      {"streamRemove", {"keys", "password"}},
  };
  // Every field of a stream has help of its own.
  for (const char* name :
       {"mountpoint_N", "outHostN", "outPortN", "passwordN", "outFile_N", "refSys_N", "format_N",
        "ntripVersion_N", "user_N", "tls_N", "tlsCaFile_N", "systems_N", "ssrProvider_N",
        "ssrSolution_N", "ssrIod_N", "ssrUra_N"}) {
    // A lower bound of 40 characters separates real help from an empty or one-word text, without
    // fixing the wording of fields that the exact list does not cover.
    const QWidget* field = window.control<QWidget>(name);
    ASSERT_NE(field, nullptr) << name;
    EXPECT_GE(field->whatsThis().size(), 40) << name;
  }
  // The words are searched case-sensitively, and some with their quotes: "'G'" must appear quoted,
  // so a G inside another word does not satisfy the check.
  for (const auto& [name, words] : described)
    for (const QString& word : words)
      EXPECT_TRUE(window.control<QWidget>(name)->whatsThis().contains(word))
          << name.toStdString() << ": " << word.toStdString();

  const QList<QPair<QString, QString>> captions = {
      {"RINEX Ephemeris:", "Status of incoming broadcast ephemeris."},
      {"Clocks & Orbits:", "Status of incoming stream of clocks and orbits I."},
      {"Ephemeris Corrections I:", "Status of outgoing stream to NTRIP broadcaster I."},
      {"Ephemeris Corrections II:", "Status of outgoing stream to NTRIP broadcaster II."},
  };
  const auto* status = window.control<QWidget>(QStringLiteral("statusGroup"));
  for (const auto& [caption, text] : captions) {
    // Starts as null so that a caption missing from the status section fails the assertion below
    // by name, before the pointer is used.
    const QLabel* found = nullptr;
    for (const QLabel* label : status->findChildren<QLabel*>())
      if (label->text() == caption) found = label;
    ASSERT_NE(found, nullptr) << caption.toStdString();
    EXPECT_EQ(found->whatsThis(), text) << caption.toStdString();
  }
}

// Goes through the window's own list of options rather than a list kept here. The first branch
// that fits a key decides, and the last one expects an empty text, so a new option with another
// default fails until it gets a branch of its own.
TEST_F(Gui, EmptyStoreShowsDefaults) {
  testsupport::TempSettings settings;
  TestWindow window;
  for (const auto& [key, value] : window.optionValues()) {
    SCOPED_TRACE(key.toStdString());
    // Prefixes and suffixes cover the numbered keys of both streams at once. They have to stay
    // narrow: "tls_" with its underscore does not take in tlsCaFile_1, whose default is an empty
    // text and not "0".
    if (key.startsWith("refSys"))
      EXPECT_EQ(value, QVariant("IGS05"));
    else if (key.endsWith("Intr"))
      EXPECT_EQ(value, QVariant("1 min"));
    else if (key == "fileAppend" || key.endsWith("Sampl"))
      EXPECT_EQ(value, QVariant(0));
    else if (key.startsWith("format_"))
      EXPECT_EQ(value, QVariant("4056"));
    else if (key == "clkSettle")
      EXPECT_EQ(value, QVariant(10));
    else if (key == "ephTimeout")
      EXPECT_EQ(value, QVariant(600));
    else if (key.startsWith("ssr") || key == "iodDelay" || key == "metricsPort")
      EXPECT_EQ(value, QVariant(0));
    else if (key.startsWith("ntripVersion"))
      EXPECT_EQ(value, QVariant("1"));
    else if (key.startsWith("tls_") || key == "ephTls" || key == "eph2Tls")
      EXPECT_EQ(value, QVariant("0"));
    else if (key == "ephNtripVersion" || key == "eph2NtripVersion" ||
             key == "preciseNtripVersion")
      EXPECT_EQ(value, QVariant("1"));
    else if (key == "ephSource")
      EXPECT_EQ(value, QVariant("rinex"));
    else if (key == "preciseSource")
      EXPECT_EQ(value, QVariant("port"));
    else if (key == "preciseTls")
      EXPECT_EQ(value, QVariant("0"));
    else
      EXPECT_EQ(value, QVariant(QString()));
  }
  for (const char* name : {"ephBytes", "clkBytes", "outBytes1", "outBytes2"})
    EXPECT_EQ(window.control<QLabel>(name)->text(), "0 byte(s)") << name;
  EXPECT_TRUE(logText(window).isEmpty());
  // Building a window does not start a run; an engine exists only from slotStart() on.
  EXPECT_EQ(window.currentEngine(), nullptr);
}

// Every option of a complete store, in the forms the window saves: texts,
// the check box state and the spin boxes as integers.
QVariantMap completeStore() {
  // Several values would suffer from careless handling: a comma in password1, an equals sign in
  // password2, a variable in rnxPath that must not be expanded, and blanks around the path of
  // sp3Path that must not be trimmed. The value 2 of fileAppend is Qt::Checked. The map sorts by
  // key, so it says nothing about the order in which the window saves.
  return {
      {"proxyHost", "proxy.lan"},       {"proxyPort", "1080"},
      {"logFile", "/tmp/zeb log.txt"},  {"fileAppend", 2},
      {"refSys_1", "IGS05"},            {"refSys_2", "ETRF2000"},
      {"inpEcho", "/tmp/clk.txt"},      {"ephHost", "eph.example"},
      {"ephPort", "6000"},              {"ephEcho", "/tmp/eph.txt"},
      {"clkPort", "2000"},              {"outHost1", "caster1.example"},
      {"outPort1", "80"},               {"outHost2", "caster2.example"},
      {"outPort2", "2101"},             {"mountpoint_1", "CLK10"},
      {"mountpoint_2", "CLK11"},        {"outFile_1", "/tmp/c1.txt"},
      {"outFile_2", "/tmp/c2.txt"},     {"password1", "s3cret, one"},
      {"password2", "two=2"},           {"rnxPath", "${HOME}/clk"},
      {"rnxIntr", "15 min"},            {"rnxSampl", 30},
      {"sp3Path", " /tmp/sp3 "},        {"sp3Intr", "1 day"},
      {"sp3Sampl", 600},                {"clkAllow", "192.168.1.20, 10.0.0.0/8"},
      {"format_1", "RTCM-SSR"},         {"format_2", "IGS-SSR"},
      {"ssrProvider", 65535},           {"ssrSolution", 15},
      {"ssrIod", 7},                    {"ssrUra", 25},
      {"antexFile", "/data/igs20.atx"}, {"iodDelay", 60},
      {"clkSettle", 0},                 {"ephTimeout", 900},
      {"metricsPort", 9464},            {"metricsAllow", "10.0.0.0/8"},
      {"ntripVersion_1", "2"},          {"ntripVersion_2", "1"},
      {"user_1", "zeb user"},           {"user_2", ""},
      {"tls_1", "1"},                   {"tls_2", "0"},
      {"tlsCaFile_1", "/tmp/ca.pem"},   {"tlsCaFile_2", ""},
      {"ephSource", "ntrip"},           {"ephMountpoint", "EPH"},
      {"ephUser", "eph user"},          {"ephPassword", "eph:secret"},
      {"ephNtripVersion", "2"},         {"ephTls", "1"},
      {"ephTlsCaFile", "/tmp/eca.pem"}, {"eph2Source", "rinex"},
      {"eph2Host", "eph2.example"},     {"eph2Port", "6001"},
      {"eph2Mountpoint", "EPH2"},       {"eph2User", ""},
      {"eph2Password", "two"},          {"eph2NtripVersion", "1"},
      {"eph2Tls", "0"},                 {"eph2TlsCaFile", ""},
      {"preciseSource", "ntrip"},       {"preciseHost", "ssr.example"},
      {"precisePort", "2101"},          {"preciseMountpoint", "SSRA00IGS0"},
      {"preciseUser", "ssr user"},      {"precisePassword", "ssr:secret"},
      {"preciseNtripVersion", "2"},     {"preciseTls", "1"},
      {"preciseTlsCaFile", "/tmp/sca.pem"}, {"preciseReference", "apc"},
  };
}

// Load a complete store, save it into an empty one: the same keys and
// values come out, in the save order and in their forms.
TEST_F(Gui, OptionRoundTrip) {
  const QVariantMap stored = completeStore();
  // These keys are expected as integers and the others as text. The distinction matters to the
  // test, since comparing the texts alone would accept "60" in place of 60.
  const QStringList integers = {"fileAppend", "rnxSampl",   "sp3Sampl",   "ssrProvider",
                                "ssrSolution", "ssrIod",    "ssrUra",     "iodDelay",
                                "clkSettle",  "ephTimeout", "metricsPort"};
  testsupport::TempSettings source(stored);
  TestWindow window;

  const QList<QPair<QString, QVariant>> values = window.optionValues();
  QStringList order;
  for (const auto& [key, value] : values) {
    order << key;
    SCOPED_TRACE(key.toStdString());
    const bool integer = integers.contains(key);
    EXPECT_EQ(value.typeId(), integer ? QMetaType::Int : QMetaType::QString);
    EXPECT_EQ(value.toString(), stored.value(key).toString());
  }
  // Written out here although zebSettings can supply the list. The order is compared with both, so
  // a key added or moved in addedOptionKeys() fails until this list is changed as well. The 39
  // names here and the 35 of optionKeys() make the 74 checked below.
  const QStringList added = {"clkAllow",   "format_1",    "format_2",    "ssrProvider",
                             "ssrSolution", "ssrIod",     "ssrUra",      "antexFile",
                             "iodDelay",   "clkSettle",   "ephTimeout",  "metricsPort",
                             "metricsAllow", "ephSource", "ephMountpoint", "ephUser",
                             "ephPassword", "ephNtripVersion", "ephTls", "ephTlsCaFile",
                             "eph2Source", "eph2Host", "eph2Port", "eph2Mountpoint", "eph2User",
                             "eph2Password", "eph2NtripVersion", "eph2Tls", "eph2TlsCaFile",
                             "preciseSource", "preciseHost", "precisePort", "preciseMountpoint",
                             "preciseUser", "precisePassword", "preciseNtripVersion",
                             "preciseTls", "preciseTlsCaFile", "preciseReference"};
  EXPECT_EQ(order, zebSettings::optionKeys() + added);
  EXPECT_EQ(order, zebSettings::optionKeys() + zebSettings::addedOptionKeys());
  EXPECT_EQ(order.size(), 74);

  // From here on the store is the new empty one, while the window still holds what it loaded from
  // the first. Each non-empty value found below was therefore written by this one save.
  testsupport::TempSettings target;
  window.slotSaveOptions();
  // Walks over the stored map and not over the window's values, so an option that the window
  // dropped while loading is noticed. Passwords are fetched through readSecret(), the others
  // straight from the store.
  for (auto it = stored.begin(); it != stored.end(); ++it) {
    SCOPED_TRACE(it.key().toStdString());
    const QString value = zebSettings::secretKeys().contains(it.key())
                              ? zebSettings::readSecret(it.key())
                              : storedText(it.key());
    EXPECT_EQ(value, it.value().toString());
  }
  // The font is not an option of the tab pages: it is stored when the user confirms a choice, and
  // a plain save must not add it.
  EXPECT_FALSE(QSettings("Quelm", "Quelm_NTRIP_Server").contains("font"));
}

// The settings file of two streams as the window of two fixed stream pages
// wrote it: opened, the list shows both streams as they were, and saving
// writes the same file again, byte for byte.
TEST_F(Gui, SettingsFileOfTwoStreamsSavesBackByteForByte) {
  testsupport::TempSettings settings(completeStore());
  QFile file(settings.configFile());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The bytes as the settings store wrote them are the reference, not a text kept in this test, so
  // the comparison does not depend on how QSettings arranges or escapes its file.
  const QByteArray before = file.readAll();
  file.close();
  // Guards the comparison: were the file empty or without the second stream, an unchanged file
  // would prove nothing about two streams.
  ASSERT_TRUE(before.contains("mountpoint_2=CLK11"));

  TestWindow window;
  const auto* list = window.control<QTreeWidget>("streamList");
  // One text per column of a row. The caster column joins host and port with a colon. No run has
  // started, hence the state "not running" and an empty last column.
  const QStringList expected[] = {
      {"1", "CLK10", "caster1.example:80", "RTCM-SSR", "IGS05", "not running", ""},
      {"2", "CLK11", "caster2.example:2101", "IGS-SSR", "ETRF2000", "not running", ""}};
  ASSERT_EQ(list->topLevelItemCount(), 2);
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(row);
    QStringList shown;
    for (int column = 0; column < zebStreamList::kColumnCount; ++column)
      shown << list->topLevelItem(row)->text(column);
    EXPECT_EQ(shown, expected[row]);
  }
  auto* streams = window.control<zebStreamList>("streams");
  // Streams are chosen by their number, not by their row, and the call reports whether the stream
  // exists. The fields checked next belong to whichever stream is selected.
  ASSERT_TRUE(streams->select(2));
  EXPECT_EQ(window.control<QLineEdit>("outHostN")->text(), "caster2.example");
  EXPECT_EQ(window.control<QLineEdit>("passwordN")->text(), "two=2");
  EXPECT_EQ(window.control<QComboBox>("refSys_N")->currentText(), "ETRF2000");
  // The store holds no ssrSolution_2, and a missing override shows as "global". The 15 kept under
  // the global key must not be copied into the stream, or saving would add a key to the file.
  EXPECT_EQ(window.control<QSpinBox>("ssrSolution_N")->text(), "global");

  // The second round saves over a file the window has written itself, which shows that repeated
  // saves do not drift.
  for (int save = 0; save < 2; ++save) {
    SCOPED_TRACE(save);
    window.slotSaveOptions();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    file.close();
  }
}

// Add takes the lowest free number, Duplicate copies all but the
// correction log, Remove takes the stream's keys and password out of the
// store at the next save; numbers may have gaps, and there are 16 at most.
TEST_F(Gui, StreamListAddsDuplicatesAndRemovesStreams) {
  // Two streams with wide gaps around them: numbers 1, 2 and 4 to 15 are free. That makes the
  // lowest free number differ from both the count of streams and the highest number plus one.
  testsupport::TempSettings settings({{"mountpoint_3", "GPS"},
                                      {"outHost3", "c.example"},
                                      {"outPort3", "2101"},
                                      {"password3", "pw3"},
                                      {"outFile_3", "/tmp/c3.txt"},
                                      {"systems_3", "G"},
                                      {"ssrSolution_3", "2"},
                                      {"mountpoint_16", "LAST"},
                                      {"password16", "pw16"},
                                      {"refSys_16", "ETRF2000"}});
  TestWindow window;
  auto* streams = window.control<zebStreamList>("streams");
  using Streams = QList<QPair<int, QString>>;
  EXPECT_EQ(streams->streams(), Streams({{3, "GPS"}, {16, "LAST"}}));

  ASSERT_TRUE(streams->select(3));
  // Stream 3 is copied to number 1, the lowest free one, and the copy becomes the selected stream,
  // so the fields read below are those of stream 1.
  EXPECT_EQ(streams->duplicateStream(), 1);
  EXPECT_EQ(streams->selected(), 1);
  const struct {
    const char* field;
    const char* shows;
  } copied[] = {{"mountpoint_N", "GPS"}, {"outHostN", "c.example"}, {"passwordN", "pw3"},
                {"systems_N", "G"},      {"outFile_N", ""}};
  // The path of the correction log is the one field that stays behind. A copy that kept it would
  // name the same file as its original, /tmp/c3.txt.
  for (const auto& c : copied)
    EXPECT_EQ(window.control<QLineEdit>(c.field)->text(), c.shows) << c.field;
  EXPECT_EQ(window.control<QSpinBox>("ssrSolution_N")->value(), 2);

  // With 1 and 3 taken the next free number is 2. The new stream starts from the defaults and not
  // from the stream that was selected before it.
  EXPECT_EQ(streams->addStream(), 2);
  EXPECT_TRUE(window.control<QLineEdit>("mountpoint_N")->text().isEmpty());
  EXPECT_EQ(window.control<QComboBox>("format_N")->currentText(), "4056");
  EXPECT_EQ(window.control<QSpinBox>("ssrSolution_N")->text(), "global");

  ASSERT_TRUE(streams->select(16));
  streams->removeStream();
  // Removing 16 leaves the other numbers as they were: streams are not renumbered. Stream 2 stays
  // in the list although its mountpoint is still empty.
  EXPECT_EQ(streams->streams(), Streams({{1, "GPS"}, {2, ""}, {3, "GPS"}}));
  window.slotSaveOptions();
  QSettings store(QStringLiteral("Quelm"), QStringLiteral("Quelm_NTRIP_Server"));
  // One loop for two expectations. The comparison on the right is true just for "outFile_1", so
  // that key must exist, with its empty value, while the others must be absent: those of the
  // removed stream 16, its password among them, and the overrides that stream 2 was never given.
  for (const char* key : {"mountpoint_16", "refSys_16", "password16", "format_16", "outHost16",
                          "systems_2", "ssrSolution_2", "outFile_1"})
    EXPECT_EQ(store.contains(key), QByteArrayLiteral("outFile_1") == key) << key;
  EXPECT_EQ(storedText("mountpoint_1"), "GPS");
  EXPECT_EQ(storedText("password1"), "pw3");
  EXPECT_EQ(storedText("systems_1"), "G");
  EXPECT_EQ(storedText("ssrSolution_1"), "2");
  EXPECT_EQ(storedText("refSys_2"), "IGS05");
  EXPECT_EQ(storedText("outFile_3"), "/tmp/c3.txt");

  {
    // A second window on the same store proves that the list is rebuilt from the saved keys alone,
    // including stream 2, which has no mountpoint.
    TestWindow reopened;
    EXPECT_EQ(reopened.control<zebStreamList>("streams")->streams(),
              Streams({{1, "GPS"}, {2, ""}, {3, "GPS"}}));
  }

  // Streams 1 to 3 exist, so thirteen more calls fill the numbers 4 to 16. The call after them
  // returns 0, which is no stream number, and the two buttons that would make a stream are
  // switched off.
  for (int expected = 4; expected <= zebSettings::kMaxStreams; ++expected)
    ASSERT_EQ(streams->addStream(), expected);
  EXPECT_EQ(streams->addStream(), 0);
  EXPECT_FALSE(window.control<QPushButton>("streamAdd")->isEnabled());
  EXPECT_FALSE(window.control<QPushButton>("streamDuplicate")->isEnabled());
  // Takes out the selected stream, so that a number is free again and Add has something to give.
  streams->removeStream();
  EXPECT_TRUE(window.control<QPushButton>("streamAdd")->isEnabled());
}

// The fields show the selected stream and edit only that one; its row and
// the plot's stream choice follow at once.
TEST_F(Gui, StreamFieldsEditTheSelectedStream) {
  // Stream 12 has just a log path. That one value is enough to list it, and it is offered without
  // a name in brackets because it has no mountpoint.
  testsupport::TempSettings settings(
      {{"mountpoint_1", "A"}, {"mountpoint_2", "B"}, {"ssrIod_2", "7"}, {"outFile_12", "/tmp/x"}});
  TestWindow window;
  auto* streams = window.control<zebStreamList>("streams");
  const auto* list = window.control<QTreeWidget>("streamList");
  const auto* plotStream = window.control<QComboBox>("plotStream");
  // Writes each entry as its text and the stream number kept as its data. The number has to be
  // checked separately, since with gaps in the numbering it differs from the position: stream 12
  // stands third.
  const auto offered = [&] {
    QStringList items;
    for (int i = 0; i < plotStream->count(); ++i)
      items << QStringLiteral("%1=%2").arg(plotStream->itemText(i)).arg(plotStream->itemData(i).toInt());
    return items;
  };
  EXPECT_EQ(offered(), QStringList({"Stream 1 (A)=1", "Stream 2 (B)=2", "Stream 12=12"}));

  ASSERT_TRUE(streams->select(2));
  auto* iod = window.control<QSpinBox>("ssrIod_N");
  EXPECT_EQ(iod->value(), 7);
  window.control<QLineEdit>("outHostN")->setText("x.example");
  window.control<QLineEdit>("outPortN")->setText("2102");
  window.control<QLineEdit>("mountpoint_N")->setText("C");
  // The value -1 lies below the range of real numbers and stands for no override: the box shows
  // "global" and the key disappears at the next save. Zero is a value of its own and would be
  // stored.
  iod->setValue(-1);
  window.control<QSpinBox>("ssrUra_N")->setValue(25);
  EXPECT_EQ(iod->text(), "global");
  EXPECT_EQ(list->topLevelItem(1)->text(zebStreamList::kColumnCaster), "x.example:2102");
  EXPECT_EQ(list->topLevelItem(1)->text(zebStreamList::kColumnMountpoint), "C");
  // The first row must stay empty: an edit that reached the wrong stream would show here before it
  // showed in the store.
  EXPECT_EQ(list->topLevelItem(0)->text(zebStreamList::kColumnCaster), "");
  EXPECT_EQ(offered(), QStringList({"Stream 1 (A)=1", "Stream 2 (C)=2", "Stream 12=12"}));

  // Switching loads the other stream's values into the same fields. If the loading counted as
  // editing, the values typed for stream 2 would end up in stream 1; the store checks at the end
  // rule that out.
  ASSERT_TRUE(streams->select(1));
  EXPECT_TRUE(window.control<QLineEdit>("outHostN")->text().isEmpty());
  EXPECT_EQ(window.control<QSpinBox>("ssrUra_N")->text(), "global");

  window.slotSaveOptions();
  QSettings store(QStringLiteral("Quelm"), QStringLiteral("Quelm_NTRIP_Server"));
  // The override was 7 in the store and has been set back to "global", so the key must be removed
  // and not merely left out of the save.
  EXPECT_FALSE(store.contains("ssrIod_2"));
  EXPECT_EQ(storedText("ssrUra_2"), "25");
  EXPECT_EQ(storedText("outHost2"), "x.example");
  EXPECT_EQ(storedText("mountpoint_2"), "C");
  EXPECT_FALSE(store.contains("ssrUra_1"));
  EXPECT_TRUE(storedText("outHost1").isEmpty());
}

// The row of a stream numbered beyond the two follows the real engine's
// upload state, and goes back to "not running" at Stop.
TEST_F(Gui, StreamRowFollowsTheRealEngine) {
  QTemporaryDir captures;
  t_casterStub caster(captures.path(), QStringLiteral("pw"));
  QString error;
  ASSERT_TRUE(caster.listen(QHostAddress::LocalHost, 0, error)) << error.toStdString();
  testsupport::TempSettings settings({{"clkPort", "0"},
                                      {"outHost5", "127.0.0.1"},
                                      {"outPort5", QString::number(caster.port())},
                                      {"mountpoint_5", "FIVE"},
                                      {"password5", "pw"}});
  TestWindow window;
  const auto* list = window.control<QTreeWidget>("streamList");
  ASSERT_EQ(list->topLevelItemCount(), 1);
  // Looks the cell up afresh on each call, so it can be polled while summaries of the engine
  // change the row.
  const auto state = [&] { return list->topLevelItem(0)->text(zebStreamList::kColumnState); };
  EXPECT_EQ(state(), "not running");
  window.slotStart();
  ASSERT_TRUE(waitUntil([&] { return state() == "accepted"; }, 10000)) << state().toStdString();
  // Queued before the call, because slotStop() asks while it runs. Without an answer ask() would
  // give NoButton and the run would go on.
  window.answers = {QMessageBox::Yes};
  window.slotStop();
  // Checked without waiting: the row has to be reset by the time slotStop() returns, not by a
  // later summary.
  EXPECT_EQ(state(), "not running");
}

TEST_F(Gui, ListAndSpinBoxRules) {
  // What a stored value becomes on loading. List entries must match exactly, case and blanks
  // included, or the first entry is shown: "1 Day" gives "1 min". Numbers are moved into the range
  // of their box, so 300 gives 60 and -5 gives 0, and text that is no number gives 0. An empty
  // clkSettle counts as not set and gives its default of 10, while "fast" gives 0. The expected
  // value is also the one saved.
  const struct {
    const char* key;
    QVariant stored;
    QVariant shown;  // and saved
  } cases[] = {
      {"refSys_1", "ETRS89", "IGS05"},   {"refSys_1", "etrf2000", "IGS05"},
      {"refSys_2", "ETRF2000", "ETRF2000"}, {"rnxIntr", "1 hour", "1 hour"},
      {"sp3Intr", "1 Day", "1 min"},     {"sp3Intr", "30 min ", "1 min"},
      {"rnxSampl", 300, 60},             {"rnxSampl", -5, 0},
      {"rnxSampl", "ten", 0},            {"rnxSampl", 7, 7},
      {"sp3Sampl", 900, 900},            {"sp3Sampl", 901, 900},
      {"fileAppend", 2, 2},              {"fileAppend", 1, 0},
      {"fileAppend", "yes", 0},
      {"format_1", "rtcm-ssr", "4056"},  {"format_2", "IGS-SSR", "IGS-SSR"},
      {"ssrSolution", 16, 15},           {"ssrProvider", -1, 0},
      {"clkSettle", "", 10},             {"clkSettle", 0, 0},
      {"clkSettle", "fast", 0},          {"ephTimeout", 0, 1},
      {"metricsPort", 70000, 65535},
      {"ephSource", "", "rinex"},        {"ephSource", "NTRIP", "rinex"},
      {"ephSource", "ntrip", "ntrip"},   {"eph2Source", "", ""},
      {"eph2Source", "ntrip", "ntrip"},
      // Keys of other streams and the overrides, by the same rules; an
      // override that is not a number means the global key and is removed.
      {"format_5", "IGS-SSR", "IGS-SSR"}, {"tls_7", "yes", "0"},
      {"refSys_16", "ETRF2000", "ETRF2000"}, {"systems_4", "g, r", "g, r"},
      {"ssrSolution_1", 99, "15"},       {"ssrUra_3", -3, "0"},
      {"ssrIod_2", "x", QVariant()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(QStringLiteral("%1 = %2").arg(c.key, c.stored.toString()).toStdString());
    // A store and a window of its own for each row, because the cases are about what happens on
    // loading and must not influence each other.
    testsupport::TempSettings settings({{c.key, c.stored}});
    TestWindow window;
    // Stays invalid when the window does not list the key at all. That is the expected result for
    // ssrIod_2 = "x", where the unusable override is dropped.
    QVariant shown;
    for (const auto& [key, value] : window.optionValues())
      if (key == c.key) shown = value;
    EXPECT_EQ(shown, c.shown);
    window.slotSaveOptions();
    // An invalid value turns into an empty text, and so does a missing key. The same comparison
    // therefore covers the override that the save has to remove.
    EXPECT_EQ(storedText(c.key), c.shown.toString());
  }
  testsupport::TempSettings settings({{"rnxSampl", 300}});
  TestWindow window;
  EXPECT_EQ(window.control<QSpinBox>("rnxSampl")->text(), "60 sec");
}

TEST_F(Gui, StoredFontSetsApplicationFontAndMinimumSize) {
  const QFont original = QApplication::font();
  QFont large(QStringLiteral("DejaVu Sans"));
  // Twice the size and four points more, for instance 22 instead of 9, so that the measurements
  // cannot agree with those of the old font by accident.
  large.setPointSize(original.pointSize() * 2 + 4);
  const struct {
    QString stored;
    QFont expected;
  } cases[] = {{large.toString(), large}, {QStringLiteral("bogus"), original}};
  // The second case stores a text that is no font description. It must leave the application's
  // font alone instead of setting a broken one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.toStdString());
    testsupport::TempSettings settings({{"font", c.stored}});
    {
      TestWindow window;
      EXPECT_EQ(QApplication::font().pointSize(), c.expected.pointSize());
      // Measured from the expected font and not from the window: at this point the widgets may not
      // have received the new font yet, while the sizes set by the constructor must already follow
      // it.
      const int ww = QFontMetrics(c.expected).horizontalAdvance(QLatin1Char('w'));
      EXPECT_EQ(window.minimumSize(), QSize(77 * ww, 65 * ww));
      const int portWidth = window.control<QWidget>("clkPort")->maximumWidth();
      EXPECT_EQ(portWidth, 9 * ww);
      QTest::qWait(1);  // the font change reaches the widgets through events
      EXPECT_EQ(wwOf(window), ww);
    }
    // The application font outlives the window, so it is put back after each case, once the window
    // is gone. Without this the next case and later tests would measure with the large font.
    QApplication::setFont(original);
  }
}

// The font dialog answered in the user's place: only a confirmed choice is
// stored and applied, and the minimum size follows it.
TEST_F(Gui, FontSelection) {
  const QFont original = QApplication::font();
  QFont large(QStringLiteral("DejaVu Sans"));
  large.setPointSize(original.pointSize() * 2 + 4);
  for (const bool confirm : {false, true}) {
    SCOPED_TRACE(confirm ? "confirmed" : "cancelled");
    testsupport::TempSettings settings;
    TestWindow window;
    // slotFontSel() does not return before its dialog is closed. The timer is fired by the
    // dialog's own event loop and plays the user: it looks for the active modal dialog every 10
    // ms, and a tick that comes before the dialog is up does nothing.
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
      if (auto* dialog = qobject_cast<QFontDialog*>(QApplication::activeModalWidget())) {
        dialog->setCurrentFont(large);
        confirm ? dialog->accept() : dialog->reject();
      }
    });
    user.start(10);
    window.slotFontSel();
    user.stop();

    const QFont expected = confirm ? large : original;
    EXPECT_EQ(QApplication::font().pointSize(), expected.pointSize());
    // After Cancel the key must be absent, although the dialog had already been given the large
    // font.
    EXPECT_EQ(QSettings("Quelm", "Quelm_NTRIP_Server").contains("font"), confirm);
    if (confirm) {
      QFont stored;
      ASSERT_TRUE(stored.fromString(storedText("font")));
      EXPECT_EQ(stored.pointSize(), large.pointSize());
    }
    const int ww = QFontMetrics(expected).horizontalAdvance(QLatin1Char('w'));
    EXPECT_EQ(window.minimumSize(), QSize(77 * ww, 65 * ww));
    EXPECT_EQ(window.control<QWidget>("mountpoint_N")->maximumWidth(), 12 * ww);
    QApplication::setFont(original);
  }
}

// The status shows the inputs and streams 1 and 2; the stream list the
// count of every stream, 12 among them.
TEST_F(Gui, ByteCounters) {
  testsupport::TempSettings settings(
      {{"mountpoint_1", "A"}, {"mountpoint_2", "B"}, {"mountpoint_12", "C"}});
  TestWindow window;
  const auto* list = window.control<QTreeWidget>("streamList");
  ASSERT_EQ(list->topLevelItemCount(), 3);
  const auto sentOf = [&](int row) {
    return list->topLevelItem(row)->text(zebStreamList::kColumnSent);
  };
  enum Counter { eph, clk, out };
  // The counts are amounts to add and the texts are running totals: 999 and then 1 give 1000
  // bytes, shown as 1.00 kB, and 288528 plus 711472 give exactly 1.00 MB. The row is a position in
  // the list, so stream 12 is in row 2. An added zero leaves the text unchanged.
  const struct {
    Counter counter;
    int stream;  // of out
    int count;
    const char* label;  // in the status; empty: only in the list
    int row;            // in the list; -1: not there
    const char* shows;
  } steps[] = {
      {eph, 0, 999, "ephBytes", -1, "999 byte(s)"},
      {eph, 0, 1, "ephBytes", -1, "1.00 kB"},
      {clk, 0, 1500, "clkBytes", -1, "1.50 kB"},
      {out, 1, 1234567, "outBytes1", 0, "1.23 MB"},
      {out, 2, 288528, "outBytes2", 1, "289 kB"},
      {out, 2, 711472, "outBytes2", 1, "1.00 MB"},
      {clk, 0, 0, "clkBytes", -1, "1.50 kB"},
      {out, 12, 2048, "", 2, "2.05 kB"},
      {out, 12, 100, "", 2, "2.15 kB"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.shows);
    if (s.counter == eph) window.slotEphBytes(s.count);
    if (s.counter == clk) window.slotClkBytes(s.count);
    if (s.counter == out) window.slotOutBytes(s.stream, s.count);
    if (*s.label) {
      EXPECT_EQ(window.control<QLabel>(s.label)->text(), s.shows);
    }
    if (s.row >= 0) {
      EXPECT_EQ(sentOf(s.row), s.shows);
    }
  }
  EXPECT_EQ(window.control<QLabel>("outBytes2")->text(), "1.00 MB");  // 12 is not 2
  // The numbers on either side of the range 1 to 16. Neither may change a row, and the 0 in
  // particular must not be taken for the first row, whose total is read afterwards.
  window.slotOutBytes(17, 5);  // beyond the streams: ignored
  window.slotOutBytes(0, 5);
  EXPECT_EQ(sentOf(0), "1.23 MB");
}

// In a window of the minimum size the option tabs are no higher than the
// page shown needs (at most 20 ww): what they leave goes to the status and
// the plot, and no page gets less than it needs below the 20 ww.
TEST_F(Gui, OptionTabsLeaveTheHeightTheirPageDoesNotNeed) {
  testsupport::TempSettings settings;
  TestWindow window;
  // The minimum size is the tightest case: here the tabs and the lower part of the window compete
  // for the height.
  window.resize(window.minimumSize());
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto* tabs = window.control<QTabWidget>("tabs");
  auto* monitor = window.control<QTabWidget>("monitorTabs");
  const int ww = wwOf(window);
  // The index of the page that wants the least height. While it is shown the monitor below should
  // gain the most, which the last check measures.
  int smallest = 0;
  for (int i = 0; i < tabs->count(); ++i)
    if (tabs->widget(i)->sizeHint().height() < tabs->widget(smallest)->sizeHint().height())
      smallest = i;
  std::map<int, int> monitorHeights;
  for (int i = 0; i < tabs->count(); ++i) {
    SCOPED_TRACE(tabs->tabText(i).toStdString());
    tabs->setCurrentIndex(i);
    QTest::qWait(20);  // the layout follows from the event loop
    QApplication::processEvents();
    EXPECT_LE(tabs->height(), 20 * ww);
    QWidget* page = tabs->widget(i);
    // The height the tab widget uses besides its page. It is measured on each page rather than
    // assumed, since style and font decide it.
    const int chrome = tabs->height() - page->height();  // tab bar and frame
    // A page gets what it asks for, or as much as the limit leaves. With a 'w' of 10 px and 40 px
    // of tab bar and frame, a page that wants 120 px must have them, and one that wants 300 px
    // must have at least 160.
    EXPECT_GE(page->height(), std::min(page->sizeHint().height(), 20 * ww - chrome));
    monitorHeights[i] = monitor->height();
  }
  // The smallest monitor height seen with a page that fills the limit, where a page counts as
  // filling it when its size hint plus 50 px reaches 20 'w'. It starts at the largest int, so a
  // value left unchanged means that there was no such page.
  int withFullTabs = std::numeric_limits<int>::max();
  for (int i = 0; i < tabs->count(); ++i)
    if (tabs->widget(i)->sizeHint().height() + 50 >= 20 * ww)
      withFullTabs = std::min(withFullTabs, monitorHeights[i]);
  // Without a tall page there is nothing to compare the small one with, so the test stops here
  // instead of passing emptily.
  ASSERT_NE(withFullTabs, std::numeric_limits<int>::max()) << "no page needs the full 20 ww";
  // The gain must be more than two lines of text, so a difference of a few pixels does not count
  // as freed height.
  EXPECT_GT(monitorHeights[smallest], withFullTabs + 2 * QFontMetrics(window.font()).height());
}

TEST_F(Gui, LogKeepsTheNewestTenThousandCharactersWithUtcStamps) {
  testsupport::TempSettings settings;
  TestWindow window;
  window.slotMessage("oldest line");
  // The byte 0xE9 repeated is not valid UTF-8. One message ten times the limit still leaves
  // exactly 10000 characters, so the limit applies within a line and not just to whole lines.
  window.slotMessage(QByteArray(100000, '\xe9'));  // not text, and far too long
  EXPECT_EQ(logText(window).size(), 10000);
  const QByteArray filler(70, 'x');
  // Each line has a stamp and a blank of 18 characters, 70 of filler and the number, so 200 of
  // them come to about 18000 characters. That is enough to push out what came before.
  for (int i = 0; i < 200; ++i) window.slotMessage(filler + QByteArray::number(i));
  // The length is given because the text contains a zero byte: 30 characters, the zero and 6 more
  // make 37. Without it the QByteArray would end at the zero, and the test could not show that the
  // log drops what follows.
  window.slotMessage(QByteArray("Broadcaster: Connection opened\0hidden", 37));

  const QString text = logText(window);
  EXPECT_EQ(text.size(), 10000);
  EXPECT_FALSE(text.contains("oldest line"));
  const QString last = text.section('\n', -1);
  // Splits the last line into the stamp with its two-digit year and the message. The dollar sign
  // at the end makes sure that nothing follows the message, so "hidden" cannot slip through.
  const QRegularExpressionMatch m =
      QRegularExpression("^(\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d) (.*)$").match(last);
  ASSERT_TRUE(m.hasMatch()) << last.toStdString();
  EXPECT_EQ(m.captured(2), "Broadcaster: Connection opened");
  QDateTime stamp = QDateTime::fromString("20" + m.captured(1), "yyyy-MM-dd hh:mm:ss");
  // The text was parsed as local time. This relabels the same clock reading as UTC without
  // converting it, so in a zone away from UTC a stamp in local time would miss the limit below by
  // hours.
  stamp.setTimeSpec(Qt::UTC);
  EXPECT_LE(qAbs(stamp.secsTo(QDateTime::currentDateTimeUtc())), 60);
  // The line before the last is the last filler with its number, which shows that messages keep
  // their order and take one line each.
  EXPECT_TRUE(text.section('\n', -2, -2).endsWith(filler + "199"));
}

TEST_F(Gui, StartSavesFirstAndRunsAnEngine) {
  testsupport::TempSettings settings({{"clkPort", "0"}});
  const QString logFile = settings.path() + "/zeb.log";
  TestWindow window;
  // Typed into the field and not saved by the test, so the checks below can tell whether Start
  // stores the fields before it builds the engine.
  window.control<QLineEdit>("logFile")->setText(logFile);  // edited, not saved

  window.slotStart();
  EXPECT_EQ(storedText("logFile"), logFile);
  ASSERT_NE(window.currentEngine(), nullptr);
  // The engine runs in a thread of its own, so the running state is awaited and not read once.
  EXPECT_TRUE(waitUntil([&] { return window.currentEngine()->isRunning(); }));
  EXPECT_FALSE(action(window, "Sta&rt")->isEnabled());
  EXPECT_TRUE(action(window, "Sto&p")->isEnabled());
  const char* banner = "============ Start ZEB ============";
  EXPECT_TRUE(waitUntil([&] { return logText(window).contains(banner); }));
  // The engine took the saved configuration: its log file is the edited one.
  EXPECT_TRUE(waitUntil([&] {
    // Opened again on each poll. As long as the file does not exist the open fails and the
    // condition is simply false.
    QFile file(logFile);
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(banner);
  }));
  EXPECT_TRUE(window.questions.isEmpty());
}

// Lines the engine reports while it is being built (settings it cannot use)
// reach the log view too, not only the log file.
TEST_F(Gui, EngineConstructionLinesReachTheLogView) {
  // The list mixes an entry that is no address with a valid one, so that one complaint is due, and
  // it comes from the construction of the engine.
  testsupport::TempSettings settings({{"clkPort", "0"}, {"clkAllow", "nonsense, 10.0.0.1"}});
  TestWindow window;
  window.slotStart();
  ASSERT_NE(window.currentEngine(), nullptr);
  EXPECT_TRUE(waitUntil([&] {
    return logText(window).contains("Clocks & orbits port: Ignoring invalid clkAllow entry nonsense");
  }));
  // Counted as well as found: a line could reach the view twice, once as kept from the
  // construction and once through the running engine.
  EXPECT_EQ(logText(window).count("Ignoring invalid clkAllow entry"), 1);
}

TEST_F(Gui, ErrorLineStopsWithoutAsking) {
  // An ephemeris server that accepts and stays silent: once the reader is
  // connected no line of it can come, so none can pass the error line on
  // its way (a reader still failing against a missing server would report
  // that after the error whenever the engine thread comes to the error late).
  QTcpServer ephServer;
  // Port 0 lets the system pick a free port, so test runs side by side do not collide. The number
  // is read back for the settings and for the expected log line.
  ASSERT_TRUE(ephServer.listen(QHostAddress::LocalHost, 0));
  const QString at = QStringLiteral("127.0.0.1:") + QString::number(ephServer.serverPort());
  testsupport::TempSettings settings({{"clkPort", "0"},
                                      {"ephHost", "127.0.0.1"},
                                      {"ephPort", QString::number(ephServer.serverPort())}});
  TestWindow window;
  window.slotStart();
  // A QPointer becomes null when the object is destroyed. It lets the test wait for the engine's
  // release, which comes later than the moment the window lets go of it.
  QPointer<t_zeb> engine = window.currentEngine();
  ASSERT_TRUE(engine);
  ASSERT_TRUE(waitUntil([&] { return logText(window).contains("Ephemeris server: Connection opened to " + at); }));

  engine->slotError("Broadcaster: Connect timeout");  // as a caster reports it
  EXPECT_TRUE(waitUntil([&] { return window.currentEngine() == nullptr; }));
  // Unlike slotStop(), the end after an error must not ask. No answer is queued here, so a
  // question would also have left the run going.
  EXPECT_TRUE(window.questions.isEmpty());
  EXPECT_TRUE(action(window, "Sta&rt")->isEnabled());
  EXPECT_FALSE(action(window, "Sto&p")->isEnabled());
  // The error line is the run's last but its stop line.
  const QString shown = logText(window).remove(QRegularExpression("\n[^\n]* ============ Stop ZEB ============\\s*$"))
                            .trimmed();
  // Stamp and stop line are removed above, so this compares the end of what the run itself
  // reported. The leading blank is the one after the stamp, which ties the message to the start of
  // its line.
  EXPECT_TRUE(shown.endsWith(" Broadcaster: Connect timeout")) << shown.toStdString();
  EXPECT_EQ(logText(window).count("Broadcaster: Connect timeout"), 1);
  EXPECT_TRUE(waitUntil([&] { return engine.isNull(); }));  // released after its thread ended

  // The window must be usable again after an error: its handling of the ended run may not leave a
  // state behind that blocks the next one.
  window.slotStart();  // a fresh run after the error
  ASSERT_NE(window.currentEngine(), nullptr);
  EXPECT_TRUE(waitUntil([&] { return window.currentEngine()->isRunning(); }));
}

// Runs the prompt twice on one engine, first refused and then confirmed, so the second half starts
// from the state that the refusal has left.
TEST_F(Gui, StopAsksAndOnlyYesStops) {
  testsupport::TempSettings settings({{"clkPort", "0"}});
  TestWindow window;
  window.slotStart();
  QPointer<t_zeb> engine = window.currentEngine();
  ASSERT_TRUE(engine);

  window.answers = {QMessageBox::No};
  window.slotStop();
  ASSERT_EQ(window.questions.size(), 1);
  EXPECT_EQ(window.questions[0].title, "Stop");
  EXPECT_EQ(window.questions[0].text, "Do you want to stop?");
  EXPECT_EQ(window.questions[0].buttons, QMessageBox::Yes | QMessageBox::No);
  // Still the same object: No must leave the run alone, not stop it and start another.
  EXPECT_EQ(window.currentEngine(), engine.data());
  EXPECT_TRUE(waitUntil([&] { return engine->isRunning(); }));
  EXPECT_FALSE(action(window, "Sta&rt")->isEnabled());
  EXPECT_TRUE(action(window, "Sto&p")->isEnabled());

  window.answers = {QMessageBox::Yes};
  window.slotStop();
  EXPECT_EQ(window.currentEngine(), nullptr);
  EXPECT_TRUE(action(window, "Sta&rt")->isEnabled());
  EXPECT_FALSE(action(window, "Sto&p")->isEnabled());
  EXPECT_TRUE(waitUntil([&] { return engine.isNull(); }));
}

// A caster that accepts the connection and never answers keeps the engine
// thread inside its connection wait; Stop must still return at once.
TEST_F(Gui, StopDuringPendingCasterConnectReturnsAtOnce) {
  testsupport::ensureApplication();
  QTcpServer caster;
  ASSERT_TRUE(caster.listen(QHostAddress::LocalHost, 0));
  // The clock port is fixed in advance here, since the test connects to it as a client and needs
  // the number for both the settings and the socket.
  const quint16 clockPort = testsupport::reservedPort();
  ASSERT_NE(clockPort, 0);
  testsupport::TempSettings settings({{"clkPort", QString::number(clockPort)},
                                      {"outHost1", "127.0.0.1"},
                                      {"outPort1", QString::number(caster.serverPort())},
                                      {"mountpoint_1", "CLK"},
                                      {"password1", "pw"}});
  TestWindow window;
  window.slotStart();
  QPointer<t_zeb> engine = window.currentEngine();
  ASSERT_TRUE(engine);

  QTcpSocket feed;
  // The engine opens its port at some time after Start. A refused attempt puts the socket back
  // into the unconnected state, and the next poll tries again; during a pending attempt nothing is
  // done.
  ASSERT_TRUE(waitUntil([&] {
    if (feed.state() == QAbstractSocket::UnconnectedState)
      feed.connectToHost(QHostAddress::LocalHost, clockPort);
    return feed.state() == QAbstractSocket::ConnectedState;
  }));
  QTcpSocket* upload = nullptr;
  // Sends an epoch about every 200 ms until the engine connects to the caster. Nothing is written
  // while earlier bytes are still queued, so the epochs do not pile up.
  ASSERT_TRUE(waitUntil([&] {
    // One epoch, then a pause: the engine handles it and opens the upload.
    if (feed.bytesToWrite() == 0)
      feed.write("*  2023  1  1  0  0  0.00000000\n"
                 "PG01  13294.139157 -16851.109417  15098.239701    230.219391\n");
    QTest::qWait(200);
    if (caster.hasPendingConnections()) upload = caster.nextPendingConnection();
    return upload != nullptr;
  }, 20000));
  // The request line is the proof that the engine has passed the connect and now waits for an
  // answer that never comes. Stopping before this point would test another situation.
  ASSERT_TRUE(waitUntil([&] { return upload->bytesAvailable() > 0; }));
  EXPECT_TRUE(upload->readAll().startsWith("SOURCE pw /CLK\r\n"));

  window.answers = {QMessageBox::Yes};
  // Measures just the call of slotStop(). The release of the engine is awaited separately below
  // and is not part of the limit.
  QElapsedTimer timer;
  timer.start();
  window.slotStop();
  EXPECT_LT(timer.elapsed(), 2000);  // generous; the wait is 100 ms
  EXPECT_EQ(window.currentEngine(), nullptr);
  EXPECT_TRUE(waitUntil([&] { return engine.isNull(); }));
}

TEST_F(Gui, ClosePrompt) {
  const struct {
    QMessageBox::StandardButton answer;
    // What the answer must lead to: whether the window closes and whether the fields are stored.
    // NoButton stands for a prompt left without a choice and counts like Cancel.
    bool closes, saves;
  } cases[] = {{QMessageBox::Cancel, false, false},
               {QMessageBox::No, true, false},
               {QMessageBox::Yes, true, true},
               {QMessageBox::NoButton, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.answer));
    testsupport::TempSettings settings({{"clkPort", "0"}, {"ephHost", "old"}});
    TestWindow window;
    window.show();
    window.slotStart();
    const t_zeb* engine = window.currentEngine();
    // Start has saved "old" by now. The field and the store differ from here on, so the stored
    // value tells whether closing has saved.
    window.control<QLineEdit>("ephHost")->setText("new");  // edited after the start's save

    window.answers = {c.answer};
    // close() returns whether the window accepted the close event, so the refusal after Cancel is
    // visible in the result as well as in the window that stays open.
    EXPECT_EQ(window.close(), c.closes);
    ASSERT_EQ(window.questions.size(), 1);
    EXPECT_EQ(window.questions[0].title, "Close");
    EXPECT_EQ(window.questions[0].text, "Save Options?");
    EXPECT_EQ(window.questions[0].buttons,
              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(window.isVisible(), !c.closes);
    EXPECT_EQ(storedText("ephHost"), c.saves ? "new" : "old");
    // Closing does not stop a run.
    EXPECT_EQ(window.currentEngine(), engine);
    EXPECT_TRUE(window.currentEngine()->isRunning());
  }
}

// Opens the help twice and the other two once, so four windows must exist side by side with none
// replacing another.
TEST_F(Gui, DialogsAreNonModalAndSeveralAtATime) {
  testsupport::TempSettings settings;
  TestWindow window;
  window.show();
  window.slotHelp();
  window.slotHelp();
  window.slotAbout();
  window.slotFlowchart();

  QList<QWidget*> dialogs;
  // The dialogs have no parent, so a search below the window would not find them. They are picked
  // by type from the application's top-level widgets, among which the main window stands too.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<zebHlpDlg*>(w) || qobject_cast<zebAboutDlg*>(w) ||
        qobject_cast<zebFlowchartDlg*>(w))
      dialogs << w;
  ASSERT_EQ(dialogs.size(), 4);
  int helps = 0;
  for (QWidget* d : dialogs) {
    EXPECT_TRUE(d->isVisible());
    EXPECT_FALSE(d->isModal());
    EXPECT_EQ(d->parentWidget(), nullptr);
    helps += qobject_cast<zebHlpDlg*>(d) != nullptr;
  }
  EXPECT_EQ(helps, 2);
  EXPECT_TRUE(window.isEnabled());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  for (QWidget* d : dialogs) {
    if (auto* about = qobject_cast<zebAboutDlg*>(d)) {
      // The images are checked by size, since a resource that failed to load gives an empty pixmap
      // of size 0 by 0.
      EXPECT_EQ(about->findChild<QLabel*>("logo")->pixmap().size(), QSize(64, 64));
      EXPECT_TRUE(about->findChild<QTextBrowser*>("aboutBrowser")->toPlainText().contains("as is"));
    }
    if (auto* chart = qobject_cast<zebFlowchartDlg*>(d)) {
      EXPECT_EQ(chart->findChild<QLabel*>("flowchart")->pixmap().size(), QSize(720, 540));
    }
  }
  // Without a parent nothing else would delete them, and left open they would be found by later
  // tests that look at the top-level widgets.
  for (QWidget* d : dialogs) delete d;
}

TEST_F(Gui, EmbeddedResources) {
  // Comes before the first path that starts with a colon: this test builds no window, so it
  // registers the embedded files itself.
  zebInitResources();
  EXPECT_EQ(QImage(":ntrip-logo.png").size(), QSize(64, 64));
  EXPECT_EQ(QImage(":zebflowchart.png").size(), QSize(720, 540));
  QFile about(":zebabout.html");
  ASSERT_TRUE(about.open(QIODevice::ReadOnly));
  QFile help(":zebhelp.html");
  ASSERT_TRUE(help.open(QIODevice::ReadOnly));
  const QString page = QString::fromUtf8(help.readAll());
  // The help page has to name every key of the two lists and the font key, so a new option fails
  // here until it is described. The check looks for the key as plain text anywhere in the page.
  QStringList expected =
      zebSettings::optionKeys() + zebSettings::addedOptionKeys() + QStringList{"font"};
  expected << "-nw" << "Quelm_NTRIP_Server.conf" << "~/.config/Quelm/";
  expected << "systems_N" << "ssrProvider_N" << "ssrSolution_N" << "ssrIod_N" << "ssrUra_N";
  // For each section the link and its target are both required, so an entry of the contents cannot
  // lead nowhere.
  for (const char* section : {"purpose", "functioning", "resources", "options", "limitations",
                              "authors", "annex"})
    expected << QStringLiteral("href=\"#%1\"").arg(section)
             << QStringLiteral("name=\"%1\"").arg(section);
  for (const QString& word : expected)
    EXPECT_TRUE(page.contains(word)) << word.toStdString();
}

// Following a link steps the history; Backward and Forward follow it, and
// every help browser has a history of its own.
TEST_F(Gui, HelpBrowserHistoryButtons) {
  testsupport::TempSettings settings;
  // Created on the heap because the dialog deletes itself when it is closed, which the end of this
  // test waits for; on the stack it would be destroyed twice.
  auto* first = new zebHlpDlg(nullptr, QStringLiteral(":zebhelp.html"));
  auto* browser = first->findChild<QTextBrowser*>("helpBrowser");
  auto* backward = first->findChild<QPushButton*>("backwardButton");
  auto* forward = first->findChild<QPushButton*>("forwardButton");
  ASSERT_TRUE(browser && backward && forward);
  EXPECT_TRUE(browser->toPlainText().contains("Zebster (ZEB) Version 1.0"));
  EXPECT_EQ(first->windowTitle(), "Help Contents");
  EXPECT_FALSE(backward->isEnabled());
  EXPECT_FALSE(forward->isEnabled());

  // The keyboard way of following the page's first link.
  QTest::keyClick(browser, Qt::Key_Tab);
  // Return follows the link that Tab has brought into focus. It leads to a place on the same page,
  // so the path stays and just the fragment changes, and the test learns the fragment from the
  // browser instead of assuming which link comes first.
  QTest::keyClick(browser, Qt::Key_Return);
  const QString section = browser->source().fragment();
  EXPECT_FALSE(section.isEmpty());
  EXPECT_EQ(browser->source().path(), "/zebhelp.html");
  EXPECT_TRUE(backward->isEnabled());
  EXPECT_FALSE(forward->isEnabled());

  // Opened while the first browser already has a history: buttons enabled here would mean that the
  // two share it.
  auto* second = new zebHlpDlg(nullptr, QStringLiteral(":zebhelp.html"));
  EXPECT_FALSE(second->findChild<QPushButton*>("backwardButton")->isEnabled());
  EXPECT_FALSE(second->findChild<QPushButton*>("forwardButton")->isEnabled());

  // Going back leads to the page without a fragment and swaps the two buttons. Going forward must
  // then restore the same fragment that the link led to.
  QTest::mouseClick(backward, Qt::LeftButton);
  EXPECT_TRUE(browser->source().fragment().isEmpty());
  EXPECT_FALSE(backward->isEnabled());
  EXPECT_TRUE(forward->isEnabled());

  QTest::mouseClick(forward, Qt::LeftButton);
  EXPECT_EQ(browser->source().fragment(), section);
  EXPECT_TRUE(backward->isEnabled());
  EXPECT_FALSE(forward->isEnabled());

  // Closing hides the dialog at once, while its deletion waits for the event loop. The QPointer
  // makes both moments visible and keeps the test from touching a deleted object.
  QPointer<zebHlpDlg> closing = first;
  QTest::mouseClick(first->findChild<QPushButton*>("closeButton"), Qt::LeftButton);
  EXPECT_FALSE(first->isVisible());
  EXPECT_TRUE(waitUntil([&] { return closing.isNull(); }));  // released when closed
  delete second;
}


// ---- Live status and correction plot, driven by summaries as the engine
// sends them.

constexpr int64_t kT0 = 1672531200000;  // [ms] 2023-01-01 00:00:00 UTC
constexpr int kWeek = 2243;             // GPS week of 2023-01-01

// A stream as the engine would report it, with fixed figures that the tests expect as text: second
// 30 of the week, 31, 24 and 0 satellites for G, R and E, and 45321 bytes, shown as 45.3 kB. The
// mountpoint is the number plus 10, so stream 12 is CLK22 and cannot be mixed up with its own
// number. Stream 1 differs from the others in its format.
t_streamSummary streamOf(int index, t_casterState state, int64_t sinceMs) {
  t_streamSummary s;
  s.index = index;
  s.mountpoint = QStringLiteral("CLK%1").arg(index + 10);
  s.format = index == 1 ? QStringLiteral("RTCM-SSR") : QStringLiteral("IGS-SSR");
  s.caster.state = state;
  s.caster.sinceMs = sinceMs;
  s.lastWeek = kWeek;
  s.lastSeconds = 30;
  s.satellites = {31, 24, 0};
  s.framesLastMinute = 120;
  s.bytesLastMinute = 45321;
  return s;
}

// A missing label gives a marker text with its name instead of a null pointer, so a comparison
// fails with a readable message and does not crash.
QString labelText(const QWidget& window, const char* name) {
  const auto* label = window.findChild<QLabel*>(QString::fromLatin1(name));
  return label ? label->text() : QStringLiteral("<no label %1>").arg(QLatin1String(name));
}

// A run of streams 1, 12 and 16: their rows show, streams 1 and 2 always
// have theirs, the rows of the streams the run lacks beyond them stay hidden.
TEST_F(Gui, StatusRowsFollowTheStreamList) {
  testsupport::TempSettings settings;
  TestWindow window;
  // Rows may be created late, so a label that does not exist counts as hidden. isHidden() is used
  // because the window is not shown in this test: isVisible() would be false for each label and
  // prove nothing.
  const auto hidden = [&](const QString& name) {
    const auto* label = window.findChild<QLabel*>(name);
    return !label || label->isHidden();
  };
  EXPECT_FALSE(hidden("streamState_2"));
  EXPECT_TRUE(hidden("streamState_12"));
  t_engineSummary summary;
  // Set 65 s after the streams were accepted. The view measures against the time in the summary
  // and not the clock of the machine, which keeps the expected texts constant.
  summary.wallMs = kT0 + 65000;
  summary.streams = {streamOf(1, t_casterState::accepted, kT0),
                     streamOf(12, t_casterState::accepted, kT0),
                     streamOf(16, t_casterState::off, kT0)};
  window.slotNewSummary(summary);
  struct Row {
    int stream;
    bool shown;
    const char* mountpoint;
    const char* state;
  };
  const Row rows[] = {{1, true, "CLK11", "accepted since 2023-01-01 00:00:00 UTC (65 s)"},
                      {2, true, "", "not configured"},
                      {3, false, "", "not configured"},
                      {12, true, "CLK22", "accepted since 2023-01-01 00:00:00 UTC (65 s)"},
                      {16, true, "CLK26", "no upload (correction log only)"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stream);
    const QString n = QString::number(row.stream);
    EXPECT_EQ(!hidden("streamState_" + n), row.shown);
    EXPECT_EQ(labelText(window, ("streamMountpoint_" + n).toLatin1().constData()), row.mountpoint);
    EXPECT_EQ(labelText(window, ("streamState_" + n).toLatin1().constData()), row.state);
  }
  // The next run has stream 1 alone: row 12 goes again.
  summary.streams = {streamOf(1, t_casterState::accepted, kT0)};
  // A summary describes the whole run, so a stream that is no longer in it loses its row. Rows are
  // not kept from an earlier summary.
  window.slotNewSummary(summary);
  EXPECT_TRUE(hidden("streamState_12"));
}

TEST_F(Gui, StatusRowsFollowAStreamThroughAcceptedWaitingAccepted) {
  testsupport::TempSettings settings;
  TestWindow window;
  EXPECT_EQ(labelText(window, "streamState_1"), "not running");

  t_engineSummary summary;
  summary.wallMs = kT0 + 65000;
  summary.streams = {streamOf(1, t_casterState::accepted, kT0)};
  summary.clockClient = QStringLiteral("127.0.0.1:40312");
  summary.epochsReceived = 3601;
  summary.epochsLost = 2;
  summary.epochsMerged = 5;
  summary.lastWeek = kWeek;
  summary.lastSeconds = 31;
  // The summary is taken at 65 s and the last epoch came at 28 s, which gives the "37 s ago"
  // expected below.
  summary.lastEpochWallMs = kT0 + 28000;
  summary.ephConnected = true;
  summary.ephRecords = 812;
  summary.ephRejected = 3;
  summary.ephRepeats = 790;
  // Ages in seconds for G, R and E. 35.4 is shown as 35 s, 7260 as 2 h 1 min, and a negative value
  // means that there is no record yet.
  summary.newestEphAge = {35.4, 7260.0, -1.0};
  window.slotNewSummary(summary);
  EXPECT_EQ(labelText(window, "streamMountpoint_1"), "CLK11");
  EXPECT_EQ(labelText(window, "streamFormat_1"), "RTCM-SSR");
  EXPECT_EQ(labelText(window, "streamState_1"), "accepted since 2023-01-01 00:00:00 UTC (65 s)");
  EXPECT_EQ(labelText(window, "streamEpoch_1"), "2023-01-01 00:00:30 GPS");
  EXPECT_EQ(labelText(window, "streamSatellites_1"), "G 31  R 24  E 0");
  EXPECT_EQ(labelText(window, "streamLastMinute_1"), "120 frames, 45.3 kB");
  EXPECT_EQ(labelText(window, "streamState_2"), "not configured");
  EXPECT_EQ(labelText(window, "ephState"), "connected");
  EXPECT_EQ(labelText(window, "ephRecords"), "812 records received, 790 repeats, 3 rejected");
  EXPECT_EQ(labelText(window, "ephAge"), "newest record: G 35 s, R 2 h 1 min, E none");
  EXPECT_EQ(labelText(window, "clkClient"), "client 127.0.0.1:40312");
  EXPECT_EQ(labelText(window, "clkEpochs"), "3601 epochs received");
  EXPECT_EQ(labelText(window, "clkLastEpoch"), "last: 2023-01-01 00:00:31 GPS, 37 s ago");
  EXPECT_EQ(labelText(window, "clkLost"), "2 lost, 5 merged");

  // The caster goes away: the next attempt failed without an answer; the
  // wait counts down from the moment the state was entered.
  summary.wallMs = kT0 + 100000;
  // The wait of 8 s began at 97 s and the summary is taken at 100 s, so 5 s remain.
  summary.streams = {streamOf(1, t_casterState::waiting, kT0 + 97000)};
  summary.streams[0].caster.waitSeconds = 8;
  summary.streams.push_back(streamOf(2, t_casterState::attempting, kT0 + 99000));
  // The fourth attempt is under way and three have failed; the text shows both numbers.
  summary.streams[1].caster.attempts = 4;
  summary.streams[1].caster.refusals = 3;
  summary.clockClient.clear();
  summary.ephConnected = false;
  window.slotNewSummary(summary);
  EXPECT_EQ(labelText(window, "streamState_1"), "waiting 5 s before the next attempt");
  EXPECT_EQ(labelText(window, "streamState_2"), "attempting (attempt 4, 3 failed)");
  EXPECT_EQ(labelText(window, "streamFormat_2"), "IGS-SSR");
  EXPECT_EQ(labelText(window, "clkClient"), "no client");
  EXPECT_EQ(labelText(window, "ephState"), "not connected");

  // Refused: the caster's answer line, never read as markup.
  summary.streams[0].caster.sinceMs = summary.wallMs;
  summary.streams[0].caster.waitSeconds = 16;
  // The answer ends with a line break, which the shown text must not contain. Its tags have to
  // appear as typed, which is why the label's text format is checked as well.
  summary.streams[0].caster.lastAnswer = QStringLiteral("ERROR - Bad <b>Password</b>\r\n");
  summary.streams[0].caster.lastFailure = t_casterFailure::answer;
  window.slotNewSummary(summary);
  EXPECT_EQ(labelText(window, "streamState_1"),
            "refused: ERROR - Bad <b>Password</b>; waiting 16 s before the next attempt");
  EXPECT_EQ(window.findChild<QLabel*>("streamState_1")->textFormat(), Qt::PlainText);
  summary.wallMs += 20000;  // overdue: never a negative wait
  window.slotNewSummary(summary);
  EXPECT_TRUE(labelText(window, "streamState_1").endsWith("waiting 0 s before the next attempt"));

  // Accepted at 125 s and looked at three hours after that, so the seconds are dropped and the
  // duration reads 3 h 0 min.
  summary.wallMs = kT0 + 3 * 3600000 + 125000;
  summary.streams = {streamOf(1, t_casterState::accepted, kT0 + 125000)};
  window.slotNewSummary(summary);
  EXPECT_EQ(labelText(window, "streamState_1"),
            "accepted since 2023-01-01 00:02:05 UTC (3 h 0 min)");
  // The last summary has no stream 2. Its row stays, being one of the two fixed ones, but goes
  // back to empty texts.
  EXPECT_EQ(labelText(window, "streamState_2"), "not configured");
  EXPECT_TRUE(labelText(window, "streamMountpoint_2").isEmpty());
}

// Each caster state in words and on its colour: why the last attempt failed,
// since when the stream is down and how many attempts that took, the age of
// the last upload, and a warning for an accepted stream without satellites.
TEST_F(Gui, StreamStateSaysWhySinceWhenAndReadsAtAGlance) {
  using t_level = zebStatusView::t_level;
  struct Row {
    const char* what;
    t_casterState state;
    t_casterFailure failure;
    const char* failureText;
    const char* answer;
    int64_t downSinceMs;
    uint64_t attemptsDown;
    int64_t lastUploadMs;
    std::array<int, kSysCount> satellites;
    const char* text;
    t_level level;
    const char* upload;
  };
  const int64_t wall = kT0 + 100000;
  // Each row fills one summary. A detail that merely repeats the reason is left out, as with
  // "Connection refused". The caster's own refusal comes first and is the one row marked bad. An
  // old failure is not mentioned once the stream is accepted, and a first attempt without a
  // failure has no "down since" although its start is known.
  const Row rows[] = {
      {"timeout", t_casterState::waiting, t_casterFailure::timeout, "no connection within 5000 ms",
       "", kT0, 3, wall - 40000, {31, 24, 0},
       "waiting 5 s before the next attempt; timeout (no connection within 5000 ms); "
       "down since 2023-01-01 00:00:00 UTC (100 s), 3 attempts",
       t_level::pending, "40 s ago"},
      {"refused port, the detail says no more", t_casterState::waiting, t_casterFailure::refused,
       "Connection refused", "", kT0 + 99000, 1, 0, {31, 24, 0},
       "waiting 5 s before the next attempt; connection refused; "
       "down since 2023-01-01 00:01:39 UTC (1 s), 1 attempt",
       t_level::pending, "none yet"},
      {"TLS", t_casterState::waiting, t_casterFailure::tls, "certificate refused: expired", "", kT0,
       2, 0, {31, 24, 0},
       "waiting 5 s before the next attempt; TLS error (certificate refused: expired); "
       "down since 2023-01-01 00:00:00 UTC (100 s), 2 attempts",
       t_level::pending, "none yet"},
      {"caster's refusal", t_casterState::waiting, t_casterFailure::answer,
       "refused: ERROR - Bad Password", "ERROR - Bad Password", kT0, 4, 0, {31, 24, 0},
       "refused: ERROR - Bad Password; waiting 5 s before the next attempt; "
       "down since 2023-01-01 00:00:00 UTC (100 s), 4 attempts",
       t_level::bad, "none yet"},
      {"attempting after a loss", t_casterState::attempting, t_casterFailure::closed,
       "closed by the caster", "", kT0 + 40000, 1, kT0 + 39000, {31, 24, 0},
       "attempting (attempt 4, 3 failed); closed (closed by the caster); "
       "down since 2023-01-01 00:00:40 UTC (60 s), 1 attempt",
       t_level::pending, "61 s ago"},
      {"first attempt", t_casterState::attempting, t_casterFailure::none, "", "", kT0 + 99000, 1,
       0, {0, 0, 0}, "attempting (attempt 4, 3 failed)", t_level::pending, "none yet"},
      {"accepted", t_casterState::accepted, t_casterFailure::timeout, "no connection within 5000 ms",
       "", 0, 0, wall - 1000, {31, 24, 0}, "accepted since 2023-01-01 00:01:37 UTC (3 s)",
       t_level::good, "1 s ago"},
      {"accepted without satellites", t_casterState::accepted, t_casterFailure::none, "", "", 0, 0,
       wall - 12000, {0, 0, 0},
       "accepted since 2023-01-01 00:01:37 UTC (3 s); warning: no satellites in the last epoch",
       t_level::pending, "12 s ago"},
      {"no upload", t_casterState::off, t_casterFailure::none, "", "", 0, 0, 0, {31, 24, 0},
       "no upload (correction log only)", t_level::none, "-"},
  };
  testsupport::TempSettings settings;
  TestWindow window;
  auto* label = window.findChild<QLabel*>("streamState_1");
  ASSERT_NE(label, nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    t_engineSummary summary;
    summary.wallMs = wall;
    summary.lastWeek = kWeek;  // the engine has had an epoch
    // The state was entered 3 s before the summary. Together with the wait of 8 s that gives the 5
    // s in the waiting rows, and the 00:01:37 in the accepted ones.
    summary.streams = {streamOf(1, row.state, wall - 3000)};
    t_casterStatus& c = summary.streams[0].caster;
    c.waitSeconds = 8;
    c.attempts = 4;
    c.refusals = 3;
    c.lastFailure = row.failure;
    c.lastFailureText = QString::fromLatin1(row.failureText);
    c.lastAnswer = QString::fromLatin1(row.answer);
    c.downSinceMs = row.downSinceMs;
    c.attemptsDown = row.attemptsDown;
    c.lastUploadMs = row.lastUploadMs;
    summary.streams[0].satellites = row.satellites;
    window.slotNewSummary(summary);
    EXPECT_EQ(label->text().toStdString(), row.text);
    EXPECT_EQ(labelText(window, "streamUpload_1").toStdString(), row.upload);
    // A state without a level must leave the label unfilled, since a label that still fills its
    // background would show the colour of the row before.
    EXPECT_EQ(label->autoFillBackground(), row.level != t_level::none);
    if (row.level != t_level::none) {
      EXPECT_EQ(label->palette().color(QPalette::Window), zebStatusView::levelColour(row.level));
    }
  }
  // Three colours apart from each other and from no colour at all.
  const QColor good = zebStatusView::levelColour(t_level::good);
  const QColor pending = zebStatusView::levelColour(t_level::pending);
  const QColor bad = zebStatusView::levelColour(t_level::bad);
  EXPECT_TRUE(good.isValid() && pending.isValid() && bad.isValid());
  EXPECT_TRUE(good != pending && pending != bad && good != bad);
  EXPECT_FALSE(zebStatusView::levelColour(t_level::none).isValid());
  // A stopped run: no state, no colour.
  window.findChild<zebStatusView*>("statusView")->showStopped();
  EXPECT_EQ(label->text(), "not running");
  EXPECT_FALSE(label->autoFillBackground());
}

TEST_F(Gui, ByteCountsInSiUnits) {
  // Three significant digits, so the number of decimals falls as the value grows. Rounding may
  // carry into the next step: 9996 becomes 10.0 kB, not 10.00, and 999500 becomes 1.00 MB, while
  // 999499 is still 999 kB. The largest unit is TB, so 5.0e15 bytes stay 5000 TB.
  const struct {
    double bytes;
    const char* text;
  } rows[] = {{0, "0 byte(s)"},          {999, "999 byte(s)"},     {1000, "1.00 kB"},
              {1500, "1.50 kB"},         {9994, "9.99 kB"},        {9996, "10.0 kB"},
              {45321, "45.3 kB"},        {288528, "289 kB"},       {999499, "999 kB"},
              {999500, "1.00 MB"},       {1234567, "1.23 MB"},     {12.3e9, "12.3 GB"},
              {5.0e15, "5000 TB"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bytes);
    EXPECT_EQ(zebStatusView::byteText(row.bytes).toStdString(), row.text);
  }
}

// The same rows driven by the real engine: a caster stand-in on a fixed port
// accepts the upload, goes away, and comes back on the same port.
TEST_F(Gui, StatusRowsFollowTheRealEngineThroughACasterRestart) {
  const quint16 casterPort = testsupport::reservedPort();
  ASSERT_NE(casterPort, 0);
  QTemporaryDir captures;
  // Called twice with the same port, the second time after the first caster is gone. The check
  // inside is an EXPECT because an ASSERT returns without a value and cannot be used in a function
  // that returns one.
  auto startCaster = [&] {
    auto caster = std::make_unique<t_casterStub>(captures.path(), QStringLiteral("pw"));
    QString error;
    EXPECT_TRUE(caster->listen(QHostAddress::LocalHost, casterPort, error)) << error.toStdString();
    return caster;
  };
  auto caster = startCaster();
  testsupport::TempSettings settings({{"clkPort", "0"},
                                      {"outHost1", "127.0.0.1"},
                                      {"outPort1", QString::number(casterPort)},
                                      {"mountpoint_1", "ZEBUP"},
                                      {"password1", "pw"}});
  TestWindow window;
  window.slotStart();
  QPointer<t_zeb> engine = window.currentEngine();
  ASSERT_TRUE(engine);
  auto state = [&] { return labelText(window, "streamState_1"); };
  ASSERT_TRUE(waitUntil([&] { return state().startsWith("accepted since "); }, 10000))
      << state().toStdString();
  EXPECT_EQ(labelText(window, "streamMountpoint_1"), "ZEBUP");
  EXPECT_EQ(labelText(window, "streamState_2"), "not configured");

  // Lets the accepted connection last more than a second before it is cut.
  QTest::qWait(1200);  // a connection that lasted, not one lost at once

  caster.reset();  // the caster goes away with its connections
  // True while the window still holds the engine of this start. It turns false both when the run
  // has ended and when another engine has taken its place.
  auto running = [&] { return window.currentEngine() == engine.data() && engine; };
  // The wait also ends when the run does, so a run that wrongly stops is reported at once with its
  // log instead of after the full ten seconds.
  ASSERT_TRUE(waitUntil([&] { return state().startsWith("waiting ") || !running(); }, 10000))
      << state().toStdString() << "\n" << logText(window).toStdString();
  ASSERT_TRUE(running()) << "the run stopped when the caster went away (state: "
                         << state().toStdString() << ")\n" << logText(window).toStdString();
  EXPECT_TRUE(state().contains(" s before the next attempt; ")) << state().toStdString();
  // A few failed attempts go by, the wait growing with each.
  QTest::qWait(2500);
  ASSERT_TRUE(running()) << "the run stopped while the caster was away\n"
                         << logText(window).toStdString();
  EXPECT_FALSE(state().startsWith("accepted")) << state().toStdString();
  // Why, since when and how often: the port is closed, so the attempts are refused.
  EXPECT_TRUE(state().contains("; connection refused; down since ")) << state().toStdString();
  // Matches one attempt as well as several, but not zero. The exact number depends on timing and
  // is left open.
  EXPECT_TRUE(state().contains(QRegularExpression(", [1-9][0-9]* attempts?$"))) << state().toStdString();

  caster = startCaster();
  ASSERT_TRUE(waitUntil([&] { return state().startsWith("accepted since "); }, 15000))
      << state().toStdString() << "\n" << logText(window).toStdString();
  EXPECT_EQ(window.currentEngine(), engine.data());
  // The reason and the time of the outage belong to the outage: once the stream is accepted again,
  // nothing of them may remain in the text.
  EXPECT_FALSE(state().contains("down since")) << state().toStdString();

  window.answers = {QMessageBox::Yes};
  window.slotStop();
  EXPECT_TRUE(waitUntil([&] { return engine.isNull(); }));
  // Summaries arrive through the event loop, so one sent just before the stop could still be
  // waiting. The pause gives it the chance to overwrite "not running", which must not happen.
  QTest::qWait(100);  // the stopped engine's last summaries, if any, are delivered
  EXPECT_EQ(state().toStdString(), "not running") << "a stopped run shows no live caster state";
}

// The rows driven by the real engine: an ephemeris server stand-in sends a
// record, a clock-port client sends an epoch of that satellite (uploaded to
// a caster stand-in), then one of a satellite without a record, and goes
// away. The ages count up without further input, an accepted stream without
// satellites is warned of, and the client leaves the view within 2 s of its
// disconnect (the engine refreshes the window's summary once a second).
TEST_F(Gui, RowsFollowTheRealEngineWithoutInput) {
  QTcpServer ephServer;
  ASSERT_TRUE(ephServer.listen(QHostAddress::LocalHost, 0));
  QTemporaryDir captures;
  t_casterStub caster(captures.path(), QStringLiteral("pw"));
  QString casterError;
  ASSERT_TRUE(caster.listen(QHostAddress::LocalHost, 0, casterError)) << casterError.toStdString();
  testsupport::TempSettings settings({{"clkPort", "0"},
                                      {"ephHost", "127.0.0.1"},
                                      {"ephPort", QString::number(ephServer.serverPort())},
                                      {"outHost1", "127.0.0.1"},
                                      {"outPort1", QString::number(caster.port())},
                                      {"mountpoint_1", "ZEBUP"},
                                      {"password1", "pw"}});
  // The precise state of G32 equal to its broadcast one at the record's
  // reference time (Tuesday 12:00, second 216000 of week 1489): corrections
  // of about zero, well within every field's range.
  t_ephGPS g32;
  g32.parseLines(QString::fromLatin1(testsupport::kGpsG32Record).split('\n', Qt::SkipEmptyParts));
  NEWMAT::ColumnVector xc(4), vv(3);
  // Fills the vectors, whose elements are counted from 1, with the satellite's state at the
  // record's reference time. Elements 1 to 3 are the position, element 4 the clock; the line built
  // below uses no more than these four.
  g32.stateAt(1489, 216000.0, xc, vv);
  // An SP3 position line has kilometres and microseconds, so the metres are divided by 1000 and
  // the seconds multiplied by 1e6. Six decimals keep the position to the millimetre.
  const QByteArray g32Line = QStringLiteral("PG32 %1 %2 %3 %4\n")
                                 .arg(xc(1) / 1000.0, 0, 'f', 6)
                                 .arg(xc(2) / 1000.0, 0, 'f', 6)
                                 .arg(xc(3) / 1000.0, 0, 'f', 6)
                                 .arg(xc(4) * 1e6, 0, 'f', 6)
                                 .toLatin1();
  TestWindow window;
  window.slotStart();
  QPointer<t_zeb> engine = window.currentEngine();
  ASSERT_TRUE(engine);
  ASSERT_TRUE(waitUntil([&] { return ephServer.hasPendingConnections(); }, 10000));
  QTcpSocket* ephPeer = ephServer.nextPendingConnection();
  // The record is sent and counted before any epoch, because a correction can be formed only for a
  // satellite whose broadcast record is known.
  ephPeer->write(testsupport::kGpsG32Record);
  ASSERT_TRUE(waitUntil([&] { return labelText(window, "ephRecords").startsWith("1 records"); }))
      << labelText(window, "ephRecords").toStdString();
  EXPECT_EQ(labelText(window, "ephState"), "connected");

  // The settings ask for port 0, so the number is known once the engine listens, and until then it
  // reads 0.
  ASSERT_TRUE(waitUntil([&] { return engine->clockPort() != 0; }));
  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, engine->clockPort());
  ASSERT_TRUE(client.waitForConnected(3000));
  // Waits until the caster has accepted the stream, so that the first epoch finds an open upload
  // and its corrections are sent at once.
  ASSERT_TRUE(waitUntil([&] { return labelText(window, "streamState_1").startsWith("accepted"); }))
      << labelText(window, "streamState_1").toStdString();
  // Tuesday 12:00 is two days and twelve hours into the week, 172800 + 43200 = 216000 s, the very
  // time for which the position was computed.
  client.write("*  2008  7 22 12  0  0.00000000\n" + g32Line);
  ASSERT_TRUE(client.waitForBytesWritten(3000));
  // Received when its lines arrive, handed on when its settle pause ends.
  ASSERT_TRUE(waitUntil([&] {
    return labelText(window, "clkLastEpoch").startsWith("last: 2008-07-22 12:00:00 GPS, ");
  }, 10000)) << labelText(window, "clkLastEpoch").toStdString();
  EXPECT_EQ(labelText(window, "clkEpochs"), "1 epochs received");
  EXPECT_EQ(labelText(window, "clkClient"), "client 127.0.0.1");
  ASSERT_TRUE(waitUntil([&] { return labelText(window, "streamUpload_1").endsWith(" s ago"); }))
      << labelText(window, "streamUpload_1").toStdString() << "\n" << logText(window).toStdString();
  EXPECT_EQ(labelText(window, "streamSatellites_1"), "G 1  R 0  E 0");
  EXPECT_EQ(labelText(window, "streamEpoch_1"), "2008-07-22 12:00:00 GPS");
  EXPECT_TRUE(waitUntil([&] { return QFileInfo(captures.filePath("ZEBUP.rtcm")).size() > 0; }))
      << "the caster stand-in got no frames";
  EXPECT_FALSE(labelText(window, "streamState_1").contains("warning"));

  // No input: the ages grow from the summaries alone.
  const QRegularExpression age(QStringLiteral("([0-9]+) s ago$"));
  // Takes the seconds from the end of the label and gives -1 when it has another form, such as
  // "none yet". The callers assert that the first value is not negative, so the growth is measured
  // from a real age.
  auto ageOf = [&](const char* name) {
    const auto m = age.match(labelText(window, name));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
  };
  const int firstAge = ageOf("clkLastEpoch");
  const int firstUpload = ageOf("streamUpload_1");
  ASSERT_GE(firstAge, 0) << labelText(window, "clkLastEpoch").toStdString();
  ASSERT_GE(firstUpload, 0) << labelText(window, "streamUpload_1").toStdString();
  // Both ages must have grown by at least two seconds. The test sends nothing in the meantime, so
  // the growth can come just from the engine's regular summaries.
  EXPECT_TRUE(waitUntil([&] {
    return ageOf("clkLastEpoch") >= firstAge + 2 && ageOf("streamUpload_1") >= firstUpload + 2;
  }, 10000)) << labelText(window, "clkLastEpoch").toStdString() << ", "
             << labelText(window, "streamUpload_1").toStdString();
  EXPECT_TRUE(labelText(window, "ephAge").startsWith("newest record: G ")) << labelText(window, "ephAge").toStdString();
  EXPECT_NE(labelText(window, "ephAge"), "newest record: G 0 s, R none, E none");
  EXPECT_EQ(labelText(window, "ephState"), "connected");

  // An epoch of a satellite without a record: accepted, nothing to send.
  client.write("*  2008  7 22 12  0  1.00000000\nPG05 20000.001 0.002 0.003 0.0\n");
  ASSERT_TRUE(client.waitForBytesWritten(3000));
  EXPECT_TRUE(waitUntil([&] {
    return labelText(window, "streamState_1").endsWith("; warning: no satellites in the last epoch");
  })) << labelText(window, "streamState_1").toStdString();
  EXPECT_EQ(labelText(window, "streamSatellites_1"), "G 0  R 0  E 0");

  client.disconnectFromHost();
  EXPECT_TRUE(waitUntil([&] { return labelText(window, "clkClient") == "no client"; }, 2000))
      << labelText(window, "clkClient").toStdString();
  // The epoch without a usable satellite counts too: the counter is about what was received, not
  // about what was sent.
  EXPECT_EQ(labelText(window, "clkEpochs"), "2 epochs received");

  ephPeer->close();
  EXPECT_TRUE(waitUntil([&] { return labelText(window, "ephState") == "not connected"; }))
      << labelText(window, "ephState").toStdString();

  window.answers = {QMessageBox::Yes};
  window.slotStop();
  EXPECT_TRUE(waitUntil([&] { return engine.isNull(); }));
}

// A summary with one stream and one epoch. Each G satellite gets set number 1 and values that
// follow from its own number, so G12 has 0.12, 0.24 and -0.12. The last value, the clock, grows by
// a thousandth per second, so second 4999 gives 4.999. An empty list gives an epoch without
// corrections, which tests fill themselves.
t_engineSummary epochSummary(int stream, double seconds, const std::vector<int>& prns,
                             double clockOffset = 0) {
  t_engineSummary summary;
  t_streamSummary s;
  s.index = stream;
  s.lastWeek = kWeek;
  s.lastSeconds = seconds;
  for (int prn : prns)
    s.corrections.push_back({'G', prn, 1, 0.01 * prn, 0.02 * prn, -0.01 * prn,
                             clockOffset + seconds / 1000.0});
  summary.streams.push_back(s);
  return summary;
}

TEST_F(Gui, PlotHistoryKeepsTheLastHourAndAtMostItsCapacity) {
  zebCorrectionHistory history;
  // More than an hour at 1 s; G03 stops after ten minutes.
  for (int t = 0; t < 5000; ++t) {
    std::vector<int> prns = {1, 2};
    if (t < 600) prns.push_back(3);
    history.append(epochSummary(1, t, prns));
  }
  const double newest = kWeek * 604800.0 + 4999;
  EXPECT_EQ(history.newestTime(1), newest);
  const auto* g01 = history.track(1, "G01");
  ASSERT_NE(g01, nullptr);
  EXPECT_EQ(g01->size(), zebCorrectionHistory::kCapacity);  // an hour at 1 s
  // With 3600 samples one second apart, the oldest kept is 3599 s before the newest. This and the
  // size check together fix the capacity at an hour of one-second epochs.
  EXPECT_EQ(g01->at(0).time, newest - 3599);
  EXPECT_EQ(g01->newest().time, newest);
  EXPECT_FLOAT_EQ(g01->newest().value[kClock], 4.999f);
  // Looks for a step that is not one second, which would betray samples lost or out of order where
  // old ones were overwritten.
  for (std::size_t i = 1; i < g01->size(); ++i)
    ASSERT_EQ(g01->at(i).time - g01->at(i - 1).time, 1.0) << i;
  // The aged satellite still has its track, but an empty one. tracks() leaves it out, so the count
  // of G satellites is two.
  ASSERT_NE(history.track(1, "G03"), nullptr);
  EXPECT_EQ(history.track(1, "G03")->size(), 0u);  // aged out
  EXPECT_EQ(history.tracks(1, 'G').size(), 2u);
  EXPECT_TRUE(history.tracks(2, 'G').empty());

  // At 10 s epochs the hour, not the capacity, bounds a track.
  zebCorrectionHistory slow;
  for (int t = 0; t < 3 * 3600; t += 10) slow.append(epochSummary(2, t, {7}));
  // Both ends of the hour count: 3600 / 10 + 1 = 361. The last epoch is at 10790 s and the oldest
  // kept at 7190 s.
  EXPECT_EQ(slow.track(2, "G07")->size(), 361u);
  EXPECT_EQ(slow.track(2, "G07")->at(0).time, kWeek * 604800.0 + 3 * 3600 - 10 - 3600);

  // A summary sent for a caster state change repeats the last epoch: nothing added.
  const std::size_t before = history.sampleCount();
  // The same stream and the same time as the newest sample: recognised by its time and not added,
  // for otherwise each change of a caster's state would double the last point.
  history.append(epochSummary(1, 4999, {1, 2}));
  EXPECT_EQ(history.sampleCount(), before);
  // An epoch more than an hour back (a new run) starts afresh.
  history.append(epochSummary(1, 100, {5}));
  EXPECT_EQ(history.sampleCount(), 1u);
  EXPECT_EQ(history.track(1, "G01"), nullptr);
}

TEST_F(Gui, PlotHistoryAtFastEpochsIsBoundedByCapacity) {
  zebCorrectionHistory history;
  std::vector<int> sixty;
  for (int prn = 1; prn <= 60; ++prn) sixty.push_back(prn);
  // At two epochs per second the capacity of 3600 samples is reached after half an hour, before
  // the limit of an hour applies. The oldest sample is then 3599 half seconds behind the newest.
  for (int i = 0; i < 9000; ++i) history.append(epochSummary(2, i * 0.5, sixty));
  const auto* track = history.track(2, "G60");
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->size(), zebCorrectionHistory::kCapacity);
  EXPECT_EQ(track->newest().time, kWeek * 604800.0 + 8999 * 0.5);
  EXPECT_EQ(track->at(0).time, track->newest().time - 0.5 * 3599);
  EXPECT_EQ(history.sampleCount(), 60 * zebCorrectionHistory::kCapacity);
  // lowerBound() gives the first sample at or after a time. The newest has index kCapacity - 1,
  // and a second before it lies two half-second steps back, at kCapacity - 3; an exact match is
  // included.
  EXPECT_EQ(track->lowerBound(track->newest().time - 1.0), zebCorrectionHistory::kCapacity - 3);
}

// The stream's outages from the pauses between its epochs, at the spacing
// it has; a satellite's own missing epochs and its set changes.
TEST_F(Gui, PlotHistoryFindsOutagesAndSetChanges) {
  const double t0 = kWeek * 604800.0;
  struct Row {
    const char* what;
    std::vector<double> epochs;  // [s] of the week
    std::vector<t_plotGap> gaps;  // [s] of the week
    double interval;
  };
  // hour leaves out the seconds 2000 to 2299, oneMissing the second 10. rateChange goes from steps
  // of 1 s to steps of 5 s. longAgo pauses once, between 90 and 130 s, and then runs on for more
  // than an hour.
  std::vector<double> hour, oneMissing, rateChange, longAgo;
  for (int t = 0; t < 3600; ++t)
    if (t < 2000 || t >= 2300) hour.push_back(t);
  for (int t = 0; t < 20; ++t)
    if (t != 10) oneMissing.push_back(t);
  for (int t = 0; t <= 10; ++t) rateChange.push_back(t);
  for (int t = 15; t <= 40; t += 5) rateChange.push_back(t);
  for (int t = 0; t < 100; t += 10) longAgo.push_back(t);
  for (int t = 130; t < 5000; t += 10) longAgo.push_back(t);
  // A gap reaches from the last epoch before the pause to the first one after it. On a change of
  // rate, the first long step from 10 to 15 still counts as a gap, because the spacing known by
  // then is 1 s; afterwards 5 s is the normal spacing and no more gaps follow.
  const Row rows[] = {
      {"five minutes without epochs", hour, {{1999, 2300}}, 1},
      {"one epoch missing at 1 s", oneMissing, {{9, 11}}, 1},
      {"the rate goes from 1 s to 5 s", rateChange, {{10, 15}}, 5},
      {"an outage more than an hour ago", longAgo, {}, 10},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    zebCorrectionHistory history;
    for (double t : row.epochs) history.append(epochSummary(2, t, {3}));
    EXPECT_EQ(history.interval(2), row.interval);
    const std::vector<t_plotGap>& gaps = history.gaps(2);
    ASSERT_EQ(gaps.size(), row.gaps.size());
    for (std::size_t i = 0; i < gaps.size(); ++i) {
      EXPECT_EQ(gaps[i].from, t0 + row.gaps[i].from);
      EXPECT_EQ(gaps[i].to, t0 + row.gaps[i].to);
    }
    // The epochs went to stream 2, so stream 1 must have no gaps: they are kept for each stream
    // separately.
    EXPECT_TRUE(history.gaps(1).empty());
  }

  // G01 changes its set at 600 s; G02 misses 1200..1299 s while the stream goes on.
  zebCorrectionHistory history;
  // The stream has an epoch every second, so its own list of gaps must stay empty even while G02
  // is missing. That separates a satellite's outage from the stream's.
  for (int t = 0; t < 1800; ++t) {
    t_engineSummary summary = epochSummary(1, t, {});
    summary.streams[0].corrections.push_back({'G', 1, t < 600 ? 7 : 8, 1.0, 0, 0, 0});
    if (t < 1200 || t >= 1300) summary.streams[0].corrections.push_back({'G', 2, 5, -1.0, 0, 0, 0});
    history.append(summary);
  }
  const auto* g01 = history.track(1, "G01");
  const auto* g02 = history.track(1, "G02");
  ASSERT_TRUE(g01 && g02);
  EXPECT_TRUE(history.gaps(1).empty());
  for (std::size_t i = 0; i < g01->size(); ++i) {
    // True at the one sample where the set number differs from the one before it. The first sample
    // of a track has nothing before it and is no change.
    ASSERT_EQ(g01->setChangeAt(i), g01->at(i).time == t0 + 600) << i;
    ASSERT_FALSE(history.outageBefore(1, *g01, i)) << i;
  }
  for (std::size_t i = 0; i < g02->size(); ++i) {
    // The outage is attached to the sample that ends it: the satellite is absent from 1200 to
    // 1299, and the mark belongs to 1300.
    ASSERT_EQ(history.outageBefore(1, *g02, i), g02->at(i).time == t0 + 1300) << i;
    ASSERT_FALSE(g02->setChangeAt(i)) << i;
  }
}

// The marks as drawn: a band where the stream had no epochs, a tick where a
// satellite's set changes, a ring where it is back after missing epochs of
// its own (not after the stream's outage), each line in its list colour.
TEST_F(Gui, PlotMarksOutagesAndSetChanges) {
  zebCorrectionHistory history;
  for (int t = 0; t < 3600; ++t) {
    if (t >= 2000 && t < 2300) continue;  // the stream's outage
    t_engineSummary summary = epochSummary(1, t, {});
    // Constant values give flat lines at 1.0 and -1.0. Whatever is found a few pixels above them
    // must then be a mark and not a part of the line.
    summary.streams[0].corrections.push_back({'G', 1, t < 600 ? 1 : 2, 1.0, 0, 0, 0});
    if (t < 1200 || t >= 1300) summary.streams[0].corrections.push_back({'G', 2, 5, -1.0, 0, 0, 0});
    history.append(summary);
  }
  t_plotView view;
  // The plot is painted into an image without any widget, so single pixels can be read back.
  QImage image(800, 400, QImage::Format_ARGB32_Premultiplied);
  {
    QPainter painter(&image);
    zebPlotCanvas::paintPlot(painter, image.rect(), history, view);
  }
  // The font a painter uses on this image. The frame has to be computed with the same font as the
  // drawing, or the positions below would not match the pixels drawn.
  QFont font;
  {
    QPainter painter(&image);
    font = painter.font();
  }
  const t_plotFrame f = zebPlotCanvas::frameFor(image.rect(), font, history, view);
  const double t0 = kWeek * 604800.0;
  // Seconds after the start of the week and values are turned into whole pixels here, the form in
  // which an image is read.
  const auto x = [&](double t) { return int(std::lround(f.x(t0 + t))); };
  const auto y = [&](double v) { return int(std::lround(f.y(v))); };
  // Any pixel of the colour in the square of half side 1 around the point.
  const auto near = [&](int px, int py, const QColor& colour) {
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        if (image.pixelColor(px + dx, py + dy).rgb() == colour.rgb()) return true;
    return false;
  };
  const QColor g01 = zebPlotCanvas::satelliteColour('G', 1);
  const QColor g02 = zebPlotCanvas::satelliteColour('G', 2);
  EXPECT_NE(g01.rgb(), g02.rgb());
  EXPECT_TRUE(near(x(300), y(1.0), g01));
  EXPECT_TRUE(near(x(300), y(-1.0), g02));
  // The band: another colour than the background in the outage only.
  const QRgb background = image.pixelColor(x(1800), y(0.3)).rgb();
  EXPECT_NE(image.pixelColor(x(2150), y(0.3)).rgb(), background);
  EXPECT_EQ(image.pixelColor(x(2600), y(0.3)).rgb(), background);
  // The tick at G01's new set, 4 px above its line.
  EXPECT_TRUE(near(x(600), y(1.0) - 4, g01));
  EXPECT_FALSE(near(x(900), y(1.0) - 4, g01));
  // The ring where G02 is back, 3 px above its line; none after the stream's outage.
  EXPECT_TRUE(near(x(1300), y(-1.0) - 3, g02));
  EXPECT_FALSE(near(x(1500), y(-1.0) - 3, g02));
  EXPECT_FALSE(near(x(2300), y(-1.0) - 3, g02));
  EXPECT_FALSE(near(x(2300), y(1.0) - 3, g01));
}

TEST_F(Gui, PlotNamesTheSatelliteUnderThePointer) {
  zebCorrectionHistory history;
  for (int t = 0; t < 1200; ++t) {
    t_engineSummary summary = epochSummary(1, t, {});
    // Replaces the corrections by three flat lines. The third belongs to another system and lies
    // between the two others, where a hit in the default view would be an error.
    summary.streams[0].corrections = {{'G', 1, 1, 1.0, 0, 0, 0}, {'G', 2, 1, -1.0, 0, 0, 0},
                                      {'R', 3, 1, 0.0, 0, 0, 0}};
    history.append(summary);
  }
  t_plotView view;
  const QRect rect(0, 0, 800, 400);
  const QFont font = QApplication::font();
  const t_plotFrame frame = zebPlotCanvas::frameFor(rect, font, history, view);
  ASSERT_FALSE(frame.empty);
  const double t = kWeek * 604800.0 + 900;
  // Two pixels beside the line still count as a hit, since nobody points at a line exactly.
  EXPECT_EQ(zebPlotCanvas::hitAt({frame.x(t), frame.y(1.0) + 2}, rect, font, history, view)
                .satellite, "G01");
  const t_plotHit hit =
      zebPlotCanvas::hitAt({frame.x(t), frame.y(-1.0)}, rect, font, history, view);
  EXPECT_EQ(hit.satellite, "G02");
  // The time may be up to 10 s off. The value must be exact, since every sample of G02 is -1.0.
  EXPECT_NEAR(hit.time, t, 10);
  EXPECT_DOUBLE_EQ(hit.value, -1.0);
  // The GLONASS line at 0 is not part of the GPS view.
  EXPECT_TRUE(zebPlotCanvas::hitAt({frame.x(t), frame.y(0.0)}, rect, font, history, view)
                  .satellite.isEmpty());
  // Before the first sample: nothing.
  EXPECT_TRUE(zebPlotCanvas::hitAt({frame.x(t - 1800), frame.y(1.0)}, rect, font, history, view)
                  .satellite.isEmpty());
  // A satellite left out is never named, and the frame follows the lines drawn.
  view.hidden.insert("G01");
  // Computed again after hiding G01, because leaving out a line changes the range of values shown.
  // Positions from the earlier frame would no longer fit.
  const t_plotFrame without = zebPlotCanvas::frameFor(rect, font, history, view);
  EXPECT_LT(without.v1, 0.0);
  // Tries every height of the plot at that time, so the hidden satellite cannot turn up at its old
  // place or at its new one.
  for (int y = rect.top(); y < rect.bottom(); ++y)
    ASSERT_NE(zebPlotCanvas::hitAt({frame.x(t), double(y)}, rect, font, history, view).satellite,
              "G01") << y;
}

TEST_F(Gui, PlotWindowListsSatellitesAndRepaintsCoalesced) {
  testsupport::TempSettings settings;
  TestWindow window;
  auto* monitor = window.control<QTabWidget>("monitorTabs");
  ASSERT_NE(monitor, nullptr);
  QStringList pages;
  for (int i = 0; i < monitor->count(); ++i) pages << monitor->tabText(i);
  EXPECT_EQ(pages, QStringList({"Streams", "Correction plot"}));
  auto* plot = window.control<zebCorrectionPlot>("correctionPlot");
  ASSERT_NE(plot, nullptr);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  // Hidden behind the status page: summaries are kept, nothing is drawn.
  const int hiddenPaints = plot->canvas()->paintCount();
  for (int t = 0; t < 50; ++t) window.slotNewSummary(epochSummary(1, t, {4, 9}));
  QTest::qWait(3 * zebCorrectionPlot::kRepaintIntervalMs);
  EXPECT_EQ(plot->canvas()->paintCount(), hiddenPaints);
  EXPECT_EQ(plot->correctionHistory().track(1, "G09")->size(), 50u);

  monitor->setCurrentWidget(plot);
  auto* list = window.control<QListWidget>("plotSatellites");
  // The satellites are listed some time after the page comes to the front, hence the wait.
  ASSERT_TRUE(waitUntil([&] { return list->count() == 2; }));
  EXPECT_EQ(list->item(0)->text(), "G04");
  EXPECT_EQ(list->item(1)->checkState(), Qt::Checked);
  // Each satellite in the colour of its line.
  EXPECT_EQ(list->item(0)->data(Qt::DecorationRole).value<QColor>(),
            zebPlotCanvas::satelliteColour('G', 4));
  EXPECT_EQ(list->item(1)->data(Qt::DecorationRole).value<QColor>(),
            zebPlotCanvas::satelliteColour('G', 9));
  QTest::qWait(3 * zebCorrectionPlot::kRepaintIntervalMs);

  // Epochs arriving faster than the repaint interval, each delivered on its
  // own: repaints at most once per interval, not once per epoch.
  const int shownPaints = plot->canvas()->paintCount();
  QElapsedTimer clock;
  clock.start();
  for (int t = 50; t < 150; ++t) {
    // Each summary gets its own turn of the event loop, so the repaints cannot be merged merely
    // because the summaries arrive in one go.
    window.slotNewSummary(epochSummary(1, t, {4, 9, 12}));
    QTest::qWait(5);
  }
  QTest::qWait(2 * zebCorrectionPlot::kRepaintIntervalMs);
  // The limit follows from the time that really passed, so a slow machine does not break it. One
  // repaint is allowed per whole interval and two more for the beginning and the end.
  const int allowed = int(clock.elapsed() / zebCorrectionPlot::kRepaintIntervalMs) + 2;
  EXPECT_GE(plot->canvas()->paintCount(), shownPaints + 1);
  EXPECT_LE(plot->canvas()->paintCount(), shownPaints + allowed);
  EXPECT_LT(allowed, 50);  // else the bound above says nothing
  EXPECT_EQ(list->count(), 3);  // the new satellite is listed

  // Unticking leaves the satellite out; the choice survives new epochs.
  list->item(0)->setCheckState(Qt::Unchecked);
  // The new satellite makes the list change after the box was cleared. Rebuilding the list must
  // carry the cleared box over, or the satellite would come back with each newcomer.
  window.slotNewSummary(epochSummary(1, 150, {4, 9, 12, 20}));
  EXPECT_EQ(list->count(), 4);
  EXPECT_EQ(list->item(0)->text(), "G04");
  EXPECT_EQ(list->item(0)->checkState(), Qt::Unchecked);

  // The pointer on a line names its satellite below the plot.
  auto* canvas = window.control<QWidget>("plotCanvas");
  // Has to describe the same choice as the window, with G04 left out, so that this frame agrees
  // with the one the canvas uses and the pointer lands on the line.
  t_plotView view;
  view.hidden.insert("G04");
  const t_plotFrame frame =
      zebPlotCanvas::frameFor(canvas->rect(), canvas->font(), plot->correctionHistory(), view);
  const double t = kWeek * 604800.0 + 120;
  // The first component of G12 is 0.01 * 12 = 0.12 at all times, so the pointer goes to that
  // height at second 120. The label must then read 0.120 m.
  QTest::mouseMove(canvas, QPoint(qRound(frame.x(t)), qRound(frame.y(0.01 * 12))));
  ASSERT_TRUE(waitUntil([&] { return labelText(window, "plotPointer").startsWith("G12"); }, 2000))
      << labelText(window, "plotPointer").toStdString();
  EXPECT_TRUE(labelText(window, "plotPointer").contains("0.120 m"));
  EXPECT_TRUE(labelText(window, "plotPointer").endsWith("GPS  IOD 1"))
      << labelText(window, "plotPointer").toStdString();
}

// The plot draws the stream chosen among those of the list, beyond two, and
// keeps it while the list changes around it.
TEST_F(Gui, PlotStreamChoiceFollowsTheList) {
  // Three streams with gaps in their numbers, so positions and numbers in the choice differ:
  // stream 12 stands at index 2.
  testsupport::TempSettings settings(
      {{"mountpoint_1", "A"}, {"mountpoint_4", "D"}, {"mountpoint_12", "L"}});
  TestWindow window;
  auto* plotStream = window.control<QComboBox>("plotStream");
  ASSERT_EQ(plotStream->count(), 3);
  plotStream->setCurrentIndex(2);
  auto* plot = window.control<zebCorrectionPlot>("correctionPlot");
  window.control<QTabWidget>("monitorTabs")->setCurrentWidget(plot);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Both streams arrive in one summary. Just the chosen one is listed, but the history keeps the
  // other as well, so that choosing it later has something to show.
  t_engineSummary summary = epochSummary(12, 30, {4, 9, 12});
  summary.streams.push_back(epochSummary(4, 30, {7}).streams[0]);
  window.slotNewSummary(summary);
  auto* satellites = window.control<QListWidget>("plotSatellites");
  ASSERT_TRUE(waitUntil([&] { return satellites->count() == 3; }));
  EXPECT_EQ(satellites->item(2)->text(), "G12");
  EXPECT_NE(plot->correctionHistory().track(12, "G09"), nullptr);
  EXPECT_NE(plot->correctionHistory().track(4, "G07"), nullptr);

  auto* streams = window.control<zebStreamList>("streams");
  ASSERT_TRUE(streams->select(4));
  streams->removeStream();
  ASSERT_EQ(plotStream->count(), 2);
  // Stream 12 has moved from index 2 to 1. The choice is kept by stream number; keeping the index
  // would have pointed past the end of the list.
  EXPECT_EQ(plotStream->currentData().toInt(), 12);
  EXPECT_EQ(satellites->count(), 3);
  plotStream->setCurrentIndex(0);  // stream 1: nothing drawn yet
  EXPECT_EQ(satellites->count(), 0);
}

}  // namespace

// An RTCM-SSR stream without antenna offsets would be accepted and carry
// nothing: the run refuses that stream with one line and runs the other.
TEST_F(Gui, RtcmSsrStreamWithoutAntennaFileIsRefusedWithOneLine) {
  testsupport::TempSettings settings({{"clkPort", "0"}});
  TestWindow window;
  auto* streams = window.control<zebStreamList>(QStringLiteral("streams"));
  // Nothing is configured in the store, and yet streams 1 and 2 can be selected: an empty store
  // starts with these two in the list.
  ASSERT_TRUE(streams->select(1));
  // A log path and no caster, which is enough for a stream to be run. The two paths differ, so the
  // files tell afterwards which stream was started.
  window.control<QLineEdit>(QStringLiteral("outFile_N"))->setText(settings.path() + "/c1.txt");
  window.control<QComboBox>(QStringLiteral("format_N"))->setCurrentText("RTCM-SSR");
  ASSERT_TRUE(streams->select(2));
  window.control<QLineEdit>(QStringLiteral("outFile_N"))->setText(settings.path() + "/c2.txt");
  window.control<QComboBox>(QStringLiteral("format_N"))->setCurrentText("IGS-SSR");
  window.slotStart();
  ASSERT_NE(window.currentEngine(), nullptr);
  const char* line = "Stream 1: antexFile is not set, RTCM-SSR stream not started";
  ASSERT_TRUE(waitUntil([&] { return logText(window).contains(line); })) << logText(window).toStdString();
  // The second stream has to appear with its format in the live status, which shows that the
  // refusal concerns stream 1 alone.
  EXPECT_TRUE(waitUntil([&] { return labelText(window, "streamFormat_2") == "IGS-SSR"; }));
  EXPECT_EQ(logText(window).count(line), 1);
  ASSERT_NE(window.currentEngine(), nullptr);  // not an error line: the run goes on
  EXPECT_TRUE(window.currentEngine()->isRunning());
  // The files confirm what the log says: the log of stream 2 has been created, and stream 1 was
  // refused before its own could be.
  EXPECT_TRUE(QFile::exists(settings.path() + "/c2.txt"));
  EXPECT_FALSE(QFile::exists(settings.path() + "/c1.txt"));
}
