#pragma once

// Locale-free text of numbers for the line-oriented outputs (correction logs,
// Clock RINEX, SP3). Fields come out as printf's "%*d", "%*.*f" and "%*.*e"
// give them in the C locale, digit for digit, whatever the process locale or
// Qt's default locale is. Everything is appended to one buffer that keeps its
// capacity across clear(), so the lines of a whole epoch are built without a
// string object per line or per field.

#include <QString>
#include <cstddef>
#include <string>
#include <string_view>

class t_textBuffer {
 public:
  void clear() { buf.clear(); }
  void reserve(std::size_t bytes) { buf.reserve(bytes); }
  // Back to an earlier size(), to drop a field or line that did not fit.
  void truncate(std::size_t size) {
    if (size < buf.size()) buf.resize(size);
  }

  void text(std::string_view s) { buf.append(s.data(), s.size()); }
  void character(char c) { buf.push_back(c); }
  void blanks(int count) {
    if (count > 0) buf.append(static_cast<std::size_t>(count), ' ');
  }
  // Latin-1 bytes; a character outside Latin-1 becomes '?'.
  void latin1(const QString& s);

  // "%*d"; with fill '0' as "%0*d" (zeros after the sign).
  void integer(long long value, int width = 0, char fill = ' ');
  // "%*.*f": the exact binary value rounded half to even, as glibc's printf.
  // The sign of a negative value that rounds to zero is kept ("-0.000").
  void fixed(double value, int decimals, int width = 0);
  // "%*.*e": at least two exponent digits ("1.729543890000e-04").
  void scientific(double value, int decimals, int width = 0);

  const char* data() const { return buf.data(); }
  std::size_t size() const { return buf.size(); }
  bool empty() const { return buf.empty(); }
  std::string_view view() const { return buf; }
  QString toQString() const { return QString::fromLatin1(buf.data(), qsizetype(buf.size())); }

 private:
  void padded(const char* s, int count, int width, char fill = ' ');
  bool fastFixed(double value, int decimals, int width);

  std::string buf;
};
