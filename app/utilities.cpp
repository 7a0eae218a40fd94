#include "utilities.h"

#include <QRegularExpression>
#include <QString>
#include <QTcpSocket>
#include <QThread>

QByteArray readLineFromSocket(QTcpSocket* socket) {
  QByteArray line;
  for (;;) {
    if (QThread::currentThread()->isInterruptionRequested()) return QByteArray();
    char c;
    if (socket->getChar(&c)) {
      if (c == '\n') {
        line.append(c);
        return line;
      }
      if (line.size() < kMaxLineLength - 1) line.append(c);  // excess dropped
      continue;
    }
    if (socket->state() != QAbstractSocket::ConnectedState) return QByteArray();
    socket->waitForReadyRead(10);
  }
}

void resolvePathVariables(QString& path) {
  static const QRegularExpression reference(QStringLiteral("(\\$\\{.+\\})"));
  const QRegularExpressionMatch match = reference.match(path);
  if (!match.hasMatch()) return;
  const QString matched = match.captured(1);
  const QString name = matched.mid(2, matched.length() - 3);
  const QString value = QString::fromLocal8Bit(qgetenv(name.toLocal8Bit().constData()));
  path.replace(matched, value, Qt::CaseSensitive);
}
