#pragma once

// The bytes of an NTRIP source upload: the version 1 "SOURCE" request, the
// version 2 HTTP/1.1 "POST" request with chunked transfer encoding
// (NTRIP 2.0, RTCM 10410.1, section 4; RFC 9112, section 7.1), and the
// bounded reading of a caster's answer.

#include <QByteArray>
#include <QString>

namespace ntripUpload {

// Latin-1 where a character has a Latin-1 code, "?" for every other one
// (one per code point).
QByteArray eightBit(const QString& text);

// NTRIP 1.0: "SOURCE <password> /<mountpoint>", "Source-Agent: NTRIP ZEB/1.0".
QByteArray sourceRequest(const QString& password, const QString& mountpoint);

// NTRIP 2.0: "POST /<mountpoint> HTTP/1.1" with Host, Ntrip-Version,
// User-Agent ("NTRIP ZEB/<version>"), Basic Authorization of the UTF-8 text
// "user:password" (RFC 7617), Connection: close, Transfer-Encoding: chunked.
QByteArray postRequest(const QString& host, quint16 port, const QString& mountpoint,
                       const QString& user, const QString& password);

// One HTTP chunk: hex length, CR LF, the bytes, CR LF (RFC 9112, 7.1).
QByteArray chunk(const char* data, int count);
// The terminating chunk that ends a chunked body.
inline const QByteArray lastChunk() { return QByteArrayLiteral("0\r\n\r\n"); }

constexpr int kMaxAnswerLine = 4096;     // longest answer line read [bytes]
constexpr int kMaxAnswerHeader = 16384;  // longest NTRIP 2.0 answer header [bytes]
constexpr int kMaxAnswerLines = 64;      // most header lines of an NTRIP 2.0 answer

enum class t_verdict { pending, accepted, refused };

// What has been read of one answer.
struct t_answer {
  int version{1};           // 1 or 2
  t_verdict verdict{t_verdict::pending};
  QByteArray firstLine;     // the first answer line, without its line end
  QByteArray why;           // refused: the reason, printable text
  QByteArray line;          // version 2: the header line being read
  bool firstLineDone{};
  int headerBytes{};        // [bytes] read of the header so far
  int headerLines{};
};

// Takes answer bytes until a verdict is reached and returns how many it took;
// the bytes after an accepted answer belong to the connection, not to it.
// Version 1: accepted as soon as the first line (up to its line feed, at most
// kMaxAnswerLine bytes) holds "OK", refused when it is complete without.
// Version 2: accepted at the blank line that ends a header whose status line
// is "HTTP/1.x 200"; refused at any other status line and at a line, a
// header or a line count beyond the limits above.
int readAnswer(t_answer& answer, const char* data, int count);

// The connection ended or the wait ran out before a verdict.
void endAnswer(t_answer& answer, const QByteArray& why);

// A caster's text made safe for one log line: printable ASCII, "?" for
// every other byte, at most maxBytes followed by "...".
QByteArray printable(const QByteArray& text, int maxBytes = 200);

}  // namespace ntripUpload
