#pragma once

// One satellite's precise state of one epoch as the clock and orbit input
// gives it, after unit conversion: the input of the Clock RINEX and SP3
// writers.

struct t_preciseRecord {
  // System letter and two digits ("G01", "R05", "E11"), NUL-terminated; a
  // shorter id is written as it is and shifts the rest of its line.
  char satId[4]{};
  double x{};      // [m], Earth-fixed
  double y{};      // [m]
  double z{};      // [m]
  double clock{};  // [s]
};
