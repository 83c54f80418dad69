#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "preview_dialog.h"
#include "qt_text.h"
#include "ui_testing.h"

using loomwick::ui::PreviewDialog;
using loomwick::ui::toPath;
using loomwick::ui::testing::child;
using loomwick::ui::testing::MessageCapture;
using loomwick::ui::testing::RulesFile;
using loomwick::ui::testing::writeFile;

namespace {

// About `megabytes` of numbered lines, each with one "teh" for a rule to change.
QByteArray largeText(int megabytes) {
  QByteArray text;
  text.reserve(megabytes << 20);
  for (int line = 0; text.size() < (megabytes << 20); ++line) {
    text += "Line " + QByteArray::number(line) + " of a long report: teh cat sat on the mat.\r\n";
  }
  return text;
}

// The longest time the event loop went without turning while `until` did not hold, in ms. A
// timer asks to tick every 10 ms; a window that stops responding stops it.
qint64 longestStall(const std::function<bool()>& until, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0;
  qint64 longest = 0;
  QTimer ticks;
  ticks.setInterval(10);
  QObject::connect(&ticks, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    longest = std::max(longest, now - last);
    last = now;
  });
  ticks.start();
  while (!until() && clock.elapsed() < timeoutMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return std::max(longest, clock.elapsed() - last);
}

}  // namespace

class PreviewDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    m_rules = std::make_unique<RulesFile>();
    QVERIFY(m_rules->isValid());
    QVERIFY(m_rules->exec("INSERT INTO FileTypes VALUES ('TXT','',1,'','<PRE>','</PRE>','GEN')"));
    QVERIFY(
        m_rules->exec("INSERT INTO Constraints VALUES ('GEN',1,'-','+',' ',' ',0),"
                      "('TXT',1,'teh','the',' ',' ',0)"));
  }
  void cleanup() {
    // No page is left being made for the next test.
    QTRY_COMPARE_WITH_TIMEOUT(PreviewDialog::previewsBeingMade(), 0, 60000);
    m_rules.reset();
  }

  void previewShowsPageSourceAndTrace() {
    const QString file = m_rules->folder() + "/report.txt";
    const QString longLine = "teh " + QString(700, 'x');
    QVERIFY(writeFile(file, "Report\r\nteh cat\r\nno change\r\n" + longLine.toLatin1() + "\r\n"));

    PreviewDialog preview(m_rules->path(), toPath(file));
    QSignalSpy ready(&preview, &PreviewDialog::ready);
    QVERIFY(ready.wait());

    QCOMPARE(ready.first().first().toBool(), true);
    QVERIFY(preview.isValid());
    QVERIFY2(preview.windowTitle().contains("lwreport.htm"), qPrintable(preview.windowTitle()));
    auto* sourceView = child<QPlainTextEdit>(preview, "sourceView");
    const QString source = sourceView->toPlainText();
    QVERIFY(source.contains("<PRE>"));
    QVERIFY(source.contains("the cat"));
    QVERIFY(!source.contains("teh"));
    QCOMPARE(sourceView->font(), QFontDatabase::systemFont(QFontDatabase::FixedFont));
    QVERIFY(child<QTextBrowser>(preview, "pageView")->toPlainText().contains("the cat"));
    QVERIFY(child<QLabel>(preview, "cutLabel")->isHidden());
    const QAbstractItemModel* trace = child<QTableView>(preview, "traceView")->model();
    QCOMPARE(trace->rowCount(), 2);
    const QStringList step{"2", "2", "SearchAndReplace", "teh cat", "the cat"};
    for (int column = 0; column < step.size(); ++column) {
      QCOMPARE(trace->index(0, column).data().toString(), step[column]);
      QCOMPARE(trace->index(0, column).data(Qt::ToolTipRole).toString(), step[column]);
    }
    // A long line is cut in its cell, and whole in its tooltip.
    QVERIFY(trace->index(1, 3).data().toString().size() < longLine.size());
    QCOMPARE(trace->index(1, 3).data(Qt::ToolTipRole).toString(), longLine);
  }

  void previewOfMissingFileSaysSo() {
    const std::filesystem::path missing = m_rules->path().parent_path() / "gone.txt";
    const MessageCapture capture;
    PreviewDialog preview(m_rules->path(), missing);
    QSignalSpy ready(&preview, &PreviewDialog::ready);
    QVERIFY(ready.wait());
    QCOMPARE(ready.first().first().toBool(), false);
    QVERIFY(!preview.isValid());
    QCOMPARE(capture.texts().size(), 1);
    QVERIFY2(capture.texts().front().contains(QDir::toNativeSeparators(missing.c_str())),
             qPrintable(capture.texts().front()));
  }

  // A file of a subfolder is framed as a run of the session's input folder frames it: its path
  // in the tree, and a link up to the folder above; on its own, its folder is the top.
  void fileOfASubfolderIsFramedAsTheSessionsRunFramesIt() {
    QVERIFY(
        m_rules->exec("INSERT INTO GlobalDefs VALUES ('Subfolders','mirror'),"
                      "('Placeholders','yes')"));
    QVERIFY(m_rules->exec("UPDATE GlobalDefs SET Content='<HTML>[{path}|{up}]' WHERE ID='Header'"));
    const QString input = m_rules->folder() + "/in";
    const QString file = input + "/guide/a.txt";
    QVERIFY(QDir().mkpath(input + "/guide"));
    QVERIFY(writeFile(file, "A\r\n"));
    const auto sourceOf = [&](const std::string& inputFolder) {
      PreviewDialog preview(m_rules->path(), toPath(file), nullptr, inputFolder);
      QSignalSpy ready(&preview, &PreviewDialog::ready);
      return ready.wait() ? child<QPlainTextEdit>(preview, "sourceView")->toPlainText() : QString();
    };
    const QString inTree = sourceOf(toPath(input).string() + "/");
    QVERIFY2(inTree.contains("[guide/a.txt|<A HREF=\"../") && inTree.contains("CLASS=\"up\">"),
             qPrintable(inTree));
    const QString alone = sourceOf({});
    QVERIFY2(alone.contains("[a.txt|]"), qPrintable(alone));
  }

  // A page of 20 MB is made while the window goes on answering, and is shown in part. A check
  // that nothing blocks the window thread for long, not a speed target: the bound is generous.
  void largeFileKeepsWindowResponsive() {
    const QString file = m_rules->folder() + "/large.txt";
    QVERIFY(writeFile(file, largeText(20)));
    PreviewDialog preview(m_rules->path(), toPath(file));
    QSignalSpy ready(&preview, &PreviewDialog::ready);
    preview.show();
    QVERIFY(preview.isBusy());
    QVERIFY(child<QPushButton>(preview, "cancelButton")->isVisible());

    qint64 stall = longestStall([&] { return !ready.isEmpty(); }, 120000);
    QCOMPARE(ready.size(), 1);
    QCOMPARE(ready.first().first().toBool(), true);
    // Drawing each view of the page in turn.
    auto* tabs = child<QTabWidget>(preview, "previewTabs");
    for (int tab = 0; tab < tabs->count(); ++tab) {
      tabs->setCurrentIndex(tab);
      QElapsedTimer shown;
      shown.start();
      stall = std::max(stall, longestStall([&] { return shown.elapsed() > 300; }, 1000));
    }
    qInfo("the window went at most %lld ms without turning", static_cast<long long>(stall));
    QVERIFY2(stall < 2000, qPrintable(QStringLiteral("the window stalled for %1 ms").arg(stall)));

    const QString source = child<QPlainTextEdit>(preview, "sourceView")->toPlainText();
    QVERIFY(source.size() <= static_cast<qsizetype>(PreviewDialog::kShownBytes));
    QVERIFY(source.size() > static_cast<qsizetype>(PreviewDialog::kShownBytes) / 2);
    auto* cut = child<QLabel>(preview, "cutLabel");
    QVERIFY(!cut->isHidden());
    QVERIFY2(cut->text().contains("only its first 2.0 MB are shown") &&
                 cut->text().contains("lwlarge.htm") && cut->text().contains("--preview"),
             qPrintable(cut->text()));
  }

  void cancelClosesAtOnce() {
    const QString file = m_rules->folder() + "/large.txt";
    QVERIFY(writeFile(file, largeText(20)));
    const MessageCapture capture;
    auto preview = std::make_unique<PreviewDialog>(m_rules->path(), toPath(file));
    QSignalSpy ready(preview.get(), &PreviewDialog::ready);
    preview->show();
    QVERIFY(QTest::qWaitForWindowExposed(preview.get()));
    QTest::keyClick(preview.get(), Qt::Key_Escape);

    QVERIFY(!preview->isVisible());
    QCOMPARE(ready.size(), 1);
    QCOMPARE(ready.first().first().toBool(), false);
    // Closed before the page was made: what is made afterwards is dropped.
    preview.reset();
    QTRY_COMPARE_WITH_TIMEOUT(PreviewDialog::previewsBeingMade(), 0, 60000);
    QCOMPARE(capture.texts(), QStringList{});
  }

 private:
  std::unique_ptr<RulesFile> m_rules;
};

QTEST_MAIN(PreviewDialogTest)
#include "tst_preview_dialog.moc"
