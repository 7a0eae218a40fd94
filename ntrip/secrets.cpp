#include "secrets.h"

#include "ntripanswer.h"
#include "ntriprequest.h"

namespace ntrip {

t_secrets::t_secrets(const QString& user, const QString& password) {
  if (password.isEmpty()) return;
  const QByteArray utf8 = password.toUtf8();
  const QByteArray latin1 = eightBit(password);  // NTRIP 1.0 source request
  const QByteArray base64 = basicCredentials(user, password);  // Basic authorization
  for (const QByteArray& form :
       {utf8, latin1, printable(utf8, int(utf8.size())), printable(latin1, int(latin1.size())),
        base64, utf8.toBase64(), (user.toUtf8() + ':' + utf8), eightBit(user) + ':' + latin1}) {
    if (!form.isEmpty() && std::find(forms.begin(), forms.end(), form) == forms.end())
      forms.push_back(form);
  }
}

QByteArray t_secrets::shown(const QByteArray& casterText) const {
  // The whole text is searched, printable and raw, so that a form cut by
  // the length limit, or one whose bytes printable() replaced, is found.
  const QByteArray asShown = printable(casterText, int(casterText.size()));
  for (const QByteArray& form : forms)
    if (casterText.contains(form) || asShown.contains(form)) return withheld();
  return printable(casterText, kShownBytes);
}

}  // namespace ntrip
