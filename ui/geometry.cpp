#include "geometry.h"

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
}

}  // namespace loomwick::ui
