/*
 * Exercises the receiving side of an NTRIP connection from the bottom up: parsing the caster's
 * first answer, undoing HTTP chunking, keeping credentials out of displayed text, and finally the
 * download client over loopback sockets. The parsing tests are tables run over several ways of
 * cutting the same bytes. The client tests mostly pair Caster, which plays back a scripted answer,
 * with Client, which collects log lines and body bytes; both share the test's thread, so neither
 * moves until a wait such as eventually() lets events through. The last tests put a separate
 * thread, TLS, a SOCKS5 proxy and a real caster program in that path.
 */
#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dechunker.h"
#include "ntripanswer.h"
#include "ntripclient.h"
#include "ntriprequest.h"
#include "secrets.h"
#include "testsupport.h"
#include "uploadsupport.h"

namespace {

using uploadtest::Certificates;
using uploadtest::ChildProcess;
using uploadtest::eventually;

// Answer rules ///////////////////////////////////////////////////////////////

struct AnswerCase {
  const char* name;
  ntrip::t_role role;
  int version;
  // Rows holding a zero byte must pass their length, because QByteArray built from a plain literal
  // stops at the first NUL. The row with three binary body bytes therefore gives 15: 12 for the
  // ICY line and 3 for the body.
  QByteArray bytes;
  // The verdict once the row's bytes run out. Pending is a proper final expectation here: it marks
  // input that is still too short to decide on.
  ntrip::t_verdict verdict;
  QByteArray statusLine;  // the line a refusal shows
  int bodyBytes;          // accepted: bytes after the answer
  // Compared for accepted rows only, like bodyBytes.
  bool chunked;
};

// Builds a header of many short lines. With n = 2000 it is 30909 bytes, yet the longest line is
// the 17-byte status line, so a refusal has to come from the size of the header as a whole and not
// from the limit on one line.
QByteArray manyHeaderLines(int n) {
  QByteArray out = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < n; ++i) out += "X-Filler: " + QByteArray::number(i) + "\r\n";
  return out + "\r\n";
}

// Every answer both whole and one byte at a time: the verdict, the status
// line and the split between answer and body must not depend on the pieces.
TEST(NtripAnswer, AcceptRules) {
  using ntrip::t_role;
  using ntrip::t_verdict;
  const t_role up = t_role::upload;
  const t_role down = t_role::download;
  // An ICY line decides as soon as its line end is there, while an HTTP 200 stays pending until
  // the blank line. A 100 answer is skipped and the next one judged, but 101 is already final. In
  // the chunked row the 10 body bytes are the raw framing, 3 for the size line, 5 of data and 2
  // for the line end: the answer parser leaves chunks untouched.
  const AnswerCase cases[] = {
      {"upload v1 ICY", up, 1, "ICY 200 OK\r\n", t_verdict::accepted, "", 0, false},
      {"upload v1 ICY, bare LF", up, 1, "ICY 200 OK\n", t_verdict::accepted, "", 0, false},
      {"upload v1 HTTP 200", up, 1, "HTTP/1.0 200 OK\r\nServer: x\r\n\r\n", t_verdict::accepted, "",
       0, false},
      {"upload v1 token error holds OK", up, 1, "ERROR - INVALID TOKEN\r\n", t_verdict::refused,
       "ERROR - INVALID TOKEN", 0, false},
      {"upload v1 source table is no acceptance", up, 1, "SOURCETABLE 200 OK\r\n",
       t_verdict::refused, "SOURCETABLE 200 OK", 0, false},
      {"upload v1 OK alone", up, 1, "OK\r\n", t_verdict::refused, "OK", 0, false},
      {"upload v1 ICY with more", up, 1, "ICY 200 OKAY\r\n", t_verdict::refused, "ICY 200 OKAY", 0,
       false},
      {"upload v1 lower case", up, 1, "icy 200 ok\r\n", t_verdict::refused, "icy 200 ok", 0, false},
      {"upload v1 no line end yet", up, 1, "ICY 200 OK", t_verdict::pending, "", 0, false},
      {"upload v2 200", up, 2, "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\n\r\n",
       t_verdict::accepted, "", 0, false},
      {"upload v2 100 Continue first", up, 2,
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", t_verdict::accepted, "", 0, false},
      {"upload v2 100 Continue, then 401", up, 2,
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 401 Unauthorized\r\n\r\n", t_verdict::refused,
       "HTTP/1.1 401 Unauthorized", 0, false},
      {"upload v2 101 is final", up, 2, "HTTP/1.1 101 Switching Protocols\r\n\r\n",
       t_verdict::refused, "HTTP/1.1 101 Switching Protocols", 0, false},
      {"upload v2 ICY", up, 2, "ICY 200 OK\r\n", t_verdict::refused, "ICY 200 OK", 0, false},
      {"upload v2 status 2000", up, 2, "HTTP/1.1 2000 OK\r\n\r\n", t_verdict::refused,
       "HTTP/1.1 2000 OK", 0, false},
      {"upload v2 header not ended", up, 2, "HTTP/1.1 200 OK\r\nServer: c\r\n", t_verdict::pending,
       "", 0, false},
      {"upload v2 endless header", up, 2, manyHeaderLines(2000), t_verdict::refused,
       "HTTP/1.1 200 OK", 0, false},
      {"download v1 ICY, body follows", down, 1, QByteArray("ICY 200 OK\r\n\xd3\x00\x13", 15), t_verdict::accepted,
       "", 3, false},
      {"download v2 ICY (str2str)", down, 2, "ICY 200 OK\r\n\xd3", t_verdict::accepted, "", 1,
       false},
      {"download v2 chunked", down, 2,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n5\r\nabcde\r\n", t_verdict::accepted,
       "", 10, true},
      {"download v1 HTTP 200", down, 1, "HTTP/1.0 200 OK\r\nContent-Type: gnss/data\r\n\r\nxy",
       t_verdict::accepted, "", 2, false},
      {"download source table v1", down, 1, "SOURCETABLE 200 OK\r\nServer: c\r\n",
       t_verdict::unknownMountpoint, "", 0, false},
      {"download source table v2", down, 2,
       "HTTP/1.1 200 OK\r\nContent-Type: gnss/sourcetable\r\n\r\nSTR;", t_verdict::unknownMountpoint,
       "", 0, false},
      {"download 401", down, 2, "HTTP/1.1 401 Unauthorized\r\n\r\n", t_verdict::refused,
       "HTTP/1.1 401 Unauthorized", 0, false},
      {"download 404", down, 1, "HTTP/1.0 404 Not Found\r\n\r\n", t_verdict::refused,
       "HTTP/1.0 404 Not Found", 0, false},
      {"download error line", down, 1, "ERROR - Bad Password\r\n", t_verdict::refused,
       "ERROR - Bad Password", 0, false},
      {"download 10 kB line", down, 2, QByteArray(10000, 'y'), t_verdict::refused,
       QByteArray(4096, 'y'), 0, false},
  };
  for (const AnswerCase& c : cases) {
    for (const bool bytewise : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (bytewise ? ", byte by byte" : ", whole"));
      // The answer object carries the parse state from call to call, so each run needs a fresh
      // one, with role and version set before the first byte goes in.
      ntrip::t_answer answer;
      answer.role = c.role;
      answer.version = c.version;
      int used = 0;
      if (bytewise) {
        // Feeding stops at the first verdict other than pending, so body bytes are never offered
        // to the parser. For the 15-byte ICY row the loop ends after 12 calls with used at 12,
        // which leaves the same 3 body bytes as the run in one piece.
        for (int i = 0; i < c.bytes.size() && answer.verdict == ntrip::t_verdict::pending; ++i)
          used += ntrip::readAnswer(answer, c.bytes.constData() + i, 1);
      } else {
        used = ntrip::readAnswer(answer, c.bytes.constData(), int(c.bytes.size()));
      }
      EXPECT_EQ(answer.verdict, c.verdict);
      // A status line is compared just for refusals, where it is what the user gets to see. The
      // run of 10000 equal bytes without a line end expects the first 4096 of them.
      if (c.verdict == ntrip::t_verdict::refused) {
        EXPECT_EQ(answer.statusLine, c.statusLine);
      }
      if (c.verdict == ntrip::t_verdict::accepted) {
        EXPECT_EQ(c.bytes.size() - used, c.bodyBytes);
        EXPECT_EQ(answer.chunked, c.chunked);
      }
      // Checked for each verdict, as the line buffer must stay bounded however much a caster sends
      // without a line end.
      EXPECT_LE(answer.line.size(), ntrip::kMaxAnswerLine);
    }
  }
}

// De-chunking ///////////////////////////////////////////////////////////////

TEST(NtripDechunker, BodiesOfOddChunks) {
  using R = ntrip::t_dechunker::t_result;
  struct Case {
    const char* name;
    QByteArray body;
    // The state after the last piece fed. A body whose chunks are all complete still ends in
    // "more", since nothing but the zero-size chunk ends the stream.
    R result;
    QByteArray data;
  };
  // 0x1234 is 4660 bytes, matching the size line "1234" read as hexadecimal. A reader that took it
  // as decimal would look for the line end after 1234 bytes and fail.
  const QByteArray big(0x1234, 'q');
  // Data decoded ahead of a failure stays delivered: with size 2 and "abc" the output keeps "ab",
  // and the "c" fails because a line end is due there. After the last chunk and its trailer the
  // rest is ignored, so "after" does not reach the output. The two endless rows make sure that
  // extensions and trailers cannot grow without limit.
  const Case cases[] = {
      {"one chunk", "3\r\nabc\r\n", R::more, "abc"},
      {"sizes 1, upper-case hex, leading zeros", "1\r\na\r\n00A\r\n0123456789\r\n", R::more,
       "a0123456789"},
      {"big chunk", "1234\r\n" + big + "\r\n", R::more, big},
      {"extension and bare LF", "4;name=value\nwxyz\n2 ; x\r\n12\r\n", R::more, "wxyz12"},
      {"last chunk and trailer", "2\r\nhi\r\n0\r\nX-T: 1\r\n\r\nafter", R::ended, "hi"},
      {"last chunk, no trailer", "0\r\n\r\n", R::ended, ""},
      {"not hex", "zz\r\nab\r\n", R::failed, ""},
      {"no size", "\r\nab\r\n", R::failed, ""},
      {"data longer than its size", "2\r\nabc\r\n", R::failed, "ab"},
      {"size of 16 digits", "1000000000000000\r\n", R::failed, ""},
      {"endless size line", "5;" + QByteArray(5000, 'e'), R::failed, ""},
      {"endless trailer", "0\r\n" + QByteArray(200, 'T') + "\r\n" + QByteArray(3000, 't'),
       R::failed, ""},
  };
  for (const Case& c : cases) {
    // The pieces are chosen to cut at awkward places. The 8-byte body "3\r\nabc\r\n" in pieces of
    // 7 arrives as 7 and 1, which parts the closing CR from its LF.
    for (const int piece : {int(c.body.size()), 1, 2, 7}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      ntrip::t_dechunker dechunker;
      QByteArray out;
      R result = R::more;
      // Stops on "ended" or "failed", so a finished dechunker is not fed again. The last piece is
      // shortened to what is left of the body.
      for (int at = 0; at < c.body.size() && result == R::more; at += piece)
        result = dechunker.feed(c.body.constData() + at, int(std::min<qsizetype>(piece, c.body.size() - at)), out);
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(out, c.data);
      // The client puts this text in its log line when a chunked body breaks, so a failure has to
      // come with a reason.
      if (result == R::failed) {
        EXPECT_FALSE(dechunker.problem().isEmpty());
      }
    }
  }
}

// Credentials ///////////////////////////////////////////////////////////////

// Every form of the password that went on the wire, found in any part of the
// caster's text, withholds the whole text; other texts are shown cut.
TEST(NtripSecrets, CasterTextShownWithoutCredentials) {
  // The one non-ASCII letter makes the encodings differ: it is one byte in Latin-1 and two in
  // UTF-8. That is why the printable forms below hold one question mark in one row and two in the
  // other.
  const QString password = QString::fromUtf8("h\u00e4nter2secret");
  const ntrip::t_secrets secrets("zeb", password);
  // The hex escape ends by itself, because the letter after it is not a hex digit.
  const QByteArray latin1 = "h\xe4nter2secret";
  const QByteArray utf8 = password.toUtf8();
  const QByteArray base64 = QByteArray("zeb:" + utf8).toBase64();
  struct Case { const char* name; QByteArray text; bool withheld; };
  // In the row that echoes beyond the shown length, 115 dashes come before the 13-byte password,
  // so a cut at 120 bytes would fall inside it. The search must therefore cover the whole text
  // before it is shortened.
  const Case cases[] = {
      {"as sent (Latin-1)", "ERROR - Bad Password " + latin1, true},
      {"UTF-8", "ERROR - Bad Password " + utf8, true},
      {"printable of Latin-1", "ERROR - Bad Password h?nter2secret", true},
      {"printable of UTF-8", "ERROR - Bad Password h??nter2secret", true},
      {"Basic credentials", "HTTP/1.1 401 Unauthorized " + base64, true},
      {"user:password", "HTTP/1.1 401 bad zeb:" + utf8, true},
      {"echo beyond the shown length", QByteArray(115, '-') + latin1, true},
      {"no echo", "ERROR - Bad Password", false},
      {"long, no echo", QByteArray(300, 'z'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray shown = secrets.shown(c.text);
    EXPECT_EQ(shown == ntrip::t_secrets::withheld(), c.withheld) << shown.toStdString();
    // The 3 extra bytes are the dots appended to a shortened text: 300 bytes become 120 plus
    // "...", 123 in all. The withheld notice has to fit the same limit.
    EXPECT_LE(shown.size(), ntrip::t_secrets::kShownBytes + 3);
    // This fragment lies behind the non-ASCII letter and so reads the same in the Latin-1, UTF-8
    // and printable forms; one check covers them all.
    EXPECT_FALSE(shown.contains("nter2sec"));
  }
  EXPECT_EQ(secrets.shown(QByteArray(300, 'z')), QByteArray(120, 'z') + "...");
  // A one-letter password withholds a text that holds it, and nothing else.
  const ntrip::t_secrets shortOne("", "p");
  // The match is case-sensitive: "Mountpoint" contains the small letter and is withheld,
  // "Password" has just the capital and is shown.
  EXPECT_EQ(shortOne.shown("ERROR - Bad Mountpoint"), ntrip::t_secrets::withheld());
  EXPECT_EQ(shortOne.shown("ERROR - Bad Password"), QByteArray("ERROR - Bad Password"));
  // With no credentials set there is nothing to search for, but control bytes are still replaced,
  // so a caster cannot write them into the log.
  EXPECT_EQ(ntrip::t_secrets().shown("ERROR\x01"), QByteArray("ERROR?"));
}

// Download client ///////////////////////////////////////////////////////////

// A caster stand-in for downloads on 127.0.0.1: records each request and
// answers with the pieces given (the body included), 20 ms apart.
struct CasterBehaviour {
  // Each element is written separately, so a row decides where the stream is split. An empty list
  // makes a caster that takes the request and stays silent.
  QList<QByteArray> answer{"ICY 200 OK\r\n"};
  bool closeAfter{};  // close once everything is written
};
class Caster : public QObject {
 public:
  using Behaviour = CasterBehaviour;
  // Port 0 lets the system pick a free port, which port() then reports. Any application-wide proxy
  // is bypassed. The check is an EXPECT because googletest's ASSERT macros return from the
  // function and cannot be used in a constructor.
  explicit Caster(Behaviour b = {}) : behaviour(std::move(b)) {
    server.setProxy(QNetworkProxy::NoProxy);
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    connect(&server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* s = server.nextPendingConnection()) take(s);
    });
  }
  quint16 port() const { return server.serverPort(); }
  // Counts accepted connections, not complete requests: take() adds the entry before any byte has
  // arrived.
  int count() const { return int(requests.size()); }
  // The bytes received so far on the i-th connection in order of acceptance. The vector's at()
  // throws if there was no such connection.
  QByteArray request(int i) const { return *requests.at(size_t(i)); }
  void closeAll() {
    for (QTcpSocket* s : sockets) s->close();
  }
  void setBehaviour(const Behaviour& b) { behaviour = b; }

 private:
  // Sets up one connection. The request buffer is shared between the list and the socket's
  // handler, so a test can still read it after the socket has gone.
  void take(QTcpSocket* s) {
    sockets.push_back(s);
    auto received = std::make_shared<QByteArray>();
    requests.push_back(received);
    auto answered = std::make_shared<bool>(false);
    // Copied at accept time, so each connection plays the behaviour that was set when it came in.
    const Behaviour b = behaviour;
    connect(s, &QTcpSocket::readyRead, this, [s, received, answered, b] {
      *received += s->readAll();
      // Waits for the blank line that ends the request, which may come over several reads. The
      // flag keeps later bytes on the same connection from starting the answer again.
      if (*answered || !received->contains("\r\n\r\n")) return;
      *answered = true;
      // Piece i is written 20 * i ms after the request: three pieces go out at 0, 20 and 40 ms,
      // and a close would follow at 60 ms. The socket is the timers' context object, so a piece
      // still due is dropped when the socket is destroyed.
      for (int i = 0; i < b.answer.size(); ++i)
        QTimer::singleShot(20 * i, s, [s, piece = b.answer[i]] { s->write(piece); });
      if (b.closeAfter)
        QTimer::singleShot(20 * int(b.answer.size()), s, [s] { s->disconnectFromHost(); });
    });
  }

  Behaviour behaviour;
  std::vector<std::shared_ptr<QByteArray>> requests;
  std::vector<QTcpSocket*> sockets;  // children of the server
  // Declared last and so destroyed first: its child sockets go while the lists above still exist.
  QTcpServer server;
};

// A client in the test's thread, with its lines and bytes collected.
struct Client {
  // The settings come from a function and not as a value, so a test can change them between
  // attempts. The default limits are short so that a silent caster is given up after 300 ms; tests
  // that must hold a state for longer pass larger ones.
  explicit Client(std::function<t_ntripClientSettings()> settings,
                  const t_ntripClient::WaitLimits& limits = {300, 300, 0})
      : client("Ephemeris NTRIP 1", std::move(settings)) {
    client.setWaitLimits(limits);
    // Connected before any start(), so the first line is caught as well. The lambdas hold this,
    // hence the object must stay where it was built.
    QObject::connect(&client, &t_ntripClient::newMessage, [this](QByteArray l) { lines << l; });
    QObject::connect(&client, &t_ntripClient::newBytes, [this](QByteArray b) { bytes += b; });
  }
  // Looks through all lines so far, whatever their order, so a match may stem from an earlier
  // attempt.
  bool has(const QByteArray& part) const {
    for (const QByteArray& l : lines)
      if (l.contains(part)) return true;
    return false;
  }
  std::string text() const { return lines.join('\n').toStdString(); }
  t_ntripClient client;
  QList<QByteArray> lines;
  // Runs on across reconnects and is never cleared, so bytes of a second connection follow those
  // of the first.
  QByteArray bytes;
};

// Leaves TLS and the timeout at the defaults of the settings type; tests that need them set them
// on the returned value.
t_ntripClientSettings settingsFor(quint16 port, int version, const QString& user = {},
                                  const QString& password = {}) {
  t_ntripClientSettings s;
  s.host = QStringLiteral("127.0.0.1");
  s.port = port;
  s.mountpoint = QStringLiteral("EPH");
  s.user = user;
  s.password = password;
  s.version = version;
  return s;
}

// One reader serves every download source ("eph", "eph2", "precise"): the
// keys of its own prefix only, and one TLS rule for all of them: "1" is TLS,
// "0" or nothing plain TCP; any other value is named for the log and taken
// as TLS, so that a mistyped switch never sends the credentials in the clear.
TEST(NtripClient, SettingsOfEachSourceWithOneTlsRule) {
  struct Case {
    const char* prefix;
    // A row with nullptr must not be marked as logged, because the expected message is built from
    // this text.
    const char* tls;  // nullptr: no key
    bool expected;
    bool logged;
  };
  const Case cases[] = {
      {"eph", "1", true, false},     {"eph2", "1", true, false},  {"precise", "1", true, false},
      {"eph", "0", false, false},    {"eph2", "0", false, false}, {"precise", "0", false, false},
      {"eph", nullptr, false, false}, {"precise", "", false, false}, {"eph2", " 1 ", true, false},
      {"eph", "2", true, true},      {"precise", "2", true, true},  // before: eph TLS, precise plain
      {"eph2", "true", true, true},  {"precise", "yes", true, true},  // before: plain for both
  };
  const QStringList prefixes = {QStringLiteral("eph"), QStringLiteral("eph2"), QStringLiteral("precise")};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.prefix) + "Tls " + (c.tls ? c.tls : "absent"));
    const QString prefix = QString::fromLatin1(c.prefix);
    testsupport::TempSettings store;
    // The other two sources get the opposite TLS switch, version 1 and ports of their own (2101,
    // 2102, 2103). A reader that mixed up prefixes would thus return a visibly wrong value.
    for (int i = 0; i < prefixes.size(); ++i) {  // every source set, each to its own values
      const QString& p = prefixes[i];
      store.set(p + "Host", " " + p + ".example ");
      store.set(p + "Port", 2101 + i);
      store.set(p + "Mountpoint", p.toUpper());
      store.set(p + "User", p + "-user");
      store.set(p + "NtripVersion", p == prefix ? 2 : 1);
      store.set(p + "TlsCaFile", "/etc/" + p + ".pem");
      if (p != prefix) store.set(p + "Tls", c.expected ? "0" : "1");
    }
    // The source under test got no switch in the loop above, so a row with nullptr really runs
    // with the key absent.
    if (c.tls) store.set(prefix + "Tls", QString::fromLatin1(c.tls));
    const t_ntripClientSettings s = readNtripClientSettings(prefix);
    // The host was stored with a space on either side, so this also checks that it is trimmed.
    EXPECT_EQ(s.host, prefix + ".example");
    EXPECT_EQ(s.port, 2101 + prefixes.indexOf(prefix));
    EXPECT_EQ(s.mountpoint, prefix.toUpper());
    EXPECT_EQ(s.user, prefix + "-user");
    EXPECT_EQ(s.version, 2);
    EXPECT_EQ(s.tls, c.expected);
    EXPECT_EQ(s.tlsCaFile, "/etc/" + prefix + ".pem");
    // The name of the settings key travels with the value, so that it carries the right prefix for
    // each source.
    EXPECT_EQ(s.tlsCaKey, prefix + "TlsCaFile");
    EXPECT_EQ(s.timeoutSeconds, 0);
    if (c.logged)
      EXPECT_EQ(s.problem.toStdString(),
                "Settings: " + std::string(c.prefix) + "Tls \"" + c.tls + "\" is not 0 or 1: TLS used");
    else
      EXPECT_TRUE(s.problem.isEmpty()) << s.problem.toStdString();
  }
  // The client logs the problem at each attempt, before the attempt's own line.
  testsupport::ensureApplication();
  // With no host, port or mountpoint the attempt fails inside start() itself. The lines can
  // therefore be checked straight away, without waiting for events.
  Client client([] {
    t_ntripClientSettings s;
    s.problem = "Settings: ephTls \"yes\" is not 0 or 1: TLS used";
    return s;
  });
  client.client.start();
  ASSERT_GE(client.lines.size(), 2) << client.text();
  EXPECT_EQ(client.lines[0], "Ephemeris NTRIP 1: Settings: ephTls \"yes\" is not 0 or 1: TLS used");
  EXPECT_TRUE(client.lines[1].contains("no caster host, port or mountpoint set")) << client.text();
  client.client.stop();
}

// The request of each version byte for byte, the body as it arrives (de-
// chunked), and the line that names the connection.
TEST(NtripClient, RequestAndBody) {
  testsupport::ensureApplication();
  // ZEB_VERSION has to be a string literal, as it is joined to its neighbours at compile time.
  const QByteArray agent = "User-Agent: NTRIP ZEB/" ZEB_VERSION "\r\n";
  const QByteArray auth = "Authorization: Basic " + QByteArray("u:p w").toBase64() + "\r\n";
  struct Case {
    const char* name;
    int version;
    // When empty, no Authorization line is expected, although a password is passed in each row.
    const char* user;
    // %PORT% stands for the caster's port, which is known only once it listens; it is replaced
    // before the comparison.
    QByteArray request;
    QList<QByteArray> answer;
    QByteArray body;
  };
  // The length is given because the second byte is zero.
  const QByteArray frames("\xd3\x00\x02\xab\xcd\x01\x02\x03", 8);
  // The chunked row cuts across the framing: a chunk of 1 byte, whose line end comes with the next
  // piece, then a chunk of 7 whose data is split 4 and 3. Together that gives the 8 bytes of
  // frames.
  const Case cases[] = {
      {"v1 without user", 1, "", "GET /EPH HTTP/1.0\r\n" + agent + "\r\n",
       {"ICY 200 OK\r\n" + frames.left(3), frames.mid(3)}, frames},
      {"v1 with user", 1, "u", "GET /EPH HTTP/1.0\r\n" + agent + auth + "\r\n",
       {"ICY 200 OK\r\n", frames}, frames},
      {"v2 chunked in odd pieces", 2, "u",
       "GET /EPH HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\nNtrip-Version: Ntrip/2.0\r\n" + agent + auth +
           "Connection: close\r\n\r\n",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n" + frames.left(1),
        "\r\n7;x\r\n" + frames.mid(1, 4), frames.mid(5) + "\r\n"},
       frames},
      {"v2 without user, ICY answer", 2, "",
       "GET /EPH HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\nNtrip-Version: Ntrip/2.0\r\n" + agent +
           "Connection: close\r\n\r\n",
       {"ICY 200 OK\r\n" + frames}, frames},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Caster caster({c.answer});
    // The function reads the caster's port by reference at each attempt, so the caster is declared
    // first and outlives the client.
    Client client([&] { return settingsFor(caster.port(), c.version, c.user, "p w"); });
    client.client.start();
    ASSERT_TRUE(eventually([&] { return client.bytes.size() >= frames.size(); })) << client.text();
    EXPECT_EQ(client.bytes, c.body);
    QByteArray request = c.request;
    request.replace("%PORT%", QByteArray::number(caster.port()));
    EXPECT_EQ(caster.request(0), request);
    EXPECT_EQ(client.client.state(), t_ntripClient::t_state::accepted);
    // A good connection logs exactly one line. value(0) below gives an empty array when there is
    // none, so the comparison fails instead of reading past the list.
    EXPECT_EQ(client.lines.size(), 1);
    const QByteArray named = "Ephemeris NTRIP 1: connected to 127.0.0.1:" +
                             QByteArray::number(caster.port()) + "/EPH (NTRIP " +
                             (c.version == 2 ? "2.0)" : "1.0)");
    EXPECT_EQ(client.lines.value(0), named);
    client.client.stop();
    EXPECT_EQ(client.client.state(), t_ntripClient::t_state::off);
  }
}

// Refusals name the connection and the caster's status line (never the
// credentials); each failed attempt doubles the wait.
TEST(NtripClient, RefusalsAndBackoff) {
  testsupport::ensureApplication();
  struct Case { const char* name; QList<QByteArray> answer; QByteArray why; };
  // Both rows that echo credentials expect the withheld notice in place of the status line, once
  // for the plain password and once for its Base64 form. The silent row has no pieces, so the 300
  // ms answer limit ends the attempt.
  const Case cases[] = {
      {"source table", {"SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\nSTR;X;\r\n"},
       "mountpoint unknown to the caster (it answered with its source table)"},
      {"401", {"HTTP/1.1 401 Unauthorized\r\n\r\n"}, "refused: HTTP/1.1 401 Unauthorized"},
      {"password echoed", {"ERROR - Bad Password s3cret-pw\r\n"},
       "refused: " + ntrip::t_secrets::withheld()},
      {"base64 echoed", {"HTTP/1.1 401 " + QByteArray("zeb:s3cret-pw").toBase64() + "\r\n\r\n"},
       "refused: " + ntrip::t_secrets::withheld()},
      {"silent", {}, "timeout: no complete answer within 300 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Caster caster({c.answer});
    Client client([&] { return settingsFor(caster.port(), 2, "zeb", "s3cret-pw"); });
    client.client.start();
    const QByteArray at = "127.0.0.1:" + QByteArray::number(caster.port()) + "/EPH: ";
    ASSERT_TRUE(eventually([&] { return client.has(", next attempt in 1 s"); })) << client.text();
    EXPECT_TRUE(client.has("Ephemeris NTRIP 1: " + at + c.why + ", next attempt in 1 s"))
        << client.text();
    EXPECT_EQ(client.client.state(), t_ntripClient::t_state::waiting);
    EXPECT_EQ(client.client.waitSeconds(), 1);
    // Searches the whole log, not just the refusal line, for the start of the password.
    EXPECT_FALSE(QByteArray::fromStdString(client.text()).contains("s3cret"));
  }
  // Nobody listening: "connection refused", then 1, 2 s between attempts.
  quint16 closedPort = 0;
  {
    // Listening for a moment yields a port number that was free just now. The probe closes at the
    // end of the block, so the attempts below are refused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    closedPort = probe.serverPort();
  }
  Client client([&] { return settingsFor(closedPort, 1); });
  client.client.start();
  // The first failure announces 1 s, the second, about a second later, 2 s; the 4000 ms limit
  // leaves room for both.
  ASSERT_TRUE(eventually([&] { return client.has("next attempt in 2 s"); }, 4000)) << client.text();
  EXPECT_EQ(client.lines.value(0), "Ephemeris NTRIP 1: 127.0.0.1:" + QByteArray::number(closedPort) +
                                       "/EPH: connection refused, next attempt in 1 s");
  EXPECT_EQ(client.client.attempts(), 2u);
  EXPECT_EQ(client.client.failures(), 2u);
  client.client.stop();
  // One line for each of the two failures and none after stop().
  QTest::qWait(50);
  EXPECT_EQ(client.lines.size(), 2);
}

// A lost connection that had delivered bytes is made again at once, with
// the settings of that moment; so is one that fell silent for the timeout.
// One that is lost before delivering anything counts as a failed attempt.
TEST(NtripClient, LostAndSilentConnectionsAreMadeAgain) {
  testsupport::ensureApplication();
  struct Case { const char* name; Caster::Behaviour first; int timeout; QByteArray line; };
  // The line tells the two outcomes apart: "reconnecting" once body bytes had arrived, "next
  // attempt in 1 s" when the answer was accepted but nothing followed. In the broken row "abc" is
  // delivered before the X found in place of the line end, so it still reconnects at once.
  const Case cases[] = {
      {"closed after bytes", {{"ICY 200 OK\r\nabc"}, true}, 0, ": closed by the caster, reconnecting"},
      {"silent after bytes", {{"ICY 200 OK\r\nabc"}, false}, 1, ": timeout: no byte for 1 s, reconnecting"},
      {"end of a chunked body", {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"}},
       0, ": the caster ended the stream, reconnecting"},
      {"broken chunked body", {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcX"}}, 0,
       ": chunked body broken: chunk not ended by a line end, reconnecting"},
      {"closed before any byte", {{"ICY 200 OK\r\n"}, true}, 0, ": closed by the caster, next attempt in 1 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Caster first(c.first);
    Caster second({{"ICY 200 OK\r\ndef"}});
    // Relies on the settings being read once for each attempt: read 1 gives the first caster's
    // port, later reads the second's.
    int reads = 0;  // the second attempt sees a port saved meanwhile
    Client client([&] {
      t_ntripClientSettings s = settingsFor(++reads == 1 ? first.port() : second.port(), 2);
      s.timeoutSeconds = c.timeout;
      return s;
    });
    client.client.start();
    // The bytes of the first connection may stand in front, hence endsWith. The limit covers the
    // slowest rows, which spend one second on a timeout or a back-off wait.
    ASSERT_TRUE(eventually([&] { return client.bytes.endsWith("def"); }, 4000)) << client.text();
    EXPECT_EQ(first.count(), 1);
    EXPECT_EQ(second.count(), 1);
    EXPECT_TRUE(client.has("Ephemeris NTRIP 1: lost 127.0.0.1:" + QByteArray::number(first.port()) +
                           "/EPH" + c.line))
        << client.text();
    EXPECT_EQ(client.client.state(), t_ntripClient::t_state::accepted);
    EXPECT_EQ(client.client.attempts(), 2u);
  }
}

// stop() ends the client in every state: no socket, no timer, no later line.
TEST(NtripClient, StopInEveryState) {
  testsupport::ensureApplication();
  struct Case { const char* name; Caster::Behaviour behaviour; t_ntripClient::t_state state; };
  // The empty braces in the first row replace the default ICY answer with an empty list, so the
  // client stays in connecting.
  const Case cases[] = {
      {"waiting for the answer", {{}}, t_ntripClient::t_state::connecting},
      {"accepted", {{"ICY 200 OK\r\n"}}, t_ntripClient::t_state::accepted},
      {"back-off wait", {{"HTTP/1.1 403 Forbidden\r\n\r\n"}}, t_ntripClient::t_state::waiting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Caster caster(c.behaviour);
    // Limits of 5 s keep the unanswered attempt from timing out, and so changing state, before
    // stop() is called.
    Client client([&] { return settingsFor(caster.port(), 2); }, {5000, 5000, 0});
    client.client.start();
    // The state alone is not enough: connecting begins before the caster has accepted the socket,
    // and the count is compared again at the end.
    ASSERT_TRUE(eventually([&] { return client.client.state() == c.state && caster.count() == 1; }));
    QTest::qWait(50);
    const int lines = int(client.lines.size());
    client.client.stop();
    EXPECT_EQ(client.client.state(), t_ntripClient::t_state::off);
    // Longer than the first back-off of 1 s, so a retry timer that survived stop() would fire here
    // and show up as a new line or a second connection.
    QTest::qWait(1200);
    EXPECT_EQ(client.lines.size(), lines) << client.text();
    EXPECT_EQ(caster.count(), 1);
  }
}

using testsupport::reservedPort;

// Waits until a server just started accepts connections, with a new socket for each try and at
// most 100 ms per try. A successful probe is itself a connection that the server sees.
bool listening(quint16 port) {
  return eventually([&] {
    QTcpSocket probe;
    probe.setProxy(QNetworkProxy::NoProxy);
    probe.connectToHost(QHostAddress::LocalHost, port);
    return probe.waitForConnected(100);
  });
}

// As the sources use it: the client lives in a thread of its own, is started
// and stopped by queued calls, and its signals cross to the observer's
// thread, without a Qt warning.
std::mutex warningMutex;  // the handler runs in any thread
// Guarded by warningMutex for reading as well as writing.
QStringList threadWarnings;
// Qt takes a plain function pointer as its message handler, so the collected texts must live
// outside the test. Debug and info messages are dropped before the lock is taken.
void recordThreadWarning(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  std::lock_guard<std::mutex> lock(warningMutex);
  threadWarnings << text;
}

TEST(NtripClient, LivesInItsOwnThread) {
  testsupport::ensureApplication();
  Caster caster({{"ICY 200 OK\r\n", "abc", "def"}});
  {
    std::lock_guard<std::mutex> lock(warningMutex);
    threadWarnings.clear();
  }
  const QtMessageHandler previous = qInstallMessageHandler(recordThreadWarning);
  QThread thread;
  // Created without a parent, since Qt refuses to move an object that has one to another thread.
  // The port is captured by value because this function runs in the client's thread, where the
  // Caster must not be touched.
  auto* client = new t_ntripClient("Ephemeris NTRIP 2", [port = caster.port()] {
    return settingsFor(port, 1);
  });
  client->moveToThread(&thread);
  QByteArray bytes;
  QList<t_ntripClient::t_state> states;
  // Lives in the test's thread and is the context of both connections below. Qt therefore queues
  // the signals to this thread, and bytes and states need no lock.
  QObject observer;
  QObject::connect(client, &t_ntripClient::newBytes, &observer, [&](QByteArray b) { bytes += b; });
  QObject::connect(client, &t_ntripClient::stateChanged, &observer,
                   [&](t_ntripClient::t_state st) { states << st; });
  // Every connection is made before the thread starts; the calls then go as
  // queued signals of timers in this thread.
  QTimer starter;
  QTimer stopper;
  starter.setSingleShot(true);
  stopper.setSingleShot(true);
  QObject::connect(&starter, &QTimer::timeout, client, &t_ntripClient::start);
  // Holds the test's thread until stop() has finished in the client's thread. This works because
  // the two threads differ; within a single thread such a connection would deadlock.
  QObject::connect(&stopper, &QTimer::timeout, client, &t_ntripClient::stop,
                   Qt::BlockingQueuedConnection);
  // Qt still carries out deferred deletions for a thread that is finishing, so the client is
  // destroyed there and not from the test's thread.
  QObject::connect(&thread, &QThread::finished, client, &QObject::deleteLater);
  QPointer<t_ntripClient> alive(client);
  thread.start();
  starter.start(0);
  ASSERT_TRUE(eventually([&] { return bytes == "abcdef"; }));
  stopper.start(0);
  ASSERT_TRUE(eventually([&] { return states.size() == 3; }));
  thread.quit();
  // Must come before the check of alive, as the deletion happens while the thread winds down.
  thread.wait();
  EXPECT_TRUE(alive.isNull());  // deleted in its own thread as that ended
  qInstallMessageHandler(previous);
  using S = t_ntripClient::t_state;
  EXPECT_EQ(states, (QList<S>{S::connecting, S::accepted, S::off}));
  std::lock_guard<std::mutex> lock(warningMutex);
  EXPECT_TRUE(threadWarnings.isEmpty()) << threadWarnings.join('\n').toStdString();
}

// A real TLS server (socat) in front of the stand-in: the own CA given in
// the CA file is trusted, a self-signed certificate and another host name
// are refused with their reason; the connection has Nagle off.
TEST(NtripClient, TlsVerifiesThePeer) {
  testsupport::ensureApplication();
  if (!QFile::exists("/usr/bin/socat") || !QFile::exists(Certificates::kOpenssl))
    GTEST_SKIP() << "socat and openssl are needed (tools/install-deps.sh)";
  Certificates certs;
  ASSERT_TRUE(certs.make());
  struct Case { const char* name; const char* cert; QByteArray why; };
  const Case cases[] = {
      {"own CA", "good", ""},
      {"self-signed", "self", "certificate refused: untrusted"},
      {"host name mismatch", "other", "certificate refused: host name mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Caster caster({{"ICY 200 OK\r\nsecure"}});
    const quint16 tlsPort = reservedPort();
    const std::string cert = certs.path(c.cert).toStdString();
    ChildProcess socat;
    // fork matters: the probe of listening() uses up one connection, and without it socat would be
    // finished before the client arrives. verify=0 means that socat asks for no client
    // certificate; the check under test is the client's check of the server.
    ASSERT_TRUE(socat.start({"/usr/bin/socat",
                             "OPENSSL-LISTEN:" + std::to_string(tlsPort) +
                                 ",bind=127.0.0.1,reuseaddr,fork,cert=" + cert + ".pem,key=" + cert +
                                 ".key,verify=0",
                             "TCP:127.0.0.1:" + std::to_string(caster.port())}));
    ASSERT_TRUE(listening(tlsPort));
    // Connects by name, as the host name is part of what the certificate is checked against, and
    // trusts the test's own CA through the CA file. The limits are raised to 5 s to leave time for
    // the handshake.
    Client client([&] {
      t_ntripClientSettings s = settingsFor(tlsPort, 2);
      s.host = QStringLiteral("localhost");
      s.tls = true;
      s.tlsCaFile = certs.path("ca.pem");
      return s;
    }, {5000, 5000, 0});
    client.client.start();
    // An empty reason marks the row that has to succeed.
    if (c.why.isEmpty()) {
      ASSERT_TRUE(eventually([&] { return client.bytes == "secure"; })) << client.text();
      EXPECT_TRUE(client.has("connected to localhost:" + QByteArray::number(tlsPort) + "/EPH (NTRIP 2.0, TLS)"));
      EXPECT_EQ(uploadtest::noDelayTowards(tlsPort), 1);
    } else {
      ASSERT_TRUE(eventually([&] { return client.has(c.why); })) << client.text();
      // A refused certificate must stop the client before it sends its request, so nothing reaches
      // the caster behind socat.
      EXPECT_EQ(caster.count(), 0);
      EXPECT_EQ(client.client.state(), t_ntripClient::t_state::waiting);
    }
    client.client.stop();
  }
}

// Through a real SOCKS5 server (Debian's microsocks), which binds its
// outgoing connections to 127.0.0.2 so the caster sees where they come from.
TEST(NtripClient, ReadsThroughSocks5Proxy) {
  testsupport::ensureApplication();
  const QString program = QStringLiteral("/usr/bin/microsocks");
  if (!QFile::exists(program)) GTEST_SKIP() << "microsocks is not installed (apt install microsocks)";
  // The caster is addressed by this machine's own name, so the test is skipped where that name is
  // empty, begins with localhost or does not resolve.
  const QString name = QHostInfo::localHostName();
  if (name.isEmpty() || name.startsWith(QLatin1String("localhost")) ||
      QHostInfo::fromName(name).addresses().isEmpty())
    GTEST_SKIP() << "this machine's name does not resolve";
  const quint16 proxyPort = reservedPort();
  ChildProcess microsocks;
  ASSERT_TRUE(microsocks.start({program.toStdString(), "-i", "127.0.0.1", "-p",
                                std::to_string(proxyPort), "-b", "127.0.0.2"}));
  ASSERT_TRUE(listening(proxyPort));
  QTcpServer caster;  // on every address, so the proxied name reaches it
  caster.setProxy(QNetworkProxy::NoProxy);
  ASSERT_TRUE(caster.listen(QHostAddress::Any, 0));
  QHostAddress peer;
  QObject::connect(&caster, &QTcpServer::newConnection, [&] {
    QTcpSocket* s = caster.nextPendingConnection();
    peer = s->peerAddress();
    QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
      if (s->readAll().contains("\r\n\r\n")) s->write("ICY 200 OK\r\nviaproxy");
    });
  });
  // This proxy applies to the whole process. The caster and the probe in listening() opted out of
  // proxies, so it is the client's connection that goes through it.
  QNetworkProxy::setApplicationProxy(
      QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), proxyPort));
  Client client([&] {
    t_ntripClientSettings s = settingsFor(caster.serverPort(), 1);
    s.host = name;
    return s;
  });
  client.client.start();
  // The results are kept in variables and asserted further down, because a failing ASSERT returns
  // at once and would leave the proxy set for later tests.
  const bool arrived = eventually([&] { return client.bytes == "viaproxy"; });
  // Has to be read while the connection is still open, hence before stop(). It looks at the
  // proxy's port, which is where the client's socket really leads.
  const int noDelay = uploadtest::noDelayTowards(proxyPort);
  client.client.stop();
  QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
  ASSERT_TRUE(arrived) << client.text();
  // A server listening on any address may report an IPv4 peer as an IPv4-mapped IPv6 address, so
  // the comparison converts that form.
  EXPECT_TRUE(peer.isEqual(QHostAddress("127.0.0.2"), QHostAddress::ConvertV4MappedToIPv4));
  EXPECT_EQ(noDelay, 1);
}

// Debian's str2str as the caster (NTRIP 1.0 and 2.0 clients; it answers
// both with "ICY 200 OK" and joins them in the middle of its stream), fed by
// a TCP source of this test.
TEST(NtripClient, ReadsThroughRealCaster) {
  testsupport::ensureApplication();
  const std::string program = "/usr/bin/str2str";
  if (!QFile::exists(QString::fromStdString(program)))
    GTEST_SKIP() << "str2str is not installed (apt install rtklib)";
  QTcpServer source;
  source.setProxy(QNetworkProxy::NoProxy);
  ASSERT_TRUE(source.listen(QHostAddress::LocalHost, 0));
  const quint16 casterPort = reservedPort();  // str2str binds with SO_REUSEADDR
  ChildProcess str2str;
  // str2str connects to the source as a TCP client and offers what it reads as mountpoint EPH, so
  // the source must be listening before it starts.
  ASSERT_TRUE(str2str.start({program, "-in", "tcpcli://127.0.0.1:" + std::to_string(source.serverPort()),
                             "-out", "ntripc://:" + std::to_string(casterPort) + "/EPH"}));
  ASSERT_TRUE(eventually([&] { return source.hasPendingConnections(); }, 5000));
  // Takes over the socket from the server. It is declared after the server and so deleted first,
  // which also removes it from its parent's children.
  std::unique_ptr<QTcpSocket> feed(source.nextPendingConnection());
  QTimer pace;
  QObject::connect(&pace, &QTimer::timeout, [&] { feed->write("0123456789"); });
  // Ten bytes each 50 ms, so the 40 bytes awaited below take about 200 ms once the client has
  // joined.
  pace.start(50);
  for (const int version : {1, 2}) {
    SCOPED_TRACE(version);
    Client client([&] { return settingsFor(casterPort, version); });
    client.client.start();
    ASSERT_TRUE(eventually([&] { return client.bytes.size() >= 40; }, 8000)) << client.text();
    // The client may join at any digit, and ten bytes in a row from a repeating ten-digit pattern
    // are always found in two copies of it. Joining at 7, for example, gives 7890123456, which
    // starts at index 7 of the doubled text.
    EXPECT_TRUE(QByteArray("0123456789" "0123456789").contains(client.bytes.left(10)))
        << client.bytes.toStdString();
    EXPECT_TRUE(client.has("connected to 127.0.0.1:" + QByteArray::number(casterPort) + "/EPH"));
    client.client.stop();
  }
}

}  // namespace
