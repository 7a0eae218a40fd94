/*
 * Supplies the socket for one connection attempt and words its TLS troubles for the log. The
 * switch read from the settings decides between plain TCP and a TLS socket, which is configured
 * here but left unconnected; connecting it and handling its signals stay with the caller. Nothing
 * is kept between calls, and a problem comes back as text instead of stopping the attempt.
 */
#include "ntripsocket.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>

#include "ntripanswer.h"
#include "settings.h"

namespace ntrip {

bool readTlsSwitch(const QString& key, QByteArray* problem) {
  const QString value = zebSettings::readText(key).trimmed();
  const bool tls = !value.isEmpty() && value != QLatin1String("0");
  // The value was trimmed, so " 1 " raises no line, while "yes" turns TLS on and fills *problem.
  // With 0, 1 or nothing *problem stays as it was.
  if (tls && value != QLatin1String("1"))
    *problem = "Settings: " + key.toUtf8() + " \"" + printable(value.toUtf8()) + "\" is not 0 or 1: TLS used";
  return tls;
}

std::unique_ptr<QTcpSocket> makeSocket(bool tls, const QString& caFile, const QString& caKey,
                                       QByteArray* caProblem) {
  if (!tls) return std::make_unique<QTcpSocket>();
  auto ssl = std::make_unique<QSslSocket>();
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.setProtocol(QSsl::TlsV1_2OrLater);
  config.setPeerVerifyMode(QSslSocket::VerifyPeer);
  if (!caFile.isEmpty()) {
    QFile file(caFile);
    QList<QSslCertificate> extra;
    if (file.open(QIODevice::ReadOnly) && file.size() <= kMaxCaFileBytes)
      extra = QSslCertificate::fromData(file.read(kMaxCaFileBytes), QSsl::Pem);
    // An unreadable file, one over the size limit (skipped whole, not cut) and one without
    // certificates all leave the list empty; adding it below then changes nothing.
    if (extra.isEmpty() && caProblem)
      *caProblem = "no PEM certificate read from " + caKey.toUtf8() + ' ' + printable(caFile.toUtf8()) +
                   ", system certificates only";
    config.addCaCertificates(extra);
  }
  ssl->setSslConfiguration(config);
  return ssl;
}

// Several errors are joined, as in "expired (...); host name mismatch (...)"; an empty list gives
// an empty text.
QByteArray certificateProblem(const QList<QSslError>& errors) {
  QByteArray why;
  for (const QSslError& e : errors) {
    QByteArray kind;
    switch (e.error()) {
      case QSslError::CertificateExpired: kind = "expired"; break;
      case QSslError::CertificateNotYetValid: kind = "not yet valid"; break;
      case QSslError::HostNameMismatch: kind = "host name mismatch"; break;
      case QSslError::SelfSignedCertificate:
      case QSslError::SelfSignedCertificateInChain:
      case QSslError::UnableToGetLocalIssuerCertificate:
      case QSslError::UnableToGetIssuerCertificate:
      case QSslError::UnableToVerifyFirstCertificate:
      case QSslError::CertificateUntrusted:
      case QSslError::CertificateRejected: kind = "untrusted"; break;
      default: kind = "invalid"; break;
    }
    if (!why.isEmpty()) why += "; ";
    why += kind + " (" + printable(e.errorString().toUtf8()) + ')';
  }
  return why;
}

void setLowDelay(QTcpSocket& socket) { socket.setSocketOption(QAbstractSocket::LowDelayOption, 1); }

}  // namespace ntrip
