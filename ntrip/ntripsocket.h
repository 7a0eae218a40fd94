#pragma once

// The sockets of every NTRIP connection, upload and download alike: plain
// TCP or TLS (1.2 or later, the peer's certificate always verified, against
// the system certificates and those of a PEM file), through the
// application's SOCKS5 proxy when one is set (Qt's default proxy of a
// socket), Nagle's algorithm off once connected.

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>

class QSslError;
class QTcpSocket;

namespace ntrip {

constexpr qint64 kMaxCaFileBytes = 1 << 20;  // [bytes] of a CA file read at most

// A socket for one attempt: a QSslSocket when tls is set. caFile names PEM
// certificates to trust besides the system ones (caKey: the setting that
// names it, for the line); when it gives none,
// *caProblem receives the words of a log line, and only the system
// certificates are trusted.
std::unique_ptr<QTcpSocket> makeSocket(bool tls, const QString& caFile, const QString& caKey,
                                       QByteArray* caProblem);

// The TLS switch of a connection (setting key: tls_N, ephTls, ...): "1" is
// TLS, "0" or nothing plain TCP. Any other value is taken as TLS, so that a
// mistyped switch never sends credentials in the clear, and *problem
// receives the log line that says so.
bool readTlsSwitch(const QString& key, QByteArray* problem);

// Why a TLS peer was refused, in the words of a log line.
QByteArray certificateProblem(const QList<QSslError>& errors);

// TCP_NODELAY on the connection (through a proxy: on the connection to the
// proxy), so that small writes leave at once instead of waiting for the
// peer's delayed acknowledgement. Call when the socket is connected.
void setLowDelay(QTcpSocket& socket);

}  // namespace ntrip
