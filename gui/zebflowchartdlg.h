#pragma once

// The data-flow chart around ZEB.

#include <QDialog>

class zebFlowchartDlg : public QDialog {
  Q_OBJECT
 public:
  explicit zebFlowchartDlg(QWidget* parent);
};
