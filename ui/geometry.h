#pragma once

#include <QRect>
#include <QSize>

class QWidget;

// Places and sizes are designed in twips (1/1440 inch); at 96 dpi a pixel is 15 twips, and Qt
// scales device-independent pixels on high-dpi screens.
namespace loomwick::ui {

inline constexpr int kTwipsPerPixel = 15;

[[nodiscard]] constexpr int px(int twips) { return twips / kTwipsPerPixel; }
[[nodiscard]] constexpr QSize sizeFromTwips(int width, int height) {
  return {px(width), px(height)};
}
[[nodiscard]] constexpr QRect rectFromTwips(int left, int top, int width, int height) {
  return {px(left), px(top), px(width), px(height)};
}

// Middle of the whole screen the window is on (task bars are not subtracted), using the window's
// outer frame. Not clamped: a window larger than the screen gets a negative top or left.
void centerOnScreen(QWidget& window);

// A fixed-size dialog frame of the given size (in twips) with a close box only, in the 8 point
// font that the places and sizes were laid out for.
void makeFixedDialog(QWidget& window, int widthTwips, int heightTwips);

// Where this system's font draws a text wider than the design font did, lowers the font of that
// label or button in half points (not below 6) until its text fits its place. The places stay.
void fitText(QWidget& control);
// fitText() for every label and button inside `window`.
void fitAllText(QWidget& window);

}  // namespace loomwick::ui
