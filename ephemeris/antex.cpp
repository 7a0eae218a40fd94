/*
 * Reads satellite antenna entries from an ANTEX file and turns their phase centre offsets into
 * Earth-fixed vectors. load() parses the entries, then derives two tables from them: an index by
 * satellite and the ionosphere-free offsets worked out in advance. A lookup finds the entry valid
 * at a time and takes its offset from the second table; phaseCentreOffsetEcef then rotates it with
 * axes built from the satellite and Sun positions. Both tables refer to entries by position, so
 * they must be rebuilt whenever the entry list changes.
 */
#include "antex.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

#include "gnsstime.h"
#include "sunposition.h"

namespace {

constexpr double kGpsL1 = 1575.42e6;        // [Hz], IS-GPS-200, 3.3.1.1
constexpr double kGpsL2 = 1227.60e6;        // [Hz], IS-GPS-200, 3.3.1.1
constexpr double kGloG1Base = 1602.0e6;     // [Hz], GLONASS ICD 5.1, 3.3.1.4
constexpr double kGloG1Step = 0.5625e6;     // [Hz] per channel
constexpr double kGloG2Base = 1246.0e6;     // [Hz], GLONASS ICD 5.1, 3.3.1.4
constexpr double kGloG2Step = 0.4375e6;     // [Hz] per channel
// These limits also fix the layout of the ionosphere-free table: a GLONASS entry takes 14 slots,
// channel -7 first.
constexpr int kGloChannelMin = -7;          // GLONASS ICD 5.1, 3.3.1.4
constexpr int kGloChannelMax = 6;
constexpr double kGalE1 = 1575.42e6;        // [Hz], Galileo OS SIS ICD 2.1, 2.5.1
constexpr double kGalE5b = 1207.14e6;       // [Hz], Galileo OS SIS ICD 2.1, 2.5.1
constexpr double kMillimetre = 1e-3;        // [m]
// Infinite bounds let an entry without VALID FROM or VALID UNTIL pass the plain comparisons in
// entryAt.
constexpr double kOpenEnded = std::numeric_limits<double>::infinity();

// The record label of an ANTEX 1.4 line: columns 61-80.
QByteArray labelOf(const QByteArray& line) {
  // A line of 60 characters or fewer gives an empty label, which matches no branch in load() and
  // is passed over.
  return line.size() > 60 ? line.mid(60).trimmed() : QByteArray();
}

// VALID FROM / VALID UNTIL: 5I6, F13.7 (year, month, day, hour, minute,
// second) in GPS time, as continuous GPS seconds.
bool parseEpoch(const QByteArray& line, double& gpsTime) {
  const QList<QByteArray> fields = line.left(60).simplified().split(' ');
  if (fields.size() != 6) return false;
  int value[5] = {};
  for (int i = 0; i < 5; ++i) {
    bool ok = false;
    value[i] = fields[i].toInt(&ok);
    if (!ok) return false;
  }
  bool ok = false;
  const double second = fields[5].toDouble(&ok);
  // The seconds test is written as a negated range so that NaN fails it too. Values from 60 up to,
  // but not including, 61 are accepted.
  if (!ok || value[0] < 1980 || value[0] > 2200 || value[1] < 1 || value[1] > 12 ||
      value[2] < 1 || value[2] > 31 || value[3] < 0 || value[3] > 23 || value[4] < 0 ||
      value[4] > 59 || !(second >= 0.0 && second < 61.0))
    return false;
  int week = 0;
  double seconds = 0.0;
  calendarToGpsWeekSeconds(value[0], value[1], value[2], value[3], value[4], second, week,
                           seconds);
  gpsTime = week * kSecondsPerWeek + seconds;
  return true;
}

// A satellite code of columns 21-23 of TYPE / SERIAL NO ("G01"); receiver
// entries carry a serial number or nothing there.
bool parseSatellite(const QByteArray& line, char& system, int& number) {
  // The length covers columns 21-40, all that is read here. Columns 24-40 must be blank, so a
  // receiver serial number that happens to begin like "G01" is not taken for a satellite.
  if (line.size() < 40) return false;
  const QByteArray code = line.mid(20, 3);
  if (!QByteArray("GRECJSI").contains(code[0]) || !std::isdigit(uchar(code[1])) ||
      !std::isdigit(uchar(code[2])) || !line.mid(23, 17).trimmed().isEmpty())
    return false;
  system = code[0];
  number = (code[1] - '0') * 10 + (code[2] - '0');
  // Number 00 is refused, but system and number are already written by then, so the caller must go
  // by the result alone.
  return number > 0;
}

// NORTH / EAST / UP: 3F10.2 [mm].
bool parseOffset(const QByteArray& line, t_antennaOffset& offset) {
  double value[3] = {};
  for (int i = 0; i < 3; ++i) {
    bool ok = false;
    // Cut by column rather than split at blanks, since full-width neighbours may touch. A field of
    // "1023.00" becomes 1.023 m; a blank field fails the conversion and with it the whole line.
    value[i] = line.mid(10 * i, 10).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value[i])) return false;
  }
  offset = {value[0] * kMillimetre, value[1] * kMillimetre, value[2] * kMillimetre};
  return true;
}

// START / END OF FREQUENCY: 3X, A1, I2 ("   G01").
bool parseFrequency(const QByteArray& line, char& system, int& number) {
  const QByteArray code = line.mid(3, 3);
  if (code.size() != 3 || !std::isalpha(uchar(code[0])) || !std::isdigit(uchar(code[1])) ||
      !std::isdigit(uchar(code[2])))
    return false;
  system = code[0];
  number = (code[1] - '0') * 10 + (code[2] - '0');
  return true;
}

}  // namespace

// The old contents go first, so a file that cannot be opened leaves an empty object whose lookups
// find nothing. The result is true once at least one satellite entry was kept, even if others were
// skipped.
bool t_antex::load(const QString& path) {
  satelliteEntries.clear();
  bySatellite.clear();
  ionoFreeFirst.clear();
  ionoFree.clear();
  skippedCount = 0;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;

  bool inHeader = true;
  bool inAntenna = false;
  bool isSatellite = false;
  // Stays set until the next START OF ANTENNA: one bad line discards the whole entry, whatever
  // follows it.
  bool broken = false;
  bool inFrequency = false;
  bool haveOffset = false;
  t_antexSatellite entry;
  t_antexFrequency frequency;

  int lines = 0;
  while (!file.atEnd() && lines < kMaxLines &&
         static_cast<int>(satelliteEntries.size()) < kMaxEntries) {
    // A piece that lacks a newline before the end of the file was cut by the length limit; a last
    // line without a newline is still accepted.
    QByteArray line = file.readLine(kMaxLineLength + 1);
    ++lines;
    if (line.isEmpty()) break;  // read error
    if (!line.endsWith('\n') && !file.atEnd()) {
      // Over the line cap: pass over the rest in bounded pieces; the entry
      // it belongs to cannot be trusted.
      while (!file.atEnd() && lines < kMaxLines) {
        const QByteArray rest = file.readLine(kMaxLineLength + 1);
        ++lines;
        if (rest.isEmpty() || rest.endsWith('\n')) break;
      }
      broken = true;
      continue;
    }
    while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
    const QByteArray label = labelOf(line);
    if (inHeader) {
      // Without this label the whole file counts as header and load() finds no entry.
      if (label == "END OF HEADER") inHeader = false;
      continue;
    }

    if (label == "START OF ANTENNA") {
      if (inAntenna) ++skippedCount;  // the previous entry never ended
      inAntenna = true;
      isSatellite = false;
      broken = false;
      inFrequency = false;
      entry = t_antexSatellite{};
      entry.validFrom = -kOpenEnded;
      entry.validUntil = kOpenEnded;
      continue;
    }
    if (!inAntenna) continue;

    if (label == "END OF ANTENNA") {
      // Receiver entries end here without being stored or counted as skipped. A satellite entry
      // needs at least one frequency, each of them closed, and a validity window that does not run
      // backwards.
      if (isSatellite) {
        if (broken || inFrequency || entry.frequencies.empty() ||
            entry.validUntil < entry.validFrom)
          ++skippedCount;
        else
          satelliteEntries.push_back(entry);
      }
      inAntenna = false;
      isSatellite = false;
    } else if (label == "TYPE / SERIAL NO") {
      isSatellite = parseSatellite(line, entry.system, entry.number);
    } else if (label == "VALID FROM") {
      if (!parseEpoch(line, entry.validFrom)) broken = true;
    } else if (label == "VALID UNTIL") {
      if (!parseEpoch(line, entry.validUntil)) broken = true;
    } else if (label == "START OF FREQUENCY") {
      if (inFrequency || !parseFrequency(line, frequency.system, frequency.number))
        broken = true;
      // Set even when the code did not parse, so that the following lines are still matched to a
      // frequency block; the entry is already marked broken.
      inFrequency = true;
      haveOffset = false;
    } else if (label == "NORTH / EAST / UP") {
      // Exactly one offset is allowed per frequency block: a second one breaks the entry here, a
      // missing one at END OF FREQUENCY.
      if (!inFrequency || haveOffset || !parseOffset(line, frequency.offset)) broken = true;
      haveOffset = true;
    } else if (label == "END OF FREQUENCY") {
      char system = 0;
      int number = 0;
      // The closing line must name the same frequency as the opening one, or the offset could
      // belong to another block.
      if (!inFrequency || !haveOffset || !parseFrequency(line, system, number) ||
          system != frequency.system || number != frequency.number)
        broken = true;
      for (const t_antexFrequency& known : entry.frequencies)
        if (known.system == frequency.system && known.number == frequency.number)
          broken = true;
      // One frequency too many rejects the entry as a whole instead of dropping the surplus.
      if (static_cast<int>(entry.frequencies.size()) >= kMaxFrequencies) broken = true;
      if (!broken) entry.frequencies.push_back(frequency);
      inFrequency = false;
    }
  }
  if (inAntenna) ++skippedCount;  // truncated file
  // Both tables are built only now that the entry list is final, since they store positions in it
  // and entryAt returns pointers into it.
  buildIndex();
  buildIonosphereFree();
  return !satelliteEntries.empty();
}

int t_antex::slotOf(char system, int number) {
  // A zero system must be caught first: strchr would find the terminating zero of kSystems and
  // give a slot past the last system.
  const char* at = system ? std::strchr(kSystems, system) : nullptr;
  if (!at || number < 0 || number >= kNumbersPerSystem) return -1;
  return int(at - kSystems) * kNumbersPerSystem + number;
}

void t_antex::buildIndex() {
  bySatellite.assign(std::strlen(kSystems) * kNumbersPerSystem, {});
  // Entries go in by file order, on which the tie rule in entryAt relies. One whose number has no
  // slot stays in the list but cannot be looked up.
  for (int i = 0; i < int(satelliteEntries.size()); ++i) {
    const int slot = slotOf(satelliteEntries[size_t(i)].system, satelliteEntries[size_t(i)].number);
    if (slot >= 0) bySatellite[size_t(slot)].push_back(i);
  }
}

const t_antexSatellite* t_antex::entryAt(char system, int number, double gpsTime) const {
  const int slot = slotOf(system, number);
  // The size test covers an object that has not loaded a file, whose index is still empty.
  if (slot < 0 || size_t(slot) >= bySatellite.size()) return nullptr;
  // Overlapping windows: the entry that began last wins; of entries that
  // began together, the first in the file.
  const t_antexSatellite* best = nullptr;
  for (const int i : bySatellite[size_t(slot)]) {
    const t_antexSatellite& s = satelliteEntries[size_t(i)];
    // Both ends are inclusive. With windows 0 to 100 and 100 to 200, time 100 matches both, and
    // the next line picks the second because it began later.
    if (gpsTime < s.validFrom || gpsTime > s.validUntil) continue;
    if (!best || s.validFrom > best->validFrom) best = &s;
  }
  return best;
}

namespace {

// The pointer refers into the entry and lasts only as long as the entry does.
const t_antennaOffset* offsetOf(const t_antexSatellite& s, char system, int number) {
  for (const t_antexFrequency& f : s.frequencies)
    if (f.system == system && f.number == number) return &f.offset;
  return nullptr;
}

}  // namespace

std::optional<t_antennaOffset> t_antex::frequencyOffset(char system, int number,
                                                        char freqSystem, int freqNumber,
                                                        int week, double seconds) const {
  const t_antexSatellite* s = entryAt(system, number, week * kSecondsPerWeek + seconds);
  if (!s) return std::nullopt;
  if (const t_antennaOffset* o = offsetOf(*s, freqSystem, freqNumber)) return *o;
  return std::nullopt;
}

// The weights that cancel the first-order ionospheric delay, which goes with 1/f². They add up to
// 1; for GPS L1 and L2 they are about 2.546 and -1.546. The two frequencies must differ, or the
// divisor is zero.
t_ionoFreeCoefficients ionosphereFreeCoefficients(double f1, double f2) {
  const double d = f1 * f1 - f2 * f2;
  return {f1 * f1 / d, -f2 * f2 / d};
}

std::optional<t_antennaOffset> t_antex::ionosphereFreeOffset(char system, int number, int week,
                                                             double seconds,
                                                             int gloChannel) const {
  return ionosphereFreeOffsetAt(system, number, week * kSecondsPerWeek + seconds, gloChannel);
}

namespace {

// The system's standard frequency pair and their ANTEX numbers; false for a
// system without one or an invalid GLONASS channel.
bool frequencyPair(char system, int gloChannel, double& f1, double& f2, int& n1, int& n2) {
  n1 = 1;
  n2 = 2;
  switch (system) {
    case 'G':
      f1 = kGpsL1;
      f2 = kGpsL2;
      return true;
    case 'R':
      if (gloChannel < kGloChannelMin || gloChannel > kGloChannelMax) return false;
      // Channel -7 gives 1598.0625 MHz here and 1242.9375 MHz on the next line. The ratio is 9/7
      // on every channel, so the weights are 2.53125 and -1.53125 throughout, apart from rounding.
      f1 = kGloG1Base + gloChannel * kGloG1Step;
      f2 = kGloG2Base + gloChannel * kGloG2Step;
      return true;
    case 'E':
      f1 = kGalE1;
      f2 = kGalE5b;
      // ANTEX numbers E5b as E07, so Galileo needs the offsets of 1 and 7 rather than 1 and 2.
      n2 = 7;
      return true;
    default:
      return false;
  }
}

// The ionosphere-free offset of entry s on the pair of (system, gloChannel).
std::optional<t_antennaOffset> ionosphereFreeOf(const t_antexSatellite& s, char system,
                                                int gloChannel) {
  double f1 = 0.0;
  double f2 = 0.0;
  int n1 = 1;
  int n2 = 2;
  if (!frequencyPair(system, gloChannel, f1, f2, n1, n2)) return std::nullopt;
  const t_antennaOffset* a = offsetOf(s, system, n1);
  const t_antennaOffset* b = offsetOf(s, system, n2);
  // Both frequencies are required; one offset alone is not used as a substitute.
  if (!a || !b) return std::nullopt;
  const t_ionoFreeCoefficients c = ionosphereFreeCoefficients(f1, f2);
  // Applied to each axis. With GPS z offsets of 1.0 m and 0.8 m the result is 2.546 - 1.237 =
  // 1.309 m, outside the range of the two.
  return t_antennaOffset{c.c1 * a->x + c.c2 * b->x, c.c1 * a->y + c.c2 * b->y,
                         c.c1 * a->z + c.c2 * b->z};
}

}  // namespace

// Lays the offsets of all entries end to end, with ionoFreeFirst giving the start of each. Entries
// G, R, E in that order start at 0, 1 and 15. An offset that cannot be formed still takes its slot
// as an empty value, or the positions after it would shift.
void t_antex::buildIonosphereFree() {
  ionoFreeFirst.assign(satelliteEntries.size(), 0);
  ionoFree.clear();
  for (size_t i = 0; i < satelliteEntries.size(); ++i) {
    const t_antexSatellite& s = satelliteEntries[i];
    ionoFreeFirst[i] = ionoFree.size();
    if (s.system == 'R') {
      for (int channel = kGloChannelMin; channel <= kGloChannelMax; ++channel)
        ionoFree.push_back(ionosphereFreeOf(s, s.system, channel));
    } else {
      ionoFree.push_back(ionosphereFreeOf(s, s.system, 0));
    }
  }
}

std::optional<t_antennaOffset> t_antex::ionosphereFreeOffsetAt(char system, int number,
                                                               double gpsTime,
                                                               int gloChannel) const {
  // The table holds no offset for a system without a frequency pair; a
  // GLONASS channel outside the band has no slot in it.
  if (system == 'R' && (gloChannel < kGloChannelMin || gloChannel > kGloChannelMax))
    return std::nullopt;
  const t_antexSatellite* s = entryAt(system, number, gpsTime);
  if (!s) return std::nullopt;
  // Worked out when the file was read: per entry one offset, a GLONASS
  // entry one per channel.
  const size_t i = size_t(s - satelliteEntries.data());
  // For a GLONASS entry starting at 1, channel 0 reads slot 1 + 7 = 8. For other systems the
  // channel is ignored. The range test above keeps the index inside the entry's own slots.
  const size_t k = ionoFreeFirst[i] + (system == 'R' ? size_t(gloChannel - kGloChannelMin) : 0);
  return ionoFree[k];
}

namespace {

// The result must not share storage with an operand, because c is written while a and b are still
// being read.
void cross(const double a[3], const double b[3], double c[3]) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

double norm(const double a[3]) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

// sin of the Sun-satellite-Earth angle below which e_y is left undefined
// (about 0.0006 deg).
constexpr double kMinSine = 1e-5;

NEWMAT::ColumnVector column(const double a[3]) {
  NEWMAT::ColumnVector c(3);
  for (int i = 0; i < 3; ++i) c(i + 1) = a[i];
  return c;
}

}  // namespace

// Builds the right-handed body axes: e_z points to the Earth's centre, e_y is square to the plane
// of Earth, satellite and Sun, and e_x lies on the Sun's side. With the satellite on +x and the
// Sun far out on +y, e_z is (-1,0,0), e_y (0,0,-1) and e_x (0,1,0). On failure axes may be partly
// written.
bool satelliteAxes(const double r[3], const double sun[3], t_frameAxes& axes) {
  double toSun[3];
  for (int i = 0; i < 3; ++i) toSun[i] = sun[i] - r[i];
  const double rNorm = norm(r);
  const double sNorm = norm(toSun);
  // Tested before the divisions below; a zero length has no direction.
  if (!std::isfinite(rNorm) || !std::isfinite(sNorm) || rNorm == 0.0 || sNorm == 0.0)
    return false;
  const double rScale = -1.0 / rNorm;
  const double sScale = 1.0 / sNorm;
  double sunUnit[3];
  for (int i = 0; i < 3; ++i) {
    axes.ez[i] = r[i] * rScale;
    sunUnit[i] = toSun[i] * sScale;
  }
  double y[3];
  cross(axes.ez, sunUnit, y);
  // Both factors are unit vectors, so this length is the sine of the angle between them.
  const double yNorm = norm(y);
  // Near alignment the direction of y would be mostly rounding noise. The negated form also
  // refuses NaN.
  if (!(yNorm > kMinSine)) return false;
  const double yScale = 1.0 / yNorm;
  for (int i = 0; i < 3; ++i) axes.ey[i] = y[i] * yScale;
  // Needs no scaling, as e_y and e_z are already perpendicular unit vectors.
  cross(axes.ey, axes.ez, axes.ex);
  return true;
}

std::optional<t_satelliteFrame> satelliteFrame(const NEWMAT::ColumnVector& r,
                                               const NEWMAT::ColumnVector& sun) {
  // Sizes are checked before the elements are read; further rows, such as a clock or velocity, are
  // ignored.
  if (r.Nrows() < 3 || sun.Nrows() < 3) return std::nullopt;
  const double rr[3] = {r(1), r(2), r(3)};
  const double ss[3] = {sun(1), sun(2), sun(3)};
  t_frameAxes axes;
  if (!satelliteAxes(rr, ss, axes)) return std::nullopt;
  return t_satelliteFrame{column(axes.ex), column(axes.ey), column(axes.ez)};
}

namespace {

// Rotates the offset by summing the axes weighted with its components. The result is a difference
// vector in metres, not a position.
void toEcef(const t_frameAxes& axes, const t_antennaOffset& offset, double out[3]) {
  for (int i = 0; i < 3; ++i)
    out[i] = axes.ex[i] * offset.x + axes.ey[i] * offset.y + axes.ez[i] * offset.z;
}

}  // namespace

// Copies the 1-based columns into arrays and leaves the sum to the overload above; each axis must
// have three rows.
NEWMAT::ColumnVector toEcef(const t_satelliteFrame& frame, const t_antennaOffset& offset) {
  t_frameAxes axes;
  for (int i = 0; i < 3; ++i) {
    axes.ex[i] = frame.ex(i + 1);
    axes.ey[i] = frame.ey(i + 1);
    axes.ez[i] = frame.ez(i + 1);
  }
  double out[3];
  toEcef(axes, offset, out);
  return column(out);
}

// Both positions must be in the same Earth-fixed frame and unit, since the Sun direction is their
// difference. The output is written only on success; it fails when no offset is known for the
// satellite at that time or the axes are undefined.
bool phaseCentreOffsetEcef(const t_antex& antex, char system, int number, int gloChannel,
                           const double r[3], const double sun[3], int week, double seconds,
                           double offset[3]) {
  const std::optional<t_antennaOffset> pco =
      antex.ionosphereFreeOffset(system, number, week, seconds, gloChannel);
  if (!pco) return false;
  t_frameAxes axes;
  if (!satelliteAxes(r, sun, axes)) return false;
  toEcef(axes, *pco, offset);
  return true;
}

std::optional<NEWMAT::ColumnVector> phaseCentreOffsetEcef(const t_antex& antex, char system,
                                                          int number, int gloChannel,
                                                          const NEWMAT::ColumnVector& r,
                                                          int week, double seconds) {
  // The Sun is computed for the same epoch that selects the antenna entry. Callers with many
  // satellites at one epoch can compute it once and use the overload that takes it.
  return phaseCentreOffsetEcef(antex, system, number, gloChannel, r,
                               sunPositionEcef(week, seconds), week, seconds);
}

std::optional<NEWMAT::ColumnVector> phaseCentreOffsetEcef(const t_antex& antex, char system,
                                                          int number, int gloChannel,
                                                          const NEWMAT::ColumnVector& r,
                                                          const NEWMAT::ColumnVector& sun,
                                                          int week, double seconds) {
  if (r.Nrows() < 3 || sun.Nrows() < 3) return std::nullopt;
  const double rr[3] = {r(1), r(2), r(3)};
  const double ss[3] = {sun(1), sun(2), sun(3)};
  double out[3];
  // An empty result covers both causes of failure, a missing offset and undefined axes, without
  // telling them apart.
  if (!phaseCentreOffsetEcef(antex, system, number, gloChannel, rr, ss, week, seconds, out))
    return std::nullopt;
  return column(out);
}
