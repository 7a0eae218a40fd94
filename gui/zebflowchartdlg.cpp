/*
 * Shows the embedded flow chart picture in a dialog with a Close button. The constructor does all
 * the work, down to show(), and the dialog deletes itself on close, so it has to be created with
 * new.
 */
#include "zebflowchartdlg.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include "zebresources.h"

zebFlowchartDlg::zebFlowchartDlg(QWidget* parent) : QDialog(parent) {
  // Comes before the pixmap below is read from its resource path.
  zebInitResources();
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Flow Chart"));
  const int ww = QFontMetrics(font()).horizontalAdvance(QLatin1Char('w'));

  auto* chart = new QLabel(this);
  chart->setObjectName(QStringLiteral("flowchart"));
  chart->setPixmap(QPixmap(QStringLiteral(":zebflowchart.png")));

  auto* closeButton = new QPushButton(QStringLiteral("Close"), this);
  closeButton->setObjectName(QStringLiteral("closeButton"));
  closeButton->setMaximumWidth(10 * ww);
  connect(closeButton, &QPushButton::clicked, this, &QDialog::close);

  auto* layout = new QGridLayout(this);
  layout->addWidget(chart, 0, 0);
  layout->addWidget(closeButton, 1, 0, Qt::AlignLeft);
  show();
}
