#pragma once

// The main window: edits, saves, starts and stops everything. It owns the
// engine of the current run and shows its log lines and byte counts.

#include <QByteArray>
#include <QList>
#include <QMainWindow>
#include <QMessageBox>
#include <QMutex>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "settings.h"

class QAction;
class QCloseEvent;
class QFont;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QTabWidget;
class QTextBrowser;
class t_zeb;
class zebOptionTabs;
class zebStreamList;
class zebCorrectionPlot;
class zebStatusView;
struct t_engineSummary;

class zebWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit zebWindow(QWidget* parent = nullptr);
  ~zebWindow() override;

  // Every option as a save writes it, in save order: the 27 option keys,
  // then the keys added since ("clkAllow"). Values are texts, except the
  // check box state (0 or 2) and the spin boxes (integers).
  QList<QPair<QString, QVariant>> optionValues() const;

  // The engine of the current run, or none while stopped.
  t_zeb* currentEngine() const { return engine.get(); }

 public slots:
  void slotMessage(const QByteArray msg);
  void slotError(const QByteArray msg);
  void slotHelp();
  void slotAbout();
  void slotFlowchart();
  void slotFontSel();
  void slotSaveOptions();
  void slotWhatsThis();
  void slotStart();
  void slotStop();
  void slotEphBytes(int count);
  void slotClkBytes(int count);
  // Bytes sent by stream index (1..kMaxStreams).
  void slotOutBytes(int index, int count);
  // The engine's summary after every epoch and caster state change.
  void slotNewSummary(const t_engineSummary& summary);

 protected:
  void closeEvent(QCloseEvent* event) override;

  // Puts a question to the user and returns the button chosen. A seam for
  // the tests, which answer in the user's place.
  virtual QMessageBox::StandardButton ask(const QString& title, const QString& text,
                                          QMessageBox::StandardButtons buttons);

 private:
  void buildMenus();
  void buildToolBar();
  void buildStatus();
  void buildMonitor();
  void loadOptions();
  void applySizes(const QFont& font);
  void addToCounter(int index, int count);
  void stopEngine();

  QMenu* helpMenu{};
  QMenu* fileMenu{};

  QAction* helpAction{};
  QAction* aboutAction{};
  QAction* flowchartAction{};
  QAction* fontAction{};
  QAction* saveAction{};
  QAction* quitAction{};
  QAction* whatsThisAction{};
  QAction* startAction{};
  QAction* stopAction{};

  QWidget* central{};
  zebOptionTabs* tabs{};
  zebStreamList* streams{};  // the page of the upload streams, in tabs

  QTextBrowser* logView{};
  QGroupBox* statusGroup{};
  std::array<QLabel*, 4> counterLabels{};
  std::array<QLabel*, 4> captionLabels{};

  // Live view of a run: stream status and correction plot.
  QTabWidget* monitorTabs{};
  zebStatusView* statusView{};
  zebCorrectionPlot* correctionPlot{};

  // Bytes so far: 0 RINEX Ephemeris (received), 1 Clocks & Orbits
  // (received), 1 + N stream N (sent); the status shows 0 to 3, the stream
  // list every stream. Never reset. Doubles, so that no count of a long run
  // overflows.
  std::array<double, 1 + 1 + zebSettings::kMaxStreams> counters{};
  QMutex counterMutex;

  std::unique_ptr<t_zeb> engine;
  // Engines asked to stop. Each deletes itself once its thread has ended;
  // the window waits for those still here when it is destroyed.
  QList<QPointer<t_zeb>> retired;
};
