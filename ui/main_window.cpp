/*
 * Builds the main window on a fixed twip layout: a picture, the welcome text, the Setup and Start
 * buttons, an etched separator, the progress text, and below them the run log, the summary and
 * "Open the site". startSession asks the session prompt for the folders, and runSession then
 * starts the RunController with those folders or with the command line's session text. While a run
 * is going, both buttons stay disabled. The controller's signals fill the progress text and the
 * log, raise error boxes that can silence a rule, and at the end call onRunFinished. That method
 * shows the summary or the ending message and enables the buttons again. Closing the window stops
 * the run and waits for it.
 */
#include "main_window.h"

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QUrl>
#include <string>
#include <utility>

#include "artwork.h"
#include "geometry.h"
#include "loomwick/engine/run_summary.h"
#include "loomwick/engine/session_text.h"
#include "loomwick/engine/text.h"
#include "messages.h"
#include "qt_text.h"
#include "run_controller.h"
#include "session_dialog.h"
#include "setup_window.h"

namespace loomwick::ui {
namespace {

std::optional<SessionPaths> askWithSessionDialog(QWidget* parent,
                                                 const std::optional<SessionPaths>& sessionPaths) {
  // The dialog's session paths are read after exec() however it was closed; the result of exec()
  // itself is not used.
  SessionDialog dialog(sessionPaths, parent);
  dialog.exec();
  return dialog.sessionPaths();
}

// A folder as a run takes it: ending in the separator.
std::string asFolder(const QString& folder) {
  std::string text = toStdString(folder);
  // A folder that already ends in the separator is left as it is, so it never gets two.
  if (text.back() != engine::kNativeSeparator) {
    text += engine::kNativeSeparator;
  }
  return text;
}

QWidget* addLine(QWidget* parent, const QString& name, QRect place, QColor color) {
  auto* line = new QWidget(parent);
  line->setObjectName(name);
  line->setGeometry(place);
  // Without the auto-filled background, the palette's Window color would not be painted.
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Window, color);
  line->setPalette(palette);
  return line;
}

// The classic window, taller by the run log, the summary and "Open the site" below it.
constexpr int kWidth = 5220;
constexpr int kClassicHeight = 2925;
constexpr int kLogTop = 2880;
constexpr int kLogHeight = 1440;
constexpr int kSummaryTop = kLogTop + kLogHeight + 90;
constexpr int kSummaryHeight = 900;
constexpr int kOpenSiteTop = kSummaryTop + kSummaryHeight + 90;
// Worked out: kSummaryTop is 2880+1440+90 = 4410, kOpenSiteTop is 4410+900+90 = 5400, and kHeight
// is 5400+420+120 = 5940 twips. At factor 1 that is 396 pixels, and the width 5220 is 348 pixels.
constexpr int kHeight = kOpenSiteTop + 420 + 120;

// What the user can do about a run that could not go on, by what its message names.
QString adviceFor(const std::string& text) {
  // The checks run in this order and the first match wins, so a message that names both folders
  // gets the input-folder advice.
  if (text.find("input folder") != std::string::npos) {
    return QStringLiteral(
        "Check that the input folder exists and that you may read it, then "
        "press \"Start a Session!\" and choose it again.");
  }
  if (text.find("output folder") != std::string::npos) {
    return QStringLiteral(
        "Choose an output folder that you may write to (Loomwick creates it "
        "when it is missing), then press \"Start a Session!\" again.");
  }
  if (text.find("rules file") != std::string::npos) {
    return QStringLiteral(
        "Correct the rules file in a text editor where the message says, then press \"Start a "
        "Session!\" again.");
  }
  if (text.find("rules database") != std::string::npos) {
    return QStringLiteral(
        "Close any other program that uses the rules database and check it in "
        "\"Loomwick Setup\", then press \"Start a Session!\" again.");
  }
  return QStringLiteral(
      "Check the two folders and the rules database, then press \"Start a "
      "Session!\" again.");
}

}  // namespace

// m_runs is initialized from m_rulesPath; this works only because m_rulesPath is declared, and so
// initialized, before it. The controller is a child of the window.
MainWindow::MainWindow(std::filesystem::path rulesPath, QString commandLineSession, QWidget* parent)
    : QWidget(parent),
      m_rulesPath(std::move(rulesPath)),
      m_commandLineSession(std::move(commandLineSession)),
      m_sessionPrompt(askWithSessionDialog),
      m_urlOpener([](const QUrl& url) { return QDesktopServices::openUrl(url); }),
      m_runs(new RunController(m_rulesPath, this)) {
  setObjectName(QStringLiteral("mainWindow"));
  setWindowTitle(QStringLiteral("Loomwick 1.0"));
  // The fixed size is set before centering, because centerOnScreen uses the window's frame size.
  const Layout layout = makeFixedDialog(*this, kWidth, kHeight);
  addPicture(this, QStringLiteral("picture"), kEmblem, layout.rect(120, 120, 2070, 2640), true);
  buildControls(layout);
  buildRunLog(layout);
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

void MainWindow::buildRunLog(const Layout& layout) {
  // 2880 must exceed 2805, so that the log sits below the classic controls.
  static_assert(kLogTop > kClassicHeight - 120, "the log starts below the classic window");
  m_log = new QListWidget(this);
  m_log->setObjectName(QStringLiteral("runLog"));
  // The log spans the window less a 120-twip margin on each side: 5220-240 = 4980 twips.
  m_log->setGeometry(layout.rect(120, kLogTop, kWidth - 240, kLogHeight));
  m_log->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_log->setUniformItemSizes(true);
  // The actions added below make up the log's context menu. Their WidgetShortcut context makes
  // Ctrl+C and Ctrl+A act only while the log has focus.
  m_log->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* copy = new QAction(QStringLiteral("&Copy"), m_log);
  copy->setObjectName(QStringLiteral("runLogCopy"));
  copy->setShortcut(QKeySequence::Copy);
  copy->setShortcutContext(Qt::WidgetShortcut);
  connect(copy, &QAction::triggered, this, &MainWindow::copyLogSelection);
  m_log->addAction(copy);
  auto* selectAll = new QAction(QStringLiteral("Select &All"), m_log);
  selectAll->setShortcut(QKeySequence::SelectAll);
  selectAll->setShortcutContext(Qt::WidgetShortcut);
  connect(selectAll, &QAction::triggered, m_log, &QListWidget::selectAll);
  m_log->addAction(selectAll);

  m_summary = new QLabel(this);
  m_summary->setObjectName(QStringLiteral("summaryLabel"));
  m_summary->setGeometry(layout.rect(120, kSummaryTop, kWidth - 240, kSummaryHeight));
  m_summary->setWordWrap(true);
  m_summary->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Plain text keeps the summary from ever being read as rich text.
  m_summary->setTextFormat(Qt::PlainText);
  m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse);

  m_openSiteButton = addButton(QStringLiteral("openSiteButton"),
                               QStringLiteral("&Open the site"),
                               layout.rect(kWidth - 120 - 1500, kOpenSiteTop, 1500, 420));
  // It stays disabled until a completed run reports an index page.
  m_openSiteButton->setEnabled(false);
  connect(m_openSiteButton, &QPushButton::clicked, this, &MainWindow::openSite);
}

void MainWindow::copyLogSelection() const {
  QStringList lines;
  // In the log's order, whatever order the lines were selected in.
  for (int row = 0; row < m_log->count(); ++row) {
    if (m_log->item(row)->isSelected()) {
      lines.append(m_log->item(row)->text());
    }
  }
  if (!lines.isEmpty()) {
    // Every line ends in a newline, the last one too.
    QGuiApplication::clipboard()->setText(lines.join(u'\n') + u'\n');
  }
}

QPushButton* MainWindow::addButton(const QString& name, const QString& caption, QRect place) {
  auto* button = new QPushButton(caption, this);
  button->setObjectName(name);
  button->setGeometry(place);
  // The button does not become a default button when it gets focus.
  button->setAutoDefault(false);
  return button;
}

void MainWindow::connectRuns() {
  connect(m_runs, &RunController::progress, m_progress, &QLabel::setText);
  connect(m_runs, &RunController::logLine, this, [this](const QString& line) {
    m_log->addItem(line);
    // The log is scrolled so that the newest line stays in view.
    m_log->scrollToBottom();
  });
  connect(m_runs,
          &RunController::errorCondition,
          this,
          [this](const QString& text, const QString& rule) {
            // The rule passed along is the one that came with the condition.
            if (showMessageOfferingSilence(this, text)) {
              m_runs->silenceRule(rule);
            }
          });
  connect(m_runs, &RunController::finished, this, &MainWindow::onRunFinished);
}

MainWindow::~MainWindow() = default;

void MainWindow::setSessionPrompt(SessionPrompt prompt) { m_sessionPrompt = std::move(prompt); }

void MainWindow::setUrlOpener(UrlOpener opener) { m_urlOpener = std::move(opener); }

void MainWindow::openSite() {
  // Nothing happens when no completed run left an index page.
  if (m_indexPage.empty()) {
    return;
  }
  const QUrl url = QUrl::fromLocalFile(fromPath(m_indexPage));
  if (!m_urlOpener(url)) {
    showMessage(this,
                QStringLiteral("No browser could be started to show the site. Open %1 in your "
                               "browser yourself.")
                    .arg(inQuotes(m_indexPage)));
  }
}

bool MainWindow::isRunning() const { return m_runs->isRunning(); }

std::string MainWindow::sessionInputFolder() const {
  // Trimming means a box holding only spaces does not count here; the lookup falls through to the
  // latest run, then to the command line's text.
  if (m_sessionPaths && !m_sessionPaths->input.trimmed().isEmpty()) {
    return asFolder(m_sessionPaths->input);
  }
  if (!m_lastInputFolder.empty()) {
    return m_lastInputFolder;
  }
  const std::optional<engine::SessionFolders> folders =
      engine::splitSessionText(toStdString(m_commandLineSession));
  return folders ? folders->input : std::string();
}

void MainWindow::openSetup() {
  SetupWindow setup(m_rulesPath, this);
  // A preview frames a file as a run of the session's input folder does ({up}, {home}, its path).
  setup.setSessionInputFolder(sessionInputFolder());
  setup.exec();
}

void MainWindow::startSession() {
  // A run holds one walk through the input folder; a second one waits for its end.
  if (isRunning()) {
    return;
  }
  // The prompt's result replaces the session paths whatever it is, and a run is attempted in every
  // case. With no paths, the command line's text is used.
  m_sessionPaths = m_sessionPrompt(this, m_sessionPaths);
  runSession();
}

void MainWindow::runSession() {
  // The previous run's log, summary and index page are dropped before the start, so a refused
  // start shows none of them.
  setButtonsEnabled(false);
  m_log->clear();
  m_summary->clear();
  m_indexPage.clear();
  m_openSiteButton->setEnabled(false);
  bool started = false;
  std::string input;
  if (!m_sessionPaths) {
    // Only the command line's text is split at a comma.
    started = m_runs->start(m_commandLineSession);
    // The command line's text is split here only to learn its input folder; the run gets the whole
    // text.
    const std::optional<engine::SessionFolders> folders =
        engine::splitSessionText(toStdString(m_commandLineSession));
    input = folders ? folders->input : std::string();
  } else if (m_sessionPaths->input.isEmpty() || m_sessionPaths->output.isEmpty()) {
    // A box of spaces counted as filled; the run refuses it as it refuses a text without folders.
    started = m_runs->start(QString());
  } else {
    input = asFolder(m_sessionPaths->input);
    started = m_runs->start(engine::SessionFolders{input, asFolder(m_sessionPaths->output)});
  }
  // m_lastInputFolder changes only when a run started with a known input folder, so a refused
  // start keeps the previous one for sessionInputFolder.
  if (!started) {
    setButtonsEnabled(true);
  } else if (!input.empty()) {
    m_lastInputFolder = std::move(input);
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
  if (outcome == engine::RunOutcome::Completed) {
    showSummary();
  } else {
    reportEndingMessage(outcome);
  }
  setButtonsEnabled(true);
  // The signal is emitted last, after the paths, summary and buttons are already in their final
  // state.
  emit runFinished(outcome);
}

void MainWindow::showSummary() {
  const engine::RunReport& report = m_runs->lastReport();
  QString summary = toQString(engine::runSummaryText(report));
  // A silenced count is added to the summary: 1 gives "; 1 \"Error condition\" box not shown", and
  // larger counts use groupedNumber.
  if (const std::uint64_t silenced = m_runs->silencedBoxes(); silenced > 0) {
    summary += silenced == 1 ? QStringLiteral("; 1 \"Error condition\" box not shown")
                             : QStringLiteral("; %1 \"Error condition\" boxes not shown")
                                   .arg(toQString(engine::groupedNumber(silenced)));
  }
  m_summary->setText(summary);
  m_indexPage = report.indexPage;
  // "Open the site" is enabled only when the report names an index page.
  m_openSiteButton->setEnabled(!m_indexPage.empty());
}

void MainWindow::reportEndingMessage(engine::RunOutcome outcome) {
  const engine::RunMessage& ending = m_runs->endingMessage();
  // A stopped run, or an ending with no text, shows no box.
  if (ending.text.empty() || outcome == engine::RunOutcome::Stopped) {
    return;
  }
  // A refused session text is answered in the classic words; they say what to do.
  if (ending.kind == engine::MessageKind::Usage) {
    showMessage(this, toQString(ending.text));
    return;
  }
  QString text = toQString(ending.text);
  // The text is not empty here because of the check above, so its first character can be
  // capitalized safely. It is then placed in "The session stopped: ….", followed by the advice.
  text[0] = text[0].toUpper();
  showMessage(this,
              QStringLiteral("The session stopped: %1.\n\n%2").arg(text, adviceFor(ending.text)),
              QString());
}

void MainWindow::setButtonsEnabled(bool enabled) {
  m_setupButton->setEnabled(enabled);
  m_startSessionButton->setEnabled(enabled);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The window closes only after stopAndWait returns, so no run is left going once the window has
  // closed.
  m_runs->stopAndWait();
  event->accept();
}

}  // namespace loomwick::ui
