/*
 * Loads the bundled artwork into picture labels and the window icon, registering the resource once
 * before either is used.
 */
#include "artwork.h"

#include <QLabel>
#include <QPixmap>

// The resource lives in a static library, whose automatic registration a linker may drop.
static void registerArtwork() {
  // A function-local static runs the registration only on the first call.
  static const bool registered = [] {
    Q_INIT_RESOURCE(artwork);
    return true;
  }();
  (void)registered;
}

namespace loomwick::ui {

QLabel* addPicture(QWidget* parent, const QString& objectName, const char* artwork, QRect place,
                   bool border) {
  auto* picture = new QLabel(parent);
  picture->setObjectName(objectName);
  picture->setGeometry(place);
  if (border) {
    picture->setFrameStyle(QFrame::Box | QFrame::Plain);
    picture->setLineWidth(1);
  }
  // Taken after the frame is set, so the border is left out of the picture's area.
  const QSize inside = picture->contentsRect().size();
  const qreal ratio = parent->devicePixelRatioF();
  registerArtwork();
  QPixmap pixmap(QString::fromLatin1(artwork));
  // Scaled in device pixels to cover the whole area. Example: inside 100x80 at ratio 2 gives a
  // pixmap that covers 200x160, drawn centred.
  pixmap = pixmap.scaled(inside * ratio, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  pixmap.setDevicePixelRatio(ratio);
  picture->setPixmap(pixmap);
  picture->setAlignment(Qt::AlignCenter);
  return picture;
}

QIcon windowIcon() {
  registerArtwork();
  return QIcon(QString::fromLatin1(kEmblem));
}

}  // namespace loomwick::ui
