#pragma once
// A status label: a symbol beside a text, both in one tint.
//
// Main thread only.
#include <QWidget>

#include "app/panels/PanelStyle.h"

class QLabel;

namespace orvella {

class StatusLabel final : public QWidget {
  Q_OBJECT

 public:
  StatusLabel(const QString& symbol, const QString& text, Tint tint, desktop::TextStyle style,
              QFont::Weight weight = QFont::Normal, QWidget* parent = nullptr);

  QString text() const;
  void setText(const QString& text);
  Tint tint() const { return tint_; }
  void setTint(Tint tint);
  const QString& symbol() const { return symbol_; }
  QLabel* textLabel() const { return text_; }

 private:
  void paintSymbol();

  QString symbol_;
  Tint tint_;
  QLabel* icon_;
  QLabel* text_;
};

}  // namespace orvella
