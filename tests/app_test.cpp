#include <QDateTime>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>
#include <gtest/gtest.h>

#include "gnsstime.h"
#include "settings.h"
#include "testsupport.h"
#include "utilities.h"

namespace {

QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

TEST(GnssTime, ToGpsWeekSeconds) {
  struct Case { QDateTime dt; int week; double seconds; };
  const Case cases[] = {
      {utc(1980, 1, 6, 0, 0, 0), 0, 0.0},
      {utc(2008, 7, 22, 12, 0, 0), 1489, 216000.0},
      {utc(2008, 7, 26, 23, 59, 59, 500), 1489, 604800.0 - 0.5},
      {utc(2023, 1, 1, 0, 0, 0), 2243, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dt.toString(Qt::ISODateWithMs).toStdString());
    int week = -1;
    double seconds = -1;
    toGpsWeekSeconds(c.dt, week, seconds);
    EXPECT_EQ(week, c.week);
    EXPECT_DOUBLE_EQ(seconds, c.seconds);
  }
}

TEST(GnssTime, FromGpsWeekSeconds) {
  EXPECT_EQ(fromGpsWeekSeconds(1489, 216000), utc(2008, 7, 22, 12, 0, 0));
  EXPECT_EQ(fromGpsWeekSeconds(1489, 604800), utc(2008, 7, 27, 0, 0, 0));
  EXPECT_EQ(fromGpsWeekSeconds(1489, 216000).timeSpec(), Qt::UTC);
}

TEST(GnssTime, RoundTripWithinOneMillisecond) {
  for (double s = 0; s < 604800; s += 3777.777) {
    int week = 0;
    double seconds = 0;
    toGpsWeekSeconds(fromGpsWeekSeconds(2243, s), week, seconds);
    EXPECT_EQ(week, 2243);
    EXPECT_NEAR(seconds, s, 1e-3);
  }
}

TEST(GnssTime, MjdConversions) {
  EXPECT_DOUBLE_EQ(calendarToMjd(1980, 1, 6), 44244);
  EXPECT_DOUBLE_EQ(calendarToMjd(2000, 1, 1), 51544);
  EXPECT_DOUBLE_EQ(calendarToMjd(2008, 11, 15), 54785);
  EXPECT_DOUBLE_EQ(calendarToMjd(2008, 11, 15.5), 54785.5);

  int week = -1;
  double seconds = -1;
  mjdToGpsWeekSeconds(44244.5, week, seconds);
  EXPECT_EQ(week, 0);
  EXPECT_DOUBLE_EQ(seconds, 43200);

  int mjd = 0;
  double fraction = 0;
  toMjdAndFraction(utc(2008, 11, 15, 6, 0, 0), mjd, fraction);
  EXPECT_EQ(mjd, 54785);
  EXPECT_DOUBLE_EQ(fraction, 0.25);

  calendarToGpsWeekSeconds(2008, 11, 15, 23, 9, 40.0, week, seconds);
  EXPECT_EQ(week, 1505);
  EXPECT_DOUBLE_EQ(seconds, 601780);
}

TEST(Utilities, ResolvePathVariables) {
  qputenv("HOME", "/home/u");
  qunsetenv("NOPE");
  const std::pair<QString, QString> cases[] = {
      {"${HOME}/rinex", "/home/u/rinex"},
      {"${NOPE}/x", "/x"},
      {"$HOME/x", "$HOME/x"},
      {"${}/x", "${}/x"},
      {"${A}/${B}", ""},
      {"a${HOME}b", "a/home/ub"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in.toStdString());
    QString path = in;
    resolvePathVariables(path);
    EXPECT_EQ(path, out);
  }
}

TEST(Utilities, ReadLineFromSocket) {
  testsupport::ensureApplication();
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  const QByteArray longLine = QByteArray(3 * kMaxLineLength, 'x') + '\n';
  struct Case {
    const char* what;
    QByteArray sent;
    bool closeAfter;
    QList<QByteArray> lines;  // successive results; an empty one ends the connection
  };
  const Case cases[] = {
      {"one line", "abc\n", false, {"abc\n"}},
      {"an empty line is the newline alone", "\n", false, {"\n"}},
      {"unfinished line lost when the peer closes", "ab", true, {""}},
      {"lines received before the close are kept", "x\ny\n", true, {"x\n", "y\n", ""}},
      {"carriage return kept", "r\r\n", false, {"r\r\n"}},
      {"endless line capped", longLine, false,
       {QByteArray(kMaxLineLength - 1, 'x') + '\n'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(client.waitForConnected(3000));
    ASSERT_TRUE(server.waitForNewConnection(3000));
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    peer->write(c.sent);
    while (peer->bytesToWrite() > 0 && peer->waitForBytesWritten(1000)) {
    }
    if (c.closeAfter) {
      peer->disconnectFromHost();
      if (peer->state() != QAbstractSocket::UnconnectedState) peer->waitForDisconnected(1000);
    }
    for (const QByteArray& expected : c.lines) EXPECT_EQ(readLineFromSocket(&client), expected);
  }
}

TEST(Settings, ReadRules) {
  testsupport::ensureApplication();
  testsupport::TempSettings settings({{"clkPort", "6001"},
                                      {"ephPort", "12ab"},
                                      {"fileAppend", 2},
                                      {"logFile", " /tmp/x.log"}});
  EXPECT_EQ(zebSettings::readInt("clkPort"), 6001);
  EXPECT_EQ(zebSettings::readInt("ephPort"), 0);
  EXPECT_EQ(zebSettings::readInt("absent"), 0);
  EXPECT_EQ(zebSettings::readText("absent"), QString());
  EXPECT_EQ(zebSettings::readText("logFile"), " /tmp/x.log");
  EXPECT_TRUE(zebSettings::appendFiles());
  for (const QVariant& v : {QVariant(1), QVariant("yes"), QVariant(0)}) {
    settings.set("fileAppend", v);
    EXPECT_FALSE(zebSettings::appendFiles()) << v.toString().toStdString();
  }
  EXPECT_EQ(zebSettings::optionKeys().size(), 28);
}

TEST(Settings, PasswordInPlainStoreIsStillRead) {
  testsupport::ensureApplication();
  testsupport::TempSettings settings({{"password1", "old-secret"}});
  EXPECT_EQ(zebSettings::readPassword(1), "old-secret");
  EXPECT_EQ(zebSettings::readPassword(2), QString());
}

}  // namespace
