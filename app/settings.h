#pragma once

// The persistent settings store (QSettings, native format) under organisation
// "Quelm", application "Quelm_NTRIP_Server". Every access opens its own
// short-lived handle, so readers in other threads see either the old or the
// new value of a key while the window saves.

#include <QString>
#include <QStringList>
#include <QVariant>

namespace zebSettings {

inline const char* const kOrganisation = "Quelm";
inline const char* const kOrganisationDomain = "zeb.local";
inline const char* const kApplication = "Quelm_NTRIP_Server";

// Selects the settings file (--config FILE): every later access uses that
// file, in the same key=value layout, instead of the store found by the
// organisation and application names. Call once, before any other thread
// starts and before the first access; an empty path keeps the default.
void useStoreFile(const QString& path);
// The file that holds the settings (the default store's file when no file
// was selected).
QString storeFileName();

// The 27 original option keys in the order in which the window saves them.
QStringList optionKeys();
// The option keys added since, saved after those, in this order.
QStringList addedOptionKeys();

// Absent key: empty text.
QString readText(const QString& key);
// Absent key or text that is not a decimal integer: 0.
int readInt(const QString& key);
// "fileAppend": append if and only if it reads as 2.
bool appendFiles();

// A TCP port key ("proxyPort", "clkPort", "ephPort"), read by the integer
// rule: 1..65535 is the port; 0 when the key is absent, 0 or not a number
// (what 0 means is the caller's: "system-chosen" for clkPort, "no port" for
// the others). A number outside 0..65535 is rejected rather than folded into
// 16 bits, which would reach an unrelated service: the result is -1 and
// *problem, when given, receives one log line naming the key and the value.
int readPort(const QString& key, QString* problem = nullptr);

void writeValue(const QString& key, const QVariant& value);
// Removes the keys from the store in one write; absent keys are left alone.
void removeValues(const QStringList& keys);

// Upload passwords ("password1" .. "password16"). A file of that name in
// $CREDENTIALS_DIRECTORY (systemd's LoadCredential=) comes first; then the
// platform credential store where one is reachable; a value in the plain
// store, as older configurations hold it, is still read.
QString readPassword(int index);
// Returns true when the password went to the credential store, false when the
// plain store had to be used.
bool writePassword(int index, const QString& password);
// Whether a credential store answers (probed once per process).
bool credentialStoreAvailable();

// Upload streams are numbered 1..kMaxStreams; each has its keys with its
// number (mountpoint_N, outHostN, passwordN, ...), gaps allowed.
constexpr int kMaxStreams = 16;

QString passwordKey(int index);

// Every key that holds a secret: the upload passwords (password1 ..
// password16), the passwords of the NTRIP ephemeris sources ("ephPassword",
// "eph2Password") and of the upstream precise source ("precisePassword").
// They are kept
// like the upload passwords: $CREDENTIALS_DIRECTORY first, then the
// credential store, then the plain store under the 0600 rule.
QStringList secretKeys();
QString readSecret(const QString& key);
// True when the secret went to the credential store.
bool writeSecret(const QString& key, const QString& secret);

// Makes the settings file readable and writable by its owner only (0600)
// when it holds an upload password in the clear; a file without one is left
// as it is. Done after every write of a password into the settings file and
// when such a password is read; call it once at start too. True when the
// file holds a password.
bool protectStore();

}  // namespace zebSettings
