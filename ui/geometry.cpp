#include "geometry.h"

#include <QFont>
#include <QFontMetricsF>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace loomwick::ui {
namespace {

// The design font (8 point MS Sans Serif at 96 dpi): the average width of the 52 Latin letters
// and the line height, in pixels.
constexpr double kDesignCharWidth = 5.75;
constexpr double kDesignLineHeight = 13.0;

}  // namespace

Layout::Layout(const QFont& font) {
  const QFontMetricsF metrics(font);
  const double width = metrics.horizontalAdvance(
                           QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                       52.0;
  m_factor = std::max({1.0, width / kDesignCharWidth, metrics.height() / kDesignLineHeight});
}

int Layout::scaled(int twips) const {
  return static_cast<int>(std::lround(twips * m_factor / kTwipsPerPixel));
}

QSize Layout::size(int width, int height) const { return {scaled(width), scaled(height)}; }

QRect Layout::rect(int left, int top, int width, int height) const {
  return {scaled(left), scaled(top), scaled(width), scaled(height)};
}

QRect Layout::line(int left, int top, int width) const {
  return {scaled(left), scaled(top), scaled(width), 1};
}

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

Layout makeFixedDialog(QWidget& window, int widthTwips, int heightTwips) {
  window.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                        Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                        Qt::MSWindowsFixedSizeDialogHint);
  // The user's font, as the message boxes and the preview get it: the layout grows with it.
  const Layout layout(window.font());
  window.setFixedSize(layout.size(widthTwips, heightTwips));
  return layout;
}

}  // namespace loomwick::ui
