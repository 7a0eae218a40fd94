#pragma once

// The bounded reading of a caster's answer to an NTRIP request, and the
// rules that accept it.
//
// Upload (source): "ICY 200 OK" exactly (NTRIP 1.0), or an HTTP/1.x 200
// answer header (NTRIP 2.0, and what some casters answer an NTRIP 1.0
// source); an NTRIP 2.0 upload takes only the HTTP answer.
// Download (client): "ICY 200 OK" (NTRIP 1.0 casters, and what casters such
// as RTKLIB's str2str answer NTRIP 2.0 clients too) or an HTTP/1.x 200
// header. "SOURCETABLE 200 OK", or an HTTP 200 whose Content-Type is
// gnss/sourcetable, means the caster does not know the mountpoint.
// Any other first line is a refusal. Interim HTTP answers (1xx other than
// 101, such as "100 Continue") are skipped.

#include <QByteArray>

namespace ntrip {

constexpr int kMaxAnswerLine = 4096;     // longest answer line read [bytes]
constexpr int kMaxAnswerHeader = 16384;  // longest answer header [bytes]
constexpr int kMaxAnswerLines = 64;      // most header lines of an answer

enum class t_role { upload, download };
enum class t_verdict { pending, accepted, refused, unknownMountpoint };

// What has been read of one answer.
struct t_answer {
  t_role role{t_role::upload};
  int version{1};            // NTRIP version of the request: 1 or 2
  t_verdict verdict{t_verdict::pending};
  QByteArray statusLine;     // the caster's last status line, without its line end
  QByteArray reason;         // refused: ZEB's own words, without the caster's text
  bool quoteStatus{};        // refused: the status line is quoted after the reason
  bool chunked{};            // accepted: the body has Transfer-Encoding: chunked
  // Reading state.
  QByteArray line;           // the line being read
  bool inHeader{};           // HTTP header lines follow the status line
  bool interim{};            // the header being read belongs to a 1xx answer
  bool sourcetable{};        // Content-Type: gnss/sourcetable
  int headerBytes{};         // [bytes] read of the answer so far
  int headerLines{};
};

// Takes answer bytes until a verdict is reached and returns how many it
// took; the bytes after an accepted answer belong to the connection.
int readAnswer(t_answer& answer, const char* data, int count);

// The connection ended or the wait ran out before a verdict: refused with
// the reason why, the status line read so far quoted.
void endAnswer(t_answer& answer, const QByteArray& why);

// "<reason>: <line>" or "<reason> after \"<line>\"" for a refusal, with
// the status line as shownLine gives it (see t_secrets::shown).
QByteArray refusalText(const t_answer& answer, const QByteArray& shownLine);

// Text made safe for one log line: printable ASCII, "?" for every other
// byte, at most maxBytes followed by "...".
QByteArray printable(const QByteArray& text, int maxBytes = 200);

}  // namespace ntrip
