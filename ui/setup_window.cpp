/*
 * A Setup dialog for a rules file, with grids for file types, groups and constraints, boxes for
 * the global settings, a page of site options, fixed help labels and an about page. The
 * constructor opens a private, numbered SQLite connection, builds the pages and their grid models
 * on it, and then loads everything. Any access other than ReadWrite shows the window read-only.
 * Rules text is read from a temporary database imported from the text file. Grid edits are stored
 * row by row as the current row changes. Settings and site options are compared with the values
 * loaded and written only when changed, when done() closes the window; done() retries until every
 * store succeeds or the user discards or cancels. Values the file could not provide are never
 * written back.
 */
#include "setup_window.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlTableModel>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include "artwork.h"
#include "constraint_form.h"
#include "geometry.h"
#include "grid_model.h"
#include "loomwick/engine/site_option_table.h"
#include "loomwick/store/rules_database.h"
#include "loomwick/store/rules_file.h"
#include "loomwick/store/rules_toml.h"
#include "loomwick/store/schema.h"
#include "loomwick/store/site_options_store.h"
#include "messages.h"
#include "preview_dialog.h"
#include "qt_text.h"
#include "rules_table_model.h"

namespace loomwick::ui {
namespace {

// One fixed help label: the tab it sits on (an index into the pages), the number that names it
// "Label1_N", its place and its alignment.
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

// Returns the loaded text itself while the box still shows it, so an untouched value keeps the
// line ends it was stored with. Loaded "a\r\nb\nc" is shown as "a\nb\nc". Left alone, it is stored
// as loaded; edited to "a\nb\nd", it becomes "a\r\nb\r\nd".
QString storedLines(const QPlainTextEdit& box, const QString& loaded) {
  const QString typed = box.toPlainText();
  if (typed == shownLines(loaded)) {
    return loaded;
  }
  QString stored = typed;
  stored.replace(u'\n', QStringLiteral("\r\n"));
  return stored;
}

// Each window gets its own connection name, such as "loomwick-setup-1" and then
// "loomwick-setup-2", so one Setup window never uses or removes another's connection.
int nextConnectionNumber() {
  static int number = 0;
  return ++number;
}

// SQLite's primary result code, from the (possibly extended) code Qt reports.
int primaryCode(const QSqlError& error) { return error.nativeErrorCode().toInt() & 0xff; }

// Only primary codes are compared: an extended code of 261 gives 261 & 0xff = 5, busy. With no
// native code at all, toInt gives 0, which matches none of these.
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteReadOnly = 8;

// The file and its folder (where SQLite keeps its journal) must both be writable.
bool canWrite(const std::filesystem::path& file) {
  // A missing file is not writable, so it counts as read-only.
  const QFileInfo info(fromPath(file));
  return info.isWritable() && QFileInfo(info.absolutePath()).isWritable();
}

// The captions, the page object names and the tab field of kLabels all use the same index. Global
// settings are tab 4, which buildPages also uses by number.
constexpr std::array<const char*, 7> kTabCaptions{"About Setup",
                                                  "File Types",
                                                  "File Groups",
                                                  "Constraints",
                                                  "Global Settings",
                                                  "Site Options",
                                                  "About ..."};
constexpr std::array<const char*, 7> kPageNames{"aboutSetupPage",
                                                "fileTypesPage",
                                                "groupsPage",
                                                "constraintsPage",
                                                "globalSettingsPage",
                                                "siteOptionsPage",
                                                "aboutPage"};
constexpr std::size_t kSiteOptionsTab = 5;
constexpr std::size_t kAboutTab = 6;

// Shows the stored value of a site option, also one the option does not list, so that it is kept.
void showSiteOption(QWidget* editor, const QString& value) {
  // A non-editable combo box selects only a text it lists. An unlisted stored value is therefore
  // added first; otherwise the box would keep its first value and the stored one would not be
  // seen.
  if (auto* choice = qobject_cast<QComboBox*>(editor)) {
    if (choice->findText(value) < 0) {
      choice->addItem(value);
    }
    choice->setCurrentText(value);
  } else if (auto* text = qobject_cast<QLineEdit*>(editor)) {
    text->setText(value);
  }
}

// Editors are built only as combo boxes or line edits, so anything that is not a combo box is the
// line edit.
QString siteOptionValue(const QWidget* editor) {
  if (const auto* choice = qobject_cast<const QComboBox*>(editor)) {
    return choice->currentText();
  }
  return qobject_cast<const QLineEdit*>(editor)->text();
}

// The Site Options tab's words. The tab has a row for every option the engine lists; an option
// missing here still gets one, captioned by its ID (a test checks that none is missing).
struct SiteOptionWords {
  std::string_view id;
  const char* caption;  // with its access key
};
constexpr SiteOptionWords kSiteOptionWords[] = {
    {"PageNames", "&Page names:"},
    {"EscapeText", "&Escape text:"},
    {"Layout", "La&yout:"},
    {"InputEncoding", "&Input encoding:"},
    {"TitleTemplate", "&Title line:"},
    {"IndexEntry", "Index e&ntry:"},
    {"IndexSort", "Index s&ort:"},
    {"Subfolders", "S&ubfolders:"},
    {"Binary", "&Binary files:"},
    {"Placeholders", "Place&holders:"},
    {"LineEnds", "&Line ends:"},
    {"MarkdownTypes", "&Markdown types:"},
    {"Autolink", "&Automatic links:"},
};

// What each listed value does; an option that takes any text is explained by the engine's words.
struct SiteOptionValueWords {
  std::string_view id;
  std::string_view value;
  const char* text;
};
constexpr SiteOptionValueWords kSiteOptionValueWords[] = {
    {"PageNames",
     "short",
     "pages are named \"lw\", up to six letters of the file's name and .htm; files whose names "
     "begin alike share one page"},
    {"EscapeText", "no", "the text is taken as HTML: & < > in it stay as they are"},
    {"Layout", "compact", "lines lose the spaces at their ends and blank lines are left out"},
    {"InputEncoding", "bytes", "input bytes are written to the pages unchanged"},
    {"InputEncoding", "utf-8", "input must be UTF-8; a line that is not is reported"},
    {"InputEncoding", "windows-1252", "input is decoded from Windows-1252 into UTF-8"},
    {"InputEncoding", "latin-1", "input is decoded from Latin-1 (ISO 8859-1) into UTF-8"},
    {"InputEncoding",
     "auto",
     "a file that is valid UTF-8 is taken as it is; any other is decoded from Windows-1252"},
    {"IndexSort", "page", "within a group, entries are sorted by page name"},
    {"Subfolders", "skip", "only the files of the input folder itself are read"},
    {"Binary", "convert", "binary files are converted like text files"},
    {"Binary", "skip", "binary files (a NUL byte early on) are left out"},
    {"Binary", "copy", "binary files (a NUL byte early on) are copied as they are"},
    {"Placeholders", "no", "headers and footers are written as they are"},
    {"LineEnds", "crlf", "every line written ends with CR LF"},
    {"Autolink", "no", "URLs in text pages stay plain text"},
};

// An option with no words here is captioned by its ID and a colon, with no access key.
QString siteOptionCaption(std::string_view id) {
  for (const SiteOptionWords& words : kSiteOptionWords) {
    if (words.id == id) {
      return QString::fromLatin1(words.caption);
    }
  }
  return toQString(id) + u':';
}

// The engine's explanation reads "value: what it does" for the value that is not the default.
QString siteOptionValueText(const engine::SiteOptionInfo& option, std::string_view value) {
  // The local table is tried first. Otherwise the prefix "value: " is cut from the engine's
  // explanation when the explanation begins with it, and the whole explanation is returned when it
  // does not.
  for (const SiteOptionValueWords& words : kSiteOptionValueWords) {
    if (words.id == option.id && words.value == value) {
      return QString::fromLatin1(words.text);
    }
  }
  const std::string_view explanation = option.explanation;
  const std::string prefix = std::string(value) + ": ";
  if (explanation.starts_with(prefix)) {
    return toQString(explanation.substr(prefix.size()));
  }
  return toQString(explanation);
}

// The value is tried on a throwaway SiteOptions through the engine's own setter, so the window
// judges a value exactly as that setter does; any exception means the value is invalid.
bool isValidSiteOption(std::string_view id, const QString& value) {
  engine::SiteOptions options;
  try {
    engine::setSiteOption(options, id, toStdString(value));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// The line under an option: what its value does, or why a run refuses it.
QString siteOptionExplanation(std::string_view id, const QString& value) {
  // An unknown ID gets no line, and a free-text option always gets the engine's explanation. A
  // listed option is checked for validity before its words are looked up.
  const engine::SiteOptionInfo* option = engine::findSiteOption(id);
  if (option == nullptr) {
    return {};
  }
  if (option->values.empty()) {
    return toQString(option->explanation);
  }
  if (!isValidSiteOption(id, value)) {
    QStringList values;
    for (const std::string_view allowed : option->values) {
      values.append(toQString(allowed));
    }
    return QStringLiteral(
               "\"%1\" is not a value of this option: a run stops with an error "
               "until you choose one of %2.")
        .arg(value, values.join(QStringLiteral(", ")));
  }
  // An empty valid value is explained by the default value. Any other is lowered, so a value typed
  // as "UTF-8" finds the "utf-8" words if the setter accepted it.
  const QString chosen = value.isEmpty() ? toQString(option->defaultValue) : value.toLower();
  return chosen + QStringLiteral(": ") + siteOptionValueText(*option, toStdString(chosen));
}

void setInvalidLook(QWidget* editor, bool invalid) {
  if (!invalid) {
    // A default palette undoes the red look.
    editor->setPalette(QPalette());
    return;
  }
  QPalette palette = editor->palette();
  // Both roles are set, since a line edit draws its text with Text and a combo box with
  // ButtonText.
  for (const QPalette::ColorRole role : {QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(role, QColor(192, 0, 0));
  }
  editor->setPalette(palette);
}

}  // namespace

// The order matters: openDatabase sets the access that loadSetup reads, the pages must exist
// before they are filled, and the text note is placed under the tabs that buildPages made.
SetupWindow::SetupWindow(std::filesystem::path rulesPath, QWidget* parent)
    : QDialog(parent),
      m_rulesPath(std::move(rulesPath)),
      m_connectionName(QStringLiteral("loomwick-setup-%1").arg(nextConnectionNumber())) {
  setObjectName(QStringLiteral("setupWindow"));
  setWindowTitle(QStringLiteral("Loomwick Setup"));
  const Layout layout = makeFixedDialog(*this, 8055, 5370);
  // The grids' models are made on the connection, so it comes first.
  openDatabase();
  buildPages(layout);
  loadSetup();
  // Only rules text gets this note; the other states were reported by a box in openDatabase.
  if (m_access == Access::Text) {
    showTextNote(layout);
  }
  centerOnScreen(*this);
}

SetupWindow::~SetupWindow() {
  // The models hold the connection; it can only be removed once they are gone.
  for (Grid& grid : m_grids) {
    if (grid.view != nullptr) {
      // The view lets go of its model first, then the proxy is deleted before the table it views.
      // The models were made without a parent, so nothing else deletes them.
      grid.view->setModel(nullptr);
    }
    delete grid.rows;
    delete grid.table;
    grid = {};
  }
  QSqlDatabase::removeDatabase(m_connectionName);
}

void SetupWindow::buildPages(const Layout& layout) {
  std::vector<QWidget*> pages;
  QTabWidget* tabs = makeTabs(layout, pages);
  for (const LabelText& text : kLabels) {
    auto* label =
        new QLabel(QString::fromLatin1(text.text), pages[static_cast<std::size_t>(text.tab)]);
    label->setObjectName(QStringLiteral("Label1_%1").arg(text.number));
    label->setGeometry(layout.rect(text.left, text.top, text.width, text.height));
    label->setAlignment(text.alignment | Qt::AlignTop);
    label->setWordWrap(true);
  }
  addPicture(pages[0], QStringLiteral("picture"), kEmblem, layout.rect(120, 180, 645, 825), false);
  buildGridPages(layout, pages);
  buildGlobalSettingsPage(layout, pages[4]);
  buildSiteOptionsPage(layout, pages[kSiteOptionsTab]);
  buildAboutPage(layout, pages[kAboutTab]);
  tabs->setCurrentIndex(static_cast<int>(kAboutTab));
}

QTabWidget* SetupWindow::makeTabs(const Layout& layout, std::vector<QWidget*>& pages) {
  auto* tabs = new QTabWidget(this);
  tabs->setObjectName(QStringLiteral("tabs"));
  tabs->setGeometry(layout.rect(120, 120, 7815, 5055));
  for (std::size_t i = 0; i < kTabCaptions.size(); ++i) {
    auto* page = new QWidget(tabs);
    page->setObjectName(QString::fromLatin1(kPageNames[i]));
    tabs->addTab(page, QString::fromLatin1(kTabCaptions[i]));
    // pages keeps the pages in tab order, which is the index every later builder uses.
    pages.push_back(page);
  }
  // Seven captions may not fit the classic width in every font: then the window grows to the
  // right by what they need, and everything else keeps its place.
  const int missing = tabs->tabBar()->sizeHint().width() - tabs->width();
  if (missing > 0) {
    // Example: a tab bar that needs 560 pixels in a 520-pixel widget gives missing 40, and both
    // the tabs and the fixed window widen by 40.
    tabs->resize(tabs->width() + missing, tabs->height());
    setFixedSize(width() + missing, height());
  }
  return tabs;
}

void SetupWindow::buildGridPages(const Layout& layout, const std::vector<QWidget*>& pages) {
  // m_grids is indexed in this order: 0 file types, 1 groups, 2 constraints.
  m_grids[0] = makeGrid(pages[1],
                        QStringLiteral("fileTypesGrid"),
                        store::schema::kFileTypes,
                        layout.rect(240, 3360, 7335, 1215));
  m_grids[1] = makeGrid(pages[2],
                        QStringLiteral("groupsGrid"),
                        store::schema::kGroups,
                        layout.rect(240, 3000, 7335, 1575));
  auto* constraintForm = new QPushButton(QStringLiteral("Constraint Form"), pages[3]);
  constraintForm->setObjectName(QStringLiteral("constraintFormButton"));
  constraintForm->setGeometry(layout.rect(5880, 2430, 1695, 375));
  constraintForm->setAutoDefault(false);
  // The form is modal and is given the rules path, not this window's connection.
  connect(constraintForm, &QPushButton::clicked, this, [this] {
    ConstraintForm form(m_rulesPath, this);
    form.exec();
  });
  // The rules as stored, so rows typed into the grids are stored first.
  auto* preview = new QPushButton(QStringLiteral("&Preview a file..."), pages[3]);
  preview->setObjectName(QStringLiteral("previewButton"));
  preview->setGeometry(layout.rect(4080, 2430, 1695, 375));
  preview->setAutoDefault(false);
  connect(preview, &QPushButton::clicked, this, [this] {
    // A failure to store is only reported; the preview opens anyway on the rules as stored.
    if (const QString failure = storePendingRows(); !failure.isEmpty()) {
      showMessage(this,
                  QStringLiteral("The rows typed in Setup could not be stored in rules database "
                                 "%1 (%2), so the preview shows the rules as they are stored.")
                      .arg(inQuotes(m_rulesPath), failure));
    }
    previewAFile(m_rulesPath, this, m_sessionInputFolder);
  });
  m_grids[2] = makeGrid(pages[3],
                        QStringLiteral("constraintsGrid"),
                        store::schema::kConstraints,
                        layout.rect(240, 2910, 7335, 1335));
}

void SetupWindow::buildGlobalSettingsPage(const Layout& layout, QWidget* page) {
  namespace schema = store::schema;
  // The boxes start empty: a value is shown only once it has been read from the file.
  m_endOfLine = new QLineEdit(page);
  m_endOfLine->setObjectName(QStringLiteral("endOfLineBox"));
  m_endOfLine->setGeometry(layout.rect(240, 960, 7335, 285));
  m_header = new QPlainTextEdit(page);
  m_header->setObjectName(QStringLiteral("headerBox"));
  m_header->setGeometry(layout.rect(240, 1560, 7335, 855));
  m_footer = new QPlainTextEdit(page);
  m_footer->setObjectName(QStringLiteral("footerBox"));
  m_footer->setGeometry(layout.rect(240, 2760, 7335, 855));
  for (QPlainTextEdit* box : {m_header, m_footer}) {
    // Tab then moves to the next box instead of typing a tab into the header or footer.
    box->setTabChangesFocus(true);
  }
  m_indexPageName = new QLineEdit(page);
  m_indexPageName->setObjectName(QStringLiteral("indexPageNameBox"));
  m_indexPageName->setGeometry(layout.rect(240, 3960, 7335, 285));
  m_settingsUnread = new QLabel(page);
  m_settingsUnread->setObjectName(QStringLiteral("settingsUnreadLabel"));
  m_settingsUnread->setGeometry(layout.rect(240, 4320, 7335, 255));
  // Shown only by showUnread, when the settings could not be read.
  m_settingsUnread->hide();
  setTabOrder(m_endOfLine, m_header);
  setTabOrder(m_header, m_footer);
  setTabOrder(m_footer, m_indexPageName);
}

void SetupWindow::buildSiteOptionsPage(const Layout& layout, QWidget* page) {
  // One row per option the engine knows, however many there are: the page scrolls.
  auto* scroll = new QScrollArea(page);
  scroll->setObjectName(QStringLiteral("siteOptionsScroll"));
  scroll->setGeometry(layout.rect(60, 60, 7635, 4560));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* rows = new QWidget(scroll);
  rows->setObjectName(QStringLiteral("siteOptionsRows"));
  auto* grid = new QGridLayout(rows);
  // Row 0 holds the unread line across both columns. Each option then takes two rows: caption and
  // editor, then its explanation across both. The first option fills rows 1 and 2, the next rows 3
  // and 4.
  grid->setColumnStretch(1, 1);
  m_siteOptionsUnread = new QLabel(rows);
  m_siteOptionsUnread->setObjectName(QStringLiteral("siteOptionsUnreadLabel"));
  m_siteOptionsUnread->setWordWrap(true);
  m_siteOptionsUnread->hide();
  grid->addWidget(m_siteOptionsUnread, 0, 0, 1, 2);
  int row = 1;
  for (const engine::SiteOptionInfo& option : engine::kSiteOptions) {
    const QString id = toQString(option.id);
    auto* name = new QLabel(siteOptionCaption(option.id), rows);
    name->setObjectName(QStringLiteral("siteOptionLabel") + id);
    name->setToolTip(QStringLiteral("Stored in GlobalDefs as %1").arg(id));
    QWidget* editor = nullptr;
    if (option.values.empty()) {
      // A free-text option starts on its default value. A listed option starts on its first value,
      // and each listed value carries its words as a tooltip.
      editor = new QLineEdit(toQString(option.defaultValue), rows);
    } else {
      auto* choice = new QComboBox(rows);
      for (const std::string_view value : option.values) {
        choice->addItem(toQString(value));
        choice->setItemData(
            choice->count() - 1, siteOptionValueText(option, value), Qt::ToolTipRole);
      }
      editor = choice;
    }
    editor->setObjectName(QStringLiteral("siteOption") + id);
    // The buddy lets the caption's access key move focus to the editor.
    name->setBuddy(editor);
    auto* explanation = new QLabel(rows);
    explanation->setObjectName(QStringLiteral("siteOptionExplanation") + id);
    explanation->setWordWrap(true);
    explanation->setTextFormat(Qt::PlainText);
    grid->addWidget(name, row, 0);
    grid->addWidget(editor, row, 1);
    grid->addWidget(explanation, row + 1, 0, 1, 2);
    row += 2;
    m_siteOptions.push_back({option.id, editor});
    // The lambda captures a copy of the entry, since a later push_back may move the vector's
    // elements.
    const SiteOptionEditor shown = m_siteOptions.back();
    const auto explain = [shown, explanation] {
      explanation->setText(siteOptionExplanation(shown.id, siteOptionValue(shown.editor)));
      setInvalidLook(shown.editor, !isValidSiteOption(shown.id, siteOptionValue(shown.editor)));
    };
    // Called once so that the explanation and the look are right before any change.
    explain();
    if (auto* choice = qobject_cast<QComboBox*>(editor)) {
      connect(choice, &QComboBox::currentTextChanged, this, explain);
    } else {
      connect(qobject_cast<QLineEdit*>(editor), &QLineEdit::textChanged, this, explain);
    }
  }
  // A stretching last row keeps the option rows at the top when they do not fill the page.
  grid->setRowStretch(row, 1);
  scroll->setWidget(rows);
}

void SetupWindow::buildAboutPage(const Layout& layout, QWidget* page) {
  addPicture(page, QStringLiteral("banner"), kBanner, layout.rect(120, 120, 3165, 1860), true);
  auto* about = new QGroupBox(QStringLiteral("About Loomwick:"), page);
  about->setObjectName(QStringLiteral("aboutFrame"));
  about->setGeometry(layout.rect(240, 3000, 7335, 1335));
  auto* aboutText = new QLabel(QString::fromLatin1(kAboutText), about);
  aboutText->setObjectName(QStringLiteral("aboutText"));
  aboutText->setGeometry(layout.rect(120, 240, 7095, 975));
  aboutText->setWordWrap(true);
  aboutText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QPalette blue = aboutText->palette();
  blue.setColor(QPalette::WindowText, QColor(0, 0, 255));
  aboutText->setPalette(blue);
}

SetupWindow::Grid SetupWindow::makeGrid(QWidget* page, const QString& name,
                                        std::string_view tableName, QRect place) {
  Grid grid;
  grid.tableName = toQString(tableName);
  // The model has no parent and is deleted by the destructor. database(name, false) fetches the
  // connection without trying to open it.
  grid.table = new RulesTableModel(nullptr, QSqlDatabase::database(m_connectionName, false));
  // With OnRowChange, edits wait in the model until the row is left or submit is called.
  grid.table->setEditStrategy(QSqlTableModel::OnRowChange);
  grid.rows = new AppendRowModel;
  grid.rows->setSourceModel(grid.table);

  grid.view = new QTableView(page);
  grid.view->setObjectName(name);
  grid.view->setGeometry(place);
  grid.view->setModel(grid.rows);
  grid.view->verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  grid.view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  // The grid's actions, such as Delete Row, make up its context menu.
  grid.view->setContextMenuPolicy(Qt::ActionsContextMenu);
  addGridActions(grid, name);
  return grid;
}

void SetupWindow::addGridActions(const Grid& grid, const QString& name) {
  auto* remove = new QAction(QStringLiteral("&Delete Row"), grid.view);
  remove->setObjectName(name + QStringLiteral("DeleteRow"));
  remove->setShortcut(QKeySequence::Delete);
  // Delete acts only while the grid itself has focus, so the key does nothing while another
  // widget, such as an open cell editor, has focus.
  remove->setShortcutContext(Qt::WidgetShortcut);
  grid.view->addAction(remove);
  connect(remove, &QAction::triggered, this, [this, grid] { deleteSelectedRows(grid); });

  // Leaving a row stores it, whether or not a cell editor was open.
  connect(grid.view->selectionModel(),
          &QItemSelectionModel::currentRowChanged,
          grid.table,
          [this, grid] {
            // Posted rather than run inside the signal, so storeRow runs once the view has
            // finished moving to the new row.
            QMetaObject::invokeMethod(
                grid.table, [this, grid] { storeRow(grid); }, Qt::QueuedConnection);
          });
}

// A file of 0 bytes opens as a database without tables; it is offered to be made one instead of
// showing a box for each table that is missing. True when it is a rules database now.
bool SetupWindow::offerToFillEmptyFile() {
  const int choice =
      askMessage(this,
                 QStringLiteral("%1 is empty, not a rules database; create one here?")
                     .arg(inQuotes(m_rulesPath)),
                 {QStringLiteral("Create with the &starter rules"), QStringLiteral("&Leave it")});
  // Any choice but 0 leaves the file as it is and the window with nothing read.
  if (choice != 0) {
    m_unreadReason = QStringLiteral("the file is empty, not a rules database");
    return false;
  }
  try {
    std::error_code error;
    // Only the empty file goes; anything written there meanwhile stays.
    if (std::filesystem::file_size(m_rulesPath, error) == 0 && !error) {
      std::filesystem::remove(m_rulesPath, error);
    }
    // Creation starts from the starter rules. If it fails, the window has nothing read.
    store::createRulesDatabase(m_rulesPath, store::RulesContents::Starter);
  } catch (const std::exception& e) {
    m_unreadReason = QStringLiteral("the file is empty, not a rules database");
    showMessage(this,
                QStringLiteral("Loomwick could not create a rules database in %1. Check that you "
                               "may write its folder.")
                    .arg(inQuotes(m_rulesPath)),
                toQString(e.what()));
    return false;
  }
  return true;
}

void SetupWindow::openDatabase() {
  // m_readPath is what the connection and the store's reads open; for rules text, it becomes the
  // temporary copy.
  m_readPath = m_rulesPath;
  const bool text = store::rulesFormatOf(m_rulesPath) == store::RulesFormat::Text;
  if (text && !copyRulesText()) {
    return;
  }
  std::error_code error;
  // For a database, an empty regular file is offered to be filled first. When the offer is refused
  // or fails, nothing is opened.
  if (!text && std::filesystem::is_regular_file(m_rulesPath, error) &&
      std::filesystem::file_size(m_rulesPath, error) == 0 && !error && !offerToFillEmptyFile()) {
    return;
  }
  // Checked after the offer, so a file just created passes; a missing path or a folder stops here.
  if (!text && !std::filesystem::is_regular_file(m_rulesPath, error)) {
    showMessage(
        this,
        QStringLiteral("The rules database %1 was not found, so Setup has nothing to show or "
                       "change. Start Loomwick again to create a new one there, or start "
                       "it with --rules naming your rules database.")
            .arg(inQuotes(m_rulesPath)));
    // This reason is what the unread lines show later.
    m_unreadReason = QStringLiteral("the rules database was not found");
    return;
  }
  QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
  // As a URI in mode "rw", so that a file that disappears meanwhile is reported, not created.
  // A short wait for locks, since this runs on the window thread.
  database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=100"));
  QUrl location = QUrl::fromLocalFile(fromPath(m_readPath));
  // A text copy, or a file that may not be written, is opened read-only.
  location.setQuery(!text && canWrite(m_rulesPath) ? QStringLiteral("mode=rw")
                                                   : QStringLiteral("mode=ro"));
  database.setDatabaseName(location.toString());
  QSqlError failure;
  if (!database.open()) {
    failure = database.lastError();
  } else {
    // The probe runs only on an open connection; it sets m_readable as well as the access.
    m_access = probeAccess(database, failure);
  }
  if (text && m_readable) {
    // Once the copy can be read, rules text is shown as Text, whatever the probe found for the
    // temporary database.
    m_access = Access::Text;
  }
  if (m_access == Access::Locked) {
    // A locked file is reopened with mode=ro, so this connection reads but never writes.
    reopenReadOnly(database);
  }
  reportAccess(failure);
}

// Rules text is shown from a database made of it for this window alone, opened read-only: Setup
// stores a change in place, and writing the text anew would lose the user's comments and layout.
bool SetupWindow::copyRulesText() {
  // The temporary folder is removed when its QTemporaryDir is destroyed. Kept in m_textCopy, it
  // lasts as long as the window that reads from it; on a throw it is removed at once.
  auto copy = std::make_unique<QTemporaryDir>();
  try {
    // Read as a run reads it first, so that a refusal names the file the user knows.
    static_cast<void>(store::loadRulesFrom(m_rulesPath));
    if (!copy->isValid()) {
      throw std::runtime_error("no temporary folder for reading it: " +
                               toStdString(copy->errorString()));
    }
    const std::filesystem::path database = toPath(copy->filePath(QStringLiteral("rules.mdb")));
    // The text is imported into a database file inside the folder, and m_readPath points there
    // only on success.
    store::importRulesToml(m_rulesPath, database);
    m_readPath = database;
  } catch (const std::exception& e) {
    m_unreadReason = QStringLiteral("the rules file cannot be read");
    showMessage(this,
                QStringLiteral("The rules file %1 cannot be read, so Setup has nothing to show or "
                               "change. Check that it is a Loomwick rules database or rules text "
                               "(TOML) and that you may read it.")
                    .arg(inQuotes(m_rulesPath)),
                toQString(e.what()));
    return false;
  }
  // Only the folder is kept here; m_readPath already points into it.
  m_textCopy = std::move(copy);
  return true;
}

// Below the tabs, so that it is seen whichever tab is open: the window grows by its height.
void SetupWindow::showTextNote(const Layout& layout) {
  const auto* tabs = findChild<QTabWidget*>(QStringLiteral("tabs"));
  auto* note = new QLabel(this);
  note->setObjectName(QStringLiteral("rulesTextNote"));
  note->setWordWrap(true);
  note->setTextFormat(Qt::PlainText);
  note->setTextInteractionFlags(Qt::TextSelectableByMouse);
  note->setText(
      QStringLiteral("These rules are the text file %1, shown read-only: Setup cannot change it "
                     "without losing your comments. Edit the file in a text editor, or make a "
                     "rules database of it that Setup can change:\n"
                     "loomwick-cli --import-rules %1 DATABASE")
          .arg(inQuotes(m_rulesPath)));
  // The note is placed one gap below the tabs' last pixel row, as wide as the tabs and as high as
  // its wrapped text needs. The window grows by that height plus the gap.
  const int gap = layout.scaled(120);
  const int noteHeight = note->heightForWidth(tabs->width());
  note->setGeometry(tabs->x(), tabs->geometry().bottom() + 1 + gap, tabs->width(), noteHeight);
  setFixedSize(width(), height() + noteHeight + gap);
}

void SetupWindow::reportAccess(const QSqlError& failure) {
  const QString shown = inQuotes(m_rulesPath);
  // Locked and ReadOnly leave m_unreadReason as it was, since such a file may still be read.
  switch (m_access) {
    case Access::ReadWrite:
    case Access::Text:  // said by a note in the window, not a box at every opening
      break;
    case Access::Unavailable:
      m_unreadReason = QStringLiteral("the file cannot be opened as a rules database");
      showMessage(this,
                  QStringLiteral("The rules database %1 cannot be opened, so Setup has nothing to "
                                 "show or change. Check that it is a Loomwick rules database and "
                                 "that you may read it.")
                      .arg(shown),
                  failure.text());
      break;
    case Access::Locked:
      showMessage(
          this,
          QStringLiteral("The rules database %1 is locked by another program; Setup shows it "
                         "read-only. Close the other program and open Setup again to make "
                         "changes.")
              .arg(shown));
      break;
    case Access::ReadOnly:
      showMessage(
          this,
          QStringLiteral("The rules database %1 cannot be written (the file or its folder is "
                         "read-only); Setup shows it read-only. Make both writable and "
                         "open Setup again to make changes.")
              .arg(shown));
      break;
  }
}

SetupWindow::Access SetupWindow::probeAccess(QSqlDatabase& database, QSqlError& failure) {
  // Reading, then taking the write lock for a moment, shows at once whether the file is a database
  // and whether another program holds it.
  QSqlQuery probe(database);
  // Reading sqlite_master fails on a file that is not a database, so readable also tells that.
  const bool readable = probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"));
  // finish() ends the read, so no statement is open when the write lock is asked for.
  probe.finish();
  m_readable = readable;
  const bool writable = readable && canWrite(m_rulesPath);
  if (writable && probe.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
    // The lock is given back at once; nothing was written.
    probe.exec(QStringLiteral("ROLLBACK"));
    return Access::ReadWrite;
  }
  // A readable file that canWrite refuses is ReadOnly, and the lock is not tried.
  if (readable && !writable) {
    return Access::ReadOnly;
  }
  // Otherwise the last statement's error, from the SELECT or the BEGIN, decides. Busy or locked
  // means another program holds the file, read-only means ReadOnly, and any other code, such as a
  // file that is not a database, means Unavailable.
  failure = probe.lastError();
  const int code = primaryCode(failure);
  if (code == kSqliteBusy || code == kSqliteLocked) {
    return Access::Locked;
  }
  return code == kSqliteReadOnly ? Access::ReadOnly : Access::Unavailable;
}

void SetupWindow::reopenReadOnly(QSqlDatabase& database) const {
  database.close();
  QUrl location = QUrl::fromLocalFile(fromPath(m_readPath));
  location.setQuery(QStringLiteral("mode=ro"));
  database.setDatabaseName(location.toString());
  database.open();
}

void SetupWindow::loadSetup() {
  // A lock that keeps even readers out would only make each table wait for it in turn.
  if (m_readable) {
    loadGrids();
    loadSettings();
    loadSiteOptions();
  } else {
    // An unreadable locked file gets its own reason, since reportAccess sets none for Locked.
    const QString reason = m_access == Access::Locked
                               ? QStringLiteral("the rules database is locked by another program")
                               : m_unreadReason;
    showUnread(m_settingsUnread, reason);
    showUnread(m_siteOptionsUnread, reason);
    for (const Grid& grid : m_grids) {
      // The grids are disabled as well, since their models never selected any rows.
      grid.view->setEnabled(false);
    }
  }
  // Any access other than ReadWrite, Text included, shows the window read-only.
  if (m_access != Access::ReadWrite) {
    showReadOnly();
  }
}

void SetupWindow::loadSettings() {
  try {
    // Read from m_readPath, which is the temporary copy when the rules are text.
    const engine::Settings settings = store::readGlobalSettings(m_readPath);
    m_endOfLine->setText(toQString(settings.endOfLine));
    m_loadedHeader = toQString(settings.header);
    m_header->setPlainText(shownLines(m_loadedHeader));
    m_loadedFooter = toQString(settings.footer);
    m_footer->setPlainText(shownLines(m_loadedFooter));
    m_indexPageName->setText(toQString(settings.indexPageName));
    // The loaded values are read back from the boxes, so saveGlobalSettings compares a box's text
    // with a box's text.
    m_loadedEndOfLine = m_endOfLine->text();
    m_loadedIndexPageName = m_indexPageName->text();
    // Set only when all four were read; without it, nothing is ever written back.
    m_settingsLoaded = true;
  } catch (const std::exception& e) {
    // A failed read leaves m_settingsLoaded false, so these boxes are never saved.
    showUnread(m_settingsUnread, toQString(e.what()));
  }
}

// Fields that could not be read show nothing and take nothing, and a line says why.
void SetupWindow::showUnread(QLabel* line, const QString& reason) {
  line->setText(QStringLiteral("Could not be read: %1.").arg(reason));
  line->show();
  // The label passed in selects which fields are cleared: the settings boxes, or else every site
  // option editor.
  if (line == m_settingsUnread) {
    for (QWidget* box :
         std::initializer_list<QWidget*>{m_endOfLine, m_header, m_footer, m_indexPageName}) {
      box->setEnabled(false);
    }
    m_endOfLine->clear();
    m_header->clear();
    m_footer->clear();
    m_indexPageName->clear();
    return;
  }
  for (const SiteOptionEditor& option : m_siteOptions) {
    option.editor->setEnabled(false);
    if (auto* choice = qobject_cast<QComboBox*>(option.editor)) {
      // Index -1 leaves the combo box showing nothing.
      choice->setCurrentIndex(-1);
    } else if (auto* text = qobject_cast<QLineEdit*>(option.editor)) {
      text->clear();
    }
  }
}

void SetupWindow::loadGrids() {
  const QSqlDatabase database = QSqlDatabase::database(m_connectionName, false);
  for (Grid& grid : m_grids) {
    // setTable reads the table's fields before select fetches its rows; the model's object name is
    // the table name.
    grid.table->setTable(grid.tableName);
    grid.table->setObjectName(grid.tableName);
    // select fails, for example, when the table is missing or the file is locked.
    if (!grid.table->select()) {
      // A locked file was reported once already; the grid stays empty.
      if (m_access != Access::Locked) {
        showMessage(this,
                    QStringLiteral("The rules database %1 has no table %2 that Setup can show; its "
                                   "grid stays empty. Check that the file is a Loomwick rules "
                                   "database.")
                        .arg(inQuotes(m_rulesPath), grid.tableName),
                    grid.table->lastError().text());
      }
      // The grid is skipped and gets no delegates; the next table is tried.
      continue;
    }
    // Read to the end, so that no open read holds the file while others write to it.
    while (grid.table->canFetchMore()) {
      grid.table->fetchMore();
    }
    // The columns named by the schema's kType, kTitleLine and kCaseSensitive, matched in any case,
    // get an IntegerDelegate; only the kType column's delegate is made with true.
    const QSqlRecord fields = grid.table->record();
    for (int column = 0; column < fields.count(); ++column) {
      const QString field = fields.fieldName(column);
      const bool isType = field.compare(toQString(store::schema::kType), Qt::CaseInsensitive) == 0;
      if (isType || field.compare(toQString(store::schema::kTitleLine), Qt::CaseInsensitive) == 0 ||
          field.compare(toQString(store::schema::kCaseSensitive), Qt::CaseInsensitive) == 0) {
        grid.view->setItemDelegateForColumn(column, new IntegerDelegate(isType, grid.view));
      }
    }
  }
}

void SetupWindow::loadSiteOptions() {
  try {
    // A stored value is shown only when it is not empty and its ID has an editor; other editors
    // keep the value they were built with.
    for (const store::SiteOptionValue& stored : store::readSiteOptions(m_readPath)) {
      for (const SiteOptionEditor& option : m_siteOptions) {
        if (option.id == stored.id && !stored.value.empty()) {
          showSiteOption(option.editor, toQString(stored.value));
        }
      }
    }
    m_loadedSiteOptions.clear();
    // The baseline is taken from every editor after showing, stored or not, so a value left as
    // shown is never written. Example: an option with no stored row shows its first listed value
    // and stays unwritten unless it is changed.
    for (const SiteOptionEditor& option : m_siteOptions) {
      m_loadedSiteOptions.push_back(siteOptionValue(option.editor));
    }
    m_siteOptionsLoaded = true;
  } catch (const std::exception& e) {
    // A failed read leaves m_siteOptionsLoaded false, so no site option is saved.
    showUnread(m_siteOptionsUnread, toQString(e.what()));
  }
}

void SetupWindow::showReadOnly() {
  for (const Grid& grid : m_grids) {
    grid.rows->setReadOnly(true);
    // Editing is closed both in the proxy and in the view, and Delete Row is disabled.
    grid.view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (QAction* action : grid.view->actions()) {
      action->setEnabled(false);
    }
  }
  m_endOfLine->setReadOnly(true);
  m_header->setReadOnly(true);
  m_footer->setReadOnly(true);
  m_indexPageName->setReadOnly(true);
  // Site options are disabled rather than made read-only, since a combo box has no read-only mode.
  for (const SiteOptionEditor& option : m_siteOptions) {
    option.editor->setEnabled(false);
  }
  // The Constraint Form button exists by now, because buildGridPages made it.
  findChild<QPushButton*>(QStringLiteral("constraintFormButton"))->setEnabled(false);
}

QString SetupWindow::saveGlobalSettings() {
  // Settings that could not be read are not overwritten, and unchanged ones are not written.
  if (!m_settingsLoaded || !isWritable()) {
    return {};
  }
  const QString header = storedLines(*m_header, m_loadedHeader);
  const QString footer = storedLines(*m_footer, m_loadedFooter);
  // Nothing is written unless one of the four differs from what was loaded; then all four are
  // saved together.
  if (m_endOfLine->text() == m_loadedEndOfLine && header == m_loadedHeader &&
      footer == m_loadedFooter && m_indexPageName->text() == m_loadedIndexPageName) {
    return {};
  }
  engine::Settings settings;
  settings.endOfLine = toStdString(m_endOfLine->text());
  settings.header = toStdString(header);
  settings.footer = toStdString(footer);
  settings.indexPageName = toStdString(m_indexPageName->text());
  try {
    store::saveGlobalSettings(m_rulesPath, settings);
  } catch (const std::exception& e) {
    return toQString(e.what());
  }
  // Stored: a retry after another part failed does not write them again.
  m_loadedEndOfLine = m_endOfLine->text();
  m_loadedHeader = header;
  m_loadedFooter = footer;
  m_loadedIndexPageName = m_indexPageName->text();
  return {};
}

QString SetupWindow::saveSiteOptions() {
  // As with the settings, options that were not read are never written.
  if (!m_siteOptionsLoaded || !isWritable()) {
    return {};
  }
  std::vector<store::SiteOptionValue> values;
  for (std::size_t i = 0; i < m_siteOptions.size(); ++i) {
    const QString value = siteOptionValue(m_siteOptions[i].editor);
    // Only options whose value differs from the baseline are written, as ID and value pairs.
    if (value != m_loadedSiteOptions[i]) {
      values.push_back({std::string(m_siteOptions[i].id), toStdString(value)});
    }
  }
  if (values.empty()) {
    return {};
  }
  try {
    store::saveSiteOptions(m_rulesPath, values);
  } catch (const std::exception& e) {
    return toQString(e.what());
  }
  for (std::size_t i = 0; i < m_siteOptions.size(); ++i) {
    // The baseline is refreshed only after a successful save, so a retry writes the same changes
    // again.
    m_loadedSiteOptions[i] = siteOptionValue(m_siteOptions[i].editor);
  }
  return {};
}

void SetupWindow::storeRow(const Grid& grid) {
  // submit() stores the row waiting in the OnRowChange model; when the window is not writable,
  // nothing is stored.
  if (isWritable() && !grid.table->submit()) {
    reportTableError(grid, QStringLiteral("did not store the change to table %1"));
  }
}

QString SetupWindow::storePendingRows() {
  for (const Grid& grid : m_grids) {
    // Leaving the current cell commits an open cell editor into the model first.
    grid.view->setCurrentIndex({});
    // Only a grid with changes is stored. The first failure ends the loop, so later grids wait for
    // the next try.
    if (isWritable() && grid.table->isDirty() && !grid.table->submitAll()) {
      // The rows typed stay in the grid, so that nothing is lost before the user decides.
      return QStringLiteral("table %1: %2").arg(grid.tableName, grid.table->lastError().text());
    }
  }
  return {};
}

QString SetupWindow::storeChanges() {
  QStringList failures;
  // A braced list evaluates its elements in order, so all three stores are tried even when the
  // first fails; their failures are joined with "; ".
  for (const QString& failure : {storePendingRows(), saveGlobalSettings(), saveSiteOptions()}) {
    if (!failure.isEmpty()) {
      failures.append(failure);
    }
  }
  return failures.join(QStringLiteral("; "));
}

void SetupWindow::done(int result) {
  // Every way of closing comes through done(): accept, reject or a close request. Retry (0) loops,
  // Discard (2) closes without storing, and any other answer returns with the window still open.
  while (!m_closing) {
    const QString failure = storeChanges();
    if (failure.isEmpty()) {
      break;
    }
    const int choice = askMessage(
        this,
        QStringLiteral("Setup could not store your changes in rules database %1 (%2). "
                       "They are still in Setup: press Retry once no other program "
                       "holds the file, or Cancel to go on editing.")
            .arg(inQuotes(m_rulesPath), failure),
        {QStringLiteral("&Retry"), QStringLiteral("&Cancel"), QStringLiteral("&Discard changes")});
    if (choice == 2) {
      break;
    }
    if (choice != 0) {
      return;
    }
  }
  // m_closing makes any later done() call skip storing.
  m_closing = true;
  QDialog::done(result);
}

void SetupWindow::deleteSelectedRows(const Grid& grid) {
  // The set holds each row once, in ascending order, however many of its cells are selected; the
  // proxy's new row is left out.
  std::set<int> rows;
  for (const QModelIndex& index : grid.view->selectionModel()->selectedIndexes()) {
    if (!grid.rows->isNewRow(index)) {
      rows.insert(index.row());
    }
  }
  // Nothing happens when only the new row is selected or when the window is not writable.
  if (rows.empty() || !isWritable()) {
    return;
  }
  // A row is deleted at once only when no other row has a change waiting.
  if (!grid.table->submitAll()) {
    reportTableError(grid, QStringLiteral("did not store the change to table %1"));
    return;
  }
  // Rows are removed from the highest down, so each removal leaves the lower row numbers in place:
  // rows 2 and 5 are removed as 5, then 2.
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    // A refused removal stops the loop; rows already removed stay removed, and reportTableError
    // reverts the model.
    if (!grid.table->removeRow(*row)) {
      reportTableError(grid, QStringLiteral("did not delete the row of table %1"));
      return;
    }
  }
  // Read again so the grid shows the table as stored after the deletions.
  rereadTable(grid);
}

void SetupWindow::reportTableError(const Grid& grid, const QString& what) {
  // The error text is taken before revertAll, which discards the model's waiting changes.
  const QString detail = grid.table->lastError().text();
  // A grid never shows a value that the file does not hold: what was refused is dropped, and the
  // rows as last read stay (reading them again may be refused just the same).
  grid.table->revertAll();
  // what is a phrase with %1 for the table name. It is filled first and then becomes the %2 of the
  // whole sentence.
  showMessage(this,
              QStringLiteral("The rules database %1 %2; the grid shows the table as it is stored. "
                             "Check that no other program holds the file, then make the change "
                             "again.")
                  .arg(inQuotes(m_rulesPath), what.arg(grid.tableName)),
              detail);
}

void SetupWindow::rereadTable(const Grid& grid) {
  // A failed select leaves the grid as it is; otherwise all rows are fetched, as in loadGrids.
  if (!grid.table->select()) {
    return;
  }
  while (grid.table->canFetchMore()) {
    grid.table->fetchMore();
  }
}

}  // namespace loomwick::ui
