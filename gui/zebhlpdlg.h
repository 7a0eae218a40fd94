#pragma once

// The help browser: the embedded help document with Backward, Forward and
// Close buttons. Non-modal; every one has its own history.

#include <QDialog>
#include <QString>

class QPushButton;
class zebHtml;

class zebHlpDlg : public QDialog {
  Q_OBJECT
 public:
  // address: a resource path such as ":zebhelp.html", or any URL.
  zebHlpDlg(QWidget* parent, const QString& address);

 public slots:
  void backwardAvailable(bool available);
  void forwardAvailable(bool available);

 private:
  zebHtml* browser{};  // children of the dialog, released with it
  QPushButton* backwardButton{};
  QPushButton* forwardButton{};
  QPushButton* closeButton{};
};
