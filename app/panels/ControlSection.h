#pragma once
// The collapsible card that frames every section of the panels: a tinted, rounded box whose
// header row (the title in capitals, a chevron at the trailing end) opens and closes it. Whether a
// card is open is the stored user setting "section-expanded-" + title (true when absent), so it
// survives closing the panel and relaunching; every card with the same title shares that flag and
// follows a change at once.
//
// To assistive technologies the card is a group named by its title, so that a control is told
// apart from a like-named one of another card, and its header a button named by the title as
// written that is expanded or collapsed with the card; a screen reader hears it open and close as
// it happens (AccessibleStates). A card that closes with the keyboard focus inside it gives the
// focus to its own header.
//
//   auto* eq = new ControlSection(tr("Voice EQ"), eqContent);   // the card owns eqContent
//
// Main thread only.
#include <QPointer>
#include <QString>
#include <QWidget>

#include <string>

class QVBoxLayout;

namespace orvella {

class ControlSectionHeader;

class ControlSection final : public QWidget {
  Q_OBJECT
  Q_PROPERTY(bool expanded READ isExpanded WRITE setExpanded NOTIFY expandedChanged)

 public:
  ControlSection(QString title, QWidget* content, QWidget* parent = nullptr);
  ~ControlSection() override;

  const QString& title() const { return title_; }
  QWidget* content() const { return content_; }
  QWidget* header() const;
  // The chevron's rotation in degrees once any animation ends: 90 (down) open, 0 (right) closed.
  double chevronRotation() const;

  // Reads the stored flag.
  bool isExpanded() const;
  // Stores the flag; every card with this title shows the new state.
  void setExpanded(bool expanded);
  // What a click on the header does.
  void toggle();

  static std::string storageKey(const QString& title);

 signals:
  void expandedChanged(bool expanded);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh(bool animated);

  QString title_;
  QPointer<QWidget> content_;
  ControlSectionHeader* header_;
  QVBoxLayout* layout_;
  bool shownExpanded_;
};

}  // namespace orvella
