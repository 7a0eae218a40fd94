#pragma once

#include <newmat/newmat.h>

struct t_radialAlongCross {
  double radial{};      // [m]
  double alongTrack{};  // [m]
  double crossTrack{};  // [m]
};

// Projects the orbit difference d onto the radial (r), along-track (v) and
// cross-track (r x v) directions of the broadcast position r and velocity v.
t_radialAlongCross toRadialAlongCross(const NEWMAT::ColumnVector& r,
                                      const NEWMAT::ColumnVector& v,
                                      const NEWMAT::ColumnVector& d);
