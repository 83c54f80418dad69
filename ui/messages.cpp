#include "messages.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>
#include <utility>

namespace loomwick::ui {
namespace {

Answer showMessageBox(QWidget* parent, const Message& message) {
  QMessageBox box(QMessageBox::NoIcon,
                  QString::fromLatin1(kMessageTitle),
                  message.text,
                  message.choices.isEmpty() ? QMessageBox::Ok : QMessageBox::NoButton,
                  parent);
  QList<QAbstractButton*> buttons;
  for (const QString& choice : message.choices) {
    QPushButton* button = box.addButton(choice, QMessageBox::AcceptRole);
    if (buttons.isEmpty()) {
      box.setDefaultButton(button);
    }
    buttons.append(button);
  }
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
  Answer answer;
  answer.choice = buttons.isEmpty() ? 0 : static_cast<int>(buttons.indexOf(box.clickedButton()));
  answer.dontShowAgain = silence != nullptr && silence->isChecked();
  return answer;
}

MessageHandler& currentHandler() {
  static MessageHandler handler = showMessageBox;
  return handler;
}

Answer show(QWidget* parent, const Message& message) {
  // A window not shown yet (one that is still opening) would put the box at the screen's corner
  // without the keyboard: it goes over the window the new one was opened from, or, with none,
  // in the middle of the screen.
  while (parent != nullptr && !parent->isVisible()) {
    parent = parent->parentWidget();
  }
  // A copy, so a handler may replace itself while it runs.
  const MessageHandler handler = currentHandler();
  Answer answer = handler(parent, message);
  answer.dontShowAgain = answer.dontShowAgain && message.offerDontShowAgain;
  return answer;
}

}  // namespace

void showMessage(QWidget* parent, const QString& text, const QString& detail) {
  show(parent, {text, detail, false, {}});
}

bool showMessageOfferingSilence(QWidget* parent, const QString& text) {
  return show(parent, {text, {}, true, {}}).dontShowAgain;
}

int askMessage(QWidget* parent, const QString& text, const QStringList& choices,
               const QString& detail) {
  return show(parent, {text, detail, false, choices}).choice;
}

MessageHandler setMessageHandler(MessageHandler handler) {
  if (!handler) {
    handler = showMessageBox;
  }
  return std::exchange(currentHandler(), std::move(handler));
}

}  // namespace loomwick::ui
