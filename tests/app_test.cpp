#include <QDateTime>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSettings>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <limits>
#include <locale>
#include <memory>
#include <vector>
#include <gtest/gtest.h>

#include "backoff.h"
#include "gnsstime.h"
#include "loglimiter.h"
#include "outputfile.h"
#include "settings.h"
#include "testsupport.h"
#include "textbuffer.h"
#include "utilities.h"

namespace {

TEST(Backoff, DoublesPerFailureUpTo256SecondsAndResets) {
  t_backoff backoff;
  const int expected[] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 256, 256};
  for (const int seconds : expected) EXPECT_EQ(backoff.failed(), seconds);
  EXPECT_EQ(backoff.nextWaitSeconds(), 256);
  backoff.reset();
  EXPECT_EQ(backoff.failed(), 1);
  EXPECT_EQ(backoff.failed(), 2);
}

// A connection made and lost before it proved good leaves the wait where it
// was: a server that accepts and closes at once meets the same doubling as
// one that refuses.
TEST(Backoff, ConnectionLostBeforeItProvedGoodStillDoubles) {
  t_backoff backoff(std::numeric_limits<qint64>::max());
  EXPECT_EQ(backoff.failed(), 1);
  for (const int seconds : {2, 4, 8}) {
    backoff.connected();
    EXPECT_FALSE(backoff.stable());
    EXPECT_EQ(backoff.failed(), seconds);
  }
}

TEST(Backoff, StableOnlyWhileConnectedForTheStableTime) {
  t_backoff backoff(0);
  EXPECT_FALSE(backoff.stable()) << "never connected";
  backoff.connected();
  EXPECT_TRUE(backoff.stable());
  EXPECT_EQ(backoff.failed(), 1);
  EXPECT_FALSE(backoff.stable()) << "a failure ends the connection's clock";
  backoff.connected();
  backoff.reset();
  EXPECT_FALSE(backoff.stable()) << "a reset ends the connection's clock";
}

// The first occurrence in full, the rest of the period as one count, and
// after a period without any the next one in full again.
TEST(LogLimiter, OnceThenACountPerPeriod) {
  testsupport::ensureApplication();
  QObject owner;
  std::vector<quint64> reports;
  t_logLimiter limiter(&owner, [&](quint64 n) { reports.push_back(n); }, 20);
  EXPECT_TRUE(limiter.admit());
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(limiter.admit());
  EXPECT_EQ(limiter.heldBack(), 3u);
  QElapsedTimer clock;
  clock.start();
  while (reports.empty() && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  ASSERT_EQ(reports, std::vector<quint64>{3});
  EXPECT_FALSE(limiter.admit()) << "still within the following period";
  while (reports.size() < 2 && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  ASSERT_EQ(reports, (std::vector<quint64>{3, 1}));
  // A quiet period ends the limiting.
  while (limiter.limiting() && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_TRUE(limiter.admit());
  EXPECT_EQ(reports.size(), 2u);
  // Held occurrences alone open a period and are reported at its end.
  while (limiter.limiting() && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  limiter.hold();
  limiter.hold();
  while (reports.size() < 3 && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_EQ(reports, (std::vector<quint64>{3, 1, 2}));
}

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


// GPS - UTC at GPS instants around leap seconds (IERS Bulletin C): a leap
// second takes effect at 00:00:00 UTC, which is GPS - UTC seconds after
// 00:00:00 GPS of that date.
TEST(GnssTime, GpsMinusUtcAtGpsTime) {
  struct Case {
    int week;
    double seconds;
    int expected;
  } cases[] = {
      {0, 0.0, 0},            // the GPS epoch
      {77, 259200.0, 0},      // 1981-07-01 00:00:00 GPS, still 23:59:60 UTC
      {77, 259201.0, 1},      // 1981-07-01 00:00:00 UTC
      {912, 172811.0, 11},    // 1997-07-01, one second before the leap
      {912, 172812.0, 12},    // 1997-07-01 00:00:00 UTC
      {990, 432012.0, 12},    // 1999-01-01
      {990, 432013.0, 13},
      {1929, 604799.0, 17},   // 2016-12-31 23:59:59 GPS
      {1930, 17.0, 17},       // 2016-12-31 23:59:60 UTC
      {1930, 18.0, 18},       // 2017-01-01 00:00:00 UTC
      {2243, 0.0, 18},        // 2023-01-01
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.week << " " << c.seconds);
    EXPECT_EQ(gpsMinusUtcAt(c.week, c.seconds), c.expected);
  }
  EXPECT_EQ(kGpsMinusUtc, 18.0);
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
  EXPECT_EQ(zebSettings::optionKeys().size(), 35);
}

TEST(Settings, PasswordInPlainStoreIsStillRead) {
  testsupport::ensureApplication();
  testsupport::TempSettings settings({{"password1", "old-secret"}});
  EXPECT_EQ(zebSettings::readPassword(1), "old-secret");
  EXPECT_EQ(zebSettings::readPassword(2), QString());
}

// A process-wide C++ locale with a decimal comma and digit grouping, and a
// Qt default locale with other digits: what a formatter built on streams or
// on QLocale would pick up. The C library keeps the "C" locale, so printf is
// the reference.
class ForeignLocale {
 public:
  ForeignLocale()
      : previous(std::locale::global(std::locale(std::locale::classic(), new CommaDecimal))) {
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
  }
  ~ForeignLocale() {
    QLocale::setDefault(QLocale::c());
    std::locale::global(previous);
  }

 private:
  struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
  };
  std::locale previous;
};

std::string printfText(const char* format, int width, int decimals, double value) {
  char text[512];
  std::snprintf(text, sizeof text, format, width, decimals, value);
  return text;
}

// Fixed and scientific fields digit for digit as printf gives them: halves
// (exact and near), powers of ten and carries into the next exponent, signs
// of values that round to zero, widths that overflow,
// non-numbers, and a spread of magnitudes and decimals as the outputs use
// them (SP3 km and us with 6 and 8, Clock RINEX s with 12, logs with 1 and 3).
TEST(TextBuffer, NumbersMatchPrintfWhateverTheLocale) {
  const ForeignLocale foreign;
  std::vector<double> values = {0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 0.0005, -0.0005, 1.0005,
                                2.0015, 0.125, 0.375, 9913.526202, -14009.502013, 1234567.5,
                                999999.999999, 999999.9999995, 172.954389, 0.000172954389,
                                -0.000233598390, 1e-300, -1e-300, 4.9e-324, 1e15, 1e16, 1e22,
                                -123456789012.345, std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
  for (int i = 0; i < 3000; ++i)
    values.push_back(std::ldexp(double((i * 2654435761u) % 1000003) - 500001.0, 20 - (i % 60)));
  // Halves and their neighbours at every decimal count the integer path
  // takes (k + 0.5 units of the last digit), and carries into a new digit.
  for (int decimals = 1; decimals <= 15; ++decimals) {
    const double unit = std::pow(10.0, -decimals);
    for (const double k : {0.0, 1.0, 4.0, 9.0, 99.0, 12345.0}) {
      const double half = (k + 0.5) * unit;
      for (const double v : {half, std::nextafter(half, 0.0), std::nextafter(half, 1.0)}) {
        values.push_back(v);
        values.push_back(-v);
      }
    }
    values.push_back(1.0 - unit / 2.0);
    values.push_back(-(99999.0 - unit / 2.0));
  }
  // Powers of ten and their neighbours, where the exponent changes, and
  // mantissas that round up into the next power (9.9999999999995e-05).
  for (int exponent = -24; exponent <= 24; ++exponent) {
    const double power = std::pow(10.0, exponent);
    for (const double v : {power, std::nextafter(power, 0.0), std::nextafter(power, 2.0 * power),
                           power * (1.0 - 5e-13), power * (1.0 - 5e-7), power * 9.9999999999995,
                           power * 9.99999999999951, power * 9.5, power * 9.4999999999995}) {
      values.push_back(v);
      values.push_back(-v);
    }
  }
  const int decimalsList[] = {0, 1, 2, 3, 6, 8, 9, 10, 12, 13, 14, 15, 16};
  for (const double v : values) {
    for (const int decimals : decimalsList) {
      for (const int width : {0, 8, 14, 19}) {
        t_textBuffer fixed;
        fixed.fixed(v, decimals, width);
        const std::string expectFixed = printfText("%*.*f", width, decimals, v);
        t_textBuffer scientific;
        scientific.scientific(v, decimals, width);
        const std::string expectScientific = printfText("%*.*e", width, decimals, v);
        if (fixed.view() != expectFixed || scientific.view() != expectScientific) {
          ADD_FAILURE() << "value " << printfText("%*.*a", 0, 13, v) << " decimals " << decimals
                        << " width " << width << ": fixed '" << fixed.view() << "' printf '"
                        << expectFixed << "', scientific '" << scientific.view() << "' printf '"
                        << expectScientific << "'";
          return;
        }
      }
    }
  }
}

TEST(TextBuffer, IntegersTextAndTruncation) {
  const ForeignLocale foreign;
  struct Case {
    long long value;
    int width;
    char fill;
    const char* text;
  };
  const Case cases[] = {{1505, 4, ' ', "1505"},      {7, 2, '0', "07"},          {2008, 4, '0', "2008"},
                        {54785, 6, ' ', " 54785"},   {-3, 5, '0', "-0003"},      {-3, 5, ' ', "   -3"},
                        {1234567, 3, ' ', "1234567"}, {0, 0, ' ', "0"},
                        {std::numeric_limits<long long>::min(), 0, ' ', "-9223372036854775808"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    t_textBuffer text;
    text.integer(c.value, c.width, c.fill);
    EXPECT_EQ(text.view(), c.text);
  }
  t_textBuffer line;
  line.text("AS ");
  line.latin1(QString::fromUtf8("E1\u00e9\u20ac"));  // Latin-1 kept, the rest '?'
  const std::size_t mark = line.size();
  line.blanks(3);
  line.blanks(-2);
  EXPECT_EQ(line.size(), mark + 3);
  line.truncate(mark);
  line.character('\n');
  EXPECT_EQ(line.toQString(), QString::fromUtf8("AS E1\u00e9?\n"));
}

TEST(Settings, PortReader) {
  testsupport::ensureApplication();
  struct Case {
    QVariant stored;  // invalid: key absent
    int port;
    bool problem;
  };
  const Case cases[] = {{QVariant(), 0, false}, {"", 0, false},        {"0", 0, false},
                        {"1", 1, false},        {"6001", 6001, false}, {"65535", 65535, false},
                        {"abc", 0, false},      {"12ab", 0, false},    {"65536", -1, true},
                        {"70000", -1, true},    {"-1", -1, true},      {"-65535", -1, true},
                        {"99999999999999999999", -1, true},            {4294967297LL, -1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.toString().toStdString());
    testsupport::TempSettings settings;
    if (c.stored.isValid()) settings.set("clkPort", c.stored);
    QString problem = QStringLiteral("untouched");
    EXPECT_EQ(zebSettings::readPort("clkPort", &problem), c.port);
    if (c.problem) {
      EXPECT_TRUE(problem.startsWith("clkPort: ")) << problem.toStdString();
      EXPECT_TRUE(problem.contains(c.stored.toString().left(20))) << problem.toStdString();
    } else {
      EXPECT_EQ(problem, "untouched");
    }
    EXPECT_EQ(zebSettings::readPort("clkPort"), c.port);  // no problem text wanted
  }
}

// Continued only with fileAppend 2 and an existing file; created or emptied
// otherwise; every write is on disk at once (unbuffered).
TEST(OutputFile, FileAppendRule) {
  testsupport::ensureApplication();
  struct Case {
    QVariant fileAppend;
    bool exists;
    bool continued;
  };
  const Case cases[] = {{2, true, true},   {2, false, false}, {0, true, false},
                        {1, true, false},  {"2x", true, false}, {QVariant(), true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileAppend.toString().toStdString() + (c.exists ? " existing" : " new"));
    testsupport::TempSettings settings;
    if (c.fileAppend.isValid()) settings.set("fileAppend", c.fileAppend);
    QTemporaryDir dir;
    const QString path = dir.filePath("zeb.log");
    if (c.exists) {
      QFile old(path);
      ASSERT_TRUE(old.open(QIODevice::WriteOnly));
      old.write("old\n");
    }
    bool continued = !c.continued;
    std::unique_ptr<QFile> file = openOutputFile(path, &continued);
    ASSERT_TRUE(file);
    EXPECT_EQ(continued, c.continued);
    file->write("new\n");
    QFile check(path);
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), c.continued ? "old\nnew\n" : "new\n");
  }
  testsupport::TempSettings settings;
  bool continued = true;
  EXPECT_FALSE(openOutputFile(QString(), &continued));
  EXPECT_FALSE(continued);
  QTemporaryDir dir;
  EXPECT_FALSE(openOutputFile(dir.filePath("missing/zeb.log")));
  EXPECT_FALSE(openOutputFile(dir.path()));  // a directory
}

QFileDevice::Permissions modeOf(const QString& path) {
  return QFileInfo(path).permissions() &
         (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
          QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
          QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
}

// The settings file is owner-only (0600) once it holds an upload password in
// the clear, and stays so through later saves; a file without one keeps its
// mode.
TEST(Settings, FileWithPasswordIsOwnerOnly) {
  testsupport::ensureApplication();
  const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  const QFileDevice::Permissions shared =
      ownerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther;  // 0644

  {
    SCOPED_TRACE("written by the window into a new file");
    testsupport::TempSettings settings;
    ASSERT_FALSE(QFileInfo::exists(settings.configFile()));
    zebSettings::writeValue("password1", "secret");
    EXPECT_EQ(modeOf(settings.configFile()), ownerOnly);
    zebSettings::writeValue("outHost1", "caster.example");  // a later save keeps it
    EXPECT_EQ(modeOf(settings.configFile()), ownerOnly);
    EXPECT_EQ(zebSettings::readText("password1"), "secret");
  }
  for (const int index : {2, zebSettings::kMaxStreams}) {
    const QString key = zebSettings::passwordKey(index);
    SCOPED_TRACE(key.toStdString());
    {
      SCOPED_TRACE("written into an existing shared file");
      testsupport::TempSettings settings({{"outHost2", "x"}});
      ASSERT_TRUE(QFile::setPermissions(settings.configFile(), shared));
      zebSettings::writeValue(key, "secret");
      EXPECT_EQ(modeOf(settings.configFile()), ownerOnly);
    }
    SCOPED_TRACE("an older file holding a password, found at start and when read");
    for (const bool byRead : {false, true}) {
      testsupport::TempSettings settings({{key, "old-secret"}});
      ASSERT_TRUE(QFile::setPermissions(settings.configFile(), shared));
      if (byRead)
        EXPECT_EQ(zebSettings::readPassword(index), "old-secret");
      else
        EXPECT_TRUE(zebSettings::protectStore());
      EXPECT_EQ(modeOf(settings.configFile()), ownerOnly);
    }
  }
  {
    SCOPED_TRACE("no password: the mode stays as it was");
    const QFileDevice::Permissions groupWrite = shared | QFileDevice::WriteGroup;  // 0664
    testsupport::TempSettings settings({{"outHost1", "x"}, {"password1", ""}});
    ASSERT_TRUE(QFile::setPermissions(settings.configFile(), groupWrite));
    EXPECT_FALSE(zebSettings::protectStore());
    zebSettings::writeValue("password1", "");
    zebSettings::writeValue("outHost1", "y");
    EXPECT_EQ(modeOf(settings.configFile()), groupWrite);
  }
}

// The NTRIP ephemeris sources' passwords are kept like the upload
// passwords: a plain one makes the file owner-only, the service manager's
// file comes first; a key that is no secret is never read as one.
TEST(Settings, EphemerisPasswordsAreSecrets) {
  testsupport::ensureApplication();
  const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  for (const char* key : {"ephPassword", "eph2Password"}) {
    SCOPED_TRACE(key);
    testsupport::TempSettings settings({{"ephHost", "caster.example"}, {key, "eph-secret"}});
    ASSERT_TRUE(QFile::setPermissions(settings.configFile(), ownerOnly | QFileDevice::ReadOther));
    EXPECT_EQ(zebSettings::readSecret(key), "eph-secret");
    EXPECT_EQ(modeOf(settings.configFile()), ownerOnly);
    QTemporaryDir credentials;
    QFile file(credentials.path() + QLatin1Char('/') + QLatin1String(key));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("cred-secret\n");
    file.close();
    qputenv("CREDENTIALS_DIRECTORY", credentials.path().toLocal8Bit());
    EXPECT_EQ(zebSettings::readSecret(key), "cred-secret");
    qunsetenv("CREDENTIALS_DIRECTORY");
  }
  testsupport::TempSettings settings({{"ephHost", "caster.example"}});
  EXPECT_EQ(zebSettings::readSecret("ephHost"), QString());
  EXPECT_FALSE(zebSettings::writeSecret("ephHost", "x"));
  EXPECT_EQ(zebSettings::readText("ephHost"), "caster.example");
}

}  // namespace

// Hand-written files: what the operator wrote is what is read, with a comma
// outside quotes (the INI reader would make it a list), in quotes, and from
// a file chosen with --config.
TEST(Settings, HandWrittenValuesWithCommasAndAChosenFile) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/zeb.conf");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("[General]\n; a comment\nclkAllow=10.0.0.0/8, 192.168.1.20\n"
             "metricsAllow=\"127.0.0.1, ::1\"\nrnxIntr=1 hour\n");
  file.close();
  zebSettings::useStoreFile(path);
  EXPECT_EQ(zebSettings::storeFileName(), path);
  EXPECT_EQ(zebSettings::readText("clkAllow"), "10.0.0.0/8, 192.168.1.20");
  EXPECT_EQ(zebSettings::readText("metricsAllow"), "127.0.0.1, ::1");
  EXPECT_EQ(zebSettings::readText("rnxIntr"), "1 hour");
  zebSettings::useStoreFile(QString());
  EXPECT_NE(zebSettings::storeFileName(), path);
}

// systemd's LoadCredential=: the password file in $CREDENTIALS_DIRECTORY
// comes before every store, without its line end.
TEST(Settings, PasswordFromTheServiceManagersCredentials) {
  testsupport::ensureApplication();
  testsupport::TempSettings settings({{"password1", "plain-secret"}});
  QTemporaryDir credentials;
  QFile file(credentials.path() + QStringLiteral("/password1"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("cred-secret\n");
  file.close();
  qputenv("CREDENTIALS_DIRECTORY", credentials.path().toLocal8Bit());
  EXPECT_EQ(zebSettings::readPassword(1), "cred-secret");
  EXPECT_EQ(zebSettings::readPassword(2), QString());  // no file: the stores as ever
  qunsetenv("CREDENTIALS_DIRECTORY");
  EXPECT_EQ(zebSettings::readPassword(1), "plain-secret");
}
