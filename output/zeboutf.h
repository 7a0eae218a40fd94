#pragma once

// Base of the rotating result files (Clock RINEX, SP3): sampling, interval
// boundaries, file names, append-or-create, and the one write per epoch.

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "preciserecord.h"
#include "textbuffer.h"

class zeboutf {
 public:
  zeboutf(const QString& prefix, const QString& extension, const QString& path,
          const QString& interval, int sampling);
  virtual ~zeboutf();

  // One epoch: the lines of all records, in the order given, go to the file
  // in one write (with a header and after a rotation when the epoch opens a
  // file), so that a killed process leaves only whole lines. The bytes are
  // those of one write() per record in the same order, except that an SP3
  // header lists the Galileo satellites of the whole opening epoch. Returns
  // the number of records written (a Clock RINEX record without a usable
  // clock is left out); -1 when the epoch is skipped by sampling or unusable
  // (non-finite seconds, a week outside 0..9999). An empty list does nothing:
  // it neither opens nor rotates a file.
  int writeEpoch(int gpsWeek, double gpsSeconds, const std::vector<t_preciseRecord>& sats);
  // Writes to the files that failed (a full disk, the file size limit).
  uint64_t writeFailures() const { return failedWrites; }

 protected:
  // Appends the header for the epoch that opens a new file to text; sats are
  // that epoch's records (empty when a header is wanted on its own).
  virtual void writeHeader(const QDateTime& epoch, const std::vector<t_preciseRecord>& sats) = 0;
  // Appends the records' lines to text; returns how many were written.
  virtual int formatEpoch(int gpsWeek, double gpsSeconds, const QDateTime& epoch,
                          const std::vector<t_preciseRecord>& sats) = 0;
  // Writes what text holds and closes the file; the SP3 writer appends its
  // trailer first.
  virtual void closeFile();

  void buildFileName(int gpsWeek, const QDateTime& epoch);
  QString intervalSuffix(const QDateTime& epoch, const QString& interval,
                         QDateTime& nextBoundary) const;

  // Brings seconds of week into [0, 604800) by carrying whole weeks, so that
  // the week and the day digit of a file name agree with the epoch. False for
  // an epoch that no file can hold.
  static bool normaliseEpoch(int& gpsWeek, double& gpsSeconds);
  // "yyyy MM dd hh mm" of the epoch (GPS time).
  static void appendDate(t_textBuffer& line, const QDateTime& epoch);
  // Everything text holds goes to the file in one write; text is emptied
  // either way (no file: the lines are lost, as for a file that could not be
  // opened).
  void flushText();

  std::unique_ptr<QFile> file;  // null: no file current, or it could not be opened
  t_textBuffer text;            // lines not yet written
  int sampling{};               // [s], 0 = every epoch
  bool headerWritten{};
  QDateTime nextBoundary;  // GPS time; invalid until the first file
  QString path;            // ends with the directory separator
  QString interval;
  QString extension;       // ".clk", ".sp3"
  QString prefix;          // "ZEB"
  QByteArray fileName;
  uint64_t failedWrites{};
};
