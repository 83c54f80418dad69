#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <filesystem>
#include <functional>
#include <string_view>

#include "messages.h"

namespace loomwick::ui::testing {

// Takes the place of the message box while it lives: records each text and returns at once,
// after running `onMessage`, if set.
class MessageCapture {
 public:
  explicit MessageCapture(std::function<void(const QString&)> onMessage = {});
  ~MessageCapture();
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;

  [[nodiscard]] const QStringList& texts() const { return m_texts; }

 private:
  QStringList m_texts;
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

// Names of the widgets that the Tab key visits, in order, starting at `first`: only enabled widgets
// that are visible within their window and take focus by Tab.
[[nodiscard]] QStringList tabOrder(QWidget* first);

}  // namespace loomwick::ui::testing
