#pragma once

// The one way to open an output text file (activity log, input copies,
// correction logs, Clock RINEX, SP3) by the fileAppend rule.

#include <QFile>
#include <QString>
#include <memory>

// Opens path for writing, unbuffered, so that each write() is one write to
// the file. "fileAppend" is read from the settings now: when it reads 2 the
// file is continued, otherwise it is created anew or emptied. No expansion of
// the path. Returns null when path is empty or the file cannot be opened.
// continued, when given, says whether the file already existed and is being
// continued (so that a header is not written again).
std::unique_ptr<QFile> openOutputFile(const QString& path, bool* continued = nullptr);

// Writes all count bytes at the file's end, or nothing: a write cut short (a
// full disk, the file size limit) is cut back to the size before it, so a
// reader of the file never sees half a line. False, with the file as
// before and why set, when the bytes could not be written.
bool writeWhole(QFile& file, const char* data, qint64 count, QString* why = nullptr);
