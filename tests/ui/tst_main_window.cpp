#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>
#include <memory>
#include <optional>

#include "geometry.h"
#include "loomwick/engine/session.h"
#include "main_window.h"
#include "ui_testing.h"

using loomwick::engine::RunOutcome;
using loomwick::ui::MainWindow;
using loomwick::ui::SessionPaths;
using loomwick::ui::testing::child;
using loomwick::ui::testing::MessageCapture;
using loomwick::ui::testing::RulesFile;
using loomwick::ui::testing::writeFile;

namespace {

bool buttonsEnabled(QWidget& window) {
  return child<QPushButton>(window, "setupButton")->isEnabled() &&
         child<QPushButton>(window, "startSessionButton")->isEnabled();
}

bool buttonsDisabled(QWidget& window) {
  return !child<QPushButton>(window, "setupButton")->isEnabled() &&
         !child<QPushButton>(window, "startSessionButton")->isEnabled();
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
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
  void cleanup() { m_rules.reset(); }

  void showsItsTexts() {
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
    QTest::addColumn<QString>("dialog");       // what the dialog gives; see below
    QTest::addColumn<QString>("commandLine");  // "folders": the test's own folders
    QTest::addColumn<bool>("pagesWritten");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("folders from the dialog") << "folders"
                                             << "" << true << QStringList{};
    QTest::newRow("dialog wins over command line") << "folders"
                                                   << "no comma here" << true << QStringList{};
    QTest::newRow("comma in the input folder's name") << "comma folders"
                                                      << "" << true << QStringList{};
    QTest::newRow("command line when dialog gives none") << "none"
                                                         << "folders" << true << QStringList{};
    QTest::newRow("no folders anywhere")
        << "none"
        << "" << false << QStringList{"You must specify both an input and output path"};
    QTest::newRow("dialog box of spaces")
        << "blank input"
        << "folders" << false << QStringList{"You must specify both an input and output path"};
  }
  void sessionRunsThroughButton() {
    QFETCH(QString, dialog);
    QFETCH(QString, commandLine);
    QFETCH(bool, pagesWritten);
    QFETCH(QStringList, messages);

    const QString folders = m_input + "," + m_output;
    QString input = m_input;
    if (dialog == "comma folders") {
      input = m_rules->folder() + "/in,1";
      QVERIFY(QDir(m_input).rename(m_input, input));
    }
    std::optional<SessionPaths> given;
    if (dialog != "none") {
      given = SessionPaths{dialog == "blank input" ? QString() : input, m_output};
    }
    MainWindow window(m_rules->path(), commandLine == "folders" ? folders : commandLine);
    std::optional<SessionPaths> seenByDialog = SessionPaths{"not", "asked"};
    window.setSessionPrompt([&](QWidget*, const std::optional<SessionPaths>& before) {
      seenByDialog = before;
      return given;
    });
    bool disabledWhileShown = true;
    const MessageCapture capture([&](const QString&) {
      disabledWhileShown = disabledWhileShown && buttonsDisabled(window);
    });
    QSignalSpy finished(&window, &MainWindow::runFinished);

    child<QPushButton>(window, "startSessionButton")->click();
    QVERIFY(buttonsDisabled(window));
    QVERIFY(finished.wait());

    QVERIFY(!seenByDialog);
    QCOMPARE(capture.texts(), messages);
    QVERIFY(disabledWhileShown);
    QVERIFY(buttonsEnabled(window));
    QVERIFY(!window.isRunning());
    const QDir output(m_output);
    if (pagesWritten) {
      QCOMPARE(finished.first().first().value<RunOutcome>(), RunOutcome::Completed);
      QCOMPARE(child<QLabel>(window, "progressLabel")->text(),
               QStringLiteral("Finished processing files"));
      QVERIFY(output.exists("lwreport.htm"));
      QVERIFY(output.exists("lwnotes.htm"));
      QVERIFY(output.exists("index.html"));
      QVERIFY(!window.sessionPaths());
    } else {
      QCOMPARE(finished.first().first().value<RunOutcome>(), RunOutcome::Refused);
      QVERIFY(child<QLabel>(window, "progressLabel")->text().isEmpty());
      QVERIFY(output.isEmpty());
    }
  }

  void secondRunStartsAfterFirst() {
    MainWindow window(m_rules->path(), QString{});
    window.setSessionPrompt([&](QWidget*, const std::optional<SessionPaths>&) {
      return std::optional<SessionPaths>(SessionPaths{m_input, m_output});
    });
    const MessageCapture capture;
    QSignalSpy finished(&window, &MainWindow::runFinished);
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
    MainWindow window(m_rules->path(), QString{});
    window.setSessionPrompt(
        [](QWidget*, const std::optional<SessionPaths>&) { return std::optional<SessionPaths>(); });
    window.show();
    QSignalSpy finished(&window, &MainWindow::runFinished);
    bool stoppedWhileShown = false;
    // The run waits for this message; closing now must not wait for it in turn.
    const MessageCapture capture([&](const QString&) {
      window.close();
      stoppedWhileShown = !window.isRunning();
    });

    child<QPushButton>(window, "startSessionButton")->click();
    QTRY_COMPARE(capture.texts().size(), 1);

    QVERIFY(stoppedWhileShown);
    QVERIFY(!window.isVisible());
    QCoreApplication::processEvents();
    QCOMPARE(finished.size(), 0);
  }

  // A run that cannot start leaves no progress text of an earlier run behind.
  void failedStartEmptiesProgressText() {
    MainWindow window(m_rules->path(), QString{});
    window.setSessionPrompt([&](QWidget*, const std::optional<SessionPaths>&) {
      return std::optional<SessionPaths>(SessionPaths{m_input, m_output});
    });
    QSignalSpy finished(&window, &MainWindow::runFinished);
    child<QPushButton>(window, "startSessionButton")->click();
    QVERIFY(finished.wait());
    QCOMPARE(child<QLabel>(window, "progressLabel")->text(),
             QStringLiteral("Finished processing files"));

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

  // One "Error condition" box per line and rule, unless the user asks for no more of that rule.
  void errorConditionBoxesCanBeSilencedPerRule_data() {
    QTest::addColumn<QStringList>("rules");  // Type of each TXT rule
    QTest::addColumn<bool>("tick");
    QTest::addColumn<int>("boxes");
    QTest::newRow("one rule, every line") << QStringList{"9"} << false << 3;
    QTest::newRow("one rule, silenced") << QStringList{"9"} << true << 1;
    QTest::newRow("two rules, each silenced") << QStringList{"9", "0"} << true << 2;
  }
  void errorConditionBoxesCanBeSilencedPerRule() {
    QFETCH(QStringList, rules);
    QFETCH(bool, tick);
    QFETCH(int, boxes);
    for (const QString& type : rules) {
      QVERIFY(m_rules->exec(
          QStringLiteral("INSERT INTO Constraints VALUES ('TXT',%1,'a','b',' ',' ',0)").arg(type)));
    }
    QVERIFY(QFile::remove(m_input + "/notes.txt"));
    QVERIFY(writeFile(m_input + "/report.txt", "one\r\ntwo\r\nthree\r\n"));
    MainWindow window(m_rules->path(), QString{});
    window.setSessionPrompt([&](QWidget*, const std::optional<SessionPaths>&) {
      return std::optional<SessionPaths>(SessionPaths{m_input, m_output});
    });
    QSignalSpy finished(&window, &MainWindow::runFinished);
    MessageCapture capture;
    capture.setTickDontShowAgain(tick);

    child<QPushButton>(window, "startSessionButton")->click();
    QVERIFY(finished.wait());

    QCOMPARE(capture.texts(), QStringList(boxes, QStringLiteral("Error condition")));
    QCOMPARE(capture.offeredSilence(), boxes);
    // The next run shows them again.
    capture.setTickDontShowAgain(false);
    child<QPushButton>(window, "startSessionButton")->click();
    QVERIFY(finished.wait());
    QCOMPARE(capture.texts().size(), boxes + 3 * static_cast<int>(rules.size()));
  }

  void everyTextFits() {
    MainWindow window(m_rules->path(), QString{});
    QCOMPARE(loomwick::ui::testing::textsThatDoNotFit(window), QStringList{});
  }

  void centerUsesWholeScreenWithoutClamping_data() {
    QTest::addColumn<QSize>("extra");  // window size minus screen size
    QTest::newRow("smaller than the screen") << QSize(-300, -200);
    QTest::newRow("larger than the screen") << QSize(400, 300);
  }
  void centerUsesWholeScreenWithoutClamping() {
    QFETCH(QSize, extra);
    QWidget window;
    const QRect screen = window.screen()->geometry();
    window.setFixedSize(screen.size() + extra);

    loomwick::ui::centerOnScreen(window);

    const QRect placed = window.frameGeometry();
    QVERIFY(qAbs(placed.center().x() - screen.center().x()) <= 1);
    QVERIFY(qAbs(placed.center().y() - screen.center().y()) <= 1);
    QCOMPARE(placed.left() < screen.left(), extra.width() > 0);
    QCOMPARE(placed.top() < screen.top(), extra.height() > 0);
  }

 private:
  std::unique_ptr<RulesFile> m_rules;
  QString m_input;
  QString m_output;
};

QTEST_MAIN(MainWindowTest)
#include "tst_main_window.moc"
