#pragma once
// The last card of a tab: "Save Current Setup as Preset", a name field with a "Save" button and a
// note. Saving (the button or Return) trims spaces and tabs from both ends of the name; an empty
// result saves nothing and leaves the field as typed, otherwise saveRequested() gets the trimmed
// name and the field empties. "Save" is disabled while the trimmed name is empty. The card's open
// state is shared by the bars of both tabs (one stored flag for the title).
//
// Main thread only.
#include <QWidget>

class QLineEdit;
class QPushButton;

namespace orvella {

class ControlSection;

class PresetSaveBar final : public QWidget {
  Q_OBJECT

 public:
  explicit PresetSaveBar(const QString& placeholder, QWidget* parent = nullptr);

  // Spaces and tabs (Unicode space separators and the tab) at both ends; line breaks stay.
  static QString trimmedName(const QString& name);

  QLineEdit* nameField() const { return field_; }
  QPushButton* saveButton() const { return save_; }
  ControlSection* card() const { return card_; }

 signals:
  void saveRequested(const QString& name);

 private:
  void save();

  ControlSection* card_;
  QLineEdit* field_;
  QPushButton* save_;
};

}  // namespace orvella
