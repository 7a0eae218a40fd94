#pragma once

// The About box: logo, program name and version, and the About text.

#include <QDialog>

class zebAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit zebAboutDlg(QWidget* parent);
};
