#pragma once

// GLONASS equations of motion (PZ-90, central body + C20, rotating frame)
// and a classical fourth-order Runge-Kutta step.

#include <newmat/newmat.h>

using t_derivativeFunction = NEWMAT::ColumnVector (*)(double time,
                                                      const NEWMAT::ColumnVector& state);

NEWMAT::ColumnVector glonassDerivatives(double time, const NEWMAT::ColumnVector& state);

NEWMAT::ColumnVector rk4Step(double time, const NEWMAT::ColumnVector& state, double step,
                             t_derivativeFunction derivative);
