#pragma once

// Cuts the ephemeris server's line stream into records (RINEX 3 navigation
// records without header: GPS and Galileo 8 lines, GLONASS 4 lines), and
// finds the next record start again after lines that belong to none.

#include <QByteArray>
#include <QStringList>

class t_ephFramer {
 public:
  struct t_result {
    bool complete{};   // the line completed a record: see system(), lines(), bytes()
    int skippedBurst{};  // > 0: a burst of skipped lines ended before this line
  };

  // One line, newline included. A line that starts a record (identifier
  // G, R or E with two digits, then the six numbers of the epoch) begins a
  // new one, dropping any unfinished record; a line of numbers continues the
  // record being read; every other line, and the lines of a record cut short
  // by one, is skipped.
  t_result addLine(const QByteArray& line);

  // The connection ended: the unfinished record is dropped without being
  // counted; returns the count of the burst of skipped lines still open.
  int endOfInput();

  char system() const { return recordSystem; }  // 'G', 'R', 'E'
  const QStringList& lines() const { return recordLines; }
  int bytes() const { return recordBytes; }

  // 'G', 'R' or 'E' when the line starts a record of that system, else 0.
  static char recordStart(const QByteArray& line);
  static bool isContinuation(const QByteArray& line);

 private:
  void clear();

  char recordSystem{};  // system of the record being read, 0 for none
  int expectedLines{};  // lines of the record being read
  QStringList recordLines;
  int recordBytes{};   // [bytes] of the record's lines, newlines included
  int skippedLines{};  // lines of the open burst
};
