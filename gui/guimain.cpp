// Entry of the window-mode module: creates the GUI application object and
// the main window, then runs the event loop.

#include <QApplication>

#include "settings.h"
#include "zebwindow.h"

extern "C" Q_DECL_EXPORT int zebWindowMain(int argc, char** argv) {
  static int argcKeep = argc;  // QApplication keeps a reference to argc
  QApplication app(argcKeep, argv);
  QCoreApplication::setOrganizationName(QString::fromLatin1(zebSettings::kOrganisation));
  QCoreApplication::setOrganizationDomain(QString::fromLatin1(zebSettings::kOrganisationDomain));
  QCoreApplication::setApplicationName(QString::fromLatin1(zebSettings::kApplication));
  zebWindow window;
  window.show();
  return app.exec();
}
