#pragma once

// Broadcast ephemeris messages of RTCM 10403.3 (3.5.12 to 3.5.14): 1019 GPS,
// 1020 GLONASS, 1045 Galileo F/NAV and 1046 Galileo I/NAV, decoded from a
// frame's payload into plain records in the units of the interface documents
// (IS-GPS-200, GLONASS ICD 5.1, Galileo OS SIS ICD 2.0): angles in radians,
// with the GPS value of pi by which the semicircles are defined
// (IS-GPS-200, 20.3.3.4.3.1). Weeks and days are as sent; resolving them to
// full times needs the current time and is left to the reader.

#include <cstddef>
#include <cstdint>

// The Keplerian orbit and clock polynomial that 1019 (GPS) and 1045/1046
// (Galileo) share (IS-GPS-200, 20.3.3.4; Galileo OS SIS ICD, 5.1.1).
struct Rtcm3KeplerOrbit {
  double toc{};       // [s of week] clock reference time
  double af0{};       // [s]
  double af1{};       // [s/s]
  double af2{};       // [s/s^2]
  double toe{};       // [s of week] ephemeris reference time
  double sqrtA{};     // [m^0.5]
  double ecc{};
  double m0{};        // [rad]
  double deltaN{};    // [rad/s]
  double omega0{};    // [rad]
  double omegaDot{};  // [rad/s]
  double i0{};        // [rad]
  double idot{};      // [rad/s]
  double omega{};     // [rad]
  double cuc{};       // [rad]
  double cus{};       // [rad]
  double crc{};       // [m]
  double crs{};       // [m]
  double cic{};       // [rad]
  double cis{};       // [rad]
};

struct Rtcm3GpsEph : Rtcm3KeplerOrbit {
  int32_t prn{};        // 1-32; 40 and above: SBAS, not used here
  int32_t week{};       // GPS week modulo 1024
  int32_t uraIndex{};   // SV accuracy index (IS-GPS-200, 20.3.3.3.1.3)
  int32_t codeOnL2{};
  int32_t iode{};
  int32_t iodc{};
  double tgd{};         // [s]
  int32_t health{};     // 6 bits, 0 = all signals OK
  int32_t l2pFlag{};
  int32_t fitFlag{};    // 0: 4 h, 1: more than 4 h
};

struct Rtcm3GloEph {
  int32_t slot{};                 // 1-24
  int32_t channel{};              // frequency channel + 7 (0..20)
  int32_t almanacHealth{};
  int32_t almanacHealthAvailable{};
  int32_t p1{};
  int32_t tkHours{};              // tk, Moscow time: hours
  int32_t tkMinutes{};
  int32_t tkHalfMinute{};         // 1: 30 s
  int32_t bn{};                   // MSB of Bn: 1 = unhealthy
  int32_t p2{};
  int32_t tb{};                   // 15-minute interval of the Moscow day
  double xVel{}, xPos{}, xAcc{};  // [km/s], [km], [km/s^2] PZ-90
  double yVel{}, yPos{}, yAcc{};
  double zVel{}, zPos{}, zAcc{};
  int32_t p3{};
  double gammaN{};                // relative frequency bias
  int32_t p{};
  int32_t ln3{};                  // ln of the third string
  double tauN{};                  // [s]
  double deltaTauN{};             // [s]
  int32_t en{};                   // [days] age of data
  int32_t p4{};
  int32_t ft{};                   // accuracy index
  int32_t nt{};                   // [day] within the four-year interval, 1 = 1 January of the leap year
  int32_t m{};                    // satellite type
  int32_t additional{};           // 1: na, tauC, n4, tauGps, ln5 are valid
  int32_t na{};
  double tauC{};                  // [s] GLONASS - UTC(SU)
  int32_t n4{};                   // four-year interval, 1 = 1996-1999
  double tauGps{};                // [s]
  int32_t ln5{};                  // ln of the fifth string
};

struct Rtcm3GalEph : Rtcm3KeplerOrbit {
  bool inav{};           // 1046 (I/NAV, clock E5b/E1); else 1045 (F/NAV, clock E5a/E1)
  int32_t prn{};         // 1-36
  int32_t week{};        // Galileo week (GST) modulo 4096
  int32_t iodNav{};
  int32_t sisaIndex{};   // Galileo OS SIS ICD, 5.1.12
  double bgdE5aE1{};     // [s]
  double bgdE5bE1{};     // [s] I/NAV only
  int32_t e5aHealth{};   // F/NAV only
  int32_t e5aValidity{};
  int32_t e5bHealth{};   // I/NAV only
  int32_t e5bValidity{};
  int32_t e1bHealth{};   // I/NAV only
  int32_t e1bValidity{};
};

enum class Rtcm3EphResult {
  decoded,     // one of 1019, 1020, 1045, 1046 in the record of its type
  otherType,   // any other message number: nothing written
  truncated,   // an ephemeris message whose payload is too short: nothing written
};

struct Rtcm3EphMessage {
  int type{};  // 1019, 1020, 1045 or 1046 after a decode
  Rtcm3GpsEph gps;
  Rtcm3GloEph glo;
  Rtcm3GalEph gal;
};

// Message number of a payload: its first 12 bits; 0 below 2 bytes.
int rtcm3MessageType(const unsigned char* payload, size_t length);

// Decodes one payload (the bytes between the length and the CRC).
Rtcm3EphResult decodeRtcm3Eph(const unsigned char* payload, size_t length, Rtcm3EphMessage& out);
