#pragma once

// Shared helpers of the test executables: a temporary settings store, the
// real-data folder, and a QCoreApplication for tests that need Qt's event
// machinery.

#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>
#include <memory>

namespace testsupport {

// Folder of the real GNSS data (ZEB_TEST_DATA, default ../shared/data).
// Empty when it does not exist.
QString dataDir();

// Points the settings store at a fresh temporary folder (XDG_CONFIG_HOME) for
// the life of the object, and writes the given keys.
class TempSettings {
 public:
  explicit TempSettings(const QVariantMap& values = {});
  ~TempSettings();
  void set(const QString& key, const QVariant& value);
  QString path() const { return dir.path(); }
  QString configFile() const;

 private:
  QTemporaryDir dir;
  QByteArray oldXdg;
  bool hadXdg{};
};

// A QCoreApplication for the whole test executable (created on first use).
void ensureApplication();

}  // namespace testsupport
