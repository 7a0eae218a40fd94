#pragma once

// The credentials of one request in every form that went on the wire, and
// the rule by which a caster's text may be shown and stored: a caster can
// echo them (in the request's encoding, decoded from the Basic header, cut
// at a length limit), so its text reaches a log line, the window or a status
// only through shown(). ZEB's own texts are never touched.

#include <QByteArray>
#include <QString>
#include <vector>

namespace ntrip {

class t_secrets {
 public:
  static constexpr int kShownBytes = 120;  // longest caster text shown [bytes]

  t_secrets() = default;
  // user may be empty (NTRIP 1.0); an empty password gives nothing to hide.
  t_secrets(const QString& user, const QString& password);

  // A caster's text as it may be shown: printable ASCII, at most
  // kShownBytes followed by "..."; when any part of the whole text holds a
  // form of the password, a fixed text instead, so that neither the
  // password nor its length or position can be read from the line.
  QByteArray shown(const QByteArray& casterText) const;

  static QByteArray withheld() {
    return QByteArrayLiteral("(not shown: the caster's answer repeats the credentials)");
  }

 private:
  std::vector<QByteArray> forms;  // every form the text is searched for
};

}  // namespace ntrip
