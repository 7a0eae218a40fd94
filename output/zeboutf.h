#pragma once

// Base of the rotating result files (Clock RINEX, SP3): sampling, interval
// boundaries, file names, append-or-create.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <fstream>

#include <newmat/newmat.h>

class zeboutf {
 public:
  zeboutf(const QString& prefix, const QString& extension, const QString& path,
          const QString& interval, int sampling);
  virtual ~zeboutf();

  // 0: a file is current and the subclass may write; -1: epoch skipped by
  // sampling.
  virtual int write(int gpsWeek, double gpsSeconds, const QString& satId,
                    const NEWMAT::ColumnVector& state);

 protected:
  virtual void writeHeader(const QDateTime& epoch) = 0;
  virtual void closeFile();

  void buildFileName(int gpsWeek, const QDateTime& epoch);
  QString intervalSuffix(const QDateTime& epoch, const QString& interval,
                         QDateTime& nextBoundary) const;

  std::ofstream out;
  int sampling{};          // [s], 0 = every epoch
  bool headerWritten{};
  QDateTime nextBoundary;  // GPS time; invalid until the first file
  QString path;            // ends with the directory separator
  QString interval;
  QString extension;       // ".clk", ".sp3"
  QString prefix;          // "ZEB"
  QByteArray fileName;
};
