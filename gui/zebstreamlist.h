#pragma once

// The upload streams of the options: one row per stream (its number,
// mountpoint, caster, format, reference system, state and bytes sent), Add,
// Duplicate and Remove, and below the list the fields of the selected
// stream. Streams are numbered 1 to kMaxStreams with gaps allowed; stream N
// keeps its values under the keys the engine reads for it (mountpoint_N,
// outHostN, passwordN, ...).

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>
#include <set>
#include <vector>

#include "status.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;
class zebFields;

class zebStreamList : public QWidget {
  Q_OBJECT
 public:
  // Columns of the list, in order.
  enum t_column : int {
    kColumnStream,
    kColumnMountpoint,
    kColumnCaster,
    kColumnFormat,
    kColumnReference,
    kColumnState,
    kColumnSent,
    kColumnCount
  };

  zebStreamList(zebFields& fields, QWidget* parent = nullptr);

  // The streams of the settings store: every number with a key that holds a
  // text. A store without any stream key opens with streams 1 and 2, empty,
  // as the window has always had them.
  void load();
  // Whether key is one of the keys of a stream ("outHost3", "ssrIod_12").
  static bool isStreamKey(const QString& key);
  // The keys and values of the listed streams, as a save writes them: the
  // keys the window has always written for each stream (texts, list entries
  // as shown), then the optional overrides that are set.
  QList<QPair<QString, QVariant>> values() const;
  // What a save removes: every key of the numbers not listed, and the
  // optional overrides left empty.
  QStringList absentKeys() const;
  // The password keys of streams that were listed at the last load or save
  // and are gone since: their secrets are cleared.
  QStringList droppedSecrets() const;
  // After a save: the listed streams are the ones the store holds.
  void saved();

  // Stream numbers in the list, in ascending order, each with its mountpoint.
  QList<QPair<int, QString>> streams() const;

  // Selects the stream of that number; false when it is not listed.
  bool select(int index);
  int selected() const;  // 0: none
  // The buttons' actions. Each returns the number of the stream it made (0:
  // none, all numbers are taken or nothing is selected).
  int addStream();
  int duplicateStream();
  void removeStream();

 public slots:
  void showSummary(const t_engineSummary& summary);
  void showStopped();
  void showSent(int index, const QString& text);

 signals:
  // A stream came or went, or a mountpoint changed.
  void streamsChanged();

 private:
  struct t_stream {
    int index{};
    QMap<QString, QString> values;  // by key stem ("outHost", "mountpoint_")
    QString state;
    QString sent;
  };

  void buildFields(zebFields& fields);
  t_stream* current();
  int freeIndex() const;
  int insert(t_stream stream);
  void showCurrent();
  void fieldEdited(const QString& stem, const QString& value);
  void refreshRow(const t_stream& stream);
  void updateButtons();

  std::vector<t_stream> list;  // by ascending index
  std::set<int> storedIndices;  // listed at the last load or save
  QTreeWidget* rows{};
  QPushButton* addButton{};
  QPushButton* duplicateButton{};
  QPushButton* removeButton{};
  QMap<QString, QLineEdit*> lineEdits;   // by key stem
  QMap<QString, QComboBox*> choices;     // by key stem
  QMap<QString, QSpinBox*> overrides;    // by key stem; the minimum means "global"
  bool filling{};  // fields are being filled from a stream, not edited
};
