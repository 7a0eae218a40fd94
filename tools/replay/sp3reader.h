#pragma once

// Reads an SP3 (versions a to d) orbit file into the epochs that a real-time
// GNSS engine pushes to ZEB's clock port: the "*" line and the "P" lines of
// each epoch, epochs in GPS time.

#include <QByteArray>
#include <QString>
#include <QVector>

class QIODevice;

struct t_sp3Epoch {
  int week{};         // GPS week
  double seconds{};   // [s of GPS week]
  QByteArray text;    // "*" line and "P" lines, each ending in LF
  int satellites{};   // number of "P" lines
};

struct t_sp3File {
  QVector<t_sp3Epoch> epochs;  // strictly increasing in time
  QByteArray timeSystem;       // "GPS" (also for versions a/b, which have none)
  int skippedEpochs{};         // unreadable, out of order or without "P" lines
  QString error;               // non-empty: the input is no SP3 file
};

t_sp3File readSp3(QIODevice& in);
t_sp3File readSp3File(const QString& path);
