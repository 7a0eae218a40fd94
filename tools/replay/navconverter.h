#pragma once

// Turns a published RINEX 3.0x navigation file (fixed columns, numbers that
// touch, "D" exponents, all systems, GLONASS epochs in UTC) into the records
// that an ephemeris server sends: GPS and GLONASS only, white-space separated
// numbers with "e" exponents, GLONASS epochs moved to GPS time, ordered by
// the time at which a receiver first has them. Galileo records (epochs in
// GST, taken as GPS time) are sent as well, each from its transmission time.

#include <QByteArray>
#include <QString>
#include <QVector>

class QDateTime;
class QIODevice;

// Lead of the broadcast over the record's epoch [s]: a GPS set is on the air
// about 2 h before its toc, a GLONASS set 15 min before its tb.
constexpr double kGpsAvailabilityLead = 7200.0;
constexpr double kGlonassAvailabilityLead = 900.0;

// Systems sent by default: GPS, GLONASS, Galileo.
inline constexpr const char* kServerSystems = "GRE";

struct t_navRecord {
  QString satId;              // "G01", "R24"
  int epochWeek{};            // GPS week of the epoch (GPS time)
  double epochSeconds{};      // [s of GPS week]
  int availableWeek{};        // GPS week at which the record is first available
  double availableSeconds{};  // [s of GPS week]
  QByteArray text;            // the record as the server sends it, lines end in LF
};

struct t_navFile {
  QVector<t_navRecord> records;  // in the order of availability
  int leapSeconds{};             // GPS - UTC [s] applied to GLONASS epochs
  bool leapSecondsFromHeader{};  // false: taken from the built-in table
  int skippedRecords{};          // records of sent systems that were truncated or unreadable
  int otherSystemRecords{};      // records of systems that are not sent
  QString error;                 // non-empty: the input is no RINEX 3 navigation file
};

// Reads the whole input. leapSecondsOverride >= 0 replaces the header value;
// systems lists the system letters that are sent ('G', 'R', 'E').
t_navFile readNavigation(QIODevice& in, int leapSecondsOverride = -1,
                         const QByteArray& systems = kServerSystems);
t_navFile readNavigationFile(const QString& path, int leapSecondsOverride = -1,
                             const QByteArray& systems = kServerSystems);

// "2242 597584 G21 2022 12 31 23 59 44": GPS week and seconds at which the
// record becomes available, then the start of its first line.
QByteArray scheduleLine(const t_navRecord& record);

// Seconds since the GPS epoch, for ordering and comparing instants.
inline double gpsTimeOf(int week, double seconds) { return week * 604800.0 + seconds; }
