#pragma once

// One broadcast ephemeris record of one satellite, built from the text lines
// of a RINEX 3 navigation record.

#include <QString>
#include <QStringList>
#include <newmat/newmat.h>

class t_eph {
 public:
  virtual ~t_eph() = default;

  // Broadcast state at GPS week/seconds: xc = X, Y, Z [m, Earth-fixed] and
  // clock offset [s]; vv = velocity [m/s]. Not const: GLONASS integrates on.
  virtual void stateAt(int week, double seconds, NEWMAT::ColumnVector& xc,
                       NEWMAT::ColumnVector& vv) = 0;
  virtual void parseLines(const QStringList& lines) = 0;
  virtual int issueOfData() const = 0;

  bool isLaterThan(const t_eph& other) const;

  const QString& satId() const { return _satId; }
  int epochWeek() const { return _epochWeek; }
  double epochSeconds() const { return _epochSeconds; }

 protected:
  QString _satId;          // "G32", "R04"
  int _epochWeek{};        // GPS week of the record's epoch
  double _epochSeconds{};  // [s of GPS week]
};
