#pragma once

#include <QObject>
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>

#include "loomwick/engine/session.h"

class QThread;

namespace loomwick::ui {

// A run message as one line of the run log, in the command line's words with a capital first
// letter: "Warning: ...", "Error: ...", and "report.txt:3: Error condition (constraint row 17 has
// Type 9)". Control bytes are escaped, so that a name never splits a line.
[[nodiscard]] QString runLogLine(const engine::RunMessage& message);

// Runs one session at a time on a worker thread. Lives on the GUI thread; its signals arrive there.
// Every message of a run becomes a line of the run log at once; only an "Error condition" is also
// asked about in a box, and while that box is open the worker waits.
class RunController : public QObject {
  Q_OBJECT

 public:
  explicit RunController(std::filesystem::path rulesPath, QObject* parent = nullptr);
  ~RunController() override;

  RunController(const RunController&) = delete;
  RunController& operator=(const RunController&) = delete;

  [[nodiscard]] bool isRunning() const { return m_thread != nullptr; }

  // Starts a run of the session text (split at its first comma) or of the two folders; false
  // when a run is already in progress.
  bool start(const QString& sessionText);
  bool start(const engine::SessionFolders& folders);

  // Stops the run in progress, if any, and returns once its thread has ended. The page being
  // written and the index page are then not written; finished pages stay. Emits nothing.
  void stopAndWait();

  // The run in progress shows no more "Error condition" boxes of this rule (the engine still
  // counts them, and the log still lists them). Forgotten when the next run starts.
  void silenceRule(const QString& rule);

  // Of the last run: its report (valid once finished() has been emitted), the boxes it did not
  // show because the user silenced their rule, and the message that ended it when it did not
  // complete (empty text when there was none).
  [[nodiscard]] const engine::RunReport& lastReport() const { return m_lastReport; }
  [[nodiscard]] std::uint64_t silencedBoxes() const { return m_silencedBoxes; }
  [[nodiscard]] const engine::RunMessage& endingMessage() const { return m_endingMessage; }

 signals:
  void progress(const QString& text);
  // One line of the run log, for any message; the run does not wait for it.
  void logLine(const QString& line);
  // An "Error condition" of the rule named by `rule`, to be asked about in a box; the run waits
  // until the slot has returned. `text` names the file, the line and the constraint row.
  void errorCondition(const QString& text, const QString& rule);
  void finished(loomwick::engine::RunOutcome outcome);

 private:
  class Observer;

  using Session = std::function<engine::RunReport(const engine::RunOptions&, engine::RunObserver&,
                                                  std::stop_token)>;
  bool launch(Session session);

  // Calls posted by the worker; those of a run that was stopped are dropped.
  void deliverProgress(unsigned run, const QString& text);
  void deliverMessage(unsigned run, const engine::RunMessage& message);
  void deliverFinished(unsigned run, const engine::RunReport& report);

  std::filesystem::path m_rulesPath;
  std::unique_ptr<QThread> m_thread;
  std::stop_source m_stop;
  unsigned m_run = 0;                     // GUI thread only
  std::set<std::string> m_silencedRules;  // GUI thread only
  std::uint64_t m_silencedBoxes = 0;      // GUI thread only
  engine::RunReport m_lastReport;         // GUI thread only
  engine::RunMessage m_endingMessage;     // GUI thread only

  // Handshake with a worker waiting in Observer::message().
  std::mutex m_mutex;
  std::condition_variable_any m_answered;
  unsigned m_messagesAsked = 0;
  unsigned m_messagesClosed = 0;
};

}  // namespace loomwick::ui
