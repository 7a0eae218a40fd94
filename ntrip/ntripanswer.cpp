/*
 * Reads a caster's answer byte by byte into lines and turns them into a verdict. readAnswer()
 * collects a line and passes it to statusLineRead() or, once an HTTP status line has set inHeader,
 * to headerLineRead(); both write their findings into t_answer, which carries all state between
 * calls. Reading stops as soon as the verdict is no longer pending. endAnswer() closes an answer
 * that never got that far, and refusalText() words the result.
 */
#include "ntripanswer.h"

namespace ntrip {

namespace {

// "HTTP/1.x NNN", then the end of the line or a blank and the reason
// phrase (RFC 9112, 4). The status code, -1 for any other line.
int httpStatus(const QByteArray& line) {
  // The length is tested first, so the fixed positions up to 8 exist; position 12 is looked at
  // only in a longer line. "HTTP/1.1 200" and "HTTP/1.1 200 OK" both pass and give 200.
  if (line.size() < 12 || !line.startsWith("HTTP/1.") || line[7] < '0' || line[7] > '9' ||
      line[8] != ' ' || (line.size() > 12 && line[12] != ' '))
    return -1;
  int code = 0;
  for (int i = 9; i < 12; ++i) {
    if (line[i] < '0' || line[i] > '9') return -1;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

void refuse(t_answer& answer, const QByteArray& reason, bool quote = false) {
  answer.verdict = t_verdict::refused;
  answer.reason = reason;
  answer.quoteStatus = quote;
}

// The value of a header line when its field name is name (case-insensitive,
// RFC 9110, 5.1), trimmed; null when the line is another field.
QByteArray fieldValue(const QByteArray& line, const char* name) {
  // The value comes back in lower case, so callers compare it with lower-case text, and name must
  // be given in lower case too.
  const int colon = int(line.indexOf(':'));
  if (colon < 0 || line.left(colon).trimmed().toLower() != name) return QByteArray();
  return line.mid(colon + 1).trimmed().toLower();
}

void statusLineRead(t_answer& answer, const QByteArray& line) {
  answer.statusLine = line;
  if (line == "ICY 200 OK") {
    if (answer.role == t_role::upload && answer.version == 2) refuse(answer, "refused");
    else answer.verdict = t_verdict::accepted;
    return;
  }
  if (line == "SOURCETABLE 200 OK") {
    if (answer.role == t_role::download) answer.verdict = t_verdict::unknownMountpoint;
    else refuse(answer, "refused");
    return;
  }
  const int code = httpStatus(line);
  // 101 would switch the connection to another protocol, so unlike the other 1xx codes it is
  // refused.
  if (code == 200 || (code >= 100 && code < 200 && code != 101)) {
    answer.inHeader = true;
    answer.interim = code != 200;
    return;
  }
  refuse(answer, "refused");
}

void headerLineRead(t_answer& answer, const QByteArray& line) {
  if (!line.isEmpty()) {
    // The count is not reset after an interim answer, so a series of 1xx answers shares one limit
    // with the final header.
    if (++answer.headerLines > kMaxAnswerLines) {
      refuse(answer, "answer header of more than " + QByteArray::number(kMaxAnswerLines) + " lines",
             true);
      return;
    }
    if (answer.interim) return;
    const QByteArray coding = fieldValue(line, "transfer-encoding");
    // Chunked has to be the last coding, as in "gzip, chunked". A later Transfer-Encoding line
    // replaces the result of an earlier one.
    if (!coding.isNull()) answer.chunked = coding.endsWith("chunked");
    const QByteArray type = fieldValue(line, "content-type");
    if (!type.isNull()) answer.sourcetable = type.startsWith("gnss/sourcetable");
    return;
  }
  // The empty line ends the header. After an interim answer the verdict stays pending, so the next
  // line is read as a status line.
  answer.inHeader = false;
  if (answer.interim) {
    answer.interim = false;  // the final answer follows with its own status line
    return;
  }
  if (answer.role == t_role::download && answer.sourcetable)
    answer.verdict = t_verdict::unknownMountpoint;
  else
    answer.verdict = t_verdict::accepted;
}

}  // namespace

int readAnswer(t_answer& answer, const char* data, int count) {
  int used = 0;
  while (used < count && answer.verdict == t_verdict::pending) {
    const char c = data[used++];
    // Line ends and interim answers count towards this limit as well.
    if (++answer.headerBytes > kMaxAnswerHeader) {
      refuse(answer, "answer header longer than " + QByteArray::number(kMaxAnswerHeader) + " bytes",
             true);
      break;
    }
    if (c != '\n') {
      answer.line.append(c);
      if (answer.line.size() > kMaxAnswerLine) {
        // Only an overlong status line is kept, cut to the limit, and quoted; for an overlong
        // header line the reason stands alone.
        if (!answer.inHeader) answer.statusLine = answer.line.left(kMaxAnswerLine);
        answer.line.clear();
        refuse(answer, "answer line longer than " + QByteArray::number(kMaxAnswerLine) + " bytes",
               !answer.inHeader);
      }
      continue;
    }
    QByteArray line = answer.line;
    answer.line.clear();
    if (line.endsWith('\r')) line.chop(1);
    if (answer.inHeader) headerLineRead(answer, line);
    else statusLineRead(answer, line);
  }
  // The line feed of the empty line is included, so data + used is the first body byte.
  return used;
}

void endAnswer(t_answer& answer, const QByteArray& why) {
  if (answer.verdict != t_verdict::pending) return;
  // Outside a header the unfinished line is the best status text there is. Inside one, statusLine
  // already holds the complete line and the partial header line is left out.
  if (!answer.inHeader && !answer.line.isEmpty()) {
    answer.statusLine = answer.line;
    if (answer.statusLine.endsWith('\r')) answer.statusLine.chop(1);
  }
  refuse(answer, why, true);
}

QByteArray refusalText(const t_answer& answer, const QByteArray& shownLine) {
  if (shownLine.isEmpty()) return answer.reason;
  return answer.quoteStatus ? answer.reason + " after \"" + shownLine + '"'
                            : answer.reason + ": " + shownLine;
}

QByteArray printable(const QByteArray& text, int maxBytes) {
  QByteArray out;
  const int n = int(qMin<qsizetype>(text.size(), maxBytes));
  out.reserve(n + 3);
  for (int i = 0; i < n; ++i) {
    const char c = text[i];
    out.append(c >= 0x20 && c <= 0x7e ? c : '?');
  }
  // With maxBytes 200, a text of 250 bytes gives 203: 200 characters and the three dots.
  if (text.size() > maxBytes) out.append("...");
  return out;
}

}  // namespace ntrip
