/*
 * Decodes broadcast ephemerides from tables: each message is an array of field descriptors in
 * transmission order, and one generic reader walks it, takes the stated bits and stores a raw or
 * scaled value through a member pointer. The message number selects the table, and the sum of its
 * widths decides whether the payload is long enough; only then is the record cleared and filled.
 * Layout and length check thus come from the same tables, so a field added, removed or moved there
 * needs no change in the reader.
 */
#include "rtcm3eph.h"

#include <iterator>

#include "bitreader.h"

namespace {

// pi by which IS-GPS-200 defines the semicircle (20.3.3.4.3.1); the Galileo
// OS SIS ICD (5.1.1) uses the same value.
constexpr double kGpsPi = 3.1415926535898;

// A positive exponent runs only the first loop, a negative one only the second and zero neither.
// Scaling by two is exact in binary floating point, so p2(4) = 16 and p2(-5) = 0.03125 carry no
// rounding.
constexpr double p2(int exponent) {
  double v = 1.0;
  for (int i = 0; i < exponent; ++i) v *= 2.0;
  for (int i = 0; i > exponent; --i) v /= 2.0;
  return v;
}

// Two's complement, unsigned, or sign-magnitude (GLONASS ICD: the most
// significant bit is the sign).
enum class Coding { u, s, sm };

// One field of a message: its width, its coding and the value of one unit
// (the least significant bit); an integer field keeps the raw value. A field
// with neither member is skipped (reserved bits).
template <class T>
struct Field {
  // At most 32, because read() holds a field in a uint32_t, and at least 1 for the signed codings,
  // which shift by width - 1.
  int width;  // [bits]
  Coding coding;
  double unit;
  // At most one of the two pointers is set; read() tests integer first.
  double T::*real;
  int32_t T::*integer;
};

// Coding and unit only fill the struct here: read() stores the raw value before it looks at
// either. The widest such field below has 12 bits, so the cast to int32_t cannot turn negative.
template <class T>
constexpr Field<T> whole(int width, int32_t T::*member) {
  return {width, Coding::u, 1.0, nullptr, member};
}
template <class T>
constexpr Field<T> unsignedValue(int width, double unit, double T::*member) {
  return {width, Coding::u, unit, member, nullptr};
}
template <class T>
constexpr Field<T> signedValue(int width, double unit, double T::*member) {
  return {width, Coding::s, unit, member, nullptr};
}
template <class T>
constexpr Field<T> signMagnitude(int width, double unit, double T::*member) {
  return {width, Coding::sm, unit, member, nullptr};
}
// T cannot be deduced from the width, so the caller names it. The bits still count in bitsOf() and
// are still consumed by read(), which keeps the fields after them aligned.
template <class T>
constexpr Field<T> reserved(int width) {
  return {width, Coding::u, 1.0, nullptr, nullptr};
}

using G = Rtcm3GpsEph;
using R = Rtcm3GloEph;
using E = Rtcm3GalEph;

constexpr int kTypeBits = 12;

// 1019, RTCM 10403.3 Table 3.5-21, after the message number.
constexpr Field<G> kGps[] = {
    whole<G>(6, &G::prn),
    whole<G>(10, &G::week),
    whole<G>(4, &G::uraIndex),
    whole<G>(2, &G::codeOnL2),
    signedValue<G>(14, p2(-43) * kGpsPi, &G::idot),
    whole<G>(8, &G::iode),
    unsignedValue<G>(16, p2(4), &G::toc),
    signedValue<G>(8, p2(-55), &G::af2),
    signedValue<G>(16, p2(-43), &G::af1),
    signedValue<G>(22, p2(-31), &G::af0),
    whole<G>(10, &G::iodc),
    signedValue<G>(16, p2(-5), &G::crs),
    signedValue<G>(16, p2(-43) * kGpsPi, &G::deltaN),
    signedValue<G>(32, p2(-31) * kGpsPi, &G::m0),
    signedValue<G>(16, p2(-29), &G::cuc),
    unsignedValue<G>(32, p2(-33), &G::ecc),
    signedValue<G>(16, p2(-29), &G::cus),
    unsignedValue<G>(32, p2(-19), &G::sqrtA),
    unsignedValue<G>(16, p2(4), &G::toe),
    signedValue<G>(16, p2(-29), &G::cic),
    signedValue<G>(32, p2(-31) * kGpsPi, &G::omega0),
    signedValue<G>(16, p2(-29), &G::cis),
    signedValue<G>(32, p2(-31) * kGpsPi, &G::i0),
    signedValue<G>(16, p2(-5), &G::crc),
    signedValue<G>(32, p2(-31) * kGpsPi, &G::omega),
    signedValue<G>(24, p2(-43) * kGpsPi, &G::omegaDot),
    signedValue<G>(8, p2(-31), &G::tgd),
    whole<G>(6, &G::health),
    whole<G>(1, &G::l2pFlag),
    whole<G>(1, &G::fitFlag),
};

// 1020, RTCM 10403.3 Table 3.5-22 (GLONASS ICD 5.1, strings 1 to 5).
constexpr Field<R> kGlonass[] = {
    whole<R>(6, &R::slot),
    whole<R>(5, &R::channel),
    whole<R>(1, &R::almanacHealth),
    whole<R>(1, &R::almanacHealthAvailable),
    whole<R>(2, &R::p1),
    whole<R>(5, &R::tkHours),
    whole<R>(6, &R::tkMinutes),
    whole<R>(1, &R::tkHalfMinute),
    whole<R>(1, &R::bn),
    whole<R>(1, &R::p2),
    whole<R>(7, &R::tb),
    signMagnitude<R>(24, p2(-20), &R::xVel),
    signMagnitude<R>(27, p2(-11), &R::xPos),
    signMagnitude<R>(5, p2(-30), &R::xAcc),
    signMagnitude<R>(24, p2(-20), &R::yVel),
    signMagnitude<R>(27, p2(-11), &R::yPos),
    signMagnitude<R>(5, p2(-30), &R::yAcc),
    signMagnitude<R>(24, p2(-20), &R::zVel),
    signMagnitude<R>(27, p2(-11), &R::zPos),
    signMagnitude<R>(5, p2(-30), &R::zAcc),
    whole<R>(1, &R::p3),
    signMagnitude<R>(11, p2(-40), &R::gammaN),
    whole<R>(2, &R::p),
    whole<R>(1, &R::ln3),
    signMagnitude<R>(22, p2(-30), &R::tauN),
    signMagnitude<R>(5, p2(-30), &R::deltaTauN),
    whole<R>(5, &R::en),
    whole<R>(1, &R::p4),
    whole<R>(4, &R::ft),
    whole<R>(11, &R::nt),
    whole<R>(2, &R::m),
    whole<R>(1, &R::additional),
    whole<R>(11, &R::na),
    signMagnitude<R>(32, p2(-31), &R::tauC),
    whole<R>(5, &R::n4),
    signMagnitude<R>(22, p2(-30), &R::tauGps),
    whole<R>(1, &R::ln5),
    reserved<R>(7),
};

// 1045 and 1046, RTCM 10403.3 Tables 3.5-110 and 3.5-111: the fields both
// share, then each one's tail.
constexpr Field<E> kGalileo[] = {
    whole<E>(6, &E::prn),
    whole<E>(12, &E::week),
    whole<E>(10, &E::iodNav),
    whole<E>(8, &E::sisaIndex),
    signedValue<E>(14, p2(-43) * kGpsPi, &E::idot),
    unsignedValue<E>(14, 60.0, &E::toc),
    signedValue<E>(6, p2(-59), &E::af2),
    signedValue<E>(21, p2(-46), &E::af1),
    signedValue<E>(31, p2(-34), &E::af0),
    signedValue<E>(16, p2(-5), &E::crs),
    signedValue<E>(16, p2(-43) * kGpsPi, &E::deltaN),
    signedValue<E>(32, p2(-31) * kGpsPi, &E::m0),
    signedValue<E>(16, p2(-29), &E::cuc),
    unsignedValue<E>(32, p2(-33), &E::ecc),
    signedValue<E>(16, p2(-29), &E::cus),
    unsignedValue<E>(32, p2(-19), &E::sqrtA),
    unsignedValue<E>(14, 60.0, &E::toe),
    signedValue<E>(16, p2(-29), &E::cic),
    signedValue<E>(32, p2(-31) * kGpsPi, &E::omega0),
    signedValue<E>(16, p2(-29), &E::cis),
    signedValue<E>(32, p2(-31) * kGpsPi, &E::i0),
    signedValue<E>(16, p2(-5), &E::crc),
    signedValue<E>(32, p2(-31) * kGpsPi, &E::omega),
    signedValue<E>(24, p2(-43) * kGpsPi, &E::omegaDot),
    signedValue<E>(10, p2(-32), &E::bgdE5aE1),
};

// Continues at the bit where kGalileo ends, so the two tables must be read in that order with the
// same bit reader.
constexpr Field<E> kGalileoFnavTail[] = {
    whole<E>(2, &E::e5aHealth),
    whole<E>(1, &E::e5aValidity),
    reserved<E>(7),
};

constexpr Field<E> kGalileoInavTail[] = {
    signedValue<E>(10, p2(-32), &E::bgdE5bE1),
    whole<E>(2, &E::e5bHealth),
    whole<E>(1, &E::e5bValidity),
    whole<E>(2, &E::e1bHealth),
    whole<E>(1, &E::e1bValidity),
    reserved<E>(2),
};

// The assertions below catch a wrong width at build time, but not two swapped fields of equal
// width or two errors that cancel.
template <class T, size_t N>
constexpr int bitsOf(const Field<T> (&fields)[N]) {
  int bits = 0;
  for (const Field<T>& f : fields) bits += f.width;
  return bits;
}

// The payload sizes of RTCM 10403.3 (61, 45, 62 and 63 bytes).
static_assert(kTypeBits + bitsOf(kGps) == 488);
static_assert(kTypeBits + bitsOf(kGlonass) == 360);
// The shared Galileo fields take 474 bits: 12 + 474 + 10 = 496 for 1045, and 12 + 474 + 18 = 504
// for 1046.
static_assert(kTypeBits + bitsOf(kGalileo) + bitsOf(kGalileoFnavTail) == 496);
static_assert(kTypeBits + bitsOf(kGalileo) + bitsOf(kGalileoInavTail) == 504);

// Does no length check of its own; the caller must have made sure that the whole table fits the
// remaining bits.
template <class T, size_t N>
void read(SsrBitReader& bits, const Field<T> (&fields)[N], T& out) {
  for (const Field<T>& f : fields) {
    const uint32_t raw = bits.get(f.width);
    if (f.integer) {
      out.*f.integer = static_cast<int32_t>(raw);
      continue;
    }
    if (!f.real) continue;
    double units = 0.0;
    switch (f.coding) {
      case Coding::u:
        units = static_cast<double>(raw);
        break;
      case Coding::s: {
        // Two's complement: a set top bit takes 2^width off the raw value, so 8 bits of 254 give
        // 254 - 256 = -2. The subtraction is done in double because 2^32, needed for a 32-bit
        // field, does not fit a uint32_t.
        const uint32_t sign = uint32_t{1} << (f.width - 1);
        units = (raw & sign) ? static_cast<double>(raw) - 2.0 * static_cast<double>(sign)
                             : static_cast<double>(raw);
        break;
      }
      case Coding::sm: {
        // The bits below the sign are the magnitude: 5 bits of 19 (10011) give -3, where two's
        // complement would give -13. A lone sign bit gives -0.0, which compares equal to zero.
        const uint32_t sign = uint32_t{1} << (f.width - 1);
        const double magnitude = static_cast<double>(raw & (sign - 1));
        units = (raw & sign) ? -magnitude : magnitude;
        break;
      }
    }
    out.*f.real = units * f.unit;
  }
}

}  // namespace

int rtcm3MessageType(const unsigned char* payload, size_t length) {
  if (!payload || length < 2) return 0;
  // The number straddles two bytes: 0x3F 0xB0 gives 1008 + 11 = 1019.
  return (payload[0] << 4) | (payload[1] >> 4);
}

Rtcm3EphResult decodeRtcm3Eph(const unsigned char* payload, size_t length, Rtcm3EphMessage& out) {
  const int type = rtcm3MessageType(payload, length);
  int bodyBits = 0;
  // Only sizes the message. A null or very short payload has type 0 and leaves through the
  // default, before a bit reader is built on it.
  switch (type) {
    case 1019: bodyBits = bitsOf(kGps); break;
    case 1020: bodyBits = bitsOf(kGlonass); break;
    case 1045: bodyBits = bitsOf(kGalileo) + bitsOf(kGalileoFnavTail); break;
    case 1046: bodyBits = bitsOf(kGalileo) + bitsOf(kGalileoInavTail); break;
    default: return Rtcm3EphResult::otherType;
  }
  SsrBitReader bits(payload, length);
  // One check covers every later read and comes before the first write to out. A longer payload
  // passes, and its extra bits are ignored.
  if (!bits.has(static_cast<size_t>(kTypeBits + bodyBits))) return Rtcm3EphResult::truncated;
  bits.skip(kTypeBits);
  // Only the record of this type is replaced; the other two keep the results of earlier decodes,
  // so type tells which one is current.
  out.type = type;
  switch (type) {
    case 1019:
      out.gps = Rtcm3GpsEph{};
      read(bits, kGps, out.gps);
      break;
    case 1020:
      out.glo = Rtcm3GloEph{};
      read(bits, kGlonass, out.glo);
      break;
    default:
      out.gal = Rtcm3GalEph{};
      // Must follow the clearing above, which would reset the flag. Only 1045 and 1046 get here,
      // as the first switch returned for all other numbers.
      out.gal.inav = type == 1046;
      read(bits, kGalileo, out.gal);
      if (out.gal.inav)
        read(bits, kGalileoInavTail, out.gal);
      else
        read(bits, kGalileoFnavTail, out.gal);
      break;
  }
  return Rtcm3EphResult::decoded;
}
