#pragma once

// GLONASS equations of motion (PZ-90, central body + C20, rotating frame)
// and a classical fourth-order Runge-Kutta step.

#include <newmat/newmat.h>

using t_derivativeFunction = NEWMAT::ColumnVector (*)(double time,
                                                      const NEWMAT::ColumnVector& state);

NEWMAT::ColumnVector glonassDerivatives(double time, const NEWMAT::ColumnVector& state);

NEWMAT::ColumnVector rk4Step(double time, const NEWMAT::ColumnVector& state, double step,
                             t_derivativeFunction derivative);

// The same arithmetic on plain arrays (X, Y, Z [m], VX, VY, VZ [m/s]), for
// the integration loop that must not allocate: glonassRk4Step gives exactly
// rk4Step(time, state, step, glonassDerivatives).
void glonassDerivatives(const double state[6], double derivative[6]);
void glonassRk4Step(double state[6], double step);

// The complete broadcast model of the GLONASS ICD (edition 5.1, A.3.1.2):
// central body and J2 of PZ-90 with the ICD's constants, the rotating frame,
// and the record's constant lunisolar acceleration [m/s^2]. One classical
// Runge-Kutta step of `step` seconds on X, Y, Z [m], VX, VY, VZ [m/s].
void glonassFullRk4Step(double state[6], double step, const double acceleration[3]);
