/*
 * Decodes a chunked HTTP body with a state machine that takes framing one byte at a time and
 * copies chunk data in runs. The state, the bytes left in the chunk and the line counters live in
 * the object, so a call may stop at any byte and the next one goes on from there. Once the state
 * is done or failed, further calls only repeat that result.
 */
#include "dechunker.h"

#include <algorithm>

namespace ntrip {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr int kMaxSizeDigits = 15;  // 2^60 bytes: no overflow of qint64

}  // namespace

t_dechunker::t_result t_dechunker::fail(const QByteArray& text) {
  part = t_part::failed;
  why = text;
  return t_result::failed;
}

t_dechunker::t_result t_dechunker::feed(const char* data, int count, QByteArray& out) {
  for (int at = 0; at < count;) {
    if (part == t_part::data) {
      // The run ends with the chunk or with the input, whichever comes first; the result fits int
      // because count does.
      const int n = int(std::min<qint64>(left, count - at));
      out.append(data + at, n);
      at += n;
      left -= n;
      if (left == 0) part = t_part::dataCr;
      continue;
    }
    const char c = data[at++];
    switch (part) {
      case t_part::size: {
        const int digit = hexValue(c);
        if (digit >= 0) {
          if (++sizeDigits > kMaxSizeDigits) return fail("chunk size of more than 15 digits");
          // "1A" takes left from 0 to 1 and then to 26. Leading zeros use up digits too.
          left = left * 16 + digit;
          ++lineBytes;
          break;
        }
        if (sizeDigits == 0) return fail("no chunk size");
        part = t_part::extension;
        [[fallthrough]];
      }
      // The byte that ended the digits is handled here as well, so a line feed right after them
      // closes the line.
      case t_part::extension:
        if (++lineBytes > kMaxSizeLine) return fail("chunk-size line longer than 1024 bytes");
        if (c == '\n') {
          sizeDigits = 0;
          lineBytes = 0;
          part = left > 0 ? t_part::data : t_part::trailer;
        }
        break;
      case t_part::dataCr:
        if (c == '\r') {
          part = t_part::dataLf;
          break;
        }
        [[fallthrough]];
      case t_part::dataLf:
        if (c != '\n') return fail("chunk not ended by a line end");
        part = t_part::size;
        left = 0;
        break;
      case t_part::trailer:
        if (c == '\n') {
          if (lineBytes == 0) {
            part = t_part::done;
            return t_result::ended;
          }
          if (++trailerLines > kMaxTrailerLines) return fail("trailer of more than 64 lines");
          lineBytes = 0;
        } else if (c != '\r' || lineBytes > 0) {
          // A CR that opens a line is not counted, so CR LF still reads as the empty line that
          // ends the trailer.
          if (++lineBytes > kMaxSizeLine) return fail("trailer line longer than 1024 bytes");
        }
        break;
      case t_part::done:
        return t_result::ended;
      case t_part::failed:
        return t_result::failed;
      case t_part::data:
        break;
    }
  }
  if (part == t_part::done) return t_result::ended;
  if (part == t_part::failed) return t_result::failed;
  return t_result::more;
}

}  // namespace ntrip
