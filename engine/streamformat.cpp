#include "streamformat.h"

namespace {

constexpr t_streamFormat kFormats[] = {
    {t_formatKind::legacy4056, "4056", false, false, false},
    {t_formatKind::rtcmSsr, "RTCM-SSR", true, true, true},
    {t_formatKind::igsSsr, "IGS-SSR", true, false, true},
};

}  // namespace

t_streamFormat streamFormat(const QString& setting, bool* known) {
  const QString text = setting.trimmed();
  if (known) *known = true;
  if (text.isEmpty()) return kFormats[0];
  for (const t_streamFormat& format : kFormats)
    if (text.compare(QLatin1String(format.name), Qt::CaseInsensitive) == 0) return format;
  if (known) *known = false;
  return kFormats[0];
}
