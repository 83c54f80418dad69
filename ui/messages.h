#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

// Every message box of the program goes through here: titled "Loomwick", one OK button, and the
// call returns once the user has closed it. A box goes over the nearest shown window of `parent`
// and its ancestors. Tests swap the handler to read the
// texts without a modal box. GUI thread only.
namespace loomwick::ui {

inline constexpr const char* kMessageTitle = "Loomwick";
inline constexpr const char* kDontShowAgainCaption = "Don't show this again during this run";

struct Message {
  QString text;    // in the program's own words
  QString detail;  // the raw text of Qt or SQLite, if any, shown only on request
  // Adds the check box kDontShowAgainCaption.
  bool offerDontShowAgain = false;
  // One button per choice, the first the default; empty: one OK button.
  QStringList choices;
};

struct Answer {
  int choice = 0;  // the index of the button pressed; -1 when the box was closed otherwise
  bool dontShowAgain = false;
};

using MessageHandler = std::function<Answer(QWidget* parent, const Message& message)>;

void showMessage(QWidget* parent, const QString& text, const QString& detail = {});
// True when the user asked not to see this message again.
bool showMessageOfferingSilence(QWidget* parent, const QString& text);
// Asks with one button per choice; returns the index of the one pressed, -1 for none.
int askMessage(QWidget* parent, const QString& text, const QStringList& choices,
               const QString& detail = {});

// Installs a handler (an empty one restores the message box) and returns the one it replaced.
MessageHandler setMessageHandler(MessageHandler handler);

}  // namespace loomwick::ui
