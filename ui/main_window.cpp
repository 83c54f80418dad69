#include "main_window.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <utility>

#include "artwork.h"
#include "geometry.h"
#include "messages.h"
#include "run_controller.h"
#include "session_dialog.h"
#include "setup_window.h"

namespace loomwick::ui {
namespace {

QString askWithSessionDialog(QWidget* parent, const QString& sessionPaths) {
  SessionDialog dialog(sessionPaths, parent);
  dialog.exec();
  return dialog.sessionPaths();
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
  setObjectName(QStringLiteral("Main"));
  setWindowTitle(QStringLiteral("Loomwick 1.0"));
  makeFixedDialog(*this, 5220, 2925);

  addPicture(this, QStringLiteral("Image1"), kEmblem, rectFromTwips(120, 120, 2070, 2640), true);

  // The right-hand column starts beside the picture.
  const int left = px(120 + 2070 + 120);
  auto* welcome = new QLabel(
      QStringLiteral("Welcome to Loomwick; the \"almost automatic\" WWW site generator!"), this);
  welcome->setObjectName(QStringLiteral("Label2_0"));
  welcome->setGeometry(left, 8, px(2790), 60);
  welcome->setWordWrap(true);
  welcome->setAlignment(Qt::AlignCenter);
  QFont welcomeFont = welcome->font();
  welcomeFont.setBold(true);
  welcome->setFont(welcomeFont);

  const std::array<QString, 2> captions{QStringLiteral("Loomwick Setup"),
                                        QStringLiteral("Start a Session!")};
  for (std::size_t i = 0; i < m_commands.size(); ++i) {
    auto* button = new QPushButton(captions[i], this);
    button->setObjectName(QStringLiteral("Command1_%1").arg(i));
    button->setGeometry(
        QRect(QPoint(left + 100 * static_cast<int>(i), 76), sizeFromTwips(1290, 420)));
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, [this, i] { onCommand(static_cast<int>(i)); });
    m_commands[i] = button;
  }

  // An etched separator: grey above white, one pixel apart.
  const int lineLeft = left + (px(2790) - px(2640)) / 2;
  addLine(this, QStringLiteral("Line1_1"), {lineLeft, 116, px(2640), 1}, QColor(128, 128, 128));
  addLine(this, QStringLiteral("Line1_0"), {lineLeft, 117, px(2640), 1}, QColor(255, 255, 255));

  m_progress = new QLabel(this);
  m_progress->setObjectName(QStringLiteral("Label1"));
  m_progress->setGeometry(left, 126, px(2790), 40);
  m_progress->setAlignment(Qt::AlignCenter);
  m_progress->setWordWrap(true);

  connect(m_runs, &RunController::progress, m_progress, &QLabel::setText);
  connect(m_runs, &RunController::message, this, [this](const QString& text) {
    showMessage(this, text);
  });
  connect(m_runs, &RunController::finished, this, &MainWindow::onRunFinished);

  fitAllText(*this);
  centerOnScreen(*this);
  m_sessionPaths.clear();
}

MainWindow::~MainWindow() = default;

void MainWindow::setSessionPrompt(SessionPrompt prompt) { m_sessionPrompt = std::move(prompt); }

bool MainWindow::isRunning() const { return m_runs->isRunning(); }

void MainWindow::onCommand(int element) {
  switch (element) {
    case 0: {
      SetupWindow setup(m_rulesPath, this);
      setup.exec();
      break;
    }
    case 1:
      startSession();
      break;
    default:
      showMessage(this, QStringLiteral("Something is horribly, horribly wrong!"));
      break;
  }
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
  const QString sessionText = m_sessionPaths.isEmpty() ? m_commandLineSession : m_sessionPaths;
  setButtonsEnabled(false);
  if (!m_runs->start(sessionText)) {
    setButtonsEnabled(true);
  }
}

void MainWindow::onRunFinished(engine::RunOutcome outcome) {
  // A refused session text leaves the session paths as they were; any other end empties them.
  if (outcome != engine::RunOutcome::Refused) {
    m_sessionPaths.clear();
  }
  setButtonsEnabled(true);
  emit runFinished(outcome);
}

void MainWindow::setButtonsEnabled(bool enabled) {
  for (QPushButton* button : m_commands) {
    button->setEnabled(enabled);
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  m_runs->stopAndWait();
  event->accept();
}

}  // namespace loomwick::ui
