#pragma once

// The requests of an NTRIP client and source: the NTRIP 1.0 source upload
// ("SOURCE"), the NTRIP 2.0 upload ("POST" with a chunked body), and the
// download of a mountpoint ("GET", NTRIP 1.0 and 2.0). NTRIP 2.0: RTCM
// 10410.1, sections 4 and 5; HTTP/1.1: RFC 9112; Basic authentication:
// RFC 7617.

#include <QByteArray>
#include <QString>

namespace ntrip {

// Latin-1 where a character has a Latin-1 code, "?" for every other one
// (one per code point) and for control characters, so that no setting can
// end a request line or add a header line.
QByteArray eightBit(const QString& text);

// The base64 of the UTF-8 text "user:password", as an Authorization header
// carries it (RFC 7617, 2).
QByteArray basicCredentials(const QString& user, const QString& password);

// NTRIP 1.0: "SOURCE <password> /<mountpoint>", "Source-Agent: NTRIP
// ZEB/1.0". slashed false: the mountpoint without the leading slash, the
// form that some casters expect.
QByteArray sourceRequest(const QString& password, const QString& mountpoint, bool slashed = true);

// NTRIP 2.0: "POST /<mountpoint> HTTP/1.1" with Host, Ntrip-Version,
// User-Agent ("NTRIP ZEB/<version>"), Basic Authorization, Connection:
// close, Transfer-Encoding: chunked.
QByteArray postRequest(const QString& host, quint16 port, const QString& mountpoint,
                       const QString& user, const QString& password);

// The download of a mountpoint. NTRIP 1.0: "GET /<mountpoint> HTTP/1.0",
// User-Agent, Authorization when a user is set. NTRIP 2.0: "GET ...
// HTTP/1.1", Host, Ntrip-Version, User-Agent, Authorization when a user is
// set, Connection: close.
QByteArray getRequest(int version, const QString& host, quint16 port, const QString& mountpoint,
                      const QString& user, const QString& password);

// One HTTP chunk: hex length, CR LF, the bytes, CR LF (RFC 9112, 7.1).
QByteArray chunk(const char* data, int count);
// The terminating chunk that ends a chunked body.
inline QByteArray lastChunk() { return QByteArrayLiteral("0\r\n\r\n"); }

// "NTRIP ZEB/<version>", the agent named in every request.
QByteArray userAgent();

}  // namespace ntrip
