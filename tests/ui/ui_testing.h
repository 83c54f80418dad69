#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <filesystem>
#include <functional>
#include <string_view>

#include "messages.h"

namespace loomwick::ui::testing {

// Takes the place of the message box while it lives: records each text and detail and returns at
// once, after running `onMessage`, if set. Where a box offers its "Don't show this again" check
// box, the capture ticks it when told to.
class MessageCapture {
 public:
  explicit MessageCapture(std::function<void(const QString&)> onMessage = {});
  ~MessageCapture();
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;

  [[nodiscard]] const QStringList& texts() const { return m_texts; }
  [[nodiscard]] const QStringList& details() const { return m_details; }
  // How many of the boxes offered the check box.
  [[nodiscard]] int offeredSilence() const { return m_offeredSilence; }
  void setTickDontShowAgain(bool tick) { m_tick = tick; }

 private:
  QStringList m_texts;
  QStringList m_details;
  int m_offeredSilence = 0;
  bool m_tick = false;
  std::function<void(const QString&)> m_onMessage;
  MessageHandler m_previous;
};

// A fresh rules database with the default settings, in a folder removed at the end of the test.
class RulesFile {
 public:
  RulesFile();
  [[nodiscard]] bool isValid() const { return m_folder.isValid(); }
  [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
  [[nodiscard]] QString folder() const { return m_folder.path(); }

  // Runs one SQL statement on the file through a connection of its own; false on failure.
  bool exec(const QString& statement) const;
  // The rows that a SELECT statement gives, each as its values joined by '|', NULL as "NULL"; one
  // row "error: ..." when the statement fails.
  [[nodiscard]] QStringList rows(const QString& select) const;

 private:
  QTemporaryDir m_folder;
  std::filesystem::path m_path;
};

// The child of `parent` with this object name; ends the test program when there is none, so that
// a renamed widget fails loudly instead of passing a null pointer on.
template <typename T>
T* child(const QObject& parent, const QString& name) {
  T* found = parent.findChild<T*>(name);
  if (found == nullptr) {
    qFatal("no child %s", qPrintable(name));
  }
  return found;
}

// Writes `bytes` to a new or replaced file; false when it could not be written whole.
bool writeFile(const QString& path, const QByteArray& bytes);
// The whole file, or an empty array when it cannot be read.
[[nodiscard]] QByteArray readFile(const QString& path);

// Names of the widgets that the Tab key visits, in order, starting at `first`: only enabled widgets
// that are visible within their window and take focus by Tab.
[[nodiscard]] QStringList tabOrder(QWidget* first);

}  // namespace loomwick::ui::testing
