#include "outputfile.h"

#include "settings.h"

std::unique_ptr<QFile> openOutputFile(const QString& path, bool* continued) {
  if (continued) *continued = false;
  if (path.isEmpty()) return nullptr;
  const bool append = zebSettings::appendFiles();
  const bool existed = QFile::exists(path);
  auto file = std::make_unique<QFile>(path);
  const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered |
                                   (append ? QIODevice::Append : QIODevice::Truncate);
  if (!file->open(mode)) return nullptr;
  if (continued) *continued = append && existed;
  return file;
}
