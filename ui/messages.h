#pragma once

#include <QString>
#include <functional>

class QWidget;

// Every message box of the program goes through here: titled "Loomwick", one OK button, and the
// call returns once the user has closed it. Tests swap the handler to read the texts without a
// modal box. GUI thread only.
namespace loomwick::ui {

inline constexpr const char* kMessageTitle = "Loomwick";

using MessageHandler = std::function<void(QWidget* parent, const QString& text)>;

void showMessage(QWidget* parent, const QString& text);

// Installs a handler (an empty one restores the message box) and returns the one it replaced.
MessageHandler setMessageHandler(MessageHandler handler);

}  // namespace loomwick::ui
