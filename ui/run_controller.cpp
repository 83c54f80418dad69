/*
 * Runs one engine session at a time on a worker QThread and turns what it reports into signals on
 * the GUI thread. start() wraps the session text or the folders in a Session callable. launch()
 * resets the per-run state, numbers the run and starts a thread that calls the session with an
 * Observer and then posts deliverFinished. The Observer posts progress and messages as queued
 * calls that carry the run number, and the deliver methods drop the calls of a run that
 * stopAndWait or a later launch has replaced. For an error condition the worker also takes a
 * ticket under m_mutex and waits on m_answered until deliverMessage has counted that many messages
 * closed, or until a stop is requested.
 */
#include "run_controller.h"

#include <QThread>
#include <exception>
#include <string>
#include <utility>

#include "loomwick/engine/text.h"
#include "loomwick/store/rules_file.h"
#include "qt_text.h"

namespace loomwick::ui {

// Builds the line as a std::string and escapes it before converting, so the capital goes on the
// first character that is shown. For example, a Warning with text "no title line" becomes
// "warning: no title line", then "Warning: no title line".
QString runLogLine(const engine::RunMessage& message) {
  std::string line;
  switch (message.kind) {
    case engine::MessageKind::Usage:
    case engine::MessageKind::Notice:
      line = message.text;
      break;
    case engine::MessageKind::Error:
      line = "error: " + message.text;
      break;
    case engine::MessageKind::Warning:
    case engine::MessageKind::Advice:
      line = "warning: " + message.text;
      break;
    // The file prefix and the bracketed detail are added only for a single line (more == 0), and
    // each only when it is not empty.
    case engine::MessageKind::ErrorCondition:
      // A count of the lines not reported one by one says it all itself.
      if (message.more == 0 && !message.file.empty()) {
        line = message.file + ":" + std::to_string(message.line) + ": ";
      }
      line += message.text;
      if (message.more == 0 && !message.detail.empty()) {
        line += " (" + message.detail + ")";
      }
      break;
  }
  QString shown = toQString(engine::escapeControlBytes(line));
  // A line that starts with a file name keeps the name as it is.
  if (!shown.isEmpty() && message.kind != engine::MessageKind::ErrorCondition) {
    shown[0] = shown[0].toUpper();
  }
  return shown;
}

// Runs on the worker thread; everything it hands to the GUI thread is posted to the controller.
class RunController::Observer : public engine::RunObserver {
 public:
  // The posted lambdas capture only the controller's address and the run number, never the
  // observer, so they stay usable after this observer is gone; it lives on the worker's stack.
  Observer(RunController& controller, unsigned run, std::stop_token stop)
      : m_controller(controller), m_run(run), m_stopToken(std::move(stop)) {}

  void progress(std::string_view text) override {
    QMetaObject::invokeMethod(
        &m_controller,
        [controller = &m_controller, run = m_run, shown = toQString(text)] {
          controller->deliverProgress(run, shown);
        },
        Qt::QueuedConnection);
  }

  void message(const engine::RunMessage& message) override {
    // Only a box is waited for; every other message is a line of the log.
    if (message.kind != engine::MessageKind::ErrorCondition || message.more != 0) {
      QMetaObject::invokeMethod(
          &m_controller,
          [controller = &m_controller, run = m_run, message] {
            controller->deliverMessage(run, message);
          },
          Qt::QueuedConnection);
      return;
    }
    std::unique_lock lock(m_controller.m_mutex);
    // The ticket is numbered under the same mutex that deliverMessage counts closes under. With
    // two boxes asked so far, this worker holds ticket 2 and waits until m_messagesClosed reaches
    // 2.
    const unsigned ticket = ++m_controller.m_messagesAsked;
    QMetaObject::invokeMethod(
        &m_controller,
        [controller = &m_controller, run = m_run, message] {
          controller->deliverMessage(run, message);
        },
        Qt::QueuedConnection);
    // A stop request ends the wait too, so that closing the program never waits for a box.
    m_controller.m_answered.wait(
        lock, m_stopToken, [&] { return m_controller.m_messagesClosed >= ticket; });
  }

 private:
  RunController& m_controller;
  unsigned m_run;
  std::stop_token m_stopToken;
};

RunController::RunController(std::filesystem::path rulesPath, QObject* parent)
    : QObject(parent), m_rulesPath(std::move(rulesPath)) {}

RunController::~RunController() { stopAndWait(); }

bool RunController::start(const QString& sessionText) {
  return launch([text = toStdString(sessionText)](const engine::RunOptions& options,
                                                  engine::RunObserver& observer,
                                                  std::stop_token stop) {
    return engine::runSession(text, options, observer, std::move(stop));
  });
}

bool RunController::start(const engine::SessionFolders& folders) {
  return launch([folders](const engine::RunOptions& options,
                          engine::RunObserver& observer,
                          std::stop_token stop) {
    return engine::runSession(folders, options, observer, std::move(stop));
  });
}

bool RunController::launch(Session session) {
  if (isRunning()) {
    return false;
  }
  // A stop_source cannot be un-stopped, so every run gets a new one; the old run's token stays
  // stopped.
  m_stop = std::stop_source();
  m_silencedRules.clear();
  m_silencedBoxes = 0;
  m_lastReport = engine::RunReport();
  m_endingMessage = engine::RunMessage();
  {
    std::lock_guard lock(m_mutex);
    // Counts as closed any box that a stopped run left waiting, so the next run's first ticket
    // waits for exactly one close. Example: a run stopped at asked 3, closed 2 sets closed to 3,
    // and the next box takes ticket 4.
    m_messagesClosed = m_messagesAsked;
  }
  const unsigned run = ++m_run;
  m_thread.reset(QThread::create([this,
                                  run,
                                  session = std::move(session),
                                  rulesPath = m_rulesPath,
                                  stop = m_stop.get_token()] {
    Observer observer(*this, run, stop);
    engine::RunOptions options;
    options.loadRules = [rulesPath] { return store::loadRulesFrom(rulesPath); };
    options.jobs = 0;
    engine::RunReport report;
    // Starts as Failed, so a session that throws still ends with a Failed outcome.
    report.outcome = engine::RunOutcome::Failed;
    try {
      report = session(options, observer, stop);
    } catch (const std::exception& e) {
      engine::RunMessage failure;
      failure.text = e.what();
      observer.message(failure);
    }
    // Posted after everything the session posted from this thread, so the finished call comes
    // after them.
    QMetaObject::invokeMethod(
        this, [this, run, report] { deliverFinished(run, report); }, Qt::QueuedConnection);
  }));
  m_thread->setObjectName(QStringLiteral("loomwick-run"));
  m_thread->start();
  return true;
}

void RunController::stopAndWait() {
  if (!isRunning()) {
    return;
  }
  // Raising m_run first makes every call this run has already posted drop, so nothing is emitted;
  // the stop request also wakes a worker that is waiting for a box.
  ++m_run;
  m_stop.request_stop();
  m_thread->wait();
  m_thread.reset();
}

void RunController::deliverProgress(unsigned run, const QString& text) {
  if (run == m_run) {
    emit progress(text);
  }
}

void RunController::silenceRule(const QString& rule) {
  if (isRunning()) {
    m_silencedRules.insert(toStdString(rule));
  }
}

void RunController::deliverMessage(unsigned run, const engine::RunMessage& message) {
  // A stopped run's worker no longer waits; counting its answer would release the next run's.
  if (run != m_run) {
    return;
  }
  const QString line = runLogLine(message);
  emit logLine(line);
  if (message.kind == engine::MessageKind::Error || message.kind == engine::MessageKind::Usage) {
    m_endingMessage = message;
  }
  if (message.kind != engine::MessageKind::ErrorCondition || message.more != 0) {
    return;
  }
  // The detail names the rule ("constraint row 7 has Type 9"), the same on every line it meets.
  if (m_silencedRules.contains(message.detail)) {
    // A silenced box is still counted closed below; otherwise its worker would keep waiting.
    ++m_silencedBoxes;
  } else {
    emit errorCondition(line, toQString(message.detail));
  }
  {
    std::lock_guard lock(m_mutex);
    ++m_messagesClosed;
  }
  m_answered.notify_all();
}

void RunController::deliverFinished(unsigned run, const engine::RunReport& report) {
  if (run != m_run || !isRunning()) {
    return;
  }
  // The worker posts this call just before it returns, so its thread may still be ending. Waiting
  // and then resetting makes isRunning() false before finished is emitted, so a slot may start a
  // new run.
  m_thread->wait();
  m_thread.reset();
  m_lastReport = report;
  emit finished(report.outcome);
}

}  // namespace loomwick::ui
