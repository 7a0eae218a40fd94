#pragma once

// Base of the rotating result files (Clock RINEX, SP3): sampling, interval
// boundaries, file names, append-or-create.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <fstream>
#include <string>

#include <newmat/newmat.h>

class zeboutf {
 public:
  zeboutf(const QString& prefix, const QString& extension, const QString& path,
          const QString& interval, int sampling);
  virtual ~zeboutf();

  // 0: a file is current and the subclass may write; -1: epoch skipped by
  // sampling (or unusable: non-finite seconds, a week outside 0..9999, or a
  // state of fewer than four elements).
  virtual int write(int gpsWeek, double gpsSeconds, const QString& satId,
                    const NEWMAT::ColumnVector& state);

 protected:
  virtual void writeHeader(const QDateTime& epoch) = 0;
  virtual void closeFile();

  void buildFileName(int gpsWeek, const QDateTime& epoch);
  QString intervalSuffix(const QDateTime& epoch, const QString& interval,
                         QDateTime& nextBoundary) const;

  // Brings seconds of week into [0, 604800) by carrying whole weeks, so that
  // the week and the day digit of a file name agree with the epoch. False for
  // an epoch that no file can hold.
  static bool normaliseEpoch(int& gpsWeek, double& gpsSeconds);
  // Fixed-point text right-aligned in width; longer than width when the value
  // does not fit (the caller decides what to write instead).
  static std::string fixedField(double value, int width, int decimals);
  // One line and its newline, flushed at once so that a killed process loses
  // no record.
  void writeLine(const std::string& line);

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
