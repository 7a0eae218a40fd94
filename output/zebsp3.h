#pragma once

#include "zeboutf.h"

// SP3 ("a" layout) orbit writer: epoch lines and "P" records.
class zebSP3 : public zeboutf {
 public:
  zebSP3(const QString& prefix, const QString& extension, const QString& path,
         const QString& interval, int sampling);

  int write(int gpsWeek, double gpsSeconds, const QString& satId,
            const NEWMAT::ColumnVector& state) override;

 protected:
  void writeHeader(const QDateTime& epoch) override;
  void closeFile() override;

 private:
  int lastGpsWeek{};
  double lastGpsSeconds{};
};
