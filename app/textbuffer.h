#pragma once

// Locale-free text of numbers for the line-oriented outputs (correction logs,
// Clock RINEX, SP3). Fields come out as printf's "%*d", "%*.*f" and "%*.*e"
// give them in the C locale, digit for digit, whatever the process locale or
// Qt's default locale is. Everything is appended to one buffer that keeps its
// capacity across clear(), so the lines of a whole epoch are built without a
// string object per line or per field.

#include <QString>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

class t_textBuffer {
 public:
  void clear() { length = 0; }
  void reserve(std::size_t bytes) {
    if (bytes > room) grow(bytes);
  }
  // Back to an earlier size(), to drop a field or line that did not fit.
  void truncate(std::size_t size) {
    if (size < length) length = size;
  }

  void text(std::string_view s) {
    if (!s.empty()) std::memcpy(extend(s.size()), s.data(), s.size());
  }
  void character(char c) { *extend(1) = c; }
  void blanks(int count) {
    if (count > 0) spaces(extend(std::size_t(count)), count);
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

  const char* data() const { return storage ? storage.get() : ""; }
  std::size_t size() const { return length; }
  bool empty() const { return length == 0; }
  std::string_view view() const { return {data(), length}; }
  QString toQString() const { return QString::fromLatin1(data(), qsizetype(length)); }

 private:
  // Bytes beyond those asked for that extend() leaves writable, so that a
  // short run of blanks is one fixed-size store whatever its length.
  static constexpr std::size_t kSlack = 32;

  // Room for count more bytes at the end, and kSlack after them: where they
  // go; the size has grown by count and the caller fills them.
  char* extend(std::size_t count) {
    if (count + kSlack > room - length) grow(length + count + kSlack);
    char* at = storage.get() + length;
    length += count;
    return at;
  }
  // count blanks at p, which extend() gave with count bytes.
  static void spaces(char* p, int count) {
    static constexpr char kBlanks[kSlack + 1] = "                                ";
    if (count <= int(kSlack))
      std::memcpy(p, kBlanks, kSlack);  // the bytes after count are slack
    else
      std::memset(p, ' ', std::size_t(count));
  }
  void grow(std::size_t needed);
  void padded(const char* s, int count, int width, char fill = ' ');
  bool fastFixed(double value, int decimals, int width);
  bool fastScientific(double value, int decimals, int width);

  // A plain byte buffer rather than a string: a field is written in place
  // without the string's zero fill and length bookkeeping per append.
  std::unique_ptr<char[]> storage;
  std::size_t length{};  // [bytes] in use
  std::size_t room{};    // [bytes] allocated
};
