/*
 * Makes the input controls and tab pages of a settings form and remembers which widths depend on
 * the font. The makers only note a limit or a grid; nothing gets its size until applySizes runs,
 * so that call has to come after the controls exist and again when the font changes.
 */
#include "zebfields.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>

void zebFields::limitWidth(QWidget* widget, int maxWw) {
  if (maxWw > 0) maxWidthsWw.emplace_back(widget, maxWw);
}

QLineEdit* zebFields::lineEdit(const QString& key, const QString& whatsThis, int maxWw) {
  auto* edit = new QLineEdit(owner);
  edit->setObjectName(key);
  edit->setWhatsThis(whatsThis);
  limitWidth(edit, maxWw);
  return edit;
}

QComboBox* zebFields::choice(const QString& key, const QStringList& items,
                             const QString& whatsThis, int maxWw) {
  auto* box = new QComboBox(owner);
  box->setObjectName(key);
  box->addItems(items);
  box->setEditable(false);
  box->setWhatsThis(whatsThis);
  limitWidth(box, maxWw);
  return box;
}

QSpinBox* zebFields::spinBox(const QString& key, int minimum, int maximum, int absent,
                             const QString& suffix, const QString& whatsThis, int maxWw) {
  auto* box = new QSpinBox(owner);
  box->setObjectName(key);
  box->setRange(minimum, maximum);
  box->setSuffix(suffix);
  box->setWhatsThis(whatsThis);
  // An absent value of 0 leaves no property behind, so a missing property means that no such value
  // was given.
  if (absent != 0) box->setProperty(kAbsentValue, absent);
  limitWidth(box, maxWw);
  return box;
}

QGridLayout* zebFields::page(QTabWidget& tabs, const QString& label) {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  tabs.addTab(page, label);
  pageGrids.push_back(grid);
  return grid;
}

// With ww = 8, a limit of 9 gives 72 pixels. Controls deleted meanwhile are skipped through their
// QPointer; the grids are plain pointers and must still exist.
void zebFields::applySizes(int ww) const {
  for (const auto& [widget, width] : maxWidthsWw)
    if (widget) widget->setMaximumWidth(width * ww);
  for (QGridLayout* grid : pageGrids) grid->setColumnMinimumWidth(0, 9 * ww);
}

QLabel* rightAligned(const QString& text) {
  auto* label = new QLabel(text);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}
