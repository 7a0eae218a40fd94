/*
 * Formats positions in km and clocks in microseconds into the base's buffer, which the base writes
 * to file.
 */
#pragma once

#include "zeboutf.h"

// SP3 ("a" layout) orbit writer: epoch lines and "P" records.
class zebSP3 : public zeboutf {
 public:
  zebSP3(const QString& prefix, const QString& extension, const QString& path,
         const QString& interval, int sampling);

 protected:
  void writeHeader(const QDateTime& epoch, const std::vector<t_preciseRecord>& sats) override;
  int formatEpoch(int gpsWeek, double gpsSeconds, const QDateTime& epoch,
                  const std::vector<t_preciseRecord>& sats) override;
  void closeFile() override;

 private:
  // Epoch of the last "*" line; a call repeating both values adds only P records.
  int lastGpsWeek{};
  double lastGpsSeconds{};
};
