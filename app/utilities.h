#pragma once

#include <QByteArray>

class QString;

// Longest input line kept [bytes]. RINEX navigation and SP3 lines are at most
// 80 characters; anything beyond the cap is dropped up to the newline so that
// a peer sending endless text cannot grow memory.
constexpr int kMaxLineLength = 4096;

// Replaces the first "${NAME}" reference (greedy: from the first "${" to the
// last "}") by the value of the environment variable NAME, in every place it
// occurs. An unset variable gives the empty text.
void resolvePathVariables(QString& path);
