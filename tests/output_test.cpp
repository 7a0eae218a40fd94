// Rotating result files: file names and boundaries, sampling, append or
// create, and the Clock RINEX and SP3 lines to the column.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <locale>
#include <memory>
#include <ostream>

#include "gnsstime.h"
#include "testsupport.h"
#include "zebrinex.h"
#include "zebsp3.h"

// Readable QString values in failure messages.
static void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// GPS week 1489: Sunday 2008-07-20 .. Saturday 2008-07-26.
constexpr double kSat2347 = 6 * 86400.0 + 23 * 3600.0 + 47 * 60.0;  // [s of week]
// The worked example: 2008-11-15 23:09:40, week 1505.
constexpr int kExampleWeek = 1505;
// Saturday: 6 * 86400 + 23 * 3600 + 9 * 60 + 40 = 601780.
constexpr double kExampleSeconds = 601780.0;

QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// A precise state: x, y, z [m], clock [s].
struct State {
  double x{};
  double y{};
  double z{};
  double clock{};
};
State state(double x, double y, double z, double clock) { return {x, y, z, clock}; }

// In SP3 units, km and microseconds, this state reads 9913.526202, -14009.502013, 20043.508402 and
// 172.954389, the figures expected in many tests below.
const State kG02 = state(9913526.202, -14009502.013, 20043508.402, 0.000172954389);

// One satellite's epoch through the writers' one entry point: 0 written,
// -1 skipped or left out.
template <class Writer>
int writeOne(Writer&& writer, int week, double seconds, const QString& satId, const State& s) {
  // Zeroed first, and the id is cut to one character less than the field, so satId stays
  // terminated whatever its length.
  t_preciseRecord record{};
  const QByteArray id = satId.toLatin1().left(int(sizeof record.satId) - 1);
  std::copy(id.begin(), id.end(), record.satId);
  record.x = s.x;
  record.y = s.y;
  record.z = s.z;
  record.clock = s.clock;
  // writeEpoch returns the number of records taken, or -1 for a skipped epoch. With one record, 0
  // (left out) and -1 both become -1 here.
  return writer.writeEpoch(week, seconds, std::vector<t_preciseRecord>{record}) == 1 ? 0 : -1;
}

// Lines of a file without their newlines; a last line without newline is
// kept with a trailing "<no newline>" so that a missing flush or newline
// shows in the comparison.
QStringList readLines(const QString& name) {
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly)) return {};
  // Latin-1 gives one character per byte, so string positions in the tests are columns of the
  // file.
  QStringList lines = QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'));
  // Text that ends in a newline splits into its lines plus one empty string, which is dropped. An
  // empty file therefore gives an empty list, the same as a file that cannot be opened.
  if (lines.last().isEmpty())
    lines.removeLast();
  else
    lines.last() += QStringLiteral("<no newline>");
  return lines;
}

// A missing or empty file gives an empty string, which also differs from "EOF"; tests that expect
// no "EOF" check the folder listing as well.
QString lastLine(const QString& name) {
  const QStringList lines = readLines(name);
  return lines.isEmpty() ? QString() : lines.last();
}

int countStartingWith(const QStringList& lines, const QString& start) {
  int n = 0;
  for (const QString& line : lines) n += line.startsWith(start) ? 1 : 0;
  return n;
}

// Sorted by name, so that the tests can compare the whole list with a fixed one.
QStringList filesIn(const QString& dir) {
  return QDir(dir).entryList(QDir::Files, QDir::Name);
}

// Reaches the protected naming of the base through a writer of either kind.
template <class Writer>
struct Probe : Writer {
  using Writer::Writer;
  // The base depends on the template parameter, so its members are found only through this->.
  QByteArray name() const { return this->fileName; }
  QDateTime boundary() const { return this->nextBoundary; }
  // Calls the naming directly, so that name and boundary can be checked without writing an epoch.
  void build(int week, const QDateTime& epoch) { this->buildFileName(week, epoch); }
  // The header alone, for an epoch that the sampling would skip.
  void headerOnly(const QString& name, const QDateTime& epoch) {
    // Puts its own file in place of the one the writer would name, and writes the header with an
    // empty list of records. The text is flushed before the file is dropped, so it can be read
    // when the call returns.
    this->file = std::make_unique<QFile>(name);
    this->file->open(QIODevice::WriteOnly);
    this->writeHeader(epoch, {});
    this->flushText();
    this->file.reset();
  }
};

using RinexProbe = Probe<zebRinex>;
using Sp3Probe = Probe<zebSP3>;

// Each test gets its own settings and an empty folder. The helpers hand out writers by pointer, so
// that a test can destroy one with reset() and then read what destruction leaves on disk.
class OutputFiles : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without a folder.
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  QString file(const QString& name) const { return dir.filePath(name); }
  std::unique_ptr<zebRinex> rinex(const QString& interval, int sampling = 0) const {
    return std::make_unique<zebRinex>("ZEB", ".clk", dir.path(), interval, sampling);
  }
  std::unique_ptr<zebSP3> sp3(const QString& interval, int sampling = 0) const {
    return std::make_unique<zebSP3>("ZEB", ".sp3", dir.path(), interval, sampling);
  }

  testsupport::TempSettings settings;
  QTemporaryDir dir;
};

// Checks naming and the next boundary together, since both come from the same slot. The name is
// made of the prefix, week, day digit, hour letter and the first minute of the slot; daily files
// stop after the day digit, and "1 hour" files after the letter.
TEST_F(OutputFiles, FileNameAndBoundaryTable) {
  const QDateTime saturday2348 = utc(2008, 7, 26, 23, 48);
  const QDateTime saturday2349 = utc(2008, 7, 26, 23, 49);
  const QDateTime saturday2350 = utc(2008, 7, 26, 23, 50);
  const QDateTime saturday2352 = utc(2008, 7, 26, 23, 52);
  const QDateTime sunday = utc(2008, 7, 27, 0, 0);
  struct Case {
    int week;
    double seconds;
    const char* interval;
    const char* name;
    QDateTime boundary;
  };
  // Saturday 23:47 has day digit 6 and hour letter X, the 24th. For "15 min" the slot starts at 47
  // / 15 * 15 = 45 and ends with the hour, which is Sunday 00:00. For "10 min" it runs from 40 to
  // 50. Text that is no known interval, even "1 hour " with a trailing blank, gives daily files.
  const Case cases[] = {
      {1489, kSat2347, "1 day", "ZEB14896.clk", sunday},
      {1489, kSat2347, "1 hour", "ZEB14896_X.clk", sunday},
      {1489, kSat2347, "30 min", "ZEB14896_X30.clk", sunday},
      {1489, kSat2347, "15 min", "ZEB14896_X45.clk", sunday},
      {1489, kSat2347, "10 min", "ZEB14896_X40.clk", saturday2350},
      {1489, kSat2347, "5 min", "ZEB14896_X45.clk", saturday2350},
      {1489, kSat2347, "2 min", "ZEB14896_X46.clk", saturday2348},
      {1489, kSat2347, "1 min", "ZEB14896_X47.clk", saturday2348},
      {1489, kSat2347, "", "ZEB14896.clk", sunday},
      {1489, kSat2347, "weekly", "ZEB14896.clk", sunday},
      {1489, kSat2347, "1 hour ", "ZEB14896.clk", sunday},
      // Minute counts that do not divide 60: slots from the full hour, the
      // last one shorter; unreadable or out-of-range counts: daily.
      {1489, kSat2347, "7 min", "ZEB14896_X42.clk", saturday2349},
      {1489, kSat2347 + 11 * 60, "7 min", "ZEB14896_X56.clk", sunday},
      {1489, kSat2347, "13 min", "ZEB14896_X39.clk", saturday2352},
      {1489, kSat2347, "45 min", "ZEB14896_X45.clk", sunday},
      {1489, kSat2347, "60 min", "ZEB14896_X00.clk", sunday},
      {1489, kSat2347, "15min", "ZEB14896_X45.clk", sunday},
      {1489, kSat2347, "0 min", "ZEB14896.clk", sunday},
      {1489, kSat2347, "-5 min", "ZEB14896.clk", sunday},
      {1489, kSat2347, "90 min", "ZEB14896.clk", sunday},
      {1489, kSat2347, "x min", "ZEB14896.clk", sunday},
      {1489, kSat2347, "min", "ZEB14896.clk", sunday},
      // Start of a week and of a day: hour letter A, day digit 0.
      {1490, 0.0, "1 min", "ZEB14900_A00.clk", utc(2008, 7, 27, 0, 1)},
      {1490, 59.5, "1 hour", "ZEB14900_A.clk", utc(2008, 7, 27, 1, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.interval) + " at " + std::to_string(c.seconds));
    RinexProbe probe("ZEB", ".clk", dir.path(), c.interval, 0);
    probe.build(c.week, fromGpsWeekSeconds(c.week, c.seconds));
    // The writer keeps the name as a full path in the file system's encoding, so the expected one
    // is encoded the same way.
    EXPECT_EQ(probe.name(), QFile::encodeName(file(c.name)));
    EXPECT_EQ(probe.boundary(), c.boundary);
  }
}

// A file that takes nothing (its name a link to /dev/full) counts each
// failed write for the metrics; the next day's good file counts none.
TEST_F(OutputFiles, FailedWritesAreCounted) {
  if (!QFileInfo::exists(QStringLiteral("/dev/full"))) GTEST_SKIP() << "no /dev/full";
  // The links carry the names of Saturday's daily files, so opening them succeeds and the failure
  // shows up when text is written.
  for (const char* name : {"ZEB14896.clk", "ZEB14896.sp3"})
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), file(QString::fromLatin1(name))));
  auto clock = rinex("1 day");
  auto orbit = sp3("1 day");
  for (const double seconds : {kSat2347, kSat2347 + 60.0}) {
    writeOne(*clock, 1489, seconds, "G02", kG02);
    writeOne(*orbit, 1489, seconds, "G02", kG02);
  }
  // Two epochs give two failures, although the first also carries the header: the count goes by
  // epoch, not by line.
  EXPECT_EQ(clock->writeFailures(), 2u);
  EXPECT_EQ(orbit->writeFailures(), 2u);
  // Sunday: a new file; the SP3 trailer of the old one fails as well.
  for (const double seconds : {0.0, 60.0}) {
    EXPECT_EQ(writeOne(*clock, 1490, seconds, "G02", kG02), 0);
    EXPECT_EQ(writeOne(*orbit, 1490, seconds, "G02", kG02), 0);
  }
  EXPECT_EQ(clock->writeFailures(), 2u);
  EXPECT_EQ(orbit->writeFailures(), 3u);
  // Shows that the writer went on with a real file after the failures of the day before.
  EXPECT_FALSE(readLines(file(QStringLiteral("ZEB14900.clk"))).isEmpty());
}

// Every interval rotates: minute epochs from Saturday 22:00 to Sunday 02:00
// land in the expected number of files, each with one header, none lost.
TEST_F(OutputFiles, EveryIntervalRotates) {
  // How many files the 240 epochs must give for an interval.
  struct Case {
    const char* interval;
    int files;
  };
  // Four hours are covered, so the number is four times the slots of an hour. "7 min" has nine
  // slots, the last from minute 56, hence 36 files; "13 min" has five, hence 20. The daily cases
  // give two files, Saturday's and Sunday's.
  const Case cases[] = {{"1 min", 240}, {"2 min", 120}, {"5 min", 48},  {"7 min", 36},
                        {"13 min", 20}, {"45 min", 8},  {"60 min", 4},  {"1 hour", 4},
                        {"1 day", 2},   {"0 min", 2},   {"abc min", 2}, {"", 2}};
  const int epochs = 240;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval);
    QTemporaryDir out;
    {
      zebRinex writer("ZEB", ".clk", out.path(), c.interval, 0);
      // The week stays 1489 throughout. From i = 120 on the seconds reach 604800 and more, so the
      // rotation into Sunday also depends on the carry into week 1490.
      for (int i = 0; i < epochs; ++i)
        EXPECT_EQ(writeOne(writer, 1489, 6 * 86400.0 + 22 * 3600.0 + 60.0 * i, "G02", kG02), 0);
    }
    const QStringList names = filesIn(out.path());
    EXPECT_EQ(names.size(), c.files);
    int records = 0;
    for (const QString& name : names) {
      const QStringList lines = readLines(out.filePath(name));
      // One version line per file shows that a header is written at each opening and not repeated
      // within a file.
      EXPECT_EQ(countStartingWith(lines, "     3.00"), 1) << name.toStdString();
      records += countStartingWith(lines, "AS ");
    }
    // The sum over the files shows that no epoch was lost or doubled at a rotation.
    EXPECT_EQ(records, epochs);
  }
  // The short last slot of a 7-minute hour: 49..55 and 56..59.
  QTemporaryDir out;
  {
    zebRinex writer("ZEB", ".clk", out.path(), "7 min", 0);
    // Minutes 42 to 61: seven epochs from 42, seven from 49, four from 56 and two after midnight.
    for (int m = 42; m < 62; ++m) writeOne(writer, 1489, 6 * 86400.0 + 22 * 3600.0 + 60.0 * m, "G02", kG02);
  }
  EXPECT_EQ(filesIn(out.path()),
            QStringList({"ZEB14896_W42.clk", "ZEB14896_W49.clk", "ZEB14896_W56.clk",
                         "ZEB14896_X00.clk"}));
  EXPECT_EQ(countStartingWith(readLines(out.filePath("ZEB14896_W49.clk")), "AS "), 7);
  EXPECT_EQ(countStartingWith(readLines(out.filePath("ZEB14896_W56.clk")), "AS "), 4);
}

// An epoch is taken when its second of the week is an exact multiple of the sampling; nothing is
// rounded.
TEST_F(OutputFiles, SamplingWithExactRemainder) {
  struct Case {
    int sampling;
    std::vector<double> seconds;
    std::vector<int> results;
  };
  // With 30 s, 36 leaves a remainder of 6 and is skipped, and 120.000001 is skipped although 120
  // is taken. Sampling 0 takes every epoch, and a negative sampling works like its absolute value.
  const Case cases[] = {
      {30, {36, 60, 90}, {-1, 0, 0}},
      {0, {36, 60, 90}, {0, 0, 0}},
      {30, {60.5, 120, 120.000001}, {-1, 0, -1}},
      {7, {7, 14, 15}, {0, 0, -1}},
      {-30, {30, 31}, {0, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sampling);
    QTemporaryDir out;
    zebRinex writer("ZEB", ".clk", out.path(), "1 day", c.sampling);
    int expectedRecords = 0;
    for (size_t i = 0; i < c.seconds.size(); ++i) {
      EXPECT_EQ(writeOne(writer, 1489, c.seconds[i], "G02", kG02), c.results[i]);
      expectedRecords += c.results[i] == 0 ? 1 : 0;
      // A skipped epoch opens nothing, even when no file is open yet.
      EXPECT_EQ(filesIn(out.path()).isEmpty(), expectedRecords == 0);
    }
    // Records in the file must match the accepted calls, so a call that reports a skip has written
    // nothing.
    EXPECT_EQ(countStartingWith(readLines(out.filePath("ZEB14890.clk")), "AS "), expectedRecords);
  }
}

// Sampling is decided before rotation, so an epoch that is not sampled neither closes the current
// file nor opens the next.
TEST_F(OutputFiles, SkippedEpochDoesNotRotate) {
  auto writer = sp3("1 min", 30);
  ASSERT_EQ(writeOne(*writer, 1490, 30, "G02", kG02), 0);
  ASSERT_EQ(writeOne(*writer, 1490, 75, "G02", kG02), -1);  // past the boundary at 60
  EXPECT_EQ(filesIn(dir.path()), QStringList{"ZEB14900_A00.sp3"});
  // A missing "EOF" shows that the file was not ended by the skipped epoch.
  EXPECT_NE(lastLine(file("ZEB14900_A00.sp3")), "EOF");
  // The first sampled epoch after the boundary does both at once: it ends the file of minute 0 and
  // opens the one of minute 1, in which second 90 lies.
  ASSERT_EQ(writeOne(*writer, 1490, 90, "G02", kG02), 0);
  EXPECT_EQ(lastLine(file("ZEB14900_A00.sp3")), "EOF");
  EXPECT_EQ(filesIn(dir.path()), QStringList({"ZEB14900_A00.sp3", "ZEB14900_A01.sp3"}));
}

// 23:59:55 -> 00:00:05 across a week, then a gap of days, then an epoch
// earlier than the current file's start.
TEST_F(OutputFiles, BoundarySequenceWithDailyFiles) {
  auto writer = sp3("1 day");
  // 604795 is Saturday 23:59:55, five seconds before the week ends.
  EXPECT_EQ(writeOne(*writer, 1489, 604795, "G02", kG02), 0);
  EXPECT_EQ(filesIn(dir.path()), QStringList{"ZEB14896.sp3"});
  EXPECT_EQ(writeOne(*writer, 1490, 5, "G02", kG02), 0);
  EXPECT_EQ(filesIn(dir.path()), QStringList({"ZEB14896.sp3", "ZEB14900.sp3"}));

  const QStringList saturday = readLines(file("ZEB14896.sp3"));
  // 22 header lines, an epoch line with its record, and the "EOF" added when Sunday's file was
  // opened.
  ASSERT_EQ(saturday.size(), 22 + 2 + 1);
  EXPECT_EQ(saturday.value(22), "*  2008 07 26 23 59 55.00000000");
  EXPECT_EQ(saturday.last(), "EOF");
  const QStringList sunday = readLines(file("ZEB14900.sp3"));
  // The header holds the first epoch written, 00:00:05, and not the start of the day.
  EXPECT_TRUE(sunday.value(0).startsWith("#aP2008 07 27 00 00  5.00000000"));
  EXPECT_EQ(sunday.value(22), "*  2008 07 27 00 00  5.00000000");

  // Monday and Tuesday are passed over without files of their own, as a file is opened for an
  // epoch and not for a boundary that goes by.
  EXPECT_EQ(writeOne(*writer, 1490, 3 * 86400.0 + 3600.0, "G02", kG02), 0);  // Wednesday 01:00
  // Tuesday lies before the start of the open file. Only reaching the next boundary rotates, so
  // this epoch goes into Wednesday's file, behind the later one.
  EXPECT_EQ(writeOne(*writer, 1490, 2 * 86400.0 + 82800.0, "G05", kG02), 0);  // Tuesday 23:00
  writer.reset();
  EXPECT_EQ(filesIn(dir.path()), QStringList({"ZEB14896.sp3", "ZEB14900.sp3", "ZEB14903.sp3"}));
  EXPECT_EQ(lastLine(file("ZEB14900.sp3")), "EOF");
  const QStringList wednesday = readLines(file("ZEB14903.sp3"));
  EXPECT_EQ(countStartingWith(wednesday, "#aP"), 1);
  EXPECT_EQ(wednesday.mid(22), QStringList({"*  2008 07 30 01 00  0.00000000",
                                            "PG02   9913.526202 -14009.502013  20043.508402    172.954389",
                                            "*  2008 07 29 23 00  0.00000000",
                                            "PG05   9913.526202 -14009.502013  20043.508402    172.954389"}));
}

// Seconds outside the week carry into the neighbouring week, for the name
// as well as for the record.
TEST_F(OutputFiles, SecondsOutsideTheWeekCarry) {
  struct Case {
    int week;
    double seconds;
    const char* name;
    const char* record;
  };
  // 604805 - 604800 = 5 s of the next week, and -5 s is Saturday 23:59:55 of the week before. For
  // -1e-12, adding a week's 604800 s rounds back to exactly 604800 in a double, so the epoch must
  // come out as the start of week 1490 and not as a 24th hour of Saturday.
  const Case cases[] = {
      {1489, 604805, "ZEB14900.clk", "AS G02  2008 07 27 00 00  5.000000  1    1.729543890000e-04"},
      {1490, -1e-12, "ZEB14900.clk", "AS G02  2008 07 27 00 00  0.000000  1    1.729543890000e-04"},
      {1491, -5, "ZEB14906.clk", "AS G02  2008 08 02 23 59 55.000000  1    1.729543890000e-04"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.seconds));
    QTemporaryDir out;
    // The temporary writer is gone at the end of the statement, so the file is complete when it is
    // read below.
    EXPECT_EQ(writeOne(zebRinex("ZEB", ".clk", out.path(), "1 day", 0), c.week, c.seconds, "G02", kG02), 0);
    EXPECT_EQ(filesIn(out.path()), QStringList{c.name});
    // Index 4 is the first line after the four header lines; value() gives an empty string where
    // the file is too short.
    EXPECT_EQ(readLines(out.filePath(c.name)).value(4), c.record);
  }
}

// Epochs that cannot be turned into a date are refused with -1 before any file is opened.
TEST_F(OutputFiles, UnusableEpochsAreSkipped) {
  struct Case {
    int week;
    double seconds;
  };
  // Besides values that are not finite, the table holds times before week 0, a week too large, and
  // seconds too large to count in weeks. The last two rows would overflow an int if the extra week
  // were simply added to or taken from the week number.
  const Case cases[] = {{1489, kNaN},
                        {1489, kInf},
                        {1489, -kInf},
                        {1489, 1e300},
                        {1489, -1e300},
                        {-5, 0},
                        {0, -1},
                        {10000, 0},
                        {std::numeric_limits<int>::max(), 604800},
                        {std::numeric_limits<int>::min(), -604800}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.week) + " " + std::to_string(c.seconds));
    EXPECT_EQ(writeOne(*rinex("1 min"), c.week, c.seconds, "G02", kG02), -1);
    EXPECT_EQ(writeOne(*sp3("1 min"), c.week, c.seconds, "G02", kG02), -1);
  }
  EXPECT_TRUE(filesIn(dir.path()).isEmpty());
}

// Compares whole lines, so a shifted column fails as clearly as a wrong value. The header labels
// start in column 61.
TEST_F(OutputFiles, RinexHeaderToTheColumn) {
  writeOne(*rinex("1 day"), kExampleWeek, kExampleSeconds, "G02", kG02);
  const QStringList lines = readLines(file("ZEB15056.clk"));
  // Four header lines and one record.
  ASSERT_EQ(lines.size(), 5);
  EXPECT_EQ(lines[0], "     3.00           C                                       RINEX VERSION / TYPE");
  EXPECT_EQ(lines[1], "ZEB                                     20081115 230940     PGM / RUN BY / DATE");
  EXPECT_EQ(lines[2], "     1    AS                                                # / TYPES OF DATA");
  EXPECT_EQ(lines[3], "                                                            END OF HEADER");
  EXPECT_EQ(lines[4], "AS G02  2008 11 15 23 09 40.000000  1    1.729543890000e-04");
}

// Clock values at the edges of the field and of the accepted range, together with epochs that
// carry into the next minute.
TEST_F(OutputFiles, RinexRecordsToTheColumn) {
  struct Case {
    const char* sat;
    double seconds;
    double clock;  // [s]
    const char* line;
  };
  // Adding 20.25 s to 23:09:40 gives 23:10:00.25, so the minute must change as well. The clock
  // -1e-120 would need a three-digit exponent and is written as zero without a sign.
  // 0.998999999999 is still accepted, while 0.999999999999 is refused below.
  const Case cases[] = {
      {"G02", kExampleSeconds, 0.000172954389,
       "AS G02  2008 11 15 23 09 40.000000  1    1.729543890000e-04"},
      {"R04", kExampleSeconds, -0.000233598390,
       "AS R04  2008 11 15 23 09 40.000000  1   -2.335983900000e-04"},
      {"G31", kExampleSeconds + 19.5, 0.0,
       "AS G31  2008 11 15 23 09 59.500000  1    0.000000000000e+00"},
      {"R24", kExampleSeconds + 20.25, 0.998999999999,
       "AS R24  2008 11 15 23 10  0.250000  1    9.989999999990e-01"},
      {"G01", kExampleSeconds + 21, -0.998999999999,
       "AS G01  2008 11 15 23 10  1.000000  1   -9.989999999990e-01"},
      {"G04", kExampleSeconds + 23, -1e-120,
       "AS G04  2008 11 15 23 10  3.000000  1    0.000000000000e+00"},
  };
  auto writer = rinex("1 day");
  for (const Case& c : cases)
    EXPECT_EQ(writeOne(*writer, kExampleWeek, c.seconds, c.sat, state(0, 0, 0, c.clock)), 0);
  // Clocks that the field cannot hold, and the SP3 "no value" clock
  // (999999.999999 us), are left out.
  for (const double clock : {kNaN, kInf, -kInf, 1e100, -5e200, 0.999999999999, -0.999999999999,
                             12345.678})
    EXPECT_EQ(writeOne(*writer, kExampleWeek, kExampleSeconds + 30, "G09", state(0, 0, 0, clock)), -1);
  writer.reset();
  // Without the four header lines only the accepted records should remain; a line for one of the
  // refused clocks would change the count.
  const QStringList records = readLines(file("ZEB15056.clk")).mid(4);
  ASSERT_EQ(records.size(), static_cast<int>(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].sat);
    EXPECT_EQ(records[i], cases[i].line);
    // The clock takes 19 columns from column 41, so a record ends at column 59.
    EXPECT_EQ(records[i].size(), 59);
  }
}

// The header is checked line by line for two samplings, which may change nothing but the interval
// in its second line.
TEST_F(OutputFiles, Sp3HeaderToTheColumn) {
  // 601780 leaves a remainder of 280 when divided by 300, so a normal write at this sampling would
  // skip the epoch; the probe writes the header directly instead.
  Sp3Probe("ZEB", ".sp3", dir.path(), "1 day", 300)
      .headerOnly(file("header.sp3"), fromGpsWeekSeconds(kExampleWeek, kExampleSeconds));
  writeOne(*sp3("1 day", 20), kExampleWeek, kExampleSeconds, "G02", kG02);
  const QStringList header300 = readLines(file("header.sp3"));
  ASSERT_EQ(header300.size(), 22);
  // The second line holds week, second of the week, sampling, the Modified Julian Date and the
  // fraction of the day: 83380 / 86400 = 0.9650462962963.
  EXPECT_EQ(header300.mid(0, 2),
            QStringList({"#aP2008 11 15 23 09 40.00000000      96 ORBIT IGS05 HLM  IGS",
                         "## 1505 601780.00000000   300.00000000 54785 0.9650462962963"}));
  const QStringList lines = readLines(file("ZEB15056.sp3"));
  // Comment lines are padded with blanks to the same 60 columns as the rest.
  const QString blankComment = "/*" + QString(58, ' ');
  const QStringList header = {
      "#aP2008 11 15 23 09 40.00000000      96 ORBIT IGS05 HLM  IGS",
      "## 1505 601780.00000000    20.00000000 54785 0.9650462962963",
      "+   32   G01G02G03G04G05G06G07G08G09G10G11G12G13G14G15G16G17",
      "+        G18G19G20G21G22G23G24G25G26G27G28G29G30G31G32  0  0",
      "+          0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0",
      "+          0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0",
      "+          0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0",
      "++         0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0",
      "++         0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0",
      "++         0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0",
      "++         0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0",
      "++         0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0",
      "%c cc cc ccc ccc cccc cccc cccc cccc ccccc ccccc ccccc ccccc",
      "%c cc cc ccc ccc cccc cccc cccc cccc ccccc ccccc ccccc ccccc",
      "%f  0.0000000  0.000000000  0.00000000000  0.000000000000000",
      "%f  0.0000000  0.000000000  0.00000000000  0.000000000000000",
      "%i    0    0    0    0      0      0      0      0         0",
      "%i    0    0    0    0      0      0      0      0         0",
      blankComment, blankComment, blankComment, blankComment};
  // The 22 header lines are followed by one epoch line and one record; 601780 is a multiple of 20,
  // so this epoch is sampled.
  ASSERT_EQ(lines.size(), 24);
  EXPECT_EQ(lines.mid(0, 22), header);
  EXPECT_EQ(header300.mid(2), header.mid(2));
  for (const QString& line : lines.mid(0, 22)) EXPECT_EQ(line.size(), 60) << line.toStdString();
  EXPECT_EQ(lines[22], "*  2008 11 15 23 09 40.00000000");
  EXPECT_EQ(lines[23], "PG02   9913.526202 -14009.502013  20043.508402    172.954389");

  // Every epoch (sampling 0) and a fraction of a second in the first epoch.
  writeOne(*sp3("1 day", 0), kExampleWeek, kExampleSeconds + 0.25, "G02", kG02);
  // The new writer has the same file name and fileAppend is not set, so the earlier file was
  // replaced and its first lines are new.
  EXPECT_EQ(readLines(file("ZEB15056.sp3")).mid(0, 2),
            QStringList({"#aP2008 11 15 23 09 40.25000000      96 ORBIT IGS05 HLM  IGS",
                         "## 1505 601780.25000000     0.00000000 54785 0.9650491898148"}));
}

// Positions are written in km and clocks in microseconds, each in 14 columns with six decimals.
// The cases reach both ends of that width.
TEST_F(OutputFiles, Sp3RecordsToTheColumn) {
  struct Case {
    const char* sat;
    State state;
    const char* line;
  };
  // -123456789.012 m becomes -123456.789012, which fills its 14 columns and so touches the
  // satellite name. 1e13 m would need 18 columns, and 20 s is 20000000.000000 microseconds with
  // 15, so both become markers. A bad value replaces its own field only: R01 keeps its y of
  // 1.000000.
  const Case cases[] = {
      {"G02", kG02, "PG02   9913.526202 -14009.502013  20043.508402    172.954389"},
      {"R04", state(9918187.580, 23513478.040, 319847.487, 0.000151558351),
       "PR04   9918.187580  23513.478040    319.847487    151.558351"},
      {"R21", state(-123456789.012, 123456789.012, -42164169.5, 0.999999999999),
       "PR21-123456.789012 123456.789012 -42164.169500 999999.999999"},
      {"G32", state(-0.0004, 9999999500.0, -999999999.999, -0.999999999999),
       "PG32     -0.0000009999999.500000-999999.999999-999999.999999"},
      // Values that do not fit 14 columns, or are not numbers, become the
      // format's markers: position 0.000000, clock 999999.999999.
      {"G07", state(1e13, -1e10, kNaN, 20.0),
       "PG07      0.000000      0.000000      0.000000 999999.999999"},
      {"R01", state(kInf, 1000.0, -kInf, kNaN),
       "PR01      0.000000      1.000000      0.000000 999999.999999"},
  };
  auto writer = sp3("1 day");
  for (const Case& c : cases) EXPECT_EQ(writeOne(*writer, kExampleWeek, kExampleSeconds, c.sat, c.state), 0);
  writer.reset();
  const QStringList lines = readLines(file("ZEB15056.sp3"));
  // All cases share one epoch, so a single epoch line precedes the records.
  ASSERT_EQ(lines.size(), 22 + 1 + static_cast<int>(std::size(cases)));
  EXPECT_EQ(lines[22], "*  2008 11 15 23 09 40.00000000");
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].sat);
    EXPECT_EQ(lines[23 + i], cases[i].line);
    EXPECT_EQ(lines[23 + i].size(), 60);
  }
}

// An epoch line is written when the epoch differs from that of the record before it.
TEST_F(OutputFiles, Sp3EpochLineForEachNewEpoch) {
  auto writer = sp3("1 day");
  writeOne(*writer, kExampleWeek, kExampleSeconds, "G02", kG02);
  writeOne(*writer, kExampleWeek, kExampleSeconds, "R04", kG02);
  writeOne(*writer, kExampleWeek, kExampleSeconds + 0.5, "G02", kG02);
  writeOne(*writer, kExampleWeek, kExampleSeconds + 0.5, "R04", kG02);
  // Going back to the first epoch writes its line again: the comparison is with the last epoch,
  // not with all epochs already in the file.
  writeOne(*writer, kExampleWeek, kExampleSeconds, "G02", kG02);
  const QStringList lines = readLines(file("ZEB15056.sp3")).mid(22);
  QStringList kinds;
  // Four characters are enough to tell an epoch line ("*  " and the first digit of the year) from
  // a record with its satellite.
  for (const QString& line : lines) kinds << line.left(4);
  ASSERT_EQ(kinds, QStringList({"*  2", "PG02", "PR04", "*  2", "PG02", "PR04", "*  2", "PG02"}));
  EXPECT_EQ(lines[3], "*  2008 11 15 23 09 40.50000000");
}

// A process-wide locale with a decimal comma, digit grouping or other digits
// must not reach the files.
TEST_F(OutputFiles, LinesIgnoreTheGlobalLocale) {
  struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
  };
  // The new locale object owns the facet and deletes it; the old global locale is kept so that it
  // can be put back.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));  // other digits
  writeOne(*rinex("1 day"), kExampleWeek, kExampleSeconds, "G02", kG02);
  writeOne(*sp3("1 day", 20), kExampleWeek, kExampleSeconds, "G02", kG02);
  // Both defaults are put back before the checks, so the comparisons and the tests that follow run
  // with plain number formats.
  QLocale::setDefault(QLocale::c());
  std::locale::global(previous);
  EXPECT_EQ(lastLine(file("ZEB15056.clk")), "AS G02  2008 11 15 23 09 40.000000  1    1.729543890000e-04");
  const QStringList orbits = readLines(file("ZEB15056.sp3"));
  EXPECT_EQ(orbits.value(1), "## 1505 601780.00000000    20.00000000 54785 0.9650462962963");
  EXPECT_EQ(orbits.value(23), "PG02   9913.526202 -14009.502013  20043.508402    172.954389");
}

// Every record is on disk as soon as write returns; a boundary ends an SP3
// file with "EOF", destruction does not.
TEST_F(OutputFiles, FlushedAtOnceAndEofOnlyAtBoundary) {
  auto writer = sp3("1 min");
  writeOne(*writer, 1490, 10, "G02", kG02);
  writeOne(*writer, 1490, 10, "R04", kG02);
  // Read while the writer is still open: 22 header lines, one epoch line and two records must
  // already be on disk.
  QStringList first = readLines(file("ZEB14900_A00.sp3"));
  ASSERT_EQ(first.size(), 25);
  EXPECT_EQ(first.last().left(4), "PR04");

  // Second 60 is the boundary itself and belongs to the new file.
  writeOne(*writer, 1490, 60, "G02", kG02);
  EXPECT_EQ(lastLine(file("ZEB14900_A00.sp3")), "EOF");
  EXPECT_EQ(readLines(file("ZEB14900_A01.sp3")).size(), 24);
  writer.reset();
  const QStringList second = readLines(file("ZEB14900_A01.sp3"));
  // Still 24 lines after destruction: without an "EOF", a later run can go on in this file.
  ASSERT_EQ(second.size(), 24);
  EXPECT_EQ(second.last().left(4), "PG02");

  auto clocks = rinex("1 min");
  writeOne(*clocks, 1490, 10, "G02", kG02);
  EXPECT_EQ(readLines(file("ZEB14900_A00.clk")).size(), 5);
}

// A second run continues the file of the same interval only with
// fileAppend 2; otherwise it recreates it with a header.
TEST_F(OutputFiles, AppendOnRestart) {
  // One restart: the stored fileAppend value, whether an earlier run left a file, and whether the
  // second run should continue it.
  struct Case {
    QVariant fileAppend;  // invalid: key absent
    bool firstRun;
    bool continued;
  };
  // The value 2 continues a file; 0, 1, text and a missing key recreate it. In the last case there
  // is nothing to continue, so a header is due in spite of the 2.
  const Case cases[] = {{2, true, true},       {0, true, false}, {1, true, false},
                        {"yes", true, false},  {QVariant(), true, false},
                        {2, false, false}};
  using Factory = std::function<std::unique_ptr<zeboutf>(const QString&)>;
  // What tells the two formats apart in this test: the file name, how headers and records start,
  // and how to make a new writer for a run.
  struct Kind {
    const char* name;
    const char* fileName;
    const char* headerStart;
    const char* recordStart;
    Factory make;
  };
  const Kind kinds[] = {
      {"clk", "ZEB14900_A.clk", "     3.00", "AS ",
       [](const QString& p) { return std::make_unique<zebRinex>("ZEB", ".clk", p, "1 hour", 0); }},
      {"sp3", "ZEB14900_A.sp3", "#aP", "P",
       [](const QString& p) { return std::make_unique<zebSP3>("ZEB", ".sp3", p, "1 hour", 0); }},
  };
  for (const Kind& kind : kinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind.name) + " fileAppend " + c.fileAppend.toString().toStdString() +
                   (c.firstRun ? "" : " no file"));
      QTemporaryDir out;
      testsupport::TempSettings store;
      // An invalid value leaves the key out of the settings, which tests the default.
      if (c.fileAppend.isValid()) store.set("fileAppend", c.fileAppend);
      if (c.firstRun) {
        // The writer of the first run is destroyed at the end of this block, so the next one has
        // to find the file on disk.
        auto run = kind.make(out.path());
        writeOne(*run, 1490, 60, "G02", kG02);
        writeOne(*run, 1490, 60, "G05", kG02);
      }
      // Second 120 lies in the same hour as the first run, so both runs use the same file name.
      writeOne(*kind.make(out.path()), 1490, 120, "G02", kG02);
      const QStringList lines = readLines(out.filePath(kind.fileName));
      EXPECT_EQ(countStartingWith(lines, kind.headerStart), 1);
      EXPECT_TRUE(lines.value(0).startsWith(kind.headerStart));
      // A continued file holds the two records of the first run and the new one; a recreated file
      // holds the new one alone.
      EXPECT_EQ(countStartingWith(lines, kind.recordStart), c.continued ? 3 : 1);
      if (kind.name == std::string("sp3")) {  // the new run starts with an epoch line
        EXPECT_EQ(countStartingWith(lines, "*  "), c.continued ? 2 : 1);
      }
    }
  }
}

// The setting is changed while a writer is open, and the next rotation must already follow it.
TEST_F(OutputFiles, FileAppendReadAtEachOpening) {
  settings.set("fileAppend", 0);
  {
    // A file under the name of the second minute exists beforehand; its one line shows later
    // whether the writer kept or replaced it.
    QFile previous(file("ZEB14900_A01.sp3"));
    ASSERT_TRUE(previous.open(QIODevice::WriteOnly));
    previous.write("kept\n");
  }
  auto writer = sp3("1 min");
  writeOne(*writer, 1490, 0, "G02", kG02);
  settings.set("fileAppend", 2);
  writeOne(*writer, 1490, 60, "G02", kG02);
  writer.reset();
  EXPECT_EQ(readLines(file("ZEB14900_A00.sp3")).value(0).left(3), "#aP");
  // The old line is still first and no SP3 header was added after it, but the epoch line is
  // written even though the file is continued.
  EXPECT_EQ(readLines(file("ZEB14900_A01.sp3")),
            QStringList({"kept", "*  2008 07 27 00 01  0.00000000",
                         "PG02   9913.526202 -14009.502013  20043.508402    172.954389"}));
}

// Environment variables in the output path are replaced, and the separator before the file name is
// added only where it is missing.
TEST_F(OutputFiles, PathVariablesAndSeparator) {
  qputenv("ZEB_OUTPUT_TEST_DIR", dir.path().toLocal8Bit());
  qunsetenv("ZEB_OUTPUT_TEST_UNSET");
  const QString expected = dir.path() + "/ZEB14896_X.clk";
  // Five spellings of the same folder. The unset variable in the last one is replaced by nothing,
  // which leaves a path that ends in a slash.
  const QString paths[] = {"${ZEB_OUTPUT_TEST_DIR}", "${ZEB_OUTPUT_TEST_DIR}/", dir.path(),
                           dir.path() + "/", dir.path() + "/${ZEB_OUTPUT_TEST_UNSET}"};
  for (const QString& path : paths) {
    SCOPED_TRACE(path.toStdString());
    // Removes the file of the previous round, so that its existence below is the work of this
    // writer.
    QFile::remove(expected);
    RinexProbe writer("ZEB", ".clk", path, "1 hour", 0);
    EXPECT_EQ(writeOne(writer, 1489, kSat2347, "G02", kG02), 0);
    EXPECT_EQ(writer.name(), QFile::encodeName(expected));
    EXPECT_TRUE(QFileInfo::exists(expected));
  }
  qunsetenv("ZEB_OUTPUT_TEST_DIR");
}

// A directory that is missing (or is a plain file) loses records silently
// until the next boundary; then the next name is tried.
TEST_F(OutputFiles, UnopenableFileRetriedAtNextBoundary) {
  // Two kinds of unusable folder: one that can be created later, and a plain file that stays in
  // the way.
  const QString missing = file("later");
  const QString plainFile = file("plain");
  {
    QFile f(plainFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  for (const QString& path : {missing, plainFile}) {
    SCOPED_TRACE(path.toStdString());
    zebRinex clocks("ZEB", ".clk", path, "1 min", 0);
    zebSP3 orbits("ZEB", ".sp3", path, "1 min", 0);
    // The base class is enough here, as both formats share writeEpoch and the handling of files.
    for (zeboutf* writer : std::initializer_list<zeboutf*>{&clocks, &orbits}) {
      // The call reports success although no file could be opened: 0 says that the record was
      // accepted, not that it is on disk.
      EXPECT_EQ(writeOne(*writer, 1490, 0, "G02", kG02), 0);
      EXPECT_EQ(writeOne(*writer, 1490, 30, "G02", kG02), 0);
    }
    if (path == missing) {
      // The folder appears within the first minute, so the two writes below show that the same
      // slot is not tried again.
      ASSERT_TRUE(QDir().mkpath(missing));
    }
    for (zeboutf* writer : std::initializer_list<zeboutf*>{&clocks, &orbits}) {
      EXPECT_EQ(writeOne(*writer, 1490, 40, "G02", kG02), 0);  // same slot: still lost
      EXPECT_EQ(writeOne(*writer, 1490, 60, "G02", kG02), 0);  // next slot: opened
    }
  }
  // Files for the second minute only: what was written in the first minute is lost and not caught
  // up.
  EXPECT_EQ(filesIn(missing), QStringList({"ZEB14900_A01.clk", "ZEB14900_A01.sp3"}));
  EXPECT_EQ(readLines(missing + "/ZEB14900_A01.clk").size(), 5);
  EXPECT_EQ(readLines(missing + "/ZEB14900_A01.sp3").size(), 24);
  // The plain file was neither replaced nor written to.
  EXPECT_EQ(QFileInfo(plainFile).size(), 0);
}

// A record for tests that pass a whole epoch to writeEpoch, where writeOne would send one
// satellite at a time.
t_preciseRecord record(const char* satId, const State& v) {
  t_preciseRecord r{};
  std::memcpy(r.satId, satId, strnlen(satId, sizeof r.satId - 1));  // the rest stays NUL
  r.x = v.x;
  r.y = v.y;
  r.z = v.z;
  r.clock = v.clock;
  return r;
}

// The file without the satellite list of an SP3 header (lines "+ "), which
// a per-satellite call opens knowing one satellite only.
QByteArray fileBytes(const QString& name) {
  QFile f(name);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QByteArray bytes;
  while (!f.atEnd()) {
    const QByteArray line = f.readLine();
    // The accuracy lines start with "++" and so stay in the comparison. Line ends are kept too, so
    // a missing newline shows.
    if (!line.startsWith("+ ")) bytes += line;
  }
  return bytes;
}

// A whole epoch in one call gives the bytes of one call per satellite in the
// same order, in every file of a run across rotations, with records that are
// left out or replaced by markers; and the file holds only whole lines after
// each epoch, while the writer is still open.
TEST_F(OutputFiles, EpochCallEqualsCallsPerSatellite) {
  const State e11 = state(-7196420.118, 13864128.511, 25082236.335, -0.000612345678);
  const State r04 = state(9918187.580, 23513478.040, 319847.487, 0.000151558351);
  struct Epoch {
    double seconds;
    std::vector<std::pair<const char*, State>> sats;
  };
  // The epochs fall into four minute files, starting at 0, 60, 120 and 3600 s. The last row has a
  // satellite twice and must come out twice in both ways of writing.
  const std::vector<Epoch> epochs = {
      {0, {{"G02", kG02}, {"R04", r04}, {"E11", e11}}},
      {30, {{"E11", e11}, {"G09", state(0, 0, 0, kNaN)}, {"G02", kG02}}},  // clock left out
      {60, {{"G07", state(1e13, -1e10, kNaN, 20.0)}, {"E36", e11}}},        // markers; rotation
      {90, {}},                                                                // nothing at all
      {95, {{"G02", kG02}}},                                                    // not sampled at 30 s
      {120, {{"R04", state(0, 0, 0, 0.999999999999)}}},  // opens a file without any AS record
      {3600, {{"E01", e11}, {"E01", e11}, {"G32", kG02}}},
  };
  const std::pair<const char*, int> kinds[] = {{"clk", 0}, {"sp3", 0}, {"clk", 30}, {"sp3", 30}};
  for (const auto& [kind, sampling] : kinds) {
    SCOPED_TRACE(std::string(kind) + " sampling " + std::to_string(sampling));
    QTemporaryDir perSat;
    QTemporaryDir perEpoch;
    // The two names are copied by initializers because a structured binding cannot be captured
    // directly before C++20. Making kind a std::string also lets == compare the text and not the
    // pointers.
    const auto make = [kind = std::string(kind), sampling = sampling](const QString& path)
        -> std::unique_ptr<zeboutf> {
      if (kind == "clk") return std::make_unique<zebRinex>("ZEB", ".clk", path, "1 min", sampling);
      return std::make_unique<zebSP3>("ZEB", ".sp3", path, "1 min", sampling);
    };
    auto single = make(perSat.path());
    auto whole = make(perEpoch.path());
    for (const Epoch& e : epochs) {
      SCOPED_TRACE(e.seconds);
      std::vector<t_preciseRecord> records;
      int accepted = 0;
      bool skipped = false;
      for (const auto& [id, v] : e.sats) {
        records.push_back(record(id, v));
        const int r = writeOne(*single, 1490, e.seconds, id, v);
        accepted += r == 0 ? 1 : 0;
        // Repeats the sampling rule outside the writer. It is set inside the loop, so an epoch
        // without satellites does not count as skipped and its expected result is 0.
        skipped = skipped || (sampling != 0 && std::fmod(e.seconds, sampling) != 0);
      }
      const int written = whole->writeEpoch(1490, e.seconds, records);
      // At 30 s the clock writer accepts two of the three records, as G09 has no usable clock,
      // while the SP3 writer takes all three and writes a marker.
      EXPECT_EQ(written, skipped ? -1 : accepted);
      EXPECT_EQ(filesIn(perEpoch.path()), filesIn(perSat.path()));
      for (const QString& name : filesIn(perSat.path())) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray bytes = fileBytes(perEpoch.filePath(name));
        // Compared after each epoch with both writers open, so a difference shows at the epoch
        // that caused it.
        EXPECT_EQ(bytes.toStdString(), fileBytes(perSat.filePath(name)).toStdString());
        EXPECT_TRUE(bytes.isEmpty() || bytes.endsWith('\n'));
      }
    }
    // Compared once more after destruction, in case closing the files adds or loses text.
    single.reset();
    whole.reset();
    EXPECT_GE(filesIn(perSat.path()).size(), 3);
    for (const QString& name : filesIn(perSat.path()))
      EXPECT_EQ(fileBytes(perEpoch.filePath(name)).toStdString(),
                fileBytes(perSat.filePath(name)).toStdString())
          << name.toStdString();
  }
}

// An epoch without records returns 0, which differs from the -1 of an epoch that is refused, and
// touches no file.
TEST_F(OutputFiles, EmptyEpochOpensNothing) {
  auto clocks = rinex("1 min");
  auto orbits = sp3("1 min");
  EXPECT_EQ(clocks->writeEpoch(1490, 10, {}), 0);
  EXPECT_EQ(orbits->writeEpoch(1490, 10, {}), 0);
  EXPECT_TRUE(filesIn(dir.path()).isEmpty());
  EXPECT_EQ(orbits->writeEpoch(1490, 20, {record("G02", kG02)}), 1);
  EXPECT_EQ(orbits->writeEpoch(1490, 70, {}), 0);  // past the boundary: no rotation
  EXPECT_EQ(filesIn(dir.path()), QStringList{"ZEB14900_A00.sp3"});
  EXPECT_NE(lastLine(file("ZEB14900_A00.sp3")), "EOF");
  // The time is at fault here and not the list: a usable record with an unusable epoch gives -1.
  EXPECT_EQ(orbits->writeEpoch(kExampleWeek, kNaN, {record("G02", kG02)}), -1);
}

// Galileo records keep every column of the GPS and GLONASS ones.
TEST_F(OutputFiles, GalileoRecordsToTheColumn) {
  const State e11 = state(-7196420.118, 13864128.511, 25082236.335, -0.000612345678);
  // The writer is a temporary, so both records must go in one call; a second writer would recreate
  // the file.
  rinex("1 day")->writeEpoch(kExampleWeek, kExampleSeconds,
                             {record("E11", e11), record("E05", state(0, 0, 0, 1.5e-3))});
  sp3("1 day")->writeEpoch(kExampleWeek, kExampleSeconds, {record("E11", e11)});
  const QStringList clocks = readLines(file("ZEB15056.clk"));
  ASSERT_EQ(clocks.size(), 6);
  EXPECT_EQ(clocks[4], "AS E11  2008 11 15 23 09 40.000000  1   -6.123456780000e-04");
  EXPECT_EQ(clocks[5], "AS E05  2008 11 15 23 09 40.000000  1    1.500000000000e-03");
  const QStringList orbits = readLines(file("ZEB15056.sp3"));
  ASSERT_EQ(orbits.size(), 24);
  // Metres become km and seconds microseconds: -0.000612345678 s is written as -612.345678.
  EXPECT_EQ(orbits[23], "PE11  -7196.420118  13864.128511  25082.236335   -612.345678");
}

// The SP3 header lists G01 to G32 and then the Galileo satellites of the
// epoch that opens the file, in number order and once each; a file opened
// by an epoch without Galileo keeps the GPS-only list. Lines 3 to 7 keep
// their 60 columns.
TEST_F(OutputFiles, Sp3HeaderListsGalileoOfTheOpeningEpoch) {
  // A list line holds 17 satellites. The 32 GPS numbers fill the first line and 15 places of the
  // second, which leaves two before the third line begins.
  const QString gps1 = "G01G02G03G04G05G06G07G08G09G10G11G12G13G14G15G16G17";
  const QString gps2 = "G18G19G20G21G22G23G24G25G26G27G28G29G30G31G32";
  const QString zeros = "  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0";
  std::vector<t_preciseRecord> all36;
  // Added from E36 down to E01, so the header can be right only if the writer sorts them itself.
  for (int n = 36; n >= 1; --n) all36.push_back(record(QStringLiteral("E%1").arg(n, 2, 10, QLatin1Char('0')).toLatin1(), kG02));
  struct Case {
    const char* what;
    std::vector<t_preciseRecord> sats;
    QStringList list;  // lines 3 to 7
  };
  // In the second case E02 and E11 make 32 + 2 = 34; the repeated E11, E37, E00 and R04 add
  // nothing. With all 36 the count is 68, exactly four full lines of 17, so the fifth keeps its
  // zeros.
  const Case cases[] = {
      {"GPS and GLONASS only",
       {record("G02", kG02), record("R04", kG02)},
       {"+   32   " + gps1, "+        " + gps2 + "  0  0", "+        " + zeros, "+        " + zeros,
        "+        " + zeros}},
      {"Galileo unordered, twice, and not a Galileo number",
       {record("E11", kG02), record("G02", kG02), record("E02", kG02), record("E11", kG02),
        record("E37", kG02), record("E00", kG02), record("R04", kG02)},
       {"+   34   " + gps1, "+        " + gps2 + "E02E11", "+        " + zeros, "+        " + zeros,
        "+        " + zeros}},
      {"all 36 Galileo numbers",
       all36,
       {"+   68   " + gps1, "+        " + gps2 + "E01E02",
        "+        E03E04E05E06E07E08E09E10E11E12E13E14E15E16E17E18E19",
        "+        E20E21E22E23E24E25E26E27E28E29E30E31E32E33E34E35E36", "+        " + zeros}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir out;
    {
      zebSP3 writer("ZEB", ".sp3", out.path(), "1 day", 0);
      // Satellites that the header does not list are still accepted as records, the repeated one
      // included.
      ASSERT_EQ(writer.writeEpoch(kExampleWeek, kExampleSeconds, c.sats), int(c.sats.size()));
      // A satellite first seen later is not added: the header is on disk.
      writer.writeEpoch(kExampleWeek, kExampleSeconds + 1, {record("E30", kG02)});
    }
    const QStringList lines = readLines(out.filePath("ZEB15056.sp3"));
    ASSERT_GE(lines.size(), 22);
    EXPECT_EQ(lines.mid(2, 5), c.list);
    for (const QString& line : lines.mid(0, 22)) EXPECT_EQ(line.size(), 60) << line.toStdString();
    // The accuracy lines stay at five zero lines, however many satellites are listed.
    EXPECT_EQ(countStartingWith(lines, "++         0"), 5);
  }
}

// Two hours of a real SP3 product pass through both writers unchanged: the
// P records equal the input to the character, the clocks within 1e-12 s.
TEST_F(OutputFiles, RealProductRoundTrip) {
  const QString data = testsupport::dataDir();
  if (data.isEmpty()) {
    GTEST_SKIP() << "no real data (set ZEB_TEST_DATA)";
  }
  QFile product(data + "/2023-001/COD0OPSFIN_20230010000_01D_05M_ORB.SP3");
  if (!product.open(QIODevice::ReadOnly)) {
    GTEST_SKIP() << "SP3 product of 2023-001 missing";
  }

  struct Record {
    int week;
    double seconds;
    QString line;  // columns 1-60 of the input P record
    double clock;  // [s]
  };
  std::vector<Record> input;
  // These keep the time of the latest epoch line, which applies to the records that follow it.
  int week = 0;
  double seconds = 0;
  while (!product.atEnd()) {
    const QString line = QString::fromLatin1(product.readLine()).trimmed();
    if (line.startsWith("*  ")) {
      const QStringList f = line.mid(1).split(' ', Qt::SkipEmptyParts);
      ASSERT_EQ(f.size(), 6);
      calendarToGpsWeekSeconds(f[0].toInt(), f[1].toInt(), f[2].toInt(), f[3].toInt(),
                               f[4].toInt(), f[5].toDouble(), week, seconds);
      // Two hours of the day are enough: epochs every five minutes from 00:00 to 01:55. The check
      // comes before any record of the 02:00 epoch is read.
      if (seconds >= 7200) break;
    } else if (line.startsWith("PG") || line.startsWith("PR")) {
      // The line is cut to 60 columns, the width the writer produces. The clock is in columns 47
      // to 60, in microseconds.
      input.push_back({week, seconds, line.left(60), line.mid(46, 14).toDouble() * 1e-6});
    }
  }
  // Guards against a product that was read but gave hardly any records, for which the comparisons
  // would prove little.
  ASSERT_GT(input.size(), 1000u);

  {
    // The sampling equals the five minutes of the product, so no epoch is skipped.
    zebRinex clocks("ZEB", ".clk", dir.path(), "1 hour", 300);
    zebSP3 orbits("ZEB", ".sp3", dir.path(), "1 hour", 300);
    for (const Record& r : input) {
      const QStringList f = r.line.mid(4).split(' ', Qt::SkipEmptyParts);
      // As the engine converts the input: km to m, microseconds to seconds.
      const State precise =
          state(f[0].toDouble() * 1000, f[1].toDouble() * 1000, f[2].toDouble() * 1000,
                f[3].toDouble() * 1e-6);
      ASSERT_EQ(writeOne(clocks, r.week, r.seconds, r.line.mid(1, 3), precise), 0);
      ASSERT_EQ(writeOne(orbits, r.week, r.seconds, r.line.mid(1, 3), precise), 0);
    }
  }
  // 2023-01-01 is the Sunday that starts week 2243, hence day digit 0; the two hours are A and B.
  EXPECT_EQ(filesIn(dir.path()),
            QStringList({"ZEB22430_A.clk", "ZEB22430_A.sp3", "ZEB22430_B.clk", "ZEB22430_B.sp3"}));

  QStringList orbitLines = readLines(file("ZEB22430_A.sp3"));
  ASSERT_FALSE(orbitLines.isEmpty());
  // Hour A was ended by the rotation and has its "EOF". Hour B was closed by destruction and has
  // none, so one line is removed before the two are joined.
  EXPECT_EQ(orbitLines.last(), "EOF");
  orbitLines.removeLast();
  orbitLines += readLines(file("ZEB22430_B.sp3"));
  QStringList clockLines = readLines(file("ZEB22430_A.clk")) + readLines(file("ZEB22430_B.clk"));

  size_t next = 0;
  int epochLines = 0;
  for (const QString& line : orbitLines) {
    if (line.startsWith("*  ")) {
      // An epoch line is checked against the record that comes next, so the index must still be
      // inside the input.
      ASSERT_LT(next, input.size());
      const QDateTime epoch = fromGpsWeekSeconds(input[next].week, input[next].seconds);
      EXPECT_EQ(line, epoch.toString("*  yyyy MM dd hh mm") + "  0.00000000");
      ++epochLines;
    } else if (line.startsWith("P")) {
      ASSERT_LT(next, input.size());
      // Also proves the order: the records must come out in the sequence in which they went in.
      EXPECT_EQ(line, input[next].line);
      ++next;
    }
  }
  EXPECT_EQ(next, input.size());
  // Twelve epochs an hour for two hours, each announced once although its satellites were written
  // by separate calls.
  EXPECT_EQ(epochLines, 24);

  next = 0;
  for (const QString& line : clockLines) {
    if (!line.startsWith("AS ")) continue;
    ASSERT_LT(next, input.size());
    const Record& r = input[next++];
    EXPECT_EQ(line.mid(3, 3), r.line.mid(1, 3));
    EXPECT_EQ(line.mid(8, 16), fromGpsWeekSeconds(r.week, r.seconds).toString("yyyy MM dd hh mm"));
    // The input has six decimals of a microsecond, which is 1e-12 s, so the tolerance is one unit
    // of its last digit.
    EXPECT_NEAR(line.mid(40, 19).toDouble(), r.clock, 1e-12);
  }
  // No clock may be missing, so a record left out by the RINEX writer would be noticed here.
  EXPECT_EQ(next, input.size());
}

}  // namespace
