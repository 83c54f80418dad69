#include "messages.h"

#include <QCheckBox>
#include <QMessageBox>
#include <utility>

namespace loomwick::ui {
namespace {

bool showMessageBox(QWidget* parent, const Message& message) {
  QMessageBox box(QMessageBox::NoIcon,
                  QString::fromLatin1(kMessageTitle),
                  message.text,
                  QMessageBox::Ok,
                  parent);
  box.setTextFormat(Qt::PlainText);
  if (!message.detail.isEmpty()) {
    box.setDetailedText(message.detail);
  }
  QCheckBox* silence = nullptr;
  if (message.offerDontShowAgain) {
    silence = new QCheckBox(QString::fromLatin1(kDontShowAgainCaption));
    box.setCheckBox(silence);
  }
  box.exec();
  return silence != nullptr && silence->isChecked();
}

MessageHandler& currentHandler() {
  static MessageHandler handler = showMessageBox;
  return handler;
}

bool show(QWidget* parent, const Message& message) {
  // A copy, so a handler may replace itself while it runs.
  const MessageHandler handler = currentHandler();
  return handler(parent, message) && message.offerDontShowAgain;
}

}  // namespace

void showMessage(QWidget* parent, const QString& text, const QString& detail) {
  show(parent, {text, detail, false});
}

bool showMessageOfferingSilence(QWidget* parent, const QString& text) {
  return show(parent, {text, {}, true});
}

MessageHandler setMessageHandler(MessageHandler handler) {
  if (!handler) {
    handler = showMessageBox;
  }
  return std::exchange(currentHandler(), std::move(handler));
}

}  // namespace loomwick::ui
