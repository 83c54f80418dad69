// Saves a picture of each window into a folder, for the README. Run under an X server, e.g.
//   xvfb-run -a build/bin/loomwick_screenshots docs/screenshots
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "artwork.h"
#include "constraint_form.h"
#include "main_window.h"
#include "messages.h"
#include "preview_dialog.h"
#include "qt_text.h"
#include "session_dialog.h"
#include "setup_window.h"
#include "ui_testing.h"

namespace {

// Shows the window and takes its picture; false when the window never becomes exposed, in which
// case no picture is attempted, or when the PNG cannot be written.
bool save(QWidget& window, const QDir& folder, const QString& name) {
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) {
    return false;
  }
  // Lets background work such as folder listings arrive before the picture is taken.
  QTest::qWait(1000);
  const QString path = folder.filePath(name + QStringLiteral(".png"));
  const bool saved = window.grab().save(path);
  // Each picture is reported on standard output with its path, whether saved or not.
  std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(path));
  return saved;
}

// Opens the preview on a three-line file written beside the rules file and pictures two of its
// tabs.
bool savePreview(const loomwick::ui::testing::RulesFile& rules, const QDir& folder) {
  const QString file = rules.folder() + QStringLiteral("/report.txt");
  // Lines end in CR LF.
  loomwick::ui::testing::writeFile(
      file, "Quarterly report\r\nSales -- up *ten* percent\r\nCosts -- flat\r\n");
  loomwick::ui::PreviewDialog preview(rules.path(), loomwick::ui::toPath(file));
  // The page is made on a thread of its own; its tabs are there once it is ready.
  QSignalSpy ready(&preview, &loomwick::ui::PreviewDialog::ready);
  // Waits only while no ready signal has been caught, for up to sixty seconds; on timeout nothing
  // is pictured and false is returned.
  if (ready.isEmpty() && !ready.wait(60000)) {
    return false;
  }
  auto* tabs = preview.findChild<QTabWidget*>(QStringLiteral("previewTabs"));
  if (tabs == nullptr) {
    return false;
  }
  // The page picture is taken on the tab shown when the dialog opens; the rule-trace picture on
  // tab index 2.
  bool saved = save(preview, folder, QStringLiteral("preview-page"));
  tabs->setCurrentIndex(2);
  // The save call stands left of &&, so the second picture is attempted even when the first
  // failed, and the failure is still kept.
  saved = save(preview, folder, QStringLiteral("preview-rule-trace")) && saved;
  preview.hide();
  return saved;
}

bool saveLockedSetup(const loomwick::ui::testing::RulesFile& rules, const QDir& folder) {
  // The lock lives until the function returns, so the setup window is opened and pictured while
  // the rules file is held.
  const auto lock = rules.lockExclusively();
  loomwick::ui::SetupWindow setup(rules.path());
  setup.findChild<QTabWidget*>(QStringLiteral("tabs"))->setCurrentIndex(1);
  const bool saved = save(setup, folder, QStringLiteral("setup-locked"));
  setup.hide();
  return saved;
}

// A run of the main window on a folder of its own with these files; the picture is taken once
// the run has ended, with its log and summary.
bool saveRun(const loomwick::ui::testing::RulesFile& rules, const QDir& folder, const QString& name,
             const QStringList& files) {
  // Input and output folders are made under the rules folder, named after the picture, so two runs
  // never share files.
  const QDir base(rules.folder());
  base.mkpath(name + QStringLiteral("/in"));
  base.mkpath(name + QStringLiteral("/out"));
  const QString input = base.filePath(name + QStringLiteral("/in"));
  for (const QString& file : files) {
    loomwick::ui::testing::writeFile(input + u'/' + file,
                                     "A title\r\nSome *text* -- and more.\r\n");
  }
  loomwick::ui::MainWindow main(rules.path(), QString{});
  // The prompt is replaced so that the start button gets both folders without a dialog opening.
  main.setSessionPrompt([&](QWidget*, const std::optional<loomwick::ui::SessionPaths>&) {
    return loomwick::ui::SessionPaths{input, base.filePath(name + QStringLiteral("/out"))};
  });
  main.show();
  // The spy is made before the click, so a runFinished sent during the run is not missed.
  QSignalSpy finished(&main, &loomwick::ui::MainWindow::runFinished);
  main.findChild<QPushButton*>(QStringLiteral("startSessionButton"))->click();
  if (!finished.wait(60000)) {
    return false;
  }
  const bool saved = save(main, folder, name);
  main.hide();
  return saved;
}

// The box is modal: it is pictured and closed from the event loop while it is open.
bool saveErrorCondition(const QDir& folder) {
  bool saved = false;
  // The zero-delay timer fires once the modal box's own event loop is running, because the call
  // that shows the box does not return until it is closed.
  QTimer::singleShot(0, [&] {
    QWidget* box = QApplication::activeModalWidget();
    if (box != nullptr) {
      saved = save(*box, folder, QStringLiteral("error-condition"));
      box->close();
    }
  });
  // The handler in place is kept and cleared for this one call, so the message goes to its box,
  // and is put back afterwards.
  const loomwick::ui::MessageHandler quiet = loomwick::ui::setMessageHandler({});
  loomwick::ui::showMessageOfferingSilence(nullptr, QStringLiteral("Error condition"));
  loomwick::ui::setMessageHandler(quiet);
  return saved;
}

}  // namespace

// Exits 2 on wrong usage and 1 when any picture failed; every picture is still attempted.
int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setWindowIcon(loomwick::ui::windowIcon());
  // Arguments are checked after QApplication is made, because Qt takes the options it knows from
  // argc and argv.
  if (argc != 2) {
    std::fputs("usage: loomwick_screenshots FOLDER\n", stderr);
    return 2;
  }
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  loomwick::ui::testing::RulesFile rules;
  // Two file types, their two groups and two Constraints rows: a TXT search and replace of Type 1
  // and a GEN formatting rule of Type 3, with its front and back texts.
  rules.exec(QStringLiteral(
      "INSERT INTO FileTypes VALUES ('TXT','Plain text',1,'','<PRE>','</PRE>','GEN'),"
      "('DOC','Exported word processor files',2,'','','','DOC')"));
  rules.exec(
      QStringLiteral("INSERT INTO Groups VALUES ('GEN','<H2>Texts</H2><UL>','</UL>'),"
                     "('DOC','<H2>Documents</H2><UL>','</UL>')"));
  rules.exec(
      QStringLiteral("INSERT INTO Constraints VALUES ('TXT',1,'--','&mdash;',' ',' ',0),"
                     "('GEN',3,'*','*','<B>','</B>',0)"));
  // Messages are captured for the rest of main, except during the error-condition picture.
  const loomwick::ui::testing::MessageCapture quiet;

  bool saved = true;
  {
    // Each window lives in its own block and is destroyed before the next one opens.
    loomwick::ui::MainWindow main(rules.path(), QString{});
    saved = save(main, folder, QStringLiteral("main-window")) && saved;
  }
  // Names alike in their first eight letters share a page: the log tells of each replaced one.
  saved = saveRun(rules,
                  folder,
                  QStringLiteral("main-window-run-log"),
                  {"chapter-1.txt",
                   "chapter-2.txt",
                   "chapter-3.txt",
                   "chapter-4.txt",
                   "report.txt",
                   "letter.doc"}) &&
          saved;
  saved = saveRun(rules,
                  folder,
                  QStringLiteral("main-window-summary"),
                  {"intro.txt", "report.txt", "notes.txt", "letter.doc", "minutes.doc"}) &&
          saved;
  {
    loomwick::ui::SessionDialog session(std::nullopt);
    saved = save(session, folder, QStringLiteral("session-dialog")) && saved;
  }
  {
    loomwick::ui::SetupWindow setup(rules.path());
    auto* tabs = setup.findChild<QTabWidget*>(QStringLiteral("tabs"));
    saved = save(setup, folder, QStringLiteral("setup-about")) && saved;
    // Each pair is a tab index and its picture's name; the first setup picture is taken on the tab
    // the window opens with.
    for (const auto& [tab, name] : {std::pair{0, "setup-about-setup"},
                                    std::pair{1, "setup-file-types"},
                                    std::pair{3, "setup-constraints"},
                                    std::pair{4, "setup-global-settings"},
                                    std::pair{5, "setup-site-options"}}) {
      tabs->setCurrentIndex(tab);
      saved = save(setup, folder, QString::fromLatin1(name)) && saved;
    }
    setup.hide();
  }
  {
    loomwick::ui::ConstraintForm form(rules.path());
    saved = save(form, folder, QStringLiteral("constraint-form")) && saved;
    // The form is pictured again once the formatting kind is chosen.
    form.chooseKind(loomwick::engine::ConstraintKind::ReplaceFormatting);
    saved = save(form, folder, QStringLiteral("constraint-form-formatting")) && saved;
    // A rule for what the stored GEN rule writes: the line goes through that rule first.
    form.chooseKind(loomwick::engine::ConstraintKind::SearchAndReplace);
    for (const auto& [box, text] : {std::pair{"field0", "<B>"},
                                    std::pair{"field1", "<STRONG>"},
                                    std::pair{"extensionBox", "TXT"},
                                    std::pair{"tryItOnBox", "a *bold* word"}}) {
      form.findChild<QLineEdit*>(QString::fromLatin1(box))->setText(QString::fromLatin1(text));
    }
    saved = save(form, folder, QStringLiteral("constraint-form-try-it-on")) && saved;
    form.hide();
  }
  // The error box comes last: it is the one picture that clears the message handler.
  saved = savePreview(rules, folder) && saved;
  saved = saveLockedSetup(rules, folder) && saved;
  saved = saveErrorCondition(folder) && saved;
  return saved ? 0 : 1;
}
