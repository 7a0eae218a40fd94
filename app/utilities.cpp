/*
 * Expands one environment reference in place; a path without one stays as it is.
 */
#include "utilities.h"

#include <QRegularExpression>
#include <QString>

void resolvePathVariables(QString& path) {
  static const QRegularExpression reference(QStringLiteral("(\\$\\{.+\\})"));
  const QRegularExpressionMatch match = reference.match(path);
  if (!match.hasMatch()) return;
  const QString matched = match.captured(1);
  // "${HOME}" has 7 characters, so mid(2, 4) leaves "HOME".
  const QString name = matched.mid(2, matched.length() - 3);
  const QString value = QString::fromLocal8Bit(qgetenv(name.toLocal8Bit().constData()));
  path.replace(matched, value, Qt::CaseSensitive);
}
