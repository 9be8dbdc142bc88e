/*
 * Shows a symbol picture beside a word-wrapped plain text. setTint() colours the text and redraws
 * the symbol in the matching colour, so the two change together.
 */
#include "app/panels/StatusLabel.h"

#include <QHBoxLayout>
#include <QLabel>

#include "platform/desktop/SymbolImage.h"

namespace orvella {

StatusLabel::StatusLabel(const QString& symbol, const QString& text, Tint tint, desktop::TextStyle style,
                         QFont::Weight weight, QWidget* parent)
    : QWidget(parent), symbol_(symbol), tint_(tint) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  icon_ = new QLabel(this);
  text_ = new QLabel(text, this);
  text_->setTextFormat(Qt::PlainText);
  text_->setWordWrap(true);
  text_->setFont(desktop::SystemStyle::font(style, weight));
  // Top alignment keeps the symbol beside the first line when the text wraps.
  icon_->setAlignment(Qt::AlignTop);
  row->addWidget(icon_, 0, Qt::AlignTop);
  row->addWidget(text_, 1);
  setTint(tint);
}

QString StatusLabel::text() const { return text_->text(); }
void StatusLabel::setText(const QString& text) { text_->setText(text); }

void StatusLabel::setTint(Tint tint) {
  tint_ = tint;
  PanelStyle::setTint(text_, tint);
  paintSymbol();
}

void StatusLabel::paintSymbol() {
  // The symbol is one text line high, for example 16 pixels for a 16-pixel line, and is drawn at
  // the screen's pixel ratio so it stays sharp.
  const int size = QFontMetrics(text_->font()).height();
  icon_->setPixmap(desktop::SymbolImage::pixmap(symbol_, size, PanelStyle::color(tint_, palette()), devicePixelRatioF()));
  icon_->setFixedSize(size, size);
}

}  // namespace orvella
