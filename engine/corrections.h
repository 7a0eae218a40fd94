#pragma once

// The orbit and clock correction maths of one satellite: projection of the
// orbit difference, the ITRF2005 -> ETRF2000 Helmert transformation and the
// correction text line.

#include <QString>
#include <cmath>
#include <newmat/newmat.h>
#include <string_view>

class t_textBuffer;

// A 20-bit correction field at 0.001 m (RTCM v3 state-space orbit terms and
// C0) carries -524288..524287 units; a value is sent truncated toward zero,
// so magnitudes below this bound fit and anything beyond would wrap [m].
constexpr double kCorrectionFieldBound = 524.288;

struct t_radialAlongCross {
  double radial{};      // [m]
  double alongTrack{};  // [m]
  double crossTrack{};  // [m]
  bool valid{};         // false: zero or non-finite position, velocity or r x v
};

// Projects the orbit difference d onto the radial (r), along-track (v) and
// cross-track (r x v) directions of the broadcast position r and velocity v.
// The along-track direction is the velocity itself, not its part normal to r.
// A direction of zero or non-finite length (a record with sqrtA 0 yields a
// zero state) gives valid false and all components 0.
t_radialAlongCross toRadialAlongCross(const NEWMAT::ColumnVector& r,
                                      const NEWMAT::ColumnVector& v,
                                      const NEWMAT::ColumnVector& d);

// The same projection on plain three-element arrays [m], [m/s].
t_radialAlongCross toRadialAlongCross(const double r[3], const double v[3], const double d[3]);

// The basis of the standard state-space corrections for broadcast position r
// [m] and velocity v [m/s]: e_along = v/|v|, e_cross = unit(r x v), e_radial
// = e_along x e_cross. False (the outputs untouched) for a zero or non-finite
// r, v or r x v.
bool standardBasis(const double r[3], const double v[3], double er[3], double ea[3],
                   double ec[3]);

// The projection that standard state-space corrections use (RTCM SSR, IGS
// SSR): e_along = v/|v|, e_cross = unit(r x v), e_radial = e_along x e_cross,
// an orthonormal basis. d is broadcast minus precise position for those
// formats.
t_radialAlongCross toStandardRadialAlongCross(const double r[3], const double v[3],
                                              const double d[3]);

// The 14-parameter transformation ITRF2005 -> ETRF2000 evaluated at one epoch.
struct t_helmertParameters {
  double dt{};  // [years since 2000.0]
  double tx{};  // [m]
  double ty{};  // [m]
  double tz{};  // [m]
  double r1{};  // [mas] about X
  double r2{};  // [mas] about Y
  double r3{};  // [mas] about Z
  double scale{};  // 1 + D
};

// Parameters for GPS week `week`: only the integer week counts, so they are
// constant within a week and jump at its end.
t_helmertParameters etrf2000Parameters(int week);

// x' = s M x + T in place on the first three elements of position [m].
void applyHelmert(const t_helmertParameters& p, NEWMAT::ColumnVector& position);
void applyHelmert(const t_helmertParameters& p, double position[3]);

// One line of a stream's correction log:
// "%c %d %.1f %s  %3d  %10.3f  %8.3f %8.3f %8.3f\n" with a blank marker, GPS
// week, seconds of week, satellite, IOD, clock, radial, along-track and
// cross-track corrections [m]. Independent of the process locale.
QString correctionLine(int week, double seconds, const QString& satId, int iod, double clock,
                       double radial, double alongTrack, double crossTrack);
// The same line appended to out, satId as ASCII text.
void appendCorrectionLine(t_textBuffer& out, int week, double seconds, const char* satId, int iod,
                          double clock, double radial, double alongTrack, double crossTrack);
// The part of the line that every satellite of an epoch shares (marker,
// week, seconds and the blank after them), and a line made of that head and
// one satellite: an epoch's lines format its time once.
void appendCorrectionLineHead(t_textBuffer& out, int week, double seconds);
void appendCorrectionLine(t_textBuffer& out, std::string_view head, const char* satId, int iod,
                          double clock, double radial, double alongTrack, double crossTrack);

// True when value is finite and its magnitude below kCorrectionFieldBound
// (524.287 m and less arrive unchanged).
inline bool fitsCorrectionField(double value) {
  return std::isfinite(value) && std::fabs(value) < kCorrectionFieldBound;
}
