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

// One "P" line: satellite, position and clock.
struct t_sp3Position {
  QByteArray satellite;   // "G01", "R24", ...
  double xyz[3]{};        // [km]
  double clock{};         // [microseconds]
  bool hasPosition{};     // false: all three coordinates 0.000000 (SP3: no value)
  bool hasClock{};        // false: 999999.999999 or no clock field (SP3: no value)
};

// The "P" lines of one epoch, in the file's order; lines too short for a
// satellite number are left out.
QVector<t_sp3Position> readPositionLines(const QByteArray& epochText);

// Epochs every intervalSeconds from the first epoch of the file to its last
// one. An epoch of the file itself is taken over as it is; in between, orbits
// come from 10-point Lagrange interpolation over the file's epochs nearest to
// the time (a window moved inwards at the file's edges) and clocks linearly
// from the two neighbouring epochs. A satellite is left out of an
// interpolated epoch when any epoch of its window lacks it, its position or
// its clock, and every satellite when the neighbouring epochs are further
// apart than twice the file's usual spacing (a gap in the file).
// intervalSeconds must be above 0.
t_sp3File interpolateSp3(const t_sp3File& file, double intervalSeconds);
