#pragma once

#include <QByteArray>

class QIODevice;

// Longest line of an input file that is kept [characters]. RINEX navigation
// and SP3 lines are 80 characters at most; the rest of a longer line is read
// and dropped, so an endless line cannot grow memory.
constexpr int kMaxInputLineLength = 1024;

// Reads the next line without its line end (LF or CR LF). Returns false at
// the end of the input.
bool readTextLine(QIODevice& in, QByteArray& line);
