/*
 * Builds the save card and turns typed text into trimmed preset names. The constructor nests a
 * name field, with Save beside it and a caption below, inside a ControlSection. Each text change
 * re-trims the name to enable or disable Save, and save() emits the name and clears the field.
 */
#include "app/panels/PresetSaveBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/panels/ControlSection.h"
#include "app/panels/PanelStyle.h"

namespace orvella {

namespace {
// Line breaks are control characters, not space separators, so they are kept.
bool isTrimmed(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }
}  // namespace

QString PresetSaveBar::trimmedName(const QString& name) {
  qsizetype begin = 0;
  qsizetype end = name.size();
  while (begin < end && isTrimmed(name[begin])) ++begin;
  while (end > begin && isTrimmed(name[end - 1])) --end;
  // Two indices close in from both ends; an all-blank name leaves begin equal to end and yields an
  // empty string.
  return name.mid(begin, end - begin);
}

PresetSaveBar::PresetSaveBar(const QString& placeholder, QWidget* parent) : QWidget(parent) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  auto* row = new QHBoxLayout;
  field_ = new QLineEdit(content);
  field_->setPlaceholderText(placeholder);
  field_->setAccessibleName(placeholder);  // its only visible label
  PanelStyle::setControlSize(field_, ControlSize::small);
  save_ = new QPushButton(tr("Save"), content);
  PanelStyle::setControlSize(save_, ControlSize::small);
  save_->setEnabled(false);
  row->addWidget(field_, 1);
  row->addWidget(save_);
  column->addLayout(row);
  column->addWidget(PanelStyle::caption(tr("Saved presets appear at the top of the panel. Right-click one to delete it."),
                                        content));

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  card_ = new ControlSection(tr("Save Current Setup as Preset"), content, this);
  outer->addWidget(card_);

  connect(field_, &QLineEdit::textChanged, this,
          [this](const QString& text) { save_->setEnabled(!trimmedName(text).isEmpty()); });
  connect(field_, &QLineEdit::returnPressed, this, &PresetSaveBar::save);
  connect(save_, &QPushButton::clicked, this, &PresetSaveBar::save);
}

void PresetSaveBar::save() {
  const QString name = trimmedName(field_->text());
  if (name.isEmpty()) return;
  emit saveRequested(name);
  // Clearing fires textChanged with an empty text, which disables Save again.
  field_->clear();
}

}  // namespace orvella
