#include "messages.h"

#include <QMessageBox>
#include <utility>

namespace loomwick::ui {
namespace {

void showMessageBox(QWidget* parent, const QString& text) {
  QMessageBox box(
      QMessageBox::NoIcon, QString::fromLatin1(kMessageTitle), text, QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

MessageHandler& currentHandler() {
  static MessageHandler handler = showMessageBox;
  return handler;
}

}  // namespace

void showMessage(QWidget* parent, const QString& text) {
  // A copy, so a handler may replace itself while it runs.
  const MessageHandler handler = currentHandler();
  handler(parent, text);
}

MessageHandler setMessageHandler(MessageHandler handler) {
  if (!handler) {
    handler = showMessageBox;
  }
  return std::exchange(currentHandler(), std::move(handler));
}

}  // namespace loomwick::ui
