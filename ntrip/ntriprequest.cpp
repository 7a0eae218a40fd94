/*
 * Builds the request texts and body chunks as byte arrays and keeps no state. Host, mountpoint and
 * the SOURCE password pass through eightBit(), while user and password for HTTP go into base64
 * instead. Each request ends with an empty line, after which a body may follow.
 */
#include "ntriprequest.h"

#include <QList>

namespace ntrip {

namespace {

// The path of a request line: a blank would end it (RFC 9112, 3).
QByteArray requestPath(const QString& mountpoint) {
  QByteArray path = '/' + eightBit(mountpoint);
  // eightBit() has already replaced control characters, so the blank is what is left that could
  // split the request line.
  path.replace(' ', "%20");
  return path;
}

QByteArray hostHeader(const QString& host, quint16 port) {
  return "Host: " + eightBit(host) + ':' + QByteArray::number(port) + "\r\n";
}

}  // namespace

QByteArray eightBit(const QString& text) {
  QByteArray out;
  out.reserve(text.size());
  // Going by code points makes a character outside the 16-bit range one "?" rather than two.
  for (const char32_t code : text.toUcs4())
    out.append(code <= 0xff && code >= 0x20 && code != 0x7f ? char(code) : '?');
  return out;
}

QByteArray basicCredentials(const QString& user, const QString& password) {
  // User "a" with password "b" gives "a:b" and so "YTpi". The first colon separates the two, so a
  // user name cannot contain one.
  return (user + QLatin1Char(':') + password).toUtf8().toBase64();
}

QByteArray userAgent() { return QByteArrayLiteral("NTRIP ZEB/" ZEB_VERSION); }

QByteArray sourceRequest(const QString& password, const QString& mountpoint, bool slashed) {
  return QByteArrayLiteral("SOURCE ") + eightBit(password) + (slashed ? " /" : " ") +
         eightBit(mountpoint) + QByteArrayLiteral("\r\nSource-Agent: NTRIP ZEB/1.0\r\n\r\n");
}

QByteArray postRequest(const QString& host, quint16 port, const QString& mountpoint,
                       const QString& user, const QString& password) {
  return "POST " + requestPath(mountpoint) + " HTTP/1.1\r\n" + hostHeader(host, port) +
         "Ntrip-Version: Ntrip/2.0\r\n" +
         "User-Agent: " + userAgent() + "\r\n" +
         "Authorization: Basic " + basicCredentials(user, password) + "\r\n" +
         "Connection: close\r\n" +
         "Transfer-Encoding: chunked\r\n" +
         "\r\n";
}

QByteArray getRequest(int version, const QString& host, quint16 port, const QString& mountpoint,
                      const QString& user, const QString& password) {
  // The user alone decides: without one, a password is not sent.
  const QByteArray authorization =
      user.isEmpty() ? QByteArray()
                     : "Authorization: Basic " + basicCredentials(user, password) + "\r\n";
  // Versions other than 2 get the HTTP/1.0 form, without Host and Ntrip-Version.
  if (version != 2)
    return "GET " + requestPath(mountpoint) + " HTTP/1.0\r\n" + "User-Agent: " + userAgent() +
           "\r\n" + authorization + "\r\n";
  return "GET " + requestPath(mountpoint) + " HTTP/1.1\r\n" + hostHeader(host, port) +
         "Ntrip-Version: Ntrip/2.0\r\n" + "User-Agent: " + userAgent() + "\r\n" + authorization +
         "Connection: close\r\n\r\n";
}

QByteArray chunk(const char* data, int count) {
  // 26 bytes give the size line "1a". A count of 0 would produce exactly lastChunk() and end the
  // body, so data chunks need at least one byte.
  QByteArray out = QByteArray::number(count, 16) + "\r\n";
  out.reserve(out.size() + count + 2);
  out.append(data, count);
  out.append("\r\n");
  return out;
}

}  // namespace ntrip
