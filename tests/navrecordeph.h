#pragma once

// The broadcast record of a navigation-file record (tools/replay's reader),
// for tests and benchmarks that fill an ephemeris table from the real day.

#include <QByteArray>
#include <QStringList>
#include <memory>

#include "eph.h"
#include "ephgal.h"
#include "ephglo.h"
#include "ephgps.h"
#include "navconverter.h"

namespace testsupport {

inline std::unique_ptr<t_eph> ephOf(const t_navRecord& r) {
  std::unique_ptr<t_eph> eph;
  switch (r.satId.at(0).toLatin1()) {
    case 'R': eph = std::make_unique<t_ephGlo>(); break;
    case 'E': eph = std::make_unique<t_ephGal>(); break;
    default: eph = std::make_unique<t_ephGPS>(); break;
  }
  QStringList lines;
  for (const QByteArray& l : r.text.split('\n'))
    if (!l.isEmpty()) lines << QString::fromLatin1(l + '\n');
  eph->parseLines(lines);
  return eph;
}

}  // namespace testsupport
