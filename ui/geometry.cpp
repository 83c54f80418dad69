#include "geometry.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScreen>
#include <QWidget>

namespace loomwick::ui {

void centerOnScreen(QWidget& window) {
  const QScreen* screen = window.screen();
  if (screen == nullptr) {
    return;
  }
  const QRect whole = screen->geometry();
  const QSize outer = window.frameGeometry().size();
  const int top = whole.top() + (whole.height() - outer.height()) / 2;
  const int left = whole.left() + (whole.width() - outer.width()) / 2;
  window.move(left, top);
}

void makeFixedDialog(QWidget& window, int widthTwips, int heightTwips) {
  window.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                        Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                        Qt::MSWindowsFixedSizeDialogHint);
  window.setFixedSize(sizeFromTwips(widthTwips, heightTwips));
  QFont design = window.font();
  design.setPointSize(8);
  window.setFont(design);
}

namespace {

bool textFits(const QWidget& control) {
  if (const auto* label = qobject_cast<const QLabel*>(&control)) {
    if (label->text().isEmpty() || !label->pixmap().isNull()) {
      return true;
    }
    const QRect inside = label->contentsRect();
    if (label->wordWrap()) {
      return label->heightForWidth(label->width()) <= label->height();
    }
    return label->fontMetrics().horizontalAdvance(label->text()) <= inside.width();
  }
  if (const auto* button = qobject_cast<const QAbstractButton*>(&control)) {
    return button->sizeHint().width() <= button->width();
  }
  return true;
}

}  // namespace

void fitText(QWidget& control) {
  constexpr qreal kSmallest = 6.0;
  QFont font = control.font();
  while (!textFits(control) && font.pointSizeF() - 0.5 >= kSmallest) {
    font.setPointSizeF(font.pointSizeF() - 0.5);
    control.setFont(font);
  }
}

void fitAllText(QWidget& window) {
  for (QLabel* label : window.findChildren<QLabel*>()) {
    fitText(*label);
  }
  for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
    fitText(*button);
  }
}

}  // namespace loomwick::ui
