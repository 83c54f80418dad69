/*
 * Tests SetupWindow against a fresh temporary rules database per slot. The window shows grids
 * bound to the FileTypes, Groups and Constraints tables, boxes for the four global settings and a
 * tab of site options. init makes the database and a MessageCapture, and cleanup fails the slot if
 * any message box was captured. A slot that expects a box therefore drops m_messages and puts its
 * own capture in place. The window stores a grid row only when the user leaves it, which typeInto
 * and moveToRow copy. Results are read back through RulesFile::rows, which prints each row with
 * '|' between fields and NULL for SQL NULL, or through the store's load functions. Further cases
 * cover locked, read-only, empty, non-database and TOML rules files.
 */
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSqlTableModel>
#include <QTabWidget>
#include <QTableView>
#include <QtTest>
#include <memory>
#include <string_view>
#include <utility>

#include "loomwick/engine/site_option_table.h"
#include "loomwick/store/rules_database.h"
#include "loomwick/store/rules_toml.h"
#include "loomwick/store/schema.h"
#include "loomwick/store/site_options_store.h"
#include "qt_text.h"
#include "setup_window.h"
#include "ui_testing.h"

using loomwick::ui::SetupWindow;
using loomwick::ui::toQString;
using loomwick::ui::testing::child;
using loomwick::ui::testing::MessageCapture;
using loomwick::ui::testing::RulesFile;
using loomwick::ui::testing::tabOrder;
namespace schema = loomwick::store::schema;

namespace {

// The two ways a data row closes the window; Q_DECLARE_METATYPE below lets QFETCH carry it.
enum class Closing { CloseBox, EscapeKey };

// close() sends the same close event as the close box, and Escape goes through the window's key
// handling; both must end in the same store of settings.
void closeBy(SetupWindow& window, Closing way) {
  if (way == Closing::CloseBox) {
    window.close();
  } else {
    QTest::keyClick(&window, Qt::Key_Escape);
  }
}

// Finds a grid column by its header text, since the tables' field order can change. A header that
// is not there stops the whole run through qFatal, so no index is ever built with a bad column.
int column(QTableView& grid, std::string_view field) {
  for (int i = 0; i < grid.model()->columnCount(); ++i) {
    if (grid.model()->headerData(i, Qt::Horizontal).toString() == toQString(field)) {
      return i;
    }
  }
  qFatal("no column %s", std::string(field).c_str());
}

// The grid's headers in display order, for comparing with the table's field list.
QStringList headers(const QTableView& grid) {
  QStringList names;
  for (int i = 0; i < grid.model()->columnCount(); ++i) {
    names.append(grid.model()->headerData(i, Qt::Horizontal).toString());
  }
  return names;
}

// As a user types into a cell: the cell becomes current, then takes the value.
void typeInto(QTableView& grid, int row, std::string_view field, const QString& value) {
  // The cell is made current before setData, so the window sees the row as being edited and has a
  // row to store when the current row moves.
  const QModelIndex cell = grid.model()->index(row, column(grid, field));
  grid.setCurrentIndex(cell);
  QVERIFY(grid.model()->setData(cell, value));
}

// Moving to another row stores the row left, once the window's queued work has run.
void moveToRow(QTableView& grid, int row) {
  // processEvents runs the store the window queues on the row change, so the database can be
  // checked right after this returns.
  grid.setCurrentIndex(grid.model()->index(row, 0));
  QCoreApplication::processEvents();
}

// Rows alike in every field are common among constraints; each one is still a row of its own.
// `row` is the one acted on; the lists are the table's rows after deleting it, or after editing it.
void addIdenticalRowCases() {
  QTest::addColumn<QStringList>("setup");
  QTest::addColumn<int>("row");
  QTest::addColumn<QStringList>("afterDelete");
  QTest::addColumn<QStringList>("afterEdits");
  // A worked case: row 0 of two alike gets SearchString "z", then ReplaceString "y". Only that row
  // becomes "TXT|1|z|y| | |0", and the other stays as it was. Two rows alike can't be told apart
  // by their values, so the window has to tell them apart some other way.
  QTest::newRow("first of two alike")
      << QStringList{"INSERT INTO Constraints VALUES ('TXT',1,'a','b',' ',' ',0),"
                     "('TXT',1,'a','b',' ',' ',0),('GEN',2,'c','d',' ',' ',1)"}
      << 0 << QStringList{"TXT|1|a|b| | |0", "GEN|2|c|d| | |1"}
      << QStringList{"TXT|1|z|y| | |0", "TXT|1|a|b| | |0", "GEN|2|c|d| | |1"};
  QTest::newRow("second of two alike")
      << QStringList{"INSERT INTO Constraints VALUES ('TXT',1,'a','b',' ',' ',0),"
                     "('TXT',1,'a','b',' ',' ',0)"}
      << 1 << QStringList{"TXT|1|a|b| | |0"}
      << QStringList{"TXT|1|a|b| | |0", "TXT|1|z|y| | |0"};
  // All fields NULL: in SQL, NULL never equals NULL, so a WHERE that matches fields by their
  // values would find neither row.
  QTest::newRow("alike with empty fields")
      << QStringList{"INSERT INTO Constraints VALUES ('TXT',NULL,NULL,NULL,NULL,NULL,NULL),"
                     "('TXT',NULL,NULL,NULL,NULL,NULL,NULL)"}
      << 0 << QStringList{"TXT|NULL|NULL|NULL|NULL|NULL|NULL"}
      << QStringList{"TXT|NULL|z|y|NULL|NULL|NULL", "TXT|NULL|NULL|NULL|NULL|NULL|NULL"};
  // Once a column named RowID exists, the name rowid in SQL means that column and no longer the
  // row's own id, and both rows hold 'r' in it.
  QTest::newRow("a field named rowid")
      << QStringList{"ALTER TABLE Constraints ADD COLUMN RowID TEXT",
                     "INSERT INTO Constraints VALUES ('TXT',1,'a','b',' ',' ',0,'r'),"
                     "('TXT',1,'a','b',' ',' ',0,'r')"}
      << 1 << QStringList{"TXT|1|a|b| | |0|r"}
      << QStringList{"TXT|1|a|b| | |0|r", "TXT|1|z|y| | |0|r"};
}

const QString kFieldsOfConstraints =
    QStringLiteral("SELECT name FROM pragma_table_info('Constraints') ORDER BY cid");
// _rowid_ still means the row's own id when a column is named rowid, so the rows keep their
// insertion order here and an edited row stays in its place.
const QString kRowsOfConstraints = QStringLiteral("SELECT * FROM Constraints ORDER BY _rowid_");

}  // namespace

Q_DECLARE_METATYPE(Closing)

class SetupWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // A new rules file per slot keeps edits from one slot out of the next.
  void init() {
    m_rules = std::make_unique<RulesFile>();
    QVERIFY(m_rules->isValid());
    m_messages = std::make_unique<MessageCapture>();
  }
  // The texts are read before the capture is dropped; m_messages is null in slots that reset it
  // for their own capture.
  void cleanup() {
    // A test that answers questions itself has put its own capture in place of this one.
    const QStringList messages = m_messages ? m_messages->texts() : QStringList();
    m_messages.reset();
    m_rules.reset();
    // Compared as a list, so that a message with no text still counts.
    QCOMPARE(messages, QStringList());
  }

  // The header is stored with "\r\n" and shown with "\n", while the footer's "\n" stays as it is.
  // The window opens on the last tab, "About ...", which has index 6. The tab order is checked
  // with the Global Settings tab, index 4, as the current tab.
  void opensOnAboutTabWithStoredSettings() {
    loomwick::store::saveGlobalSettings(
        m_rules->path(), {"<BR>", "<HTML>\r\n<BODY>", "</BODY>\n</HTML>", "home.htm"});
    SetupWindow window(m_rules->path());

    QCOMPARE(window.windowTitle(), QStringLiteral("Loomwick Setup"));
    auto* tabs = child<QTabWidget>(window, "tabs");
    QCOMPARE(tabs->count(), 7);
    const QStringList captions{"About Setup",
                               "File Types",
                               "File Groups",
                               "Constraints",
                               "Global Settings",
                               "Site Options",
                               "About ..."};
    for (int i = 0; i < tabs->count(); ++i) {
      QCOMPARE(tabs->tabText(i), captions[i]);
    }
    QCOMPARE(tabs->currentIndex(), 6);
    QCOMPARE(child<QLineEdit>(window, "endOfLineBox")->text(), QStringLiteral("<BR>"));
    QCOMPARE(child<QPlainTextEdit>(window, "headerBox")->toPlainText(),
             QStringLiteral("<HTML>\n<BODY>"));
    QCOMPARE(child<QPlainTextEdit>(window, "footerBox")->toPlainText(),
             QStringLiteral("</BODY>\n</HTML>"));
    QCOMPARE(child<QLineEdit>(window, "indexPageNameBox")->text(), QStringLiteral("home.htm"));
    tabs->setCurrentIndex(4);
    QCOMPARE(tabOrder(child<QWidget>(window, "endOfLineBox")).mid(0, 4),
             (QStringList{"endOfLineBox", "headerBox", "footerBox", "indexPageNameBox"}));
  }

  // These labels hold texts stored as they are, down to the two spaces that end Label1_30.
  void someTextsAreTheStoredTexts() {
    SetupWindow window(m_rules->path());
    QCOMPARE(child<QLabel>(window, "Label1_7")->text(), QStringLiteral("Identifier:"));
    QCOMPARE(child<QLabel>(window, "Label1_5")->text(),
             QStringLiteral("the three letter extension of the filetype that appears after the . "
                            "in the file's DOS name"));
    QCOMPARE(child<QLabel>(window, "Label1_36")->text(),
             QStringLiteral("Index page filename:  the name that will be assigned to the index "
                            "page for all documents"));
    QVERIFY(child<QLabel>(window, "Label1_31")
                ->text()
                .contains(QStringLiteral("a generic \"paste a header on a text file\" setup.")));
    QVERIFY(child<QLabel>(window, "Label1_30")->text().endsWith(QStringLiteral("manually.  ")));
  }

  void everyCloseStoresTrimmedSettings_data() {
    QTest::addColumn<Closing>("way");
    QTest::newRow("close box") << Closing::CloseBox;
    QTest::newRow("escape key") << Closing::EscapeKey;
  }
  // Whichever way the window closes, only spaces at the ends are dropped: the footer keeps its
  // leading tab. The space inside "home page.htm" stays. The header's line ends are stored as
  // "\r\n", and the header's last line end is kept once the trailing space is gone.
  void everyCloseStoresTrimmedSettings() {
    QFETCH(Closing, way);
    SetupWindow window(m_rules->path());
    window.show();
    child<QLineEdit>(window, "endOfLineBox")->setText("  <BR>  ");
    child<QPlainTextEdit>(window, "headerBox")->setPlainText(" <HTML>\n<BODY>\n ");
    child<QPlainTextEdit>(window, "footerBox")->setPlainText("\t</BODY></HTML> ");
    child<QLineEdit>(window, "indexPageNameBox")->setText(" home page.htm ");

    closeBy(window, way);

    QVERIFY(!window.isVisible());
    const auto settings = loomwick::store::readGlobalSettings(m_rules->path());
    QCOMPARE(settings.endOfLine, std::string("<BR>"));
    QCOMPARE(settings.header, std::string("<HTML>\r\n<BODY>\r\n"));
    QCOMPARE(settings.footer, std::string("\t</BODY></HTML>"));
    QCOMPARE(settings.indexPageName, std::string("home page.htm"));
  }

  // The header is stored with "\n" only and the footer with "\r\n". A close with no edits must
  // leave both byte for byte, so the "\r\n" form is never forced onto text the user did not touch.
  void untouchedSettingsAreWrittenBackAsStored() {
    const loomwick::engine::Settings stored{"<P>", "<HTML>\n<BODY>", "</BODY>\r\n</HTML>", "i.htm"};
    loomwick::store::saveGlobalSettings(m_rules->path(), stored);
    SetupWindow window(m_rules->path());
    window.show();
    window.close();
    const auto settings = loomwick::store::readGlobalSettings(m_rules->path());
    QCOMPARE(settings.header, stored.header);
    QCOMPARE(settings.footer, stored.footer);
  }

  // Each grid has one column per table field, with the schema's names in the schema's order; each
  // insert adds two rows.
  void gridsShowEveryFieldAndRow_data() {
    QTest::addColumn<QString>("grid");
    QTest::addColumn<QString>("insert");
    QTest::addColumn<QStringList>("fields");
    QTest::newRow("file types")
        << "fileTypesGrid"
        << "INSERT INTO FileTypes VALUES ('TXT','text',1,'<BR>','<PRE>','</PRE>','GEN'),"
           "('DOC','word',0,'','','','GEN')"
        << QStringList{toQString(schema::kIdentifier),
                       toQString(schema::kDescription),
                       toQString(schema::kTitleLine),
                       toQString(schema::kEndOfLine),
                       toQString(schema::kBeginSection),
                       toQString(schema::kEndSection),
                       toQString(schema::kGroupId)};
    QTest::newRow("groups") << "groupsGrid"
                            << "INSERT INTO Groups VALUES ('GEN','<UL>','</UL>'),('TXT','','')"
                            << QStringList{toQString(schema::kGroupId),
                                           toQString(schema::kHeader),
                                           toQString(schema::kFooter)};
    QTest::newRow("constraints")
        << "constraintsGrid"
        << "INSERT INTO Constraints VALUES ('TXT',1,'a','b',' ',' ',0),('GEN',2,'<','>',' ',' ',1)"
        << QStringList{toQString(schema::kFileType),
                       toQString(schema::kType),
                       toQString(schema::kSearchString),
                       toQString(schema::kReplaceString),
                       toQString(schema::kRFirst),
                       toQString(schema::kRLast),
                       toQString(schema::kCaseSensitive)};
  }
  void gridsShowEveryFieldAndRow() {
    QFETCH(QString, grid);
    QFETCH(QString, insert);
    QFETCH(QStringList, fields);
    QVERIFY(m_rules->exec(insert));

    SetupWindow window(m_rules->path());
    auto* view = child<QTableView>(window, grid);
    QCOMPARE(view->model()->columnCount(), fields.size());
    for (int column = 0; column < fields.size(); ++column) {
      QCOMPARE(view->model()->headerData(column, Qt::Horizontal).toString(), fields[column]);
    }
    // Two rows, then the empty row for a new one.
    QCOMPARE(view->model()->rowCount(), 3);
    // The row after the stored ones is the empty row for a new entry, and it takes edits like the
    // others.
    QCOMPARE(view->model()->index(2, 0).data().toString(), QString());
    QVERIFY(view->model()->index(2, 0).flags().testFlag(Qt::ItemIsEditable));
    // A stored row shows its values; here row 0's first cell holds an identifier.
    QVERIFY(!view->model()->index(0, 0).data().toString().isEmpty());
  }

  // Row 0's BeginSection is edited. Nothing is stored until the current row moves to row 1 and the
  // queued store runs, and row 1 must stay as it was.
  void leavingRowStoresEdit() {
    QVERIFY(
        m_rules->exec("INSERT INTO FileTypes VALUES ('TXT','text',1,'','','','GEN'),"
                      "('DOC','word',0,'','','','GEN')"));
    SetupWindow window(m_rules->path());
    window.show();
    auto* view = child<QTableView>(window, "fileTypesGrid");
    const QModelIndex beginSection = view->model()->index(0, column(*view, schema::kBeginSection));
    view->setCurrentIndex(beginSection);
    QVERIFY(view->model()->setData(beginSection, QStringLiteral("<PRE>")));
    // Still empty in the database while row 0 is current: setData alone does not store.
    QCOMPARE(loomwick::store::loadRules(m_rules->path()).fileTypes.front().beginSection,
             std::string());

    view->setCurrentIndex(view->model()->index(1, 0));
    QCoreApplication::processEvents();

    // Stored while the window is still open, in place.
    const auto fileTypes = loomwick::store::loadRules(m_rules->path()).fileTypes;
    QCOMPARE(fileTypes.size(), std::size_t{2});
    QCOMPARE(fileTypes[0].identifier, std::string("TXT"));
    QCOMPARE(fileTypes[0].beginSection, std::string("<PRE>"));
    QCOMPARE(fileTypes[1].beginSection, std::string());
    window.close();
  }

  // With no groups, the grid has only its empty row. Typing there turns it into a new row and adds
  // a fresh empty row, so the count goes to 2. Closing stores the one typed row, with its values
  // in the Group ID and Header fields.
  void typingInEmptyRowAddsRowOnClose() {
    SetupWindow window(m_rules->path());
    window.show();
    auto* view = child<QTableView>(window, "groupsGrid");
    QCOMPARE(view->model()->rowCount(), 1);
    QVERIFY(view->model()->setData(view->model()->index(0, 0), QStringLiteral("NEW")));
    QVERIFY(view->model()->setData(view->model()->index(0, 1), QStringLiteral("<OL>")));
    QCOMPARE(view->model()->rowCount(), 2);

    window.close();

    const auto groups = loomwick::store::loadRules(m_rules->path()).groups;
    QCOMPARE(groups.size(), std::size_t{1});
    QCOMPARE(groups.front().groupId, std::string("NEW"));
    QCOMPARE(groups.front().header, std::string("<OL>"));
  }

  // Deleting the middle row of three leaves "a" and "e" in the database. The grid still has 3
  // rows, the two stored ones and the empty row.
  void deleteKeyRemovesSelectedRow() {
    QVERIFY(
        m_rules->exec("INSERT INTO Constraints VALUES ('TXT',1,'a','b',' ',' ',0),"
                      "('TXT',1,'c','d',' ',' ',0),('TXT',1,'e','f',' ',' ',0)"));
    SetupWindow window(m_rules->path());
    window.show();
    // The window must be active, and its Constraints tab (index 3) current, before the grid can
    // hold keyboard focus and take the Delete key.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    child<QTabWidget>(window, "tabs")->setCurrentIndex(3);
    auto* view = child<QTableView>(window, "constraintsGrid");
    view->setFocus();
    view->selectRow(1);

    QTest::keyClick(view, Qt::Key_Delete);

    QCOMPARE(view->model()->rowCount(), 3);
    const auto constraints = loomwick::store::loadRules(m_rules->path()).constraints;
    QCOMPARE(constraints.size(), std::size_t{2});
    QCOMPARE(constraints[0].searchString, std::string("a"));
    QCOMPARE(constraints[1].searchString, std::string("e"));
    window.close();
  }

  void editingOneOfIdenticalRowsChangesOnlyIt_data() { addIdenticalRowCases(); }
  // The same row is edited twice. The second change must reach the row the first change was stored
  // in, even though that row has a twin or only NULLs to find it by.
  void editingOneOfIdenticalRowsChangesOnlyIt() {
    QFETCH(QStringList, setup);
    QFETCH(int, row);
    QFETCH(QStringList, afterEdits);
    for (const QString& statement : setup) {
      QVERIFY2(m_rules->exec(statement), qPrintable(statement));
    }
    // Counted from the database, so the grid's extra empty row can be checked as rows + 1.
    const int rows = static_cast<int>(m_rules->rows(kRowsOfConstraints).size());
    SetupWindow window(m_rules->path());
    window.show();
    auto* view = child<QTableView>(window, "constraintsGrid");
    // The grid must show every table field, including an added RowID column.
    QCOMPARE(headers(*view), m_rules->rows(kFieldsOfConstraints));
    QCOMPARE(view->model()->rowCount(), rows + 1);

    typeInto(*view, row, schema::kSearchString, QStringLiteral("z"));
    // 1 - row moves to the other stored row: from row 0 to row 1, or from row 1 to row 0.
    moveToRow(*view, 1 - row);
    // Once stored, the row is read back and stays the same row for the next change.
    QCOMPARE(view->model()->index(row, column(*view, schema::kSearchString)).data().toString(),
             QStringLiteral("z"));
    typeInto(*view, row, schema::kReplaceString, QStringLiteral("y"));
    moveToRow(*view, 1 - row);

    // Checked again after close, so closing must neither store the edits a second time nor add a
    // row.
    QCOMPARE(m_rules->rows(kRowsOfConstraints), afterEdits);
    window.close();
    QCOMPARE(m_rules->rows(kRowsOfConstraints), afterEdits);
  }

  void deleteKeyRemovesOneOfIdenticalRows_data() { addIdenticalRowCases(); }
  // The row given by the data is selected and deleted, and only one of the two alike rows must go.
  void deleteKeyRemovesOneOfIdenticalRows() {
    QFETCH(QStringList, setup);
    QFETCH(int, row);
    QFETCH(QStringList, afterDelete);
    for (const QString& statement : setup) {
      QVERIFY2(m_rules->exec(statement), qPrintable(statement));
    }
    SetupWindow window(m_rules->path());
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    child<QTabWidget>(window, "tabs")->setCurrentIndex(3);
    auto* view = child<QTableView>(window, "constraintsGrid");
    view->setFocus();
    view->selectRow(row);

    QTest::keyClick(view, Qt::Key_Delete);

    QCOMPARE(m_rules->rows(kRowsOfConstraints), afterDelete);
    // The rows left in the table plus the empty row for a new one.
    QCOMPARE(view->model()->rowCount(), afterDelete.size() + 1);
    window.close();
    QCOMPARE(m_rules->rows(kRowsOfConstraints), afterDelete);
  }

  // A new row is typed with the same values as row 0 and stored by moving to row 0. After that the
  // table has two alike rows, and the grid shows them plus an empty row. A later edit of row 1
  // must change only that new row.
  void rowTypedInEmptyRowIsStoredAndReadBack() {
    QVERIFY(m_rules->exec("INSERT INTO Constraints VALUES ('TXT',1,'a','b',' ',' ',0)"));
    SetupWindow window(m_rules->path());
    window.show();
    auto* view = child<QTableView>(window, "constraintsGrid");
    // The same values as the row already there.
    const std::pair<std::string_view, QString> typed[] = {{schema::kFileType, "TXT"},
                                                          {schema::kType, "1"},
                                                          {schema::kSearchString, "a"},
                                                          {schema::kReplaceString, "b"},
                                                          {schema::kRFirst, " "},
                                                          {schema::kRLast, " "},
                                                          {schema::kCaseSensitive, "0"}};
    for (const auto& [field, value] : typed) {
      typeInto(*view, 1, field, value);
    }
    moveToRow(*view, 0);

    QCOMPARE(m_rules->rows(kRowsOfConstraints),
             (QStringList{"TXT|1|a|b| | |0", "TXT|1|a|b| | |0"}));
    QCOMPARE(view->model()->rowCount(), 3);
    QCOMPARE(view->model()->index(1, column(*view, schema::kSearchString)).data().toString(),
             QStringLiteral("a"));

    typeInto(*view, 1, schema::kSearchString, QStringLiteral("z"));
    moveToRow(*view, 0);
    QCOMPARE(m_rules->rows(kRowsOfConstraints),
             (QStringList{"TXT|1|a|b| | |0", "TXT|1|z|b| | |0"}));

    // Only SearchString is typed in the empty row; closing stores it, with NULL in every other
    // field.
    typeInto(*view, 2, schema::kSearchString, QStringLiteral("new"));
    window.close();
    QCOMPARE(
        m_rules->rows(kRowsOfConstraints),
        (QStringList{"TXT|1|a|b| | |0", "TXT|1|z|b| | |0", "NULL|NULL|new|NULL|NULL|NULL|NULL"}));
  }

  // A table made WITHOUT ROWID must have a primary key, which then tells its rows apart.
  void tableWithoutRowidStillShowsAndStoresRows() {
    // Groups is made again with no rowid, so its rows can be found only by the GroupID key; the
    // checks order them by that key.
    QVERIFY(m_rules->exec("DROP TABLE Groups"));
    QVERIFY(m_rules->exec(
        "CREATE TABLE Groups (GroupID TEXT PRIMARY KEY, Header TEXT, Footer TEXT) WITHOUT ROWID"));
    QVERIFY(m_rules->exec("INSERT INTO Groups VALUES ('GEN','<UL>','</UL>'),('TXT','','')"));
    const QString rowsOfGroups = QStringLiteral("SELECT * FROM Groups ORDER BY GroupID");
    SetupWindow window(m_rules->path());
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Index 2 is the File Groups tab.
    child<QTabWidget>(window, "tabs")->setCurrentIndex(2);
    auto* view = child<QTableView>(window, "groupsGrid");
    QCOMPARE(
        headers(*view),
        (QStringList{
            toQString(schema::kGroupId), toQString(schema::kHeader), toQString(schema::kFooter)}));
    QCOMPARE(view->model()->rowCount(), 3);
    QCOMPARE(view->model()->index(0, 1).data().toString(), QStringLiteral("<UL>"));

    typeInto(*view, 1, schema::kHeader, QStringLiteral("<OL>"));
    moveToRow(*view, 0);
    // The TXT row's Footer was stored as '' and stays '', not NULL.
    QCOMPARE(m_rules->rows(rowsOfGroups), (QStringList{"GEN|<UL>|</UL>", "TXT|<OL>|"}));

    view->setFocus();
    view->selectRow(0);
    QTest::keyClick(view, Qt::Key_Delete);
    QCOMPARE(m_rules->rows(rowsOfGroups), QStringList{"TXT|<OL>|"});

    // After the delete, TXT is row 0 and the empty row is row 1. NEW is typed there and stored by
    // close with NULL Header and Footer, and it sorts before TXT.
    typeInto(*view, 1, schema::kGroupId, QStringLiteral("NEW"));
    window.close();
    QCOMPARE(m_rules->rows(rowsOfGroups), (QStringList{"NEW|NULL|NULL", "TXT|<OL>|"}));
  }

  // Opening a path that does not exist gives one box in the native path form, and no file is made
  // there.
  void missingFileIsReportedNotCreated() {
    const std::filesystem::path missing = m_rules->path().parent_path() / "missing.mdb";
    QStringList reported;
    {
      // The capture lives only for this block; the window is destroyed before its texts are read.
      const MessageCapture capture;
      SetupWindow window(missing);
      window.show();
      window.close();
      reported = capture.texts();
    }
    // Once, in the program's own words, naming the file and what the user can do.
    QCOMPARE(reported.size(), 1);
    QVERIFY2(reported.front().startsWith(QStringLiteral("The rules database '%1' was not found")
                                             .arg(QDir::toNativeSeparators(missing.c_str()))),
             qPrintable(reported.front()));
    QVERIFY(reported.front().contains(QStringLiteral("Start Loomwick again")));
    QVERIFY(!std::filesystem::exists(missing));
  }

  // Another program's lock, or a file that cannot be written: Setup says so once, shows what it
  // can read-only, refuses edits and never writes.
  void unwritableDatabaseIsShownReadOnly_data() {
    QTest::addColumn<bool>("locked");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("gridShowsRows");  // an exclusive lock lets nothing be read
    QTest::newRow("locked by another program")
        << true << "is locked by another program; Setup shows it read-only." << false;
    QTest::newRow("read-only file") << false
                                    << "cannot be written (the file or its folder is read-only); "
                                       "Setup shows it read-only."
                                    << true;
  }
  // Setup is not shown yet when it reports the file it opens: a box over it would stand at the
  // screen's corner without the keyboard.
  void boxesWhileOpeningGoOverTheWindowSetupOpensFrom() {
    QWidget opener;
    opener.show();
    // The exclusive lock makes the constructor report the file at once. The box's parent must be
    // the widget Setup was opened from, since Setup itself is not on screen yet.
    const auto lock = m_rules->lockExclusively();
    QVERIFY(lock->isHeld());
    const MessageCapture capture;
    SetupWindow window(m_rules->path(), &opener);
    QCOMPARE(capture.texts().size(), 1);
    QCOMPARE(capture.parents(), QList<QWidget*>{&opener});
    // Once shown, its own boxes go over it.
    window.show();
    // After show(), a box given the window as its parent must be recorded with the window as its
    // parent.
    loomwick::ui::showMessage(&window, QStringLiteral("A later message"));
    QCOMPARE(capture.parents().back(), &window);
  }

  // Both ways of being unwritable give one box and a window that refuses edits: grids with no edit
  // triggers, setData refused, read-only boxes and a disabled constraint form button. Text typed
  // into a box is not written on close.
  void unwritableDatabaseIsShownReadOnly() {
    QFETCH(bool, locked);
    QFETCH(QString, message);
    QFETCH(bool, gridShowsRows);
    QVERIFY(m_rules->exec("INSERT INTO Groups VALUES ('GEN','<UL>','</UL>')"));
    loomwick::store::saveGlobalSettings(m_rules->path(), {"<BR>", "<HTML>", "</HTML>", "i.htm"});
    // The rows are read before the lock is taken, since an exclusive lock keeps these reads out
    // too.
    const QStringList stored = m_rules->rows("SELECT * FROM GlobalDefs ORDER BY rowid");
    std::unique_ptr<RulesFile::Lock> lock;
    std::unique_ptr<RulesFile::ReadOnly> readOnly;
    if (locked) {
      lock = m_rules->lockExclusively();
      QVERIFY(lock->isHeld());
    } else {
      readOnly = m_rules->makeReadOnly();
      if (!readOnly->isReadOnly()) {
        // On a file system where the file cannot be made read-only, this case has nothing to
        // check.
        QSKIP("this file system cannot make the file read-only");
      }
    }
    QStringList reported;
    {
      const MessageCapture capture;
      SetupWindow window(m_rules->path());
      window.show();
      QVERIFY(!window.isWritable());
      auto* grid = child<QTableView>(window, "groupsGrid");
      QCOMPARE(grid->model()->rowCount(), gridShowsRows ? 1 : 0);
      QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
      QVERIFY(!grid->model()->setData(grid->model()->index(0, 1), QStringLiteral("<OL>")));
      QVERIFY(child<QLineEdit>(window, "endOfLineBox")->isReadOnly());
      QVERIFY(!child<QPushButton>(window, "constraintFormButton")->isEnabled());
      child<QLineEdit>(window, "endOfLineBox")->setText("typed");
      window.close();
      reported = capture.texts();
    }
    // Both are released before the database is read back for the checks that nothing changed.
    lock.reset();
    readOnly.reset();
    QCOMPARE(reported.size(), 1);
    QVERIFY2(
        reported.front().startsWith(QStringLiteral("The rules database '%1' ")
                                        .arg(QDir::toNativeSeparators(m_rules->path().c_str()))),
        qPrintable(reported.front()));
    QVERIFY2(reported.front().contains(message), qPrintable(reported.front()));
    QCOMPARE(m_rules->rows("SELECT * FROM GlobalDefs ORDER BY rowid"), stored);
    QCOMPARE(m_rules->rows("SELECT * FROM Groups"), QStringList{"GEN|<UL>|</UL>"});
  }

  // A lock taken while Setup is open: the refused edit is reported and not shown as if stored.
  void refusedEditIsDroppedFromGrid() {
    QVERIFY(m_rules->exec("INSERT INTO Groups VALUES ('GEN','<UL>','</UL>'),('TXT','','')"));
    QStringList reported;
    QString shown;
    {
      // The edit is typed while the file is writable. The lock is held only while the row is left,
      // so that one store fails, and the lock is gone again before close.
      const MessageCapture capture;
      SetupWindow window(m_rules->path());
      window.show();
      QVERIFY(window.isWritable());
      auto* view = child<QTableView>(window, "groupsGrid");
      typeInto(*view, 0, schema::kHeader, QStringLiteral("<OL>"));
      {
        const auto lock = m_rules->lockExclusively();
        QVERIFY(lock->isHeld());
        moveToRow(*view, 1);
      }
      shown = view->model()->index(0, column(*view, schema::kHeader)).data().toString();
      reported = capture.texts();
      window.close();
    }
    // The grid shows the stored "<UL>" again, not the refused "<OL>". The database still has the
    // TXT row as it was, so close did not try the edit again.
    QCOMPARE(shown, QStringLiteral("<UL>"));
    QCOMPARE(reported.size(), 1);
    QVERIFY2(reported.front().contains(QStringLiteral("did not store the change to table Groups")),
             qPrintable(reported.front()));
    QCOMPARE(m_rules->rows("SELECT * FROM Groups"), (QStringList{"GEN|<UL>|</UL>", "TXT||"}));
  }

  // Typed as a user types: Tab moves along the new row, Return stores it whole.
  void keyboardEntryOfNewRowStoresItWhole() {
    SetupWindow window(m_rules->path());
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    child<QTabWidget>(window, "tabs")->setCurrentIndex(2);
    auto* view = child<QTableView>(window, "groupsGrid");
    view->setFocus();
    // No groups exist, so (0,0) is the first cell of the empty row.
    view->setCurrentIndex(view->model()->index(0, 0));
    QCoreApplication::processEvents();

    // The first key opens the cell's editor, which then has the keyboard.
    QTest::keyClick(view, 'T');
    // From here the editor has focus; the keys go to it and not to the grid.
    QTest::keyClicks(QApplication::focusWidget(), "3");
    // Tab commits "T3" and moves the editor to the Header cell of the same row.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(view->currentIndex(), view->model()->index(0, 1));
    QTest::keyClicks(QApplication::focusWidget(), "HDR3");
    // Return commits "HDR3"; processEvents lets the row be stored as one row, not as a row per
    // cell.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCoreApplication::processEvents();

    QCOMPARE(m_rules->rows("SELECT * FROM Groups"), QStringList{"T3|HDR3|NULL"});
    // The stored row plus a new empty row.
    QCOMPARE(view->model()->rowCount(), 2);
    window.close();
    QCOMPARE(m_rules->rows("SELECT * FROM Groups"), QStringList{"T3|HDR3|NULL"});
  }

  // `typed` is keyed into the cell's editor and `stored` is what the field then holds. Letters
  // can't be entered, so "x2y" leaves "2". "abc" leaves the NULL the field started with. 99999 is
  // past the 16-bit range of -32768 to 32767, so it too leaves NULL.
  void numberFieldsTakeOnlyIntegers_data() {
    QTest::addColumn<QString>("grid");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::newRow("title line ignores letters") << "fileTypesGrid"
                                                << "Title Line"
                                                << "x2y"
                                                << "2";
    QTest::newRow("type takes a code") << "constraintsGrid"
                                       << "Type"
                                       << "3"
                                       << "3";
    QTest::newRow("type refuses text") << "constraintsGrid"
                                       << "Type"
                                       << "abc"
                                       << "NULL";
    QTest::newRow("case flag takes a sign") << "constraintsGrid"
                                            << "CaseSensitive"
                                            << "-1"
                                            << "-1";
    QTest::newRow("no value beyond 16 bits") << "constraintsGrid"
                                             << "Type"
                                             << "99999"
                                             << "NULL";
  }
  void numberFieldsTakeOnlyIntegers() {
    QFETCH(QString, grid);
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    // Both number fields start as NULL, so "NULL" in the data means nothing was stored.
    QVERIFY(m_rules->exec("INSERT INTO FileTypes VALUES ('TXT','',NULL,'','','','GEN')"));
    QVERIFY(m_rules->exec("INSERT INTO Constraints VALUES ('TXT',NULL,'a','b',' ',' ',NULL)"));
    SetupWindow window(m_rules->path());
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* view = child<QTableView>(window, grid);
    // Makes the grid's tab current, so the grid can take focus and open an editor.
    child<QTabWidget>(window, "tabs")->setCurrentWidget(view->parentWidget());
    const QModelIndex cell = view->model()->index(0, column(*view, field.toStdString()));
    view->setFocus();
    view->setCurrentIndex(cell);
    // Opens the editor at once, so the keys typed next reach it through the focus widget.
    view->edit(cell);

    QTest::keyClicks(QApplication::focusWidget(), typed);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCoreApplication::processEvents();

    const QString table = grid == "fileTypesGrid" ? "FileTypes" : "Constraints";
    // The field name is quoted because "Title Line" holds a space.
    QCOMPARE(m_rules->rows(QStringLiteral("SELECT \"%1\" FROM %2").arg(field, table)),
             QStringList{stored});
    window.close();
  }

  void siteOptionsAreStoredOnlyWhereTheyDifferFromDefault() {
    // An option set back to its default loses its row; one left alone is not written at all.
    QVERIFY(m_rules->exec("INSERT INTO GlobalDefs VALUES ('layout','compact')"));
    {
      // Unset options show their defaults, "short" and the title template, and each option has an
      // explanation line.
      SetupWindow window(m_rules->path());
      window.show();
      QCOMPARE(child<QComboBox>(window, "siteOptionPageNames")->currentText(),
               QStringLiteral("short"));
      QCOMPARE(child<QLineEdit>(window, "siteOptionTitleTemplate")->text(),
               QStringLiteral("<TITLE>{title}</TITLE>"));
      QVERIFY(!child<QLabel>(window, "siteOptionExplanationEscapeText")->text().isEmpty());
      child<QComboBox>(window, "siteOptionPageNames")->setCurrentText("full");
      child<QLineEdit>(window, "siteOptionTitleTemplate")->setText("<TITLE>{title} - Site</TITLE>");
      window.close();
    }
    const QString options =
        QStringLiteral("SELECT ID, Content FROM GlobalDefs WHERE rowid > 4 ORDER BY ID");
    // The "layout" row, in lowercase, is left as it was, while the two changed options gain rows;
    // rowid > 4 skips the four global setting rows.
    QCOMPARE(
        m_rules->rows(options),
        (QStringList{
            "PageNames|full", "TitleTemplate|<TITLE>{title} - Site</TITLE>", "layout|compact"}));
    {
      // Setting PageNames back to "short", its default, removes its row; the title row stays.
      SetupWindow window(m_rules->path());
      window.show();
      QCOMPARE(child<QComboBox>(window, "siteOptionPageNames")->currentText(),
               QStringLiteral("full"));
      child<QComboBox>(window, "siteOptionPageNames")->setCurrentText("short");
      window.close();
    }
    QCOMPARE(m_rules->rows(options),
             (QStringList{"TitleTemplate|<TITLE>{title} - Site</TITLE>", "layout|compact"}));
  }

  // The store behind the tab: one row per option, found case-blind, and all or nothing.
  void siteOptionRowsAreWrittenInPlace_data() {
    QTest::addColumn<QString>("before");  // extra GlobalDefs rows, as SQL values
    QTest::addColumn<QString>("id");      // stored after Layout = keep
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("after");  // rows past the four settings
    QTest::addColumn<bool>("refused");
    QTest::newRow("row found case-blind is changed in place")
        << "('pagenames','short')"
        << "PageNames"
        << "full" << QStringList{"pagenames|full", "Layout|keep"} << false;
    QTest::newRow("empty value removes the row") << "('Layout','compact')"
                                                 << "Layout"
                                                 << "" << QStringList{} << false;
    QTest::newRow("unknown option is refused, nothing changes")
        << "('IndexSort','title')"
        << "Colour"
        << "red" << QStringList{"IndexSort|title"} << true;
  }
  // Each call saves Layout=keep and then the row's option. A case-blind match changes the existing
  // row and keeps its ID's spelling. When both entries name Layout, the later empty value removes
  // the row. An unknown option throws, and nothing at all is written, not even Layout=keep.
  void siteOptionRowsAreWrittenInPlace() {
    QFETCH(QString, before);
    QFETCH(QString, id);
    QFETCH(QString, value);
    QFETCH(QStringList, after);
    QFETCH(bool, refused);
    QVERIFY(m_rules->exec("INSERT INTO GlobalDefs VALUES " + before));
    bool threw = false;
    try {
      loomwick::store::saveSiteOptions(
          m_rules->path(), {{"Layout", "keep"}, {id.toStdString(), value.toStdString()}});
    } catch (const std::exception&) {
      threw = true;
    }
    QCOMPARE(threw, refused);
    QCOMPARE(m_rules->rows("SELECT ID, Content FROM GlobalDefs WHERE rowid > 4 ORDER BY rowid"),
             after);
  }

  // A stored value that isn't one of the option's choices is shown as it is in the combo box.
  // Closing writes it back unchanged.
  void unknownStoredOptionValueIsKept() {
    QVERIFY(m_rules->exec("INSERT INTO GlobalDefs VALUES ('InputEncoding','ebcdic')"));
    {
      SetupWindow window(m_rules->path());
      window.show();
      QCOMPARE(child<QComboBox>(window, "siteOptionInputEncoding")->currentText(),
               QStringLiteral("ebcdic"));
      // Shown as what it is: a value a run refuses.
      const QString explained = child<QLabel>(window, "siteOptionExplanationInputEncoding")->text();
      QVERIFY2(explained.startsWith("\"ebcdic\" is not a value of this option"),
               qPrintable(explained));
      window.close();
    }
    QCOMPARE(m_rules->rows("SELECT Content FROM GlobalDefs WHERE ID = 'InputEncoding'"),
             QStringList{"ebcdic"});
  }

  // The tab has a row for every option the engine knows: a caption in words with an access key
  // of its own, and a line saying what the value chosen does, whichever it is.
  void siteOptionsTabShowsEveryOptionExplained() {
    // Collects each caption's access key, the letter after '&' in lowercase, so that two options
    // with the same key fail.
    SetupWindow window(m_rules->path());
    QSet<QChar> keys;
    for (const loomwick::engine::SiteOptionInfo& option : loomwick::engine::kSiteOptions) {
      const QString id = toQString(option.id);
      const QString caption = child<QLabel>(window, "siteOptionLabel" + id)->text();
      // The caption must be words ending with ':', not just the option id with ':' after it.
      QVERIFY2(caption != id + ':' && caption.endsWith(':'), qPrintable(caption));
      const qsizetype amp = caption.indexOf('&');
      QVERIFY2(amp >= 0, qPrintable(caption));
      QVERIFY2(!keys.contains(caption[amp + 1].toLower()), qPrintable(caption));
      keys.insert(caption[amp + 1].toLower());
      auto* explanation = child<QLabel>(window, "siteOptionExplanation" + id);
      auto* choice = window.findChild<QComboBox*>("siteOption" + id);
      // An option with no combo box is typed in a box, and its explanation is the option's fixed
      // text.
      if (choice == nullptr) {
        QCOMPARE(explanation->text(), toQString(option.explanation));
        continue;
      }
      QStringList seen;
      // Each choice in turn is picked. Its explanation must start with the choice and ": ", and
      // differ from every other choice's explanation.
      for (int item = 0; item < choice->count(); ++item) {
        choice->setCurrentIndex(item);
        const QString text = explanation->text();
        QVERIFY2(text.startsWith(choice->currentText() + ": ") && !seen.contains(text),
                 qPrintable(text));
        seen.append(text);
      }
    }
  }

  // Another program in the middle of a write still lets Setup read; one that keeps readers out
  // leaves the fields empty and disabled, with a line saying why. No built-in value is shown.
  void lockedFileShowsOnlyWhatWasRead_data() {
    QTest::addColumn<bool>("exclusive");
    QTest::newRow("writing") << false;
    QTest::newRow("readers kept out") << true;
  }
  void lockedFileShowsOnlyWhatWasRead() {
    QFETCH(bool, exclusive);
    loomwick::store::saveGlobalSettings(m_rules->path(), {"<BR>", "<H>", "</H>", "home.htm"});
    QVERIFY(m_rules->exec("INSERT INTO GlobalDefs VALUES ('PageNames','full')"));
    // A write lock still lets Setup read, but an exclusive lock does not, and either way the
    // window is not writable and gives one box.
    const auto lock = exclusive ? m_rules->lockExclusively() : m_rules->lockForWriting();
    QVERIFY(lock->isHeld());
    // One box is expected, so the shared capture that would fail cleanup is dropped first.
    m_messages.reset();
    const MessageCapture capture;
    SetupWindow window(m_rules->path());
    QVERIFY(!window.isWritable());
    QCOMPARE(capture.texts().size(), 1);
    auto* endOfLine = child<QLineEdit>(window, "endOfLineBox");
    auto* pageNames = child<QComboBox>(window, "siteOptionPageNames");
    auto* unread = child<QLabel>(window, "settingsUnreadLabel");
    // When nothing could be read, the fields show no built-in default; they are empty, disabled
    // and explained by the unread labels.
    if (exclusive) {
      QVERIFY(endOfLine->text().isEmpty() && !endOfLine->isEnabled());
      QVERIFY(child<QPlainTextEdit>(window, "headerBox")->toPlainText().isEmpty());
      QCOMPARE(pageNames->currentText(), QString());
      QVERIFY(!pageNames->isEnabled());
      QCOMPARE(unread->text(),
               QStringLiteral("Could not be read: the rules database is locked by another "
                              "program."));
      QVERIFY(!unread->isHidden());
      QVERIFY(!child<QLabel>(window, "siteOptionsUnreadLabel")->isHidden());
    } else {
      QCOMPARE(endOfLine->text(), QStringLiteral("<BR>"));
      QCOMPARE(child<QPlainTextEdit>(window, "headerBox")->toPlainText(), QStringLiteral("<H>"));
      QCOMPARE(pageNames->currentText(), QStringLiteral("full"));
      QVERIFY(unread->isHidden());
    }
  }

  // A file of 0 bytes is one question, and nothing can be typed until it is a rules database.
  void emptyFileIsOfferedTheStarterRules_data() {
    QTest::addColumn<int>("answer");
    QTest::newRow("create") << 0;
    QTest::newRow("leave it") << 1;
  }
  // Answer 0 means create and answer 1 means leave it. The capture answers the single question
  // with two choices, and the window is writable only after create.
  void emptyFileIsOfferedTheStarterRules() {
    QFETCH(int, answer);
    const QString path = m_rules->folder() + "/x.mdb";
    QVERIFY(loomwick::ui::testing::writeFile(path, QByteArray()));
    m_messages.reset();
    MessageCapture capture;
    capture.setAnswers({answer});
    {
      SetupWindow window(loomwick::ui::toPath(path));
      window.show();
      QCOMPARE(capture.texts().size(), 1);
      QCOMPARE(capture.texts().front(),
               QStringLiteral("'%1' is empty, not a rules database; create one here?")
                   .arg(QDir::toNativeSeparators(path)));
      QCOMPARE(capture.choices().front().size(), 2);
      QCOMPARE(window.isWritable(), answer == 0);
      QCOMPARE(child<QLineEdit>(window, "endOfLineBox")->isEnabled(), answer == 0);
      QCOMPARE(child<QComboBox>(window, "siteOptionPageNames")->isEnabled(), answer == 0);
      window.close();
    }
    // Closing asks nothing more.
    QCOMPARE(capture.texts().size(), 1);
    if (answer == 0) {
      // Creating fills the file with starter rules that include file types; leaving keeps it at 0
      // bytes.
      QVERIFY(!loomwick::store::loadRules(loomwick::ui::toPath(path)).fileTypes.empty());
    } else {
      QCOMPARE(QFileInfo(path).size(), 0);
    }
  }

  // Closing without a change writes nothing, so another program's lock costs nothing; a change
  // that cannot be stored keeps Setup open with it until it is stored or given up.
  void failedStoreKeepsSetupOpen() {
    {
      // No change is made, so the close writes nothing and takes no box, even though the file is
      // locked.
      SetupWindow window(m_rules->path());
      window.show();
      const auto lock = m_rules->lockExclusively();
      QVERIFY(lock->isHeld());
      window.close();
      QVERIFY(!window.isVisible());
    }
    QCOMPARE(m_messages->texts(), QStringList{});

    m_messages.reset();
    MessageCapture capture;
    SetupWindow window(m_rules->path());
    window.show();
    child<QLineEdit>(window, "endOfLineBox")->setText("<BR>");
    auto lock = m_rules->lockExclusively();
    QVERIFY(lock->isHeld());
    capture.setAnswers({0, 1});  // Retry, then Cancel
    window.close();
    // The store failed, Retry failed again under the same lock, and Cancel was chosen on the
    // second box; the window stays open with the typed text.
    QVERIFY(window.isVisible());
    QCOMPARE(capture.texts().size(), 2);
    QVERIFY2(capture.texts().front().startsWith("Setup could not store your changes"),
             qPrintable(capture.texts().front()));
    QCOMPARE(capture.choices().front(), (QStringList{"&Retry", "&Cancel", "&Discard changes"}));
    QCOMPARE(child<QLineEdit>(window, "endOfLineBox")->text(), QStringLiteral("<BR>"));

    // Once the lock is gone, a close stores "<BR>" with no further box.
    lock.reset();
    window.close();
    QVERIFY(!window.isVisible());
    QCOMPARE(capture.texts().size(), 2);
    QCOMPARE(loomwick::store::readGlobalSettings(m_rules->path()).endOfLine, std::string("<BR>"));
  }

  void everyTextFits() {
    SetupWindow window(m_rules->path());
    window.show();
    // Joined into one string, so a failure prints the names of the texts that do not fit.
    QCOMPARE(loomwick::ui::testing::textsThatDoNotFit(window).join(u','), QString());
  }

  // A text file with a rules file's name gives one box, and its details say it is neither SQLite
  // nor TOML. The window is not writable, and the file's bytes are left as they were.
  void fileThatIsNoDatabaseIsReportedOnce() {
    const std::filesystem::path notes = m_rules->path().parent_path() / "notes.mdb";
    QVERIFY(loomwick::ui::testing::writeFile(
        loomwick::ui::fromPath(notes), QByteArray("These are notes, not rules.\n").repeated(200)));
    QStringList reported;
    QStringList details;
    {
      const MessageCapture capture;
      SetupWindow window(notes);
      window.show();
      QVERIFY(!window.isWritable());
      window.close();
      reported = capture.texts();
      details = capture.details();
    }
    QCOMPARE(reported.size(), 1);
    QVERIFY2(reported.front().startsWith(QStringLiteral("The rules file '%1' cannot be read")
                                             .arg(QDir::toNativeSeparators(notes.c_str()))),
             qPrintable(reported.front()));
    QVERIFY2(details.front().contains(QStringLiteral("neither an SQLite rules database nor TOML")),
             qPrintable(details.front()));
    QCOMPARE(loomwick::ui::testing::readFile(loomwick::ui::fromPath(notes)),
             QByteArray("These are notes, not rules.\n").repeated(200));
  }

  // Rules kept as TOML text, under any name: shown whole and read-only, since storing a change
  // would write the text anew without the user's comments; a note says how to change them.
  void rulesTextIsShownReadOnlyWithANote_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("named as text") << "site.toml";
    QTest::newRow("named as a database") << "loomwick.mdb";
  }
  void rulesTextIsShownReadOnlyWithANote() {
    QFETCH(QString, name);
    QVERIFY(m_rules->exec("INSERT INTO Groups VALUES ('TXT','<UL>','</UL>')"));
    loomwick::store::saveGlobalSettings(m_rules->path(), {"<BR>", "<HTML>", "</HTML>", "i.htm"});
    loomwick::store::saveSiteOptions(m_rules->path(), {{"Layout", "keep"}});
    // A "text" subfolder holds only the TOML file, so any file made beside it on close would show
    // up in the folder listing.
    const QString file = QDir(m_rules->folder()).filePath(QStringLiteral("text/") + name);
    QVERIFY(QDir(m_rules->folder()).mkdir(QStringLiteral("text")));
    // A hand-written comment line leads the exported rules, the kind of text a store of the rules
    // would not keep.
    const QByteArray text =
        "# kept by hand\n" +
        QByteArray::fromStdString(loomwick::store::exportedRulesToml(m_rules->path()));
    QVERIFY(loomwick::ui::testing::writeFile(file, text));

    SetupWindow window(loomwick::ui::toPath(file));
    window.show();

    QVERIFY(!window.isWritable());
    auto* groups = child<QTableView>(window, "groupsGrid");
    QCOMPARE(groups->model()->rowCount(), 1);
    QCOMPARE(groups->model()->index(0, 1).data().toString(), QStringLiteral("<UL>"));
    QCOMPARE(child<QLineEdit>(window, "endOfLineBox")->text(), QStringLiteral("<BR>"));
    QCOMPARE(child<QComboBox>(window, "siteOptionLayout")->currentText(), QStringLiteral("keep"));
    auto* note = child<QLabel>(window, "rulesTextNote");
    QVERIFY(note->isVisible());
    QVERIFY2(note->text().contains(QStringLiteral("text editor")), qPrintable(note->text()));
    // The note names the command that turns this file into a database, with the file's path in
    // native form.
    QVERIFY2(note->text().contains(QStringLiteral("loomwick-cli --import-rules '%1' DATABASE")
                                       .arg(QDir::toNativeSeparators(file))),
             qPrintable(note->text()));
    // The note lies wholly inside the window, not cut off at its edge.
    QVERIFY(window.rect().contains(note->geometry()));
    QCOMPARE(loomwick::ui::testing::textsThatDoNotFit(window).join(u','), QString());
    // No control that edits is active.
    QStringList editable;
    for (auto* box : window.findChildren<QLineEdit*>()) {
      if (box->isEnabled() && !box->isReadOnly()) editable << box->objectName();
    }
    for (auto* box : window.findChildren<QPlainTextEdit*>()) {
      if (box->isEnabled() && !box->isReadOnly()) editable << box->objectName();
    }
    for (auto* choice : window.findChildren<QComboBox*>()) {
      if (choice->isEnabled()) editable << choice->objectName();
    }
    // A grid counts as editable if it has any edit trigger, or any enabled action such as one that
    // deletes rows.
    for (auto* grid : window.findChildren<QTableView*>()) {
      if (grid->editTriggers() != QAbstractItemView::NoEditTriggers) editable << grid->objectName();
      for (const QAction* action : grid->actions()) {
        if (action->isEnabled()) editable << action->objectName();
      }
    }
    if (child<QPushButton>(window, "constraintFormButton")->isEnabled()) {
      editable << QStringLiteral("constraintFormButton");
    }
    QCOMPARE(editable, QStringList());
    QVERIFY(!groups->model()->setData(groups->model()->index(0, 1), QStringLiteral("<OL>")));
    child<QLineEdit>(window, "endOfLineBox")->setText(QStringLiteral("typed"));
    window.close();
    // The file keeps its exact bytes, and the folder gains no other file.
    QCOMPARE(loomwick::ui::testing::readFile(file), text);
    QCOMPARE(QDir(m_rules->folder() + QStringLiteral("/text")).entryList(QDir::Files),
             QStringList{name});
  }

  // A constraint added to the database after the window was built does not appear in it. The grid
  // still shows only its empty row, and the next window shows the added row and the empty row.
  void constraintAddedMeanwhileShowsAtNextOpening() {
    auto first = std::make_unique<SetupWindow>(m_rules->path());
    loomwick::store::addConstraint(
        m_rules->path(),
        {"x", "y", loomwick::engine::ConstraintKind::SearchAndReplace, " ", " ", false, "TXT"});
    QCOMPARE(child<QTableView>(*first, "constraintsGrid")->model()->rowCount(), 1);
    first->close();
    first.reset();
    SetupWindow second(m_rules->path());
    QCOMPARE(child<QTableView>(second, "constraintsGrid")->model()->rowCount(), 2);
  }

 private:
  // A new rules database made by init for each slot.
  std::unique_ptr<RulesFile> m_rules;
  // Checked and dropped by cleanup; a slot that expects boxes resets it and uses its own capture.
  std::unique_ptr<MessageCapture> m_messages;
};

QTEST_MAIN(SetupWindowTest)
#include "tst_setup_window.moc"
