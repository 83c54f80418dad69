#include "preview_dialog.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <exception>
#include <string>

#include "loomwick/engine/preview.h"
#include "loomwick/engine/session_text.h"
#include "loomwick/store/rules_database.h"
#include "messages.h"
#include "qt_text.h"

namespace loomwick::ui {
namespace {

QTableWidget* makeTrace(const engine::PagePreview& preview, QWidget* parent) {
  auto* trace = new QTableWidget(static_cast<int>(preview.trace.size()), 5, parent);
  trace->setObjectName(QStringLiteral("traceView"));
  trace->setHorizontalHeaderLabels({QStringLiteral("Line"),
                                    QStringLiteral("Constraint row"),
                                    QStringLiteral("Kind"),
                                    QStringLiteral("Before"),
                                    QStringLiteral("After")});
  trace->verticalHeader()->hide();
  trace->setEditTriggers(QAbstractItemView::NoEditTriggers);
  int row = 0;
  for (const engine::RuleTraceStep& step : preview.trace) {
    const QStringList cells{QString::number(step.lineNumber),
                            QString::number(step.constraintRow),
                            toQString(engine::constraintKindName(step.kind)),
                            toQString(step.before),
                            toQString(step.after)};
    for (int column = 0; column < cells.size(); ++column) {
      trace->setItem(row, column, new QTableWidgetItem(cells[column]));
    }
    ++row;
  }
  trace->horizontalHeader()->setStretchLastSection(true);
  return trace;
}

QString messagesText(const engine::PagePreview& preview) {
  QStringList lines;
  for (const engine::RunMessage& message : preview.messages) {
    QString line = toQString(message.text);
    if (message.line > 0) {
      line = QStringLiteral("line %1: ").arg(message.line) + line;
    }
    if (!message.detail.empty()) {
      line += QStringLiteral(" (") + toQString(message.detail) + u')';
    }
    lines.append(line);
  }
  return lines.join(u'\n');
}

QTabWidget* makeTabs(const engine::PagePreview& preview, QWidget* parent) {
  auto* tabs = new QTabWidget(parent);
  tabs->setObjectName(QStringLiteral("previewTabs"));
  auto* page = new QTextBrowser(tabs);
  page->setObjectName(QStringLiteral("pageView"));
  // A preview, not a browser: links are not followed.
  page->setOpenLinks(false);
  page->setHtml(toQString(preview.html));
  tabs->addTab(page, QStringLiteral("Page"));
  auto* source = new QPlainTextEdit(toQString(preview.html), tabs);
  source->setObjectName(QStringLiteral("sourceView"));
  source->setReadOnly(true);
  source->setLineWrapMode(QPlainTextEdit::NoWrap);
  tabs->addTab(source, QStringLiteral("HTML source"));
  tabs->addTab(makeTrace(preview, tabs), QStringLiteral("Rule trace"));
  return tabs;
}

}  // namespace

PreviewDialog::PreviewDialog(const std::filesystem::path& rulesPath,
                             const std::filesystem::path& file, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("previewDialog"));
  engine::PagePreview preview;
  try {
    const engine::Rules rules = store::loadRules(rulesPath);
    std::string folder = file.parent_path().string();
    folder += engine::kNativeSeparator;
    preview = engine::previewPage(file, rules, folder);
  } catch (const std::exception& e) {
    showMessage(parent,
                QStringLiteral("No preview of %1: %2. Check the file and the rules database, then "
                               "try again.")
                    .arg(inQuotes(file), toQString(e.what())));
    return;
  }
  m_valid = true;
  setWindowTitle(QStringLiteral("Preview of %1 as %2")
                     .arg(fromPath(file.filename()), toQString(preview.pageName)));
  QTabWidget* tabs = makeTabs(preview, this);
  auto* messages = new QLabel(messagesText(preview), this);
  messages->setObjectName(QStringLiteral("messagesLabel"));
  messages->setWordWrap(true);
  messages->setVisible(!preview.messages.empty());
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs);
  layout->addWidget(messages);
  resize(640, 480);
}

void previewAFile(const std::filesystem::path& rulesPath, QWidget* parent) {
  const QString chosen =
      QFileDialog::getOpenFileName(parent, QStringLiteral("Preview a file"), QString());
  if (chosen.isEmpty()) {
    return;
  }
  PreviewDialog dialog(rulesPath, toPath(chosen), parent);
  if (dialog.isValid()) {
    dialog.exec();
  }
}

}  // namespace loomwick::ui
