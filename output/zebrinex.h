/*
 * Formats satellite clocks in seconds as text lines in the base's buffer; the base picks the file
 * and writes them.
 */
#pragma once

#include "zeboutf.h"

// Clock RINEX 3.00 writer: "AS" satellite clock records.
class zebRinex : public zeboutf {
 public:
  zebRinex(const QString& prefix, const QString& extension, const QString& path,
           const QString& interval, int sampling);

 protected:
  void writeHeader(const QDateTime& epoch, const std::vector<t_preciseRecord>& sats) override;
  // Leaves out satellites whose clock is unusable, so the count can be below sats.size().
  int formatEpoch(int gpsWeek, double gpsSeconds, const QDateTime& epoch,
                  const std::vector<t_preciseRecord>& sats) override;
};
