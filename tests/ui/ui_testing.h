#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <filesystem>
#include <functional>
#include <memory>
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
  // The window each box was shown over.
  [[nodiscard]] const QList<QWidget*>& parents() const { return m_parents; }
  // How many of the boxes offered the check box.
  [[nodiscard]] int offeredSilence() const { return m_offeredSilence; }
  void setTickDontShowAgain(bool tick) { m_tick = tick; }
  // The choices each box offered (empty for an OK box), and the answers to give in turn; when
  // they run out, the first choice is taken.
  [[nodiscard]] const QList<QStringList>& choices() const { return m_choices; }
  void setAnswers(QList<int> answers) { m_answers = std::move(answers); }

 private:
  QStringList m_texts;
  QStringList m_details;
  QList<QWidget*> m_parents;
  int m_offeredSilence = 0;
  bool m_tick = false;
  QList<QStringList> m_choices;
  QList<int> m_answers;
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

  // Another program's hold on the file: a connection of its own inside BEGIN EXCLUSIVE (readers
  // kept out) or BEGIN IMMEDIATE (in the middle of a write), until the returned object goes.
  // Check isHeld().
  class Lock {
   public:
    Lock(const std::filesystem::path& path, const QString& begin);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    [[nodiscard]] bool isHeld() const { return m_held; }

   private:
    QString m_name;
    bool m_held = false;
  };
  [[nodiscard]] std::unique_ptr<Lock> lockExclusively() const {
    return std::make_unique<Lock>(m_path, QStringLiteral("BEGIN EXCLUSIVE"));
  }
  [[nodiscard]] std::unique_ptr<Lock> lockForWriting() const {
    return std::make_unique<Lock>(m_path, QStringLiteral("BEGIN IMMEDIATE"));
  }

  // Makes the file unwritable, also for root (by the immutable flag), until the returned object
  // goes. Check isReadOnly(): some file systems refuse the flag.
  class ReadOnly {
   public:
    explicit ReadOnly(const std::filesystem::path& path);
    ~ReadOnly();
    ReadOnly(const ReadOnly&) = delete;
    ReadOnly& operator=(const ReadOnly&) = delete;
    [[nodiscard]] bool isReadOnly() const { return m_readOnly; }

   private:
    std::filesystem::path m_path;
    bool m_readOnly = false;
    bool m_immutable = false;
  };
  [[nodiscard]] std::unique_ptr<ReadOnly> makeReadOnly() const {
    return std::make_unique<ReadOnly>(m_path);
  }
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

// The object names of the labels, buttons and check boxes inside `window` whose text does not fit
// the place they were given.
[[nodiscard]] QStringList textsThatDoNotFit(const QWidget& window);

// Names of the widgets that the Tab key visits, in order, starting at `first`: only enabled widgets
// that are visible within their window and take focus by Tab.
[[nodiscard]] QStringList tabOrder(QWidget* first);

}  // namespace loomwick::ui::testing
