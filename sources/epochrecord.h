#pragma once

// One epoch of the clock and orbit input as plain data: what the intake
// hands to the epoch processing.

#include <vector>

struct t_preciseSat {
  char system{};          // 'G', 'R', 'E' (other letters are dropped by the intake)
  int number{};           // PRN or slot, 0..99
  double position[3]{};   // [m] Earth-fixed, IGS05/ITRF as sent
  double clock{};         // [s]
};

struct t_epochRecord {
  int week{};             // GPS week
  double seconds{};       // [s of GPS week]
  std::vector<t_preciseSat> sats;  // arrival order, one entry per satellite
};

// Index of a system letter in per-system tables: 0 GPS, 1 GLONASS, 2 Galileo,
// -1 for every other letter.
inline int systemIndex(char system) {
  switch (system) {
    case 'G': return 0;
    case 'R': return 1;
    case 'E': return 2;
    default: return -1;
  }
}
