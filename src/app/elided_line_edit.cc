/*
 * Paints a line edit's text cut with an ellipsis while the edit is unfocused and the text is too
 * wide. The tooltip holds the full text exactly when the text is cut. TextRect gives the area that
 * IsCut measures against and that the custom paint draws into. The tooltip is refreshed on every
 * text change and every resize.
 */
#include "app/elided_line_edit.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace xdbf::app {

namespace {

// QLineEdit's own inner margin, left and right of the text.
constexpr int kHorizontalMargin = 2;

}  // namespace

TElidedLineEdit::TElidedLineEdit(const QString& text, QWidget* parent) : QLineEdit(text, parent) {
  connect(this, &QLineEdit::textChanged, this, &TElidedLineEdit::UpdateToolTip);
  UpdateToolTip();
}

QRect TElidedLineEdit::TextRect() const {
  QStyleOptionFrame panel;
  initStyleOption(&panel);
  QRect rect = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
  rect = rect.marginsRemoved(textMargins());
  // Removes QLineEdit's inner margin on both sides, so the measured width matches where QLineEdit
  // itself places the text.
  return rect.adjusted(kHorizontalMargin, 0, -kHorizontalMargin, 0);
}

bool TElidedLineEdit::IsCut() const {
  // Only Normal echo mode can count as cut. Masked texts never reach the tooltip.
  return echoMode() == QLineEdit::Normal &&
         fontMetrics().horizontalAdvance(text()) > TextRect().width();
}

QString TElidedLineEdit::ShownText() const {
  if (hasFocus() || !IsCut()) return text();
  return fontMetrics().elidedText(text(), Qt::ElideRight, TextRect().width());
}

void TElidedLineEdit::UpdateToolTip() {
  setToolTip(IsCut() ? text() : QString());
}

void TElidedLineEdit::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  UpdateToolTip();
}

void TElidedLineEdit::paintEvent(QPaintEvent* event) {
  // While focused or when the text fits, default painting keeps the cursor and the selection.
  if (hasFocus() || !IsCut()) {
    QLineEdit::paintEvent(event);
    return;
  }
  QPainter painter(this);
  QStyleOptionFrame panel;
  initStyleOption(&panel);
  // Only the frame panel comes from the style. The cut text is drawn over it, with no cursor.
  style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
  painter.setPen(
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
  painter.drawText(TextRect(), Qt::AlignLeft | Qt::AlignVCenter, ShownText());
}

}  // namespace xdbf::app
