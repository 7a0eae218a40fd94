#pragma once

#include "zeboutf.h"

// Clock RINEX 3.00 writer: "AS" satellite clock records.
class zebRinex : public zeboutf {
 public:
  zebRinex(const QString& prefix, const QString& extension, const QString& path,
           const QString& interval, int sampling);

  int write(int gpsWeek, double gpsSeconds, const QString& satId,
            const NEWMAT::ColumnVector& state) override;

 protected:
  void writeHeader(const QDateTime& epoch) override;
};
