#pragma once
// The borderless window that a status item opens under its icon: floats above ordinary windows,
// stays out of the task bar, and closes when it loses activation or on Escape, as a menu-bar
// panel does. Main thread only.
#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

namespace orvella::desktop {

class PanelWindow final : public QWidget {
  Q_OBJECT

 public:
  PanelWindow();

  void setContent(QWidget* content);
  QWidget* content() const { return content_; }
  // Milliseconds since the panel last closed because it lost activation; -1 when it never did.
  qint64 msSinceDeactivationClose() const;

 signals:
  void shown();
  void hidden();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointer<QWidget> content_;
  QElapsedTimer deactivationClose_;
};

}  // namespace orvella::desktop
