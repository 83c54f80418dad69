#pragma once

#include <QObject>
#include <QString>
#include <condition_variable>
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

// Runs one session at a time on a worker thread. Lives on the GUI thread; its signals arrive there.
// While a run's message is open the worker waits, and it goes on when showMessage() returns.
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

  // The run in progress shows no more "Error condition" messages of this rule (the engine still
  // counts them). Forgotten when the next run starts.
  void silenceRule(const QString& rule);

 signals:
  void progress(const QString& text);
  // A run message to show; the run waits until the slot that shows it has returned.
  void message(const QString& text);
  // An "Error condition" of the rule named by `rule`, shown like message() unless silenced.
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
  void deliverFinished(unsigned run, engine::RunOutcome outcome);

  std::filesystem::path m_rulesPath;
  std::unique_ptr<QThread> m_thread;
  std::stop_source m_stop;
  unsigned m_run = 0;                     // GUI thread only
  std::set<std::string> m_silencedRules;  // GUI thread only

  // Handshake with a worker waiting in Observer::message().
  std::mutex m_mutex;
  std::condition_variable_any m_answered;
  unsigned m_messagesAsked = 0;
  unsigned m_messagesClosed = 0;
};

}  // namespace loomwick::ui
