#pragma once

#include <QByteArray>

class QString;
class QTcpSocket;

// Longest line that readLineFromSocket keeps [bytes]. RINEX navigation and
// SP3 lines are at most 80 characters; anything beyond the cap is dropped up
// to the newline so that a peer sending endless text cannot grow memory.
constexpr int kMaxLineLength = 4096;

// Reads one line, newline included, from a socket owned by the calling
// thread. Waits for data in slices of 10 ms. Returns an empty array when the
// connection is gone or the calling thread was asked to stop
// (QThread::requestInterruption); an unfinished line is then discarded.
QByteArray readLineFromSocket(QTcpSocket* socket);

// Replaces the first "${NAME}" reference (greedy: from the first "${" to the
// last "}") by the value of the environment variable NAME, in every place it
// occurs. An unset variable gives the empty text.
void resolvePathVariables(QString& path);
