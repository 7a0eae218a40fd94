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

bool writeWhole(QFile& file, const char* data, qint64 count, QString* why) {
  if (count <= 0) return true;
  qint64 written = file.write(data, count);
  if (written == count) return true;
  if (written > 0) {
    // The rest once more, if only to learn why it does not go (Qt reports
    // no error for a short write); then the file back to its size before.
    const qint64 rest = file.write(data + written, count - written);
    if (rest == count - written) return true;  // space was freed meanwhile
    if (rest > 0) written += rest;
    file.resize(file.size() - written);
  }
  if (why) *why = file.errorString();
  return false;
}
