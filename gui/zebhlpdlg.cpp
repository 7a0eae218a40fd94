/*
 * Opens a window that shows a help document and steps through its history. The constructor turns
 * the address into a URL, loads it into the browser and shows the window; from then on the
 * browser's signals switch the Backward and Forward buttons, whose clicks go straight to the
 * browser. The window deletes itself when closed, so it has to be created with new.
 */
#include "zebhlpdlg.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "zebhtml.h"
#include "zebresources.h"

namespace {

// ":zebhelp.html" names an embedded resource; as a URL that is
// "qrc:/zebhelp.html", against which the document's "#anchor" links resolve.
QUrl documentUrl(const QString& address) {
  if (address.startsWith(QLatin1Char(':'))) {
    // The colon is dropped and a slash put in front unless there is one, so ":a.html" and
    // ":/a.html" give the same URL.
    QString path = address.mid(1);
    if (!path.startsWith(QLatin1Char('/'))) path.prepend(QLatin1Char('/'));
    QUrl url;
    url.setScheme(QStringLiteral("qrc"));
    url.setPath(path);
    return url;
  }
  return QUrl::fromUserInput(address);
}

}  // namespace

zebHlpDlg::zebHlpDlg(QWidget* parent, const QString& address) : QDialog(parent) {
  zebInitResources();
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Help Contents"));
  const int ww = QFontMetrics(font()).horizontalAdvance(QLatin1Char('w'));

  browser = new zebHtml(this);
  browser->setObjectName(QStringLiteral("helpBrowser"));
  browser->setReadOnly(true);
  // Connected before setSource, while the buttons are still null; a signal sent during that first
  // load reaches the slots early, which is why they test the pointers.
  connect(browser, &QTextBrowser::backwardAvailable, this, &zebHlpDlg::backwardAvailable);
  connect(browser, &QTextBrowser::forwardAvailable, this, &zebHlpDlg::forwardAvailable);
  browser->setSource(documentUrl(address));

  backwardButton = new QPushButton(QStringLiteral("Backward"), this);
  backwardButton->setObjectName(QStringLiteral("backwardButton"));
  forwardButton = new QPushButton(QStringLiteral("Forward"), this);
  forwardButton->setObjectName(QStringLiteral("forwardButton"));
  closeButton = new QPushButton(QStringLiteral("Close"), this);
  closeButton->setObjectName(QStringLiteral("closeButton"));
  for (QPushButton* button : {backwardButton, forwardButton, closeButton}) {
    button->setMaximumWidth(10 * ww);
    button->setAutoDefault(false);  // Return in the browser follows a link, never closes
  }
  // Sets the starting state here, because signals sent before the buttons existed could not do it.
  backwardButton->setEnabled(false);
  forwardButton->setEnabled(false);
  connect(backwardButton, &QPushButton::clicked, browser, &QTextBrowser::backward);
  connect(forwardButton, &QPushButton::clicked, browser, &QTextBrowser::forward);
  connect(closeButton, &QPushButton::clicked, this, &QDialog::close);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(backwardButton);
  buttons->addWidget(forwardButton);
  buttons->addWidget(closeButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(browser);
  layout->addLayout(buttons);

  resize(60 * ww, 60 * ww);
  show();
}

void zebHlpDlg::backwardAvailable(bool available) {
  if (backwardButton) backwardButton->setEnabled(available);
}

void zebHlpDlg::forwardAvailable(bool available) {
  if (forwardButton) forwardButton->setEnabled(available);
}
