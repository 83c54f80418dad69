#pragma once

#include <QIcon>
#include <QRect>
#include <QString>

class QLabel;
class QWidget;

namespace loomwick::ui {

inline constexpr const char* kEmblem = ":/loomwick/emblem.png";
inline constexpr const char* kBanner = ":/loomwick/banner.png";

// A picture control showing the artwork scaled into `place`, optionally with a single-line border.
QLabel* addPicture(QWidget* parent, const QString& objectName, const char* artwork, QRect place,
                   bool border);

[[nodiscard]] QIcon windowIcon();

}  // namespace loomwick::ui
