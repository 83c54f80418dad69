#include <QDir>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include "session_dialog.h"
#include "ui_testing.h"

using loomwick::ui::SessionDialog;
using loomwick::ui::testing::tabOrder;

namespace {

template <typename T>
T* child(QWidget& dialog, const QString& name) {
  T* found = dialog.findChild<T*>(name);
  if (found == nullptr) {
    qFatal("no child %s", qPrintable(name));
  }
  return found;
}

}  // namespace

class SessionDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void showsItsTexts() {
    SessionDialog dialog(QString{});
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Starting a Loomwick Session..."));
    QCOMPARE(child<QLabel>(dialog, "Label1_2")->text(),
             QStringLiteral("To start a Loomwick session you must specify two locations for your "
                            "working files.  Use the directory controls to indicate these paths:"));
    QCOMPARE(child<QLabel>(dialog, "Label1_0")->text(),
             QStringLiteral("Directory containing text files to be input:"));
    QCOMPARE(child<QLabel>(dialog, "Label1_1")->text(),
             QStringLiteral("Directory that results will be written to:"));
    QCOMPARE(child<QLabel>(dialog, "Label1_3")->text(), QStringLiteral("You have specified:"));
    QCOMPARE(child<QLabel>(dialog, "Label1_4")->text(), QStringLiteral("You have specified:"));
    QCOMPARE(child<QPushButton>(dialog, "Command1_0")->text(),
             QStringLiteral("&Use these directories"));
    QCOMPARE(child<QPushButton>(dialog, "Command1_1")->text(), QStringLiteral("&Cancel Session"));
    QVERIFY(child<QLineEdit>(dialog, "Text1_0")->text().isEmpty());
    QVERIFY(child<QLineEdit>(dialog, "Text1_1")->text().isEmpty());
  }

  void focusStartsInInputBox() {
    SessionDialog dialog(QString{});
    QCOMPARE(dialog.focusWidget(), child<QWidget>(dialog, "Text1_0"));
    QCOMPARE(tabOrder(child<QWidget>(dialog, "Text1_0")),
             (QStringList{"Text1_0", "Text1_1", "Dir1_0", "Dir1_1", "Command1_0", "Command1_1"}));
  }

  void acceptJoinsTrimmedFolders_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");

    QTest::newRow("spaces around") << "  C:\\TEXT  "
                                   << "D:\\WEB"
                                   << ""
                                   << "C:\\TEXT,D:\\WEB";
    QTest::newRow("box of spaces counts as filled") << "   "
                                                    << "D:\\WEB"
                                                    << ""
                                                    << ",D:\\WEB";
    QTest::newRow("only spaces are trimmed") << "\t/in "
                                             << " /out\t"
                                             << ""
                                             << "\t/in,/out\t";
    QTest::newRow("comma in output folder") << "/in"
                                            << "/out,2"
                                            << ""
                                            << "/in,/out,2";
    QTest::newRow("empty input leaves text") << ""
                                             << "D:\\WEB"
                                             << "kept,as is"
                                             << "kept,as is";
    QTest::newRow("empty output leaves text") << "C:\\TEXT"
                                              << ""
                                              << ""
                                              << "";
  }
  void acceptJoinsTrimmedFolders() {
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(QString, before);
    QFETCH(QString, after);

    SessionDialog dialog(before);
    dialog.show();
    child<QLineEdit>(dialog, "Text1_0")->setText(input);
    child<QLineEdit>(dialog, "Text1_1")->setText(output);
    child<QPushButton>(dialog, "Command1_0")->click();

    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int{QDialog::Accepted});
    QCOMPARE(dialog.sessionPaths(), after);
  }

  void cancelEmptiesAndCloseBoxKeeps_data() {
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("after");
    QTest::newRow("cancel session") << true << "";
    QTest::newRow("close box") << false << "/in,/out";
  }
  void cancelEmptiesAndCloseBoxKeeps() {
    QFETCH(bool, cancel);
    QFETCH(QString, after);

    SessionDialog dialog(QStringLiteral("/in,/out"));
    dialog.show();
    child<QLineEdit>(dialog, "Text1_0")->setText("/other");
    child<QLineEdit>(dialog, "Text1_1")->setText("/other");
    if (cancel) {
      child<QPushButton>(dialog, "Command1_1")->click();
    } else {
      QVERIFY(dialog.close());
    }

    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.sessionPaths(), after);
  }

  void openingFolderReplacesTypedPath() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    SessionDialog dialog(QString{});
    auto* tree = child<QTreeView>(dialog, "Dir1_1");
    auto* model = qobject_cast<QFileSystemModel*>(tree->model());
    QVERIFY(model != nullptr);
    auto* box = child<QLineEdit>(dialog, "Text1_1");
    box->setText("typed");

    emit tree->activated(model->index(folder.path()));

    QCOMPARE(box->text(), QDir::toNativeSeparators(folder.path()));
    QVERIFY(child<QLineEdit>(dialog, "Text1_0")->text().isEmpty());
  }
};

QTEST_MAIN(SessionDialogTest)
#include "tst_session_dialog.moc"
