#pragma once

// One correction stream: the NTRIP v1 upload connection to one caster, the
// stream's correction text file and its target reference system.

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <memory>

#include "status.h"

class QFile;
class QTcpSocket;
class QTextStream;

class t_zebcaster : public QObject {
  Q_OBJECT
 public:
  // Limits of one connection attempt [ms]. The defaults are the operational
  // ones; only tests shorten them.
  struct WaitLimits {
    int connectMs{5000};
    int writeMs{30000};
    int answerMs{30000};
  };

  t_zebcaster(const QString& mountpoint, const QString& fileName, const QString& refSys,
              int index);
  ~t_zebcaster() override;

  void ensureConnected();
  void sendBytes(const char* data, int count);
  void writeAsciiLine(const QString& line);
  bool hasConnection() const { return uploadSocket != nullptr; }
  int casterIndex() const { return index; }
  bool transformsToEtrf2000() const { return etrf2000; }
  void setWaitLimits(const WaitLimits& limits) { waitLimits = limits; }
  void closeUpload() {}
  t_casterStatus status() const {
    t_casterStatus s;
    s.state = uploadSocket ? t_casterState::accepted : t_casterState::attempting;
    return s;
  }

 signals:
  void error(QByteArray msg);
  void newMessage(QByteArray msg);

 private:
  void attempt();
  bool connectionAlive();
  void discardSocket();

  QString mountpoint;
  std::unique_ptr<QTcpSocket> uploadSocket;
  int backoffExponent{};  // 0..8, wait 2^n s between attempts
  QDateTime lastAttemptTime;
  std::unique_ptr<QFile> correctionFile;
  std::unique_ptr<QTextStream> correctionStream;
  bool etrf2000{};
  int index{};
  WaitLimits waitLimits;
};
