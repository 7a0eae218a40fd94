#pragma once

// The body of an HTTP/1.1 answer with Transfer-Encoding: chunked (RFC 9112,
// 7.1), turned back into the bytes it carries, as they arrive: any chunk
// size, split anywhere across reads, with or without chunk extensions,
// CR LF or bare LF line ends. Memory stays bounded whatever the peer sends:
// chunk data is passed on, never collected; size and trailer lines are
// capped.

#include <QByteArray>

namespace ntrip {

class t_dechunker {
 public:
  enum class t_result { more, ended, failed };

  static constexpr int kMaxSizeLine = 1024;   // chunk-size line with extensions [bytes]
  static constexpr int kMaxTrailerLines = 64;

  // Appends the data bytes in count bytes of body to out. more: the body
  // goes on; ended: the last chunk and its trailer have been read (bytes
  // after it are not used); failed: the body is not chunked as it must be,
  // problem() says how.
  t_result feed(const char* data, int count, QByteArray& out);
  const QByteArray& problem() const { return why; }

 private:
  enum class t_part { size, extension, data, dataCr, dataLf, trailer, done, failed };

  t_result fail(const QByteArray& text);

  t_part part{t_part::size};
  qint64 left{};        // [bytes] of the current chunk still to come
  int sizeDigits{};
  int lineBytes{};      // [bytes] of the size or trailer line so far
  int trailerLines{};
  QByteArray why;
};

}  // namespace ntrip
