#pragma once

// The option tabs of the main window, one builder per tab. Every control is
// named after its settings key; the window loads and saves them by name.

#include <QTabWidget>

#include "zebfields.h"

class zebStreamList;

class zebOptionTabs : public QTabWidget {
  Q_OBJECT
 public:
  explicit zebOptionTabs(QWidget* parent = nullptr);

  // Sizes in ww, the advance of "w" in the window's font.
  void applySizes(int ww);
  // The page of the upload streams.
  zebStreamList* streamList() const { return list; }

 private:
  void buildProxyPage();
  void buildGeneralPage();
  void buildRinexEphemerisPage();
  void buildClocksPage();
  void buildCorrectionsPage();
  void buildResultFilesPage(bool sp3);
  void buildStandardSsrPage();
  void buildMetricsPage();
  void buildNtripEphemerisPage();
  void buildPrecisePage();

  zebFields fields{this};
  zebStreamList* list{};
};
