/*
 * Tests SessionDialog, which asks for an input folder and an output folder and then gives an
 * optional SessionPaths through sessionPaths(). The checks cover the dialog's fixed texts and its
 * focus and tab order. They also cover what "Use these directories", "Cancel Session" and the
 * close box leave in sessionPaths(), and how opening a folder in a tree fills a box. The helper
 * `paths` turns an "input|output" string into the optional paths, so each data row can state the
 * starting and expected results in one short string. Every slot builds its own dialog, so nothing
 * carries over from one slot to the next.
 */
#include <QDir>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>
#include <optional>

#include "session_dialog.h"
#include "ui_testing.h"

using loomwick::ui::SessionDialog;
using loomwick::ui::SessionPaths;
using loomwick::ui::testing::child;
using loomwick::ui::testing::tabOrder;

namespace {}  // namespace

namespace {

// The session paths of a table row: "input|output", or empty for none.
std::optional<SessionPaths> paths(const QString& text) {
  // An empty string stands for no paths at all, so a row with "" expects sessionPaths() to hold
  // std::nullopt.
  if (text.isEmpty()) {
    return std::nullopt;
  }
  // QStringList::value gives an empty string for a missing part: "|D:\\WEB" gives {"", "D:\\WEB"},
  // and a text with no '|' gets an empty output.
  const QStringList parts = text.split(u'|');
  return SessionPaths{parts.value(0), parts.value(1)};
}

}  // namespace

// No init or cleanup: each slot makes its dialog on the stack, and it is gone when the slot
// returns.
class SessionDialogTest : public QObject {
  Q_OBJECT

 private slots:
  // Compared exactly, so the double space after "files." and the '&' access keys on the buttons
  // must stay as they are.
  void showsItsTexts() {
    SessionDialog dialog(std::nullopt);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Starting a Loomwick Session..."));
    QCOMPARE(child<QLabel>(dialog, "introLabel")->text(),
             QStringLiteral("To start a Loomwick session you must specify two locations for your "
                            "working files.  Use the directory controls to indicate these paths:"));
    QCOMPARE(child<QLabel>(dialog, "inputHeading")->text(),
             QStringLiteral("Directory containing text files to be input:"));
    QCOMPARE(child<QLabel>(dialog, "outputHeading")->text(),
             QStringLiteral("Directory that results will be written to:"));
    QCOMPARE(child<QLabel>(dialog, "outputSpecifiedLabel")->text(),
             QStringLiteral("You have specified:"));
    QCOMPARE(child<QLabel>(dialog, "inputSpecifiedLabel")->text(),
             QStringLiteral("You have specified:"));
    QCOMPARE(child<QPushButton>(dialog, "useFoldersButton")->text(),
             QStringLiteral("&Use these directories"));
    QCOMPARE(child<QPushButton>(dialog, "cancelSessionButton")->text(),
             QStringLiteral("&Cancel Session"));
    QVERIFY(child<QLineEdit>(dialog, "inputBox")->text().isEmpty());
    QVERIFY(child<QLineEdit>(dialog, "outputBox")->text().isEmpty());
  }

  // The focus is checked without show(), so the dialog must give the input box focus as it is
  // built; tabOrder follows the Tab chain from that box.
  void focusStartsInInputBox() {
    SessionDialog dialog(std::nullopt);
    QCOMPARE(dialog.focusWidget(), child<QWidget>(dialog, "inputBox"));
    QCOMPARE(tabOrder(child<QWidget>(dialog, "inputBox")),
             (QStringList{"inputBox",
                          "outputBox",
                          "inputFolders",
                          "outputFolders",
                          "useFoldersButton",
                          "cancelSessionButton"}));
  }

  // `before` is what the dialog starts with and `after` is what sessionPaths() must hold after a
  // click on "Use these directories". Only spaces are trimmed: "\t/in " becomes "\t/in". A box of
  // three spaces trims to "" yet still counts as given, so it gives "|D:\\WEB". An empty input box
  // leaves the starting paths as they were.
  void acceptTakesTrimmedFolders_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");

    QTest::newRow("spaces around") << "  C:\\TEXT  "
                                   << "D:\\WEB"
                                   << ""
                                   << "C:\\TEXT|D:\\WEB";
    QTest::newRow("box of spaces counts as filled") << "   "
                                                    << "D:\\WEB"
                                                    << ""
                                                    << "|D:\\WEB";
    QTest::newRow("only spaces are trimmed") << "\t/in "
                                             << " /out\t"
                                             << ""
                                             << "\t/in|/out\t";
    QTest::newRow("comma in output folder") << "/in"
                                            << "/out,2"
                                            << ""
                                            << "/in|/out,2";
    QTest::newRow("comma in input folder") << "/in,1"
                                           << "/out"
                                           << ""
                                           << "/in,1|/out";
    QTest::newRow("empty input leaves paths") << ""
                                              << "D:\\WEB"
                                              << "kept|as is"
                                              << "kept|as is";
    // With no starting paths, an empty output box gives no paths even though the input box is
    // filled.
    QTest::newRow("empty output leaves none") << "C:\\TEXT"
                                              << ""
                                              << ""
                                              << "";
  }
  void acceptTakesTrimmedFolders() {
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(QString, before);
    QFETCH(QString, after);

    // paths("") gives std::nullopt, so most rows start with no session at all.
    SessionDialog dialog(paths(before));
    dialog.show();
    child<QLineEdit>(dialog, "inputBox")->setText(input);
    child<QLineEdit>(dialog, "outputBox")->setText(output);
    // The click both accepts and hides the dialog; the result code and the paths are read
    // afterwards.
    child<QPushButton>(dialog, "useFoldersButton")->click();

    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int{QDialog::Accepted});
    QCOMPARE(dialog.sessionPaths(), paths(after));
  }

  // Cancel Session clears the paths even though the dialog was opened with some; the close box
  // keeps the paths the dialog was opened with.
  void cancelEmptiesAndCloseBoxKeeps_data() {
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("after");
    QTest::newRow("cancel session") << true << "";
    QTest::newRow("close box") << false << "/in|/out";
  }
  void cancelEmptiesAndCloseBoxKeeps() {
    QFETCH(bool, cancel);
    QFETCH(QString, after);

    SessionDialog dialog(paths("/in|/out"));
    dialog.show();
    // The boxes get "/other" so that a result of "/in|/out" shows the typed text was dropped, not
    // stored.
    child<QLineEdit>(dialog, "inputBox")->setText("/other");
    child<QLineEdit>(dialog, "outputBox")->setText("/other");
    if (cancel) {
      child<QPushButton>(dialog, "cancelSessionButton")->click();
    } else {
      // close() returns true, so the close box is never refused here.
      QVERIFY(dialog.close());
    }

    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.sessionPaths(), paths(after));
  }

  // The helper returns the texts it finds that do not fit; an empty list means every label and
  // button shows its whole text.
  void everyTextFits() {
    SessionDialog dialog(std::nullopt);
    QCOMPARE(loomwick::ui::testing::textsThatDoNotFit(dialog), QStringList{});
  }

  // Opening a folder in the output tree overwrites what was typed with that folder's path in
  // native separators, and leaves the input box alone.
  void openingFolderReplacesTypedPath() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    SessionDialog dialog(std::nullopt);
    auto* tree = child<QTreeView>(dialog, "outputFolders");
    auto* model = qobject_cast<QFileSystemModel*>(tree->model());
    QVERIFY(model != nullptr);
    auto* box = child<QLineEdit>(dialog, "outputBox");
    box->setText("typed");

    // The signal is emitted directly, as a double-click or Return on that folder's index would
    // emit it.
    emit tree->activated(model->index(folder.path()));

    QCOMPARE(box->text(), QDir::toNativeSeparators(folder.path()));
    QVERIFY(child<QLineEdit>(dialog, "inputBox")->text().isEmpty());
  }
};

QTEST_MAIN(SessionDialogTest)
#include "tst_session_dialog.moc"
