/*
 * Shows the page one input file would become, made off the window thread. The constructor puts up
 * a busy page and starts a PreviewJob. On its own QThread the job loads the rules, makes the page,
 * cuts its HTML to kShownBytes, builds two text documents and moves them to the window thread.
 * When that thread finishes, deliver runs on the window thread and passes the result to showResult
 * or fail, unless the dialog has let go of the job. Closing or destroying the dialog only sets the
 * job's cancel flag and clears its dialog pointer, so nothing waits. A process-wide counter
 * follows each job from start to deliver.
 */
#include "preview_dialog.h"

#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTextBrowser>
#include <QTextDocument>
#include <QThread>
#include <QVBoxLayout>
#include <array>
#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "loomwick/engine/preview.h"
#include "loomwick/engine/run_summary.h"
#include "loomwick/engine/session_text.h"
#include "loomwick/engine/text.h"
#include "loomwick/store/rules_file.h"
#include "messages.h"
#include "qt_text.h"

namespace loomwick::ui {

// Filled by the worker and read on the window thread only after deliver has waited for that
// thread, so no field is read while it is being written.
struct PreviewResult {
  engine::PagePreview preview;
  QString error;  // empty when the page was made
  // True when the shown part of the HTML is shorter than the whole.
  bool cut = false;
  // Made on the worker, moved to the window thread before they are handed over.
  std::unique_ptr<QTextDocument> page;
  // Either document stays null when the job is cancelled before it is built. showResult is not
  // reached then, since cancelling also clears the job's dialog pointer.
  std::unique_ptr<QTextDocument> source;
};

namespace {

// A trace cell shows this much of a line; its tooltip shows the whole line up to the longer
// limit, since a tooltip of megabytes could not be drawn.
constexpr qsizetype kCellChars = 500;
constexpr qsizetype kTooltipChars = 16 * 1024;
// A page may report a message per line; the dialog lists the first ones.
constexpr std::size_t kMessagesShown = 20;

// The first `limit` bytes of `html`, ending at a line end when there is one near the limit, and
// never inside a UTF-8 sequence.
std::string_view shownPart(std::string_view html, std::size_t limit) {
  // A page within the limit is returned whole.
  if (html.size() <= limit) {
    return html;
  }
  std::size_t end = limit;
  const std::size_t lineEnd = html.rfind('\n', limit - 1);
  // A line end in the last sixteenth of the limit is preferred. With a limit of 1600, a '\n' at
  // index 1499 or later ends the part just after it, so the cut falls between lines; one at 1498
  // is too far back, and the byte cut below is used.
  if (lineEnd != std::string_view::npos && lineEnd + 1 >= limit - limit / 16) {
    end = lineEnd + 1;
  } else {
    // Otherwise the cut steps back over UTF-8 continuation bytes (top bits 10) until html[end]
    // starts a character, so the part holds only whole sequences. html[end] exists because html is
    // longer than the limit.
    while (end > 0 && (static_cast<unsigned char>(html[end]) & 0xC0) == 0x80) {
      --end;
    }
  }
  return html.substr(0, end);
}

QString abridged(const QString& text, qsizetype limit) {
  // A longer text keeps `limit` characters and gains an ellipsis: with a limit of 500, a
  // 600-character line shows as 501 characters.
  return text.size() <= limit ? text : text.left(limit) + QStringLiteral("…");
}

// A read-only flat table over the trace steps it owns, with one row per step and five columns:
// line, constraint row, kind, before and after.
class TraceModel : public QAbstractTableModel {
 public:
  TraceModel(std::vector<engine::RuleTraceStep> steps, QObject* parent)
      : QAbstractTableModel(parent), m_steps(std::move(steps)) {}

  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(m_steps.size());
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 5; }

  // The cell and its tooltip come from the same text, cut to kCellChars for the cell and to
  // kTooltipChars for the tooltip. Every other role gets an empty QVariant.
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) {
      return {};
    }
    const engine::RuleTraceStep& step = m_steps[static_cast<std::size_t>(index.row())];
    QString text;
    switch (index.column()) {
      case 0:
        text = QString::number(step.lineNumber);
        break;
      case 1:
        text = QString::number(step.constraintRow);
        break;
      case 2:
        text = toQString(engine::constraintKindName(step.kind));
        break;
      case 3:
        text = toQString(step.before);
        break;
      default:
        text = toQString(step.after);
        break;
    }
    return abridged(text, role == Qt::ToolTipRole ? kTooltipChars : kCellChars);
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
      return QAbstractTableModel::headerData(section, orientation, role);
    }
    // at() checks the section against the five names and throws rather than reading past them.
    static const std::array<const char*, 5> kHeaders{
        "Line", "Constraint row", "Kind", "Before", "After"};
    return QString::fromLatin1(kHeaders.at(static_cast<std::size_t>(section)));
  }

 private:
  std::vector<engine::RuleTraceStep> m_steps;
};

// The view is the model's parent, so the model is deleted with the view.
QTableView* makeTrace(std::vector<engine::RuleTraceStep> steps, QWidget* parent) {
  auto* trace = new QTableView(parent);
  trace->setObjectName(QStringLiteral("traceView"));
  trace->setModel(new TraceModel(std::move(steps), trace));
  trace->verticalHeader()->hide();
  // Rows of one height need no measuring, however many there are.
  trace->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  trace->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Without wrapping, each step keeps to one line however long its before and after texts are.
  trace->setWordWrap(false);
  trace->horizontalHeader()->setStretchLastSection(true);
  return trace;
}

// Lists at most kMessagesShown messages, each as "line N: text (detail)". The line part appears
// only for a positive line and the parentheses only for a detail. With 23 messages, the list ends
// in "... and 3 more messages".
QString messagesText(const std::vector<engine::RunMessage>& messages) {
  QStringList lines;
  for (std::size_t i = 0; i < messages.size() && i < kMessagesShown; ++i) {
    const engine::RunMessage& message = messages[i];
    QString line = toQString(message.text);
    if (message.line > 0) {
      line = QStringLiteral("line %1: ").arg(message.line) + line;
    }
    if (!message.detail.empty()) {
      line += QStringLiteral(" (") + toQString(message.detail) + u')';
    }
    lines.append(line);
  }
  if (messages.size() > kMessagesShown) {
    lines.append(QStringLiteral("... and %1 more messages")
                     .arg(toQString(engine::groupedNumber(messages.size() - kMessagesShown))));
  }
  return lines.join(u'\n');
}

// Raised in PreviewJob::start and lowered in deliver, so it also counts jobs whose dialogs have
// already closed.
std::atomic<int> g_previewsBeingMade = 0;

// Mebibytes with one decimal: kShownBytes, 2 << 20 = 2097152 bytes, reads "2.0 MB".
QString megabytes(std::size_t bytes) {
  return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1) +
         QStringLiteral(" MB");
}

}  // namespace

// Makes one preview on a thread of its own and hands it to the dialog, if the dialog still
// wants it. Lives on the window thread and deletes itself once its thread has ended, so that a
// closed dialog never waits for it.
class PreviewJob : public QObject {
 public:
  // m_dialog is a guarded pointer, so a dialog deleted before delivery reads as null.
  PreviewJob(PreviewDialog* dialog, std::filesystem::path rulesPath, std::filesystem::path file,
             std::string inputFolder, QFont fixedFont)
      : m_dialog(dialog),
        m_rulesPath(std::move(rulesPath)),
        m_file(std::move(file)),
        m_inputFolder(std::move(inputFolder)),
        m_fixedFont(std::move(fixedFont)) {}

  void start() {
    // Raised before the thread exists, so the count is never below the number of threads running.
    ++g_previewsBeingMade;
    // The lambda holds `this`: the job is deleted only in deliver, after the thread has been
    // waited for.
    m_thread.reset(QThread::create([this] { make(); }));
    m_thread->setObjectName(QStringLiteral("loomwick-preview"));
    // The job lives on the window thread, so finished, emitted on the worker, is queued, and
    // deliver runs on the window thread.
    connect(m_thread.get(), &QThread::finished, this, &PreviewJob::deliver);
    m_thread->start();
  }

  // Out of line: inlined through a guarded pointer, GCC takes the store for one through null.
  [[gnu::noinline]] void cancel() {
    // The worker reads the flag between its steps. Clearing m_dialog keeps deliver from calling a
    // dialog that is closing or being destroyed; both run on the window thread, so deliver sees
    // the cleared pointer.
    m_cancelled.store(true);
    m_dialog.clear();
  }

 private:
  // On the worker thread.
  void make() {
    // An exception from loading the rules or making the page becomes the error text, and no
    // document is built.
    try {
      const engine::Rules rules = store::loadRulesFrom(m_rulesPath);
      std::string folder = m_inputFolder;
      // The file's own folder gets the separator at its end, the form a run's input folder takes.
      if (folder.empty()) {
        folder = m_file.parent_path().string();
        folder += engine::kNativeSeparator;
      }
      m_result.preview = engine::previewPage(m_file, rules, folder);
    } catch (const std::exception& e) {
      m_result.error = toQString(e.what());
      return;
    }
    // A cancelled job skips building the documents, the costly part for a large page.
    if (m_cancelled) {
      return;
    }
    const std::string_view shown = shownPart(m_result.preview.html, PreviewDialog::kShownBytes);
    m_result.cut = shown.size() < m_result.preview.html.size();
    const QString html = toQString(shown);
    QThread* windowThread = QCoreApplication::instance()->thread();
    auto source = std::make_unique<QTextDocument>();
    // QPlainTextEdit accepts only a document that has a QPlainTextDocumentLayout.
    source->setDocumentLayout(new QPlainTextDocumentLayout(source.get()));
    source->setDefaultFont(m_fixedFont);
    source->setPlainText(html);
    // A QObject can be given a parent only in its own thread, and only its current thread may move
    // it. So each document is moved here, before showResult parents it to a view on the window
    // thread.
    source->moveToThread(windowThread);
    m_result.source = std::move(source);
    // Checked again, so a cancel that comes while the source is being built skips the rendered
    // page.
    if (m_cancelled) {
      return;
    }
    auto page = std::make_unique<QTextDocument>();
    page->setHtml(html);
    page->moveToThread(windowThread);
    m_result.page = std::move(page);
  }

  // On the window thread, once the worker has ended.
  void deliver() {
    // finished is emitted while the thread is still ending. Waiting ensures the thread has
    // returned before the result is read and the thread object is deleted.
    m_thread->wait();
    // A null pointer means the dialog was cancelled or destroyed, and the result is dropped.
    if (!m_dialog.isNull()) {
      if (m_result.error.isEmpty()) {
        m_dialog->showResult(m_result);
      } else {
        m_dialog->fail(m_result.error);
      }
    }
    // Lowered only after the result was delivered or dropped. deleteLater then frees the thread
    // object and any document that was not taken.
    --g_previewsBeingMade;
    deleteLater();
  }

  QPointer<PreviewDialog> m_dialog;
  std::filesystem::path m_rulesPath;
  std::filesystem::path m_file;
  std::string m_inputFolder;  // empty: the file's own folder
  QFont m_fixedFont;
  // Written on the window thread and read on the worker, hence atomic.
  std::atomic<bool> m_cancelled = false;
  std::unique_ptr<QThread> m_thread;
  PreviewResult m_result;
};

// The busy page is the stack's first page; showResult adds the result page after it.
PreviewDialog::PreviewDialog(const std::filesystem::path& rulesPath,
                             const std::filesystem::path& file, QWidget* parent,
                             std::string inputFolder)
    : QDialog(parent), m_file(file) {
  setObjectName(QStringLiteral("previewDialog"));
  setWindowTitle(QStringLiteral("Preview of %1").arg(fromPath(file.filename())));
  m_pages = new QStackedWidget(this);
  auto* busyPage = new QWidget(m_pages);
  auto* busyText =
      new QLabel(QStringLiteral("Making the page of %1...").arg(inQuotes(file)), busyPage);
  busyText->setObjectName(QStringLiteral("busyLabel"));
  busyText->setWordWrap(true);
  m_busy = new QProgressBar(busyPage);
  m_busy->setObjectName(QStringLiteral("busyIndicator"));
  // A range of 0 to 0 turns the bar into a busy indicator without progress.
  m_busy->setRange(0, 0);
  m_cancel = new QPushButton(QStringLiteral("Cancel"), busyPage);
  m_cancel->setObjectName(QStringLiteral("cancelButton"));
  // Cancel goes through reject to done, which cancels the job.
  connect(m_cancel, &QPushButton::clicked, this, &PreviewDialog::cancel);
  auto* busyLayout = new QVBoxLayout(busyPage);
  busyLayout->addStretch();
  busyLayout->addWidget(busyText);
  busyLayout->addWidget(m_busy);
  auto* buttonRow = new QHBoxLayout;
  buttonRow->addStretch();
  buttonRow->addWidget(m_cancel);
  busyLayout->addLayout(buttonRow);
  busyLayout->addStretch();
  m_pages->addWidget(busyPage);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pages);
  resize(640, 480);

  // The fixed-width font is chosen here: the worker only lays the text out in it.
  m_job = new PreviewJob(this,
                         rulesPath,
                         file,
                         std::move(inputFolder),
                         QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // The job has no QObject parent: it outlives a closed dialog and deletes itself once its thread
  // has ended.
  m_job->start();
}

int PreviewDialog::previewsBeingMade() { return g_previewsBeingMade; }

PreviewDialog::~PreviewDialog() {
  // m_job is null once the result was delivered or done let the job go. Otherwise the job is told
  // to drop its result, so it never reaches this dialog.
  if (PreviewJob* job = m_job.data(); job != nullptr) {
    job->cancel();
  }
}

// Emits ready(false) only while a job is still running. Clearing m_job makes isBusy false and
// keeps a second call, or the reject in fail, from emitting again.
void PreviewDialog::done(int result) {
  if (PreviewJob* job = m_job.data(); job != nullptr) {
    job->cancel();
    m_job.clear();
    emit ready(false);
  }
  QDialog::done(result);
}

void PreviewDialog::fail(const QString& reason) {
  // Cleared first, so the reject below reaches done with no job, and ready(false) is emitted once.
  m_job.clear();
  // The message goes over the dialog once the dialog is shown, and over its parent before then.
  showMessage(isVisible() ? static_cast<QWidget*>(this) : parentWidget(),
              QStringLiteral("No preview of %1: %2. Check the file and the rules database, then "
                             "try again.")
                  .arg(inQuotes(m_file), reason));
  emit ready(false);
  reject();
}

void PreviewDialog::showResult(PreviewResult& result) {
  // Cleared so that isBusy turns false and a later done does not emit ready(false).
  m_job.clear();
  const engine::PagePreview& preview = result.preview;
  setWindowTitle(QStringLiteral("Preview of %1 as %2")
                     .arg(fromPath(m_file.filename()), toQString(preview.pageName)));
  auto* shown = new QWidget(m_pages);
  auto* tabs = new QTabWidget(shown);
  tabs->setObjectName(QStringLiteral("previewTabs"));
  auto* page = new QTextBrowser(tabs);
  page->setObjectName(QStringLiteral("pageView"));
  // A preview, not a browser: links are not followed.
  page->setOpenLinks(false);
  // A text view takes ownership of a document only when it is the document's parent, so each
  // document is parented to its view before it is released from the result.
  result.page->setParent(page);
  page->setDocument(result.page.release());
  tabs->addTab(page, QStringLiteral("Page"));
  auto* source = new QPlainTextEdit(tabs);
  source->setObjectName(QStringLiteral("sourceView"));
  source->setReadOnly(true);
  source->setLineWrapMode(QPlainTextEdit::NoWrap);
  // The view uses the same fixed font the worker laid the source out in.
  source->setFont(result.source->defaultFont());
  result.source->setParent(source);
  source->setDocument(result.source.release());
  tabs->addTab(source, QStringLiteral("HTML source"));
  // Only the trace is moved out; preview.html and preview.messages are still read below.
  tabs->addTab(makeTrace(std::move(result.preview.trace), tabs), QStringLiteral("Rule trace"));

  auto* cut = new QLabel(shown);
  cut->setObjectName(QStringLiteral("cutLabel"));
  cut->setWordWrap(true);
  cut->setVisible(result.cut);
  if (result.cut) {
    cut->setText(QStringLiteral("The page is %1; only its first %2 are shown here. To see it all, "
                                "run the session and open %3 in the output folder, or run "
                                "loomwick-cli --preview %4.")
                     .arg(megabytes(preview.html.size()),
                          megabytes(kShownBytes),
                          toQString(engine::inQuotes(preview.pageName)),
                          inQuotes(m_file)));
  }
  auto* messages = new QLabel(messagesText(preview.messages), shown);
  messages->setObjectName(QStringLiteral("messagesLabel"));
  messages->setWordWrap(true);
  // Plain text keeps message texts from being read as markup.
  messages->setTextFormat(Qt::PlainText);
  messages->setVisible(!preview.messages.empty());
  auto* layout = new QVBoxLayout(shown);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(tabs);
  layout->addWidget(cut);
  layout->addWidget(messages);
  // The result page becomes the stack's second page and is shown; the busy page stays in the stack
  // behind it.
  m_pages->addWidget(shown);
  m_pages->setCurrentWidget(shown);
  m_valid = true;
  emit ready(true);
}

void previewAFile(const std::filesystem::path& rulesPath, QWidget* parent,
                  const std::string& inputFolder) {
  const QString chosen = QFileDialog::getOpenFileName(
      parent, QStringLiteral("Preview a file"), toQString(inputFolder));
  if (chosen.isEmpty()) {
    return;
  }
  // The dialog lives in this stack frame. exec returns when the dialog is closed, while a job
  // still making its page ends on its own.
  PreviewDialog dialog(rulesPath, toPath(chosen), parent, inputFolder);
  dialog.exec();
}

}  // namespace loomwick::ui
