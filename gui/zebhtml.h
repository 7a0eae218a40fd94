#pragma once

// The rich-text view of the help browser: follows the help document's own
// links (number sign and anchor name) inside this view, with history.

#include <QTextBrowser>

class QUrl;

class zebHtml : public QTextBrowser {
  Q_OBJECT
 public:
  explicit zebHtml(QWidget* parent = nullptr);

 public slots:
  void slotAnchorClicked(const QUrl& url);
};
