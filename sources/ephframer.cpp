#include "ephframer.h"

namespace {

constexpr int kGpsLines = 8;      // RINEX 3 GPS record: epoch line + 7 orbit lines
constexpr int kGalileoLines = 8;  // RINEX 3 Galileo record: epoch line + 7 orbit lines
constexpr int kGloLines = 4;      // RINEX 3 GLONASS record: epoch line + 3 orbit lines
constexpr int kEpochNumbers = 6;  // year, month, day, hour, minute, second

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNumberChar(char c) {
  return isDigit(c) || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E';
}

// Count of white-space separated tokens from `from` on, all made of number
// characters and each holding a digit; -1 when one is not.
int numberTokens(const QByteArray& line, qsizetype from) {
  int tokens = 0;
  const qsizetype n = line.size();
  qsizetype i = from;
  while (i < n) {
    while (i < n && isBlank(line[i])) ++i;
    if (i == n) break;
    bool digit = false;
    while (i < n && !isBlank(line[i])) {
      if (!isNumberChar(line[i])) return -1;
      digit = digit || isDigit(line[i]);
      ++i;
    }
    if (!digit) return -1;
    ++tokens;
  }
  return tokens;
}

}  // namespace

char t_ephFramer::recordStart(const QByteArray& line) {
  if (line.size() < 4) return 0;
  const char system = line[0];
  if (system != 'G' && system != 'R' && system != 'E') return 0;
  if (!isDigit(line[1]) || !isDigit(line[2]) || !isBlank(line[3])) return 0;
  return numberTokens(line, 3) >= kEpochNumbers ? system : 0;
}

bool t_ephFramer::isContinuation(const QByteArray& line) {
  return numberTokens(line, 0) > 0;
}

void t_ephFramer::clear() {
  recordSystem = 0;
  expectedLines = 0;
  recordLines.clear();
  recordBytes = 0;
}

t_ephFramer::t_result t_ephFramer::addLine(const QByteArray& line) {
  t_result result;
  if (recordSystem != 0 && recordLines.size() == expectedLines)
    clear();  // the last record was taken

  const char system = recordStart(line);
  if (system != 0) {
    skippedLines += int(recordLines.size());  // a record cut short by this one
    result.skippedBurst = skippedLines;
    skippedLines = 0;
    clear();
    recordSystem = system;
    expectedLines = system == 'R' ? kGloLines : (system == 'E' ? kGalileoLines : kGpsLines);
  } else if (recordSystem == 0 || !isContinuation(line)) {
    skippedLines += int(recordLines.size()) + 1;
    clear();
    return result;
  }
  recordLines << QString::fromLatin1(line);
  recordBytes += int(line.size());
  result.complete = recordLines.size() == expectedLines;
  return result;
}

int t_ephFramer::endOfInput() {
  clear();
  const int skipped = skippedLines;
  skippedLines = 0;
  return skipped;
}
