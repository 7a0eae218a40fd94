/*
 * Stateless maths and text for orbit and clock corrections: projecting an orbit difference onto
 * satellite axes, moving a position between two reference frames, and writing the result as a log
 * line. The matrix overloads only check for three rows and hand their storage to the array
 * versions, where the arithmetic is. Degenerate geometry ends in an invalid, zeroed result instead
 * of NaN. Both ways of writing a line meet in one satellite formatter, so a line built whole and
 * one built from a shared head have the same layout.
 */
#include "corrections.h"

#include <cmath>

#include "textbuffer.h"

namespace {

constexpr double kGpsWeekOf2000 = 1042.857142857143;  // 7300 / 7: GPS week of 2000-01-01 00:00
constexpr double kDaysPerYear = 365.2422;
// 180 * 3600 / pi.
constexpr double kArcsecPerRadian = 206264.80624709636;

// ITRF2005 -> ETRF2000 at 2000.0 and their rates per year (published
// transformation parameters between the two frames).
constexpr double kTx0 = 0.0541, kTxRate = -0.0002;  // [m], [m/yr]
constexpr double kTy0 = 0.0502, kTyRate = 0.0001;
constexpr double kTz0 = -0.0538, kTzRate = -0.0018;
constexpr double kR10 = 0.891, kR1Rate = 0.081;  // [mas], [mas/yr]
constexpr double kR20 = 5.390, kR2Rate = 0.490;
constexpr double kR30 = -8.712, kR3Rate = -0.792;
// Stored as the whole factor 1 + D, so applyHelmert multiplies by it directly; ten years after
// 2000.0 it is 1.0000000012.
constexpr double kScale0 = 1.0000000004, kScaleRate = 0.00000000008;

double norm3(const double* a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }
double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// Guards the divisions below: a NaN, infinite or zero length is refused.
bool usableLength(double length) { return std::isfinite(length) && length > 0.0; }

}  // namespace

t_radialAlongCross toRadialAlongCross(const NEWMAT::ColumnVector& r,
                                      const NEWMAT::ColumnVector& v,
                                      const NEWMAT::ColumnVector& d) {
  // The array version reads three elements unchecked, so a shorter vector must stop here.
  if (r.Nrows() < 3 || v.Nrows() < 3 || d.Nrows() < 3) return t_radialAlongCross{};
  return toRadialAlongCross(r.Store(), v.Store(), d.Store());
}

t_radialAlongCross toRadialAlongCross(const double rr[3], const double vv[3], const double dd[3]) {
  t_radialAlongCross result{};
  // r x v, which vanishes when the two are parallel, so that case fails the length check below.
  const double c[3] = {rr[1] * vv[2] - rr[2] * vv[1], rr[2] * vv[0] - rr[0] * vv[2],
                       rr[0] * vv[1] - rr[1] * vv[0]};
  const double lr = norm3(rr);
  const double lv = norm3(vv);
  const double lc = norm3(c);
  if (!usableLength(lr) || !usableLength(lv) || !usableLength(lc)) return result;
  result.radial = dot3(dd, rr) / lr;
  result.alongTrack = dot3(dd, vv) / lv;
  result.crossTrack = dot3(dd, c) / lc;
  // d has not been checked so far: a NaN or infinity in it shows up only in the projections.
  result.valid = std::isfinite(result.radial) && std::isfinite(result.alongTrack) &&
                 std::isfinite(result.crossTrack);
  if (!result.valid) result = t_radialAlongCross{};
  return result;
}

bool standardBasis(const double r[3], const double v[3], double er[3], double ea[3],
                   double ec[3]) {
  const double c[3] = {r[1] * v[2] - r[2] * v[1], r[2] * v[0] - r[0] * v[2],
                       r[0] * v[1] - r[1] * v[0]};
  const double lv = norm3(v);
  const double lc = norm3(c);
  // Checked before the first write, which keeps the caller's arrays untouched on failure.
  if (!usableLength(norm3(r)) || !usableLength(lv) || !usableLength(lc)) return false;
  for (int k = 0; k < 3; ++k) {
    ea[k] = v[k] / lv;
    ec[k] = c[k] / lc;
  }
  // ea and ec are perpendicular unit vectors, so their product has length 1 without another
  // division.
  er[0] = ea[1] * ec[2] - ea[2] * ec[1];
  er[1] = ea[2] * ec[0] - ea[0] * ec[2];
  er[2] = ea[0] * ec[1] - ea[1] * ec[0];
  return true;
}

// Differs from toRadialAlongCross when v has a part along r. With r = (1,0,0), v = (3,4,0) and d =
// (1,0,0), er is (0.8,-0.6,0) and the radial part 0.8, where the other gives 1; the along-track
// part is 0.6 in both.
t_radialAlongCross toStandardRadialAlongCross(const double r[3], const double v[3],
                                              const double d[3]) {
  t_radialAlongCross result{};
  double er[3], ea[3], ec[3];
  if (!standardBasis(r, v, er, ea, ec)) return result;
  result.radial = dot3(d, er);
  result.alongTrack = dot3(d, ea);
  result.crossTrack = dot3(d, ec);
  result.valid = std::isfinite(result.radial) && std::isfinite(result.alongTrack) &&
                 std::isfinite(result.crossTrack);
  if (!result.valid) result = t_radialAlongCross{};
  return result;
}

t_helmertParameters etrf2000Parameters(int week) {
  t_helmertParameters p{};
  // Weeks to days to years: week 2200 gives 1157.142857 * 7 = 8100 days, or about 22.177 years.
  // Weeks before 2000 give a negative dt.
  p.dt = (double(week) - kGpsWeekOf2000) / kDaysPerYear * 7.0;
  p.tx = kTx0 + kTxRate * p.dt;
  p.ty = kTy0 + kTyRate * p.dt;
  p.tz = kTz0 + kTzRate * p.dt;
  p.r1 = kR10 + kR1Rate * p.dt;
  p.r2 = kR20 + kR2Rate * p.dt;
  p.r3 = kR30 + kR3Rate * p.dt;
  p.scale = kScale0 + kScaleRate * p.dt;
  return p;
}

void applyHelmert(const t_helmertParameters& p, NEWMAT::ColumnVector& position) {
  if (position.Nrows() < 3) return;
  applyHelmert(p, position.Store());
}

void applyHelmert(const t_helmertParameters& p, double* x) {
  // Milliarcseconds to arcseconds to radians; 1 mas shifts a point 26000 km out by about 0.13 m.
  const double r1 = p.r1 / 1000.0 / kArcsecPerRadian;  // [rad]
  const double r2 = p.r2 / 1000.0 / kArcsecPerRadian;
  const double r3 = p.r3 / 1000.0 / kArcsecPerRadian;
  // Copies, because each output row needs the original coordinates after x[0] has been
  // overwritten.
  const double x0 = x[0], y0 = x[1], z0 = x[2];
  // Small-angle rotation, with sines replaced by the angles and cosines by 1. The translation is
  // added after scaling and is not scaled itself.
  x[0] = p.scale * (x0 - r3 * y0 + r2 * z0) + p.tx;
  x[1] = p.scale * (r3 * x0 + y0 - r1 * z0) + p.ty;
  x[2] = p.scale * (-r2 * x0 + r1 * y0 + z0) + p.tz;
}

namespace {

// The satellite's part of a line: "%s  %3d  %10.3f  %8.3f %8.3f %8.3f\n".
void satellitePart(t_textBuffer& line, const QString* satId, const char* satText, int iod,
                   double clock, double radial, double alongTrack, double crossTrack) {
  // Callers pass one of the two forms and null for the other; satText is read only when satId is
  // null.
  if (satId)
    line.latin1(*satId);
  else
    line.text(satText);
  line.blanks(2);
  line.integer(iod, 3);
  line.blanks(2);
  // Decimals come before the width: 3, 10 stands for %10.3f.
  line.fixed(clock, 3, 10);
  line.blanks(2);
  line.fixed(radial, 3, 8);
  line.blanks(1);
  line.fixed(alongTrack, 3, 8);
  line.blanks(1);
  line.fixed(crossTrack, 3, 8);
  line.character('\n');
}

// "%c %d %.1f %s  %3d  %10.3f  %8.3f %8.3f %8.3f\n"
void buildLine(t_textBuffer& line, int week, double seconds, const QString* satId,
               const char* satText, int iod, double clock, double radial, double alongTrack,
               double crossTrack) {
  appendCorrectionLineHead(line, week, seconds);
  satellitePart(line, satId, satText, iod, clock, radial, alongTrack, crossTrack);
}

}  // namespace

QString correctionLine(int week, double seconds, const QString& satId, int iod, double clock,
                       double radial, double alongTrack, double crossTrack) {
  t_textBuffer line;
  buildLine(line, week, seconds, &satId, nullptr, iod, clock, radial, alongTrack, crossTrack);
  return line.toQString();
}

void appendCorrectionLine(t_textBuffer& out, int week, double seconds, const char* satId, int iod,
                          double clock, double radial, double alongTrack, double crossTrack) {
  buildLine(out, week, seconds, nullptr, satId, iod, clock, radial, alongTrack, crossTrack);
}

void appendCorrectionLineHead(t_textBuffer& out, int week, double seconds) {
  out.text("  ");  // the blank marker and the blank after it
  out.integer(week);
  out.blanks(1);
  out.fixed(seconds, 1);
  // The head ends with its own separator, since satellitePart starts directly with the satellite:
  // week 2200 and 345600 s give "  2200 345600.0 ".
  out.blanks(1);
}

void appendCorrectionLine(t_textBuffer& out, std::string_view head, const char* satId, int iod,
                          double clock, double radial, double alongTrack, double crossTrack) {
  // head is copied as it stands, so it has to come from appendCorrectionLineHead for the same
  // epoch.
  out.text(head);
  satellitePart(out, nullptr, satId, iod, clock, radial, alongTrack, crossTrack);
}
