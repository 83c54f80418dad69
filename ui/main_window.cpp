#include "main_window.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <string>
#include <utility>

#include "artwork.h"
#include "geometry.h"
#include "messages.h"
#include "qt_text.h"
#include "run_controller.h"
#include "session_dialog.h"
#include "setup_window.h"

namespace loomwick::ui {
namespace {

std::optional<SessionPaths> askWithSessionDialog(QWidget* parent,
                                                 const std::optional<SessionPaths>& sessionPaths) {
  SessionDialog dialog(sessionPaths, parent);
  dialog.exec();
  return dialog.sessionPaths();
}

// A folder as a run takes it: ending in the separator.
std::string asFolder(const QString& folder) {
  std::string text = toStdString(folder);
  if (text.back() != engine::kNativeSeparator) {
    text += engine::kNativeSeparator;
  }
  return text;
}

QWidget* addLine(QWidget* parent, const QString& name, QRect place, QColor color) {
  auto* line = new QWidget(parent);
  line->setObjectName(name);
  line->setGeometry(place);
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Window, color);
  line->setPalette(palette);
  return line;
}

}  // namespace

MainWindow::MainWindow(std::filesystem::path rulesPath, QString commandLineSession, QWidget* parent)
    : QWidget(parent),
      m_rulesPath(std::move(rulesPath)),
      m_commandLineSession(std::move(commandLineSession)),
      m_sessionPrompt(askWithSessionDialog),
      m_runs(new RunController(m_rulesPath, this)) {
  setObjectName(QStringLiteral("mainWindow"));
  setWindowTitle(QStringLiteral("Loomwick 1.0"));
  const Layout layout = makeFixedDialog(*this, 5220, 2925);
  addPicture(this, QStringLiteral("picture"), kEmblem, layout.rect(120, 120, 2070, 2640), true);
  buildControls(layout);
  connectRuns();
  centerOnScreen(*this);
  m_sessionPaths.reset();
}

void MainWindow::buildControls(const Layout& layout) {
  // The right-hand column starts beside the picture.
  constexpr int kLeft = 120 + 2070 + 120;
  constexpr int kWidth = 2790;
  auto* welcome = new QLabel(
      QStringLiteral("Welcome to Loomwick; the \"almost automatic\" WWW site generator!"), this);
  welcome->setObjectName(QStringLiteral("welcomeLabel"));
  welcome->setGeometry(layout.rect(kLeft, 120, kWidth, 900));
  welcome->setWordWrap(true);
  welcome->setAlignment(Qt::AlignCenter);

  m_setupButton = addButton(QStringLiteral("setupButton"),
                            QStringLiteral("Loomwick Setup"),
                            layout.rect(kLeft, 1140, 1290, 420));
  connect(m_setupButton, &QPushButton::clicked, this, &MainWindow::openSetup);
  m_startSessionButton = addButton(QStringLiteral("startSessionButton"),
                                   QStringLiteral("Start a Session!"),
                                   layout.rect(kLeft + 1500, 1140, 1290, 420));
  connect(m_startSessionButton, &QPushButton::clicked, this, &MainWindow::startSession);

  // An etched separator: grey above white, 15 twips apart.
  const int lineLeft = kLeft + (kWidth - 2640) / 2;
  addLine(this,
          QStringLiteral("separatorShadow"),
          layout.line(lineLeft, 1740, 2640),
          QColor(128, 128, 128));
  addLine(this,
          QStringLiteral("separatorLight"),
          layout.line(lineLeft, 1755, 2640),
          QColor(255, 255, 255));

  m_progress = new QLabel(this);
  m_progress->setObjectName(QStringLiteral("progressLabel"));
  m_progress->setGeometry(layout.rect(kLeft, 1890, kWidth, 600));
  m_progress->setAlignment(Qt::AlignCenter);
  m_progress->setWordWrap(true);
}

QPushButton* MainWindow::addButton(const QString& name, const QString& caption, QRect place) {
  auto* button = new QPushButton(caption, this);
  button->setObjectName(name);
  button->setGeometry(place);
  button->setAutoDefault(false);
  return button;
}

void MainWindow::connectRuns() {
  connect(m_runs, &RunController::progress, m_progress, &QLabel::setText);
  connect(m_runs, &RunController::message, this, [this](const QString& text) {
    showMessage(this, text);
  });
  connect(m_runs,
          &RunController::errorCondition,
          this,
          [this](const QString& text, const QString& rule) {
            if (showMessageOfferingSilence(this, text)) {
              m_runs->silenceRule(rule);
            }
          });
  connect(m_runs, &RunController::finished, this, &MainWindow::onRunFinished);
}

MainWindow::~MainWindow() = default;

void MainWindow::setSessionPrompt(SessionPrompt prompt) { m_sessionPrompt = std::move(prompt); }

bool MainWindow::isRunning() const { return m_runs->isRunning(); }

void MainWindow::openSetup() {
  SetupWindow setup(m_rulesPath, this);
  setup.exec();
}

void MainWindow::startSession() {
  // A run holds one walk through the input folder; a second one waits for its end.
  if (isRunning()) {
    return;
  }
  m_sessionPaths = m_sessionPrompt(this, m_sessionPaths);
  runSession();
}

void MainWindow::runSession() {
  setButtonsEnabled(false);
  bool started = false;
  if (!m_sessionPaths) {
    // Only the command line's text is split at a comma.
    started = m_runs->start(m_commandLineSession);
  } else if (m_sessionPaths->input.isEmpty() || m_sessionPaths->output.isEmpty()) {
    // A box of spaces counted as filled; the run refuses it as it refuses a text without folders.
    started = m_runs->start(QString());
  } else {
    started = m_runs->start(
        engine::SessionFolders{asFolder(m_sessionPaths->input), asFolder(m_sessionPaths->output)});
  }
  if (!started) {
    setButtonsEnabled(true);
  }
}

void MainWindow::onRunFinished(engine::RunOutcome outcome) {
  // A refused session text leaves the session paths as they were; any other end empties them.
  if (outcome != engine::RunOutcome::Refused) {
    m_sessionPaths.reset();
  }
  // A run that could not start converted nothing; its first progress text would be stale.
  if (outcome == engine::RunOutcome::Failed) {
    m_progress->clear();
  }
  setButtonsEnabled(true);
  emit runFinished(outcome);
}

void MainWindow::setButtonsEnabled(bool enabled) {
  m_setupButton->setEnabled(enabled);
  m_startSessionButton->setEnabled(enabled);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  m_runs->stopAndWait();
  event->accept();
}

}  // namespace loomwick::ui
