#pragma once

// What a stream's message format decides: the broadcast model, the sign and
// basis of the orbit correction, the clock reference, the antenna reference,
// the IODs, the epoch time scale and the systems. One description per
// format, so that a format is one table row here and its messages in ssr/.

#include <QString>

enum class t_formatKind { legacy4056, rtcmSsr, igsSsr };

struct t_streamFormat {
  t_formatKind kind{t_formatKind::legacy4056};
  const char* name{"4056"};  // the setting's text, also shown to the operator
  // false: the 4056/4057 conventions (newest record, precise minus
  // broadcast, r/v/(r x v) directions, clock with the relativistic term,
  // GLONASS without lunisolar terms). true: a standard rover's conventions
  // (its choice of set, broadcast minus precise in an orthonormal basis,
  // broadcast clock polynomial only, full GLONASS model).
  bool standard{};
  // RTCM SSR refers corrections to the satellite antenna phase centre, IGS
  // SSR to the centre of mass.
  bool antennaPhaseCentre{};
  bool galileo{};  // the format carries Galileo
};

// The format named by a format_N setting: empty or "4056" for the 4056/4057
// messages, "RTCM-SSR", "IGS-SSR". known is false for any other text (the
// stream then uses the 4056/4057 messages).
t_streamFormat streamFormat(const QString& setting, bool* known = nullptr);
