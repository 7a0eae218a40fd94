#include "outputfile.h"

#include <QFileInfo>

#include "settings.h"

std::unique_ptr<QFile> openOutputFile(const QString& path, bool* continued) {
  if (continued) *continued = false;
  if (path.isEmpty()) return nullptr;
  const bool append = zebSettings::appendFiles();
  const QFileInfo info(path);
  const bool existed = info.exists();
  auto file = std::make_unique<QFile>(path);
  // A regular file always in append mode (O_APPEND), a new one emptied
  // after opening: a log rotation that copies the file and truncates it in
  // place (logrotate's copytruncate) then gets the next line at its start,
  // not after a hole of zero bytes as long as the file was. A device (a
  // terminal, /dev/null) as before: it has nothing to empty or append to.
  const bool device = existed && !info.isFile();
  const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered |
                                   (append || !device ? QIODevice::Append : QIODevice::Truncate);
  if (!file->open(mode)) return nullptr;
  // Only a file with bytes in it is emptied: on ext4 a truncation to zero
  // marks the file for a flush of its delayed allocations when it is closed
  // (auto_da_alloc), so emptying a file that is new anyway would make every
  // close after a rotation start the writeback of the whole file in the
  // writing thread.
  if (!append && !device && file->size() > 0 && !file->resize(0)) return nullptr;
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
