/*
 * Builds the upload requests and chunks, and turns an arriving answer into a verdict. The caller
 * keeps one answer record per attempt and passes it each piece received; the version in it picks
 * the parser, and the partial line kept there lets an answer be split at any byte. Once the
 * verdict leaves pending it stays, and later calls take nothing. If the connection ends first,
 * endAnswer settles it as refused.
 */
#include "ntripupload.h"

#include <QList>

namespace ntripUpload {

namespace {

// "HTTP/1.x 200", then the end of the line or a blank and the reason phrase.
bool isAcceptedStatus(const QByteArray& line) {
  // The size test comes first because it makes the fixed indexes valid. "HTTP/1.1 200" is exactly
  // 12 bytes and passes; "HTTP/1.1 2000" fails on its thirteenth.
  return line.size() >= 12 && line.startsWith("HTTP/1.") && line[7] >= '0' && line[7] <= '9' &&
         line[8] == ' ' && line.mid(9, 3) == "200" && (line.size() == 12 || line[12] == ' ');
}

void refuse(t_answer& answer, const QByteArray& why) {
  answer.verdict = t_verdict::refused;
  answer.why = why;
}

int readFirstLineV1(t_answer& answer, const char* data, int count) {
  int used = 0;
  while (used < count && !answer.firstLineDone) {
    const char c = data[used++];
    if (c == '\n') {
      answer.firstLineDone = true;
    } else {
      answer.firstLine.append(c);
      if (answer.firstLine.size() >= kMaxAnswerLine) answer.firstLineDone = true;
    }
    // "OK" anywhere in the line accepts, even before its line feed.
    if (answer.firstLine.contains("OK")) {
      // Reading stops right at the K: of "ICY 200 OK\r\n" 10 bytes are taken, and the CR LF is
      // left to the caller.
      answer.verdict = t_verdict::accepted;
      return used;
    }
  }
  if (answer.firstLineDone) {
    if (answer.firstLine.endsWith('\r')) answer.firstLine.chop(1);
    refuse(answer, QByteArrayLiteral("refused: ") + printable(answer.firstLine));
  }
  return used;
}

int readHeaderV2(t_answer& answer, const char* data, int count) {
  int used = 0;
  while (used < count && answer.verdict == t_verdict::pending) {
    const char c = data[used++];
    // Line ends count too, so byte 16385 refuses even when each line is short.
    if (++answer.headerBytes > kMaxAnswerHeader) {
      refuse(answer, QByteArrayLiteral("answer header longer than ") +
                         QByteArray::number(kMaxAnswerHeader) + " bytes");
      break;
    }
    if (c != '\n') {
      answer.line.append(c);
      if (answer.line.size() > kMaxAnswerLine) {
        if (!answer.firstLineDone) answer.firstLine = answer.line.left(kMaxAnswerLine);
        refuse(answer, QByteArrayLiteral("answer line longer than ") +
                           QByteArray::number(kMaxAnswerLine) + " bytes");
      }
      continue;
    }
    QByteArray line = answer.line;
    answer.line.clear();
    if (line.endsWith('\r')) line.chop(1);
    if (!answer.firstLineDone) {
      answer.firstLineDone = true;
      answer.firstLine = line;
      if (!isAcceptedStatus(line)) refuse(answer, QByteArrayLiteral("refused: ") + printable(line));
    } else if (line.isEmpty()) {
      // A good status line left the verdict pending; accepting only here keeps header bytes from
      // being taken for later data.
      answer.verdict = t_verdict::accepted;
    } else if (++answer.headerLines > kMaxAnswerLines) {
      // The status line is not counted: 64 header lines pass, the 65th refuses.
      refuse(answer, QByteArrayLiteral("answer header of more than ") +
                         QByteArray::number(kMaxAnswerLines) + " lines");
    }
  }
  return used;
}

}  // namespace

QByteArray eightBit(const QString& text) {
  QByteArray out;
  for (const char32_t code : text.toUcs4()) out.append(code <= 0xff ? char(code) : '?');
  return out;
}

QByteArray sourceRequest(const QString& password, const QString& mountpoint) {
  return QByteArrayLiteral("SOURCE ") + eightBit(password) + QByteArrayLiteral(" /") +
         eightBit(mountpoint) + QByteArrayLiteral("\r\nSource-Agent: NTRIP ZEB/1.0\r\n\r\n");
}

QByteArray postRequest(const QString& host, quint16 port, const QString& mountpoint,
                       const QString& user, const QString& password) {
  const QByteArray credentials = (user + QLatin1Char(':') + password).toUtf8().toBase64();
  return QByteArrayLiteral("POST /") + eightBit(mountpoint) + " HTTP/1.1\r\n" +
         "Host: " + eightBit(host) + ':' + QByteArray::number(port) + "\r\n" +
         "Ntrip-Version: Ntrip/2.0\r\n" +
         "User-Agent: NTRIP ZEB/" ZEB_VERSION "\r\n" +
         "Authorization: Basic " + credentials + "\r\n" +
         "Connection: close\r\n" +
         "Transfer-Encoding: chunked\r\n" +
         "\r\n";
}

QByteArray chunk(const char* data, int count) {
  // 300 bytes give "12c\r\n", the data and CR LF, 307 in all. A count of 0 would yield the
  // terminating chunk and end the body, so callers must pass more.
  QByteArray out = QByteArray::number(count, 16) + "\r\n";
  out.reserve(out.size() + count + 2);
  out.append(data, count);
  out.append("\r\n");
  return out;
}

int readAnswer(t_answer& answer, const char* data, int count) {
  if (answer.verdict != t_verdict::pending || count <= 0) return 0;
  return answer.version == 2 ? readHeaderV2(answer, data, count)
                             : readFirstLineV1(answer, data, count);
}

void endAnswer(t_answer& answer, const QByteArray& why) {
  if (answer.verdict != t_verdict::pending) return;
  // A version 2 status line cut short is still in line; copying it lets the reason quote it.
  if (!answer.firstLineDone && !answer.line.isEmpty()) answer.firstLine = answer.line;
  if (answer.firstLine.endsWith('\r')) answer.firstLine.chop(1);
  refuse(answer, answer.firstLine.isEmpty()
                     ? why
                     : why + QByteArrayLiteral(" after \"") + printable(answer.firstLine) + '"');
}

QByteArray printable(const QByteArray& text, int maxBytes) {
  QByteArray out;
  const int n = int(qMin<qsizetype>(text.size(), maxBytes));
  out.reserve(n + 3);
  for (int i = 0; i < n; ++i) {
    const char c = text[i];
    out.append(c >= 0x20 && c <= 0x7e ? c : '?');
  }
  if (text.size() > maxBytes) out.append("...");
  return out;
}

}  // namespace ntripUpload
