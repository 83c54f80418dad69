#pragma once

#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "geometry.h"
#include "loomwick/engine/session.h"
#include "session_dialog.h"

class QLabel;
class QListWidget;
class QPushButton;
class QUrl;

namespace loomwick::ui {

class RunController;

// "Main": the first window and the last. Its two buttons open the Setup window and start a
// session; closing it ends the program, also in the middle of a run. Below the progress text, the
// run log lists every message of the run; a completed run ends with the command line's summary
// line and "Open the site".
class MainWindow : public QWidget {
  Q_OBJECT

 public:
  // Asks for the two folders of a session, given the session paths as they stand, and returns
  // the session paths afterwards. By default this is the session dialog.
  using SessionPrompt = std::function<std::optional<SessionPaths>(
      QWidget* parent, const std::optional<SessionPaths>& sessionPaths)>;

  // Opens a page in the user's browser; by default QDesktopServices::openUrl.
  using UrlOpener = std::function<bool(const QUrl& url)>;

  // `commandLineSession` is used when the session paths are empty at the start of a run.
  MainWindow(std::filesystem::path rulesPath, QString commandLineSession,
             QWidget* parent = nullptr);
  ~MainWindow() override;

  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  void setSessionPrompt(SessionPrompt prompt);
  void setUrlOpener(UrlOpener opener);
  [[nodiscard]] const std::optional<SessionPaths>& sessionPaths() const { return m_sessionPaths; }
  [[nodiscard]] bool isRunning() const;

  // The input folder of the session as a run would take it now, else of the latest run, else of
  // the command line's session text (ending in the separator); empty when there is none.
  [[nodiscard]] std::string sessionInputFolder() const;

  // The two buttons' actions.
  void openSetup();
  void startSession();
  // "Open the site": the index page of the last completed run.
  void openSite();

 signals:
  void runFinished(loomwick::engine::RunOutcome outcome);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildControls(const Layout& layout);
  void buildRunLog(const Layout& layout);
  void copyLogSelection() const;
  void showSummary();
  void reportEndingMessage(engine::RunOutcome outcome);
  QPushButton* addButton(const QString& name, const QString& caption, QRect place);
  void connectRuns();
  void runSession();
  void onRunFinished(engine::RunOutcome outcome);
  void setButtonsEnabled(bool enabled);

  std::filesystem::path m_rulesPath;
  QString m_commandLineSession;
  std::optional<SessionPaths> m_sessionPaths;
  std::string m_lastInputFolder;  // of the latest run started
  SessionPrompt m_sessionPrompt;
  UrlOpener m_urlOpener;
  RunController* m_runs = nullptr;
  QPushButton* m_setupButton = nullptr;
  QPushButton* m_startSessionButton = nullptr;
  QLabel* m_progress = nullptr;
  QListWidget* m_log = nullptr;
  QLabel* m_summary = nullptr;
  QPushButton* m_openSiteButton = nullptr;
  std::filesystem::path m_indexPage;  // of the last completed run; empty when none
};

}  // namespace loomwick::ui
