#include "zebhtml.h"

#include <QUrl>

zebHtml::zebHtml(QWidget* parent) : QTextBrowser(parent) {
  // Links to web pages go to the desktop's browser; this view only shows the
  // embedded documents.
  setOpenExternalLinks(true);
  connect(this, &QTextBrowser::anchorClicked, this, &zebHtml::slotAnchorClicked);
}

void zebHtml::slotAnchorClicked(const QUrl& url) {
  // A link beginning with a colon names a resource; the browser's own
  // handling loads it. Everything else is shown here, which records the step
  // in the history.
  if (!url.toString().startsWith(QLatin1Char(':'))) setSource(url);
}
