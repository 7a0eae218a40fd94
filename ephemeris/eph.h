#pragma once

// One broadcast ephemeris record of one satellite, built from the text lines
// of a RINEX 3 navigation record.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <initializer_list>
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

  // The record as RINEX 3 navigation lines in the ephemeris server's layout
  // (white-space separated "%19.11e" numbers, epochs in GPS time), each line
  // ending in LF: what the echo file holds for records that came in another
  // form. Empty for kinds without a layout.
  virtual QByteArray rinexLines() const { return {}; }

  // The defaults serve records of other kinds (test doubles): the first
  // letter of the identifier, no standard state, issueOfData, healthy.

  // 'G' GPS, 'R' GLONASS, 'E' Galileo.
  virtual char system() const;

  // The broadcast state as a standard rover computes it from this record, at
  // GPS week/seconds: position [m] and velocity [m/s] Earth-fixed, clock
  // offset [s] without the relativistic term (the rover adds -2 r.v/c^2
  // itself). False, with zeros, when the record gives no usable state.
  // Not const: GLONASS keeps its integration nodes, so that calls at
  // increasing times continue where the last one ended.
  virtual bool standardState(int week, double seconds, double position[3], double velocity[3],
                             double& clock);

  // The issue of data by which a standard rover matches corrections to this
  // record: GPS IODE (8 bits), GLONASS the 15-minute slot of tb in Moscow
  // time (0-96), Galileo IODnav (10 bits).
  virtual int standardIod() const { return issueOfData(); }

  // The health that decides whether a standard rover uses the record.
  virtual bool isHealthy() const { return true; }

  // The navigation message the record was broadcast in, part of a set's
  // identity: Galileo sends the same epoch in I/NAV and in F/NAV with
  // different clock references, and neither replaces the other. 0 for a
  // system with one message; lower numbers are the messages a standard
  // rover prefers.
  virtual int navMessage() const { return 0; }

  // GLONASS: the frequency channel (-7 ... +6) of the record; 0 for the
  // other systems.
  virtual int frequencyChannel() const { return 0; }

  // Reference time of the orbit: GPS/Galileo toe, GLONASS tb, as GPS week
  // and seconds of week.
  int referenceWeek() const { return referenceGpsWeek; }
  double referenceSeconds() const { return referenceGpsSeconds; }

  bool isLaterThan(const t_eph& other) const;

  const QString& satId() const { return satIdText; }
  int epochWeek() const { return epochGpsWeek; }
  double epochSeconds() const { return epochGpsSeconds; }

 protected:
  // Reads one record line token by token: tokens are separated by white
  // space, numbers are decimal with an optional "E"/"e" exponent (RINEX 3).
  // Once a token is missing or unreadable, it and every later number of the
  // line read as 0.
  class t_lineReader {
   public:
    explicit t_lineReader(const QString& line);
    QStringView nextToken();  // empty at the end of the line
    double nextNumber();

   private:
    const QChar* cursor;
    const QChar* lineEnd;
    bool failed{};
  };

  // Line i of a record, or an empty line when the record has fewer lines.
  static const QString& recordLine(const QStringList& lines, int i);

  // First line: the satellite identifier and the epoch (year, month, day,
  // hour, minute, second), taken as GPS time. Leaves the reader at the first
  // number after the epoch.
  void readIdAndEpoch(t_lineReader& line);

  // Truncation toward zero that stays defined for NaN and out-of-range values
  // (they give 0 or the nearest int limit).
  static int truncateToInt(double value);

  // Sets the reference time from toe [s of week], taken in the week of the
  // record's epoch or the neighbouring one, whichever is nearer.
  void setReferenceFromToe(double toe);

  // Full week of a week number sent modulo `modulus`: the one nearest the
  // reference time (week, s of week); then, when toe [s of week] in that week
  // lies more than half a week from the reference and the neighbouring week
  // brings it within, that week (a week number of the transmission, not of
  // toe, near the end of a week).
  static int resolveWeek(int sent, int modulus, double toe, int referenceWeek,
                         double referenceSeconds);

  // Week of time t [s of week] counted from week `week` with reference t0
  // [s of week]: `week`, or the neighbouring one when t and t0 lie more than
  // half a week apart (toc against toe).
  static int nearWeek(int week, double t, double t0);

  // "G01", "R24", "E36".
  static QString satelliteId(char system, int number);

  // The first line's identifier and epoch: satId, then " yyyy MM dd hh mm ss"
  // of the epoch; then the numbers, each "%19.11e".
  QByteArray rinexFirstLine(std::initializer_list<double> values) const;
  // A continuation line: three blanks, then the numbers.
  static QByteArray rinexLine(std::initializer_list<double> values);

  QString satIdText;         // "G32", "R04"
  int epochGpsWeek{};        // GPS week of the record's epoch
  double epochGpsSeconds{};  // [s of GPS week]
  int referenceGpsWeek{};
  double referenceGpsSeconds{};  // [s of GPS week]
};
