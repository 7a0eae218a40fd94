/*
 * Keeps the correction streams as records of text values, one per stream, and shows them as a tree
 * of rows with one shared set of fields below it. load() fills the records from the settings and
 * the credential store, and a change of row makes showCurrent() copy the selected record into the
 * fields. An edit goes back through fieldEdited() into that record and its row. Nothing here
 * writes settings: a saver takes values(), absentKeys() and droppedSecrets(), and calls saved()
 * last, because saved() resets what droppedSecrets() compares against. The record list and the
 * tree rows keep the same ascending order of stream numbers, so a position in one is the position
 * in the other. State and sent bytes come from outside during a run and are not among the values
 * to save.
 */
#include "zebstreamlist.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "settings.h"
#include "zebfields.h"

namespace {

// The keys of stream N are these stems followed by N. The first eleven are
// written for every listed stream, as the window has always written them;
// the optional overrides only when set.
struct t_streamKey {
  const char* stem;
  // An empty optional value is left out by values() and named by absentKeys() instead; an empty
  // value that is not optional is still handed out for writing.
  bool optional;
};
// load(), isStreamKey(), values(), absentKeys() and addStream() walk this table, so a key missing
// here is neither read, recognised nor written. The stems also key the value map of each stream
// and the field maps, so the spelling in buildFields() must match exactly.
constexpr t_streamKey kStreamKeys[] = {
    {"mountpoint_", false},   {"outHost", false},       {"outPort", false},
    {"password", false},      {"outFile_", false},      {"refSys_", false},
    {"format_", false},       {"ntripVersion_", false}, {"user_", false},
    {"tls_", false},          {"tlsCaFile_", false},    {"systems_", true},
    {"ssrProvider_", true},   {"ssrSolution_", true},   {"ssrIod_", true},
    {"ssrUra_", true},
};

// The header overrides: their ranges are those of the global keys; the spin
// box's minimum, one below, shows "global" and stands for an absent key.
struct t_override {
  // Must equal a stem of kStreamKeys, since the spin box reads and writes the stream's value under
  // it.
  const char* stem;
  const char* caption;
  // Upper end of the range for both the spin box and the clamp in shownValue(); the lower end of a
  // set value is 0 for each override.
  int maximum;
  const char* suffix;
  const char* global;  // the global key's caption on the 'Standard SSR' tab
};
constexpr t_override kOverrides[] = {
    {"ssrProvider_", "Provider", 65535, "", "Provider"},
    {"ssrSolution_", "Solution", 15, "", "Solution"},
    {"ssrIod_", "IOD SSR", 15, "", "IOD SSR"},
    {"ssrUra_", "URA", 5466, " mm", "URA"},
};

// The number follows the stem directly, so an underscore belongs to the stem: "outHost" and 3 give
// "outHost3", "format_" and 3 give "format_3".
QString keyOf(const char* stem, int index) { return QLatin1String(stem) + QString::number(index); }

QStringList referenceSystems() { return {QStringLiteral("IGS05"), QStringLiteral("ETRF2000")}; }

// The entries of each list field; a stored text that is none of them shows
// (and is saved as) the first, by the rule of every list of the window.
QStringList itemsOf(const QString& stem) {
  // The first entry of each list doubles as its default, so the order here decides what an unset
  // key shows. An empty result means that the field is not a list, which is how shownValue() tells
  // them apart.
  if (stem == QLatin1String("refSys_")) return referenceSystems();
  if (stem == QLatin1String("format_"))
    return {QStringLiteral("4056"), QStringLiteral("RTCM-SSR"), QStringLiteral("IGS-SSR")};
  if (stem == QLatin1String("ntripVersion_")) return {QStringLiteral("1"), QStringLiteral("2")};
  if (stem == QLatin1String("tls_")) return {QStringLiteral("0"), QStringLiteral("1")};
  return {};
}

// Returns a pointer into the constant table, or null for a stem that is no header override.
const t_override* overrideOf(const QString& stem) {
  for (const t_override& o : kOverrides)
    if (stem == QLatin1String(o.stem)) return &o;
  return nullptr;
}

// Values as the fields show them: list entries by exact lookup, overrides
// as integers clamped to their range or empty (not a number: the global
// key, as the engine takes it).
QString shownValue(const QString& stem, const QString& stored) {
  const QStringList items = itemsOf(stem);
  // The match is exact and case sensitive: for "tls_", a stored "1" stays, while "yes" or an empty
  // text becomes "0".
  if (!items.isEmpty()) return items.contains(stored) ? stored : items.first();
  if (const t_override* o = overrideOf(stem)) {
    bool ok = false;
    // For "ssrSolution_", " 7 " becomes "7", "20" becomes "15" and "-3" becomes "0". Text such as
    // "abc", or a number too large for an int, fails the conversion and becomes empty, which means
    // the global value.
    const int value = stored.trimmed().toInt(&ok, 10);
    if (!ok) return QString();
    return QString::number(std::clamp(value, 0, o->maximum));
  }
  return stored;
}

QString stateText(const t_casterStatus& caster) {
  // There is no default label, so a compiler that checks enum switches can point out a state added
  // later. The empty text after the switch covers values outside the enumeration.
  switch (caster.state) {
    case t_casterState::off: return QStringLiteral("no upload");
    case t_casterState::attempting: return QStringLiteral("attempting");
    case t_casterState::waiting: return QStringLiteral("waiting");
    case t_casterState::accepted: return QStringLiteral("accepted");
  }
  return QString();
}

// Also serves as a marker: showSummary() and showStopped() compare the stored state with this text
// to skip rows that need no change.
const QString kNotRunning = QStringLiteral("not running");

}  // namespace

zebStreamList::zebStreamList(zebFields& fields, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("streams"));
  rows = new QTreeWidget(this);
  rows->setObjectName(QStringLiteral("streamList"));
  rows->setColumnCount(kColumnCount);
  rows->setHeaderLabels({QStringLiteral("Stream"), QStringLiteral("Mountpoint"),
                         QStringLiteral("Caster"), QStringLiteral("Format"),
                         QStringLiteral("Reference"), QStringLiteral("State"),
                         QStringLiteral("Sent")});
  rows->setRootIsDecorated(false);
  rows->setUniformRowHeights(true);
  rows->setSelectionMode(QAbstractItemView::SingleSelection);
  rows->header()->setStretchLastSection(true);
  rows->setWhatsThis(QStringLiteral(
      "<p>The correction streams, one row per stream: its number, mountpoint, caster, message "
      "format, reference system, the state of its upload in the current run and the bytes sent "
      "so far. Select a row to see and edit that stream's fields below the list.</p><p>Streams "
      "are numbered 1 to 16; numbers may be left out. A stream runs when its mountpoint or its "
      "correction log is set; it is uploaded only with a mountpoint. Each stream has its own "
      "caster, so one run can serve several casters.</p>"));
  // The list takes between four and six text lines of height. With a font height of 16 a line is
  // 22 pixels, which gives 88 to 132 pixels; more rows scroll inside the list.
  const int line = fontMetrics().height() + 6;
  rows->setMinimumHeight(4 * line);
  rows->setMaximumHeight(6 * line);
  // The last column is left out because it stretches over the remaining width.
  for (int column = 0; column < kColumnCount - 1; ++column)
    rows->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  // Every change of the current row, by the user or by code, reaches the fields through this one
  // connection. A stream must therefore be in the record list before its row is made current.
  connect(rows, &QTreeWidget::currentItemChanged, this, [this] { showCurrent(); });

  addButton = new QPushButton(QStringLiteral("Add"), this);
  addButton->setObjectName(QStringLiteral("streamAdd"));
  addButton->setWhatsThis(QStringLiteral(
      "<p>Adds an empty stream under the lowest free number (1 to 16).</p>"));
  duplicateButton = new QPushButton(QStringLiteral("Duplicate"), this);
  duplicateButton->setObjectName(QStringLiteral("streamDuplicate"));
  duplicateButton->setWhatsThis(QStringLiteral(
      "<p>Adds a copy of the selected stream under the lowest free number: the same caster, "
      "mountpoint, password, format, reference system and header values, ready to be changed "
      "in one field. The correction log is left empty, so that two streams never write into "
      "one file.</p>"));
  removeButton = new QPushButton(QStringLiteral("Remove"), this);
  removeButton->setObjectName(QStringLiteral("streamRemove"));
  removeButton->setWhatsThis(QStringLiteral(
      "<p>Removes the selected stream. Saving the options then removes its keys from the "
      "settings and its password from the credential store.</p>"));
  connect(addButton, &QPushButton::clicked, this, [this] { addStream(); });
  connect(duplicateButton, &QPushButton::clicked, this, [this] { duplicateStream(); });
  connect(removeButton, &QPushButton::clicked, this, [this] { removeStream(); });

  // The list and the buttons must exist by now, as buildFields() places them in its grid.
  // showCurrent() follows because it walks the field maps filled there; with no stream loaded yet
  // it clears and disables the fields.
  buildFields(fields);
  showCurrent();
}

void zebStreamList::buildFields(zebFields& fields) {
  const auto left = Qt::AlignLeft;
  // Creates a line edit and registers it under its stem, the same key that the stream's value map
  // uses. That lets showCurrent() fill the fields in a loop without knowing them one by one.
  auto edit = [&](const char* stem, const QString& help, int maxWw = 0) {
    // Named after the key with "N" for the stream's number: "outHostN".
    QLineEdit* e = fields.lineEdit(QLatin1String(stem) + QLatin1Char('N'), help, maxWw);
    const QString key = QLatin1String(stem);
    lineEdits.insert(key, e);
    // textChanged also fires when code sets the text, not only when the user types; the filling
    // flag tells the two apart in fieldEdited().
    connect(e, &QLineEdit::textChanged, this, [this, key](const QString& text) {
      fieldEdited(key, text);
    });
    return e;
  };
  auto choice = [&](const char* stem, const QString& help, int maxWw) {
    const QString key = QLatin1String(stem);
    // The entries come from the same itemsOf() that shownValue() checks against, so a normalised
    // value can be found in the box.
    QComboBox* c = fields.choice(key + QLatin1Char('N'), itemsOf(key), help, maxWw);
    choices.insert(key, c);
    connect(c, &QComboBox::currentTextChanged, this, [this, key](const QString& text) {
      fieldEdited(key, text);
    });
    return c;
  };

  QLineEdit* outHost = edit(
      "outHost",
      QStringLiteral("ZEB can stream clock and orbit corrections to Broadcast Ephemeris in RTCM "
                     "Version 3 format. Specify the host IP of an NTRIP Broadcaster to upload "
                     "the stream. An empty option field means that you don't want to upload "
                     "corrections."));
  QLineEdit* outPort = edit(
      "outPort",
      QStringLiteral("Specify the IP port of an NTRIP Broadcaster to upload the stream. Default "
                     "is port 80."),
      9);
  QLineEdit* mountpoint = edit(
      "mountpoint_",
      QStringLiteral("Specify the mounpoint for stream upload to an NTRIP Broadcaster."), 12);
  QLineEdit* password = edit(
      "password",
      QStringLiteral("Specify the stream upload password protecting the mounpoint on an NTRIP "
                     "Broadcaster."),
      9);
  password->setEchoMode(QLineEdit::Password);
  QComboBox* refSys = choice(
      "refSys_",
      QStringLiteral("Select the target reference system for outgoing clock and orbit "
                     "corrections."),
      12);
  QLineEdit* outFile = edit(
      "outFile_",
      QStringLiteral("Specify the full path to a file where outgoing clock and orbit corrections "
                     "to Broadcast Ephemeris are saved. Beware that the size of this file can "
                     "rapidly increase. Default is an empty option field meaning that outgoing "
                     "corrections are not saved."));
  QComboBox* ntripVersion = choice(
      "ntripVersion_",
      QStringLiteral("<p>Select the NTRIP version of the stream upload.</p><p>'1' (default) "
                     "sends an NTRIP 1.0 SOURCE request with the password. '2' sends an NTRIP "
                     "2.0 HTTP POST request with the user name and password (Basic "
                     "authentication) and uploads each epoch as one HTTP chunk.</p>"),
      5);
  QLineEdit* user = edit(
      "user_",
      QStringLiteral("Specify the user name for an NTRIP 2.0 stream upload. The password is the "
                     "one of the Password field. NTRIP 1.0 uploads use no user name."),
      9);
  QComboBox* tls = choice(
      "tls_",
      QStringLiteral("<p>Select '1' to upload through an encrypted TLS connection (TLS 1.2 or "
                     "newer). The caster's certificate must be valid for its host name and "
                     "trusted by the system's certificate store or the CA file; otherwise the "
                     "attempt ends with a log line that says why. There is no fallback to an "
                     "unencrypted connection. Default '0' means plain TCP.</p>"),
      5);
  QLineEdit* tlsCaFile = edit(
      "tlsCaFile_",
      QStringLiteral("Specify the full path to a PEM file of extra trusted certificates, for a "
                     "caster whose certificate comes from a private certificate authority. "
                     "Default is an empty option field meaning that only the system's "
                     "certificate store is trusted."));
  QComboBox* format = choice(
      "format_",
      QStringLiteral(
          "<p>Select the messages of this stream.</p><p>'4056' (the default): the proposed "
          "state-space messages 4056 (GPS) and 4057 (GLONASS), combined orbit and clock.</p>"
          "<p>'RTCM-SSR': the standard RTCM SSR messages 1060 (GPS), 1066 (GLONASS) and 1243 "
          "(Galileo), combined orbit and clock, referring to the satellite antenna phase centre "
          "(see 'ANTEX file' on the 'Standard SSR' tab), with URA messages 1061, 1067 and 1244 "
          "when 'URA' is set.</p><p>'IGS-SSR': the IGS SSR message 4076, combined orbit and "
          "clock (subtypes 23 GPS, 43 GLONASS, 63 Galileo), referring to the centre of mass, "
          "with URA subtypes 27, 47 and 67 when 'URA' is set.</p><p>Standard rovers decode only "
          "RTCM-SSR or IGS-SSR.</p>"),
      12);
  QLineEdit* systems = edit(
      "systems_",
      QStringLiteral("<p>The satellite systems this stream carries: any of 'G' (GPS), 'R' "
                     "(GLONASS) and 'E' (Galileo), e.g. 'GR' or 'G,E'. A system that the "
                     "stream's format does not carry is left out (4056 carries no Galileo). "
                     "Empty (the default): every system of the format. A stream of GPS alone "
                     "serves rovers that know no other system.</p>"),
      9);
  // Limits which characters can be typed, not their order or number: "GR", "g,e" and "GG" all
  // pass, and so does an empty field. Text set by showCurrent() does not go through the validator,
  // so a stored value can still hold other characters.
  systems->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("[GREgre ,+]*")), systems));

  // Row 0 the list with its buttons at its side, then the fields as the
  // stream pages had them, then the header overrides.
  auto* area = new QWidget;
  // The area is created without a parent; the scroll area takes ownership of it in setWidget()
  // below. Widgets added to this grid become children of the area, including the list and the
  // buttons that were created as children of this widget.
  auto* g = new QGridLayout(area);
  fields.addGrid(g);
  g->addWidget(rows, 0, 0, 1, 9);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(addButton);
  buttons->addWidget(duplicateButton);
  buttons->addWidget(removeButton);
  buttons->addStretch(1);
  g->addLayout(buttons, 0, 9);
  g->addWidget(new QLabel(QStringLiteral("Host")), 1, 0);
  g->addWidget(outHost, 1, 1, 1, 3);
  g->addWidget(rightAligned(QStringLiteral("Port")), 1, 4);
  g->addWidget(outPort, 1, 5, left);
  g->addWidget(new QLabel(QStringLiteral("Mountpoint")), 2, 0);
  g->addWidget(mountpoint, 2, 1, left);
  g->addWidget(rightAligned(QStringLiteral("Password")), 2, 2);
  g->addWidget(password, 2, 3, left);
  g->addWidget(rightAligned(QStringLiteral("Format")), 2, 6);
  g->addWidget(format, 2, 7, left);
  g->addWidget(new QLabel(QStringLiteral("System")), 3, 0);
  g->addWidget(refSys, 3, 1, left);
  g->addWidget(rightAligned(QStringLiteral("Save (full path)")), 3, 2);
  g->addWidget(outFile, 3, 3, 1, 7);
  g->addWidget(new QLabel(QStringLiteral("NTRIP")), 4, 0);
  g->addWidget(ntripVersion, 4, 1, left);
  g->addWidget(rightAligned(QStringLiteral("User")), 4, 2);
  g->addWidget(user, 4, 3, left);
  g->addWidget(rightAligned(QStringLiteral("TLS")), 4, 4);
  g->addWidget(tls, 4, 5, left);
  g->addWidget(new QLabel(QStringLiteral("CA file")), 5, 0);
  g->addWidget(tlsCaFile, 5, 1, 1, 9);
  g->addWidget(new QLabel(QStringLiteral("Systems")), 6, 0);
  g->addWidget(systems, 6, 1, left);
  // Each override takes two columns, caption and box. The four captions land in columns 2, 4, 6
  // and 8 and the last box in column 9, the last column of the grid; a fifth override would widen
  // the grid.
  int column = 2;
  for (const t_override& o : kOverrides) {
    const QString key = QLatin1String(o.stem);
    // The numbered places of the help text are filled in order: for "ssrUra_" the range reads "0
    // to 5466 mm", and for "ssrIod_", with its empty suffix, "0 to 15".
    QSpinBox* box = fields.spinBox(
        key + QLatin1Char('N'), -1, o.maximum, 0, QString::fromLatin1(o.suffix),
        QStringLiteral("<p>%1 of this stream alone, over '%2' of the 'Standard SSR' tab, 0 to "
                       "%3%4. 'global' (the default) takes that tab's value. Streams of one "
                       "format, reference system and systems that differ in these values are "
                       "encoded each on its own; services use one solution ID per "
                       "product.</p>")
            .arg(QString::fromLatin1(o.caption), QString::fromLatin1(o.global))
            .arg(o.maximum)
            .arg(QString::fromLatin1(o.suffix)));
    box->setSpecialValueText(QStringLiteral("global"));
    overrides.insert(key, box);
    connect(box, &QSpinBox::valueChanged, this, [this, key](int value) {
      // Only the value below the range maps to an empty text. A 0 is stored as "0" and stays a
      // real override, different from the global value.
      fieldEdited(key, value < 0 ? QString() : QString::number(value));
    });
    g->addWidget(rightAligned(QString::fromLatin1(o.caption)), 6, column);
    g->addWidget(box, 6, column + 1, left);
    column += 2;
  }
  g->addWidget(new QLabel(QStringLiteral("Produce broadcast ephemeris corrections, upload to "
                                         "caster, reference system, local storage.")),
               7, 0, 1, 10);
  // The empty row below the last text takes up spare height, so the fields stay together at the
  // top when the page is tall.
  g->setRowStretch(8, 1);

  // The tabs keep their height; the page scrolls when the list and the
  // fields need more.
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("streamScroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setWidget(area);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll);
}

// Tells whether a settings key belongs to a stream of this list, by a known stem followed by a
// number in range.
bool zebStreamList::isStreamKey(const QString& key) {
  for (const t_streamKey& k : kStreamKeys) {
    const QLatin1String stem(k.stem);
    if (!key.startsWith(stem)) continue;
    const QStringView number = QStringView(key).mid(stem.size());
    bool ok = false;
    const int index = number.toInt(&ok, 10);
    // Comparing with the number written back rejects other spellings of it: "outHost01" converts
    // to 1 but is not the key "outHost1". A number of 0 or above the maximum fails the range test.
    if (ok && index >= 1 && index <= zebSettings::kMaxStreams &&
        number == QString::number(index))
      return true;
  }
  return false;
}

// Replaces the whole content with what is stored and drops unsaved edits. It works in passes: read
// the plain settings, choose which streams to list, then add passwords and normalise the values,
// then build the rows.
void zebStreamList::load() {
  // Holds back only the signals of this widget, so streamsChanged goes out once at the end. The
  // tree's own signals still arrive and keep the fields in step.
  QSignalBlocker blocker(this);
  list.clear();
  storedIndices.clear();
  const auto read = [](int index) {
    t_stream stream;
    stream.index = index;
    stream.state = kNotRunning;
    for (const t_streamKey& k : kStreamKeys) {
      const QString stem = QLatin1String(k.stem);
      // The password comes from the secret store, and is read later for the listed streams only. A
      // stream with nothing but a stored password therefore does not count as stored.
      if (stem == QLatin1String("password")) continue;
      stream.values.insert(stem, zebSettings::readText(keyOf(k.stem, index)));
    }
    return stream;
  };
  for (int index = 1; index <= zebSettings::kMaxStreams; ++index) {
    t_stream stream = read(index);
    // The test needs the raw texts. After shownValue() an unset format would read "4056", and
    // every number would look stored.
    const bool stored = std::any_of(stream.values.cbegin(), stream.values.cend(),
                                    [](const QString& value) { return !value.isEmpty(); });
    if (!stored) continue;
    list.push_back(std::move(stream));
    storedIndices.insert(index);
  }
  // With nothing stored, streams 1 and 2 are offered as blanks. They are not entered in
  // storedIndices, so removing them again reports no password to drop.
  if (list.empty())
    for (const int index : {1, 2}) list.push_back(read(index));
  for (t_stream& stream : list) {
    stream.values.insert(QStringLiteral("password"),
                         zebSettings::readSecret(zebSettings::passwordKey(stream.index)));
    // From here on each value is in the form that its field can show, which is also the form that
    // values() hands out for saving.
    for (auto it = stream.values.begin(); it != stream.values.end(); ++it)
      it.value() = shownValue(it.key(), it.value());
  }
  rows->clear();
  for (const t_stream& stream : list) {
    auto* item = new QTreeWidgetItem(rows);
    item->setData(kColumnStream, Qt::UserRole, stream.index);
    refreshRow(stream);
  }
  // The records are complete at this point, so making the first row current can fill the fields at
  // once.
  if (rows->topLevelItemCount() > 0) rows->setCurrentItem(rows->topLevelItem(0));
  showCurrent();
  // Released by hand, since the blocker would otherwise last until the end of the function and
  // swallow the signal below.
  blocker.unblock();
  emit streamsChanged();
}

// Gives the key and text of everything to be written, stream by stream in the order of
// kStreamKeys. The password is among them, under its "password" stem and the stream's number.
QList<QPair<QString, QVariant>> zebStreamList::values() const {
  QList<QPair<QString, QVariant>> out;
  for (const t_stream& stream : list)
    for (const t_streamKey& k : kStreamKeys) {
      const QString value = stream.values.value(QLatin1String(k.stem));
      if (!k.optional || !value.isEmpty())
        out.append({keyOf(k.stem, stream.index), QVariant(value)});
    }
  return out;
}

// The exact complement of values(): each key of each possible stream is in one of the two. A
// number without a stream contributes all its keys, a listed stream only its empty optional ones.
QStringList zebStreamList::absentKeys() const {
  QStringList keys;
  for (int index = 1; index <= zebSettings::kMaxStreams; ++index) {
    const auto found = std::find_if(list.begin(), list.end(),
                                    [index](const t_stream& s) { return s.index == index; });
    for (const t_streamKey& k : kStreamKeys)
      if (found == list.end() ||
          (k.optional && found->values.value(QLatin1String(k.stem)).isEmpty()))
        keys << keyOf(k.stem, index);
  }
  return keys;
}

// Names the password keys of streams that were stored at the last load or save and are no longer
// listed. With 1, 2 and 3 stored and 2 removed it gives the key of 2; if a new stream takes number
// 2 before saving, it gives none.
QStringList zebStreamList::droppedSecrets() const {
  QStringList keys;
  for (const int index : storedIndices)
    if (std::none_of(list.begin(), list.end(),
                     [index](const t_stream& s) { return s.index == index; }))
      keys << zebSettings::passwordKey(index);
  return keys;
}

void zebStreamList::saved() {
  // The present list becomes the new baseline, so droppedSecrets() is empty right after this call.
  storedIndices.clear();
  for (const t_stream& stream : list) storedIndices.insert(stream.index);
}

QList<QPair<int, QString>> zebStreamList::streams() const {
  QList<QPair<int, QString>> out;
  for (const t_stream& stream : list)
    out.append({stream.index, stream.values.value(QStringLiteral("mountpoint_"))});
  return out;
}

// Makes the row of the given stream current, which fills the fields. An unlisted number returns
// false and leaves the selection as it is.
bool zebStreamList::select(int index) {
  for (int i = 0; i < rows->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = rows->topLevelItem(i);
    if (item->data(kColumnStream, Qt::UserRole).toInt() == index) {
      rows->setCurrentItem(item);
      return true;
    }
  }
  return false;
}

int zebStreamList::selected() const {
  const QTreeWidgetItem* item = rows->currentItem();
  // Stream numbers start at 1, so 0 can stand for no selection.
  return item ? item->data(kColumnStream, Qt::UserRole).toInt() : 0;
}

// The pointer goes into the record list and holds only until a stream is added or removed; it is
// null when nothing is selected.
zebStreamList::t_stream* zebStreamList::current() {
  const int index = selected();
  for (t_stream& stream : list)
    if (stream.index == index) return &stream;
  return nullptr;
}

// Gaps are filled first: with streams 1 and 3 listed the result is 2. A result of 0 means that
// every number is taken.
int zebStreamList::freeIndex() const {
  for (int index = 1; index <= zebSettings::kMaxStreams; ++index)
    if (std::none_of(list.begin(), list.end(),
                     [index](const t_stream& s) { return s.index == index; }))
      return index;
  return 0;
}

// Gives the record a number of its own, whatever it carried before, and returns that number, or 0
// with nothing changed when the list is full. A copy does not inherit the run state or the sent
// bytes of its source.
int zebStreamList::insert(t_stream stream) {
  stream.index = freeIndex();
  if (stream.index == 0) return 0;
  stream.state = kNotRunning;
  stream.sent.clear();
  const auto at = std::lower_bound(
      list.begin(), list.end(), stream.index,
      [](const t_stream& s, int index) { return s.index < index; });
  // Row and number are taken out first, because inserting invalidates the iterator and moves the
  // record away.
  const int row = int(at - list.begin());
  const int index = stream.index;
  list.insert(at, std::move(stream));
  auto* item = new QTreeWidgetItem;
  item->setData(kColumnStream, Qt::UserRole, index);
  // The item needs its stream number and its place in the tree before refreshRow(), which searches
  // the rows by that number.
  rows->insertTopLevelItem(row, item);
  refreshRow(list[size_t(row)]);
  // This triggers showCurrent(), which finds the new record and also updates the buttons, for
  // example disabling Add when the last free number has just been used.
  rows->setCurrentItem(item);
  emit streamsChanged();
  return index;
}

int zebStreamList::addStream() {
  t_stream stream;
  for (const t_streamKey& k : kStreamKeys)
    stream.values.insert(QLatin1String(k.stem), shownValue(QLatin1String(k.stem), QString()));
  return insert(std::move(stream));
}

int zebStreamList::duplicateStream() {
  const t_stream* source = current();
  if (!source) return 0;
  // A full copy is taken before insert() changes the list, since the source pointer would not
  // survive that.
  t_stream copy = *source;
  copy.values.insert(QStringLiteral("outFile_"), QString());
  return insert(std::move(copy));
}

void zebStreamList::removeStream() {
  const int index = selected();
  const auto found = std::find_if(list.begin(), list.end(),
                                  [index](const t_stream& s) { return s.index == index; });
  if (found == list.end()) return;
  const int row = int(found - list.begin());
  // The record goes before its row. Taking the row out can already move the current row and run
  // showCurrent(), which then must not find the removed stream.
  list.erase(found);
  delete rows->takeTopLevelItem(row);
  if (rows->topLevelItemCount() > 0)
    rows->setCurrentItem(rows->topLevelItem(std::min(row, rows->topLevelItemCount() - 1)));
  // Needed in its own right when the last stream is gone, as no row is left to select and the
  // fields must be cleared and disabled.
  showCurrent();
  emit streamsChanged();
}

void zebStreamList::showCurrent() {
  const t_stream* stream = current();
  // Setting the fields makes them emit the same signals as typing does. The flag keeps
  // fieldEdited() from taking these as edits and from emitting streamsChanged for a mere change of
  // selection.
  filling = true;
  for (auto it = lineEdits.begin(); it != lineEdits.end(); ++it)
    it.value()->setText(stream ? stream->values.value(it.key()) : QString());
  for (auto it = choices.begin(); it != choices.end(); ++it) {
    const int found = stream ? it.value()->findText(stream->values.value(it.key()),
                                                    Qt::MatchExactly | Qt::MatchCaseSensitive)
                             : 0;
    // A text that is not found gives -1, which is raised to 0, the default entry; the same entry
    // shows when no stream is selected.
    it.value()->setCurrentIndex(std::max(found, 0));
  }
  for (auto it = overrides.begin(); it != overrides.end(); ++it) {
    const QString value = stream ? stream->values.value(it.key()) : QString();
    // An empty value maps to -1, the box's "global" entry, the reverse of the mapping in the box's
    // own connection.
    it.value()->setValue(value.isEmpty() ? -1 : value.toInt());
  }
  filling = false;
  for (auto* e : lineEdits) e->setEnabled(stream != nullptr);
  for (auto* c : choices) c->setEnabled(stream != nullptr);
  for (auto* o : overrides) o->setEnabled(stream != nullptr);
  updateButtons();
}

// Runs on each change, so a typed text is stored keystroke by keystroke and there is no separate
// step to apply it.
void zebStreamList::fieldEdited(const QString& stem, const QString& value) {
  if (filling) return;
  t_stream* stream = current();
  if (!stream) return;
  stream->values.insert(stem, value);
  refreshRow(*stream);
  // Of the edited values, streams() hands out only the mountpoint, so listeners need no signal for
  // the other fields.
  if (stem == QLatin1String("mountpoint_")) emit streamsChanged();
}

void zebStreamList::refreshRow(const t_stream& stream) {
  for (int i = 0; i < rows->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = rows->topLevelItem(i);
    // Looks the row up by its stored number rather than by position; a stream without a row is
    // passed over silently.
    if (item->data(kColumnStream, Qt::UserRole).toInt() != stream.index) continue;
    const QString host = stream.values.value(QStringLiteral("outHost"));
    const QString port = stream.values.value(QStringLiteral("outPort"));
    item->setText(kColumnStream, QString::number(stream.index));
    item->setText(kColumnMountpoint, stream.values.value(QStringLiteral("mountpoint_")));
    item->setText(kColumnCaster, host.isEmpty() ? QString() : host + QLatin1Char(':') + port);
    item->setText(kColumnFormat, stream.values.value(QStringLiteral("format_")));
    item->setText(kColumnReference, stream.values.value(QStringLiteral("refSys_")));
    item->setText(kColumnState, stream.state);
    item->setText(kColumnSent, stream.sent);
    return;
  }
}

void zebStreamList::updateButtons() {
  // Duplicate needs both a free number and a source, Add only the free number, and Remove only a
  // selection.
  const bool room = freeIndex() != 0;
  addButton->setEnabled(room);
  duplicateButton->setEnabled(room && selected() != 0);
  removeButton->setEnabled(selected() != 0);
}

// Takes over the caster states of a running engine. A listed stream that the summary does not
// hold, such as one added after the run began, reads "not running".
void zebStreamList::showSummary(const t_engineSummary& summary) {
  for (t_stream& stream : list) {
    const auto found = std::find_if(
        summary.streams.begin(), summary.streams.end(),
        [&stream](const t_streamSummary& s) { return s.index == stream.index; });
    const QString state = found == summary.streams.end() ? kNotRunning : stateText(found->caster);
    // Summaries keep coming during a run, so rows whose wording has not changed are left alone.
    if (state == stream.state) continue;
    stream.state = state;
    refreshRow(stream);
  }
}

// Resets the states only; the sent text stays, so the amount from the ended run can still be read.
void zebStreamList::showStopped() {
  for (t_stream& stream : list) {
    if (stream.state == kNotRunning) continue;
    stream.state = kNotRunning;
    refreshRow(stream);
  }
}

void zebStreamList::showSent(int index, const QString& text) {
  for (t_stream& stream : list)
    if (stream.index == index) {
      // Kept in the record as well as shown, because refreshRow() rewrites all columns on any edit
      // and would otherwise lose it. A number that is not listed has no effect.
      stream.sent = text;
      refreshRow(stream);
    }
}
