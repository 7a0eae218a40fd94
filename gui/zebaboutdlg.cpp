/*
 * Builds the About box in its constructor, which also shows it, so creating the object is all a
 * caller has to do. The text and the logo come from the program's resources.
 */
#include "zebaboutdlg.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>

#include "zebresources.h"

zebAboutDlg::zebAboutDlg(QWidget* parent) : QDialog(parent) {
  zebInitResources();
  // Closing deletes the dialog, so it must be created with new and its pointer not used after
  // that.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("About ZEB"));
  const int ww = QFontMetrics(font()).horizontalAdvance(QLatin1Char('w'));

  auto* text = new QTextBrowser(this);
  text->setObjectName(QStringLiteral("aboutBrowser"));
  text->setReadOnly(true);
  text->setOpenExternalLinks(true);
  text->setSource(QUrl(QStringLiteral("qrc:/zebabout.html")));

  auto* closeButton = new QPushButton(QStringLiteral("Close"), this);
  closeButton->setObjectName(QStringLiteral("closeButton"));
  closeButton->setMaximumWidth(10 * ww);
  connect(closeButton, &QPushButton::clicked, this, &QDialog::close);

  auto* logo = new QLabel(this);
  logo->setObjectName(QStringLiteral("logo"));
  logo->setPixmap(QPixmap(QStringLiteral(":ntrip-logo.png")));
  auto* name = new QLabel(QStringLiteral("Zebster (ZEB) Version 1.0"), this);

  auto* layout = new QGridLayout(this);
  layout->addWidget(logo, 0, 0);
  layout->addWidget(name, 0, 1, Qt::AlignLeft | Qt::AlignVCenter);
  layout->addWidget(text, 1, 0, 1, 2);
  layout->addWidget(closeButton, 2, 1, Qt::AlignRight);

  // Both sides are multiples of the width of a "w", so the box grows with the font.
  resize(60 * ww, 60 * ww);
  show();
}
