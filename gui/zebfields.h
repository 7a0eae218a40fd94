#pragma once

// Makers of the option controls. Each control is named after its settings
// key, so that the window finds it by that name, and carries its what's-this
// help. Maximum widths are given in ww, the advance of "w" in the current
// font, and follow the font when it changes.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTabWidget;
class QWidget;

// Property of a spin box: the value it shows while its key is absent.
inline constexpr char kAbsentValue[] = "zebAbsentValue";

class zebFields {
 public:
  // Controls are created as children of owner until a layout takes them.
  explicit zebFields(QWidget* owner) : owner(owner) {}

  QLineEdit* lineEdit(const QString& key, const QString& whatsThis, int maxWw = 0);
  // A list that cannot be edited: the stored text is shown only when it is
  // one of the items.
  QComboBox* choice(const QString& key, const QStringList& items, const QString& whatsThis,
                    int maxWw);
  // absent: the value shown while the key is absent (0: none of its own).
  QSpinBox* spinBox(const QString& key, int minimum, int maximum, int absent,
                    const QString& suffix, const QString& whatsThis, int maxWw = 10);
  // A page of tabs with its grid; column 0 (the captions) follows the font.
  QGridLayout* page(QTabWidget& tabs, const QString& label);
  // A grid of fields on a page of its own making, sized like the pages.
  void addGrid(QGridLayout* grid) { pageGrids.push_back(grid); }

  void applySizes(int ww) const;
  const std::vector<QGridLayout*>& grids() const { return pageGrids; }

 private:
  void limitWidth(QWidget* widget, int maxWw);

  QWidget* owner;
  std::vector<std::pair<QPointer<QWidget>, int>> maxWidthsWw;
  std::vector<QGridLayout*> pageGrids;
};

QLabel* rightAligned(const QString& text);
