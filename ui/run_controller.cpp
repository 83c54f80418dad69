#include "run_controller.h"

#include <QThread>
#include <exception>
#include <string>
#include <utility>

#include "loomwick/store/rules_database.h"
#include "qt_text.h"

namespace loomwick::ui {

// Runs on the worker thread; everything it hands to the GUI thread is posted to the controller.
class RunController::Observer : public engine::RunObserver {
 public:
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
    if (message.kind == engine::MessageKind::Advice) return;
    std::unique_lock lock(m_controller.m_mutex);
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
  m_stop = std::stop_source();
  m_silencedRules.clear();
  {
    std::lock_guard lock(m_mutex);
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
    options.loadRules = [rulesPath] { return store::loadRules(rulesPath); };
    options.jobs = 0;
    engine::RunOutcome outcome = engine::RunOutcome::Failed;
    try {
      outcome = session(options, observer, stop).outcome;
    } catch (const std::exception& e) {
      engine::RunMessage failure;
      failure.text = e.what();
      observer.message(failure);
    }
    QMetaObject::invokeMethod(
        this, [this, run, outcome] { deliverFinished(run, outcome); }, Qt::QueuedConnection);
  }));
  m_thread->setObjectName(QStringLiteral("loomwick-run"));
  m_thread->start();
  return true;
}

void RunController::stopAndWait() {
  if (!isRunning()) {
    return;
  }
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
  // The detail names the rule ("constraint row 7 has Type 9"), the same on every line it meets.
  if (message.kind != engine::MessageKind::ErrorCondition) {
    emit this->message(toQString(message.text));
  } else if (!m_silencedRules.contains(message.detail)) {
    emit errorCondition(toQString(message.text), toQString(message.detail));
  }
  {
    std::lock_guard lock(m_mutex);
    ++m_messagesClosed;
  }
  m_answered.notify_all();
}

void RunController::deliverFinished(unsigned run, engine::RunOutcome outcome) {
  if (run != m_run || !isRunning()) {
    return;
  }
  m_thread->wait();
  m_thread.reset();
  emit finished(outcome);
}

}  // namespace loomwick::ui
