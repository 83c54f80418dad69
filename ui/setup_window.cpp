#include "setup_window.h"

#include <QAction>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlTableModel>
#include <QTabWidget>
#include <QTableView>
#include <QUrl>
#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include "artwork.h"
#include "constraint_form.h"
#include "geometry.h"
#include "grid_model.h"
#include "loomwick/store/rules_database.h"
#include "loomwick/store/schema.h"
#include "messages.h"
#include "qt_text.h"
#include "rules_table_model.h"

namespace loomwick::ui {
namespace {

struct LabelText {
  int tab;
  int number;
  int left;
  int top;
  int width;
  int height;
  Qt::Alignment alignment;
  const char* text;
};

// Places and sizes in twips inside the tab's page.
constexpr LabelText kLabels[] = {
    {0,
     0,
     960,
     420,
     6615,
     615,
     Qt::AlignLeft,
     "Loomwick is a specialized text processor designed to compile text files with varying formats "
     "into a homogenus web site.  If you can export your source material to text and can define "
     "some simple unchanging rules about these files, Loomwick can make a site for you."},
    {0,
     1,
     120,
     1140,
     7455,
     495,
     Qt::AlignLeft,
     "Loomwick requires a set of rules to be defined for the files it will encounter.  In these "
     "dialogs you can configure rules for your files that will define appearance, categorization "
     "and indexing order."},
    {0,
     2,
     120,
     1620,
     7455,
     615,
     Qt::AlignLeft,
     "Loomwick requires a good knowledge of HTML to properly produce your pages.  You will be "
     "required to insert the necessary code for headers, page colors and backgrounds, etc... as "
     "well as identify the line number in the text file that will be used as the page title and "
     "its corresponding index page tag."},
    {0,
     30,
     120,
     2340,
     7455,
     1095,
     Qt::AlignLeft,
     "While we have made every effort to ensure that Loomwick is as easy to use as possible, the "
     "very nature of this program demands that the user have a good working knowledge of HTML and "
     "that the documentation be reviewed to understand the processing involved.  This is not a "
     "beginner-level program to figure everything out for you.  This is a high level tool to allow "
     "experienced HTML authors a way to automate procedures they might otherwise be forced to do "
     "manually.  "},
    {0,
     31,
     120,
     3420,
     7455,
     1095,
     Qt::AlignLeft,
     "You may wish to stop now and review the included documentation to see if Loomwick will "
     "fulfil your expectations.  This is a niche tool for experienced users; not a GUI layout "
     "program or a generic \"paste a header on a text file\" setup.  Loomwick demands time spent "
     "in planning the processes that will be applied and the indentifying characteristics of the "
     "files to be processed, and a review of the documentation before using or configuring "
     "Loomwick will be well worth your time."},
    {1,
     3,
     120,
     240,
     7455,
     855,
     Qt::AlignLeft,
     "The File Types table defines how files with a particular extension will be treated during "
     "the text parsing process.  The special filetype GEN is a generic file: if you leave a "
     "constraint for another filetype blank and the GEN filetype has data in this field, this data "
     "will be used.  This allows you to apply a generic format for all filetypes and only specify "
     "specific changes to this format for individual filetypes."},
    {1, 4, 120, 1200, 7455, 255, Qt::AlignLeft, "Explanation of fields in table:"},
    {1, 7, 120, 1560, 1095, 240, Qt::AlignRight, "Identifier:"},
    {1,
     5,
     1440,
     1560,
     6135,
     240,
     Qt::AlignLeft,
     "the three letter extension of the filetype that appears after the . in the file's DOS name"},
    {1, 6, 120, 1800, 1095, 240, Qt::AlignRight, "Description:"},
    {1,
     12,
     1440,
     1800,
     6135,
     240,
     Qt::AlignLeft,
     "an arbitrary text description for documentation purposes only - not used in parsing"},
    {1, 9, 120, 2040, 1095, 240, Qt::AlignRight, "Title Line:"},
    {1,
     13,
     1440,
     2040,
     6135,
     240,
     Qt::AlignLeft,
     "the line # in the file that contains the text to be used as the page title"},
    {1, 8, 120, 2280, 1095, 240, Qt::AlignRight, "End of Line:"},
    {1,
     14,
     1440,
     2280,
     6135,
     240,
     Qt::AlignLeft,
     "the HTML code to be applied after a hard line break"},
    {1, 11, 120, 2520, 1095, 240, Qt::AlignRight, "Begin Section:"},
    {1,
     15,
     1440,
     2520,
     6135,
     240,
     Qt::AlignLeft,
     "the HTML code to be applied before the text begins on this individual page"},
    {1, 10, 120, 2760, 1095, 240, Qt::AlignRight, "End Section:"},
    {1,
     16,
     1440,
     2760,
     6135,
     240,
     Qt::AlignLeft,
     "the HTML code to be applied after the text ends on this individual page"},
    {1, 17, 120, 3000, 1095, 240, Qt::AlignRight, "Group ID:"},
    {1,
     18,
     1440,
     3000,
     6135,
     240,
     Qt::AlignLeft,
     "indicates the file group (next section) this filetype belongs to"},
    {2,
     19,
     240,
     300,
     7335,
     615,
     Qt::AlignLeft,
     "The file types you defined on the previous page can be organized into groups on the index "
     "page.  This table defines group names and parameters for each.  Groups are only used when "
     "creating the overall index page."},
    {2,
     27,
     240,
     1020,
     7335,
     615,
     Qt::AlignLeft,
     "In general, groups are really just there for organization.  If your filetypes do not need to "
     "be identified in groups, use the GEN generic group tag for the index page and do not assign "
     "further groups to individual file types."},
    {2, 26, 240, 1740, 7455, 255, Qt::AlignLeft, "Explanation of fields in table:"},
    {2, 23, 240, 2100, 1095, 240, Qt::AlignRight, "Group ID:"},
    {2,
     25,
     1560,
     2100,
     6015,
     240,
     Qt::AlignLeft,
     "a three letter internal identifier, arbitrary but must be unique"},
    {2, 24, 240, 2340, 1095, 240, Qt::AlignRight, "Header:"},
    {2,
     21,
     1560,
     2340,
     6015,
     240,
     Qt::AlignLeft,
     "the HTML code to be used before this section begins on the index page"},
    {2, 22, 240, 2580, 1095, 240, Qt::AlignRight, "Footer:"},
    {2,
     20,
     1560,
     2580,
     6015,
     240,
     Qt::AlignLeft,
     "the HTML code to be used after this section ends on the index page"},
    {3,
     28,
     120,
     30,
     7335,
     975,
     Qt::AlignLeft,
     "Constraint definitions are the most difficult part of the setup process.  A constraint is a "
     "rule that will be applied to the text of the documents being parsed to transform it into "
     "suitable web material.  You may wish to use constraints to replace characters from other "
     "operating systems that do not translate well to HTML documents, to remove or replace "
     "unnecessary text, to translate formatting codes from non HTML editing systems, etc...  "},
    {3,
     29,
     120,
     1110,
     7335,
     975,
     Qt::AlignLeft,
     "Loomwick provides two interfaces for defining constraints;  this table and the Constraint "
     "Form.  This table is provided to give the experienced Loomwick user a speedy method of entry "
     "as well as an avenue to delete unnecessary constraints.  For beginners, the Constraint Form "
     "is the way to go until you learn more about the program.  Once you have had time to become "
     "familiar with the program, read the included documentation to learn how to quickly enter "
     "constraints in the table below."},
    {4, 32, 120, 240, 7455, 255, Qt::AlignLeft, "The following global settings must be defined:"},
    {4,
     33,
     240,
     720,
     7335,
     255,
     Qt::AlignLeft,
     "End of Line Tag:  the default tag to be applied when the program encounters a carriage "
     "return"},
    {4,
     34,
     240,
     1320,
     7335,
     255,
     Qt::AlignLeft,
     "Header:  the generic header data that will be applied to every HTML page in the application"},
    {4,
     35,
     240,
     2520,
     7335,
     255,
     Qt::AlignLeft,
     "Footer:  the generic footer data that will be applied to every HTML page in the application"},
    {4,
     36,
     240,
     3720,
     7335,
     255,
     Qt::AlignLeft,
     "Index page filename:  the name that will be assigned to the index page for all documents"},
};

constexpr const char* kAboutText =
    "Loomwick was designed to be the most flexible text parser I could imagine while still making "
    "its features worthwhile and optimizable for the automatic production of WWW documents.  "
    "Loomwick will continue to grow in scope and functionality with the helpful comments of users "
    "like yourself and the inevitable expanding of the HTML document format.  It has been a "
    "tremendous boon to me personally and I am quite proud of its results.";

// Multi-line boxes show line breaks as "\n"; a typed break is stored as CR LF, as pages end lines.
QString shownLines(const QString& stored) {
  QString shown = stored;
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return shown;
}

QString storedLines(const QPlainTextEdit& box, const QString& loaded) {
  const QString typed = box.toPlainText();
  if (typed == shownLines(loaded)) {
    return loaded;
  }
  QString stored = typed;
  stored.replace(u'\n', QStringLiteral("\r\n"));
  return stored;
}

int nextConnectionNumber() {
  static int number = 0;
  return ++number;
}

}  // namespace

SetupWindow::SetupWindow(std::filesystem::path rulesPath, QWidget* parent)
    : QDialog(parent),
      m_rulesPath(std::move(rulesPath)),
      m_connectionName(QStringLiteral("loomwick-setup-%1").arg(nextConnectionNumber())) {
  setObjectName(QStringLiteral("Setup"));
  setWindowTitle(QStringLiteral("Loomwick Setup"));
  makeFixedDialog(*this, 8055, 5370);
  buildPages();
  fitAllText(*this);
  centerOnScreen(*this);
  loadSetup();
}

SetupWindow::~SetupWindow() {
  // The models hold the connection; it can only be removed once they are gone.
  for (Grid& grid : m_grids) {
    if (grid.view != nullptr) {
      grid.view->setModel(nullptr);
    }
    delete grid.rows;
    delete grid.table;
    grid = {};
  }
  QSqlDatabase::removeDatabase(m_connectionName);
}

void SetupWindow::buildPages() {
  auto* tabs = new QTabWidget(this);
  tabs->setObjectName(QStringLiteral("SSTab1"));
  tabs->setGeometry(rectFromTwips(120, 120, 7815, 5055));
  const std::array<const char*, 6> captions{
      "About Setup", "File Types", "File Groups", "Constraints", "Global Settings", "About ..."};
  std::array<QWidget*, 6> pages{};
  for (std::size_t i = 0; i < pages.size(); ++i) {
    pages[i] = new QWidget(tabs);
    pages[i]->setObjectName(QStringLiteral("SSTab1_%1").arg(i));
    tabs->addTab(pages[i], QString::fromLatin1(captions[i]));
  }

  for (const LabelText& text : kLabels) {
    auto* label =
        new QLabel(QString::fromLatin1(text.text), pages[static_cast<std::size_t>(text.tab)]);
    label->setObjectName(QStringLiteral("Label1_%1").arg(text.number));
    label->setGeometry(rectFromTwips(text.left, text.top, text.width, text.height));
    label->setAlignment(text.alignment | Qt::AlignTop);
    label->setWordWrap(true);
  }

  addPicture(pages[0], QStringLiteral("Image1"), kEmblem, rectFromTwips(120, 180, 645, 825), false);

  m_grids[0] =
      makeGrid(pages[1], 1, store::schema::kFileTypes, rectFromTwips(240, 3360, 7335, 1215));
  m_grids[1] = makeGrid(pages[2], 2, store::schema::kGroups, rectFromTwips(240, 3000, 7335, 1575));

  auto* constraintForm = new QPushButton(QStringLiteral("Constraint Form"), pages[3]);
  constraintForm->setObjectName(QStringLiteral("Command1"));
  constraintForm->setGeometry(rectFromTwips(5880, 2430, 1695, 375));
  constraintForm->setAutoDefault(false);
  connect(constraintForm, &QPushButton::clicked, this, [this] {
    ConstraintForm form(m_rulesPath, this);
    form.exec();
  });
  m_grids[2] =
      makeGrid(pages[3], 3, store::schema::kConstraints, rectFromTwips(240, 2910, 7335, 1335));

  m_endOfLine = new QLineEdit(QStringLiteral("<P>"), pages[4]);
  m_endOfLine->setObjectName(QStringLiteral("Text1_0"));
  m_endOfLine->setGeometry(rectFromTwips(240, 960, 7335, 285));
  m_header = new QPlainTextEdit(QStringLiteral("<HTML><BODY>"), pages[4]);
  m_header->setObjectName(QStringLiteral("Text1_1"));
  m_header->setGeometry(rectFromTwips(240, 1560, 7335, 855));
  m_header->setTabChangesFocus(true);
  m_footer = new QPlainTextEdit(QStringLiteral("</BODY></HTML>"), pages[4]);
  m_footer->setObjectName(QStringLiteral("Text1_2"));
  m_footer->setGeometry(rectFromTwips(240, 2760, 7335, 855));
  m_footer->setTabChangesFocus(true);
  m_indexPageName = new QLineEdit(QStringLiteral("index.html"), pages[4]);
  m_indexPageName->setObjectName(QStringLiteral("Text1_3"));
  m_indexPageName->setGeometry(rectFromTwips(240, 3960, 7335, 285));
  setTabOrder(m_endOfLine, m_header);
  setTabOrder(m_header, m_footer);
  setTabOrder(m_footer, m_indexPageName);

  addPicture(
      pages[5], QStringLiteral("Image2"), kBanner, rectFromTwips(120, 120, 3165, 1860), true);
  auto* about = new QGroupBox(QStringLiteral("About Loomwick:"), pages[5]);
  about->setObjectName(QStringLiteral("Frame1"));
  about->setGeometry(rectFromTwips(240, 3000, 7335, 1335));
  auto* aboutText = new QLabel(QString::fromLatin1(kAboutText), about);
  aboutText->setObjectName(QStringLiteral("Label1_40"));
  aboutText->setGeometry(rectFromTwips(120, 240, 7095, 975));
  aboutText->setWordWrap(true);
  aboutText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QPalette blue = aboutText->palette();
  blue.setColor(QPalette::WindowText, QColor(0, 0, 255));
  aboutText->setPalette(blue);

  tabs->setCurrentIndex(5);
}

SetupWindow::Grid SetupWindow::makeGrid(QWidget* page, int number, std::string_view tableName,
                                        QRect place) {
  if (!QSqlDatabase::contains(m_connectionName)) {
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    // As a URI in mode "rw", so that a missing file is reported instead of created empty.
    database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI"));
    QUrl location = QUrl::fromLocalFile(fromPath(m_rulesPath));
    location.setQuery(QStringLiteral("mode=rw"));
    database.setDatabaseName(location.toString());
    // Open before the tables are named: a table model reads its fields from the open file.
    database.open();
  }

  Grid grid;
  grid.table = new RulesTableModel(nullptr, QSqlDatabase::database(m_connectionName, false));
  grid.table->setObjectName(QStringLiteral("Data%1").arg(number));
  grid.table->setTable(toQString(tableName));
  grid.table->setEditStrategy(QSqlTableModel::OnRowChange);
  grid.rows = new AppendRowModel;
  grid.rows->setSourceModel(grid.table);

  grid.view = new QTableView(page);
  grid.view->setObjectName(QStringLiteral("DBGrid%1").arg(number));
  grid.view->setGeometry(place);
  grid.view->setModel(grid.rows);
  grid.view->verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  grid.view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  grid.view->setContextMenuPolicy(Qt::ActionsContextMenu);

  auto* remove = new QAction(QStringLiteral("&Delete Row"), grid.view);
  remove->setObjectName(QStringLiteral("DeleteRow%1").arg(number));
  remove->setShortcut(QKeySequence::Delete);
  remove->setShortcutContext(Qt::WidgetShortcut);
  grid.view->addAction(remove);
  connect(remove, &QAction::triggered, this, [this, grid] { deleteSelectedRows(grid); });

  // Leaving a row stores it, whether or not a cell editor was open.
  QSqlTableModel* table = grid.table;
  connect(
      grid.view->selectionModel(), &QItemSelectionModel::currentRowChanged, table, [this, table] {
        QMetaObject::invokeMethod(
            table,
            [this, table] {
              if (!table->submit()) {
                reportTableError(*table);
              }
            },
            Qt::QueuedConnection);
      });
  return grid;
}

void SetupWindow::loadSetup() {
  const QSqlDatabase database = QSqlDatabase::database(m_connectionName, false);
  if (!database.isOpen()) {
    showMessage(this, database.lastError().text());
  } else {
    for (const Grid& grid : m_grids) {
      if (!grid.table->select()) {
        reportTableError(*grid.table);
        continue;
      }
      // Read to the end, so that no open read holds the file while others write to it.
      while (grid.table->canFetchMore()) {
        grid.table->fetchMore();
      }
    }
  }

  try {
    const engine::Settings settings = store::readGlobalSettings(m_rulesPath);
    m_endOfLine->setText(toQString(settings.endOfLine));
    m_loadedHeader = toQString(settings.header);
    m_header->setPlainText(shownLines(m_loadedHeader));
    m_loadedFooter = toQString(settings.footer);
    m_footer->setPlainText(shownLines(m_loadedFooter));
    m_indexPageName->setText(toQString(settings.indexPageName));
    m_settingsLoaded = true;
  } catch (const std::exception& e) {
    showMessage(this, toQString(e.what()));
  }
}

void SetupWindow::saveGlobalSettings() {
  // Settings that could not be read are not overwritten with the boxes' initial texts.
  if (!m_settingsLoaded) {
    return;
  }
  engine::Settings settings;
  settings.endOfLine = toStdString(m_endOfLine->text());
  settings.header = toStdString(storedLines(*m_header, m_loadedHeader));
  settings.footer = toStdString(storedLines(*m_footer, m_loadedFooter));
  settings.indexPageName = toStdString(m_indexPageName->text());
  try {
    store::saveGlobalSettings(m_rulesPath, settings);
  } catch (const std::exception& e) {
    showMessage(this, toQString(e.what()));
  }
}

void SetupWindow::storePendingRows() {
  for (const Grid& grid : m_grids) {
    // Leaving the current cell commits an open cell editor into the model first.
    grid.view->setCurrentIndex({});
    if (grid.table->isDirty() && !grid.table->submitAll()) {
      reportTableError(*grid.table);
    }
  }
}

void SetupWindow::done(int result) {
  if (!m_closing) {
    m_closing = true;
    storePendingRows();
    saveGlobalSettings();
  }
  QDialog::done(result);
}

void SetupWindow::deleteSelectedRows(const Grid& grid) {
  std::set<int> rows;
  for (const QModelIndex& index : grid.view->selectionModel()->selectedIndexes()) {
    if (!grid.rows->isNewRow(index)) {
      rows.insert(index.row());
    }
  }
  if (rows.empty()) {
    return;
  }
  // A row is deleted at once only when no other row has a change waiting.
  if (!grid.table->submitAll()) {
    reportTableError(*grid.table);
    return;
  }
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    if (!grid.table->removeRow(*row)) {
      reportTableError(*grid.table);
      break;
    }
  }
  if (!grid.table->select()) {
    reportTableError(*grid.table);
  }
  while (grid.table->canFetchMore()) {
    grid.table->fetchMore();
  }
}

void SetupWindow::reportTableError(const QSqlTableModel& table) {
  showMessage(this, table.lastError().text());
}

}  // namespace loomwick::ui
