// libFuzzer target: a caster's answer and body as the NTRIP client reads
// them. The first byte picks the role (upload, download) and version; the
// second the piece size the rest arrives in. Checked: the answer reading
// stays within its limits, the de-chunked body is never longer than what
// came in, and a shown caster text is bounded and printable.

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "dechunker.h"
#include "ntripanswer.h"
#include "secrets.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  ntrip::t_answer answer;
  answer.role = (data[0] & 1) ? ntrip::t_role::download : ntrip::t_role::upload;
  answer.version = (data[0] & 2) ? 2 : 1;
  const int piece = 1 + data[1] % 64;
  const char* bytes = reinterpret_cast<const char*>(data + 2);
  const int count = int(size - 2);

  int at = 0;
  while (at < count && answer.verdict == ntrip::t_verdict::pending) {
    const int n = std::min(piece, count - at);
    const int used = ntrip::readAnswer(answer, bytes + at, n);
    check(used >= 0 && used <= n);
    at += used;
    check(answer.line.size() <= ntrip::kMaxAnswerLine);
    check(answer.statusLine.size() <= ntrip::kMaxAnswerLine);
    check(answer.headerBytes <= ntrip::kMaxAnswerHeader + 1);
    if (used < n && answer.verdict == ntrip::t_verdict::pending) std::abort();
  }
  if (answer.verdict == ntrip::t_verdict::pending) ntrip::endAnswer(answer, "end");

  const ntrip::t_secrets secrets("user", "pass");
  const QByteArray shown = secrets.shown(answer.statusLine);
  check(shown.size() <= ntrip::t_secrets::kShownBytes + 3);
  for (const char c : shown) check(c >= 0x20 && c <= 0x7e);
  check(!shown.contains("pass"));

  if (answer.verdict == ntrip::t_verdict::accepted && answer.chunked) {
    ntrip::t_dechunker dechunker;
    QByteArray out;
    int taken = 0;
    while (at < count) {
      const int n = std::min(piece, count - at);
      const auto result = dechunker.feed(bytes + at, n, out);
      at += n;
      taken += n;
      check(out.size() <= taken);
      if (result != ntrip::t_dechunker::t_result::more) break;
    }
  }
  return 0;
}
