#include "zebwindow.h"

zebWindow::zebWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QStringLiteral("Zebster (ZEB) Version 1.0"));
}
