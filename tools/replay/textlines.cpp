/*
 * Reads a line piecewise through a small fixed buffer, so its length need not be known.
 */
#include "textlines.h"

#include <QIODevice>

bool readTextLine(QIODevice& in, QByteArray& line) {
  line.clear();
  bool gotAny = false;
  char buffer[256];
  for (;;) {
    const qint64 n = in.readLine(buffer, sizeof(buffer));
    if (n <= 0) break;
    gotAny = true;
    const bool complete = buffer[n - 1] == '\n';
    // Nothing more is kept once the limit is reached, but reading goes on to the line end.
    const qint64 keep = qMin<qint64>(n, kMaxInputLineLength - line.size());
    if (keep > 0) line.append(buffer, int(keep));
    if (complete) break;
  }
  if (!gotAny) return false;
  while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
  return true;
}
