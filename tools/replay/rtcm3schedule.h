#pragma once

// Reads an RTCM 3 ephemeris stream and its schedule (one line per frame:
// GPS week, GPS seconds of week at which the frame becomes available,
// message type, satellite, IOD, byte offset and length of the frame in the
// stream file) into records that the replay sends at their time, the frame
// bytes as the record's text.

#include <QString>
#include <QVector>

#include "navconverter.h"

struct t_rtcm3Schedule {
  QVector<t_navRecord> frames;  // in the order of the schedule
  QString error;                // non-empty: unusable input, nothing to send
};

t_rtcm3Schedule readRtcm3Schedule(const QString& streamPath, const QString& schedulePath);
