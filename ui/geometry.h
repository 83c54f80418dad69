#pragma once

#include <QRect>
#include <QSize>

class QFont;
class QWidget;

// Places and sizes are designed in twips (1/1440 inch) for the classic 8 point dialog font, at
// 15 twips to a pixel. A window is laid out by one factor, taken from the metrics of the font it
// actually gets (as dialog units are), so that every text fits and the proportions stay; Qt scales
// the device-independent pixels further on high-dpi screens.
namespace loomwick::ui {

inline constexpr int kTwipsPerPixel = 15;

class Layout {
 public:
  // The factor for this font: its average character width and its line height against the
  // design font's, the larger of the two, and never below 1.
  explicit Layout(const QFont& font);

  [[nodiscard]] double factor() const { return m_factor; }
  [[nodiscard]] int scaled(int twips) const;
  [[nodiscard]] QSize size(int width, int height) const;
  [[nodiscard]] QRect rect(int left, int top, int width, int height) const;
  // A horizontal line one pixel high, whatever the factor.
  [[nodiscard]] QRect line(int left, int top, int width) const;

 private:
  double m_factor = 1.0;
};

// Middle of the whole screen the window is on (task bars are not subtracted), using the window's
// outer frame. Not clamped: a window larger than the screen gets a negative top or left.
void centerOnScreen(QWidget& window);

// A fixed-size dialog frame of the given size (in twips) with a close box only, in the
// application font; returns the layout that the window's controls are placed by.
Layout makeFixedDialog(QWidget& window, int widthTwips, int heightTwips);

}  // namespace loomwick::ui
