/*
 * Drives the main window of Loomwick through its buttons and checks what each session run leaves
 * behind. Each test function starts with a fresh rules file and "in"/"out" folders beside it, then
 * swaps the session dialog for a lambda via setSessionPrompt. Message boxes are collected by
 * MessageCapture. A test clicks startSessionButton and waits on a QSignalSpy of runFinished, whose
 * first argument is the RunOutcome. It then compares labels, the run log and the output folder.
 * Other tests cover offerRulesDatabase, application font scaling and centerOnScreen.
 */
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "constraint_form.h"
#include "geometry.h"
#include "loomwick/engine/session.h"
#include "loomwick/store/rules_database.h"
#include "loomwick/store/rules_toml.h"
#include "main_window.h"
#include "qt_text.h"
#include "rules_file.h"
#include "session_dialog.h"
#include "setup_window.h"
#include "ui_testing.h"

using loomwick::engine::RunOutcome;
using loomwick::ui::ConstraintForm;
using loomwick::ui::MainWindow;
using loomwick::ui::SessionDialog;
using loomwick::ui::SessionPaths;
using loomwick::ui::SetupWindow;
using loomwick::ui::toPath;
using loomwick::ui::testing::child;
using loomwick::ui::testing::MessageCapture;
using loomwick::ui::testing::RulesFile;
using loomwick::ui::testing::writeFile;

namespace {

// True only when both setupButton and startSessionButton are enabled. A window with one button on
// and one off fails both this and buttonsDisabled, so together the two helpers check that the
// buttons change together.
bool buttonsEnabled(QWidget& window) {
  return child<QPushButton>(window, "setupButton")->isEnabled() &&
         child<QPushButton>(window, "startSessionButton")->isEnabled();
}

// Copies the text of every runLog row in order, so tests can count log lines and search them
// without holding list items.
QStringList logLines(QWidget& window) {
  auto* log = child<QListWidget>(window, "runLog");
  QStringList lines;
  for (int row = 0; row < log->count(); ++row) {
    lines.append(log->item(row)->text());
  }
  return lines;
}

// True only when both buttons are disabled, which is the state a run must keep while it is going
// and while any of its message boxes is up.
bool buttonsDisabled(QWidget& window) {
  return !child<QPushButton>(window, "setupButton")->isEnabled() &&
         !child<QPushButton>(window, "startSessionButton")->isEnabled();
}

}  // namespace

// Each private slot is run between init and cleanup. Data-driven slots run once per newRow, each
// time with a fresh rules file and folders.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // The output folder starts empty, and the refused cases check that it stays so. The two input
  // files use CRLF line ends; report.txt yields lwreport.htm and notes.txt yields lwnotes.htm.
  void init() {
    m_rules = std::make_unique<RulesFile>();
    QVERIFY(m_rules->isValid());
    const QDir folder(m_rules->folder());
    QVERIFY(folder.mkdir("in"));
    QVERIFY(folder.mkdir("out"));
    m_input = folder.filePath("in");
    m_output = folder.filePath("out");
    QVERIFY(writeFile(m_input + "/report.txt", "Quarterly report\r\nAll is well.\r\n"));
    QVERIFY(writeFile(m_input + "/notes.txt", "Notes\r\n"));
  }
  // Dropping the RulesFile here means no test sees the rules or folders of an earlier one.
  void cleanup() { m_rules.reset(); }

  void showsItsTexts() {
    // An empty command line gives the window no session paths, so sessionPaths() stays empty until
    // a run is set up.
    MainWindow window(m_rules->path(), QString{});
    QCOMPARE(window.windowTitle(), QStringLiteral("Loomwick 1.0"));
    QCOMPARE(child<QLabel>(window, "welcomeLabel")->text(),
             QStringLiteral("Welcome to Loomwick; the \"almost automatic\" WWW site generator!"));
    QCOMPARE(child<QPushButton>(window, "setupButton")->text(), QStringLiteral("Loomwick Setup"));
    QCOMPARE(child<QPushButton>(window, "startSessionButton")->text(),
             QStringLiteral("Start a Session!"));
    QVERIFY(child<QLabel>(window, "progressLabel")->text().isEmpty());
    QVERIFY(buttonsEnabled(window));
    QVERIFY(!window.sessionPaths());
  }

  // Where the folders of a run come from, and what the run then does.
  void sessionRunsThroughButton_data() {
    // Values used: "folders" gives the real folders, "comma folders" gives an input folder whose
    // name holds a comma, "none" gives no answer, and "blank input" gives an empty input path.
    QTest::addColumn<QString>("dialog");       // what the dialog gives; see below
    QTest::addColumn<QString>("commandLine");  // "folders": the test's own folders
    QTest::addColumn<bool>("pagesWritten");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("folders from the dialog") << "folders"
                                             << "" << true << QStringList{};
    // The command line "no comma here" cannot be split into two folders, yet the run completes
    // because the dialog's answer is used instead.
    QTest::newRow("dialog wins over command line") << "folders"
                                                   << "no comma here" << true << QStringList{};
    QTest::newRow("comma in the input folder's name") << "comma folders"
                                                      << "" << true << QStringList{};
    // With the dialog answering nothing, the comma-separated command line supplies both folders.
    QTest::newRow("command line when dialog gives none") << "none"
                                                         << "folders" << true << QStringList{};
    QTest::newRow("no folders anywhere")
        << "none"
        << "" << false << QStringList{"You must specify both an input and output path"};
    // Even with valid folders on the command line, an empty input path from the dialog refuses the
    // run instead of falling back.
    QTest::newRow("dialog box of spaces")
        << "blank input"
        << "folders" << false << QStringList{"You must specify both an input and output path"};
  }
  void sessionRunsThroughButton() {
    QFETCH(QString, dialog);
    QFETCH(QString, commandLine);
    QFETCH(bool, pagesWritten);
    QFETCH(QStringList, messages);

    // The command-line form is "input,output", split at the comma.
    const QString folders = m_input + "," + m_output;
    QString input = m_input;
    if (dialog == "comma folders") {
      // Renames ".../in" to ".../in,1". The dialog passes input and output as separate fields, so
      // this comma must not split the path.
      input = m_rules->folder() + "/in,1";
      QVERIFY(QDir(m_input).rename(m_input, input));
    }
    std::optional<SessionPaths> given;
    if (dialog != "none") {
      given = SessionPaths{dialog == "blank input" ? QString() : input, m_output};
    }
    MainWindow window(m_rules->path(), commandLine == "folders" ? folders : commandLine);
    // Preset to a non-empty value so that the later check for an empty value proves the prompt was
    // called, and was passed no earlier paths, on every row.
    std::optional<SessionPaths> seenByDialog = SessionPaths{"not", "asked"};
    window.setSessionPrompt([&](QWidget*, const std::optional<SessionPaths>& before) {
      seenByDialog = before;
      return given;
    });
    // Stays true when no box is shown. Each captured box ANDs in whether both buttons were
    // disabled at that moment.
    bool disabledWhileShown = true;
    const MessageCapture capture([&](const QString&) {
      disabledWhileShown = disabledWhileShown && buttonsDisabled(window);
    });
    QSignalSpy finished(&window, &MainWindow::runFinished);

    child<QPushButton>(window, "startSessionButton")->click();
    // The click disables the buttons at once, before runFinished arrives, so the check runs while
    // the run is still under way.
    QVERIFY(buttonsDisabled(window));
    QVERIFY(finished.wait());

    QVERIFY(!seenByDialog);
    QCOMPARE(capture.texts(), messages);
    QVERIFY(disabledWhileShown);
    QVERIFY(buttonsEnabled(window));
    QVERIFY(!window.isRunning());
    const QDir output(m_output);
    if (pagesWritten) {
      // The spy's first emission holds the RunOutcome as its first argument, stored in a QVariant.
      QCOMPARE(finished.first().first().value<RunOutcome>(), RunOutcome::Completed);
      QCOMPARE(child<QLabel>(window, "progressLabel")->text(),
               QStringLiteral("Finished processing files"));
      QVERIFY(output.exists("lwreport.htm"));
      QVERIFY(output.exists("lwnotes.htm"));
      QVERIFY(output.exists("index.html"));
      // A completed run clears the session paths, so the next click asks the dialog afresh.
      QVERIFY(!window.sessionPaths());
    } else {
      QCOMPARE(finished.first().first().value<RunOutcome>(), RunOutcome::Refused);
      QVERIFY(child<QLabel>(window, "progressLabel")->text().isEmpty());
      // A refused run writes nothing, and init left this folder empty.
      QVERIFY(output.isEmpty());
    }
  }

  // Setup's preview frames a file as a run of the session's input folder: the one of the command
  // line, else of the session dialog, kept once its run has ended and emptied the session paths.
  void sessionInputFolderOutlivesItsRun() {
    // sessionInputFolder returns a std::string ending in a '/' after the folder path.
    const std::string expected = toPath(m_input).string() + "/";
    const MainWindow fromCommandLine(m_rules->path(), m_input + "," + m_output);
    // A window built from command-line folders knows its input folder before any run.
    QVERIFY(fromCommandLine.sessionInputFolder() == expected);
    MainWindow window(m_rules->path(), QString{});
    QVERIFY(window.sessionInputFolder().empty());
    window.setSessionPrompt([&](QWidget*, const std::optional<SessionPaths>&) {
      return SessionPaths{m_input, m_output};
    });
    QSignalSpy finished(&window, &MainWindow::runFinished);
    child<QPushButton>(window, "startSessionButton")->click();
    QVERIFY(finished.wait());
    QVERIFY(!window.sessionPaths());
    // The paths are cleared after the run, but the input folder is still reported.
    QVERIFY2(window.sessionInputFolder() == expected, window.sessionInputFolder().c_str());
  }

  void secondRunStartsAfterFirst() {
    MainWindow window(m_rules->path(), QString{});
    window.setSessionPrompt([&](QWidget*, const std::optional<SessionPaths>&) {
      return std::optional<SessionPaths>(SessionPaths{m_input, m_output});
    });
    const MessageCapture capture;
    QSignalSpy finished(&window, &MainWindow::runFinished);
    // The same prompt answers both clicks. The spy's size equal to the run number shows that each
    // click started exactly one run and that the first run did not block the second.
    for (int run = 1; run <= 2; ++run) {
      child<QPushButton>(window, "startSessionButton")->click();
      QVERIFY(finished.wait());
      QCOMPARE(finished.size(), run);
    }
    QCOMPARE(capture.texts(), QStringList{});
    QCOMPARE(child<QLabel>(window, "progressLabel")->text(),
             QStringLiteral("Finished processing files"));
  }

  void closingDuringRunEndsIt() {
    // A TXT constraint of Type 9 makes the run raise an "Error condition" box on the first line it
    // checks. The run then waits on that box.
    QVERIFY(m_rules->exec("INSERT INTO Constraints VALUES ('TXT',9,'a','b',' ',' ',0)"));
    MainWindow window(m_rules->path(), QString{});
    window.setSessionPrompt([&](QWidget*, const std::optional<SessionPaths>&) {
      return std::optional<SessionPaths>(SessionPaths{m_input, m_output});
    });
    // Shown first so that close() has a visible window to hide.
    window.show();
    QSignalSpy finished(&window, &MainWindow::runFinished);
    bool stoppedWhileShown = false;
    // The run waits for this box; closing now must not wait for it in turn.
    const MessageCapture capture([&](const QString&) {
      // The run is waiting for this box when close() is called. stoppedWhileShown records whether
      // the run had already ended before the box returned.
      window.close();
      stoppedWhileShown = !window.isRunning();
    });

    child<QPushButton>(window, "startSessionButton")->click();
    // Polls the event loop until exactly one box has been captured, which is where the closing
    // happens.
    QTRY_COMPARE(capture.texts().size(), 1);

    QVERIFY(stoppedWhileShown);
    QVERIFY(!window.isVisible());
    // Lets any queued emission arrive. A count of zero shows that a run ended by closing never
    // reports finishing, and the missing index.html shows it wrote no site.
    QCoreApplication::processEvents();
    QCOMPARE(finished.size(), 0);
    QVERIFY(!QDir(m_output).exists("index.html"));
  }

  // A run that cannot start leaves no progress text of an earlier run behind.
  void failedStartEmptiesProgressText() {
    MainWindow window(m_rules->path(), QString{});
    window.setSessionPrompt([&](QWidget*, const std::optional<SessionPaths>&) {
      return std::optional<SessionPaths>(SessionPaths{m_input, m_output});
    });
    QSignalSpy finished(&window, &MainWindow::runFinished);
    // A first successful run puts "Finished processing files" in progressLabel, so the later empty
    // text proves the failed start cleared it.
    child<QPushButton>(window, "startSessionButton")->click();
    QVERIFY(finished.wait());
    QCOMPARE(child<QLabel>(window, "progressLabel")->text(),
             QStringLiteral("Finished processing files"));

    // Holding an exclusive lock on the rules file makes the second start fail with
    // RunOutcome::Failed. The wait allows up to 10000 ms instead of the spy's 5000 ms default.
    const auto lock = m_rules->lockExclusively();
    QVERIFY(lock->isHeld());
    const MessageCapture capture;
    child<QPushButton>(window, "startSessionButton")->click();
    QVERIFY(finished.wait(10000));

    QCOMPARE(finished.last().first().value<RunOutcome>(), RunOutcome::Failed);
    QCOMPARE(capture.texts().size(), 1);
    QVERIFY(capture.texts().front().contains(QStringLiteral("locked")));
    QCOMPARE(child<QLabel>(window, "progressLabel")->text(), QString());
  }

  // One "Error condition" box per line and rule, naming both, unless the user asks for no more
  // boxes of that rule; every one is a line of the log, and the summary counts those not shown.
  void errorConditionBoxesCanBeSilencedPerRule_data() {
    // Row numbers in "line:row" are 1-based in insertion order, so row 2 is the second Type in
    // this list.
    QTest::addColumn<QStringList>("rules");  // Type of each TXT rule
    QTest::addColumn<bool>("tick");
    QTest::addColumn<QStringList>("boxes");  // as "line:row"
    QTest::addColumn<QString>("notShown");   // the end of the summary
    QTest::newRow("one rule, every line")
        << QStringList{"9"} << false << QStringList{"1:1", "2:1", "3:1"}
        << "; 0 errors, 3 error conditions";
    // One rule over three lines: ticking on the first box (1:1) hides the other two, so 3
    // conditions are reported and 2 boxes are not shown.
    QTest::newRow("one rule, silenced")
        << QStringList{"9"} << true << QStringList{"1:1"}
        << "; 0 errors, 3 error conditions; 2 \"Error condition\" boxes not shown";
    // Two rules over three lines give 6 conditions. The first box of each rule is shown (1:1, then
    // 1:2 on the same line), and the other 4 are counted as not shown.
    QTest::newRow("two rules, each silenced")
        << QStringList{"9", "0"} << true << QStringList{"1:1", "1:2"}
        << "; 0 errors, 6 error conditions; 4 \"Error condition\" boxes not shown";
  }
  void errorConditionBoxesCanBeSilencedPerRule() {
    QFETCH(QStringList, rules);
    QFETCH(bool, tick);
    QFETCH(QStringList, boxes);
    QFETCH(QString, notShown);
    // Each Type becomes one TXT constraint row, numbered by its position in the list.
    for (const QString& type : rules) {
      QVERIFY(m_rules->exec(
          QStringLiteral("INSERT INTO Constraints VALUES ('TXT',%1,'a','b',' ',' ',0)").arg(type)));
    }
    addTextFileType();
    QVERIFY(QFile::remove(m_input + "/notes.txt"));
    QVERIFY(writeFile(m_input + "/report.txt", "one\r\ntwo\r\nthree\r\n"));
    MainWindow window(m_rules->path(), QString{});
    window.setSessionPrompt([&](QWidget*, const std::optional<SessionPaths>&) {
      return std::optional<SessionPaths>(SessionPaths{m_input, m_output});
    });
    QSignalSpy finished(&window, &MainWindow::runFinished);
    MessageCapture capture;
    // While set, every box that offers "don't show again" is answered with the tick, silencing its
    // rule for the rest of the run.
    capture.setTickDontShowAgain(tick);

    child<QPushButton>(window, "startSessionButton")->click();
    QVERIFY(finished.wait());

    QStringList expected;
    for (const QString& box : boxes) {
      const QStringList lineAndRow = box.split(':');
      // For example, "2:1" with rules {"9"} gives "report.txt:2: Error condition (constraint row 1
      // has Type 9)". Here rules[row - 1] maps the row back to its Type.
      expected.append(
          QStringLiteral("report.txt:%1: Error condition (constraint row %2 has Type %3)")
              .arg(lineAndRow[0], lineAndRow[1], rules[lineAndRow[1].toInt() - 1]));
    }
    QCOMPARE(capture.texts(), expected);
    // Every box that was shown offered the choice to silence its rule.
    QCOMPARE(capture.offeredSilence(), boxes.size());
    // The log takes one line per line and rule whether or not its box was shown, for example 3 * 2
    // = 6 with two rules.
    QCOMPARE(logLines(window).size(), 3 * rules.size());
    for (const QString& text : expected) {
      QVERIFY(logLines(window).contains(text));
    }
    const QString summary = child<QLabel>(window, "summaryLabel")->text();
    QVERIFY2(summary.endsWith(notShown), qPrintable(summary));
    // The next run shows them again.
    capture.setTickDontShowAgain(false);
    child<QPushButton>(window, "startSessionButton")->click();
    QVERIFY(finished.wait());
    // texts() accumulates over both runs: the first run's boxes plus one box per line and rule in
    // the second, for example 2 + 6 = 8 with two rules.
    QCOMPARE(capture.texts().size(), boxes.size() + 3 * rules.size());
    QVERIFY(child<QLabel>(window, "summaryLabel")
                ->text()
                .endsWith(QStringLiteral("; 0 errors, %1 error conditions").arg(3 * rules.size())));
  }

  // Files that all get one page name: each replaced page is a line of the log, never a box, and
  // the summary is the command line's.
  void runWithClashesLogsThemAndSumsUp() {
    addTextFileType();
    QVERIFY(QFile::remove(m_input + "/notes.txt"));
    QVERIFY(QFile::remove(m_input + "/report.txt"));
    // Writes 101 files, samename000.txt to samename100.txt, with i zero-padded to three digits.
    // Each holds the same one-line text.
    for (int i = 0; i <= 100; ++i) {
      QVERIFY(writeFile(m_input + QStringLiteral("/samename%1.txt").arg(i, 3, 10, QChar('0')),
                        "Title\r\n"));
    }
    MainWindow window(m_rules->path(), QString{});
    window.setSessionPrompt([&](QWidget*, const std::optional<SessionPaths>&) {
      return std::optional<SessionPaths>(SessionPaths{m_input, m_output});
    });
    QStringList opened;
    // Records the URL and reports success, so clicking openSiteButton opens nothing outside the
    // test.
    window.setUrlOpener([&](const QUrl& url) {
      opened.append(url.toString());
      return true;
    });
    QSignalSpy finished(&window, &MainWindow::runFinished);
    const MessageCapture capture;
    auto* openSite = child<QPushButton>(window, "openSiteButton");
    // Before any run there is no index page to open.
    QVERIFY(!openSite->isEnabled());

    child<QPushButton>(window, "startSessionButton")->click();
    QVERIFY(finished.wait());

    QCOMPARE(capture.texts(), QStringList{});
    const QStringList lines = logLines(window);
    // 101 files share one page, so 100 are replaced. Each replacement is one "Warning: " log line
    // naming its file, and no box is shown.
    QCOMPARE(lines.size(), 100);
    for (const QString& line : lines) {
      QVERIFY2(line.startsWith("Warning: ") && line.contains("samename"), qPrintable(line));
    }
    const QString index = QDir(m_output).filePath("index.html");
    QCOMPARE(child<QLabel>(window, "summaryLabel")->text(),
             "101 files converted into 1 page (100 replaced by a later file with the same page "
             "name; set PageNames to full to give each file its own page); index page: " +
                 QDir::toNativeSeparators(index) + "; 0 errors, 100 warnings");
    QVERIFY(openSite->isEnabled());
    openSite->click();
    QCOMPARE(opened, QStringList{QUrl::fromLocalFile(index).toString()});

    // The log can be copied, and the next run starts with an empty one.
    auto* log = child<QListWidget>(window, "runLog");
    log->selectAll();
    // The runLogCopy action on the log copies the selected rows joined by '\n', with a trailing
    // newline.
    child<QAction>(*log, "runLogCopy")->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), lines.join('\n') + '\n');
    QVERIFY(QFile::remove(m_input + "/samename000.txt"));
    window.setSessionPrompt([&](QWidget*, const std::optional<SessionPaths>&) {
      // A missing input folder ends this run early. The log is cleared and then holds that one
      // error line, open-site is turned off again and the summary is emptied.
      return std::optional<SessionPaths>(SessionPaths{m_input + "/missing", m_output});
    });
    child<QPushButton>(window, "startSessionButton")->click();
    QVERIFY(finished.wait());
    QCOMPARE(logLines(window).size(), 1);
    QVERIFY(!openSite->isEnabled());
    QVERIFY(child<QLabel>(window, "summaryLabel")->text().isEmpty());
  }

  // The rules of a run are read by what the file holds, whatever its name: the same rules make
  // the same pages from a database and from TOML text.
  void runsFromRulesOfEitherKind_data() {
    // name is the file name of the copy; asText chooses the exported TOML text over a byte copy of
    // the database.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("asText");
    QTest::newRow("text named as text") << "site.toml" << true;
    QTest::newRow("text named as a database") << "loomwick.mdb" << true;
    QTest::newRow("text without an extension") << "rules" << true;
    QTest::newRow("a database named as text") << "rules.toml" << false;
  }
  void runsFromRulesOfEitherKind() {
    QFETCH(QString, name);
    QFETCH(bool, asText);
    // TXT files are wrapped in <PRE>...</PRE>, and a GEN constraint turns "well" into "fine", so
    // "All is well." becomes "All is fine.".
    QVERIFY(m_rules->exec("INSERT INTO FileTypes VALUES ('TXT','',1,'','<PRE>','</PRE>','T')"));
    QVERIFY(m_rules->exec("INSERT INTO Constraints VALUES ('GEN',1,'well','fine',' ',' ',0)"));
    const QString copy = QDir(m_rules->folder()).filePath(name);
    QVERIFY(loomwick::ui::testing::writeFile(
        copy,
        asText ? QByteArray::fromStdString(loomwick::store::exportedRulesToml(m_rules->path()))
               : loomwick::ui::testing::readFile(loomwick::ui::fromPath(m_rules->path()))));
    const MessageCapture capture;
    QByteArray expected;
    // The first pass reads the original database and the second reads the copy. The output folder
    // is emptied before each, and the second page must match the first byte for byte.
    for (const QString& rules : {loomwick::ui::fromPath(m_rules->path()), copy}) {
      QVERIFY(QDir(m_output).removeRecursively());
      MainWindow window(loomwick::ui::toPath(rules), QString{});
      window.setSessionPrompt([&](QWidget*, const std::optional<SessionPaths>&) {
        return std::optional<SessionPaths>(SessionPaths{m_input, m_output});
      });
      QSignalSpy finished(&window, &MainWindow::runFinished);
      child<QPushButton>(window, "startSessionButton")->click();
      QVERIFY(finished.wait());
      QCOMPARE(finished.first().first().value<RunOutcome>(), RunOutcome::Completed);
      const QByteArray page = loomwick::ui::testing::readFile(m_output + "/lwreport.htm");
      QVERIFY2(page.contains("<PRE>") && page.contains("All is fine."), page.constData());
      // The first page becomes the reference that the second is compared with.
      if (expected.isEmpty()) expected = page;
      QCOMPARE(page, expected);
    }
    QCOMPARE(capture.texts(), QStringList{});
  }

  // A missing file named for rules text is reported, never made a database.
  void missingRulesTextIsNotCreated() {
    // No file exists at this path. offerRulesDatabase returns false after one box that offers no
    // choices, and nothing is created.
    const std::filesystem::path path = m_rules->path().parent_path() / "site.toml";
    const MessageCapture capture;
    QVERIFY(!loomwick::ui::offerRulesDatabase(path));
    QCOMPARE(capture.texts().size(), 1);
    QVERIFY2(capture.texts().front().startsWith(QStringLiteral("The rules file was not found")),
             qPrintable(capture.texts().front()));
    QVERIFY(capture.choices().front().isEmpty());
    QVERIFY(!std::filesystem::exists(path));
  }

  // A run that cannot go on says so once, in a box naming the folder and what to do.
  void endingErrorGetsOneBox() {
    MainWindow window(m_rules->path(), QString{});
    // A folder that does not exist makes the run stop, with one box giving the cause, the native
    // form of the path and what to check.
    const QString missing = m_input + "/missing";
    window.setSessionPrompt([&](QWidget*, const std::optional<SessionPaths>&) {
      return std::optional<SessionPaths>(SessionPaths{missing, m_output});
    });
    QSignalSpy finished(&window, &MainWindow::runFinished);
    const MessageCapture capture;
    child<QPushButton>(window, "startSessionButton")->click();
    QVERIFY(finished.wait());
    QCOMPARE(capture.texts().size(), 1);
    const QString box = capture.texts().front();
    QVERIFY2(box.startsWith("The session stopped: Cannot read input folder"), qPrintable(box));
    QVERIFY2(box.contains(QDir::toNativeSeparators(missing)), qPrintable(box));
    QVERIFY2(box.contains("Check that the input folder exists"), qPrintable(box));
  }

  void everyTextFits() {
    MainWindow window(m_rules->path(), QString{});
    // textsThatDoNotFit returns the texts that are too wide or tall for their widgets; an empty
    // list means every text fits.
    QCOMPARE(loomwick::ui::testing::textsThatDoNotFit(window), QStringList{});
  }

  // A 14 point font chosen through the platform theme reaches Qt as the application font: every
  // window takes it, and grows with it so that every text still fits.
  void everyWindowFollowsTheApplicationFont() {
    const MessageCapture capture;  // the Constraint Form's welcome
    // Builds all four windows afresh, so each one is laid out with the application font in force
    // at the call. The vector owns them, and a temporary result is destroyed after its loop.
    const auto openAll = [this] {
      std::vector<std::unique_ptr<QWidget>> windows;
      windows.push_back(std::make_unique<MainWindow>(m_rules->path(), QString{}));
      windows.push_back(std::make_unique<SetupWindow>(m_rules->path()));
      windows.push_back(std::make_unique<SessionDialog>(std::nullopt));
      windows.push_back(std::make_unique<ConstraintForm>(m_rules->path()));
      return windows;
    };
    // Sizes at the usual font are recorded in the same order as windows, so index i compares a
    // window with its own earlier size.
    const QFont usual = QApplication::font();
    std::vector<QSize> usualSizes;
    for (const auto& window : openAll()) {
      usualSizes.push_back(window->size());
    }
    QFont large = usual;
    large.setPointSize(14);
    QApplication::setFont(large);
    const auto windows = openAll();
    QStringList failures;
    for (std::size_t i = 0; i < windows.size(); ++i) {
      QWidget& window = *windows[i];
      QList<QWidget*> widgets = window.findChildren<QWidget*>();
      widgets.append(&window);
      for (const QWidget* widget : widgets) {
        // Checks the window itself and every child, since a child with its own font would keep
        // another size.
        if (widget->font().pointSize() != 14) {
          failures << QStringLiteral("%1 in %2: %3 pt")
                          .arg(widget->objectName(), window.objectName())
                          .arg(widget->font().pointSize());
        }
      }
      // Both width and height must grow strictly, so a window that kept its old fixed size fails.
      if (window.width() <= usualSizes[i].width() || window.height() <= usualSizes[i].height()) {
        failures << QStringLiteral("%1 did not grow").arg(window.objectName());
      }
      failures << loomwick::ui::testing::textsThatDoNotFit(window);
    }
    // Restored before QVERIFY2, which returns on failure, so later tests never run with the 14
    // point font.
    QApplication::setFont(usual);
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QStringLiteral("; "))));
  }

  // The first start finds no rules database: the starter rules are the first choice.
  void missingRulesDatabaseIsOffered_data() {
    // answer is the index of the button pressed: 0 for the starter rules, 1 for the defaults, 2
    // for Cancel.
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("created");
    QTest::addColumn<bool>("withFileTypes");
    QTest::newRow("the starter rules") << 0 << true << true;
    QTest::newRow("the bare defaults") << 1 << true << false;
    QTest::newRow("cancelled") << 2 << false << false;
  }
  void missingRulesDatabaseIsOffered() {
    QFETCH(int, answer);
    QFETCH(bool, created);
    QFETCH(bool, withFileTypes);
    const std::filesystem::path path = m_rules->path().parent_path() / "new.mdb";
    MessageCapture capture;
    capture.setAnswers({answer});
    QCOMPARE(loomwick::ui::offerRulesDatabase(path), created);
    // The choices are offered in this order, starter rules first, and '&' marks each mnemonic.
    QCOMPARE(
        capture.choices().front(),
        (QStringList{
            "Create with the &starter rules", "Create with the &default settings", "&Cancel"}));
    QCOMPARE(std::filesystem::exists(path), created);
    // Creating shows one box, while cancelling shows two.
    QCOMPARE(capture.texts().size(), created ? 1 : 2);
    if (created) {
      // Starter rules come with file types, and the bare defaults come with none.
      QCOMPARE(!loomwick::store::loadRules(path).fileTypes.empty(), withFileTypes);
    }
  }

  void centerUsesWholeScreenWithoutClamping_data() {
    // Negative values make the window smaller than the screen; positive values make it larger.
    QTest::addColumn<QSize>("extra");  // window size minus screen size
    QTest::newRow("smaller than the screen") << QSize(-300, -200);
    QTest::newRow("larger than the screen") << QSize(400, 300);
  }
  void centerUsesWholeScreenWithoutClamping() {
    QFETCH(QSize, extra);
    QWidget window;
    const QRect screen = window.screen()->geometry();
    // A fixed size keeps the window at exactly screen size plus extra while it is centred.
    window.setFixedSize(screen.size() + extra);

    loomwick::ui::centerOnScreen(window);

    const QRect placed = window.frameGeometry();
    // Integer rounding of the centre allows a difference of 1 pixel.
    QVERIFY(qAbs(placed.center().x() - screen.center().x()) <= 1);
    QVERIFY(qAbs(placed.center().y() - screen.center().y()) <= 1);
    // A window larger than the screen starts left of and above the screen, which shows that its
    // position was not clamped to the screen.
    QCOMPARE(placed.left() < screen.left(), extra.width() > 0);
    QCOMPARE(placed.top() < screen.top(), extra.height() > 0);
  }

 private:
  // With a file type for the test's files, a run gives no advice about the rules as a whole.
  void addTextFileType() {
    QVERIFY(m_rules->exec("INSERT INTO FileTypes VALUES ('TXT','',1,'','','','GEN')"));
    QVERIFY(m_rules->exec("INSERT INTO Groups VALUES ('GEN','','')"));
  }

  // Owns the rules file and its folder for one test function; init creates it and cleanup drops
  // it.
  std::unique_ptr<RulesFile> m_rules;
  QString m_input;
  QString m_output;
};

// Creates the QApplication and runs every private slot. The moc include supplies the Q_OBJECT code
// for a class declared in this .cpp file.
QTEST_MAIN(MainWindowTest)
#include "tst_main_window.moc"
